#include "previews/U_PreviewsExtractorThread.h"

#include "catalog/U_LightroomCatalog.h"
#include "previews/U_PreviewCache.h"
#include "previews/U_PreviewMetadata.h"
#include "previews/U_PreviewReader.h"
#include "tools/U_ExifTool.h"
#include "tools/U_FileMap.h"
#include "tools/U_FolderWatcher.h"
#include "tools/U_SafeFile.h"
#include "tools/U_Text.h"
#include "tools/Various_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace vantrel {

namespace {

const QString ExifToolFailed = QStringLiteral("  EXIF Error: running ExifTool failed");
const QString ExifToolStopped =
    QStringLiteral("  EXIF Error: ExifTool was stopped before it finished");
// The temporary XMP file of the JPEG ExifTool is writing, named by ExifTool's own codes: no
// part of a user's path is ever read as a code (it has no escape for a literal '%').
const QString TempXmpPattern = QStringLiteral("%d~xmptemp/%f.xmp");
// What ExifTool appends to a file it rewrites while the new content is being written.
const QString ExifToolTempSuffix = QStringLiteral("_exiftool_tmp");
constexpr qsizetype GlobalIdLength = 36;
constexpr qsizetype DigestLength = 32;

QString WithoutTrailingSeparator(QString APath) {
    while (APath.size() > 1 && APath.endsWith(u'/'))
        APath.chop(1);
    return APath;
}

// The files ExifTool leaves behind in AFolder when it is stopped while it rewrites one of the
// JPEGs this job writes ("IMG_1.jpg_exiftool_tmp").
QStringList ExifToolLeftoversIn(const QString& AFolder) {
    QDir folder(AFolder, QStringLiteral("?*.jpg") + ExifToolTempSuffix, QDir::Name,
                QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive);
    QStringList files;
    for (const QString& name : folder.entryList())
        files << folder.filePath(name);
    return files;
}

// The command file of the batch run: a byte-order mark, then one argument a line.
QString WriteArgFile(const QStringList& AArguments) {
    QTemporaryFile file(QFileInfo(QDir::tempPath()).absoluteFilePath() +
                        QStringLiteral("/argXXXXXX"));
    file.setAutoRemove(false);
    if (!file.open())
        throw EError(QStringLiteral("Cannot create the ExifTool argument file in \"%1\": %2")
                         .arg(QDir::tempPath(), file.errorString()));
    QByteArray content = QByteArrayLiteral("\xEF\xBB\xBF");
    for (const QString& argument : AArguments)
        content += argument.toUtf8() + "\r\n";
    if (file.write(content) != content.size()) {
        file.remove();
        throw EError(
            QStringLiteral("Cannot write \"%1\": %2").arg(file.fileName(), file.errorString()));
    }
    return file.fileName();
}

} // namespace

// What one run holds from its start to its end.
struct TPreviewsExtractorThread::TRun {
    std::unique_ptr<TLightroomCatalog> Catalog;
    std::unique_ptr<TSQLiteDatabase> Previews;
    std::unique_ptr<TSQLiteDatabase> Helper;
    QString ExifToolFolder;
    bool ExifTool = false;
    QString PreviewFolder;
    QString TempFolder;
    QStringList XmpFiles;     // written to the temporary folder
    QStringList BatchTargets; // JPEGs whose XMP the batch run copies in
    QString ArgFile;

    QString LookUpDigest(const QString& AIdGlobal) const {
        try {
            const TSQLiteTable table = Previews->GetTable(
                QStringLiteral("SELECT digest FROM ImageCacheEntry WHERE uuid = ?1"), {AIdGlobal});
            if (table.RowCount() > 0)
                return table.FieldAsString(0, QStringLiteral("digest"));
        } catch (const std::exception&) {
            // a missing digest is reported by the caller as an invalid one
        }
        return {};
    }
};

TPreviewsExtractorThread::TPreviewsExtractorThread(IJobSink& ASink) : TJob(ASink) {
}

TPreviewsExtractorThread::~TPreviewsExtractorThread() = default;

TJobTotals TPreviewsExtractorThread::Totals() const {
    TJobTotals totals = TJob::Totals();
    totals.Kind = EJobKind::jkPreviews;
    return totals;
}

void TPreviewsExtractorThread::Execute() {
    FMetadataMissing = 0;
    TRun run;
    // Told at the very end, however the run ends, so that it is not lost above the counts.
    const auto tellMissing = [this] {
        if (FMetadataMissing == 1)
            RecordClosingWarning(QStringLiteral("1 image did not get its metadata"));
        else if (FMetadataMissing > 1)
            RecordClosingWarning(
                QStringLiteral("%1 images did not get their metadata").arg(FMetadataMissing));
    };
    try {
        ExecuteSteps(run);
    } catch (...) {
        tellMissing();
        throw;
    }
    tellMissing();
}

void TPreviewsExtractorThread::ExecuteSteps(TRun& ARun) {
    ARun.ExifToolFolder = FExifToolFolder.isEmpty() ? ProgramFolder() : FExifToolFolder;
    ARun.ExifTool = ExifToolPresent(ARun.ExifToolFolder);
    if (ARun.ExifTool)
        AddLog(QStringLiteral("Using ExifTool"));

    ARun.Catalog = std::make_unique<TLightroomCatalog>(FCatalogFile, EOpenMode::omReadOnly);
    if (!ARun.Catalog->LoadCompleted()) {
        const QString text = QStringLiteral("Warning: The catalog could not be read completely "
                                            "(%1); going on with the %2 images read.")
                                 .arg(ARun.Catalog->LoadError())
                                 .arg(ARun.Catalog->Files().Count());
        AddLog(text);
        RecordFailure(text);
    }

    const QFileInfo catalog(FCatalogFile);
    const QString catalogBase = catalog.absolutePath() + u'/' + catalog.completeBaseName();
    ARun.PreviewFolder = catalogBase + QStringLiteral(" Previews.lrdata");
    const QString previewDatabase = ARun.PreviewFolder + QStringLiteral("/previews.db");
    const QString helperDatabase = catalogBase + QStringLiteral(" Helper.lrdata/metadatahelper.db");
    // Only metadata come from the helper database: without them it is not needed.
    if (FExtractMetadata && QFileInfo::exists(helperDatabase))
        OpenHelperDatabase(ARun, helperDatabase);

    FDestinationPath = WithoutTrailingSeparator(FDestinationPath);
    ARun.TempFolder = FDestinationPath + QStringLiteral("/~xmptemp");
    AddLog(QStringLiteral("Destination: ") + FDestinationPath);
    SetStatus(QStringLiteral("Reading catalog ..."));
    SetProgressMax(ARun.Catalog->Files().Count());

    if (!QFileInfo::exists(previewDatabase)) {
        const QString text = QStringLiteral("File not found \"%1\"").arg(previewDatabase);
        AddLog(text);
        ShowMessage(EMessageKind::mkError, QStringLiteral("Error"), text);
        return RecordFailure(text);
    }
    ARun.Previews = std::make_unique<TSQLiteDatabase>(previewDatabase, EOpenMode::omReadOnly);
    if (!QDir().mkpath(FDestinationPath)) {
        const QString text = QStringLiteral("Unable to create destination folder.");
        AddLog(text);
        ShowMessage(EMessageKind::mkError, ApplicationTitle(), text);
        return RecordFailure(text);
    }
    RemoveExifToolLeftovers(ExifToolLeftoversIn(FDestinationPath));

    for (int i = 0; i < ARun.Catalog->Files().Count(); ++i) {
        if (Cancelled())
            return;
        ExtractImage(ARun, i);
        if (Cancelled())
            return; // checked again once the preview is written: it is not counted
    }
    if (FExifToolBatchMode && !ARun.XmpFiles.isEmpty())
        RunExifToolBatch(ARun);
    CleanUp(ARun);
}

void TPreviewsExtractorThread::OpenHelperDatabase(TRun& ARun, const QString& AFileName) {
    try {
        ARun.Helper = std::make_unique<TSQLiteDatabase>(AFileName, EOpenMode::omReadOnly);
    } catch (const std::exception& e) {
        // It only adds EXIF fields to images without XMP: the run goes on without it.
        AddLog(QStringLiteral("Warning: Going on without the helper database: ") + ErrorMessage(e));
    }
}

void TPreviewsExtractorThread::RemoveExifToolLeftovers(const QStringList& AFiles) {
    for (const QString& file : AFiles) {
        const QFileInfo info(file);
        if (info.isSymLink() || !info.isFile())
            continue; // only the regular files ExifTool makes
        if (QFile::remove(file))
            AddLog(QStringLiteral("Removed \"%1\", left behind by an ExifTool run that was "
                                  "stopped")
                       .arg(file));
        else
            AddLog(QStringLiteral("Warning: Cannot remove \"%1\", left behind by an ExifTool "
                                  "run that was stopped")
                       .arg(file));
    }
}

void TPreviewsExtractorThread::ExtractImage(TRun& ARun, int AIndex) {
    const TLrFileItem& file = ARun.Catalog->Files().Item(AIndex);
    const QString displayName = file.BaseName() + u'.' + file.Extension();
    // A name from the catalog never leads a write outside the destination.
    if (!IsPlainFileName(file.BaseName())) {
        AddLog(QStringLiteral("Extract Error: The name \"%1\" of image %2 is not a plain file "
                              "name; nothing written")
                   .arg(Printable(file.BaseName()))
                   .arg(file.IdLocal()));
        ++FErrorCount;
        return;
    }
    const QString destFile = FDestinationPath + u'/' + file.BaseName() + QStringLiteral(".jpg");
    if (QFileInfo::exists(destFile)) {
        SetStatus(QStringLiteral("  File \"%1\" already exists, skipping").arg(destFile));
        ++FSkipCount;
        return;
    }
    const QString& id = file.IdGlobal();
    if (id.size() < GlobalIdLength) {
        AddLog(QStringLiteral("IdGlobal for %1 is invalid").arg(file.IdLocal()));
        return;
    }
    const QString digest = ARun.LookUpDigest(id);
    if (digest.size() < DigestLength) {
        AddLog(QStringLiteral("Digest for %1 is invalid").arg(file.IdLocal()));
        return;
    }
    const TPreviewFiles preview = FindPreviewFiles(ARun.PreviewFolder, id, digest);
    if (preview.Missing()) {
        AddLog(QStringLiteral("Error: Preview \"%1\" not found").arg(preview.Lrprev));
        return;
    }
    SetStatus(QStringLiteral("Extracting preview for \"%1\" ...").arg(displayName));
    try {
        const TPreviewCopy copy = CopyPreview(preview, destFile);
        if (!copy)
            return;
        if (!copy.Warning.isEmpty())
            AddLog(copy.Warning);
    } catch (const EMappingError& e) {
        // A preview file that cannot be read is a failure, not a file without sections.
        ReportMappingError(e.Message());
        ++FErrorCount;
        return;
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Extract Error: ") + ErrorMessage(e));
        ++FErrorCount;
        return;
    }
    if (Cancelled())
        return;
    if (FExtractMetadata &&
        AddMetadata(ARun, file, displayName, destFile) != EStepResult::srFinished)
        return;
    ++FSuccessCount;
    FPosition = AIndex + 1;
}

TPreviewsExtractorThread::EStepResult
TPreviewsExtractorThread::AddMetadata(TRun& ARun, const TLrFileItem& AFile,
                                      const QString& ADisplayName, const QString& ADestFile) {
    try {
        AddLog(QStringLiteral("  Searching Metadata ..."));
        TPreviewExif exif;
        exif.Orientation = OrientationFromCode(AFile.Orientation());
        exif.CaptureTime = AFile.CaptureTime();

        QString source;
        const QByteArray xmp = ReadCatalogXmp(ARun.Catalog->Database(), AFile.ImagesId());
        if (xmp.size() > 10) {
            source = QStringLiteral("XMP");
            if (!ARun.ExifTool)
                exif.XmpPacket = xmp;
        } else if (xmp.isEmpty() && ARun.Helper) {
            if (const auto helper = ReadHelperExif(*ARun.Helper, ADisplayName)) {
                source = QStringLiteral("EXIF");
                ApplyHelperExif(*helper, AFile.Rating(), exif);
            }
        }

        if (!source.isEmpty()) {
            AddLog(QStringLiteral(" found: %1").arg(source), true);
            if (ARun.ExifTool && !xmp.isEmpty())
                return WriteExifToolXmp(ARun, AFile, xmp, ADestFile);
            WritePreviewMetadata(ADestFile, exif);
        } else if (exif.Orientation != 0) {
            WritePreviewMetadata(ADestFile, exif);
            AddLog(QStringLiteral(" found: basic"), true);
        } else {
            AddLog(QStringLiteral(" not found"), true);
        }
        return EStepResult::srFinished;
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("EXIF Error: ") + ErrorMessage(e));
        ++FErrorCount;
        return EStepResult::srFailed;
    }
}

TPreviewsExtractorThread::EStepResult
TPreviewsExtractorThread::WriteExifToolXmp(TRun& ARun, const TLrFileItem& AFile,
                                           const QByteArray& AXmp, const QString& ADestFile) {
    if (!QDir().mkpath(ARun.TempFolder))
        throw EError(QStringLiteral("Cannot create folder \"%1\"").arg(ARun.TempFolder));
    const QString xmpFile = ARun.TempFolder + u'/' + AFile.BaseName() + QStringLiteral(".xmp");
    // A file that is there (a user's own, or one a stopped run left) is never replaced.
    WriteNewFileAtomically(xmpFile, AXmp);
    ARun.XmpFiles << xmpFile;
    if (!FExifToolBatchMode)
        return RunExifToolSingle(ARun, ADestFile);
    ARun.BatchTargets << ADestFile;
    return EStepResult::srFinished;
}

TPreviewsExtractorThread::EStepResult
TPreviewsExtractorThread::RunExifToolSingle(const TRun& ARun, const QString& ADestFile) {
    const TCommandResult result = RunCommand(
        {QStringLiteral("exiftool"), QStringLiteral("-overwrite_original"),
         QStringLiteral("-TagsFromFile"), TempXmpPattern, ExifToolFileArgument(ADestFile)},
        ARun.ExifToolFolder, ARun.ExifToolFolder);
    // An image passed over here is in no count, but the run says at its end that it lacks its
    // metadata.
    if (!result.Started) {
        AddLog(ExifToolFailed);
        ++FMetadataMissing;
        return EStepResult::srPassedOver;
    }
    if (result.Stopped) {
        AddLog(ExifToolStopped);
        ++FMetadataMissing;
        return EStepResult::srPassedOver;
    }
    const QString errors = JoinLinesTrimmed(result.Errors);
    if (ExifToolReportedError(result.Errors)) {
        AddLog(QStringLiteral("  ExifTool - ") + errors);
        ++FMetadataMissing;
        return EStepResult::srPassedOver;
    }
    if (ContainsTextAscii(errors, QStringLiteral("Warning")))
        AddLog(QStringLiteral("  ExifTool - ") + errors);
    return EStepResult::srFinished;
}

void TPreviewsExtractorThread::RunExifToolBatch(TRun& ARun) {
    SetStatus(QStringLiteral("Writing metadata ..."));
    FPosition = 0;
    FDirChange = 0;
    const int batch = int(ARun.BatchTargets.size());
    // Only the JPEGs of this run are named, so that no other file in the destination (an
    // original the user keeps there, say) is ever rewritten by ExifTool.
    QStringList arguments = {QStringLiteral("-overwrite_original"), QStringLiteral("-TagsFromFile"),
                             TempXmpPattern};
    for (const QString& target : ARun.BatchTargets)
        arguments << ExifToolFileArgument(target);
    // The argument file holds one argument a line: a line break in a path would start an
    // argument of its own, which ExifTool might take for an option.
    for (const QString& argument : arguments)
        if (argument.contains(u'\r') || argument.contains(u'\n')) {
            AddLog(QStringLiteral("  EXIF Error: The path \"%1\" holds a line break, which "
                                  "cannot be handed to ExifTool; no metadata written")
                       .arg(Printable(argument)));
            FMetadataMissing += batch;
            return;
        }
    TCommandResult result;
    try {
        ARun.ArgFile = WriteArgFile(arguments);
        // ExifTool rewrites each file through a temporary one: about three file-name changes a
        // file.
        const TFolderWatcher watcher(FDestinationPath, [this] {
            if (++FDirChange % 3 == 0)
                ++FPosition;
        });
        result = RunCommand({QStringLiteral("exiftool"), QStringLiteral("-charset"),
                             QStringLiteral("filename=utf8"), QStringLiteral("-@"), ARun.ArgFile},
                            ARun.ExifToolFolder, ARun.ExifToolFolder);
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("  EXIF Error: ") + ErrorMessage(e));
        FMetadataMissing += batch;
        return;
    }
    if (!result.Started)
        AddLog(ExifToolFailed);
    else if (result.Stopped)
        AddLog(ExifToolStopped);
    if (!result.Errors.isEmpty()) {
        AddLog(QStringLiteral("  Errors:"));
        AddLog(JoinLinesTrimmed(result.Errors));
    }
    if (!result.Output.isEmpty())
        AddLog(JoinLinesTrimmed(result.Output));
    FMetadataMissing += ExifToolFilesNotWritten(result, batch);
    if (result.Stopped || Cancelled()) {
        QStringList leftovers;
        for (const QString& target : ARun.BatchTargets)
            leftovers << target + ExifToolTempSuffix;
        RemoveExifToolLeftovers(leftovers);
    }
}

void TPreviewsExtractorThread::CleanUp(const TRun& ARun) {
    // Only the files this run wrote are removed: a folder of that name may be the user's.
    if (ARun.XmpFiles.isEmpty())
        return;
    AddLog(QStringLiteral("Cleaning up ..."));
    for (const QString& file : ARun.XmpFiles)
        QFile::remove(file);
    QDir().rmdir(ARun.TempFolder); // only when nothing else is left in it
    if (!ARun.ArgFile.isEmpty())
        QFile::remove(ARun.ArgFile);
}

} // namespace vantrel
