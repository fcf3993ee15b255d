#include "ratings/U_RatingsExtractorThread.h"

#include "ratings/U_EmbeddedXmp.h"
#include "tools/U_Errors.h"
#include "tools/U_ExifTool.h"
#include "tools/U_FileMap.h"
#include "tools/U_FolderWatcher.h"
#include "tools/U_RawExtensions.h"
#include "tools/U_SafeFile.h"
#include "tools/U_Text.h"
#include "tools/Various_utils.h"
#include "xmp/U_XmpData.h"

#include <QDir>
#include <QFileInfo>

namespace vantrel {

namespace {

const QString ExifToolFailed = QStringLiteral("  EXIF Error: running ExifTool failed");

QString FileNameOf(const QString& APath) {
    return APath.mid(APath.lastIndexOf(u'/') + 1);
}

// The extension of a file name from its last dot, dot included; empty without a dot.
QString ExtensionOf(const QString& AName) {
    const qsizetype dot = AName.lastIndexOf(u'.');
    return dot < 0 ? QString() : AName.mid(dot);
}

QString WithSeparator(const QString& AFolder) {
    return AFolder.endsWith(u'/') ? AFolder : AFolder + u'/';
}

} // namespace

QString SidecarFileNameFor(const QString& AImageFile, ESidecarName AName) {
    return AName == ESidecarName::snFull ? AImageFile + QStringLiteral(".xmp")
                                         : SidecarFileName(AImageFile);
}

TRatingsExtractorThread::TRatingsExtractorThread(IJobSink& ASink) : TJob(ASink) {
}

TJobTotals TRatingsExtractorThread::Totals() const {
    TJobTotals totals = TJob::Totals();
    totals.Kind = EJobKind::jkRatings;
    // ExifTool's run is told by its own output; the counts would all be 0. A native pass
    // run because ExifTool was missing still shows its counts.
    totals.WithCountsLine = !FUsedExifTool;
    return totals;
}

void TRatingsExtractorThread::Execute() {
    FUsedExifTool = false;
    const QString exifToolFolder = FExifToolFolder.isEmpty() ? ProgramFolder() : FExifToolFolder;
    const bool useExifTool = FShouldUseExifTool && ExifToolPresent(exifToolFolder);
    if (useExifTool)
        AddLog(QStringLiteral("Using ExifTool"));
    const QString formats = BuildExtensions();
    AddLog(QStringLiteral("Folder: ") + FImagePath);
    AddLog(QStringLiteral("Formats: ") + formats);
    AddLog(QStringLiteral("Extract full XMP: ") +
           (FExtractFullXMP ? QStringLiteral("True") : QStringLiteral("False")));
    SetStatus(QStringLiteral("Enumerating files ..."));
    const QStringList files = ListFiles();
    if (files.isEmpty())
        AddLog(QStringLiteral("No matching files found"));
    SetProgressMax(int(files.size()));
    if (useExifTool)
        RunExifToolPass(exifToolFolder);
    else
        RunNativePass(files);
}

// Fills FSrcExtensions and returns the formats text ("RAW, JPEG"); custom extensions are
// accepted but not named there.
QString TRatingsExtractorThread::BuildExtensions() {
    QString extensions;
    QString formats;
    if (FSrcRaw) {
        formats += QStringLiteral("RAW, ");
        for (const QLatin1StringView extension : RawExtensions)
            extensions += extension + u',';
    }
    if (FSrcJpeg) {
        formats += QStringLiteral("JPEG, ");
        extensions += QStringLiteral(".jpg,.jpeg,");
    }
    if (FSrcTiff) {
        formats += QStringLiteral("TIFF, ");
        extensions += QStringLiteral(".tif,.tiff,");
    }
    extensions += FCustomExtensions;
    if (extensions.endsWith(u','))
        extensions.chop(1);
    FSrcExtensions = extensions;
    formats = formats.trimmed();
    if (formats.endsWith(u','))
        formats.chop(1);
    return formats;
}

// The folder's files whose extension occurs in the list, in name order so that runs are
// the same on every file system; hidden files (names starting with ".") and subfolders are
// not taken. The test is a containment test on the list's text: ".cr" matches ".cr2".
QStringList TRatingsExtractorThread::ListFiles() const {
    const QString folder = WithSeparator(FImagePath);
    QStringList files;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        const QString extension = ExtensionOf(name);
        if (!name.startsWith(u'.') && !extension.isEmpty() &&
            ContainsTextAscii(FSrcExtensions, extension))
            files << folder + name;
    }
    return files;
}

void TRatingsExtractorThread::RunExifToolPass(const QString& AExifToolFolder) {
    FUsedExifTool = true;
    SetStatus(QStringLiteral("Extracting sidecars ..."));
    FPosition = 0;
    FDirChange = 0;
    TCommandResult result;
    {
        // Every sidecar ExifTool creates in the folder is one file-name change.
        const TFolderWatcher watcher(FImagePath, [this] {
            ++FDirChange;
            ++FPosition;
        });
        const bool full = FSidecarName == ESidecarName::snFull;
        QStringList arguments = {QStringLiteral("exiftool"), QStringLiteral("-tagsFromFile"),
                                 QStringLiteral("@"), QStringLiteral("-srcfile"),
                                 full ? QStringLiteral("%d%f.%e.xmp") : QStringLiteral("%d%f.xmp")};
        // Sidecars named after the whole file name would else be taken as images on a
        // second run and get sidecars of their own (IMG_1.CR2.xmp.xmp).
        if (full)
            arguments << QStringLiteral("--ext") << QStringLiteral("xmp");
        arguments << (FExtractFullXMP ? QStringLiteral("-XMP") : QStringLiteral("-Rating"))
                  << ExifToolFileArgument(FImagePath);
        result = RunCommand(arguments, AExifToolFolder, AExifToolFolder);
    }
    if (!result.Started) {
        AddLog(ExifToolFailed);
        RecordFailure(ExifToolFailed.trimmed());
    }
    if (!result.Errors.isEmpty()) {
        AddLog(QStringLiteral("  Errors:"));
        AddLog(JoinLinesTrimmed(result.Errors));
    }
    if (!result.Output.isEmpty())
        AddLog(JoinLinesTrimmed(result.Output));
}

void TRatingsExtractorThread::RunNativePass(const QStringList& AFiles) {
    for (const QString& name : RemoveStaleTempFiles(FImagePath))
        AddLog(QStringLiteral("Removed leftover temporary file \"%1\"").arg(name));
    ListExistingFiles();
    QByteArray buffer; // one packet buffer serves every file
    for (int i = 0; i < AFiles.size(); ++i) {
        if (Cancelled())
            return;
        if (ProcessFile(AFiles[i], buffer))
            FPosition = i + 1;
    }
}

// Returns true when the file went through to its end; a file passed over early, or one
// whose run was cancelled once its packet was read, does not move the position.
bool TRatingsExtractorThread::ProcessFile(const QString& AFile, QByteArray& ABuffer) {
    const QString sidecar = SidecarFileNameFor(AFile, FSidecarName);
    BeginItem(AFile, sidecar);
    if (const auto existing = FExistingFiles.constFind(LowerAscii(FileNameOf(sidecar)));
        existing != FExistingFiles.cend()) {
        SkipExistingSidecar(*existing);
        return false;
    }
    SetStatus(QStringLiteral("Extracting rating for \"%1\" ...").arg(FileNameOf(AFile)));
    ABuffer.clear();
    try {
        if (!ExtractEmbeddedXmp(AFile, ABuffer)) {
            SkipFile(QStringLiteral("  no XMP found, skipped"));
            return false;
        }
    } catch (const EMappingError& e) {
        // A file that cannot be read is a failure, not a file without a packet.
        ReportMappingError(e.Message());
        ++FErrorCount;
        return false;
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Error extracting XMP: ") + ErrorMessage(e));
        ++FErrorCount;
        return false;
    }
    if (Cancelled())
        return false;
    if (ABuffer.isEmpty())
        ++FSkipCount;
    else if (FExtractFullXMP)
        WriteFullSidecar(ABuffer, sidecar);
    else
        WriteRatingSidecar(ABuffer, sidecar);
    ABuffer.clear();
    return true;
}

// The packet's bytes as they are, from "<x:xmpmeta" to "</x:xmpmeta>".
void TRatingsExtractorThread::WriteFullSidecar(const QByteArray& APacket, const QString& ASidecar) {
    try {
        if (TXmpData parsed(true); parsed.LoadFromStream(APacket))
            AddLog(QStringLiteral(" [%1]").arg(parsed.XmpRating()), true);
        WriteNewFileAtomically(ASidecar, APacket);
        FExistingFiles.insert(LowerAscii(FileNameOf(ASidecar)), FileNameOf(ASidecar));
        ++FSuccessCount;
    } catch (const std::exception& e) {
        if (QFileInfo(ASidecar).isFile()) // another program wrote it meanwhile
            return SkipExistingSidecar(FileNameOf(ASidecar));
        AddLog(QStringLiteral("Error saving XMP: ") + ErrorMessage(e));
        ++FErrorCount;
    }
}

// A fresh packet holding only the XMP rating; a packet without one (or with -1, a reject)
// gives no sidecar.
void TRatingsExtractorThread::WriteRatingSidecar(const QByteArray& APacket,
                                                 const QString& ASidecar) {
    TXmpData parsed(true);
    if (!parsed.LoadFromStream(APacket))
        return;
    const int rating = parsed.XmpRating();
    AddLog(QStringLiteral(" [%1]").arg(rating), true);
    if (rating <= -1) {
        SkipFile(QStringLiteral("  no rating found, skipped"));
        return;
    }
    TXmpData sidecar(true);
    sidecar.SetXmpRating(rating);
    sidecar.SetNewSidecarOnly(true);
    if (sidecar.UpdateRatings(ASidecar, false)) {
        FExistingFiles.insert(LowerAscii(FileNameOf(ASidecar)), FileNameOf(ASidecar));
        ++FSuccessCount;
    } else if (QFileInfo(ASidecar).isFile()) { // another program wrote it meanwhile
        SkipExistingSidecar(FileNameOf(ASidecar));
    } else {
        AddLog(QStringLiteral("Error saving XMP: ") + sidecar.LastError());
        ++FErrorCount;
    }
}

void TRatingsExtractorThread::SkipFile(const QString& AText) {
    SetStatus(AText);
    ++FSkipCount;
}

void TRatingsExtractorThread::SkipExistingSidecar(const QString& AName) {
    SkipFile(QStringLiteral("Sidecar \"%1\" already exists, skipped").arg(AName));
}

// Sidecars are looked up with A-Z folded, as on a file system that ignores letter case: an
// IMG_5.XMP is the sidecar IMG_5.xmp there.
void TRatingsExtractorThread::ListExistingFiles() {
    FExistingFiles.clear();
    const QStringList names = QDir(FImagePath).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : names)
        FExistingFiles.insert(LowerAscii(name), name);
}

} // namespace vantrel
