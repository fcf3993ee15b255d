// Kills vantrel-cli at every call that changes a file (strace's syscall injection) and checks
// after each kill that nothing the user had is lost and that a second run finishes the work.
// Slow by design: built with the suite but run by `make test-crash`, not by ctest.

#include "fixtures/CatalogBuilder.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/ExifToolFolders.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/SampleCatalog.h"
#include "fixtures/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>
#include <unistd.h>

using namespace vantrel::fixtures;

namespace {

// Every system call by which a run can change what is on the disk. A kill right before each
// one of them leaves every state a crash can leave: the calls in between (opens, reads) change
// nothing that the next of these does not show. The clean run counts them; calls it never
// makes cost nothing.
const QStringList FileChangingCalls = {
    QStringLiteral("write"),           QStringLiteral("writev"),
    QStringLiteral("pwrite64"),        QStringLiteral("pwritev"),
    QStringLiteral("pwritev2"),        QStringLiteral("fsync"),
    QStringLiteral("fdatasync"),       QStringLiteral("sync_file_range"),
    QStringLiteral("rename"),          QStringLiteral("renameat"),
    QStringLiteral("renameat2"),       QStringLiteral("link"),
    QStringLiteral("linkat"),          QStringLiteral("symlink"),
    QStringLiteral("symlinkat"),       QStringLiteral("unlink"),
    QStringLiteral("unlinkat"),        QStringLiteral("rmdir"),
    QStringLiteral("mkdir"),           QStringLiteral("mkdirat"),
    QStringLiteral("copy_file_range"), QStringLiteral("sendfile"),
    QStringLiteral("splice"),          QStringLiteral("ftruncate"),
    QStringLiteral("truncate"),        QStringLiteral("fallocate"),
    QStringLiteral("chmod"),           QStringLiteral("fchmod"),
    QStringLiteral("fchmodat"),        QStringLiteral("chown"),
    QStringLiteral("fchown"),          QStringLiteral("fchownat"),
    QStringLiteral("utimensat"),       QStringLiteral("utimes"),
    QStringLiteral("futimesat"),       QStringLiteral("setxattr"),
    QStringLiteral("fsetxattr"),       QStringLiteral("lsetxattr"),
    QStringLiteral("removexattr"),     QStringLiteral("fremovexattr"),
    QStringLiteral("msync"),
};

const QString Cli = QStringLiteral(VANTREL_BIN_DIR "/vantrel-cli");

// How a run under strace ended.
struct TTracedRun {
    int ExitCode = -1; // -1: the traced vantrel-cli was killed
    QString Out;
    QString Err;
    QString Log; // strace's own output
};

// The run of one command in one fixture folder: vantrel-cli with its arguments, a HOME of its
// own (for the trash), in the fixture's folder.
struct TCommand {
    QStringList Arguments;
    QString Home;
    QString WorkDir;
    QString Temp; // TMPDIR: what a killed run leaves there, the rerun finds
};

std::unique_ptr<QProcess> MakeProcess(const TCommand& ACommand) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), ACommand.Home);
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.insert(QStringLiteral("TMPDIR"), ACommand.Temp);
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(ACommand.WorkDir);
    // A group of its own, so that whatever the run leaves behind can be ended at once.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    return process;
}

// Waits for a started run; one that hangs (a defect of its own) is ended after five minutes.
TTracedRun Finish(QProcess& AProcess, const QString& ALogFile) {
    TTracedRun run;
    if (!AProcess.waitForStarted(30000))
        throw std::runtime_error("cannot start " + AProcess.program().toStdString());
    if (!AProcess.waitForFinished(300000)) {
        ::kill(-pid_t(AProcess.processId()), SIGKILL);
        AProcess.waitForFinished(30000);
        throw std::runtime_error("a run did not end within five minutes");
    }
    run.ExitCode = AProcess.exitStatus() == QProcess::NormalExit ? AProcess.exitCode() : -1;
    run.Out = QString::fromUtf8(AProcess.readAllStandardOutput());
    run.Err = QString::fromUtf8(AProcess.readAllStandardError());
    if (!ALogFile.isEmpty() && QFile::exists(ALogFile))
        run.Log = QString::fromUtf8(ReadBytes(ALogFile));
    return run;
}

TTracedRun RunPlain(const TCommand& ACommand) {
    const std::unique_ptr<QProcess> process = MakeProcess(ACommand);
    process->start(Cli, ACommand.Arguments);
    return Finish(*process, QString());
}

TTracedRun RunTraced(const TCommand& ACommand, const QStringList& AStraceOptions,
                     const QString& ALogFile) {
    const std::unique_ptr<QProcess> process = MakeProcess(ACommand);
    QStringList arguments = {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                             ALogFile};
    arguments << AStraceOptions << QStringLiteral("--") << Cli << ACommand.Arguments;
    process->start(QStringLiteral("strace"), arguments);
    return Finish(*process, ALogFile);
}

// Why strace cannot kill a program at a chosen call here; empty when it can.
QString StraceUnusable() {
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        return QStringLiteral("strace is not installed (scripts/install-deps installs it)");
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("strace"),
                  {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                   QStringLiteral("trace=write"), QStringLiteral("-e"),
                   QStringLiteral("inject=write:signal=KILL:when=1"), QStringLiteral("echo"),
                   QStringLiteral("x")});
    if (!process.waitForFinished(60000))
        return QStringLiteral("strace did not end");
    if (process.exitStatus() == QProcess::CrashExit)
        return {};
    return QStringLiteral("strace cannot inject a signal here (ptrace not allowed?): ") +
           QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
}

// One kill: at the Number-th call Name of a process or thread, counting only the calls that
// touch Path when it is given (strace's -P).
struct TKillPoint {
    QString Name;
    int Number = 0;
    QString Path;
};

// What a clean run's strace log (written with -y, so that descriptors show their files) says
// about the calls. strace counts each process's and thread's calls on its own for "when=", so a
// kill at a number ends the one that makes its call of that number first: the others' calls of
// that number (the start check's before the job, the decoder's child's) are reached by a kill
// that counts only the calls touching their file, when that file has a name every run gives
// it; the rest are left unreached, and are the same as a kill at a neighbouring call when
// nothing changes a file in between.
struct TCallPlan {
    QMap<QString, int> Most; // per call: the number of the one that made it most often
    QList<TKillPoint> ByPath;
    QMap<QString, int> Unreached;
};

TCallPlan PlanKills(const QString& ALog) {
    static const QRegularExpression line(QStringLiteral("^(\\d+) +([a-z0-9_]+)\\((.*)$"),
                                         QRegularExpression::MultilineOption);
    static const QRegularExpression path(QStringLiteral("\"(/[^\"]*)\"|<(/[^>]*)>"));
    struct TCall {
        QString Tracee;
        QString Name;
        QStringList Paths;
    };
    QList<TCall> calls;
    for (auto match = line.globalMatch(ALog); match.hasNext();) {
        const auto m = match.next();
        TCall call{m.captured(1), m.captured(2), {}};
        for (auto p = path.globalMatch(m.captured(3)); p.hasNext();) {
            const auto found = p.next();
            call.Paths << (found.hasCaptured(1) ? found.captured(1) : found.captured(2));
        }
        calls << call;
    }
    // The first to reach each number, over all calls or over those touching one file.
    const auto firstReached = [&calls](const QString& APath) {
        QMap<QString, int> counted; // by tracee and name
        QSet<QString> reached;      // name and number
        QList<int> numbers;         // of each call; 0 when it does not count, negative unreached
        for (const TCall& call : calls) {
            if (!APath.isEmpty() && !call.Paths.contains(APath)) {
                numbers << 0;
                continue;
            }
            const int number = ++counted[call.Tracee + u' ' + call.Name];
            const QString key = call.Name + u' ' + QString::number(number);
            numbers << (reached.contains(key) ? -number : number);
            reached.insert(key);
        }
        return numbers;
    };
    TCallPlan plan;
    const QList<int> numbers = firstReached(QString());
    for (int i = 0; i < calls.size(); ++i) {
        const TCall& call = calls[i];
        if (numbers[i] > 0) {
            plan.Most[call.Name] = std::max(plan.Most.value(call.Name), numbers[i]);
            continue;
        }
        bool byPath = false;
        for (const QString& file : call.Paths) {
            // This program's temporaries have new random names in every run.
            if (file.contains(QStringLiteral("/.vantrel-")))
                continue;
            const int number = firstReached(file)[i];
            if (number > 0) {
                plan.ByPath << TKillPoint{call.Name, number, file};
                byPath = true;
                break;
            }
        }
        if (!byPath)
            ++plan.Unreached[call.Name];
    }
    return plan;
}

// Whether the whole of AFile decodes as a JPEG, without libjpeg's warnings (a cut-off file
// decodes with "premature end of data" only).
class TJpegCheck {
public:
    static bool DecodesInFull(const QString& AFile) {
        if (!QFileInfo(AFile).isFile())
            return false;
        const QByteArray bytes = ReadBytes(AFile);
        if (bytes.isEmpty())
            return false;
        TError error;
        jpeg_decompress_struct info{};
        info.err = jpeg_std_error(&error.Manager);
        error.Manager.error_exit = [](j_common_ptr AInfo) {
            std::longjmp(reinterpret_cast<TError*>(AInfo->err)->Jump, 1);
        };
        error.Manager.emit_message = [](j_common_ptr AInfo, int ALevel) {
            if (ALevel < 0)
                ++reinterpret_cast<TError*>(AInfo->err)->Warnings;
        };
        if (setjmp(error.Jump)) {
            jpeg_destroy_decompress(&info);
            return false;
        }
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                     static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        // libjpeg's own memory: a longjmp skips no destructor.
        JSAMPARRAY row =
            (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                      info.output_width * info.output_components, 1);
        while (info.output_scanline < info.output_height)
            jpeg_read_scanlines(&info, row, 1);
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        return error.Warnings == 0 && bytes.endsWith("\xFF\xD9");
    }

private:
    struct TError {
        jpeg_error_mgr Manager{};
        std::jmp_buf Jump{};
        int Warnings = 0;
    };
};

// A copy of a catalog as a crash left it (with its journal or write-ahead log, which SQLite
// rolls back or replays on opening), so that the check leaves the original to the next run.
class TCatalogCopy {
public:
    explicit TCatalogCopy(const QString& ACatalog) {
        const QString name = QFileInfo(ACatalog).fileName();
        FPath = FDir.File(name);
        for (const QString& suffix :
             {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")})
            if (QFile::exists(ACatalog + suffix))
                CopyFile(ACatalog + suffix, FPath + suffix);
        if (sqlite3_open_v2(QFile::encodeName(FPath).constData(), &FDb, SQLITE_OPEN_READWRITE,
                            nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the catalog " + ACatalog.toStdString());
    }
    ~TCatalogCopy() { sqlite3_close(FDb); }
    TCatalogCopy(const TCatalogCopy&) = delete;
    TCatalogCopy& operator=(const TCatalogCopy&) = delete;

    // The rows of a query, each as its text columns; throws on an SQLite error.
    QList<QStringList> Rows(const char* ASql) const {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(FDb, ASql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(FDb));
        QList<QStringList> rows;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i)
                row << QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
            rows << row;
        }
        sqlite3_finalize(statement);
        if (step != SQLITE_DONE)
            throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(FDb));
        return rows;
    }

    QString IntegrityCheck() const {
        QStringList lines;
        for (const QStringList& row : Rows("PRAGMA integrity_check"))
            lines << row.join(u' ');
        return lines.join(u'\n');
    }

    // Each file record's id, the file's full path and its extension.
    QList<QStringList> FileRecords() const {
        return Rows("SELECT f.id_local, r.absolutePath || d.pathFromRoot || f.baseName || '.' || "
                    "f.extension, f.extension FROM AgLibraryFile f JOIN AgLibraryFolder d ON "
                    "f.folder = d.id_local JOIN AgLibraryRootFolder r ON d.rootFolder = "
                    "r.id_local ORDER BY f.id_local");
    }

private:
    TTempDir FDir;
    QString FPath;
    sqlite3* FDb = nullptr;
};

// One command on a fixture of its own, and what must hold after a kill and after a rerun.
class TScenario {
public:
    virtual ~TScenario() = default;
    // Builds the fixture in the empty folder AFolder; returns the command to run on it.
    virtual TCommand Build(const QString& AFolder) = 0;
    // What must hold whenever the run stopped, whether it was killed or not.
    virtual void CheckNothingLost() const = 0;
    // What must hold once a run has finished the work: the run without a kill, or the rerun
    // after one (AAfterKill), which may find what the kill left.
    virtual void CheckFinished(const TTracedRun& ARun, bool AAfterKill) = 0;
    // What the reruns found, for the summary.
    virtual QString Notes() const { return {}; }
};

// Every JPEG under a final name below AFolder decodes in full (temporary names start with '.';
// ExifTool's end in "_exiftool_tmp").
void ExpectCompleteJpegs(const QString& AFolder) {
    for (const QString& name : FilesBelow(AFolder)) {
        const QString base = QFileInfo(name).fileName();
        if (base.startsWith(u'.') || !base.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive))
            continue;
        EXPECT_TRUE(TJpegCheck::DecodesInFull(AFolder + u'/' + name))
            << "an incomplete JPEG under a final name: " << name.toStdString();
    }
}

// What the original files of a conversion may become.
enum class EOriginals { oKeep, oRecycle, oDelete };

const char* ActionName(EOriginals AAction) {
    switch (AAction) {
    case EOriginals::oKeep:
        return "keep";
    case EOriginals::oRecycle:
        return "recycle";
    case EOriginals::oDelete:
        return "delete";
    }
    return "";
}

// A WAL catalog as Lightroom keeps it, with two small DNGs and a TIFF, all converted with the
// EXIF copied (by the program itself, or by ExifTool) and the catalog backed up first.
class TConvertScenario : public TScenario {
public:
    explicit TConvertScenario(EOriginals AAction, bool AExifTool = false)
        : FAction(AAction), FExifTool(AExifTool) {}

    TCommand Build(const QString& AFolder) override {
        FFolder = AFolder;
        FOriginals.clear();
        const QString photos = AFolder + QStringLiteral("/photos");
        const QString cwd = AFolder + QStringLiteral("/cwd");
        QDir().mkpath(photos);
        QDir().mkpath(cwd);
        QDir().mkpath(AFolder + QStringLiteral("/home"));
        QDir().mkpath(AFolder + QStringLiteral("/tmp"));
        QDir().mkpath(AFolder + QStringLiteral("/tool"));
        if (FExifTool)
            LinkRealExifTool(AFolder + QStringLiteral("/tool"));
        FCatalog = AFolder + QStringLiteral("/My Catalog.lrcat");
        TCatalogBuilder builder(FCatalog, {.Wal = true});
        const int folder = builder.AddFolder(builder.AddRootFolder(photos + u'/'), QString());
        const auto add = [&](const QString& AName, const QString& AExtension) {
            const int file = builder.AddFile(folder, AName, AExtension);
            builder.AddImage(file);
            const QString path = photos + u'/' + AName + u'.' + AExtension;
            FOriginals.insert(QString::number(file), {path, FileDigest(path)});
        };
        for (unsigned i = 1; i <= 2; ++i) {
            TDngOptions dng;
            dng.Width = 96;
            dng.Height = 64;
            dng.Seed = i;
            WriteDng(photos + QStringLiteral("/IMG_000%1.dng").arg(i), dng);
            add(QStringLiteral("IMG_000%1").arg(i), QStringLiteral("dng"));
        }
        // With ExifTool, whose runs take most of the time, the TIFF and the catalog's backup
        // are left to the other scenarios.
        if (!FExifTool) {
            WriteRgbTiff(photos + QStringLiteral("/IMG_0003.tif"), {TTiffFrame()});
            add(QStringLiteral("IMG_0003"), QStringLiteral("tif"));
        }
        builder.Close();
        QStringList arguments = {
            QStringLiteral("convert"),        FCatalog,
            QStringLiteral("--ratings"),      QStringLiteral("0"),
            QStringLiteral("--originals"),    QString::fromLatin1(ActionName(FAction)),
            QStringLiteral("--exiftool-dir"), AFolder + QStringLiteral("/tool")};
        if (FExifTool)
            arguments << QStringLiteral("--no-backup");
        return {arguments, AFolder + QStringLiteral("/home"), cwd,
                AFolder + QStringLiteral("/tmp")};
    }

    void CheckNothingLost() const override {
        const TCatalogCopy catalog(FCatalog);
        EXPECT_EQ(catalog.IntegrityCheck(), QStringLiteral("ok"));
        if (QFile::exists(FCatalog + QStringLiteral(".bak"))) {
            const TCatalogCopy backup(FCatalog + QStringLiteral(".bak"));
            EXPECT_EQ(backup.IntegrityCheck(), QStringLiteral("ok")) << "the catalog's backup";
        }
        // Each record points at a complete file: its original, or a JPEG that decodes.
        QMap<QString, QString> recordExtension; // by the file's id
        for (const QStringList& record : catalog.FileRecords()) {
            const QString& path = record[1];
            EXPECT_TRUE(QFile::exists(path)) << "a record points nowhere: " << path.toStdString();
            if (record[2] == QStringLiteral("jpg")) {
                EXPECT_TRUE(TJpegCheck::DecodesInFull(path)) << path.toStdString();
            }
            recordExtension.insert(record[0], record[2]);
        }
        // No original is lost: in its place with its bytes, in the trash, or (deleted) replaced
        // by the JPEG its record points at.
        const QSet<QByteArray> trashed = Digests(TrashFiles());
        for (auto original = FOriginals.cbegin(); original != FOriginals.cend(); ++original) {
            const auto& [path, digest] = *original;
            const bool inPlace = QFile::exists(path) && FileDigest(path) == digest;
            const bool inTrash = FAction == EOriginals::oRecycle && trashed.contains(digest);
            const bool replaced = FAction == EOriginals::oDelete &&
                                  recordExtension.value(original.key()) == QStringLiteral("jpg");
            EXPECT_TRUE(inPlace || inTrash || replaced) << "original lost: " << path.toStdString();
        }
        ExpectCompleteJpegs(FFolder + QStringLiteral("/photos"));
    }

    void CheckFinished(const TTracedRun& ARun, bool AAfterKill) override {
        EXPECT_EQ(ARun.ExitCode, 0) << ARun.Out.toStdString() << ARun.Err.toStdString();
        CheckNothingLost();
        const TCatalogCopy catalog(FCatalog);
        const QList<QStringList> records = catalog.FileRecords();
        EXPECT_EQ(records.size(), FOriginals.size());
        for (const QStringList& record : records)
            EXPECT_EQ(record[2], QStringLiteral("jpg")) << record[1].toStdString();
        // A kill between the catalog's update and the original's removal leaves the original
        // beside its JPEG (nothing lost, but not removed); one between the JPEG's rename and
        // the update leaves a JPEG no record names (the rerun writes "<name>_raw.jpg").
        const QStringList originalsLeft =
            QDir(FFolder + QStringLiteral("/photos"))
                .entryList({QStringLiteral("*.dng"), QStringLiteral("*.tif")}, QDir::Files);
        QStringList named;
        for (const QStringList& record : records)
            named << QFileInfo(record[1]).fileName();
        QStringList strayJpegs;
        for (const QString& jpeg : QDir(FFolder + QStringLiteral("/photos"))
                                       .entryList({QStringLiteral("*.jpg")}, QDir::Files))
            if (!named.contains(jpeg))
                strayJpegs << jpeg;
        EXPECT_EQ(Temporaries(), QStringList()) << "left behind by the killed run";
        if (FAction == EOriginals::oKeep) {
            EXPECT_EQ(originalsLeft.size(), FOriginals.size())
                << originalsLeft.join(u' ').toStdString();
        }
        if (!AAfterKill) {
            EXPECT_EQ(strayJpegs, QStringList());
            if (FAction != EOriginals::oKeep) {
                EXPECT_EQ(originalsLeft, QStringList());
            }
            return;
        }
        if (FAction != EOriginals::oKeep && !originalsLeft.isEmpty())
            ++FOriginalsLeft;
        if (!strayJpegs.isEmpty())
            ++FStrayJpegs;
    }

    QString Notes() const override {
        return QStringLiteral("reruns that left an original beside its JPEG: %1, a JPEG no "
                              "record names: %2")
            .arg(FOriginalsLeft)
            .arg(FStrayJpegs);
    }

private:
    // The program's temporaries beside the photos and beside the catalog.
    QStringList Temporaries() const {
        QStringList found;
        for (const QString& folder : {FFolder, FFolder + QStringLiteral("/photos")})
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
                if (name.startsWith(QStringLiteral(".vantrel-")))
                    found << name;
        return found;
    }

    QStringList TrashFiles() const {
        const QString trash = FFolder + QStringLiteral("/home/.local/share/Trash/files");
        QStringList files;
        for (const QString& name : FilesBelow(trash))
            files << trash + u'/' + name;
        return files;
    }

    static QSet<QByteArray> Digests(const QStringList& AFiles) {
        QSet<QByteArray> digests;
        for (const QString& file : AFiles)
            digests.insert(FileDigest(file));
        return digests;
    }

    EOriginals FAction;
    bool FExifTool;
    QString FFolder;
    QString FCatalog;
    QMap<QString, std::pair<QString, QByteArray>> FOriginals; // path and digest by file id
    int FOriginalsLeft = 0;
    int FStrayJpegs = 0;
};

// The sample catalog with its preview cache and helper database, extracted with metadata by
// the program's own writer or by ExifTool.
class TExtractScenario : public TScenario {
public:
    explicit TExtractScenario(bool AExifTool) : FExifTool(AExifTool) {}

    TCommand Build(const QString& AFolder) override {
        FFolder = AFolder;
        FCatalog = MakeSampleCatalog(AFolder + QStringLiteral("/catalog"));
        FCatalogState = FolderState(AFolder + QStringLiteral("/catalog"));
        const QString tool = AFolder + QStringLiteral("/tool");
        QDir().mkpath(tool);
        if (FExifTool)
            LinkRealExifTool(tool);
        QDir().mkpath(AFolder + QStringLiteral("/home"));
        QDir().mkpath(AFolder + QStringLiteral("/tmp"));
        return {{QStringLiteral("extract-previews"), FCatalog, AFolder + QStringLiteral("/out"),
                 QStringLiteral("--exiftool-dir"), tool},
                AFolder + QStringLiteral("/home"),
                AFolder,
                AFolder + QStringLiteral("/tmp")};
    }

    void CheckNothingLost() const override {
        EXPECT_EQ(FolderState(FFolder + QStringLiteral("/catalog")), FCatalogState)
            << "the catalog's folder changed";
        ExpectCompleteJpegs(FFolder + QStringLiteral("/out"));
    }

    // The run without a kill gives the JPEGs every rerun must end with: one per image of the
    // catalog (its four files and their virtual copies), nothing else.
    void CheckFinished(const TTracedRun& ARun, bool AAfterKill) override {
        EXPECT_EQ(ARun.ExitCode, 0) << ARun.Out.toStdString() << ARun.Err.toStdString();
        CheckNothingLost();
        QStringList jpegs;
        bool temporaries = false;
        for (const QString& name : FilesBelow(FFolder + QStringLiteral("/out"))) {
            if (IsTemporary(name))
                temporaries = true;
            else
                jpegs << name;
        }
        if (temporaries)
            ++FTemporariesLeft;
        if (!AAfterKill) {
            EXPECT_FALSE(temporaries);
            FJpegs = jpegs;
            for (const char* name :
                 {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg", "IMG_0004.jpg"})
                EXPECT_TRUE(jpegs.contains(QLatin1String(name))) << name;
        }
        EXPECT_EQ(jpegs, FJpegs);
    }

    QString Notes() const override {
        return QStringLiteral("reruns that left ExifTool's temporary XMP files: %1")
            .arg(FTemporariesLeft);
    }

private:
    // The temporary XMP folder of ExifTool's runs, which only a run that writes XMP again
    // empties (a file that is there is never replaced, nor removed).
    static bool IsTemporary(const QString& AName) {
        return AName.startsWith(QStringLiteral("~xmptemp/"));
    }

    bool FExifTool;
    QString FFolder;
    QString FCatalog;
    QMap<QString, QByteArray> FCatalogState;
    QStringList FJpegs;
    int FTemporariesLeft = 0;
};

// The calls of AScenario's clean run, then one run killed at each of them, each checked and
// then finished by a rerun.
void KillAtEveryCall(TScenario& AScenario, const QStringList& ACalls = FileChangingCalls) {
    const QString why = StraceUnusable();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QElapsedTimer clock;
    clock.start();
    const TTempDir dir;
    const QString fixture = dir.File(QStringLiteral("fixture"));
    const QString log = dir.File(QStringLiteral("strace.log"));
    const auto fresh = [&] {
        QDir(fixture).removeRecursively();
        QDir().mkpath(fixture);
        return AScenario.Build(fixture);
    };

    const TTracedRun clean = RunTraced(fresh(),
                                       {QStringLiteral("-y"), QStringLiteral("-e"),
                                        QStringLiteral("trace=") + ACalls.join(u','),
                                        QStringLiteral("-e"), QStringLiteral("signal=none")},
                                       log);
    {
        SCOPED_TRACE("the run without a kill");
        AScenario.CheckFinished(clean, false);
    }
    // To see which call a number is: VANTREL_CRASH_LOGS=<folder> keeps the clean runs' logs.
    if (const QString logs = qEnvironmentVariable("VANTREL_CRASH_LOGS"); !logs.isEmpty())
        WriteBytes(
            logs + u'/' +
                QString::fromUtf8(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                QStringLiteral(".log"),
            clean.Log.toUtf8());
    const TCallPlan plan = PlanKills(clean.Log);
    ASSERT_FALSE(plan.Most.isEmpty()) << "the clean run made no call that changes a file";
    QList<TKillPoint> points;
    for (auto call = plan.Most.cbegin(); call != plan.Most.cend(); ++call)
        for (int n = 1; n <= *call; ++n)
            points << TKillPoint{call.key(), n, QString()};
    points << plan.ByPath;

    int kills = 0;
    int runs = 0;
    for (const TKillPoint& point : points) {
        if (testing::Test::HasFailure())
            break;
        SCOPED_TRACE(QStringLiteral("killed at %1 number %2%3")
                         .arg(point.Name)
                         .arg(point.Number)
                         .arg(point.Path.isEmpty() ? QString() : " of those on " + point.Path)
                         .toStdString());
        const TCommand command = fresh();
        QStringList options = {
            QStringLiteral("-e"), QStringLiteral("trace=") + point.Name, QStringLiteral("-e"),
            QStringLiteral("inject=%1:signal=KILL:when=%2").arg(point.Name).arg(point.Number)};
        if (!point.Path.isEmpty())
            options << QStringLiteral("-P") << point.Path;
        const TTracedRun killed = RunTraced(command, options, log);
        ++runs;
        if (killed.Log.contains(QStringLiteral("+++ killed by SIGKILL +++")))
            ++kills;
        AScenario.CheckNothingLost();
        // The rerun comes later: the killed run's temporaries are old enough to be known as
        // left behind (one that new may be a running writer's).
        for (const QString& name : FilesBelow(fixture))
            if (QFileInfo(name).fileName().startsWith(QStringLiteral(".vantrel-")))
                MakeOld(fixture + u'/' + name);
        const TTracedRun rerun = RunPlain(command);
        AScenario.CheckFinished(rerun, true);
    }
    QStringList summary;
    for (auto call = plan.Most.cbegin(); call != plan.Most.cend(); ++call) {
        int byPath = 0;
        for (const TKillPoint& point : plan.ByPath)
            byPath += point.Name == call.key() ? 1 : 0;
        QStringList more;
        if (byPath > 0)
            more << QStringLiteral("%1 more by file").arg(byPath);
        if (plan.Unreached.contains(call.key()))
            more << QStringLiteral("%1 unreached").arg(plan.Unreached[call.key()]);
        summary << QStringLiteral("%1 %2").arg(call.key()).arg(*call) +
                       (more.isEmpty() ? QString() : " (" + more.join(QStringLiteral(", ")) + ')');
    }
    std::printf("calls that change files: %s\n%d runs, %d with a kill, in %.1f s\n%s\n",
                summary.join(QStringLiteral(", ")).toUtf8().constData(), runs, kills,
                double(clock.elapsed()) / 1000, AScenario.Notes().toUtf8().constData());
}

} // namespace

TEST(CrashConvert, RecycleOriginals) {
    TConvertScenario scenario(EOriginals::oRecycle);
    KillAtEveryCall(scenario);
}

// A killed ExifTool must never lead to a deleted original.
TEST(CrashConvert, DeleteOriginalsExifToolCopiesTheExif) {
    TConvertScenario scenario(EOriginals::oDelete, true);
    KillAtEveryCall(scenario);
}

TEST(CrashConvert, DeleteOriginals) {
    TConvertScenario scenario(EOriginals::oDelete);
    KillAtEveryCall(scenario);
}

TEST(CrashConvert, KeepOriginals) {
    TConvertScenario scenario(EOriginals::oKeep);
    KillAtEveryCall(scenario);
}

TEST(CrashExtractPreviews, NativeMetadataWriter) {
    TExtractScenario scenario(false);
    KillAtEveryCall(scenario);
}

TEST(CrashExtractPreviews, ExifTool) {
    TExtractScenario scenario(true);
    KillAtEveryCall(scenario);
}
