/*
 * Tests the child-process runner and the ExifTool helpers built on it: decoding captured bytes
 * into lines, joining lines, starting a child with a work dir and program folder, finding
 * exiftool, ending a running child, and reading ExifTool's summary and messages. Every run goes
 * through TWorkerRun, which calls RunCommand on a QThread without an event loop and hands over the
 * TCommandResult only after that thread has ended. ExifToolRunning and TerminateExifTool take no
 * handle, so the terminate tests rely on them acting on whatever child RunCommand has running at
 * that moment. The RealExifTool tests need exiftool on the search path and the sample JPEG.
 */
#include "fixtures/ExifToolFolders.h"
#include "fixtures/TempDir.h"
#include "tools/U_ExifTool.h"
#include "tools/U_Text.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace vantrel {
namespace {

using fixtures::TTempDir;

// Built by joining string literals with the compile-time VANTREL_SAMPLES_DIR; every test that
// writes metadata works on a copy, so the sample itself stays unchanged.
const QString SampleJpeg =
    QStringLiteral(VANTREL_SAMPLES_DIR "/raw/metadata-only/exiftool_ExifTool.jpg");

// Runs a command the way a job does: on a worker thread without an event loop.
class TWorkerRun {
public:
    // The lambda copies the arguments and writes FResult from the worker thread; Result reads it
    // only after Wait has seen the thread finish.
    TWorkerRun(const QStringList& ACommand, const QString& AWorkDir = {},
               const QString& AProgramDir = {})
        : FThread(QThread::create(
              [=, this] { FResult = RunCommand(ACommand, AWorkDir, AProgramDir); })) {
        // Started at once, so a test can poll ExifToolRunning or touch-markers while the child
        // runs.
        FThread->start();
    }

    // Waits up to the default limit; a run still going is then ended so RunCommand can return, and
    // the unbounded wait keeps the QThread from being destroyed while it still runs, which Qt
    // treats as fatal.
    ~TWorkerRun() {
        if (!Wait()) {
            TerminateExifTool();
            FThread->wait();
        }
    }

    // True once the thread has ended within ALimit; after it has ended, each further call returns
    // true at once, so Result can be called repeatedly.
    bool Wait(std::chrono::milliseconds ALimit = 60s) {
        return FThread->wait(QDeadlineTimer(ALimit));
    }

    // The result once the run has ended; a run that does not end fails the test.
    TCommandResult Result() {
        // A run that outlives the limit gives a default TCommandResult, and the destructor then
        // terminates the child.
        if (!Wait()) {
            ADD_FAILURE() << "the command did not end";
            return {};
        }
        return FResult;
    }

private:
    TCommandResult FResult;
    // Destroyed before FResult, but only after the destructor body has made sure the thread has
    // ended.
    std::unique_ptr<QThread> FThread;
};

// Blocks for the whole run; a child that hangs is ended by the TWorkerRun destructor after the
// test has already failed.
TCommandResult RunOnWorker(const QStringList& ACommand, const QString& AWorkDir = {},
                           const QString& AProgramDir = {}) {
    TWorkerRun run(ACommand, AWorkDir, AProgramDir);
    return run.Result();
}

// Sets owner read, write and execute and clears every other permission bit, which is enough for
// the bare-name lookup to accept the file.
void WriteScript(const QString& APath, const QByteArray& ABody) {
    fixtures::WriteBytes(APath, "#!/bin/sh\n" + ABody + "\n");
    QFile::setPermissions(APath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Polls every 10 ms for up to 30 s; the condition is tested before each deadline check, so one
// that turns true at the last poll still counts.
bool WaitUntil(const std::function<bool()>& ACondition) {
    const QDeadlineTimer deadline(30s);
    while (!ACondition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

// --- Decoding captured bytes ----------------------------------------------------------------

struct TDecodeCase {
    const char* Name;
    // The raw bytes as a child would have written them to a pipe.
    QByteArray Bytes;
    QStringList Lines;
};

// Writes the byte order mark, then each UTF-16 code unit high byte first for big endian and low
// byte first otherwise; for example 'é' (0x00E9) becomes E9 00 little endian and 00 E9 big endian.
QByteArray Utf16(const QString& AText, bool ABigEndian) {
    QByteArray bytes = ABigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (const QChar c : AText) {
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xFF);
        bytes.append(ABigEndian ? high : low);
        bytes.append(ABigEndian ? low : high);
    }
    return bytes;
}

TEST(DecodeLines, SplitsAndDecodesCapturedBytes) {
    const QString accented = QStringLiteral("caf\u00E9 \u65E5\u672C");
    // LF, CR LF and a lone CR each end one line, a final break adds no line, LF followed by CR
    // counts as two breaks, and a leading UTF-8 or UTF-16 mark picks the decoding and is dropped.
    const TDecodeCase cases[] = {
        {"nothing", "", {}},
        {"one line without a break", "abc", {"abc"}},
        {"final break adds no line", "abc\n", {"abc"}},
        {"a lone break is one empty line", "\n", {""}},
        {"LF", "a\nb\nc", {"a", "b", "c"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"CR", "a\rb\r", {"a", "b"}},
        {"mixed breaks", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"empty lines kept", "a\n\n\r\n\rb", {"a", "", "", "", "b"}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"UTF-8 without mark", accented.toUtf8() + "\n", {accented}},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + accented.toUtf8() + "\r\nx", {accented, "x"}},
        {"UTF-16 LE with mark", Utf16(accented + "\r\nx\r\n", false), {accented, "x"}},
        {"UTF-16 BE with mark", Utf16(accented + "\nx", true), {accented, "x"}},
        {"UTF-16 with mark only", Utf16("", false), {}},
    };
    // The case name goes to the failure message, so a failing row can be identified among the
    // fifteen.
    for (const TDecodeCase& c : cases)
        EXPECT_EQ(DecodeLines(c.Bytes), c.Lines) << c.Name;
}

TEST(JoinLines, EndsEveryLineAndTrimsOnRequest) {
    const QStringList lines{"  first", "", "last \t"};
    // JoinLines ends every line with '\n', including the last one.
    EXPECT_EQ(JoinLines(lines), "  first\n\nlast \t\n");
    // Only trailing whitespace is trimmed: the leading spaces of "  first" survive, while the
    // final "\n" and " \t" go.
    EXPECT_EQ(JoinLinesTrimmed(lines), "  first\n\nlast");
    EXPECT_EQ(JoinLines({}), "");
    EXPECT_EQ(JoinLinesTrimmed({" ", ""}), "");
}

// --- Running a child --------------------------------------------------------------------

TEST(RunCommand, ProgramThatCannotBeStartedGivesFalseAndNothing) {
    TTempDir dir;
    const QString notExecutable = dir.File("plain.txt");
    fixtures::WriteBytes(notExecutable, "echo hi\n");
    // An empty command, an unknown bare name, a missing absolute path, a file without execute
    // permission and a folder; the temp dir is also the program folder, so the bare-name lookup
    // there fails too.
    const QStringList commands[] = {
        {},           {"vantrel-no-such-program"}, {dir.File("missing"), "-ver"}, {notExecutable},
        {dir.Path()},
    };
    for (const QStringList& command : commands) {
        const TCommandResult result = RunOnWorker(command, {}, dir.Path());
        EXPECT_FALSE(result.Started) << command.join(' ').toStdString();
        EXPECT_TRUE(result.Output.isEmpty());
        EXPECT_TRUE(result.Errors.isEmpty());
    }
}

TEST(RunCommand, MissingWorkDirMeansNotStarted) {
    TTempDir dir;
    // "true" exists on the search path, so only the missing work dir keeps it from starting.
    const TCommandResult result = RunOnWorker({"true"}, dir.File("gone"));
    EXPECT_FALSE(result.Started);
}

TEST(RunCommand, SilentChildGivesTrueAndEmptyLists) {
    // Started reports only that the child ran: "false" exits with a failure status and still
    // counts as started.
    for (const char* program : {"true", "false"}) {
        const TCommandResult result = RunOnWorker({program});
        EXPECT_TRUE(result.Started) << program;
        EXPECT_TRUE(result.Output.isEmpty());
        EXPECT_TRUE(result.Errors.isEmpty());
    }
}

TEST(RunCommand, StandardInputIsClosed) {
    // cat waits for its input to end: an open pipe here would never end the run.
    TWorkerRun run({"cat"});
    ASSERT_TRUE(run.Wait()) << "the child waited for input";
    EXPECT_TRUE(run.Result().Started);
    EXPECT_TRUE(run.Result().Output.isEmpty());
}

TEST(RunCommand, CapturesBothStreamsKeepingALastLineWithoutBreak) {
    const TCommandResult result =
        RunOnWorker({"sh", "-c", "printf 'one\\r\\ntwo'; printf 'bad\\nworse' >&2"});
    EXPECT_TRUE(result.Started);
    EXPECT_EQ(result.Output, QStringList({"one", "two"}));
    EXPECT_EQ(result.Errors, QStringList({"bad", "worse"}));
}

TEST(RunCommand, ManyMegabytesOnBothStreamsComplete) {
    // All of standard error first, then all of standard output: a reader that drained one
    // stream to its end before the other would leave the child blocked on a full pipe.
    const int count = 200000;
    // QString::arg fills both %1 placeholders, giving 200000 lines on each stream, several
    // megabytes in all.
    const QString script =
        QStringLiteral("for my $i (1..%1) { print STDERR \"error line $i\\n\" }"
                       "for my $i (1..%1) { print STDOUT \"output line $i\\n\" }")
            .arg(count);
    const TCommandResult result = RunOnWorker({"perl", "-e", script});
    ASSERT_TRUE(result.Started);
    ASSERT_EQ(result.Output.size(), count);
    ASSERT_EQ(result.Errors.size(), count);
    // First, middle and last entries show that no line was lost or reordered; index i holds line i
    // + 1.
    for (const int i : {0, count / 2, count - 1}) {
        EXPECT_EQ(result.Output[i], QStringLiteral("output line %1").arg(i + 1));
        EXPECT_EQ(result.Errors[i], QStringLiteral("error line %1").arg(i + 1));
    }
}

TEST(RunCommand, RunsInTheWorkDir) {
    TTempDir dir;
    // pwd -P prints the physical path, so the expected value is canonicalised in case the temp dir
    // sits behind a symlink.
    const TCommandResult result = RunOnWorker({"pwd", "-P"}, dir.Path());
    EXPECT_EQ(result.Output, QStringList{QFileInfo(dir.Path()).canonicalFilePath()});
}

TEST(RunCommand, ArgumentsArriveUnchanged) {
    TTempDir dir;
    WriteScript(dir.File("args"), "printf '[%s]\\n' \"$@\"");
    // Spaces, quotes, an empty string, a tab, non-ASCII text and shell characters must all arrive
    // as single untouched arguments, so no shell may stand between the runner and the child.
    const QStringList arguments{"two words", "say \"hi\"",    "",
                                "tab\there", "\u00FCber 'q'", "$HOME;*"};
    const TCommandResult result = RunOnWorker(QStringList{dir.File("args")} + arguments);
    QStringList expected;
    for (const QString& argument : arguments)
        expected << u'[' + argument + u']';
    EXPECT_EQ(result.Output, expected);
}

TEST(RunCommand, BareNameIsLookedForInTheProgramFolderFirst) {
    TTempDir local;
    WriteScript(local.File("exiftool"), "echo local copy");
    TTempDir notExecutable;
    fixtures::WriteBytes(notExecutable.File("exiftool"), "echo not run\n");

    // The local script wins over any exiftool on the search path.
    EXPECT_EQ(RunOnWorker({"exiftool", "-ver"}, {}, local.Path()).Output,
              QStringList{"local copy"});
    // A program folder without a usable copy falls back to the search path.
    for (const QString& folder : {notExecutable.Path(), QString()}) {
        // The real exiftool prints its version, which is neither script's output.
        const TCommandResult result = RunOnWorker({"exiftool", "-ver"}, {}, folder);
        ASSERT_EQ(result.Output.size(), 1);
        EXPECT_NE(result.Output[0], "local copy");
        EXPECT_NE(result.Output[0], "not run");
    }
}

TEST(ExifToolPresent, NeedsAnExecutableFile) {
    TTempDir withScript, withPlainFile, withFolder, empty;
    WriteScript(withScript.File("exiftool"), "exit 0");
    fixtures::WriteBytes(withPlainFile.File("exiftool"), "");
    ASSERT_TRUE(QDir(withFolder.Path()).mkdir("exiftool"));

    // ExifToolPath is the program folder joined with "exiftool", whether or not a usable file is
    // there.
    EXPECT_EQ(ExifToolPath(withScript.Path()), withScript.File("exiftool"));
    EXPECT_TRUE(ExifToolPresent(withScript.Path()));
    EXPECT_FALSE(ExifToolPresent(withPlainFile.Path()));
    // A folder named exiftool is rejected even though folders carry an execute bit.
    EXPECT_FALSE(ExifToolPresent(withFolder.Path()));
    EXPECT_FALSE(ExifToolPresent(empty.Path()));
}

// --- The real ExifTool ------------------------------------------------------------------

TEST(RealExifTool, VersionOnStandardOutput) {
    const TCommandResult result = RunOnWorker({"exiftool", "-ver"});
    ASSERT_TRUE(result.Started);
    ASSERT_EQ(result.Output.size(), 1);
    // A version such as "12.76" is digits, a dot and digits on one line.
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+$").match(result.Output[0]).hasMatch())
        << result.Output[0].toStdString();
    EXPECT_TRUE(result.Errors.isEmpty());
    // Once RunCommand has returned, no child is recorded as running any more.
    EXPECT_FALSE(ExifToolRunning());
}

TEST(RealExifTool, MissingFileIsAnErrorOnStandardError) {
    TTempDir dir;
    // A space and quotes in the name check that the error message repeats the full path unchanged.
    const QString missing = dir.File("no such \"file\".jpg");
    const TCommandResult result = RunOnWorker({"exiftool", missing}, dir.Path());
    ASSERT_TRUE(result.Started);
    const QString errors = JoinLines(result.Errors);
    EXPECT_TRUE(ContainsTextAscii(errors, "error")) << errors.toStdString();
    EXPECT_TRUE(errors.contains(missing)) << errors.toStdString();
}

TEST(RealExifTool, UnknownTagIsAWarningOnly) {
    TTempDir dir;
    const QString jpeg = dir.File("copy.jpg");
    fixtures::CopyFile(SampleJpeg, jpeg);
    const QByteArray before = fixtures::FileDigest(jpeg);

    const TCommandResult result =
        RunOnWorker({"exiftool", "-overwrite_original", "-VantrelNoSuchTag=1", jpeg}, dir.Path());
    ASSERT_TRUE(result.Started);
    const QString errors = JoinLines(result.Errors);
    EXPECT_TRUE(ContainsTextAscii(errors, "warning")) << errors.toStdString();
    EXPECT_FALSE(ContainsTextAscii(errors, "error")) << errors.toStdString();
    EXPECT_EQ(fixtures::FileDigest(jpeg), before);
}

TEST(RunCommand, TerminateEndsARunningChild) {
    // With nothing running there is nothing to end, so the call reports false.
    EXPECT_FALSE(TerminateExifTool());
    // The child is not ExifTool: TerminateExifTool ends whatever RunCommand is running.
    TWorkerRun run({"sleep", "600"});
    ASSERT_TRUE(WaitUntil([] { return ExifToolRunning(); }));
    EXPECT_TRUE(TerminateExifTool());
    ASSERT_TRUE(run.Wait()) << "the child was not ended";
    EXPECT_TRUE(run.Result().Started);
    EXPECT_FALSE(ExifToolRunning());
    EXPECT_FALSE(TerminateExifTool());
    // Stopped tells a run ended by TerminateExifTool from one that ended by itself.
    EXPECT_TRUE(run.Result().Stopped);
}

// A child can get to work before its runner knows its pid: a terminate asked for as soon as
// the child shows a sign of life must end it all the same. Tried many times, for the race.
TEST(RunCommand, TerminateReachesAChildThatHasJustStarted) {
    TTempDir dir;
    for (int round = 0; round < 30; ++round) {
        // A new marker per round, so a file left by an earlier round cannot satisfy the wait.
        const QString marker = dir.File(QStringLiteral("started-%1").arg(round));
        // The marker becomes $0 of the script, and exec replaces the shell with sleep in the same
        // process, so the child that was started is the one that must be ended.
        TWorkerRun run({"sh", "-c", "touch \"$0\"; exec sleep 600", marker});
        ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(marker); }));
        EXPECT_TRUE(TerminateExifTool());
        ASSERT_TRUE(run.Wait()) << "round " << round << ": the child was not ended";
        EXPECT_TRUE(run.Result().Stopped);
    }
    // A run that ends by itself after thirty stopped runs must not inherit Stopped from them.
    TWorkerRun ended({"true"});
    ASSERT_TRUE(ended.Wait());
    EXPECT_FALSE(ended.Result().Stopped);
}

TEST(ExifToolFilesNotWritten, CountsWhatTheSummaryLeavesOut) {
    // Builds a result from the three fields the count looks at.
    const auto result = [](bool AStarted, bool AStopped, const QStringList& AOutput) {
        TCommandResult r;
        r.Started = AStarted;
        r.Stopped = AStopped;
        r.Output = AOutput;
        return r;
    };
    const struct {
        TCommandResult Result;
        int Expected;
    } cases[] = {
        {result(false, false, {}), 5},
        {result(true, true, {"    5 image files updated"}), 5},
        {result(true, false, {"    5 image files updated"}), 0},
        {result(true, false, {"    3 image files updated", "    1 image files unchanged"}), 1},
        {result(true, false,
                {"    3 image files updated", "    2 files weren't updated due to errors"}),
         2},
        {result(true, false, {"    1 image files unchanged", "    4 image files updated"}), 0},
        {result(true, false, {}), 5}, // no summary: nothing is known to be written
        {result(true, false, {"   12 image files updated"}), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExifToolFilesNotWritten(c.Result, 5), c.Expected)
            << c.Result.Output.join(u'|').toStdString();
}

TEST(ExifToolFileArgument, IsAbsoluteSoNeverAnOption) {
    // Each path, relative or not, comes back absolute, so one beginning with '-' cannot be read as
    // an option.
    for (const QString& path :
         {QStringLiteral("-out/x.jpg"), QStringLiteral("a.jpg"), QStringLiteral("/abs/-x.jpg")})
        EXPECT_TRUE(ExifToolFileArgument(path).startsWith(u'/')) << path.toStdString();
    EXPECT_TRUE(HasExifToolFormatCode(QStringLiteral("/a/out%d/x.jpg")));
    EXPECT_TRUE(HasExifToolFormatCode(QStringLiteral("P2_50%e.xmp")));
    EXPECT_TRUE(HasExifToolFormatCode(QStringLiteral("x%-2.1f")));
    // "%%" does not shield the code that follows it.
    EXPECT_TRUE(HasExifToolFormatCode(QStringLiteral("x%%d")));
    EXPECT_FALSE(HasExifToolFormatCode(QStringLiteral("50% off, 100%.jpg")));
    // '%' followed by a space, by '.' or at the end, and "%x" and "%y", are not codes.
    EXPECT_FALSE(HasExifToolFormatCode(QStringLiteral("%x%y%")));
}

// ExifTool has no escape for a literal '%' in the -TagsFromFile source: a name that holds one
// of its codes is handed over as a link, and the tags come from that very file.
TEST(RealExifTool, ASourceWithPercentCodesIsReadLiterally) {
    TTempDir dir;
    // The folder name holds a format code, a space, quotes and non-ASCII letters, so the source
    // path cannot be handed over as it stands.
    const QString folder = dir.File(QStringLiteral("src%d my \"pics\" Ünï"));
    QDir().mkpath(folder);
    const QString target = dir.File(QStringLiteral("target.jpg"));
    for (const QString& name : {QStringLiteral("P2_50%e.jpg"), QStringLiteral("plain.jpg")}) {
        const QString source = folder + u'/' + name;
        fixtures::CopyFile(SampleJpeg, source);
        // Each source is labelled with its own file name, so the label copied to the target shows
        // which file was read.
        ASSERT_TRUE(
            RunOnWorker({"exiftool", "-overwrite_original", "-XMP:Label=" + name, source}).Started);
        fixtures::CopyFile(SampleJpeg, target);
        QString linkFolder;
        {
            const TExifToolSourceFile argument(source);
            EXPECT_FALSE(HasExifToolFormatCode(argument.Argument()));
            // The argument's parent folder is remembered here, while the object still exists, so
            // the check after the scope can find it gone.
            linkFolder = QFileInfo(argument.Argument()).path();
            const TCommandResult result =
                RunOnWorker({"exiftool", "-overwrite_original", "-TagsFromFile",
                             argument.Argument(), "-XMP:Label", target});
            ASSERT_TRUE(result.Started);
            EXPECT_FALSE(ExifToolReportedError(result.Errors))
                << JoinLines(result.Errors).toStdString();
        }
        // The target carries exactly the source's label, so the tags came from that source and not
        // from a name ExifTool expanded.
        EXPECT_EQ(fixtures::ExifToolValues(target, {QStringLiteral("-Label")}),
                  QStringList({name}));
        EXPECT_FALSE(QFileInfo::exists(linkFolder)) << "the link goes with its object";
    }
    const QString plain = dir.File(QStringLiteral("plain 50% off.jpg"));
    // A name whose '%' starts no code, as in "50% off", is handed over unchanged.
    EXPECT_EQ(TExifToolSourceFile(plain).Argument(), plain);
}

} // namespace
} // namespace vantrel

TEST(ExifToolErrors, WarningsThatSpeakOfErrorsAreNoErrors) {
    using vantrel::ExifToolReportedError;
    // An empty list holds no error.
    EXPECT_FALSE(ExifToolReportedError({}));
    EXPECT_FALSE(ExifToolReportedError({QStringLiteral(
        "Warning: [Minor] Bad MakerNotes offset - Ignore minor errors to decode")}));
    // Lines opening with "Warning", in any case and after leading spaces, are no errors even when
    // they mention errors.
    EXPECT_FALSE(ExifToolReportedError({QStringLiteral("  warning: no writable tags set")}));
    EXPECT_TRUE(ExifToolReportedError(
        {QStringLiteral("Warning: x"), QStringLiteral("Error: File not found - a.jpg")}));
    // "Error" at the start counts even without a colon.
    EXPECT_TRUE(ExifToolReportedError({QStringLiteral("Error opening file")}));
}
