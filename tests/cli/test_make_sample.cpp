// vantrel-make-sample, the writer of the demo catalog, as `make demo` and a person run it.

#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace vantrel::fixtures;

namespace {

// Result of one run; ExitCode stays -1 when the run timed out or ended abnormally, so such a run
// fails every exit-code check below.
struct TRun {
    int ExitCode = -1;
    QString Out;
    QString Err;
};

TRun RunMakeSample(const QStringList& AArguments, const QString& AWorkDir) {
    QProcess process;
    process.setProgram(QStringLiteral(VANTREL_BIN_DIR "/vantrel-make-sample"));
    process.setArguments(AArguments);
    process.setWorkingDirectory(AWorkDir);
    process.start();
    // Waits up to 120000 ms; a timeout or a crash returns the default TRun with empty output
    // instead of partial text.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

// Help in any position exits 0, and an unknown short or long option, a missing folder or two
// folders exit 2.
TEST(MakeSample, OptionsAreNeverTakenForTheFolder) {
    const struct {
        QStringList Arguments;
        int ExitCode;
    } cases[] = {
        {{"--help"}, 0}, {{"-h"}, 0}, {{"out", "--help"}, 0}, {{"--bogus"}, 2},
        {{"-x"}, 2},     {{}, 2},     {{"one", "two"}, 2},
    };
    for (const auto& c : cases) {
        const TTempDir dir;
        const TRun run = RunMakeSample(c.Arguments, dir.Path());
        // The joined arguments label each failure; the case with no arguments joins to nothing.
        const QString name = c.Arguments.join(u' ');
        EXPECT_EQ(run.ExitCode, c.ExitCode) << name.toStdString() << run.Err.toStdString();
        // Help on stdout, a refusal with the usage on stderr; no folder is made either way.
        EXPECT_TRUE((c.ExitCode == 0 ? run.Out : run.Err).contains("Usage: vantrel-make-sample"))
            << name.toStdString();
        // Hidden entries are listed too, so a dot folder made from an option name would also show
        // up here.
        EXPECT_EQ(
            QDir(dir.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList())
            << name.toStdString();
    }
}

// The leading ./ keeps -sample from being read as an option.
TEST(MakeSample, AFolderWhoseNameStartsWithADashIsNamedByItsPath) {
    const TTempDir dir;
    const TRun run = RunMakeSample({"./-sample"}, dir.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    // stdout carries the path of a written file, and it must lie inside the -sample folder of the
    // working folder.
    EXPECT_TRUE(QFileInfo(run.Out.trimmed()).isFile()) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.startsWith(dir.File("-sample/")));
}
