// Convert RAW to JPEG over a large catalog: what the run costs beyond its conversions.
//
// Generates a catalog of 100,000 files (or the count given as the first argument) in folders
// of 100, every file present on disk, of which 10 are DNGs rated for conversion; the others
// are RAW files of other ratings and JPEGs, which the job passes over. Then times, side by
// side (best of 3 runs each, originals kept, backup and EXIF copy on, ExifTool absent):
//   - stat of every file and reading the catalog's rows, no model (the floor),
//   - the job on a catalog that holds only the 10 DNGs (the conversions themselves),
//   - the job on the whole catalog,
// and reports the difference: the time beyond the 10 conversions (target: under 5 s).

#include "BenchSink.h"
#include "BenchTiming.h"
#include "catalog/U_SQLite.h"
#include "convert/U_ConverterThread.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::fixtures;
using namespace vantrel::bench;

namespace {

constexpr int FilesPerFolder = 100;
constexpr int Converted = 10;
constexpr double Target = 5.0;

struct TLayout {
    QString Photos; // root folder of the pictures
    int Files = 0;
    int Step = 0; // every Step-th file is a DNG to convert

    QString Folder(int AIndex) const {
        return QStringLiteral("%1/Shoot %2/").arg(Photos).arg(AIndex / FilesPerFolder);
    }
    bool IsDng(int AIndex) const { return AIndex % Step == Step / 2; }
    QString BaseName(int AIndex) const {
        return QStringLiteral("IMG_%1").arg(AIndex, 6, 10, QLatin1Char('0'));
    }
    QString Extension(int AIndex) const {
        if (IsDng(AIndex))
            return QStringLiteral("dng");
        return AIndex % 3 ? QStringLiteral("CR2") : QStringLiteral("jpg");
    }
    QString Path(int AIndex) const {
        return Folder(AIndex) + BaseName(AIndex) + u'.' + Extension(AIndex);
    }
};

// The files on disk: the DNGs real, the others empty.
void WriteFiles(const TLayout& ALayout) {
    for (int i = 0; i < ALayout.Files; ++i) {
        if (i % FilesPerFolder == 0)
            QDir().mkpath(ALayout.Folder(i));
        if (ALayout.IsDng(i)) {
            WriteDng(ALayout.Path(i));
            continue;
        }
        const int fd = ::open(QFile::encodeName(ALayout.Path(i)).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}

// A Lightroom-like catalog of the layout's files (AOnlyDngs: of its DNGs alone).
void BuildCatalog(const QString& APath, const TLayout& ALayout, bool AOnlyDngs) {
    TCatalogBuilder builder(APath, {.Wal = true, .IndexRootFile = true});
    builder.Begin();
    const int root = builder.AddRootFolder(ALayout.Photos + u'/');
    int folder = 0;
    for (int i = 0; i < ALayout.Files; ++i) {
        if (i % FilesPerFolder == 0)
            folder = builder.AddFolder(root, QStringLiteral("Shoot %1/").arg(i / FilesPerFolder));
        if (AOnlyDngs && !ALayout.IsDng(i))
            continue;
        const int file = builder.AddFile(folder, ALayout.BaseName(i), ALayout.Extension(i));
        builder.AddImage(file, ALayout.IsDng(i) ? 5 : i % 5, QStringLiteral("AB"),
                         QStringLiteral("2019-05-12T14:23:45.12"));
    }
    builder.Commit();
    builder.Close();
}

// One run of the job on a fresh copy of ATemplate, with the JPEGs of an earlier run gone.
double RunJob(const QString& ATemplate, const QString& ACatalog, const TLayout& ALayout,
              const QString& ANoExifTool, bool& AOk) {
    for (const char* suffix : {"", "-wal", "-shm", ".bak"})
        QFile::remove(ACatalog + QLatin1String(suffix));
    QFile::copy(ATemplate, ACatalog);
    for (int i = 0; i < ALayout.Files; ++i)
        if (ALayout.IsDng(i))
            QFile::remove(ALayout.Folder(i) + ALayout.BaseName(i) + QStringLiteral(".jpg"));

    bench::TNullSink sink;
    TConverterThread job(sink);
    job.SetCatalogFile(ACatalog);
    job.SetRatings(QStringLiteral("5"));
    job.SetOriginalAction(EOriginalAction::orKeep);
    job.SetExifToolFolder(ANoExifTool);
    const double seconds = Seconds([&] {
        job.start();
        job.wait();
    });
    AOk = AOk && job.SuccessCount() == Converted && !job.Failed();
    return seconds;
}

// The smallest of ARuns figures that ARun reports itself.
double BestReported(int ARuns, const std::function<double()>& ARun) {
    double best = 1e300;
    for (int i = 0; i < ARuns; ++i)
        best = std::min(best, ARun());
    return best;
}

void Report(const char* AWhat, double ASeconds) {
    std::printf("  %-58s %8.3f s\n", AWhat, ASeconds);
}

} // namespace

int main(int argc, char** argv) {
    const QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(Converted, std::atoi(argv[1])) : 100000;
    const TTempDir dir;
    const TTempDir noExifTool;
    const TLayout layout{dir.File(QStringLiteral("Pictures")), count, count / Converted};
    const QString full = dir.File(QStringLiteral("full.lrcat"));
    const QString small = dir.File(QStringLiteral("small.lrcat"));
    const double build = Seconds([&] {
        WriteFiles(layout);
        BuildCatalog(full, layout, false);
        BuildCatalog(small, layout, true);
    });
    std::printf("Catalog of %d files in folders of %d, %d of them DNGs to convert (built in "
                "%.1f s)\n",
                count, FilesPerFolder, Converted, build);

    const double floor = BestOf(3, [&] {
        struct stat status {};
        for (int i = 0; i < count; ++i)
            ::stat(QFile::encodeName(layout.Path(i)).constData(), &status);
        const TSQLiteDatabase db(full, EOpenMode::omReadOnly);
        db.GetTable(QStringLiteral("SELECT * FROM AgLibraryFile"));
        db.GetTable(QStringLiteral("SELECT * FROM Adobe_images"));
    });
    Report("stat of every file and the catalog's rows, no model (floor)", floor);

    bool ok = true;
    const QString work = dir.File(QStringLiteral("work.lrcat"));
    const double alone =
        BestReported(3, [&] { return RunJob(small, work, layout, noExifTool.Path(), ok); });
    Report("the job on the 10 DNGs alone (the conversions)", alone);
    const double whole =
        BestReported(3, [&] { return RunJob(full, work, layout, noExifTool.Path(), ok); });
    Report("the job on the whole catalog", whole);
    const double beyond = whole - alone;
    std::printf("  %-58s %8.3f s   target < %.0f s: %s\n", "time beyond the 10 conversions", beyond,
                Target, beyond < Target ? "met" : "MISSED");
    std::printf("  %-58s %8.1f us\n", "per file passed over",
                beyond / std::max(1, count - Converted) * 1e6);
    std::printf("%s: %d files converted in every run\n", ok ? "ok" : "WRONG", Converted);
    return ok ? 0 : 1;
}
