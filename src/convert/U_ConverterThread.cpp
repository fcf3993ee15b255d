#include "convert/U_ConverterThread.h"

#include "catalog/U_CatalogBackup.h"
#include "catalog/U_LightroomCatalog.h"
#include "catalog/U_RootFolders.h"
#include "convert/U_ExifCopy.h"
#include "tools/U_ExifTool.h"
#include "tools/U_SafeFile.h"
#include "tools/U_Text.h"
#include "tools/U_Trash.h"
#include "tools/Various_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <future>
#include <initializer_list>
#include <map>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace vantrel {

namespace {

const QString JpegExtension = QStringLiteral("jpg");

bool IsOneOf(const QString& AExtension, std::initializer_list<const char*> AWords) {
    for (const char* word : AWords)
        if (SameTextAscii(AExtension, QLatin1String(word)))
            return true;
    return false;
}

// True when AList (".tif,.tiff,.dng" or "TIF,TIFF,DNG") holds AExtension as one of its
// items, A-Z folded: a part of an item ("ng" of ".dng") or no extension at all is no format.
bool ListsExtension(const QString& AList, const QString& AExtension) {
    if (AExtension.isEmpty())
        return false;
    for (QStringView item : QStringView(AList).split(u',')) {
        item = item.trimmed();
        if (item.startsWith(u'.'))
            item = item.mid(1);
        if (SameTextAscii(item.toString(), AExtension))
            return true;
    }
    return false;
}

bool ValidAction(EOriginalAction AAction) {
    return AAction == EOriginalAction::orRecycleBin || AAction == EOriginalAction::orDelete ||
           AAction == EOriginalAction::orKeep;
}

// A dangling link takes its name as well.
bool ExistsOnDisk(const QString& APath) {
    const QFileInfo info(APath);
    return info.exists() || info.isSymLink();
}

QString SystemMessage() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A file, or a folder with the entries it holds.
void SyncToDisk(const QString& AFileName) {
    const int fd = ::open(QFile::encodeName(AFileName).constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    const QString reason = synced ? QString() : SystemMessage();
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        throw EError(QStringLiteral("Cannot write \"%1\" to the disk: %2").arg(AFileName, reason));
}

void DeleteFile(const QString& AFileName) {
    if (::unlink(QFile::encodeName(AFileName).constData()) != 0)
        throw EError(QStringLiteral("Cannot delete \"%1\": %2").arg(AFileName, SystemMessage()));
}

// Encodes a decode's rows as they come. The encoder's failure is kept, not thrown: the decode
// goes on to its end, so that a file that also fails to load is reported as a load failure.
struct TEncodingReceiver : IImageReceiver {
    explicit TEncodingReceiver(double AQuality) : Encoder(AQuality) {}

    void Start(const TDecodedImage& AImage) override {
        Format = AImage.ImageFormat;
        Guard([&] { Encoder.Start(AImage); });
    }
    void Rows(const char* AData, qsizetype ASize) override {
        Guard([&] { Encoder.Rows(AData, ASize); });
    }

    TJpegEncoder Encoder;
    TWICImageFormat Format = TWICImageFormat::wifOther;
    std::exception_ptr Failure;

private:
    template <typename TStep> void Guard(TStep AStep) {
        if (Failure)
            return;
        try {
            AStep();
        } catch (...) {
            Failure = std::current_exception();
        }
    }
};

} // namespace

// What one run holds from its start to its end.
struct TConverterThread::TRun {
    std::unique_ptr<TLightroomCatalog> Catalog;
    std::unique_ptr<TRootFolders> Roots; // where the catalog's folders are on this machine
    QSet<QString> CleanedFolders;        // freed of a killed run's temporaries
    QString ExifToolFolder;
    bool ExifTool = false;
    bool CatalogChanged = false; // a catalog update of this run succeeded
    bool Stopped = false;        // a failure that ends the run
    int Current = 0;             // the index of the file the run is at
    std::unique_ptr<TDecodeAhead> Ahead;
};

// One catalog file on its way through the steps.
struct TConverterThread::TFile {
    TFile(TLrFileItem& AItem, const TRootFolders& ARoots)
        : Item(AItem), Name(AItem.BaseName() + u'.' + AItem.Extension()),
          FullName(AItem.GetFullName()), Path(ARoots.PathOnDisk(AItem)),
          Size(Path.isEmpty() ? 0 : FileSizeOf(Path)) {}

    // The catalog's name of a file beside this one.
    QString CatalogNameBeside(const QString& AName) const {
        return FullName.chopped(Name.size()) + AName;
    }

    TLrFileItem& Item;
    QString Name;     // base name and extension, as the catalog has them
    QString FullName; // as the catalog has it: what its records are matched by
    QString Path;     // on disk; empty when the catalog gives no folder for the file
    qint64 Size = 0;
    TWICImageFormat Format = TWICImageFormat::wifOther;
    QString Target;      // the JPEG
    QString NewBaseName; // empty: the record keeps its base name
    bool JpegWritten = false;
};

// A file's decode and its JPEG: only the JPEG's bytes are kept, or what failed and where.
struct TConverterThread::TDecoded {
    TWICImageFormat Format = TWICImageFormat::wifOther;
    QByteArray Jpeg;
    std::exception_ptr LoadFailure; // reported as the load's failure
    std::exception_ptr SaveFailure; // the encoder's, reported as the save's
};

// The files after the one the run is at are decoded and encoded ahead, each in a thread of
// its own (the decoder in its own process), so that several files decode at once while the
// job writes one file after the other in catalog order. A file is started as it stands then;
// the job checks it again when it comes to it, and what it no longer needs is thrown away,
// never written.
class TConverterThread::TDecodeAhead {
public:
    TDecodeAhead(TConverterThread& AJob, int AWorkers) : FJob(AJob), FWorkers(AWorkers) {}
    ~TDecodeAhead() {
        for (auto& [index, task] : FTasks)
            task.Stop->store(true);
        FTasks.clear(); // waits for each thread, which ends its decoder at once
    }
    TDecodeAhead(const TDecodeAhead&) = delete;
    TDecodeAhead& operator=(const TDecodeAhead&) = delete;

    // The decoded file AIndex of the catalog, at APath; decoded here when it was not ahead.
    TDecoded Take(const TRun& ARun, int AIndex, const QString& APath) {
        Forget([AIndex](int AOther) { return AOther < AIndex; }); // passed over since
        Fill(ARun, AIndex, FWorkers - 1);
        TDecoded result;
        if (const auto task = FTasks.find(AIndex);
            task != FTasks.end() && task->second.Path == APath) {
            result = task->second.Result.get();
            FTasks.erase(task);
        } else {
            Forget([AIndex](int AOther) { return AOther == AIndex; });
            result = Decode(APath, {});
        }
        // While this file is written, as many decode as there are workers; with one, none.
        if (FWorkers > 1)
            Fill(ARun, AIndex, FWorkers);
        return result;
    }

private:
    struct TTask {
        QString Path;
        std::shared_ptr<std::atomic<bool>> Stop;
        std::future<TDecoded> Result;
    };

    // Starts the next files to decode until ABeside run beside the file at AIndex.
    void Fill(const TRun& ARun, int AIndex, int ABeside) {
        const int count = ARun.Catalog->Files().Count();
        FNext = std::max(FNext, AIndex + 1);
        while (FNext < count && FTasks.size() - FTasks.count(AIndex) < size_t(ABeside)) {
            const int index = FNext++;
            const TFile file(ARun.Catalog->Files().Item(index), *ARun.Roots);
            if (!FJob.ToDecode(ARun, file))
                continue;
            auto stop = std::make_shared<std::atomic<bool>>(false);
            std::future<TDecoded> result;
            try {
                result = std::async(std::launch::async,
                                    [this, path = file.Path, stop] { return Decode(path, stop); });
            } catch (const std::system_error&) {
                // No thread to be had: this file and the rest are decoded one at a time.
                FWorkers = 1;
                return;
            }
            FTasks.emplace(index, TTask{file.Path, std::move(stop), std::move(result)});
        }
    }

    template <typename TPredicate> void Forget(TPredicate AWhich) {
        for (auto task = FTasks.begin(); task != FTasks.end();) {
            if (!AWhich(task->first)) {
                ++task;
                continue;
            }
            task->second.Stop->store(true);
            task = FTasks.erase(task);
        }
    }

    // On any thread: the job's settings are not changed while it runs.
    TDecoded Decode(const QString& APath, const std::shared_ptr<std::atomic<bool>>& AStop) const {
        TDecoded result;
        TEncodingReceiver receiver(FJob.FQuality / 100.0);
        try {
            // In a child process: a file that makes the decoder loop or crash, or that takes
            // too long, costs this file only; a cancel ends the decode at once. The rows are
            // encoded as they come.
            DecodeImageIsolated(APath, receiver, FJob.FDecodeLimit, [this, &AStop] {
                return FJob.Cancelled() || (AStop && AStop->load());
            });
        } catch (...) {
            result.LoadFailure = std::current_exception();
            return result;
        }
        result.Format = receiver.Format;
        result.SaveFailure = receiver.Failure;
        if (!result.SaveFailure) {
            try {
                result.Jpeg = receiver.Encoder.Finish();
            } catch (...) {
                result.SaveFailure = std::current_exception();
            }
        }
        return result;
    }

    TConverterThread& FJob;
    int FWorkers;
    int FNext = 0; // the first file not yet looked at
    std::map<int, TTask> FTasks;
};

TConverterThread::TConverterThread(IJobSink& ASink)
    : TJob(ASink), FWicExtensions(DecoderExtensions()),
      FSupportedFormats(vantrel::SupportedFormats(FWicExtensions)) {
}

TConverterThread::~TConverterThread() = default;

TJobTotals TConverterThread::Totals() const {
    TJobTotals totals = TJob::Totals();
    totals.Kind = EJobKind::jkConvert;
    totals.SizeBefore = FSizeBefore;
    totals.SizeAfter = FSizeAfter;
    return totals;
}

void TConverterThread::Execute() {
    FSizeBefore = 0;
    FSizeAfter = 0;
    // Checked before anything is touched, not after the first file has been converted.
    if (!ValidAction(FOriginalAction))
        throw EError(QStringLiteral("OriginalAction is invalid!"));

    TRun run;
    run.ExifToolFolder = FExifToolFolder.isEmpty() ? ProgramFolder() : FExifToolFolder;
    run.ExifTool = ExifToolPresent(run.ExifToolFolder);
    run.Catalog = std::make_unique<TLightroomCatalog>(FCatalogFile, EOpenMode::omReadWrite);
    RemoveLeftovers(run, QFileInfo(FCatalogFile).absolutePath());
    if (!run.Catalog->LoadCompleted()) {
        const QString text = QStringLiteral("Warning: The catalog could not be read completely "
                                            "(%1); going on with the %2 files read.")
                                 .arg(run.Catalog->LoadError())
                                 .arg(run.Catalog->Files().Count());
        AddLog(text);
        RecordFailure(text);
    }
    SetStatus(QStringLiteral("Reading catalog ..."));
    run.Roots = std::make_unique<TRootFolders>(*run.Catalog, FRootMappings);
    ReportRoots(run);
    const int count = run.Catalog->Files().Count();
    SetProgressMax(count);
    const int workers = FWorkerCount > 0
                            ? FWorkerCount
                            : int(std::clamp(std::thread::hardware_concurrency(), 1u, 2u));
    run.Ahead = std::make_unique<TDecodeAhead>(*this, workers);
    for (int i = 0; i < count && !run.Stopped && !Cancelled(); ++i) {
        AddLog(QString());
        run.Current = i;
        HandleFile(run, i);
    }
}

void TConverterThread::HandleFile(TRun& ARun, int AIndex) {
    TFile file(ARun.Catalog->Files().Item(AIndex), *ARun.Roots);
    BeginItem(file.Path.isEmpty() ? file.FullName : file.Path);
    FSizeBefore += file.Size;
    if (const TRootFolders::TRoot* root = ARun.Roots->RootOf(file.Item);
        root && root->Location.Place == ERootPlace::rpNotFound)
        return SkipFile(QStringLiteral("Skipping \"%1\", root folder not found").arg(file.Name),
                        file.Size);
    if (const QString reason = SkipReason(file.Item, file.Name); !reason.isEmpty())
        return SkipFile(reason, file.Size);

    const bool converted = ConvertFile(ARun, file);
    // What the file takes now: the original unless it was removed, and the JPEG if one is left.
    FSizeAfter += (ExistsOnDisk(file.Path) ? file.Size : 0) +
                  (file.JpegWritten ? FileSizeOf(file.Target) : 0);
    if (converted) {
        SetItemWritten(file.Target);
        ++FSuccessCount;
        FPosition = AIndex + 1;
    }
}

QString TConverterThread::SkipReason(const TLrFileItem& AFile, const QString& AName) const {
    const QString& extension = AFile.Extension();
    if (IsOneOf(extension, {"jpg", "jpe", "jpeg"}))
        return QStringLiteral("Skipping \"%1\", no conversion needed").arg(AName);
    if (!ListsExtension(FWicExtensions, extension))
        return QStringLiteral("Unable to load \"%1\", no decoder available").arg(AName);
    if (!ListsExtension(FSupportedFormats, extension))
        return QStringLiteral("Unable to load \"%1\", file type not supported").arg(AName);
    if (!FIncludeTiff && IsOneOf(extension, {"tif", "tiff"}))
        return QStringLiteral("Skipping \"%1\", TIFF option disabled").arg(AName);
    if (!FRatings.contains(QString::number(AFile.Rating())))
        return QStringLiteral("Skipping \"%1\", rating is %2").arg(AName).arg(AFile.Rating());
    return {};
}

// Once per run, before the files: the roots found away from their stored path, and those
// found nowhere, whose files are then skipped.
void TConverterThread::ReportRoots(const TRun& ARun) {
    for (const TRootFolders::TRoot& root : ARun.Roots->Roots()) {
        const QString& stored = root.Item->AbsolutePath();
        if (root.FileCount == 0 || root.Location.Place == ERootPlace::rpAbsolutePath)
            continue;
        if (root.Location.Place != ERootPlace::rpNotFound) {
            AddLog(QStringLiteral("Root folder \"%1\" found at \"%2\"")
                       .arg(stored, root.Location.Folder));
            continue;
        }
        AddLog(
            root.FileCount == 1
                ? QStringLiteral("Root folder \"%1\" not found; its 1 file is skipped").arg(stored)
                : QStringLiteral("Root folder \"%1\" not found; its %2 files are skipped")
                      .arg(stored)
                      .arg(root.FileCount));
        AddLog(!FMissingRootHint.isEmpty()
                   ? FMissingRootHint.arg(stored)
                   : QStringLiteral("To convert them, tell where the folder is now: vantrel-cli "
                                    "convert \"%1\" --map-root \"%2=NEW FOLDER\"")
                         .arg(FCatalogFile, stored));
    }
}

void TConverterThread::SkipFile(const QString& AMessage, qint64 ASize) {
    SetStatus(AMessage);
    ++FSkipCount;
    FSizeAfter += ASize;
}

// Each step reports its own failure; true when the file was converted.
bool TConverterThread::ConvertFile(TRun& ARun, TFile& AFile) {
    // A bare name would be read against the current folder, which holds some other file.
    if (AFile.Path.isEmpty()) {
        AddLog(QStringLiteral("Load Error: \"%1\" has no folder in the catalog; nothing done")
                   .arg(AFile.Item.GetFullName()));
        ++FErrorCount;
        return false;
    }
    // A name from the catalog never leads a write outside the file's folder.
    if (!IsPlainFileName(AFile.Name)) {
        AddLog(QStringLiteral("Load Error: The catalog's name \"%1\" of file %2 is not a plain "
                              "file name; nothing written")
                   .arg(Printable(AFile.Name))
                   .arg(AFile.Item.IdLocal()));
        ++FErrorCount;
        return false;
    }
    SetStatus(QStringLiteral("Loading \"%1\" ...").arg(AFile.Name));
    { // the JPEG's bytes and the EXIF are freed once the file has them
        TDecoded decoded;
        TExifCopy exif;
        if (!Load(ARun, AFile, decoded, exif) || Cancelled() || !ChooseTarget(ARun, AFile))
            return false;
        const QFileInfo target(AFile.Target);
        RemoveLeftovers(ARun, target.absolutePath());
        SetStatus(QStringLiteral("Saving %1 ...").arg(target.fileName()));
        if (!Save(AFile, std::move(decoded)))
            return false;
        if (FCopyEXIF && !CopyExif(ARun, AFile, exif))
            return false;
    }
    if (!SyncJpeg(AFile))
        return false;
    if (FBackupCatalog && !ARun.CatalogChanged && !Backup(ARun))
        return false;
    return UpdateCatalog(ARun, AFile) && UpdateOtherRecords(AFile) && DisposeOriginal(AFile);
}

// The temporaries that a killed run left in AFolder, once per folder and run.
void TConverterThread::RemoveLeftovers(TRun& ARun, const QString& AFolder) {
    if (ARun.CleanedFolders.contains(AFolder))
        return;
    ARun.CleanedFolders.insert(AFolder);
    for (const QString& name : RemoveStaleTempFiles(AFolder))
        AddLog(QStringLiteral("Removed leftover temporary file \"%1\"")
                   .arg(QDir(AFolder).filePath(name)));
}

// Whether the run will decode the file as it stands: what HandleFile and ConvertFile let
// through to the load.
bool TConverterThread::ToDecode(const TRun& ARun, const TFile& AFile) const {
    const TRootFolders::TRoot* root = ARun.Roots->RootOf(AFile.Item);
    return !(root && root->Location.Place == ERootPlace::rpNotFound) &&
           SkipReason(AFile.Item, AFile.Name).isEmpty() && !AFile.Path.isEmpty() &&
           IsPlainFileName(AFile.Name);
}

bool TConverterThread::Load(TRun& ARun, TFile& AFile, TDecoded& ADecoded, TExifCopy& AExif) {
    try {
        ADecoded = ARun.Ahead->Take(ARun, ARun.Current, AFile.Path);
        if (ADecoded.LoadFailure)
            std::rethrow_exception(ADecoded.LoadFailure);
        AFile.Format = ADecoded.Format;
        if (FCopyEXIF && !ARun.ExifTool)
            AExif.LoadFromGraphic(AFile.Path, AFile.Format);
        return true;
    } catch (const EDecodeCancelled& e) {
        AddLog(e.Message() + QStringLiteral("; nothing written")); // no failure: the user's stop
        return false;
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Load Error: ") + ErrorMessage(e));
        ++FErrorCount;
        return false;
    }
}

// The JPEG takes the original's base name, or that name with "_raw" when a file of the catalog
// or of the disk has it already; never the name of a file that is there.
bool TConverterThread::ChooseTarget(const TRun& ARun, TFile& AFile) {
    const QString folder = AFile.Path.chopped(AFile.Name.size());
    const auto taken = [&ARun, &AFile, &folder](const QString& AName) {
        return ARun.Catalog->Files().FindFile(AFile.CatalogNameBeside(AName)) ||
               ExistsOnDisk(folder + AName);
    };
    const QString& baseName = AFile.Item.BaseName();
    AFile.Target = folder + baseName + u'.' + JpegExtension;
    if (!taken(baseName + u'.' + JpegExtension))
        return true;
    AFile.NewBaseName = baseName + QStringLiteral("_raw");
    AFile.Target = folder + AFile.NewBaseName + u'.' + JpegExtension;
    if (!taken(AFile.NewBaseName + u'.' + JpegExtension))
        return true;
    AddLog(QStringLiteral("Save Error: The names \"%1.jpg\" and \"%2.jpg\" are both taken beside "
                          "\"%3\"; nothing written")
               .arg(baseName, AFile.NewBaseName, AFile.Name));
    ++FErrorCount;
    return false;
}

bool TConverterThread::Save(TFile& AFile, TDecoded ADecoded) {
    try {
        if (ADecoded.SaveFailure)
            std::rethrow_exception(ADecoded.SaveFailure);
        WriteNewFileAtomically(AFile.Target, ADecoded.Jpeg);
        AFile.JpegWritten = true;
        return true;
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Save Error: ") + ErrorMessage(e));
        ++FErrorCount;
        return false;
    }
}

bool TConverterThread::CopyExif(TRun& ARun, const TFile& AFile, const TExifCopy& AExif) {
    SetStatus(QStringLiteral("Copying EXIF ..."));
    try {
        if (ARun.ExifTool)
            return RunExifTool(ARun, AFile);
        if (AExif.Found())
            AExif.SaveToGraphic(AFile.Target);
        return true;
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("EXIF Error: ") + ErrorMessage(e));
        ++FErrorCount;
        return false;
    }
}

bool TConverterThread::RunExifTool(TRun& ARun, const TFile& AFile) {
    // ExifTool reads '%' codes in the source's name: a name with one is handed over as a link.
    const TExifToolSourceFile source(AFile.Path);
    QStringList command = {QStringLiteral("exiftool"),      QStringLiteral("-overwrite_original"),
                           QStringLiteral("-TagsFromFile"), source.Argument(),
                           QStringLiteral("--Orientation"), ExifToolFileArgument(AFile.Target)};
    if (AFile.Format == TWICImageFormat::wifTiff)
        command << QStringLiteral("-XMP-crs:PaintBasedCorrections=");
    const TCommandResult result = RunCommand(command, ARun.ExifToolFolder, ARun.ExifToolFolder);
    // An ExifTool that was stopped (Ctrl+C reaches it too) says nothing about what it did: its
    // copy cannot be trusted, so the original stays. Whoever stopped it, a terminal's Ctrl+C
    // or the system, means the run to end, even before this process has seen its own signal.
    if (Cancelled() || result.Stopped) {
        ARun.Stopped = true;
        AddLog(QStringLiteral("EXIF Error: %1; \"%2\" is left as it was")
                   .arg(result.Stopped ? QStringLiteral("ExifTool was stopped before it finished")
                                       : QStringLiteral("cancelled while ExifTool was running"),
                        AFile.Name));
        ++FErrorCount;
        return false;
    }
    if (!result.Started) {
        AddLog(QStringLiteral("EXIF Error: running ExifTool failed"));
        ++FErrorCount;
        return false;
    }
    const QString errors = JoinLinesTrimmed(result.Errors);
    if (ExifToolReportedError(result.Errors)) {
        AddLog(QStringLiteral("ExifTool - ") + errors);
        ++FErrorCount;
        return false;
    }
    if (ContainsTextAscii(errors, QStringLiteral("Warning")))
        AddLog(QStringLiteral("ExifTool - ") + errors);
    return true;
}

// The finished JPEG (the EXIF copy has rewritten it) and its name reach the disk before the
// catalog points at it: after a power loss a record never leads to an empty file.
bool TConverterThread::SyncJpeg(const TFile& AFile) {
    try {
        SyncToDisk(AFile.Target);
        SyncToDisk(QFileInfo(AFile.Target).absolutePath());
        return true;
    } catch (const EError& e) {
        AddLog(QStringLiteral("Save Error: ") + e.Message());
        ++FErrorCount;
        return false;
    }
}

// Every further file would need the same backup, and the catalog is never changed without
// the backup that was asked for: a failure ends the run.
bool TConverterThread::Backup(TRun& ARun) {
    SetStatus(QStringLiteral("Creating catalog backup ..."));
    try {
        vantrel::BackupCatalog(ARun.Catalog->Database(), FCatalogFile + QStringLiteral(".bak"));
        return true;
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Backup Error: %1 (the run stops: the catalog is not changed "
                              "without its backup)")
                   .arg(ErrorMessage(e)));
        ++FErrorCount;
        ARun.Stopped = true;
        return false;
    }
}

bool TConverterThread::UpdateCatalog(TRun& ARun, TFile& AFile) {
    SetStatus(QStringLiteral("Updating catalog ..."));
    try {
        AFile.Item.Update(AFile.NewBaseName, JpegExtension);
        ARun.CatalogChanged = true;
        return true;
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Update Error: ") + ErrorMessage(e));
        ++FErrorCount;
        return false;
    }
}

// Other records of the same file (the same full name, letter case included) would point at
// the removed original: they take the JPEG too, and the run then passes them over as JPEGs.
// Where one cannot, the original stays for it.
bool TConverterThread::UpdateOtherRecords(const TFile& AFile) {
    const QString baseName =
        AFile.NewBaseName.isEmpty() ? AFile.Item.BaseName() : AFile.NewBaseName;
    const QString target = AFile.CatalogNameBeside(baseName + u'.' + JpegExtension);
    for (TLrFileItem* other : AFile.Item.Collection()->FilesNamedExactly(AFile.FullName)) {
        if (other == &AFile.Item)
            continue;
        try {
            // Its folder as the catalog gives it: the same full name may split otherwise.
            const QString folder =
                AFile.FullName.chopped(other->BaseName().size() + 1 + other->Extension().size());
            if (folder + baseName + u'.' + JpegExtension != target)
                throw EError(QStringLiteral("record %1 of the same file cannot take the name "
                                            "\"%2.jpg\"")
                                 .arg(other->IdLocal())
                                 .arg(baseName));
            other->Update(baseName, JpegExtension);
        } catch (const std::exception& e) {
            AddLog(QStringLiteral("Update Error: %1 (\"%2\" is kept: another record of the "
                                  "catalog still points at it)")
                       .arg(ErrorMessage(e), AFile.Name));
            ++FErrorCount;
            return false;
        }
    }
    return true;
}

// The catalog points at the JPEG now, so a recycle that fails still leaves a converted file.
bool TConverterThread::DisposeOriginal(const TFile& AFile) {
    if (FOriginalAction == EOriginalAction::orKeep)
        return true;
    const bool recycle = FOriginalAction == EOriginalAction::orRecycleBin;
    try {
        if (recycle)
            RecycleFile(AFile.Path);
        else
            DeleteFile(AFile.Path);
        return true;
    } catch (const EError& e) {
        AddLog((recycle ? QStringLiteral("Recycle Error: ") : QStringLiteral("Delete Error: ")) +
               e.Message());
        ++FErrorCount;
        return recycle;
    }
}

} // namespace vantrel
