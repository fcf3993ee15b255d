#include "previews/U_PreviewsExtractorThread.h"

#include "catalog/U_LightroomCatalog.h"
#include "previews/U_ColorProfile.h"
#include "previews/U_PreviewCache.h"
#include "previews/U_PreviewLookups.h"
#include "previews/U_PreviewMetadata.h"
#include "previews/U_PreviewReadAhead.h"
#include "previews/U_PreviewReader.h"
#include "tools/U_ExifTool.h"
#include "tools/U_FileMap.h"
#include "tools/U_FolderWatcher.h"
#include "tools/U_SafeFile.h"
#include "tools/U_Text.h"
#include "tools/Various_utils.h"
#include "xmp/U_JpegSegments.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <algorithm>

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
// The folder beside each JPEG where its XMP waits for ExifTool (the "%d~xmptemp" above).
const QString TempXmpFolder = QStringLiteral("~xmptemp");
constexpr qsizetype GlobalIdLength = 36;
constexpr qsizetype DigestLength = 32;
// How many images on the next read ahead looks for one to read (the others are skipped).
constexpr int KReadAheadReach = 4;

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

// A virtual copy's name as part of a file name: what would leave the folder or break a line
// becomes '_'.
QString CopyNameForFile(const QString& ACopyName) {
    QString name = ACopyName.trimmed();
    for (QChar& c : name)
        if (c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'_';
    return name;
}

// The name Lightroom shows for a root folder without one: the last element of its path.
QString LastPathElement(QString APath) {
    while (APath.endsWith(u'/') || APath.endsWith(u'\\'))
        APath.chop(1);
    return APath.mid(qMax(APath.lastIndexOf(u'/'), APath.lastIndexOf(u'\\')) + 1);
}

// Where the catalog keeps AFile, below ADestination: <root folder name>/<path from root>.
// Empty, with AProblem set, when the catalog gives no folder that stays inside ADestination.
QString TreeFolderOf(const TLightroomCatalog& ACatalog, const TLrFileItem& AFile,
                     const QString& ADestination, QString& AProblem) {
    const TLrFolderItem* folder = ACatalog.Folders().FindById(AFile.Folder());
    const TLrRootFolderItem* root =
        folder ? ACatalog.RootFolders().FindById(folder->RootFolder()) : nullptr;
    if (!root) {
        AProblem = QStringLiteral("The folder of image %1 is not in the catalog; nothing written")
                       .arg(AFile.IdLocal());
        return {};
    }
    QStringList parts = {root->Name().isEmpty() ? LastPathElement(root->AbsolutePath())
                                                : root->Name()};
    parts += folder->PathFromRoot().split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts)
        if (!IsPlainFileName(part) || part == TempXmpFolder) {
            AProblem = QStringLiteral("The folder name \"%1\" of image %2 is not a plain file "
                                      "name; nothing written")
                           .arg(Printable(part))
                           .arg(AFile.IdLocal());
            return {};
        }
    return ADestination + u'/' + parts.join(u'/');
}

// AStem, or, when an image before it in this run was given that name in AFolder, AStem with
// the first free number: "IMG_0001 (2)". Names that differ only in letter case are one name,
// as on the file systems of memory cards.
QString UniqueName(QSet<QString>& ATaken, const QString& AFolder, const QString& AStem) {
    QString name = AStem;
    for (int number = 2; ATaken.contains((AFolder + u'/' + name).toCaseFolded()); ++number)
        name = QStringLiteral("%1 (%2)").arg(AStem).arg(number);
    ATaken.insert((AFolder + u'/' + name).toCaseFolded());
    return name;
}

// The file whose header section names the preview's colour space: its .lrprev, else the
// .lrfprev beside its level files; none when the levels have no .lrfprev.
QString HeaderFileOf(const TPreviewFiles& AFiles) {
    if (AFiles.LrprevFound)
        return AFiles.Lrprev;
    for (const TPreviewCandidate& candidate : AFiles.Levels)
        if (candidate.Sections)
            return candidate.Path;
    return {};
}

// The new JPEG: the head that metadata gave it, then AJpeg from where the head leaves it off,
// copied from the preview file itself while those are still the file's bytes.
void WritePreviewJpeg(const QString& AFile, QByteArrayView AJpeg, const TJpegSplice& AOutput,
                      const std::optional<TPreviewSource>& ASource) {
    const QByteArrayView kept = AJpeg.sliced(AOutput.KeptFrom);
    if (ASource)
        CopyNewFileAtomically(AFile, AOutput.Head, *ASource->File,
                              ASource->Offset + AOutput.KeptFrom, kept.size());
    else if (AOutput.Head.isEmpty())
        WriteNewFileAtomically(AFile, kept);
    else
        WriteNewFileAtomically(AFile, QByteArray(AOutput.Head).append(kept));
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

// One JPEG of the run: an image of the catalog (a file's master or one of its virtual copies)
// and where it goes. Every name is given before the first is written, from the catalog alone,
// so that a rerun gives each image the name it had.
struct TPreviewsExtractorThread::TTarget {
    int File = 0;          // index in the catalog's files
    TLrImageValues Image;  // zeros for a file without an image row
    QString Label;         // "IMG_0001.CR2", "IMG_0001.CR2 (Copy 1)"
    QString Folder;        // where the JPEG goes
    QString Name;          // its name without ".jpg"
    bool Numbered = false; // the name an image before it took, with a number
    QString Problem;       // why nothing can be written; empty when it can
};

// What one run holds from its start to its end.
struct TPreviewsExtractorThread::TRun {
    std::unique_ptr<TLightroomCatalog> Catalog;
    std::unique_ptr<TSQLiteDatabase> Previews;
    std::unique_ptr<TSQLiteDatabase> Helper;
    QString ExifToolFolder;
    bool ExifTool = false;
    QString PreviewFolder;
    std::vector<TTarget> Targets;
    int CopiesNotTold = 0;    // virtual copies left out: the catalog has no develop digests
    QStringList TempFolders;  // the temporary XMP folders this run made
    QStringList XmpFiles;     // written to the temporary folders
    QStringList BatchTargets; // JPEGs whose XMP the batch run copies in
    QString ArgFile;
    QSet<QString> UnknownColorSpaces; // told once a run

    // Each table read once: a search per image would grow with the square of the catalog.
    std::unique_ptr<TPreviewDigests> Digests;
    std::unique_ptr<TCatalogXmp> Xmp;
    std::unique_ptr<THelperExifRows> HelperRows;

    // Last: a read under way ends before anything it reads for goes.
    TPreviewReadAhead ReadAhead;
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
    AddLog(QStringLiteral("Destination: ") + FDestinationPath);
    SetStatus(QStringLiteral("Reading catalog ..."));
    PlanTargets(ARun);
    SetProgressMax(int(ARun.Targets.size()));

    if (!QFileInfo::exists(previewDatabase)) {
        const QString text = QStringLiteral("File not found \"%1\"").arg(previewDatabase);
        AddLog(text);
        ShowMessage(EMessageKind::mkError, QStringLiteral("Error"), text);
        return RecordFailure(text);
    }
    ARun.Previews = std::make_unique<TSQLiteDatabase>(previewDatabase, EOpenMode::omReadOnly);
    ARun.Digests = std::make_unique<TPreviewDigests>(*ARun.Previews);
    if (FExtractMetadata) {
        ARun.Xmp = std::make_unique<TCatalogXmp>(ARun.Catalog->Database());
        if (ARun.Helper)
            ARun.HelperRows = std::make_unique<THelperExifRows>(*ARun.Helper);
    }
    if (!QDir().mkpath(FDestinationPath)) {
        const QString text = QStringLiteral("Unable to create destination folder.");
        AddLog(text);
        ShowMessage(EMessageKind::mkError, ApplicationTitle(), text);
        return RecordFailure(text);
    }
    QStringList folders = {FDestinationPath};
    for (const TTarget& target : ARun.Targets)
        if (target.Problem.isEmpty() && !folders.contains(target.Folder))
            folders << target.Folder;
    for (const QString& folder : folders) {
        RemoveExifToolLeftovers(ExifToolLeftoversIn(folder));
        // A killed run's own temporaries: a preview or its metadata rewrite on the way.
        for (const QString& name : RemoveStaleTempFiles(folder))
            AddLog(QStringLiteral("Removed leftover temporary file \"%1\"")
                       .arg(QDir(folder).filePath(name)));
    }

    for (int i = 0; i < int(ARun.Targets.size()); ++i) {
        if (Cancelled())
            return;
        ExtractImage(ARun, i);
        if (Cancelled())
            return; // checked again once the preview is written: it is not counted
    }
    if (FExifToolBatchMode && !ARun.XmpFiles.isEmpty())
        RunExifToolBatch(ARun);
    CleanUp(ARun);
    if (ARun.CopiesNotTold == 1)
        AddLog(QStringLiteral("Warning: 1 virtual copy was not extracted: the catalog does not "
                              "tell its preview from its master's"));
    else if (ARun.CopiesNotTold > 1)
        AddLog(QStringLiteral("Warning: %1 virtual copies were not extracted: the catalog does "
                              "not tell their previews from their masters'")
                   .arg(ARun.CopiesNotTold));
}

void TPreviewsExtractorThread::PlanTargets(TRun& ARun) const {
    const TLightroomCatalog& catalog = *ARun.Catalog;
    const TLrFileCollection& files = catalog.Files();
    QSet<QString> taken;
    ARun.Targets.reserve(size_t(files.Count()));
    for (int i = 0; i < files.Count(); ++i) {
        const TLrFileItem& file = files.Item(i);
        const QString displayName = file.BaseName() + u'.' + file.Extension();
        QString folderProblem;
        const QString folder = FKeepFolders
                                   ? TreeFolderOf(catalog, file, FDestinationPath, folderProblem)
                                   : FDestinationPath;
        std::vector<TLrImageValues> images = catalog.ImagesOf(file.IdLocal());
        if (images.empty())
            images.emplace_back();
        int unnamed = 0;
        for (size_t k = 0; k < images.size(); ++k) {
            TTarget target;
            target.File = i;
            target.Image = images[k];
            target.Label = displayName;
            QString stem = file.BaseName();
            if (k > 0) {
                // Without develop digests a copy's preview cannot be told from its master's.
                if (!catalog.HasDevelopDigests()) {
                    ++ARun.CopiesNotTold;
                    continue;
                }
                QString copyName = CopyNameForFile(images[k].CopyName);
                if (copyName.isEmpty())
                    copyName = QStringLiteral("Copy %1").arg(++unnamed);
                stem += QStringLiteral(" (%1)").arg(copyName);
                target.Label += QStringLiteral(" (%1)").arg(copyName);
            }
            // A name from the catalog never leads a write outside the destination.
            if (!IsPlainFileName(file.BaseName()))
                target.Problem = QStringLiteral("The name \"%1\" of image %2 is not a plain "
                                                "file name; nothing written")
                                     .arg(Printable(file.BaseName()))
                                     .arg(file.IdLocal());
            else if (!folderProblem.isEmpty())
                target.Problem = folderProblem;
            else {
                target.Folder = folder;
                target.Name = UniqueName(taken, folder, stem);
                target.Numbered = target.Name != stem;
            }
            ARun.Targets.push_back(std::move(target));
        }
    }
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
    const TTarget& target = ARun.Targets[size_t(AIndex)];
    const TLrFileItem& file = ARun.Catalog->Files().Item(target.File);
    BeginItem(file.GetFullName());
    if (!target.Problem.isEmpty()) {
        AddLog(QStringLiteral("Extract Error: ") + target.Problem);
        ++FErrorCount;
        return;
    }
    const QString destFile = target.Folder + u'/' + target.Name + QStringLiteral(".jpg");
    SetItemWritten(destFile);
    if (QFileInfo::exists(destFile)) {
        SetStatus(QStringLiteral("  File \"%1\" already exists, skipping").arg(destFile));
        ++FSkipCount;
        return;
    }
    // An image whose preview cannot be had is not rescued: a failure, not a silent gap.
    const QString& id = file.IdGlobal();
    if (id.size() < GlobalIdLength) {
        AddLog(QStringLiteral("IdGlobal for %1 is invalid").arg(file.IdLocal()));
        ++FErrorCount;
        return;
    }
    const QString digest = PreviewDigest(ARun, target);
    if (digest.size() < DigestLength) {
        AddLog(QStringLiteral("Digest for %1 is invalid")
                   .arg(target.Image.IsVirtualCopy() ? target.Label
                                                     : QString::number(file.IdLocal())));
        ++FErrorCount;
        return;
    }
    const TPreviewFiles preview = FindPreviewFiles(ARun.PreviewFolder, id, digest);
    if (preview.Missing()) {
        AddLog(QStringLiteral("Error: Preview \"%1\" not found").arg(preview.Lrprev));
        ++FErrorCount;
        return;
    }
    SetStatus(target.Numbered
                  ? QStringLiteral("Extracting preview for \"%1\" as \"%2.jpg\" ...")
                        .arg(target.Label, target.Name)
                  : QStringLiteral("Extracting preview for \"%1\" ...").arg(target.Label));
    if (target.Folder != FDestinationPath && !QDir().mkpath(target.Folder)) {
        AddLog(QStringLiteral("Extract Error: Cannot create folder \"%1\"").arg(target.Folder));
        ++FErrorCount;
        return;
    }
    // The JPEG is put together before it is written, profile and metadata included, and
    // written once: no JPEG is ever under its name without them, nor rewritten there.
    QByteArray jpeg;
    std::optional<TPreviewSource> source;
    try {
        TPreviewJpeg read = TakePreview(ARun, AIndex, preview);
        if (read.Jpeg.isEmpty())
            return;
        if (!read.Warning.isEmpty())
            AddLog(read.Warning);
        jpeg = std::move(read.Jpeg);
        source = std::move(read.Source);
        const TPreviewColor color = PreviewColorOf(HeaderFileOf(preview));
        if (!color.Profile.isEmpty() && !HasIccProfile(jpeg)) {
            if (!InsertIccProfile(jpeg, color.Profile))
                throw EError(QStringLiteral("Cannot add the colour profile to \"%1\": its JPEG "
                                            "segments cannot be read")
                                 .arg(destFile));
            source.reset(); // no longer the file's bytes
        }
        if (!color.UnknownSpace.isEmpty() &&
            !ARun.UnknownColorSpaces.contains(color.UnknownSpace)) {
            ARun.UnknownColorSpaces.insert(color.UnknownSpace);
            AddLog(
                QStringLiteral("Warning: Previews in the unknown colour space \"%1\" are written "
                               "without a colour profile")
                    .arg(Printable(color.UnknownSpace)));
        }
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
    // The picture is written even when its metadata fail: that is counted as a failure.
    QByteArray exifToolXmp;
    TJpegSplice output; // the JPEG as it was read, unless metadata go in
    const EStepResult metadata =
        FExtractMetadata && !Cancelled()
            ? AddMetadata(ARun, target, destFile, jpeg, output, exifToolXmp)
            : EStepResult::srFinished;
    try {
        WritePreviewJpeg(destFile, jpeg, output, source);
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Extract Error: ") + ErrorMessage(e));
        if (metadata != EStepResult::srFailed)
            ++FErrorCount;
        return;
    }
    if (Cancelled() || metadata != EStepResult::srFinished)
        return;
    // ExifTool works on files: it rewrites the JPEG once it is there.
    if (!exifToolXmp.isEmpty()) {
        try {
            if (WriteExifToolXmp(ARun, exifToolXmp, destFile) != EStepResult::srFinished)
                return;
        } catch (const std::exception& e) {
            AddLog(QStringLiteral("EXIF Error: ") + ErrorMessage(e));
            ++FErrorCount;
            return;
        }
    }
    ++FSuccessCount;
    FPosition = AIndex + 1;
}

TPreviewJpeg TPreviewsExtractorThread::TakePreview(TRun& ARun, int AIndex,
                                                   const TPreviewFiles& AFiles) {
    // Whatever the read gives, the next image's read starts while this one is written.
    const auto next = qScopeGuard([&] {
        const int last = std::min(int(ARun.Targets.size()), AIndex + KReadAheadReach + 1);
        for (int index = AIndex + 1; index < last; ++index)
            try {
                if (const std::optional<TPreviewFiles> files = PreviewFilesToRead(ARun, index)) {
                    ARun.ReadAhead.Start(*files);
                    return;
                }
            } catch (...) {
                return; // read when its turn comes, which reports the trouble
            }
    });
    return ARun.ReadAhead.Take(AFiles);
}

std::optional<TPreviewFiles> TPreviewsExtractorThread::PreviewFilesToRead(TRun& ARun,
                                                                          int AIndex) const {
    const TTarget& target = ARun.Targets[size_t(AIndex)];
    const TLrFileItem& file = ARun.Catalog->Files().Item(target.File);
    if (!target.Problem.isEmpty() || file.IdGlobal().size() < GlobalIdLength ||
        QFileInfo::exists(target.Folder + u'/' + target.Name + QStringLiteral(".jpg")))
        return std::nullopt;
    const QString digest = PreviewDigest(ARun, target);
    if (digest.size() < DigestLength)
        return std::nullopt;
    TPreviewFiles files = FindPreviewFiles(ARun.PreviewFolder, file.IdGlobal(), digest);
    if (files.Missing())
        return std::nullopt;
    return files;
}

// The digest of the target's own preview: the cache row with the image's develop digest, else
// the first row that is no other image's of the same file (the first row where the catalog
// has no develop digests). Empty when there is none.
QString TPreviewsExtractorThread::PreviewDigest(TRun& ARun, const TTarget& ATarget) const {
    const TLrFileItem& file = ARun.Catalog->Files().Item(ATarget.File);
    const QStringList digests = ARun.Digests->Of(file.IdGlobal());
    if (!ARun.Catalog->HasDevelopDigests())
        return digests.value(0);
    const QString& own = ATarget.Image.DevelopDigest;
    for (const QString& digest : digests)
        if (!own.isEmpty() && digest.compare(own, Qt::CaseInsensitive) == 0)
            return digest;
    const std::vector<TLrImageValues> images = ARun.Catalog->ImagesOf(file.IdLocal());
    const auto isOthers = [&](const QString& ADigest) {
        return std::any_of(images.cbegin(), images.cend(), [&](const TLrImageValues& AImage) {
            return AImage.ImagesId != ATarget.Image.ImagesId &&
                   ADigest.compare(AImage.DevelopDigest, Qt::CaseInsensitive) == 0;
        });
    };
    for (const QString& digest : digests)
        if (!isOthers(digest))
            return digest;
    return {};
}

TPreviewsExtractorThread::EStepResult
TPreviewsExtractorThread::AddMetadata(TRun& ARun, const TTarget& ATarget, const QString& ADestFile,
                                      const QByteArray& AJpeg, TJpegSplice& AOutput,
                                      QByteArray& AExifToolXmp) {
    const TLrFileItem& file = ARun.Catalog->Files().Item(ATarget.File);
    // ExifTool copies the packet in once the JPEG is written.
    const auto keepForExifTool = [&AExifToolXmp](const QByteArray& APacket) {
        AExifToolXmp = APacket;
        return EStepResult::srFinished;
    };
    try {
        AddLog(QStringLiteral("  Searching Metadata ..."));
        TPreviewExif exif;
        exif.Orientation = OrientationFromCode(ATarget.Image.Orientation);
        exif.CaptureTime = ATarget.Image.CaptureTime;

        QString source;
        const QByteArray xmp = ARun.Xmp->Of(ATarget.Image.ImagesId);
        if (xmp.size() > 10) {
            source = QStringLiteral("XMP");
        } else if (xmp.isEmpty() && ARun.HelperRows) {
            const QString fileName = file.BaseName() + u'.' + file.Extension();
            if (const auto helper = ARun.HelperRows->Of(fileName)) {
                source = QStringLiteral("EXIF");
                ApplyHelperExif(*helper, ATarget.Image.Rating, exif);
            }
        }
        // The harvested packet is the file's as it was imported: what the user did in the
        // catalog goes over it, and its pixel size becomes the preview's.
        const QByteArray harvested = xmp.size() > 10 ? xmp : QByteArray();
        const std::optional<TJpegLevel> level = ReadJpegLevel(AJpeg);
        QByteArray packet = harvested;
        if (const auto merged = PacketWithCatalogValues(
                harvested, ATarget.Image, level ? level->Width : 0, level ? level->Height : 0))
            packet = *merged;
        else
            AddLog(QStringLiteral("  Warning: The XMP of \"%1\" cannot be read; it is written as "
                                  "it is, without the catalog's rating, label, caption, keywords "
                                  "and position")
                       .arg(ATarget.Label));
        // ExifTool copies a harvested packet's tags where they belong; a packet made of the
        // catalog's values alone goes in with the rest of the native fields.
        const bool viaExifTool = ARun.ExifTool && !harvested.isEmpty();
        if (!viaExifTool)
            exif.XmpPacket = packet;

        if (!source.isEmpty()) {
            AddLog(QStringLiteral(" found: %1").arg(source), true);
            if (viaExifTool)
                return keepForExifTool(packet);
            AOutput = PreviewMetadataSplice(AJpeg, ADestFile, exif);
        } else if (exif.Orientation != 0 || !packet.isEmpty()) {
            AOutput = PreviewMetadataSplice(AJpeg, ADestFile, exif);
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
TPreviewsExtractorThread::WriteExifToolXmp(TRun& ARun, const QByteArray& AXmp,
                                           const QString& ADestFile) {
    // Where ExifTool looks for it: "%d~xmptemp/%f.xmp" of the JPEG.
    const QFileInfo jpeg(ADestFile);
    const QString tempFolder = jpeg.path() + u'/' + TempXmpFolder;
    if (!QDir().mkpath(tempFolder))
        throw EError(QStringLiteral("Cannot create folder \"%1\"").arg(tempFolder));
    if (!ARun.TempFolders.contains(tempFolder))
        ARun.TempFolders << tempFolder;
    const QString xmpFile = tempFolder + u'/' + jpeg.completeBaseName() + QStringLiteral(".xmp");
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
    for (const QString& folder : ARun.TempFolders)
        QDir().rmdir(folder); // only when nothing else is left in it
    if (!ARun.ArgFile.isEmpty())
        QFile::remove(ARun.ArgFile);
}

} // namespace vantrel
