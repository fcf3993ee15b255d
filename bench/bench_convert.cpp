// Convert RAW to JPEG: our conversion of one file (decode, JPEG at quality 90, the file written
// and flushed, the EXIF copied through Exiv2) against the peer tools on the same files, side
// by side in one run: seconds per image (median and best of the runs) and peak memory.
//
// dcraw_emu runs with -q 2: the same PPG demosaic as ours.
//
// Inputs: two generated 24-megapixel DNGs (6000 x 4000, uncompressed 16-bit CFA) and the real
// Canon CRW of the samples. Each conversion runs in a child process of its own, so the figures
// include starting the program, and its peak memory is the child's ru_maxrss (for a pipeline,
// the sum over its processes, which run at the same time).
//
// The peers come from Debian packages that the tests do not need:
//   apt-get install libraw-bin dcraw libjpeg-turbo-progs darktable rawtherapee
// A peer that is not installed is reported as missing.
//
// Usage: bench_convert [--runs N] [--keep DIR] [--samples DIR]
// (--samples: the folder of the sample files; by default the one the build was configured
// with.)

#include "convert/U_DecodeProcess.h"
#include "convert/U_ExifCopy.h"
#include "convert/U_ImageCodecs.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/TempDir.h"
#include "tools/U_SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace vantrel;

namespace {

constexpr double KQuality = 0.9;

#ifdef VANTREL_SAMPLES_DIR
const char* const KSamplesDir = VANTREL_SAMPLES_DIR;
#else
const char* const KSamplesDir = "";
#endif

// ---- the conversion measured: what the job does for one file

int ConvertOne(const QString& ASource, const QString& ATarget) {
    try {
        // As the job decodes: in the decoder's own child process.
        TDecodedImage image = LoadImageIsolated(ASource);
        TExifCopy exif;
        exif.LoadFromGraphic(ASource, image.ImageFormat);
        const QByteArray jpeg = EncodeJpeg(image, KQuality);
        image = {};
        WriteFileAtomically(ATarget, jpeg, true);
        if (exif.Found())
            exif.SaveToGraphic(ATarget);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(ASource), qPrintable(ErrorMessage(e)));
        return 1;
    }
}

// ---- running a pipeline of programs

// One way of converting: the commands of a pipeline (the last one's output goes to the target
// file when ToStdout is set; otherwise the program writes the target itself).
struct TCommand {
    QList<QStringList> Stages;
    bool ToStdout = false;
};

struct TTool {
    QString Name;
    QStringList Programs; // what must be installed
    std::function<TCommand(const QString& ASource, const QString& ATarget)> Command;
};

struct TRun {
    bool Ok = false;
    double Seconds = 0;
    double PeakMb = 0;
    qint64 OutputBytes = 0;
};

class TFd {
public:
    explicit TFd(int AFd = -1) : FFd(AFd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    void Reset(int AFd = -1) {
        if (FFd >= 0)
            ::close(FFd);
        FFd = AFd;
    }

private:
    int FFd;
};

pid_t Spawn(const QStringList& AArgs, int AIn, int AOut, int ANull) {
    std::vector<QByteArray> bytes;
    for (const QString& arg : AArgs)
        bytes.push_back(QFile::encodeName(arg));
    std::vector<char*> argv;
    for (QByteArray& arg : bytes)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, AIn, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, AOut, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ANull, STDERR_FILENO);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

TRun RunCommand(const TCommand& ACommand, const QString& ATarget) {
    QFile::remove(ATarget);
    const TFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    const TFd target(ACommand.ToStdout ? ::open(QFile::encodeName(ATarget).constData(),
                                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                                       : -1);
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    TFd input(::dup(null.Get()));
    for (qsizetype i = 0; i < ACommand.Stages.size(); ++i) {
        const bool last = i + 1 == ACommand.Stages.size();
        int pipeFds[2] = {-1, -1};
        if (!last && ::pipe2(pipeFds, O_CLOEXEC) != 0)
            break;
        const TFd readEnd(pipeFds[0]);
        const TFd writeEnd(pipeFds[1]);
        const int output = !last ? writeEnd.Get() : ACommand.ToStdout ? target.Get() : null.Get();
        const pid_t pid = Spawn(ACommand.Stages[i], input.Get(), output, null.Get());
        if (pid > 0)
            children.push_back(pid);
        input.Reset(last ? -1 : ::dup(readEnd.Get()));
    }
    input.Reset();

    TRun run;
    run.Ok = children.size() == size_t(ACommand.Stages.size());
    for (const pid_t pid : children) {
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        run.Ok = run.Ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        run.PeakMb += double(usage.ru_maxrss) / 1024.0;
    }
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.OutputBytes = QFileInfo(ATarget).size();
    run.Ok = run.Ok && run.OutputBytes > 0;
    return run;
}

// ---- the tools compared

QList<TTool> Tools(const QString& ASelf, const QString& AWorkDir) {
    const QString quality = QString::number(int(KQuality * 100));
    return {
        {QStringLiteral("vantrel (LibRaw PPG + libjpeg-turbo + Exiv2)"),
         {},
         [=](const QString& ASource, const QString& ATarget) {
             return TCommand{{{ASelf, QStringLiteral("--convert"), ASource, ATarget}}};
         }},
        {QStringLiteral("dcraw_emu -w -q 2 -Z - | cjpeg -quality 90"),
         {QStringLiteral("dcraw_emu"), QStringLiteral("cjpeg")},
         [=](const QString& ASource, const QString&) {
             return TCommand{{{"dcraw_emu", "-w", "-q", "2", "-Z", "-", ASource},
                              {"cjpeg", "-quality", quality}},
                             true};
         }},
        {QStringLiteral("dcraw -c -w | cjpeg -quality 90"),
         {QStringLiteral("dcraw"), QStringLiteral("cjpeg")},
         [=](const QString& ASource, const QString&) {
             return TCommand{{{"dcraw", "-c", "-w", ASource}, {"cjpeg", "-quality", quality}},
                             true};
         }},
        {QStringLiteral("darktable-cli (jpeg quality 90)"),
         {QStringLiteral("darktable-cli")},
         [=](const QString& ASource, const QString& ATarget) {
             return TCommand{{{"darktable-cli", ASource, ATarget, "--core", "--configdir",
                               AWorkDir + "/darktable", "--library", ":memory:", "--conf",
                               "plugins/imageio/format/jpeg/quality=" + quality}}};
         }},
        {QStringLiteral("rawtherapee-cli -j90"),
         {QStringLiteral("rawtherapee-cli")},
         [=](const QString& ASource, const QString& ATarget) {
             return TCommand{
                 {{"rawtherapee-cli", "-Y", "-d", "-j" + quality, "-o", ATarget, "-c", ASource}}};
         }},
    };
}

bool Installed(const TTool& ATool) {
    return std::all_of(ATool.Programs.begin(), ATool.Programs.end(), [](const QString& AProgram) {
        return !QStandardPaths::findExecutable(AProgram).isEmpty();
    });
}

struct TFigures {
    std::vector<TRun> Runs;
    bool Failed = false;

    double Median() const {
        std::vector<double> seconds;
        for (const TRun& run : Runs)
            seconds.push_back(run.Seconds);
        std::sort(seconds.begin(), seconds.end());
        return seconds.empty() ? 0 : seconds[seconds.size() / 2];
    }
    double Best() const {
        double best = 1e9;
        for (const TRun& run : Runs)
            best = std::min(best, run.Seconds);
        return best;
    }
    double PeakMb() const {
        double peak = 0;
        for (const TRun& run : Runs)
            peak = std::max(peak, run.PeakMb);
        return peak;
    }
};

struct TInput {
    QString Label;
    QString Path;
};

QList<TInput> MakeInputs(const QString& ADir, const QString& ASamples) {
    QList<TInput> inputs;
    for (unsigned seed : {1u, 2u}) {
        const QString path = ADir + QStringLiteral("/generated_%1.dng").arg(seed);
        fixtures::TDngOptions options;
        options.Width = 6000;
        options.Height = 4000;
        options.Seed = seed;
        fixtures::WriteDng(path, options);
        inputs.append({QStringLiteral("24 MP DNG #%1").arg(seed), path});
    }
    const QString crw = ASamples + QStringLiteral("/raw/decodable/canon_eos_d30.crw");
    if (!QFileInfo::exists(crw)) {
        std::printf("no sample CRW at \"%s\" (see --samples)\n", qPrintable(crw));
        return inputs;
    }
    const QString copy = ADir + QStringLiteral("/canon_eos_d30.crw");
    fixtures::CopyFile(crw, copy);
    inputs.append({QStringLiteral("Canon D30 CRW (3 MP)"), copy});
    return inputs;
}

int RunBenchmark(int ARuns, const QString& AKeepDir, const QString& ASamples) {
    const fixtures::TTempDir temp;
    const QString dir = AKeepDir.isEmpty() ? temp.Path() : AKeepDir;
    QDir().mkpath(dir);
    // The peers keep their settings under HOME: give them a fresh one.
    QDir().mkpath(dir + QStringLiteral("/home"));
    qputenv("HOME", QFile::encodeName(dir + QStringLiteral("/home")));

    const QList<TInput> inputs = MakeInputs(dir, ASamples);
    const QList<TTool> tools = Tools(QCoreApplication::applicationFilePath(), dir);
    std::printf("Convert RAW to JPEG at quality 90, %d runs each, one process per conversion\n\n",
                ARuns);
    std::printf("%-22s %-46s %9s %9s %9s %8s\n", "file", "tool", "median s", "best s", "peak MB",
                "JPEG MB");

    bool oursFastest = true;
    bool anyPeer = false;
    for (const TInput& input : inputs) {
        std::vector<TFigures> figures(size_t(tools.size()));
        // Round-robin over the tools, so that a slow moment of the machine hits all of them.
        for (int run = 0; run < ARuns; ++run)
            for (qsizetype t = 0; t < tools.size(); ++t) {
                if (!Installed(tools[t]))
                    continue;
                const QString target = dir + QStringLiteral("/out_%1.jpg").arg(t);
                const TRun result = RunCommand(tools[t].Command(input.Path, target), target);
                figures[size_t(t)].Failed |= !result.Ok;
                figures[size_t(t)].Runs.push_back(result);
            }
        double bestPeer = 1e9;
        for (qsizetype t = 0; t < tools.size(); ++t) {
            const TFigures& f = figures[size_t(t)];
            const QByteArray name = tools[t].Name.toUtf8();
            if (!Installed(tools[t])) {
                std::printf("%-22s %-46s %s\n", qPrintable(input.Label), name.constData(),
                            "not installed");
                continue;
            }
            std::printf("%-22s %-46s %9.2f %9.2f %9.0f %8.2f%s\n", qPrintable(input.Label),
                        name.constData(), f.Median(), f.Best(), f.PeakMb(),
                        double(f.Runs.back().OutputBytes) / 1e6, f.Failed ? "  FAILED" : "");
            if (t > 0 && !f.Failed)
                bestPeer = std::min(bestPeer, f.Median());
        }
        const double ours = figures[0].Median();
        if (bestPeer < 1e9)
            std::printf("%-22s %-46s %.2fx\n\n", qPrintable(input.Label),
                        "fastest peer's median / ours", bestPeer / ours);
        else
            std::printf("%-22s %-46s\n\n", qPrintable(input.Label), "no peer installed to compare");
        oursFastest = oursFastest && !figures[0].Failed && ours < bestPeer;
        anyPeer = anyPeer || bestPeer < 1e9;
    }
    if (anyPeer)
        std::printf("ours faster than every peer on every file: %s\n", oursFastest ? "yes" : "NO");
    return oursFastest ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QStringLiteral("--convert"))
        return ConvertOne(args[2], args[3]);
    int runs = 5;
    QString keep;
    QString samples = QString::fromLocal8Bit(KSamplesDir);
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QStringLiteral("--keep"))
            keep = QFileInfo(args[i + 1]).absoluteFilePath();
        else if (args[i] == QStringLiteral("--samples"))
            samples = QFileInfo(args[i + 1]).absoluteFilePath();
    }
    return RunBenchmark(runs, keep, samples);
}
