#include "fixtures/CliRunner.h"

#include <QString>
#include <QStringList>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <libraw/libraw.h>
#include <sqlite3.h>

using namespace vantrel::fixtures;

// The libraries whose version decides what a run can read (LibRaw's cameras above all),
// as each one reports itself: the ones loaded, not the headers built against.
TEST(CliVersion, NamesTheLibrariesItRunsWith) {
    const TCliResult result = RunCli({QStringLiteral("--version")});
    EXPECT_EQ(result.ExitCode, 0);
    const QStringList expected = {
        QStringLiteral("LibRaw ") + QString::fromLatin1(LibRaw::version()),
        QStringLiteral("Exiv2 ") + QString::fromStdString(Exiv2::versionString()),
        QStringLiteral("Qt ") + QString::fromLatin1(qVersion()),
        QStringLiteral("SQLite ") + QString::fromLatin1(sqlite3_libversion()),
    };
    ASSERT_GE(result.Out.size(), 5) << result.Out.join(u'\n').toStdString();
    EXPECT_TRUE(result.Out[0].startsWith(QStringLiteral("vantrel-cli ")));
    EXPECT_EQ(result.Out.mid(1, 4), expected);
}
