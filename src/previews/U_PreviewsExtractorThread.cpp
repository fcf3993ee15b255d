#include "previews/U_PreviewsExtractorThread.h"

#include "catalog/U_LightroomCatalog.h"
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
constexpr qsizetype GlobalIdLength = 36;
constexpr qsizetype DigestLength = 32;

QString WithoutTrailingSeparator(QString APath) {
    while (APath.size() > 1 && APath.endsWith(u'/'))
        APath.chop(1);
    return APath;
}

// The command file of the batch run: a byte-order mark, then one argument a line.
QString WriteArgFile(const QStringList& AArguments) {
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/argXXXXXX"));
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
    TRun run;
    run.ExifToolFolder = FExifToolFolder.isEmpty() ? ProgramFolder() : FExifToolFolder;
    run.ExifTool = ExifToolPresent(run.ExifToolFolder);
    if (run.ExifTool)
        AddLog(QStringLiteral("Using ExifTool"));

    run.Catalog = std::make_unique<TLightroomCatalog>(FCatalogFile, EOpenMode::omReadOnly);
    if (!run.Catalog->LoadCompleted()) {
        const QString text = QStringLiteral("Warning: The catalog could not be read completely "
                                            "(%1); going on with the %2 images read.")
                                 .arg(run.Catalog->LoadError())
                                 .arg(run.Catalog->Files().Count());
        AddLog(text);
        RecordFailure(text);
    }

    const QFileInfo catalog(FCatalogFile);
    const QString catalogBase = catalog.absolutePath() + u'/' + catalog.completeBaseName();
    run.PreviewFolder = catalogBase + QStringLiteral(" Previews.lrdata");
    const QString previewDatabase = run.PreviewFolder + QStringLiteral("/previews.db");
    const QString helperDatabase = catalogBase + QStringLiteral(" Helper.lrdata/metadatahelper.db");
    if (QFileInfo::exists(helperDatabase))
        run.Helper = std::make_unique<TSQLiteDatabase>(helperDatabase, EOpenMode::omReadOnly);

    FDestinationPath = WithoutTrailingSeparator(FDestinationPath);
    run.TempFolder = FDestinationPath + QStringLiteral("/~xmptemp");
    AddLog(QStringLiteral("Destination: ") + FDestinationPath);
    SetStatus(QStringLiteral("Reading catalog ..."));
    SetProgressMax(run.Catalog->Files().Count());

    if (!QFileInfo::exists(previewDatabase)) {
        const QString text = QStringLiteral("File not found \"%1\"").arg(previewDatabase);
        AddLog(text);
        ShowMessage(EMessageKind::mkError, QStringLiteral("Error"), text);
        return RecordFailure(text);
    }
    run.Previews = std::make_unique<TSQLiteDatabase>(previewDatabase, EOpenMode::omReadOnly);
    if (!QDir().mkpath(FDestinationPath)) {
        const QString text = QStringLiteral("Unable to create destination folder.");
        AddLog(text);
        ShowMessage(EMessageKind::mkError, ApplicationTitle(), text);
        return RecordFailure(text);
    }

    for (int i = 0; i < run.Catalog->Files().Count(); ++i) {
        if (Cancelled())
            return;
        ExtractImage(run, i);
        if (Cancelled())
            return; // checked again once the preview is written: it is not counted
    }
    if (FExifToolBatchMode && !run.XmpFiles.isEmpty())
        RunExifToolBatch(run);
    CleanUp(run);
}

void TPreviewsExtractorThread::ExtractImage(TRun& ARun, int AIndex) {
    const TLrFileItem& file = ARun.Catalog->Files().Item(AIndex);
    const QString displayName = file.BaseName() + u'.' + file.Extension();
    // A name from the catalog never leads a write outside the destination.
    if (!IsPlainFileName(file.BaseName())) {
        AddLog(QStringLiteral("Extract Error: The name \"%1\" of image %2 is not a plain file "
                              "name; nothing written")
                   .arg(file.BaseName())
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
    const QString previewFile = QStringLiteral("%1/%2/%3/%4-%5.lrprev")
                                    .arg(ARun.PreviewFolder, id.left(1), id.left(4), id, digest);
    if (!QFileInfo(previewFile).isFile()) {
        AddLog(QStringLiteral("Error: Preview \"%1\" not found").arg(previewFile));
        return;
    }
    SetStatus(QStringLiteral("Extracting preview for \"%1\" ...").arg(displayName));
    try {
        if (!ExtractLargestPreview(previewFile, destFile))
            return;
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
    WriteFileAtomically(xmpFile, AXmp);
    ARun.XmpFiles << xmpFile;
    if (!FExifToolBatchMode)
        return RunExifToolSingle(ARun, xmpFile, ADestFile);
    ARun.BatchTargets << ADestFile;
    return EStepResult::srFinished;
}

TPreviewsExtractorThread::EStepResult
TPreviewsExtractorThread::RunExifToolSingle(const TRun& ARun, const QString& AXmpFile,
                                            const QString& ADestFile) {
    const TCommandResult result =
        RunCommand({QStringLiteral("exiftool"), QStringLiteral("-overwrite_original"),
                    QStringLiteral("-TagsFromFile"), AXmpFile, ADestFile},
                   ARun.ExifToolFolder, ARun.ExifToolFolder);
    if (!result.Started) {
        AddLog(ExifToolFailed);
        return EStepResult::srPassedOver;
    }
    const QString errors = JoinLinesTrimmed(result.Errors);
    if (ExifToolReportedError(result.Errors)) {
        AddLog(QStringLiteral("  ExifTool - ") + errors);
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
    // ExifTool rewrites each file through a temporary one: about three file-name changes a file.
    const TFolderWatcher watcher(FDestinationPath, [this] {
        if (++FDirChange % 3 == 0)
            ++FPosition;
    });
    // Only the JPEGs of this run are named, so that no other file in the destination (an
    // original the user keeps there, say) is ever rewritten by ExifTool.
    ARun.ArgFile = WriteArgFile(QStringList{QStringLiteral("-overwrite_original"),
                                            QStringLiteral("-TagsFromFile"),
                                            ARun.TempFolder + QStringLiteral("/%f.xmp")} +
                                ARun.BatchTargets);
    const TCommandResult result =
        RunCommand({QStringLiteral("exiftool"), QStringLiteral("-charset"),
                    QStringLiteral("filename=utf8"), QStringLiteral("-@"), ARun.ArgFile},
                   ARun.ExifToolFolder, ARun.ExifToolFolder);
    if (!result.Started)
        AddLog(ExifToolFailed);
    if (!result.Errors.isEmpty()) {
        AddLog(QStringLiteral("  Errors:"));
        AddLog(JoinLinesTrimmed(result.Errors));
    }
    if (!result.Output.isEmpty())
        AddLog(JoinLinesTrimmed(result.Output));
}

void TPreviewsExtractorThread::CleanUp(const TRun& ARun) {
    QDir temp(ARun.TempFolder);
    if (!temp.exists())
        return;
    AddLog(QStringLiteral("Cleaning up ..."));
    // Only the XMP files this program puts there are removed, never anything else.
    for (const QString& name :
         temp.entryList({QStringLiteral("*.xmp")}, QDir::Files | QDir::Hidden))
        temp.remove(name);
    QDir().rmdir(ARun.TempFolder);
    if (!ARun.ArgFile.isEmpty())
        QFile::remove(ARun.ArgFile);
}

} // namespace vantrel
