/*
 * Tests for TJob, driven through a subclass whose Execute runs a lambda given by each test. The
 * lambda reaches the job's protected logging, status, item and counter members, so a test can
 * script what a real job does. RunToEnd starts the job and blocks until it finishes. The tests
 * then read the public counters, the failure state and what the sink recorded, covering log lines,
 * escaping exceptions, cancellation and per-item outcomes.
 */
#include "jobs/U_Job.h"

#include "fixtures/QtPrinters.h"
#include "fixtures/RecordingSink.h"
#include "tools/U_Errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace vantrel;
using fixtures::TRecordingSink;

namespace {

// A job whose body is given by the test.
class TScriptedJob : public TJob {
public:
    // The using declarations lift TJob's protected members to public, so the test lambdas can call
    // and change them directly.
    TScriptedJob(IJobSink& ASink, std::function<void(TScriptedJob&)> ABody)
        : TJob(ASink), FBody(std::move(ABody)) {}

    using TJob::AddLog;
    using TJob::BeginItem;
    using TJob::FErrorCount;
    using TJob::FPosition;
    using TJob::FSkipCount;
    using TJob::FSuccessCount;
    using TJob::SetItemWritten;
    using TJob::SetStatus;

protected:
    // Runs the scripted body with the job itself as its argument, so the lambda acts exactly where
    // a real job's work would run.
    void Execute() override { FBody(*this); }

private:
    std::function<void(TScriptedJob&)> FBody;
};

// An ASSERT failing inside a void helper returns only from the helper, so after a 30-second
// timeout the calling test still runs its expectations.
void RunToEnd(TJob& AJob) {
    AJob.start();
    ASSERT_TRUE(AJob.wait(QDeadlineTimer(30000)));
}

} // namespace

TEST(Job, RunsItsBodyOnItsOwnThreadAndCounts) {
    TRecordingSink sink;
    Qt::HANDLE bodyThread = nullptr;
    TScriptedJob job(sink, [&](TScriptedJob& j) {
        bodyThread = QThread::currentThreadId();
        j.AddLog(QStringLiteral("  Searching Metadata ..."));
        // With true, the text is appended to the previous log line, so the sink receives one
        // joined line.
        j.AddLog(QStringLiteral(" found: XMP"), true);
        ++j.FSuccessCount;
        // One counted error makes Failed() true without any exception, and FailureReason stays
        // empty.
        ++j.FErrorCount;
        j.FPosition = 2;
    });
    RunToEnd(job);
    EXPECT_NE(bodyThread, QThread::currentThreadId());
    EXPECT_EQ(sink.Log(), QStringList({"  Searching Metadata ... found: XMP"}));
    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_EQ(job.Position(), 2);
    EXPECT_TRUE(job.Failed());
    EXPECT_TRUE(job.FailureReason().isEmpty());
}

TEST(Job, AnEscapingErrorEndsTheJobAndIsLogged) {
    TRecordingSink sink;
    TScriptedJob job(sink, [](TScriptedJob& j) {
        ++j.FSuccessCount;
        throw EError(QStringLiteral("File not found \"/x/y.lrcat\""));
    });
    RunToEnd(job);
    EXPECT_EQ(job.SuccessCount(), 1); // what was counted until then stays
    EXPECT_EQ(job.FailureReason(), QStringLiteral("File not found \"/x/y.lrcat\""));
    EXPECT_TRUE(job.Failed());
    // The escaping error reaches the log as its message prefixed with "Error: ".
    EXPECT_EQ(sink.Log(), QStringList({"Error: File not found \"/x/y.lrcat\""}));

    // An exception that is not an EError also ends the job; its what() text becomes the failure
    // reason.
    TScriptedJob foreign(sink, [](TScriptedJob&) { throw std::runtime_error("bad_alloc-ish"); });
    RunToEnd(foreign);
    EXPECT_EQ(foreign.FailureReason(), QStringLiteral("bad_alloc-ish"));
}

TEST(Job, CancelIsSeenByTheBodyAndShowsInTheTotals) {
    TRecordingSink sink;
    std::atomic<int> itemsDone{0};
    TScriptedJob job(sink, [&](TScriptedJob& j) {
        // A million steps of 100 µs each would take about 100 s, far beyond the 30 s wait, so
        // finishing in time shows the body saw Cancelled().
        for (int i = 0; i < 1000000 && !j.Cancelled(); ++i) {
            ++itemsDone;
            QThread::usleep(100);
        }
    });
    job.start();
    // Waits until the body has counted one item, so Cancel lands while the loop is running rather
    // than before it starts.
    while (itemsDone == 0)
        QThread::usleep(100);
    job.Cancel();
    ASSERT_TRUE(job.wait(QDeadlineTimer(30000)));
    EXPECT_LT(itemsDone, 1000000);
    EXPECT_TRUE(job.Totals().Cancelled);
}

namespace {

// Keeps the item outcomes a job hands its sink.
class TItemSink : public TRecordingSink {
public:
    // Stores a copy of each outcome so the test can compare source, written file and reason.
    void ItemDone(const TItemOutcome& AItem) override { Items.push_back(AItem); }
    std::vector<TItemOutcome> Items;
};

} // namespace

// Every step of a counter is one item for the sink: its source, the file written when it went
// through, and the last line logged for it when it did not.
TEST(Job, EveryCountedItemReachesTheSinkWithItsReason) {
    TItemSink sink;
    TScriptedJob job(sink, [](TScriptedJob& j) {
        j.BeginItem(QStringLiteral("/p/a.CR2"), QStringLiteral("/p/a.xmp"));
        j.SetStatus(QStringLiteral("Extracting rating for \"a.CR2\" ..."));
        j.AddLog(QStringLiteral(" [3]"), true);
        ++j.FSuccessCount;
        j.BeginItem(QStringLiteral("/p/b.CR2"), QStringLiteral("/p/b.xmp"));
        j.SetStatus(QStringLiteral("  no rating found, skipped"));
        ++j.FSkipCount;
        j.BeginItem(QStringLiteral("/p/c.CR2"));
        j.AddLog(QStringLiteral("Error saving XMP: disk full"));
        j.SetStatus(QStringLiteral("not logged"), false);
        j.SetItemWritten(QStringLiteral("/p/c.xmp"));
        ++j.FErrorCount;
    });
    RunToEnd(job);
    ASSERT_EQ(sink.Items.size(), 3u);
    // Turns an outcome into text; Outcome 0, 1 and 2 match the success, skip and error counters
    // each item bumped.
    const auto row = [](const TItemOutcome& AItem) {
        return QStringList(
            {QString::number(int(AItem.Outcome)), AItem.Source, AItem.Written, AItem.Reason});
    };
    // A successful item keeps the file named at BeginItem and has no reason, although a status was
    // set.
    EXPECT_EQ(row(sink.Items[0]), QStringList({"0", "/p/a.CR2", "/p/a.xmp", ""}));
    // A skipped item drops its planned file, and its reason is the status with the leading spaces
    // trimmed.
    EXPECT_EQ(row(sink.Items[1]), QStringList({"1", "/p/b.CR2", "", "no rating found, skipped"}));
    // The failed item's reason is its last logged line, not the status set with false, and the
    // file from SetItemWritten is not reported.
    EXPECT_EQ(row(sink.Items[2]),
              QStringList({"2", "/p/c.CR2", "", "Error saving XMP: disk full"}));
    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_EQ(job.SkipCount(), 1);
    EXPECT_EQ(job.ErrorCount(), 1);
}
