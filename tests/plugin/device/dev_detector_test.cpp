/*
 * Tests the detector, which times a stage from Begin to End and, when given a forecast, reports a
 * run that outlasts it together with a stack print. The tests drive it through the Device table
 * and judge it mostly by the captured log, whose lines they parse or compare word for word.
 * Overruns are found by a countdown timer and not by End, so tests wait for log lines before they
 * count them. A detector must be created before Begin, and the fixture destroys whatever a test
 * leaves. The last two tests work without the fixture because they control Init and Deinit
 * themselves.
 */
#include <android/log.h>
#include <limits.h>
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "sysroot.h"

using namespace capbokeh_test;
using namespace std::chrono_literals;

namespace {

const char kTimeOut[] = "PERFORMANCE TIME OUT ERROR ";
const char kStackEnd[] =
    "[-------------------------------------SYSTEM STACK END  "
    "--------------------------------------]";
// Start of the line that tells of a full watch list; tests look for it to prove that entries do
// not pile up.
const char kListOverflow[] = "m_detector_id_timeout_num ID err =[";

long NowMs() { return Device->time->GetTimestampMs(); }

// Waits on the Device millisecond clock, yielding the processor between reads. The wait lasts at
// least ms on that clock, and 0 returns at once.
void LetClockPass(long ms) {
    const long until = NowMs() + ms;
    while (NowMs() < until) std::this_thread::yield();
}

bool StartsWith(const std::string& text, const std::string& head) {
    // Searching backwards from position 0 can match only at the start, so the rest of a long line
    // is not scanned.
    return text.rfind(head, 0) == 0;
}

// Declared apart from its definition because GCC does not accept the attribute after the parameter
// list of a definition. It lets the compiler check arguments against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // Longer text is cut to 2047 characters; vsnprintf still ends it with a zero.
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    return text;
}

// The values of a "PERFORMANCE TIME OUT ERROR" line.
struct TimeOut {
    int pid = 0;
    int tid = 0;
    std::string startText;
    long forecast = 0;
    long exceed = 0;
    std::string trace;
};

// Succeeds only if all six values convert. A bracketed text needs at least one character, so an
// empty start time or trace gives false. The output may be partly filled even then, so callers
// must test the result first.
bool ParseTimeOut(const std::string& message, TimeOut* out) {
    // The widths in the format, 63 and 255, leave one byte in each buffer for the terminating
    // zero.
    char startText[64] = {};
    char trace[256] = {};
    int fields = sscanf(message.c_str(),
                        "PERFORMANCE TIME OUT ERROR %d %d[START][%63[^]]]FORECAST[%ld]EXCEED[%ld]"
                        "MS[%255[^]]]",
                        &out->pid, &out->tid, startText, &out->forecast, &out->exceed, trace);
    out->startText = startText;
    out->trace = trace;
    return fields == 6;
}

// The start time text of a START or END line: the first bracketed value.
std::string StartTextOf(const std::string& message) {
    size_t open = message.find('[');
    // Without a '[' the search starts at npos and finds nothing, so both positions are checked
    // below. For "a[10:00]b[c]", open is 1 and close is 7, which gives the five characters
    // "10:00".
    size_t close = message.find(']', open);
    return open == std::string::npos || close == std::string::npos
               ? ""
               : message.substr(open + 1, close - open - 1);
}

// Gives each test zeroed ids, short forms of Create and Begin, and readers that turn the captured
// log into values. Cleanup goes through pointers to the id variables, so it sees their values at
// the end of the test.
class DetectorTest : public RuntimeTest {
protected:
    long Create(long* id, const char* name = "detector") {
        // Noted before the call, so a later ASSERT cannot skip the cleanup. The variable must
        // outlive the test body, which is why tests use ids_ and not locals.
        created_.push_back(id);
        return Device->detector->Create(id, DEV_TRACE(name));
    }
    // The logged position is the one in this helper; tests that check file and line call
    // Device->detector->Begin directly.
    long Begin(long id, const char* trace, unsigned long forecast) {
        return Device->detector->Begin(id, DEV_DETECTOR_CALLER, trace, forecast);
    }
    void TearDown() override {
        for (long* id : created_) {
            // Destroy sets the variable to 0, so an id noted twice, or already destroyed by the
            // test, is skipped.
            if (*id != 0) Device->detector->Destroy(id);
        }
        // Undoes a Stop_All whose test failed before its own Start_All, and must come before the
        // base class takes the runtime down.
        Device->timer->Start_All();
        RuntimeTest::TearDown();
    }
    // Time-out lines of runs with this trace text.
    std::vector<TimeOut> TimeOutsOf(const std::string& trace) const {
        std::vector<TimeOut> found;
        for (const std::string& message : log_->messages()) {
            TimeOut timeOut;
            // The trace must match in full, so the size of the result is the number of reports for
            // runs with that text.
            if (StartsWith(message, kTimeOut) && ParseTimeOut(message, &timeOut) &&
                timeOut.trace == trace) {
                found.push_back(timeOut);
            }
        }
        return found;
    }
    // Waits for the time-out of the run with this trace and its stack print.
    bool WaitTimeOut(const std::string& trace, size_t stackPrints) const {
        // Waits in two steps because the stack is printed after the time-out line; going on after
        // the first could count or clear the log in the middle of a report. stackPrints is the
        // total since the log was last cleared, not the number for this run. Each step has its own
        // limit of 10 seconds.
        return log_->waitFor(
                   [&](const LogLine& line) {
                       TimeOut timeOut;
                       return ParseTimeOut(line.message(), &timeOut) && timeOut.trace == trace;
                   },
                   1, 10s) &&
               log_->waitForMessage(kStackEnd, stackPrints, 10s);
    }
    std::vector<std::string> MessagesStartingWith(const std::string& head) const {
        std::vector<std::string> found;
        for (const std::string& message : log_->messages()) {
            if (StartsWith(message, head)) found.push_back(message);
        }
        return found;
    }
    // Clears the log first, so lines captured earlier are lost and any check on them must come
    // before this call. Returns an empty string if the detector has no line.
    std::string ReportLineOf(long id) {
        log_->clear();
        {
            LogLevelScope info(DEV_LOG_INFO);
            EXPECT_EQ(Device->detector->Report(), 0);
        }
        // The report prints the id plus one: detector 1 appears as [2].
        auto lines = MessagesStartingWith("[---DETECTOR [" + std::to_string(id + 1) + "]");
        return lines.empty() ? "" : lines.front();
    }

    // Zero means no detector. The array has a fixed place in the fixture, so the pointers kept in
    // created_ stay valid.
    std::array<long, DEV_DETECTOR_NUM_MAX + 1> ids_{};
    std::vector<long*> created_;
};

TEST_F(DetectorTest, BeginAndEndLogTheRunAtTheCallersPosition) {
    ASSERT_EQ(Create(&ids_[0]), 0);
    LogLevelScope info(DEV_LOG_INFO);
    const int pid = getpid();
    const int tid = static_cast<int>(DevSystem_Tid());
    std::vector<long> durations;
    // Both rounds use the same detector, so the second END line must cover both runs: durations of
    // 0 and 20 give AVG 10.00, MAX 20.00 and MIN 0.00.
    for (long spin : {0L, 20L}) {
        SCOPED_TRACE(spin);
        log_->clear();
        // Must stay directly above the Begin call, or the line number expected in the log prefix
        // is wrong.
        const unsigned int line = __LINE__ + 1;
        ASSERT_EQ(Device->detector->Begin(ids_[0], __FILE__, line, pid, tid, "stage A", 500), 0);
        LetClockPass(spin);
        const long duration = Device->detector->End(ids_[0]);
        EXPECT_GE(duration, spin);
        durations.push_back(duration);

        const std::vector<LogLine> lines = log_->online();
        ASSERT_EQ(lines.size(), 2u);
        // The start time cannot be known beforehand, so it is taken from the START line and the
        // END line must then repeat it.
        const std::string startText = StartTextOf(lines[0].message());
        EXPECT_EQ(lines[0].message(),
                  Format("PERFORMANCE START %4d  %4d[%s]FORECAST[500]MS[stage A]", pid, tid,
                         startText.c_str()));
        long total = 0;
        long longest = 0;
        long shortest = durations.front();
        for (long d : durations) {
            total += d;
            longest = std::max(longest, d);
            shortest = std::min(shortest, d);
        }
        EXPECT_EQ(lines[1].message(),
                  Format("PERFORMANCE END   %4d  %4d[%s]ACTUAL[%.2f] AVG:[%.2f] MAX:[%.2f] "
                         "MIN:[%.2f][stage A]",
                         pid, tid, startText.c_str(), static_cast<double>(duration),
                         static_cast<double>(total) / static_cast<double>(durations.size()),
                         static_cast<double>(longest), static_cast<double>(shortest)));
        for (const LogLine& logged : lines) {
            // The prefix names the caller's file and line, with no function.
            EXPECT_NE(logged.text.find(Format("[dev_detector_test.cpp][()]:[%u] ", line)),
                      std::string::npos)
                << logged.text;
            EXPECT_EQ(logged.priority, ANDROID_LOG_INFO);
        }
    }
}

TEST_F(DetectorTest, OverrunIsReportedOnceWithTheStackOfTheBeginThread) {
    ASSERT_EQ(Create(&ids_[0]), 0);
    ASSERT_EQ(Create(&ids_[1]), 0);
    const unsigned int line = __LINE__ + 1;
    ASSERT_EQ(Device->detector->Begin(ids_[0], __FILE__, line, getpid(), DevSystem_Tid(),
                                      "short stage", 40),
              0);
    // The deadlines lie well apart, so the first report is due long before the second and the two
    // come from different passes.
    ASSERT_EQ(Begin(ids_[1], "long stage", 300), 0);
    ASSERT_TRUE(WaitTimeOut("short stage", 1));
    // The pass that reports the second run would report the first again if
    // its watch had not been dropped.
    ASSERT_TRUE(WaitTimeOut("long stage", 2));

    const std::vector<TimeOut> shortRuns = TimeOutsOf("short stage");
    ASSERT_EQ(shortRuns.size(), 1u);
    EXPECT_EQ(shortRuns[0].pid, getpid());
    EXPECT_EQ(shortRuns[0].tid, static_cast<int>(DevSystem_Tid()));
    EXPECT_EQ(shortRuns[0].forecast, 40);
    EXPECT_GE(shortRuns[0].exceed, 40) << "time since Begin, not the excess";
    // Shows that the report came from the run's own deadline and did not wait for the 300 ms of
    // the other.
    EXPECT_LT(shortRuns[0].exceed, 300);
    const std::vector<TimeOut> longRuns = TimeOutsOf("long stage");
    ASSERT_EQ(longRuns.size(), 1u);
    EXPECT_GE(longRuns[0].exceed, 300);

    // The order matters here: the time-out line, the stack header with process and thread, then
    // the frames.
    const std::vector<LogLine> lines = log_->online();
    size_t at = 0;
    while (at < lines.size() && !StartsWith(lines[at].message(), kTimeOut)) at++;
    // Makes sure that the header and the first frame, at + 1 and at + 2, exist before they are
    // read.
    ASSERT_LT(at + 3, lines.size());
    EXPECT_EQ(lines[at].priority, ANDROID_LOG_ERROR);
    EXPECT_NE(lines[at].text.find(Format("[dev_detector_test.cpp][()]:[%u] ", line)),
              std::string::npos)
        << lines[at].text;
    EXPECT_EQ(lines[at + 1].message(),
              Format("[-------------------------------------SYSTEM STACK SATRT PID TID   %4d  "
                     "%4d-------------------]",
                     static_cast<int>(getpid()), static_cast<int>(DevSystem_Tid())));
    // Frames of this (waiting) thread, not a failed capture.
    EXPECT_TRUE(StartsWith(lines[at + 2].message(), "BOKEH_CAPTURE: #00 pc "))
        << lines[at + 2].message();

    // Drops the reports checked above, so the counts below cover only what End writes.
    log_->clear();
    LogLevelScope info(DEV_LOG_INFO);
    const long shortDuration = Device->detector->End(ids_[0]);
    EXPECT_GE(shortDuration, 300) << "End still measures the whole run";
    // The second run is still open at this point, so a single END line is expected.
    EXPECT_EQ(MessagesStartingWith("PERFORMANCE END ").size(), 1u);
    EXPECT_GE(Device->detector->End(ids_[1]), 300);
    EXPECT_EQ(TimeOutsOf("short stage").size(), 0u);
}

// An overrun is reported once, however many countdown passes follow it, and
// the same detector begun again is watched for its new run only.
TEST_F(DetectorTest, AReportedOverrunIsNotReportedAgainByLaterPasses) {
    ASSERT_EQ(Create(&ids_[0]), 0);
    ASSERT_EQ(Create(&ids_[1]), 0);
    ASSERT_EQ(Begin(ids_[0], "stuck", 30), 0);
    ASSERT_TRUE(WaitTimeOut("stuck", 1));
    // Counts the reports so far. It gives WaitTimeOut its running total of stack prints and also
    // makes the trace names unique.
    size_t reports = 1;
    // Each overrun of the other detector is one more countdown pass.
    auto morePasses = [&](int count) {
        for (int i = 0; i < count; i++) {
            // A new name for each pass, because the line of an earlier pass would satisfy the wait
            // at once.
            const std::string trace = "pass " + std::to_string(reports);
            ASSERT_EQ(Begin(ids_[1], trace.c_str(), 15), 0);
            ASSERT_TRUE(WaitTimeOut(trace, ++reports)) << trace;
            Device->detector->End(ids_[1]);
        }
    };
    morePasses(4);
    EXPECT_EQ(TimeOutsOf("stuck").size(), 1u);

    Device->detector->End(ids_[0]);
    // The second run has its own trace, so a report from a leftover watch of the first would show
    // up under "stuck".
    ASSERT_EQ(Begin(ids_[0], "again", 30), 0);
    ASSERT_TRUE(WaitTimeOut("again", ++reports));
    morePasses(3);
    EXPECT_EQ(TimeOutsOf("stuck").size(), 1u);
    EXPECT_EQ(TimeOutsOf("again").size(), 1u);
    // One report for "stuck", four passes, one for "again" and three passes make nine.
    EXPECT_EQ(log_->count(kStackEnd), reports) << "one stack print per report";
    Device->detector->End(ids_[0]);
}

// Paused, the time-out pass runs only inside the pass of this thread's
// Stop: both overdue runs must be reported by that one pass.
TEST_F(DetectorTest, TwoRunsDueInOneExpiryAreBothReportedInThatPass) {
    ASSERT_EQ(Create(&ids_[0]), 0);
    ASSERT_EQ(Create(&ids_[1]), 0);
    // Serves only to be stopped later: Stop runs a timer pass on this thread.
    long idleTimer = 0;
    ASSERT_EQ(Device->timer->Create(&idleTimer, [](long, void*) {}, nullptr, DEV_TRACE("idle")),
              0);
    // Paused before the Begins, so no pass can report one run before the other is due as well.
    ASSERT_EQ(Device->timer->Stop_All(), 0);
    ASSERT_EQ(Begin(ids_[0], "first", 30), 0);
    ASSERT_EQ(Begin(ids_[1], "second", 30), 0);
    // 40 ms takes both runs past their 30 ms forecasts while nothing looks at them.
    LetClockPass(40);
    EXPECT_EQ(TimeOutsOf("first").size(), 0u) << "no pass ran yet";
    ASSERT_EQ(Device->timer->Stop(idleTimer), 0);
    EXPECT_EQ(TimeOutsOf("first").size(), 1u);
    EXPECT_EQ(TimeOutsOf("second").size(), 1u);
    EXPECT_EQ(log_->count(kStackEnd), 2u);
    ASSERT_EQ(Device->timer->Start_All(), 0);
    Device->detector->End(ids_[0]);
    Device->detector->End(ids_[1]);
    ASSERT_EQ(Device->timer->Destroy(&idleTimer), 0);
}

TEST_F(DetectorTest, RunsWithoutForecastOrEndedInTimeAreNeverReported) {
    ASSERT_EQ(Create(&ids_[0]), 0);
    ASSERT_EQ(Create(&ids_[1]), 0);
    ASSERT_EQ(Create(&ids_[2]), 0);
    ASSERT_EQ(Begin(ids_[0], "no forecast", 0), 0);  // sits at the front of the list
    ASSERT_EQ(Begin(ids_[1], "in time", 80), 0);
    Device->detector->End(ids_[1]);
    // This deadline lies beyond the 80 ms of the ended run, so a watch that End had left behind
    // would have fired before the wait is over.
    ASSERT_EQ(Begin(ids_[2], "overrun", 200), 0);
    ASSERT_TRUE(WaitTimeOut("overrun", 1));
    EXPECT_EQ(TimeOutsOf("no forecast").size(), 0u);
    EXPECT_EQ(TimeOutsOf("in time").size(), 0u);
    EXPECT_EQ(TimeOutsOf("overrun").size(), 1u);
    // Without a forecast the run is still timed. It began before the 200 ms run, so it lasted at
    // least as long.
    EXPECT_GE(Device->detector->End(ids_[0]), 200);
    Device->detector->End(ids_[2]);
}

TEST_F(DetectorTest, AbsurdForecastsAreNeverReportedAndKeepTheWatchWorking) {
    ASSERT_EQ(Create(&ids_[0]), 0);
    ASSERT_EQ(Create(&ids_[1]), 0);
    // All bits set wraps below the start time; the others do not, and the
    // last lies further ahead than a signed millisecond count can say.
    for (unsigned long forecast : {ULONG_MAX, 1UL << 62, ULONG_MAX / 4 * 3}) {
        SCOPED_TRACE(forecast);
        log_->clear();
        LogLevelScope debug(DEV_LOG_DEBUG);
        // Adding ULONG_MAX to the start time gives the start time minus one, which a plain
        // comparison would take for a deadline already past.
        ASSERT_EQ(Begin(ids_[0], "absurd", forecast), 0);
        ASSERT_EQ(Begin(ids_[1], "ordinary", 30), 0);
        ASSERT_TRUE(WaitTimeOut("ordinary", 1));
        EXPECT_EQ(TimeOutsOf("absurd").size(), 0u);
        // The countdown fired for the ordinary deadline, not over and over.
        size_t countdownFired = 0;
        for (const std::string& message : log_->messages()) {
            countdownFired += StartsWith(message, "[---TIMER ACTION START ") &&
                              message.find("][m_timer_Id][") != std::string::npos;
        }
        // A deadline wrongly taken as past would make the countdown expire again at once. The
        // limit leaves room for ordinary expiries but not for such a loop.
        EXPECT_LT(countdownFired, 20u);
        Device->detector->End(ids_[0]);
        Device->detector->End(ids_[1]);
    }
}

TEST_F(DetectorTest, BeginTwiceWithoutEndLeavesNoEntryBehind) {
    ASSERT_EQ(Create(&ids_[0]), 0);
    // Each round adds two entries; if End removed only one, the list would
    // overflow its 63 entries.
    for (int round = 0; round < 70; round++) {
        // The long forecast keeps these runs from falling due during the test, so End alone has to
        // remove the entries.
        ASSERT_EQ(Begin(ids_[0], "twice", 60000), 0);
        ASSERT_EQ(Begin(ids_[0], "twice", 60000), 0);
        Device->detector->End(ids_[0]);
    }
    // With one entry left per round, 70 rounds would pass the limit of 63; removing both keeps the
    // list short.
    EXPECT_EQ(MessagesStartingWith(kListOverflow).size(), 0u);
    EXPECT_EQ(TimeOutsOf("twice").size(), 0u);
}

TEST_F(DetectorTest, NullTraceStartsNothingAndEndMeasuresFromTheLastStart) {
    ASSERT_EQ(Create(&ids_[0]), 0);
    LogLevelScope info(DEV_LOG_INFO);
    log_->clear();
    // The call answers 0 although it starts nothing, so the return value does not show whether a
    // run began.
    EXPECT_EQ(Begin(ids_[0], nullptr, 10), 0);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"DETECTOR arg err"});
    // Longer than the 10 ms forecast, which would have run out here had the call been accepted.
    LetClockPass(30);
    EXPECT_GE(Device->detector->End(ids_[0]), 30) << "from the start time of Create";
    EXPECT_EQ(TimeOutsOf("").size(), 0u);
}

TEST_F(DetectorTest, TraceTextIsKeptOnlyWithOneTo127Characters) {
    ASSERT_EQ(Create(&ids_[0]), 0);
    LogLevelScope info(DEV_LOG_INFO);
    struct Case {
        std::string trace;
        std::string shown;
    };
    const std::string longest(127, 'a');
    // The order of the rows matters: a text that is empty or too long leaves the previous one in
    // place. The 128 and 300 character texts therefore show "first" and the 127 character text.
    const Case cases[] = {
        {"first", "first"},
        {std::string(128, 'b'), "first"},
        {"", "first"},
        {longest, longest},
        {std::string(300, 'c'), longest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace.size());
        log_->clear();
        ASSERT_EQ(Begin(ids_[0], c.trace.c_str(), 0), 0);
        Device->detector->End(ids_[0]);
        const auto starts = MessagesStartingWith("PERFORMANCE START ");
        ASSERT_EQ(starts.size(), 1u);
        // The closing bracket is part of the search, so a shortened or lengthened text does not
        // match.
        EXPECT_NE(starts[0].find("MS[" + c.shown + "]"), std::string::npos) << starts[0];
    }
}

TEST_F(DetectorTest, EverySixtiethEndLogsOneFrameRateLine) {
    ASSERT_EQ(Create(&ids_[0]), 0);
    LogLevelScope info(DEV_LOG_INFO);
    auto fpsLines = [&](const std::string& name) {
        return MessagesStartingWith("[" + name + "]FPS: ");
    };
    for (int i = 0; i < 59; i++) {
        ASSERT_EQ(Begin(ids_[0], "frame", 0), 0);
        Device->detector->End(ids_[0]);
    }
    // 59 Ends stay silent; the pair below is the sixtieth and writes the line.
    EXPECT_EQ(fpsLines("frame").size(), 0u);
    ASSERT_EQ(Begin(ids_[0], "frame", 0), 0);
    Device->detector->End(ids_[0]);
    const auto lines = fpsLines("frame");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].back(), ' ');
    const LogLine line = log_->find(lines[0]);
    EXPECT_EQ(line.priority, ANDROID_LOG_INFO);

    // Once the caller counts frames itself, End stops counting them.
    log_->clear();
    // Counts as the first manual frame, so the loop from 1 to 59 further down completes sixty.
    EXPECT_EQ(Device->detector->Fps(ids_[0], "manual"), 0);
    // Twice the number needed for a line, so if End still counted frames it would show under one
    // of the two names.
    for (int i = 0; i < 120; i++) {
        ASSERT_EQ(Begin(ids_[0], "frame", 0), 0);
        Device->detector->End(ids_[0]);
    }
    EXPECT_EQ(fpsLines("frame").size(), 0u);
    EXPECT_EQ(fpsLines("manual").size(), 0u);
    for (int i = 1; i < 60; i++) EXPECT_EQ(Device->detector->Fps(ids_[0], "manual"), 0);
    EXPECT_EQ(fpsLines("manual").size(), 1u);
    // Comes last because ReportLineOf clears the log that the counts above rely on.
    EXPECT_NE(ReportLineOf(ids_[0]).find("FPS NAME[manual]FPS EN[1]---]"), std::string::npos);
}

TEST_F(DetectorTest, ReportShowsANeverEndedDetectorWithMinimumMinusOne) {
    long& id = ids_[0];
    // Create is called directly here to know its line number, so the id has to be noted for
    // cleanup by hand.
    created_.push_back(&id);
    const unsigned int line = __LINE__ + 1;
    ASSERT_EQ(Device->detector->Create(&id, __FILE__, line, getpid(), DevSystem_Tid(), "watched"),
              0);
    log_->clear();
    {
        LogLevelScope info(DEV_LOG_INFO);
        ASSERT_EQ(Device->detector->Report(), 0);
    }
    // The empty brackets after pId are where the trace of a run goes, and no Begin has given one.
    // MIN stays at -1 until a run has ended, which sets it apart from a real duration of 0.
    EXPECT_EQ(log_->messages(),
              (std::vector<std::string>{
                  "[-------------------------------------DETECTOR REPORT "
                  "SATRT--------------------------------------]",
                  Format("[---DETECTOR [%d][watched][dev_detector_test.cpp][%u]pId[%p][]MAX[0MS]"
                         "MIN[-1MS]AVG[0MS]RUN[0]FPS NAME[]FPS EN[0]---]",
                         static_cast<int>(id) + 1, line, static_cast<void*>(&id)),
                  "[-------------------------------------DETECTOR REPORT END  "
                  "--------------------------------------]"}));
}

TEST_F(DetectorTest, ResetClearsTheTotalsButKeepsTheExtremes) {
    ASSERT_EQ(Create(&ids_[0]), 0);
    ASSERT_EQ(Begin(ids_[0], "measured", 0), 0);
    LetClockPass(15);
    const long first = Device->detector->End(ids_[0]);
    ASSERT_GE(first, 15);
    ASSERT_EQ(Begin(ids_[0], "measured", 0), 0);
    // Reset comes while the second run is open. RUN still shows 1 afterwards, because it tells
    // whether a run is open and is not one of the totals.
    EXPECT_EQ(Device->detector->Reset(ids_[0]), 0);
    const std::string afterReset = Format("MAX[%ldMS]MIN[%ldMS]AVG[0MS]RUN[1]", first, first);
    EXPECT_NE(ReportLineOf(ids_[0]).find(afterReset), std::string::npos)
        << ReportLineOf(ids_[0]);
    const long second = Device->detector->End(ids_[0]);
    // The average covers the second run alone. With a first run of 15 ms and a second of 0 it
    // reads 0; totals that had survived the Reset would give 7.
    EXPECT_NE(ReportLineOf(ids_[0]).find(Format("AVG[%ldMS]RUN[0]", second)), std::string::npos)
        << ReportLineOf(ids_[0]);
}

TEST_F(DetectorTest, SixtyFourthCreateFailsAndDoubleCreateKeepsTheId) {
    long previous = 0;
    // Ids start at 1 and 0 means none, so a table size of 64 leaves 63 usable ids.
    for (int i = 0; i < DEV_DETECTOR_NUM_MAX - 1; i++) {
        ASSERT_EQ(Create(&ids_[i]), 0) << i;
        EXPECT_EQ(ids_[i], previous + 1);
        previous = ids_[i];
    }
    log_->clear();
    // A value that Create would not hand out, to show that a failed Create leaves the variable
    // alone.
    ids_[63] = -3;
    EXPECT_EQ(Create(&ids_[63]), -1);
    EXPECT_EQ(ids_[63], -3);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"Create ID err"});
    // Back to 0, so TearDown does not try to destroy the made-up id.
    ids_[63] = 0;

    log_->clear();
    // With the table full a new detector would be refused with -1, so the 0 shows that the
    // existing one was recognised.
    EXPECT_EQ(Create(&ids_[5]), 0) << "a double create is answered with 0";
    EXPECT_EQ(ids_[5], 6);
    EXPECT_EQ(log_->find("DETECTOR double Create 6").priority, ANDROID_LOG_WARN);
    EXPECT_EQ(log_->messages().size(), 1u);
}

TEST_F(DetectorTest, DestroyedRunningDetectorIsNoLongerWatched) {
    ASSERT_EQ(Create(&ids_[0]), 0);
    ASSERT_EQ(Create(&ids_[1]), 0);
    const long destroyedId = ids_[0];
    ASSERT_EQ(Begin(ids_[0], "destroyed", 40), 0);
    // Destroyed without End, while its run is still being watched.
    EXPECT_EQ(Device->detector->Destroy(&ids_[0]), 0);
    EXPECT_EQ(ids_[0], 0);
    // The 150 ms wait runs well past the 40 ms deadline of the destroyed run, so a report for it
    // would be in the log by then.
    ASSERT_EQ(Begin(ids_[1], "watched", 150), 0);
    ASSERT_TRUE(WaitTimeOut("watched", 1));
    EXPECT_EQ(TimeOutsOf("destroyed").size(), 0u);
    Device->detector->End(ids_[1]);
    // The id is handed out again; its End also removes the stale entry.
    ASSERT_EQ(Create(&ids_[2]), 0);
    // The lowest id has become free and is given out again, so an entry left under that id now
    // belongs to a new detector.
    EXPECT_EQ(ids_[2], destroyedId);
    ASSERT_EQ(Begin(ids_[2], "reused", 60000), 0);
    Device->detector->End(ids_[2]);
    EXPECT_EQ(MessagesStartingWith(kListOverflow).size(), 0u);
}

TEST_F(DetectorTest, BadIdsAreRefusedWithTheirLines) {
    struct Case {
        long id;
        const char* begin;
        const char* end;
        const char* other;  // Reset and Fps
        const char* destroy;  // nullptr: no line
    };
    // The highest id within the range, but no detector was created for it. Its lines differ from
    // those for 0 and 64, which lie outside the range.
    const long unused = DEV_DETECTOR_NUM_MAX - 1;
    const Case cases[] = {
        {0, "DETECTOR id err[0]", "DETECTOR id err[0]", "DETECTOR id err", "DETECTOR id err0"},
        {DEV_DETECTOR_NUM_MAX, "DETECTOR id err[64]", "DETECTOR id err[64]", "DETECTOR id err",
         "DETECTOR id err64"},
        {unused, "DETECTOR Begin err[63]", "DETECTOR End err[63]", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        log_->clear();
        EXPECT_EQ(Begin(c.id, "bad", 10), -1);
        // End returns a duration, so a bad id gives 0 and not -1; callers cannot tell this from a
        // very short run.
        EXPECT_EQ(Device->detector->End(c.id), 0);
        EXPECT_EQ(Device->detector->Reset(c.id), -1);
        EXPECT_EQ(Device->detector->Fps(c.id, "bad"), -1);
        long id = c.id;
        // Destroy answers 0 even for an id it refuses; what shows the refusal is that the variable
        // keeps its value.
        EXPECT_EQ(Device->detector->Destroy(&id), 0);
        EXPECT_EQ(id, c.id);
        // Listed in the order of the calls above, so moving a call means moving its line here too.
        std::vector<std::string> expected = {c.begin, c.end,
                                             c.other ? c.other : "DETECTOR Reset err",
                                             c.other ? c.other : "DETECTOR Fps err"};
        if (c.destroy) expected.push_back(c.destroy);
        EXPECT_EQ(log_->messages(), expected);
    }
    log_->clear();
    EXPECT_EQ(Device->detector->Destroy(nullptr), 0);
    EXPECT_EQ(Device->detector->Create(nullptr, DEV_TRACE("none")), -1);
    EXPECT_EQ(log_->messages(), (std::vector<std::string>{"Detector id err", "Create ID err"}));
}

// Several threads time their own stages, some of them overrunning, while the
// countdown fires: no run is reported twice, and none that ended in time.
TEST_F(DetectorTest, ConcurrentRunsAreWatchedConsistently) {
    constexpr int kThreads = 4;
    for (int t = 0; t < kThreads; t++) ASSERT_EQ(Create(&ids_[t]), 0);
    // The worker threads count failures instead of asserting, because a failed ASSERT would merely
    // leave the lambda. The total is checked after the join.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; i++) {
                // Rounds 0, 5, 10, 15 and 20 overrun, which makes five for each thread and twenty
                // in all.
                const bool overrun = i % 5 == 0;
                if (Begin(ids_[t], overrun ? "overrun" : "in time", overrun ? 2 : 60000) != 0) {
                    failures++;
                }
                LetClockPass(overrun ? 20 : 1);
                if (Device->detector->End(ids_[t]) < (overrun ? 20 : 1)) failures++;
            }
        });
    }
    // The threads must be done before the log is judged, since they are still adding runs until
    // then.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(TimeOutsOf("in time").size(), 0u);
    std::map<std::string, int> reportsPerRun;
    for (const TimeOut& timeOut : TimeOutsOf("overrun")) reportsPerRun[timeOut.startText]++;
    // Twenty runs overran their 2 ms tenfold: the watch caught them.
    EXPECT_GE(reportsPerRun.size(), 1u);
    for (const auto& [startText, reports] : reportsPerRun) EXPECT_EQ(reports, 1) << startText;
}

// Uses no fixture because the runtime must not be initialised here. Calls are refused by return
// value and log line instead of crashing, and Destroy leaves the id as it was.
TEST(DetectorModuleTest, OperationsBeforeInitAreRefused) {
    LogCapture log;
    long id = 0;
    EXPECT_EQ(Device->detector->Create(&id, DEV_TRACE("early")), -1);
    EXPECT_EQ(Device->detector->Begin(1, DEV_DETECTOR_CALLER, "early", 10), -1);
    EXPECT_EQ(Device->detector->End(1), 0);
    EXPECT_EQ(Device->detector->Reset(1), -1);
    EXPECT_EQ(Device->detector->Fps(1, "early"), -1);
    EXPECT_EQ(Device->detector->Report(), -1);
    id = 1;
    EXPECT_EQ(Device->detector->Destroy(&id), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"DETECTOR Init err", "Create ID err", "DETECTOR Init err",
                                        "DETECTOR Init err", "DETECTOR Init err",
                                        "DETECTOR Init err", "NOT INIT"}));
}

TEST(DetectorModuleTest, StopOfTheRuntimeReportsLiveDetectorsThenDestroysThem) {
    TempSysroot sysroot;
    Device->Init();
    long id = 0;
    ASSERT_EQ(Device->detector->Create(&id, DEV_TRACE("leftover")), 0);
    ASSERT_EQ(Device->detector->Begin(id, DEV_DETECTOR_CALLER, "left running", 60000), 0);
    // Starts after Begin, so the capture holds the lines of the shutdown and not those of the
    // setup.
    LogCapture log;
    {
        LogLevelScope info(DEV_LOG_INFO);
        Device->Deinit();
    }
    std::vector<std::string> reported;
    for (const LogLine& line : log.online()) {
        // Deinit makes other modules log too, so the lines are picked by the function named in
        // their prefix.
        if (line.function() == "DevDetector_Report") reported.push_back(line.message());
    }
    // Header, one detector and footer: the single leftover is reported exactly once.
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_NE(reported[0].find("DETECTOR REPORT SATRT"), std::string::npos);
    EXPECT_TRUE(StartsWith(reported[1], "[---DETECTOR [" + std::to_string(id + 1) +
                                            "][leftover]"))
        << reported[1];
    // RUN[1] with MIN[-1MS] marks a run that was begun but had not ended when the report was
    // written.
    EXPECT_NE(reported[1].find("[left running]MAX[0MS]MIN[-1MS]AVG[0MS]RUN[1]"),
              std::string::npos)
        << reported[1];
    EXPECT_NE(reported[2].find("DETECTOR REPORT END"), std::string::npos);
    // The detector's countdown timer went with it: the timer module had nothing left.
    for (const LogLine& line : log.online()) EXPECT_NE(line.function(), "DevTimer_Report");
    // After Deinit the module refuses calls again, just as it does before Init.
    EXPECT_EQ(Device->detector->Report(), -1);
}

}  // namespace
