// Extract Previews against the physical limit of the same work.
//
// Generates a catalog of 2,000 images (or the count given as the first argument) whose
// preview files each hold a header section and three JPEG-sized sections of about 0.1, 0.4
// and 1.5 MB, then times, warm cache, in one run:
//   - the limit: `cat` of every preview file to /dev/null plus `cp` of the expected outputs
//     (the largest section of each file, prepared beforehand) into an empty folder,
//   - the job without metadata into an empty folder (target: within 1.5x of the limit),
//   - the job with metadata (catalog XMP, orientation and dates through the native writer) on
//     a smaller set, reported as milliseconds per image beyond the extraction alone.
// The second argument, if any, is the folder to work in (default: the system's temporary one).

#include "BenchTiming.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/PreviewCacheBuilder.h"
#include "fixtures/RecordingSink.h"
#include "previews/U_PreviewsExtractorThread.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace vantrel;
using namespace vantrel::fixtures;
using namespace vantrel::bench;

namespace {

const QByteArray Xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                       "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                       "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                       "xmp:Rating=\"3\"/></rdf:RDF></x:xmpmeta>";

void Shell(const QString& ACommand) {
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), ACommand});
    if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
        std::fprintf(stderr, "failed: %s\n", ACommand.toUtf8().constData());
}

struct TScene {
    QString Catalog;
    QString Expected; // the largest section of every preview, as the job should write it
};

// Catalog, preview cache and expected outputs for ACount images.
TScene Build(const QString& AFolder, int ACount, bool AWithXmp) {
    QDir().mkpath(AFolder);
    TScene scene{AFolder + QStringLiteral("/Bench.lrcat"), AFolder + QStringLiteral("/expected")};
    QDir().mkpath(scene.Expected);
    TCatalogBuilder catalog(scene.Catalog);
    TPreviewCacheBuilder cache(scene.Catalog);
    catalog.Begin();
    const int folder = catalog.AddFolder(catalog.AddRootFolder(QStringLiteral("/photos/")), {});
    const QByteArray header = MakeFiller(200, 1);
    const QByteArray small = MakeJpeg(320, 213, 85, 1) + MakeFiller(100 * 1000, 2);
    const QByteArray medium = MakeFiller(400 * 1000, 3);
    QByteArray large = MakeJpeg(1024, 683, 92, 4);
    large += MakeFiller(1500 * 1000 - large.size(), 5);
    for (int i = 0; i < ACount; ++i) {
        const QString name = QStringLiteral("IMG_%1").arg(i, 5, 10, QLatin1Char('0'));
        const int file = catalog.AddFile(folder, name, QStringLiteral("CR2"));
        const int image = catalog.AddImage(file, 3.0, QStringLiteral("BC"),
                                           QStringLiteral("2024-08-21T15:28:08.46"));
        if (AWithXmp)
            catalog.AddXmp(image, 4.0, QString::fromUtf8(Xmp));
        QByteArray unique = large;
        unique.replace(large.size() - 8, 8, QByteArray::number(i).rightJustified(8, '0'));
        cache.AddPreview(catalog.IdGlobalOf(file), {header, small, unique, medium});
        QFile expected(scene.Expected + u'/' + name + QStringLiteral(".jpg"));
        if (!expected.open(QIODevice::WriteOnly) || expected.write(unique) != unique.size())
            std::fprintf(stderr, "cannot write %s\n", expected.fileName().toUtf8().constData());
    }
    catalog.Commit();
    catalog.Close();
    return scene;
}

double RunJob(const QString& ACatalog, const QString& ADestination, bool AMetadata) {
    TRecordingSink sink;
    TPreviewsExtractorThread job(sink);
    const QTemporaryDir noExifTool;
    job.SetCatalogFile(ACatalog);
    job.SetDestinationPath(ADestination);
    job.SetExtractMetadata(AMetadata);
    job.SetExifToolFolder(noExifTool.path());
    const double seconds = Seconds([&] {
        job.start();
        job.wait();
    });
    if (job.Failed())
        std::fprintf(stderr, "the job failed: %s\n", sink.Log().join(u'\n').toUtf8().constData());
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const QTemporaryDir work((argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath()) +
                             QStringLiteral("/vantrel-bench-XXXXXX"));
    const QString root = work.path();

    std::printf("Generating %d images ...\n", count);
    const TScene scene = Build(root + QStringLiteral("/big"), count, false);
    const QString cache = root + QStringLiteral("/big/Bench Previews.lrdata");
    const QString catAll =
        QStringLiteral("find '%1' -name '*.lrprev' -print0 | xargs -0 cat > /dev/null").arg(cache);
    Shell(catAll); // warm the cache
    Shell(QStringLiteral("cat '%1'/* > /dev/null").arg(scene.Expected));

    // Every measured step starts with no dirty pages of an earlier one still being written,
    // and the order of the two sides alternates, so neither pays for the other's writes.
    const int rounds = 5;
    double bestLimit = 1e300;
    double bestJob = 1e300;
    const QString copy = root + QStringLiteral("/copy");
    const QString out = root + QStringLiteral("/out");
    const auto limit = [&] {
        Shell(QStringLiteral("sync"));
        const double read = Seconds([&] { Shell(catAll); });
        const double write =
            Seconds([&] { Shell(QStringLiteral("cp -r '%1' '%2'").arg(scene.Expected, copy)); });
        QDir(copy).removeRecursively();
        return std::pair(read, write);
    };
    const auto job = [&] {
        Shell(QStringLiteral("sync"));
        const double seconds = RunJob(scene.Catalog, out, false);
        QDir(out).removeRecursively();
        return seconds;
    };
    for (int round = 0; round < rounds; ++round) {
        double jobSeconds = 0;
        std::pair<double, double> limitSeconds;
        if (round % 2) {
            jobSeconds = job();
            limitSeconds = limit();
        } else {
            limitSeconds = limit();
            jobSeconds = job();
        }
        const auto [read, write] = limitSeconds;
        std::printf("  round %d: cat %.2f s + cp %.2f s = %.2f s; job %.2f s\n", round + 1, read,
                    write, read + write, jobSeconds);
        bestLimit = std::min(bestLimit, read + write);
        bestJob = std::min(bestJob, jobSeconds);
    }
    std::printf("Extraction of %d images without metadata (best of %d, warm cache):\n", count,
                rounds);
    std::printf("  physical limit (cat + cp)   %8.2f s\n", bestLimit);
    std::printf("  vantrel job                 %8.2f s   ratio %.2f   target <= 1.50: %s\n",
                bestJob, bestJob / bestLimit, bestJob <= 1.5 * bestLimit ? "met" : "MISSED");
    QDir(root + QStringLiteral("/big")).removeRecursively();

    const int metadataCount = std::min(count, 200);
    const TScene small = Build(root + QStringLiteral("/meta"), metadataCount, true);
    const double plain = RunJob(small.Catalog, root + QStringLiteral("/meta-plain"), false);
    const double withMetadata = RunJob(small.Catalog, root + QStringLiteral("/meta-xmp"), true);
    std::printf("Metadata step with the native writer, %d images (1.5 MB JPEGs):\n", metadataCount);
    std::printf("  without %.2f s, with %.2f s: %.1f ms per image\n", plain, withMetadata,
                (withMetadata - plain) * 1000 / metadataCount);
    return 0;
}
