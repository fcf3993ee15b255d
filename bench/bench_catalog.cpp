// Loading a large catalog and finding every one of its files by path.
//
// Generates a catalog of 100,000 files (or the count given as the first argument) whose
// Adobe_images has no index on rootFile, then times, side by side:
//   - reading the same rows with plain queries and no model (the floor for the load),
//   - loading it as TLightroomCatalog (target: under 3 s),
//   - FindFile of every file's path (target: under 1 s), against plain hash look-ups of the
//     same folded names (the floor),
//   - one Adobe_images query per file, on a sample, extrapolated (the way it is not done).

#include "BenchTiming.h"
#include "catalog/U_LightroomCatalog.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/TempDir.h"
#include "tools/U_Text.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace vantrel;
using namespace vantrel::fixtures;
using namespace vantrel::bench;

namespace {

constexpr int FilesPerFolder = 100;
constexpr double LoadTarget = 3.0;
constexpr double FindTarget = 1.0;

void Build(const QString& APath, int AFiles) {
    TCatalogBuilder builder(APath, {.Wal = false, .IndexRootFile = false});
    builder.Begin();
    const int roots[] = {builder.AddRootFolder(QStringLiteral("/home/ann/Pictures/")),
                         builder.AddRootFolder(QStringLiteral("C:/Users/Ann/Pictures/"))};
    int folder = 0;
    for (int i = 0; i < AFiles; ++i) {
        if (i % FilesPerFolder == 0)
            folder = builder.AddFolder(roots[(i / FilesPerFolder) % 2],
                                       QStringLiteral("%1/Shoot %2/").arg(2000 + i / 10000).arg(i));
        const int file =
            builder.AddFile(folder, QStringLiteral("IMG_%1").arg(i, 6, 10, QLatin1Char('0')),
                            i % 3 ? QStringLiteral("CR2") : QStringLiteral("jpg"));
        builder.AddImage(file, double(i % 6), QStringLiteral("AB"),
                         QStringLiteral("2019-05-12T14:23:45.12"));
    }
    builder.Commit();
    builder.Close();
}

void Report(const char* AWhat, double ASeconds, double ATarget = 0) {
    std::printf("  %-52s %8.3f s", AWhat, ASeconds);
    if (ATarget > 0)
        std::printf("   target < %.0f s: %s", ATarget, ASeconds < ATarget ? "met" : "MISSED");
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("bench.lrcat"));
    const double buildTime = Seconds([&] { Build(path, count); });
    std::printf("Catalog of %d files, Adobe_images without a rootFile index (built in %.2f s)\n",
                count, buildTime);

    const double floorLoad = BestOf(3, [&] {
        const TSQLiteDatabase db(path, EOpenMode::omReadOnly);
        for (const char* sql : {"SELECT * FROM AgLibraryRootFolder",
                                "SELECT * FROM AgLibraryFolder", "SELECT * FROM AgLibraryFile",
                                "SELECT id_local, rating, orientation, captureTime, rootFile "
                                "FROM Adobe_images"})
            db.GetTable(QString::fromLatin1(sql));
    });
    Report("reading the same rows, no model (floor)", floorLoad);

    int loaded = 0;
    const double load = BestOf(3, [&] {
        const TLightroomCatalog catalog(path, EOpenMode::omReadOnly);
        loaded = catalog.Files().Count();
    });
    Report("loading TLightroomCatalog (best of 3)", load, LoadTarget);

    const TLightroomCatalog catalog(path, EOpenMode::omReadOnly);
    const TLrFileCollection& files = catalog.Files();
    QStringList names;
    names.reserve(files.Count());
    for (int i = 0; i < files.Count(); ++i)
        names << LowerAscii(files.Item(i).GetFullName()); // found only by folding
    int found = 0;
    const double find = Seconds([&] {
        for (const QString& name : names)
            found += files.FindFile(name) != nullptr;
    });
    Report("FindFile of every path (index built on first call)", find, FindTarget);
    Report("FindFile of every path again", Seconds([&] {
               for (const QString& name : names)
                   files.FindFile(name);
           }));

    QHash<QString, int> plain;
    for (int i = 0; i < names.size(); ++i)
        plain.insert(names[i], i);
    int plainFound = 0;
    Report("hash look-ups of the same folded names (floor)", Seconds([&] {
               for (const QString& name : names)
                   plainFound += plain.contains(LowerAscii(name));
           }));

    const int sample = std::min(count, 200);
    const TSQLiteDatabase db(path, EOpenMode::omReadOnly);
    const double perFile = Seconds([&] {
        for (int i = 0; i < sample; ++i)
            db.GetTable(QStringLiteral("SELECT id_local, rating, orientation, captureTime FROM "
                                       "Adobe_images WHERE rootFile = ?1"),
                        {qint64(files.Item(i).IdLocal())});
    });
    std::printf("  %-52s %8.3f s   (%d sampled: %.1f ms each)\n",
                "one Adobe_images query per file, extrapolated", perFile / sample * count, sample,
                perFile / sample * 1000);

    const bool correct = loaded == count && found == count && plainFound == count;
    std::printf("%s: loaded %d files, found %d of %d paths\n", correct ? "ok" : "WRONG", loaded,
                found, count);
    return correct ? 0 : 1;
}
