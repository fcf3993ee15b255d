// Ratings to Sidecar, native pass against the physical limit and against ExifTool.
//
// Folder 1: large RAW-like files (TIFF structure, the XMP packet in the middle of the file):
// the native byte scan against `cat` of the same files (warm cache), and against
// `exiftool -tagsFromFile @ -srcfile %d%f.xmp -Rating FOLDER` (warm and cold cache).
// Folder 2: small JPEGs with an XMP segment: the native pass against the same ExifTool
// command (warm cache). Each figure is the median of the runs; sidecars are removed between
// runs. Cold runs evict the files from the page cache with posix_fadvise first.
//
// bench_sidecar [--files 200] [--size-mb 25] [--jpegs 2000] [--jpeg-kb 100] [--runs 3]
//               [--dir /tmp] [--no-cold]

#include "BenchSink.h"
#include "fixtures/RawLikeFiles.h"
#include "fixtures/TempDir.h"
#include "ratings/U_RatingsExtractorThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// Defaults match the usage line. SizeMb counts binary megabytes (shifted by 20 bits below), while
// JpegKb counts thousands of bytes. Files or Jpegs at zero or below skip that folder entirely.
struct TOptions {
    int Files = 200;
    qint64 SizeMb = 25;
    int Jpegs = 2000;
    qint64 JpegKb = 100;
    int Runs = 3;
    QString Dir = QStringLiteral("/tmp");
    bool Cold = true;
};

// Index 0 is the program name, so parsing starts at 1. Every option except --no-cold takes the
// next argument as its value. A missing value or an unknown name throws, and main turns that into
// exit code 1. A non-numeric value reads as 0, so "--files x" skips the RAW folder.
TOptions ParseOptions(const QStringList& AArguments) {
    TOptions options;
    for (qsizetype i = 1; i < AArguments.size(); ++i) {
        const QString& name = AArguments[i];
        if (name == u"--no-cold") {
            options.Cold = false;
            continue;
        }
        if (i + 1 >= AArguments.size())
            throw std::runtime_error("missing value for " + name.toStdString());
        const QString value = AArguments[++i];
        if (name == u"--files")
            options.Files = value.toInt();
        else if (name == u"--size-mb")
            options.SizeMb = value.toLongLong();
        else if (name == u"--jpegs")
            options.Jpegs = value.toInt();
        else if (name == u"--jpeg-kb")
            options.JpegKb = value.toLongLong();
        else if (name == u"--runs")
            options.Runs = std::max(1, value.toInt());
        else if (name == u"--dir")
            options.Dir = value;
        else
            throw std::runtime_error("unknown option " + name.toStdString());
    }
    return options;
}

// Returns full paths of plain files matching one wildcard, sorted by name, so both folder builders
// return files in creation order.
QStringList FilesIn(const QString& AFolder, const QString& APattern) {
    QStringList files;
    for (const QString& name : QDir(AFolder).entryList({APattern}, QDir::Files, QDir::Name))
        files << AFolder + u'/' + name;
    return files;
}

// Removes every .xmp in the folder so each contender starts with no sidecars. Measure relies on
// this when it counts the sidecars exiftool wrote.
void RemoveSidecars(const QString& AFolder) {
    for (const QString& file : FilesIn(AFolder, QStringLiteral("*.xmp")))
        QFile::remove(file);
}

// Writes the files to the disk and drops them from the page cache.
void Evict(const QStringList& AFiles) {
    // fdatasync comes before POSIX_FADV_DONTNEED because dirty pages cannot be dropped until they
    // are written. A file that fails to open is skipped without notice, so it may stay cached.
    for (const QString& file : AFiles) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

double Seconds(const std::function<void()>& AWork) {
    QElapsedTimer timer;
    timer.start();
    // Wall-clock time, so child processes and the job's threads count in full.
    AWork();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Taken by value so the caller's order survives the sort. For an even count this returns the upper
// middle value: {1, 2, 3, 4} gives 3.
double Median(std::vector<double> AValues) {
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

void RunProcess(const QString& AProgram, const QStringList& AArguments) {
    QProcess process;
    // stderr passes through and stdout is discarded. Only a failure to finish or an abnormal exit
    // throws; a nonzero exit code does not.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(AProgram, AArguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        throw std::runtime_error("cannot run " + AProgram.toStdString());
}

void Cat(const QStringList& AFiles) {
    // The names are passed as positional arguments after "sh", which becomes $0, so "$@" expands
    // each path intact even when it holds spaces or quotes.
    RunProcess(QStringLiteral("/bin/sh"),
               QStringList{QStringLiteral("-c"), QStringLiteral("cat \"$@\" > /dev/null"),
                           QStringLiteral("sh")} +
                   AFiles);
}

void ExifTool(const QString& AFolder) {
    QProcess process;
    // Both streams are discarded and the exit code is ignored. Measure checks the result by
    // counting sidecars instead.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("exiftool"),
                  {QStringLiteral("-tagsFromFile"), QStringLiteral("@"), QStringLiteral("-srcfile"),
                   QStringLiteral("%d%f.xmp"), QStringLiteral("-Rating"), AFolder});
    if (!process.waitForFinished(-1))
        throw std::runtime_error("cannot run exiftool");
}

// Runs the native pass (rating-only, no ExifTool); returns the sidecars it wrote.
int Native(const QString& AFolder, bool ARaw) {
    bench::TNullSink sink;
    TRatingsExtractorThread job(sink);
    job.SetImagePath(AFolder);
    job.SetSrcRaw(ARaw);
    job.SetSrcJpeg(!ARaw);
    // A folder path that does not exist, so the job has no ExifTool to fall back on and only the
    // native pass is timed.
    job.SetExifToolFolder(QStringLiteral("/nonexistent"));
    job.start();
    job.wait();
    // Measure requires this to equal the number of files, or it throws.
    return job.SuccessCount();
}

// Seconds per contender, each a median over the runs of one Measure call.
struct TFigures {
    double Cat = 0;
    double Native = 0;
    double ExifTool = 0;
};

// Median of ARuns runs of each contender; ACold evicts the files before every run.
TFigures Measure(const QString& AFolder, const QStringList& AFiles, bool ARaw, int ARuns,
                 bool ACold) {
    std::vector<double> cat, native, exiftool;
    // No run pays for the writes of the one before it.
    const auto prepare = [&] {
        RemoveSidecars(AFolder);
        ::sync();
        if (ACold)
            Evict(AFiles);
    };
    // Within a run the order is fixed: cat, then native, then exiftool. With ACold every contender
    // reads from disk after its own eviction.
    for (int run = 0; run < ARuns; ++run) {
        prepare();
        cat.push_back(Seconds([&] { Cat(AFiles); }));
        prepare();
        int written = 0;
        native.push_back(Seconds([&] { written = Native(AFolder, ARaw); }));
        if (written != AFiles.size())
            throw std::runtime_error("the native pass wrote " + std::to_string(written) +
                                     " sidecars for " + std::to_string(AFiles.size()) + " files");
        prepare();
        exiftool.push_back(Seconds([&] { ExifTool(AFolder); }));
        // Counts the .xmp files left in the folder. prepare cleared them first, so each one was
        // written by this exiftool run.
        if (FilesIn(AFolder, QStringLiteral("*.xmp")).size() != AFiles.size())
            throw std::runtime_error("exiftool did not write every sidecar");
    }
    // Leaves the folder free of sidecars, so the cold Measure that may follow starts the same way
    // the warm one did.
    RemoveSidecars(AFolder);
    return {Median(cat), Median(native), Median(exiftool)};
}

QStringList MakeRawFolder(const QString& AFolder, int ACount, qint64 ASize) {
    QDir().mkpath(AFolder);
    // One buffer is written ACount times, so every file is identical. At the default 25 the size
    // is 26,214,400 bytes and the packet sits at offset 13,107,200.
    const QByteArray bytes =
        MakeTiffLike(InXpacket(RatingPacket(3)), ASize, ASize / 2); // the packet in the middle
    for (int i = 0; i < ACount; ++i)
        WriteBytes(AFolder + QStringLiteral("/IMG_%1.dng").arg(i, 4, 10, QLatin1Char('0')), bytes);
    return FilesIn(AFolder, QStringLiteral("*.dng"));
}

// A real JPEG of about ASize bytes with an XMP segment that holds a rating.
QByteArray SizedJpeg(qint64 ASize) {
    const std::vector<TSegment> xmp{{0xE1, XmpSegmentPayload(InXpacket(RatingPacket(4)))}};
    QByteArray jpeg;
    // Height grows by 16 from 64, with width at four thirds of the height (side 64 gives 85 by
    // 64). The first image reaching ASize is kept, so the result is at least ASize, overshooting
    // by up to one step.
    for (int side = 64; jpeg.size() < ASize; side += 16)
        jpeg = MakeJpegWithSegments(xmp, true, side * 4 / 3, side);
    return jpeg;
}

QStringList MakeJpegFolder(const QString& AFolder, int ACount, qint64 ASize) {
    QDir().mkpath(AFolder);
    const QByteArray jpeg = SizedJpeg(ASize);
    for (int i = 0; i < ACount; ++i)
        WriteBytes(AFolder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')), jpeg);
    return FilesIn(AFolder, QStringLiteral("*.jpg"));
}

qint64 TotalSize(const QStringList& AFiles) {
    qint64 total = 0;
    for (const QString& file : AFiles)
        total += QFileInfo(file).size();
    return total;
}

void PrintRow(const char* AName, double ASeconds, qint64 ABytes, double ANative) {
    // Throughput is in decimal megabytes. The ratio is against the native time, so the native row
    // always reads 1.00x.
    std::printf("  %-44s %8.3f s  %8.0f MB/s  %6.2fx native\n", AName, ASeconds,
                double(ABytes) / 1e6 / ASeconds, ASeconds / ANative);
}

void BenchRaw(const TOptions& AOptions, const QString& AWork) {
    const QString folder = AWork + QStringLiteral("/raw");
    std::printf("Generating %d RAW-like files of %lld MB in %s ...\n", AOptions.Files,
                AOptions.SizeMb, qPrintable(folder));
    std::fflush(stdout);
    // A left shift by 20 turns binary megabytes into bytes: 25 becomes 26,214,400.
    const QStringList files = MakeRawFolder(folder, AOptions.Files, AOptions.SizeMb << 20);
    const qint64 bytes = TotalSize(files);
    // One read beforehand, so the first warm run of any contender does not pay for disk reads.
    Cat(files); // warm the cache once
    const TFigures warm = Measure(folder, files, true, AOptions.Runs, false);
    std::printf("\nRAW folder, %d files, %.1f GB, warm cache (median of %d runs):\n",
                AOptions.Files, double(bytes) / 1e9, AOptions.Runs);
    PrintRow("native pass (rating-only sidecars)", warm.Native, bytes, warm.Native);
    PrintRow("cat FILES > /dev/null", warm.Cat, bytes, warm.Native);
    PrintRow("exiftool -tagsFromFile @ -srcfile ... -Rating", warm.ExifTool, bytes, warm.Native);
    std::printf("  native / cat = %.2f (target: within 1.5)\n", warm.Native / warm.Cat);
    if (AOptions.Cold) {
        // A single cold run, since each one rereads the whole folder from disk.
        const TFigures cold = Measure(folder, files, true, 1, true);
        std::printf("\nRAW folder, cold cache (files evicted before each run):\n");
        PrintRow("native pass (rating-only sidecars)", cold.Native, bytes, cold.Native);
        PrintRow("cat FILES > /dev/null", cold.Cat, bytes, cold.Native);
        PrintRow("exiftool -tagsFromFile @ -srcfile ... -Rating", cold.ExifTool, bytes,
                 cold.Native);
    }
    QDir(folder).removeRecursively();
}

void BenchJpeg(const TOptions& AOptions, const QString& AWork) {
    const QString folder = AWork + QStringLiteral("/jpeg");
    const QStringList files = MakeJpegFolder(folder, AOptions.Jpegs, AOptions.JpegKb * 1000);
    const qint64 bytes = TotalSize(files);
    Cat(files);
    const TFigures warm = Measure(folder, files, false, AOptions.Runs, false);
    std::printf("\nJPEG folder, %d files of %lld KB, warm cache (median of %d runs):\n",
                AOptions.Jpegs, QFileInfo(files.value(0)).size() / 1000, AOptions.Runs);
    PrintRow("native pass (rating-only sidecars)", warm.Native, bytes, warm.Native);
    PrintRow("cat FILES > /dev/null", warm.Cat, bytes, warm.Native);
    PrintRow("exiftool -tagsFromFile @ -srcfile ... -Rating", warm.ExifTool, bytes, warm.Native);
    std::printf("  exiftool / native = %.1f (target: at least 10)\n", warm.ExifTool / warm.Native);
    QDir(folder).removeRecursively();
}

} // namespace

int main(int argc, char* argv[]) {
    // Needed before arguments() and QProcess can be used.
    const QCoreApplication app(argc, argv);
    try {
        const TOptions options = ParseOptions(QCoreApplication::arguments());
        // The folder and everything in it are removed when work goes out of scope, including when
        // an exception unwinds to the catch below.
        QTemporaryDir work(options.Dir + QStringLiteral("/vantrel-bench-sidecar-XXXXXX"));
        if (!work.isValid())
            throw std::runtime_error("cannot create a folder in " + options.Dir.toStdString());
        // A count of zero or less skips that benchmark, so either one can run alone.
        if (options.Files > 0)
            BenchRaw(options, work.path());
        if (options.Jpegs > 0)
            BenchJpeg(options, work.path());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sidecar: %s\n", e.what());
        return 1;
    }
}
