/*
 * Checks how LoadSettings, SaveSettings and the history helpers read and write the program's
 * native settings store. Values of the wrong type fall back to their defaults, flags are stored as
 * numbers, and the two ExifTool values are never written. Histories keep four entries, newest
 * first, with case folding only for A-Z.
 */
#include "app/U_Settings.h"

#include "fixtures/QtPrinters.h"

#include <QSettings>

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// The program's store, emptied for each test (main() points it at a temporary folder).
class Settings : public testing::Test {
protected:
    void SetUp() override { Store().clear(); }
    // One store object serves all tests; the sync on each use picks up changes written through
    // other QSettings objects, such as those used by SaveSettings.
    static QSettings& Store() {
        static QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                               QStringLiteral("Morvane"), QStringLiteral("Vantrel"));
        store.sync();
        return store;
    }
    // Synced after each write, so the value is on disk before LoadSettings reads it through its
    // own object.
    static void Put(const QString& AName, const QVariant& AValue) {
        Store().setValue(AName, AValue);
        Store().sync();
    }
};

} // namespace

TEST_F(Settings, ValuesOfTheWrongTypeReadAsTheirDefaults) {
    Put(QStringLiteral("ExtractMetadata"), QStringLiteral("yes please"));
    Put(QStringLiteral("ExtractJpeg"), 5);
    Put(QStringLiteral("JpgQuality"), QStringLiteral("high"));
    // A string of digits reads as its number, while a word such as "high" does not.
    Put(QStringLiteral("OriginalAction"), QStringLiteral("2"));
    Put(QStringLiteral("ExifToolForRatings"), 1);
    const TSettings s = LoadSettings();
    EXPECT_TRUE(s.ExtractMetadata);
    EXPECT_TRUE(s.ExtractJpeg); // any number but 0 is true
    // The word stored for the quality falls back to 90.
    EXPECT_EQ(s.JpgQuality, 90);
    EXPECT_EQ(s.OriginalAction, 2);
    EXPECT_TRUE(s.ExifToolForRatings);
}

TEST_F(Settings, SavingWritesFlagsAsNumbersAndNeverTheExifToolValues) {
    TSettings s;
    s.ExtractRaw = false;
    s.Ratings = QStringLiteral("0,5");
    s.ExifToolBatchMode = false;
    SaveSettings(s);
    Store().sync();
    EXPECT_EQ(Store().value(QStringLiteral("ExtractRaw")).toString(), QStringLiteral("0"));
    // CopyEXIF was never set, so its default is saved as the number 1.
    EXPECT_EQ(Store().value(QStringLiteral("CopyEXIF")).toString(), QStringLiteral("1"));
    EXPECT_EQ(Store().value(QStringLiteral("Ratings")).toString(), QStringLiteral("0,5"));
    EXPECT_FALSE(Store().contains(QStringLiteral("ExifToolBatchMode")));
    EXPECT_FALSE(Store().contains(QStringLiteral("ExifToolForRatings")));
    // Reading the flag back turns the stored "0" into false.
    EXPECT_EQ(LoadSettings().ExtractRaw, false);
}

TEST_F(Settings, HistoriesKeepFourNewestFirstWithoutDuplicates) {
    QStringList items;
    for (const char* path : {"/a", "/b", "/c", "/d", "/e"})
        items = AddToHistory(items, QString::fromLatin1(path));
    EXPECT_EQ(items, QStringList({"/e", "/d", "/c", "/b"}));
    // Matching ignores ASCII case, so "/C" finds "/c" and the list comes back unchanged.
    EXPECT_EQ(AddToHistory(items, QStringLiteral("/C")), items) << "a known entry does not move";
    EXPECT_EQ(AddToHistory({QStringLiteral("/café")}, QStringLiteral("/cafÉ")),
              QStringList({"/cafÉ", "/café"}))
        << "only A-Z are folded";

    SaveHistory(QLatin1String(CatalogHistory), items);
    EXPECT_EQ(LoadHistory(QLatin1String(CatalogHistory)), items);

    // Entries are read by index under DestinationHistory/: the empty one and "/X", a repeat of
    // "/x", are dropped, and "/z" at index 4 is not read.
    Put(QStringLiteral("DestinationHistory/0"), QStringLiteral("/x"));
    Put(QStringLiteral("DestinationHistory/1"), QString());
    Put(QStringLiteral("DestinationHistory/2"), QStringLiteral("/X"));
    Put(QStringLiteral("DestinationHistory/3"), QStringLiteral("/y"));
    Put(QStringLiteral("DestinationHistory/4"), QStringLiteral("/z"));
    EXPECT_EQ(LoadHistory(QLatin1String(DestinationHistory)), QStringList({"/x", "/y"}));
}
