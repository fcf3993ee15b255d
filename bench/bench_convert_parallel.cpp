// Convert RAW to JPEG over a catalog of 10 generated 24-megapixel DNGs (6000 x 4000,
// uncompressed 16-bit CFA): our whole run (vantrel-cli convert, originals kept, EXIF copied,
// catalog backed up and updated) against LibRaw's dcraw_emu with the same PPG demosaic
// (-w -q 2) piped into cjpeg -quality 90, two files at a time through xargs -P 2, side by side
// in one run. Prints both times and their ratio (target: ours at 0.8x or less), and for each
// the peak memory of its largest process (ru_maxrss) and of all its processes together
// (read from /proc every millisecond); beside them, ours on a catalog of one of the files: a run
// of many files needs at most twice the memory of a single one.
//
// The peers come from Debian packages that the tests do not need:
//   apt-get install libraw-bin libjpeg-turbo-progs
//
// Usage: bench_convert_parallel [--files N] [--runs N] [--keep DIR]
// (--keep: make the files and catalogs in DIR and leave them there.)

#include "fixtures/CatalogBuilder.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

constexpr double KTargetRatio = 0.8;
constexpr double KMemoryFactor = 2.0;

struct TFigures {
    bool Ok = false;
    double Seconds = 0;
    double LargestMb = 0;  // the largest single process
    double TogetherMb = 0; // all processes of the run at the same moment
};

// The resident memory of a process, in bytes; 0 once it has ended.
qint64 Resident(pid_t APid) {
    static const long page = ::sysconf(_SC_PAGESIZE);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", int(APid));
    FILE* statm = std::fopen(path, "r");
    if (!statm)
        return 0;
    long size = 0;
    long resident = 0;
    const bool read = std::fscanf(statm, "%ld %ld", &size, &resident) == 2;
    std::fclose(statm);
    return read ? qint64(resident) * page : 0;
}

// A process and all its descendants.
std::vector<pid_t> ProcessTree(pid_t ARoot) {
    std::multimap<pid_t, pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return {ARoot};
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read after its ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() >= 2)
            children.emplace(pid_t(fields[1].toInt()), pid);
    }
    ::closedir(proc);
    std::vector<pid_t> tree;
    std::vector<pid_t> open = {ARoot};
    while (!open.empty()) {
        const pid_t pid = open.back();
        open.pop_back();
        tree.push_back(pid);
        const auto [first, last] = children.equal_range(pid);
        for (auto child = first; child != last; ++child)
            open.push_back(child->second);
    }
    return tree;
}

// The most memory APid and its descendants held at one moment, until AEnded: the processes
// are looked up every 10 ms and their memory read every millisecond, so that a peak of a
// few milliseconds (a decoder's copy of the camera data) is seen.
qint64 PeakTogether(pid_t APid, const std::atomic<bool>& AEnded) {
    qint64 peak = 0;
    std::vector<pid_t> tree;
    for (int round = 0; !AEnded; ++round) {
        if (round % 10 == 0)
            tree = ProcessTree(APid);
        qint64 together = 0;
        for (const pid_t pid : tree)
            together += Resident(pid);
        peak = std::max(peak, together);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return peak;
}

// Runs AArgs (a program on the PATH), its output thrown away, and measures it.
TFigures Measure(const QStringList& AArgs) {
    std::vector<QByteArray> bytes;
    for (const QString& arg : AArgs)
        bytes.push_back(QFile::encodeName(arg));
    std::vector<char*> argv;
    for (QByteArray& arg : bytes)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    TFigures figures;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return figures;
    std::atomic<bool> ended = false;
    qint64 together = 0;
    std::thread sampler([&] { together = PeakTogether(pid, ended); });
    int status = 0;
    rusage usage{};
    // Reaped only once the sampler has seen the last of the run.
    ::waitid(P_PID, id_t(pid), nullptr, WEXITED | WNOWAIT);
    ended = true;
    sampler.join();
    ::wait4(pid, &status, 0, &usage);
    figures.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    figures.LargestMb = double(usage.ru_maxrss) / 1024.0;
    figures.TogetherMb = double(together) / (1 << 20);
    return figures;
}

QString BuildCatalog(const QString& APath, const QString& APhotos, const QStringList& ANames) {
    TCatalogBuilder builder(APath, {.Wal = true});
    const int folder = builder.AddFolder(builder.AddRootFolder(APhotos), {});
    for (const QString& name : ANames)
        builder.AddImage(builder.AddFile(folder, name, QStringLiteral("dng")), 0);
    builder.Close();
    return APath;
}

// Our run on a fresh copy of ATemplate, the JPEGs of an earlier run gone.
TFigures RunOurs(const QString& ACli, const QString& ATemplate, const QString& AWork,
                 const QString& APhotos) {
    for (const char* suffix : {"", "-wal", "-shm", ".bak"})
        QFile::remove(AWork + QLatin1String(suffix));
    QFile::copy(ATemplate, AWork);
    for (const QString& jpeg : QDir(APhotos).entryList({QStringLiteral("*.jpg")}))
        QFile::remove(APhotos + jpeg);
    return Measure({ACli, QStringLiteral("convert"), AWork, QStringLiteral("--originals"),
                    QStringLiteral("keep")});
}

TFigures RunPeer(const QString& APhotos, const QString& AOut) {
    QDir(AOut).removeRecursively();
    QDir().mkpath(AOut);
    const QString script =
        QStringLiteral("cd '%1' && ls *.dng | OUT='%2' xargs -P 2 -n 1 sh -c "
                       "'dcraw_emu -w -q 2 -Z - \"$1\" | cjpeg -quality 90 > \"$OUT/$1.jpg\"' _")
            .arg(APhotos, AOut);
    return Measure({QStringLiteral("sh"), QStringLiteral("-c"), script});
}

void Print(const char* AWhat, const TFigures& AFigures) {
    std::printf("  %-56s %8.2f %11.0f %11.0f%s\n", AWhat, AFigures.Seconds, AFigures.LargestMb,
                AFigures.TogetherMb, AFigures.Ok ? "" : "  FAILED");
}

TFigures Best(const std::vector<TFigures>& ARuns) {
    TFigures best = ARuns.front();
    for (const TFigures& run : ARuns) {
        best.Ok = best.Ok && run.Ok;
        best.Seconds = std::min(best.Seconds, run.Seconds);
        best.LargestMb = std::max(best.LargestMb, run.LargestMb);
        best.TogetherMb = std::max(best.TogetherMb, run.TogetherMb);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const QCoreApplication app(argc, argv);
    int files = 10;
    int runs = 1;
    QString keep;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--files"))
            files = std::max(1, args[i + 1].toInt());
        else if (args[i] == QStringLiteral("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QStringLiteral("--keep"))
            keep = QDir(args[i + 1]).absolutePath();
    }
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel-cli");
    const TTempDir temp;
    const QDir dir(keep.isEmpty() ? temp.Path() : keep);
    QDir().mkpath(dir.path());
    const QString photos = dir.filePath(QStringLiteral("photos/"));
    QDir().mkpath(photos);
    QStringList names;
    for (int i = 1; i <= files; ++i) {
        names << QStringLiteral("IMG_%1").arg(i, 2, 10, QLatin1Char('0'));
        TDngOptions options;
        options.Width = 6000;
        options.Height = 4000;
        options.Seed = unsigned(i);
        WriteDng(photos + names.last() + QStringLiteral(".dng"), options);
    }
    const QString all = BuildCatalog(dir.filePath(QStringLiteral("all.lrcat")), photos, names);
    const QString one = BuildCatalog(dir.filePath(QStringLiteral("one.lrcat")), photos, {names[0]});
    const QString work = dir.filePath(QStringLiteral("work.lrcat"));
    const bool peer = !QStandardPaths::findExecutable(QStringLiteral("dcraw_emu")).isEmpty() &&
                      !QStandardPaths::findExecutable(QStringLiteral("cjpeg")).isEmpty();

    std::vector<TFigures> single, ours, peers;
    // Taking turns, so that a slow moment of the machine hits both.
    for (int run = 0; run < runs; ++run) {
        single.push_back(RunOurs(cli, one, work, photos));
        ours.push_back(RunOurs(cli, all, work, photos));
        if (peer)
            peers.push_back(RunPeer(photos, dir.filePath(QStringLiteral("peer"))));
    }
    std::printf("Convert RAW to JPEG at quality 90: %d generated 24 MP DNGs on %u cores, best "
                "of %d runs\n\n",
                files, std::thread::hardware_concurrency(), runs);
    std::printf("  %-56s %8s %11s %11s\n", "", "seconds", "largest MB", "together MB");
    Print("vantrel-cli convert, a catalog of 1 file", Best(single));
    const TFigures oursBest = Best(ours);
    const QByteArray label =
        QStringLiteral("vantrel-cli convert, a catalog of %1 files").arg(files).toUtf8();
    Print(label.constData(), oursBest);
    bool ok = oursBest.Ok;
    if (peer) {
        const TFigures peerBest = Best(peers);
        Print("dcraw_emu -w -q 2 | cjpeg -quality 90, xargs -P 2", peerBest);
        const double ratio = oursBest.Seconds / peerBest.Seconds;
        std::printf("\n  ours / peer's time: %.2fx (target %.1fx or less: %s)\n", ratio,
                    KTargetRatio, ratio <= KTargetRatio ? "met" : "MISSED");
        ok = ok && peerBest.Ok && ratio <= KTargetRatio;
    } else {
        std::printf("\n  dcraw_emu or cjpeg not installed: no peer to compare\n");
    }
    const double factor = oursBest.TogetherMb / Best(single).TogetherMb;
    std::printf("  our memory, %d files against 1: %.2fx (target %.1fx or less: %s)\n", files,
                factor, KMemoryFactor, factor <= KMemoryFactor ? "met" : "MISSED");
    ok = ok && factor <= KMemoryFactor;
    return ok ? 0 : 1;
}
