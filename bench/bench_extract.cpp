// Extract Previews against the physical limit of the same work.
//
// Generates a catalog of 2,000 images (or the count given as the first argument) whose
// preview files each hold a header section and three JPEG-sized sections of about 0.1, 0.4
// and 1.5 MB, every image with its XMP in the catalog, then times, warm cache, in one run:
//   - the limit: `cat` of every preview file to /dev/null plus `cp` of the expected outputs
//     (the largest section of each file, prepared beforehand) into an empty folder,
//   - the job without metadata into an empty folder (target: within 1.1x of the limit),
//   - the job with metadata (catalog XMP, orientation and dates through the native writer)
//     into an empty folder (target: within 1.5x of the limit).
// Then the job without metadata on catalogs of 25,000, 50,000 and 100,000 images with small
// previews and no index in any database: the time per image must not grow with the size.
// The second argument, if any, is the folder to work in (default: the system's temporary one);
// a third, "quick", leaves the large catalogs out.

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

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// A catalog of ACount images with previews of a few hundred bytes, its databases without
// any index (as a damaged or rebuilt catalog may be): every search by key reads a whole table.
QString BuildLarge(const QString& AFolder, int ACount) {
    QDir().mkpath(AFolder);
    const QString catalogFile = AFolder + QStringLiteral("/Large.lrcat");
    QStringList ids;
    {
        TCatalogBuilder catalog(catalogFile);
        TPreviewCacheBuilder cache(catalogFile);
        catalog.Begin();
        const int folder = catalog.AddFolder(catalog.AddRootFolder(QStringLiteral("/photos/")), {});
        for (int i = 0; i < ACount; ++i) {
            const int file =
                catalog.AddFile(folder, QStringLiteral("IMG_%1").arg(i, 6, 10, QLatin1Char('0')),
                                QStringLiteral("CR2"));
            catalog.AddImage(file, 1.0, QStringLiteral("AB"));
            ids << catalog.IdGlobalOf(file);
        }
        catalog.Commit();
        catalog.Close();
        const QByteArray preview = LrprevBytes({MakeJpeg(16, 16, 85, 1)});
        for (const QString& id : ids) {
            const QString path = cache.PreviewPath(id);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(preview) != preview.size())
                std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
        }
    }
    // The cache's rows in one transaction, then every index dropped.
    const auto open = [](const QString& APath) {
        sqlite3* db = nullptr;
        if (sqlite3_open(QFile::encodeName(APath).constData(), &db) != SQLITE_OK)
            std::fprintf(stderr, "cannot open %s\n", APath.toUtf8().constData());
        return db;
    };
    sqlite3* previews = open(AFolder + QStringLiteral("/Large Previews.lrdata/previews.db"));
    sqlite3_exec(previews, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(previews, "INSERT INTO ImageCacheEntry (uuid, digest) VALUES (?1, ?2)", -1,
                       &insert, nullptr);
    for (const QString& id : ids) {
        const QByteArray uuid = id.toUtf8();
        const QByteArray digest = TPreviewCacheBuilder::DigestOf(id).toUtf8();
        sqlite3_bind_text(insert, 1, uuid.constData(), int(uuid.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, digest.constData(), int(digest.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(previews, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(previews);
    sqlite3* catalog = open(catalogFile);
    QStringList indexes;
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(catalog,
                       "SELECT name FROM sqlite_master WHERE type = 'index' AND sql NOT NULL", -1,
                       &list, nullptr);
    while (sqlite3_step(list) == SQLITE_ROW)
        indexes << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    for (const QString& index : indexes)
        sqlite3_exec(catalog, QStringLiteral("DROP INDEX \"%1\"").arg(index).toUtf8().constData(),
                     nullptr, nullptr, nullptr);
    sqlite3_close(catalog);
    return catalogFile;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const QTemporaryDir work((argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath()) +
                             QStringLiteral("/vantrel-bench-XXXXXX"));
    const bool quick = argc > 3 && std::strcmp(argv[3], "quick") == 0;
    const QString root = work.path();

    std::printf("Generating %d images ...\n", count);
    const TScene scene = Build(root + QStringLiteral("/big"), count, true);
    const QString cache = root + QStringLiteral("/big/Bench Previews.lrdata");
    const QString catAll =
        QStringLiteral("find '%1' -name '*.lrprev' -print0 | xargs -0 cat > /dev/null").arg(cache);
    Shell(catAll); // warm the cache
    Shell(QStringLiteral("cat '%1'/* > /dev/null").arg(scene.Expected));

    // Every measured step starts with no dirty pages of an earlier one still being written,
    // and the order of the sides turns each round, so that none pays for another's writes.
    const int rounds = 5;
    double bestLimit = 1e300;
    double bestPlain = 1e300;
    double bestMetadata = 1e300;
    const QString copy = root + QStringLiteral("/copy");
    const QString out = root + QStringLiteral("/out");
    // cp's time swings several-fold from one run to the next on the same files (the virtual
    // disk's allocation): the faster of two copies is taken, which only makes the limit harder.
    const auto limit = [&] {
        Shell(QStringLiteral("sync"));
        const double read = Seconds([&] { Shell(catAll); });
        double write = 1e300;
        for (int attempt = 0; attempt < 2; ++attempt) {
            Shell(QStringLiteral("sync"));
            write = std::min(write, Seconds([&] {
                                 Shell(QStringLiteral("cp -r '%1' '%2'").arg(scene.Expected, copy));
                             }));
            QDir(copy).removeRecursively();
        }
        std::printf("    limit: cat %.2f s + cp %.2f s\n", read, write);
        return read + write;
    };
    const auto job = [&](bool AMetadata) {
        Shell(QStringLiteral("sync"));
        const double seconds = RunJob(scene.Catalog, out, AMetadata);
        std::printf("    job%s: %.2f s\n", AMetadata ? " with metadata" : "", seconds);
        QDir(out).removeRecursively();
        return seconds;
    };
    const std::array<std::function<void()>, 3> steps = {
        [&] { bestLimit = std::min(bestLimit, limit()); },
        [&] { bestPlain = std::min(bestPlain, job(false)); },
        [&] {
            bestMetadata = std::min(bestMetadata, job(true));
        }};
    for (int round = 0; round < rounds; ++round) {
        for (size_t step = 0; step < steps.size(); ++step)
            steps[(step + size_t(round)) % steps.size()]();
        std::printf("  round %d: best so far: limit %.2f s, job %.2f s, with metadata %.2f s\n",
                    round + 1, bestLimit, bestPlain, bestMetadata);
    }
    std::printf("Extraction of %d images (best of %d, warm cache):\n", count, rounds);
    std::printf("  physical limit (cat + cp)        %8.2f s\n", bestLimit);
    std::printf("  job without metadata             %8.2f s   ratio %.2f   target <= 1.10: %s\n",
                bestPlain, bestPlain / bestLimit, bestPlain <= 1.1 * bestLimit ? "met" : "MISSED");
    std::printf("  job with metadata (native)       %8.2f s   ratio %.2f   target <= 1.50: %s\n",
                bestMetadata, bestMetadata / bestLimit,
                bestMetadata <= 1.5 * bestLimit ? "met" : "MISSED");
    QDir(root + QStringLiteral("/big")).removeRecursively();
    if (quick)
        return 0;

    // The time per image stays flat as the catalog grows: no search per image reads a whole
    // table.
    std::printf("Catalogs without indexes, job without metadata:\n");
    double first = 0;
    int firstCount = 0;
    for (const int size : {25000, 50000, 100000}) {
        const QString folder = root + QStringLiteral("/large");
        const QString catalogFile = BuildLarge(folder, size);
        Shell(QStringLiteral("sync"));
        const double seconds = RunJob(catalogFile, folder + QStringLiteral("/out"), false);
        const double perImage = seconds * 1e6 / size;
        if (firstCount == 0) {
            first = perImage;
            firstCount = size;
        }
        std::printf("  %6d images  %7.2f s   %6.1f us per image   %.2fx the time per image at "
                    "%d\n",
                    size, seconds, perImage, perImage / first, firstCount);
        QDir(folder).removeRecursively();
    }
    std::printf("  target: the time per image at 100,000 within 1.5x of that at 25,000\n");
    return 0;
}
