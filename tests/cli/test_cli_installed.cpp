/*
 * Checks that vantrel-cli, once laid out as an installation, finds the vantrel-decode helper in
 * PREFIX/libexec/vantrel. The fixture copies both built programs from VANTREL_BIN_DIR into a
 * temporary prefix and writes a one-image catalog over a DNG file. The test then runs convert and
 * looks for the JPEG written beside the DNG.
 */
#include "fixtures/CatalogBuilder.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// The programs laid out as an installation has them: vantrel-cli in PREFIX/bin, the decoder
// in PREFIX/libexec/vantrel, nothing of the build folder beside them.
class InstalledCli : public testing::Test {
protected:
    // The members are already built when this body runs: the temporary folders exist and Builder
    // holds the catalog open.
    InstalledCli() {
        QDir().mkpath(Prefix.File(QStringLiteral("bin")));
        QDir().mkpath(Prefix.File(QStringLiteral("libexec/vantrel")));
        Copy(QStringLiteral(VANTREL_BIN_DIR "/vantrel-cli"), Cli);
        Copy(QStringLiteral(VANTREL_BIN_DIR "/vantrel-decode"),
             Prefix.File(QStringLiteral("libexec/vantrel/vantrel-decode")));

        QDir().mkpath(Photos);
        // The image folder is the root itself, with an empty relative path, so the DNG sits
        // directly in Photos.
        const int folder = Builder.AddFolder(Builder.AddRootFolder(Photos + u'/'), QString());
        WriteDng(Photos + QStringLiteral("/IMG_0001.dng"));
        Builder.AddImage(
            Builder.AddFile(folder, QStringLiteral("IMG_0001"), QStringLiteral("dng")));
        // Closing writes the catalog out before any test starts the CLI on it.
        Builder.Close();
    }

    // ASSERT_TRUE in a void helper only returns from the helper; the constructor goes on and the
    // failure is reported for the test. QFile::copy does not overwrite an existing target.
    static void Copy(const QString& AFrom, const QString& ATo) {
        ASSERT_TRUE(QFile::copy(AFrom, ATo)) << AFrom.toStdString();
        // Owner and others may read and execute, so the copies run as programs.
        QFile(ATo).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                  QFile::ReadOther | QFile::ExeOther);
    }

    TTempDir Prefix;
    TTempDir Dir;
    TTempDir NoExifTool;
    QString Cli = Prefix.File(QStringLiteral("bin/vantrel-cli"));
    QString Photos = Dir.File(QStringLiteral("photos"));
    QString Catalog = Dir.File(QStringLiteral("Catalog.lrcat"));
    // Declared after Catalog, so the path is already set when the builder opens it.
    TCatalogBuilder Builder{Catalog};
};

} // namespace

TEST_F(InstalledCli, ConvertFindsTheDecoderInTheLibexecFolder) {
    QProcess process;
    process.start(Cli, {QStringLiteral("convert"), Catalog, QStringLiteral("--originals"),
                        QStringLiteral("keep"), QStringLiteral("--no-backup"),
                        QStringLiteral("--exiftool-dir"), NoExifTool.Path()});
    // Allows up to two minutes for decoding and conversion.
    ASSERT_TRUE(process.waitForFinished(120000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString() << err.toStdString();
    EXPECT_EQ(err, QString());
    EXPECT_TRUE(out.contains(QStringLiteral("1 images converted"))) << out.toStdString();
    EXPECT_GT(QFileInfo(Photos + QStringLiteral("/IMG_0001.jpg")).size(), 0);
    // With "--originals keep" the DNG stays beside the new JPEG.
    EXPECT_TRUE(QFile::exists(Photos + QStringLiteral("/IMG_0001.dng")));
}
