#include "convert/U_ConverterThread.h"

#include "catalog/U_SQLite.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RecordingSink.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <optional>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// One catalog with files of every kind in the order a run meets them: converted DNGs and a
// TIFF, skipped records, a broken file in the middle and a DNG whose JPEG name is taken.
class TMixedCatalog {
public:
    TMixedCatalog() {
        QDir().mkpath(Photos);
        TCatalogBuilder builder(Catalog);
        const int folder = builder.AddFolder(builder.AddRootFolder(Photos), {});
        const auto add = [&](const char* AName, const char* AExtension, int ARating = 0) {
            builder.AddImage(
                builder.AddFile(folder, QLatin1String(AName), QLatin1String(AExtension)), ARating);
        };
        add("IMG_1", "dng");
        add("IMG_2", "dng");
        add("A", "JPG");
        add("BAD", "dng");
        add("IMG_5", "dng");
        add("T", "tif");
        add("IMG_7", "dng", 2);
        add("IMG_8", "dng");
        builder.Close();
        for (const int i : {1, 2, 5, 7, 8}) {
            TDngOptions options;
            options.Seed = unsigned(i);
            options.Orientation = i == 2 ? 6 : 1;
            WriteDng(Photo(QStringLiteral("IMG_%1.dng").arg(i)), options);
        }
        WriteBytes(Photo(QStringLiteral("A.JPG")), QByteArray(1000, 'j'));
        WriteBytes(Photo(QStringLiteral("BAD.dng")), QByteArray(4096, 'x'));
        WriteBytes(Photo(QStringLiteral("IMG_5.jpg")), QByteArray(1000, 'u')); // a user's file
        WriteRgbTiff(Photo(QStringLiteral("T.tif")), {TTiffFrame{120, 80, 8, {}, 4, 1}});
    }

    QString Photo(const QString& AName) const { return Photos + AName; }

    // Runs the conversion with AWorkers files decoded at once; AOnStatus sees every status.
    void Run(int AWorkers,
             const std::function<void(TConverterThread&, const QString&)>& AOnStatus = {}) {
        Job = std::make_unique<TConverterThread>(Sink);
        Job->SetCatalogFile(Catalog);
        Job->SetRatings(QStringLiteral("0"));
        Job->SetOriginalAction(EOriginalAction::orDelete);
        Job->SetExifToolFolder(Dir.File(QStringLiteral("no-exiftool")));
        Job->SetWorkerCount(AWorkers);
        if (AOnStatus)
            Sink.OnStatus = [this, AOnStatus](const QString& AStatus) {
                AOnStatus(*Job, AStatus);
            };
        Job->start();
        ASSERT_TRUE(Job->wait(QDeadlineTimer(120000)));
    }

    // The log with this catalog's folder written as "<dir>".
    QStringList Log() const {
        return Sink.Log().replaceInStrings(Dir.Path(), QStringLiteral("<dir>"));
    }

    // Every file record as "id|baseName|extension|idx_filename|lc_idx_filename".
    QStringList Records() const {
        const TSQLiteDatabase db(Catalog, EOpenMode::omReadOnly);
        const TSQLiteTable rows = db.GetTable(QStringLiteral(
            "SELECT id_local, baseName, extension, idx_filename, lc_idx_filename FROM "
            "AgLibraryFile ORDER BY id_local"));
        QStringList records;
        for (int row = 0; row < rows.RowCount(); ++row) {
            QStringList columns;
            for (int column = 0; column < rows.Columns().size(); ++column)
                columns << rows.FieldAsString(row, column);
            records << columns.join(u'|');
        }
        return records;
    }

    TTempDir Dir;
    QString Photos = Dir.File(QStringLiteral("photos/"));
    QString Catalog = Dir.File(QStringLiteral("Cat.lrcat"));
    TRecordingSink Sink;
    std::unique_ptr<TConverterThread> Job;
};

// Whether AFile is opened within ASeconds, as inotify reports it (the watch is set up front).
class TOpenWatch {
public:
    explicit TOpenWatch(const QString& AFile)
        : FFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          FWatch(FFd < 0
                     ? -1
                     : ::inotify_add_watch(FFd, QFile::encodeName(AFile).constData(), IN_OPEN)) {}
    ~TOpenWatch() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TOpenWatch(const TOpenWatch&) = delete;
    TOpenWatch& operator=(const TOpenWatch&) = delete;

    bool Ready() const { return FWatch >= 0; }
    bool OpenedWithin(int ASeconds) const {
        pollfd ready{FFd, POLLIN, 0};
        return ::poll(&ready, 1, ASeconds * 1000) > 0;
    }

private:
    int FFd;
    int FWatch;
};

} // namespace

// Files decoded two or three at once give what a run of one at a time gives: the same log
// line for line, counts, catalog rows, files and JPEG bytes; and the next file's decode runs
// while the current one is still being written and recorded.
TEST(ParallelConvert, DecodingAheadChangesNothingButTheOverlap) {
    const TWatchdog watchdog("the parallel conversions", 300);
    TMixedCatalog sequential;
    sequential.Run(1);
    ASSERT_EQ(sequential.Job->SuccessCount(), 5) << sequential.Log().join(u'\n').toStdString();
    ASSERT_EQ(sequential.Job->ErrorCount(), 1);

    for (const int workers : {2, 3}) {
        SCOPED_TRACE(workers);
        TMixedCatalog parallel;
        const TOpenWatch watch(parallel.Photo(QStringLiteral("IMG_2.dng")));
        ASSERT_TRUE(watch.Ready());
        std::optional<bool> aheadOfTheCatalog;
        parallel.Run(workers, [&](TConverterThread&, const QString& AStatus) {
            // The first file is recorded in the catalog: the second one's decode has begun.
            if (AStatus == QStringLiteral("Updating catalog ...") && !aheadOfTheCatalog)
                aheadOfTheCatalog = watch.OpenedWithin(60);
        });
        ASSERT_TRUE(aheadOfTheCatalog.has_value());
        EXPECT_TRUE(*aheadOfTheCatalog);
        EXPECT_EQ(parallel.Log(), sequential.Log());
        EXPECT_EQ(parallel.Job->SuccessCount(), sequential.Job->SuccessCount());
        EXPECT_EQ(parallel.Job->ErrorCount(), sequential.Job->ErrorCount());
        EXPECT_EQ(parallel.Job->SkipCount(), sequential.Job->SkipCount());
        EXPECT_EQ(parallel.Job->Position(), sequential.Job->Position());
        EXPECT_EQ(parallel.Job->SizeBefore(), sequential.Job->SizeBefore());
        EXPECT_EQ(parallel.Job->SizeAfter(), sequential.Job->SizeAfter());
        EXPECT_EQ(parallel.Records(), sequential.Records());
        EXPECT_EQ(FolderState(parallel.Photos), FolderState(sequential.Photos));
    }
    EXPECT_EQ(FilesBelow(sequential.Photos),
              QStringList({"A.JPG", "BAD.dng", "IMG_1.jpg", "IMG_2.jpg", "IMG_5.jpg",
                           "IMG_5_raw.jpg", "IMG_7.dng", "IMG_8.jpg", "T.jpg"}));
}

// A cancel stops within the file under way: a file decoded ahead of it is thrown away, never
// written, and its decoder is gone when the run ends.
TEST(ParallelConvert, CancelStopsWithinTheFileUnderWay) {
    const TWatchdog watchdog("the cancelled parallel conversions", 300);
    const struct {
        const char* CancelAt;
        QStringList Written;
    } cases[] = {
        {"Loading \"IMG_2.dng\" ...", {"IMG_1.jpg"}},
        {"Saving IMG_2.jpg ...", {"IMG_1.jpg", "IMG_2.jpg"}},
        {"Updating catalog ...", {"IMG_1.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.CancelAt);
        TMixedCatalog catalog;
        catalog.Run(2, [&c](TConverterThread& AJob, const QString& AStatus) {
            if (AStatus == QLatin1String(c.CancelAt))
                AJob.Cancel();
        });
        EXPECT_TRUE(catalog.Job->Totals().Cancelled);
        EXPECT_EQ(catalog.Job->SuccessCount(), c.Written.size());
        EXPECT_EQ(catalog.Job->ErrorCount(), 0);
        QStringList files = {"A.JPG",     "BAD.dng",   "IMG_5.dng", "IMG_5.jpg",
                             "IMG_7.dng", "IMG_8.dng", "T.tif"};
        files << c.Written;
        if (!c.Written.contains(QStringLiteral("IMG_2.jpg")))
            files << QStringLiteral("IMG_2.dng");
        files.sort();
        EXPECT_EQ(FilesBelow(catalog.Photos), files) << catalog.Log().join(u'\n').toStdString();
        EXPECT_FALSE(catalog.Log().contains(QStringLiteral("Loading \"A.JPG\" ...")));
        EXPECT_FALSE(
            catalog.Log().contains(QStringLiteral("Skipping \"A.JPG\", no conversion needed")));
    }
}
