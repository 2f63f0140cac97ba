#include <android/log.h>
#include <limits.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

const char kTableFull[] =
    "The number of timer is not enough, the number of threads needs to be increased "
    "DEV_TIMER_NUM_MAX";

// The calls a callback received, with the kernel thread of each.
class CallLog {
public:
    void Hit() {
        std::lock_guard<std::mutex> lock(mMutex);
        mThreads.push_back(DevSystem_Tid());
        mChanged.notify_all();
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mThreads.size();
    }
    unsigned long Thread(size_t call) const {
        std::lock_guard<std::mutex> lock(mMutex);
        return call < mThreads.size() ? mThreads[call] : 0;
    }
    bool WaitFor(size_t calls, std::chrono::milliseconds timeout = 5s) const {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mThreads.size() >= calls; });
    }

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<unsigned long> mThreads;
};

void Hit(long, void* argument) { static_cast<CallLog*>(argument)->Hit(); }

long NowMs() { return Device->time->GetTimestampMs(); }

// Spins until the wall clock has moved on by ms: no pass runs meanwhile.
void LetClockPass(long ms) {
    const long until = NowMs() + ms;
    while (NowMs() < until) std::this_thread::yield();
}

std::string TimerLine(const char* lead, long id, const char* name, const char* file,
                      unsigned int line, const long* pId, long start, const void* argument,
                      DevTimer_Callback callback, long set, long overflow, int repeat) {
    char text[1024];
    snprintf(text, sizeof(text),
             "%s[%d][%s][%s][%d]pId[%p]START[%ld]ARG[%p]FUNCTION[%p]SET[%ldMS]OVERFLOW[%ld]"
             "REPEAT[%d]---]",
             lead, static_cast<int>(id) + 1, name, file, static_cast<int>(line),
             static_cast<const void*>(pId), start, argument, reinterpret_cast<void*>(callback),
             set, overflow, repeat);
    return text;
}

// The OVERFLOW value of a timer line, -1 when the line has none.
long OverflowOf(const std::string& message) {
    const size_t at = message.find("OVERFLOW[");
    return at == std::string::npos ? -1 : strtol(message.c_str() + at + 9, nullptr, 10);
}

// Timers made by a test are destroyed before the runtime stops, and the
// module is left running whatever the test paused.
class TimerTest : public RuntimeTest {
protected:
    long Create(long* id, CallLog* calls, DevTimer_Callback callback = Hit) {
        created_.push_back(id);
        return Device->timer->Create(id, callback, calls, DEV_TRACE("timer"));
    }
    void TearDown() override {
        for (long* id : created_) {
            if (*id != 0) Device->timer->Destroy(id);
        }
        Device->timer->Start_All();
        RuntimeTest::TearDown();
    }
    // Call logs outlive the timers, which may still be firing when a test ends.
    CallLog& NewLog() { return logs_.at(nextLog_++); }
    // Report lines of live timers.
    // Clears the fixture's capture. (One capture receives at a time.)
    std::vector<std::string> ReportLines() {
        log_->clear();
        {
            LogLevelScope info(DEV_LOG_INFO);
            EXPECT_EQ(Device->timer->Report(), 0);
        }
        std::vector<std::string> lines;
        for (const std::string& message : log_->messages()) {
            if (message.rfind("[---[", 0) == 0) lines.push_back(message);
        }
        return lines;
    }
    std::string ReportLineOf(long id) {
        const std::string head = "[---[" + std::to_string(id + 1) + "]";
        for (const std::string& line : ReportLines()) {
            if (line.rfind(head, 0) == 0) return line;
        }
        return "";
    }

    std::array<long, DEV_TIMER_NUM_MAX + 1> ids_{};
    std::vector<long*> created_;
    std::array<CallLog, 80> logs_;
    size_t nextLog_ = 0;
};

TEST_F(TimerTest, DueAtOnceRunsTheCallbackInsideStartOnTheCallingThread) {
    for (long ms : {0L, -5L}) {
        SCOPED_TRACE(ms);
        CallLog& calls = NewLog();
        long& id = ids_[0];
        ASSERT_EQ(Create(&id, &calls), 0);
        ASSERT_EQ(Device->timer->Start(id, ms, 0), 0);
        ASSERT_EQ(calls.Count(), 1u) << "fired before Start returned";
        EXPECT_EQ(calls.Thread(0), DevSystem_Tid());
        // A one-shot is disarmed once it fired.
        const std::string line = ReportLineOf(id);
        EXPECT_NE(line.find("START[0]"), std::string::npos) << line;
        EXPECT_EQ(Device->timer->Destroy(&id), 0);
    }
}

TEST_F(TimerTest, RepeatingTimerFiresEveryPeriodOnTheNotificationThreadUntilStopped) {
    CallLog& calls = NewLog();
    ASSERT_EQ(Create(&ids_[0], &calls), 0);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(Device->timer->Start(ids_[0], 20, 1), 0);
    ASSERT_TRUE(calls.WaitFor(4));
    // Each period counts from the scan that found the timer due, at whole
    // milliseconds: at least 19 ms apiece.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 4 * 19ms);
    EXPECT_NE(calls.Thread(0), DevSystem_Tid());
    ASSERT_EQ(Device->timer->Stop(ids_[0]), 0);
    const size_t atStop = calls.Count();

    // Later passes (a second timer firing) no longer fire the stopped one;
    // one call that was already under way may still finish.
    CallLog& sentinel = NewLog();
    ASSERT_EQ(Create(&ids_[1], &sentinel), 0);
    ASSERT_EQ(Device->timer->Start(ids_[1], 100, 0), 0);
    ASSERT_TRUE(sentinel.WaitFor(1));
    EXPECT_LE(calls.Count(), atStop + 1);
}

TEST_F(TimerTest, RepeatingZeroMsTimerFiresEveryPass) {
    CallLog& calls = NewLog();
    ASSERT_EQ(Create(&ids_[0], &calls), 0);
    ASSERT_EQ(Device->timer->Start(ids_[0], 0, 1), 0);
    ASSERT_GE(calls.Count(), 1u) << "the pass of Start fired it";
    EXPECT_EQ(calls.Thread(0), DevSystem_Tid());
    // The base timer stays armed for 1 ms and keeps firing it.
    EXPECT_TRUE(calls.WaitFor(10));
    EXPECT_EQ(Device->timer->Stop(ids_[0]), 0);
}

TEST_F(TimerTest, RestartMovesTheOverflowTimeAndStopTwiceSucceeds) {
    CallLog& calls = NewLog();
    ASSERT_EQ(Create(&ids_[0], &calls), 0);
    for (long ms : {60000L, 120000L}) {
        const long before = NowMs();
        ASSERT_EQ(Device->timer->Start(ids_[0], ms, 0), 0);
        const long after = NowMs();
        const std::string line = ReportLineOf(ids_[0]);
        EXPECT_GE(OverflowOf(line), before + ms) << line;
        EXPECT_LE(OverflowOf(line), after + ms) << line;
        EXPECT_NE(line.find("START[1]"), std::string::npos) << line;
    }
    EXPECT_EQ(Device->timer->Stop(ids_[0]), 0);
    EXPECT_EQ(Device->timer->Stop(ids_[0]), 0);
    EXPECT_NE(ReportLineOf(ids_[0]).find("START[0]"), std::string::npos);
    EXPECT_EQ(calls.Count(), 0u);
}

// Times at the ends of the range neither overflow the due time nor keep the
// base timer from serving the other timers.
TEST_F(TimerTest, ExtremeTimesAreHeldAtTheEndsOfTheRange) {
    CallLog& extreme = NewLog();
    CallLog& ordinary = NewLog();
    ASSERT_EQ(Create(&ids_[0], &extreme), 0);
    ASSERT_EQ(Create(&ids_[1], &ordinary), 0);
    ASSERT_EQ(Device->timer->Start(ids_[0], LONG_MIN, 0), 0);
    EXPECT_EQ(extreme.Count(), 1u) << "long overdue: fired at once";
    ASSERT_EQ(Device->timer->Start(ids_[0], LONG_MAX, 1), 0);
    EXPECT_EQ(OverflowOf(ReportLineOf(ids_[0])), LONG_MAX);
    ASSERT_EQ(Device->timer->Start(ids_[1], 20, 0), 0);
    EXPECT_TRUE(ordinary.WaitFor(1));
    EXPECT_EQ(extreme.Count(), 1u);
    EXPECT_EQ(Device->timer->Stop(ids_[0]), 0);
}

TEST_F(TimerTest, TableHoldsAtMost127TimersAndHandsOutTheLowestFreeId) {
    CallLog& calls = NewLog();
    const size_t before = ReportLines().size();  // the runtime's own timers
    size_t created = 0;
    long previous = 0;
    for (long* id = &ids_[0]; id <= &ids_[DEV_TIMER_NUM_MAX]; id++) {
        *id = -7;
        log_->clear();
        if (Create(id, &calls) != 0) break;
        EXPECT_GT(*id, previous) << "lowest free id, ascending";
        previous = *id;
        created++;
    }
    EXPECT_EQ(before + created, static_cast<size_t>(DEV_TIMER_NUM_MAX - 1));
    long& refused = ids_[created];
    EXPECT_EQ(refused, -7) << "a refused create leaves the id variable alone";
    EXPECT_EQ(log_->messages(), (std::vector<std::string>{kTableFull, "Create ID err"}));
    refused = 0;

    ASSERT_GE(created, 3u);
    const long freed = ids_[2];
    ASSERT_EQ(Device->timer->Destroy(&ids_[2]), 0);
    EXPECT_EQ(ids_[2], 0);
    ASSERT_EQ(Create(&ids_[2], &calls), 0);
    EXPECT_EQ(ids_[2], freed);
}

TEST_F(TimerTest, DoubleCreateKeepsTheFirstTimer) {
    CallLog& calls = NewLog();
    ASSERT_EQ(Create(&ids_[0], &calls), 0);
    const long first = ids_[0];
    log_->clear();
    EXPECT_EQ(Create(&ids_[0], &calls), -1);
    EXPECT_EQ(ids_[0], first);
    const LogLine line = log_->find("double Create " + std::to_string(first));
    EXPECT_EQ(line.priority, ANDROID_LOG_WARN);
    EXPECT_EQ(log_->count("Create ID err"), 0u);
    EXPECT_EQ(ReportLines().size(), 2u) << "the detector's countdown and this one";
}

TEST_F(TimerTest, DestroyClearsTheIdAndASecondDestroyIsRefused) {
    CallLog& calls = NewLog();
    ASSERT_EQ(Create(&ids_[0], &calls), 0);
    ASSERT_EQ(Device->timer->Start(ids_[0], 60000, 0), 0);
    const long id = ids_[0];
    EXPECT_EQ(Device->timer->Destroy(&ids_[0]), 0);
    EXPECT_EQ(ids_[0], 0);
    EXPECT_EQ(ReportLineOf(id), "");
    log_->clear();
    EXPECT_EQ(Device->timer->Destroy(&ids_[0]), 0);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"Timer id err"});
    EXPECT_EQ(Device->timer->Destroy(nullptr), 0);
    EXPECT_EQ(Device->timer->Start(id, 0, 0), -1) << "destroyed";
    EXPECT_EQ(calls.Count(), 0u);
}

TEST_F(TimerTest, BadIdsAndFreeRecordsAreRefused) {
    struct Case {
        long id;
        const char* message;
    };
    const Case cases[] = {
        {0, "Timer id err 0"},
        {-1, "Timer id err -1"},
        {DEV_TIMER_NUM_MAX, "Timer id err 128"},
        {DEV_TIMER_NUM_MAX - 1, "Timer en err"},  // never created
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        log_->clear();
        EXPECT_EQ(Device->timer->Start(c.id, 10, 0), -1);
        EXPECT_EQ(Device->timer->Stop(c.id), -1);
        EXPECT_EQ(log_->messages(), (std::vector<std::string>{c.message, c.message}));
    }
    log_->clear();
    long id = 0;
    EXPECT_EQ(Device->timer->Create(&id, nullptr, nullptr, DEV_TRACE("id")), -1);
    EXPECT_EQ(Device->timer->Create(nullptr, Hit, nullptr, DEV_TRACE("id")), -1);
    EXPECT_EQ(log_->messages(), (std::vector<std::string>{"Timer callback err", "Create ID err",
                                                           "Timer id err", "Create ID err"}));
    EXPECT_EQ(id, 0);
}

TEST_F(TimerTest, PausedTimersFireOnlyInsidePassesOfStartAndStop) {
    CallLog& paused = NewLog();
    CallLog& other = NewLog();
    ASSERT_EQ(Create(&ids_[0], &paused), 0);
    ASSERT_EQ(Create(&ids_[1], &other), 0);
    ASSERT_EQ(Device->timer->Stop_All(), 0);
    ASSERT_EQ(Device->timer->Stop_All(), 0) << "already paused";
    ASSERT_EQ(Device->timer->Start(ids_[0], 20, 0), 0);
    // Nothing re-arms the base timer: a wait ten times the delay stays empty.
    EXPECT_FALSE(paused.WaitFor(1, 200ms));
    ASSERT_EQ(Device->timer->Stop(ids_[1]), 0);
    ASSERT_EQ(paused.Count(), 1u) << "fired by the pass of Stop";
    EXPECT_EQ(paused.Thread(0), DevSystem_Tid());

    // Resumed: a pass runs at once and the base timer serves the timers again.
    ASSERT_EQ(Device->timer->Start(ids_[0], 20, 0), 0);
    LetClockPass(25);
    EXPECT_EQ(paused.Count(), 1u);
    ASSERT_EQ(Device->timer->Start_All(), 0);
    ASSERT_TRUE(paused.WaitFor(2)) << "a pass runs at once";
    ASSERT_EQ(Device->timer->Start(ids_[0], 20, 0), 0);
    ASSERT_TRUE(paused.WaitFor(3));
    EXPECT_NE(paused.Thread(2), DevSystem_Tid());
    EXPECT_EQ(other.Count(), 0u);
}

TEST_F(TimerTest, ReportListsEachLiveTimerShowingIdPlusOne) {
    CallLog& calls = NewLog();
    long& id = ids_[0];
    created_.push_back(&id);
    const unsigned int line = __LINE__ + 1;
    ASSERT_EQ(Device->timer->Create(&id, Hit, &calls, __FILE__, line, getpid(), DevSystem_Tid(),
                                    "reported"),
              0);
    log_->clear();
    {
        LogLevelScope info(DEV_LOG_INFO);
        ASSERT_EQ(Device->timer->Report(), 0);
    }
    const std::vector<std::string> messages = log_->messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(),
              "[-------------------------------------TIMER REPORT "
              "SATRT--------------------------------------]");
    EXPECT_EQ(messages.back(),
              "[-------------------------------------TIMER REPORT END  "
              "--------------------------------------]");
    const std::string expected = TimerLine("[---", id, "reported", "dev_timer_test.cpp", line,
                                           &id, 0, &calls, Hit, 0, 0, 0);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), expected), 1) << expected;
}

TEST_F(TimerTest, DebugLinesTraceTheStartAndTheActionOfATimer) {
    CallLog& calls = NewLog();
    long& id = ids_[0];
    created_.push_back(&id);
    const unsigned int line = __LINE__ + 1;
    ASSERT_EQ(Device->timer->Create(&id, Hit, &calls, __FILE__, line, getpid(), DevSystem_Tid(),
                                    "traced"),
              0);
    log_->clear();
    {
        LogLevelScope debug(DEV_LOG_DEBUG);
        ASSERT_EQ(Device->timer->Start(id, 0, 0), 0);
    }
    const std::vector<std::string> messages = log_->messages();
    ASSERT_EQ(messages.size(), 3u);
    const long overflow = OverflowOf(messages[0]);
    auto expect = [&](const char* lead, long start) {
        return TimerLine(lead, id, "traced", "dev_timer_test.cpp", line, &id, start, &calls, Hit,
                         0, overflow, 0);
    };
    EXPECT_EQ(messages[0], expect("[---TIMER SET START ", 1));
    // The one-shot is disarmed before its callback runs.
    EXPECT_EQ(messages[1], expect("[---TIMER ACTION START ", 0));
    EXPECT_EQ(messages[2], expect("[---TIMER ACTION END  ", 0));
    EXPECT_EQ(log_->online()[1].priority, ANDROID_LOG_DEBUG);
}

// Passes running on other threads at the same time never fire a due timer
// twice, nor skip one.
TEST_F(TimerTest, EachDueTimerFiresOnceWhilePassesRunOnSeveralThreads) {
    constexpr size_t kTimers = 60;
    std::vector<CallLog*> calls;
    for (size_t i = 0; i < kTimers; i++) calls.push_back(&NewLog());
    for (size_t i = 0; i < kTimers; i++) ASSERT_EQ(Create(&ids_[i], calls[i]), 0);
    CallLog& idle = NewLog();
    ASSERT_EQ(Create(&ids_[kTimers], &idle), 0);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        std::atomic<bool> stop{false};
        std::vector<std::thread> passes;
        for (int t = 0; t < 3; t++) {
            passes.emplace_back([&] {
                while (!stop.load()) Device->timer->Stop(ids_[kTimers]);
            });
        }
        const std::vector<size_t> before = [&] {
            std::vector<size_t> counts;
            for (const CallLog* log : calls) counts.push_back(log->Count());
            return counts;
        }();
        for (size_t i = 0; i < kTimers; i++) {
            ASSERT_EQ(Device->timer->Start(ids_[i], static_cast<long>(1 + i % 25), 0), 0);
        }
        for (size_t i = 0; i < kTimers; i++) EXPECT_TRUE(calls[i]->WaitFor(before[i] + 1));
        // One more due time passes under the same load before counting.
        CallLog& sentinel = NewLog();
        long sentinelId = 0;
        ASSERT_EQ(Create(&sentinelId, &sentinel), 0);
        ASSERT_EQ(Device->timer->Start(sentinelId, 30, 0), 0);
        EXPECT_TRUE(sentinel.WaitFor(1));
        stop = true;
        for (std::thread& thread : passes) thread.join();
        ASSERT_EQ(Device->timer->Destroy(&sentinelId), 0);
        created_.pop_back();
        for (size_t i = 0; i < kTimers; i++) EXPECT_EQ(calls[i]->Count(), before[i] + 1) << i;
    }
}

// A one-shot that stayed armed would fire in every sweep of a pass that then
// never returns: its callback stops it instead, and the test fails.
bool OneShotFiredAgain(long id, const CallLog& calls) {
    if (calls.Count() == 0) return false;
    ADD_FAILURE() << "one-shot timer " << id << " fired again";
    Device->timer->Stop(id);
    return true;
}

// H's callback starts L (a lower id) with 0 ms while it holds the callback
// mutex; the outer pass must fire L once it is released, without deadlock.
TEST_F(TimerTest, TimerStartedDueInsideACallbackFiresAfterIt) {
    struct Pair {
        CallLog low;
        CallLog high;
        long* lowId = nullptr;
        std::atomic<bool> insideHigh{false};
        std::atomic<bool> lowRanInsideHigh{false};
    } pair;
    auto low = [](long id, void* argument) {
        Pair* p = static_cast<Pair*>(argument);
        if (OneShotFiredAgain(id, p->low)) return;
        if (p->insideHigh.load()) p->lowRanInsideHigh = true;
        p->low.Hit();
    };
    auto high = [](long id, void* argument) {
        Pair* p = static_cast<Pair*>(argument);
        if (OneShotFiredAgain(id, p->high)) return;
        p->insideHigh = true;
        EXPECT_EQ(Device->timer->Start(*p->lowId, 0, 0), 0);
        p->insideHigh = false;
        p->high.Hit();
    };
    pair.lowId = &ids_[0];
    created_.push_back(&ids_[0]);
    created_.push_back(&ids_[1]);
    ASSERT_EQ(Device->timer->Create(&ids_[0], low, &pair, DEV_TRACE("low")), 0);
    ASSERT_EQ(Device->timer->Create(&ids_[1], high, &pair, DEV_TRACE("high")), 0);
    ASSERT_LT(ids_[0], ids_[1]);
    // Paused, so only the passes of this thread can fire anything.
    ASSERT_EQ(Device->timer->Stop_All(), 0);
    ASSERT_EQ(Device->timer->Start(ids_[1], 0, 0), 0);
    EXPECT_EQ(pair.high.Count(), 1u);
    EXPECT_EQ(pair.low.Count(), 1u) << "fired by the pass of Start, after the callback";
    EXPECT_FALSE(pair.lowRanInsideHigh.load());
    EXPECT_EQ(pair.low.Thread(0), DevSystem_Tid());
}

// Destroy holds the callback mutex while its stop runs a pass; a timer that
// is due at that moment fires once Destroy has released it.
TEST_F(TimerTest, TimerDueDuringDestroyIsNotLost) {
    CallLog& doomed = NewLog();
    CallLog& due = NewLog();
    ASSERT_EQ(Create(&ids_[0], &doomed), 0);
    ASSERT_EQ(Create(&ids_[1], &due), 0);
    ASSERT_EQ(Device->timer->Stop_All(), 0);
    ASSERT_EQ(Device->timer->Start(ids_[1], 2, 0), 0);
    LetClockPass(3);
    ASSERT_EQ(due.Count(), 0u) << "paused: no pass ran since";
    ASSERT_EQ(Device->timer->Destroy(&ids_[0]), 0);
    EXPECT_EQ(due.Count(), 1u);
    EXPECT_EQ(due.Thread(0), DevSystem_Tid());
    EXPECT_EQ(doomed.Count(), 0u);
}

// Starts, stops and reports from several threads while the notification
// thread fires: every record is read whole (the sanitizer builds check it).
TEST_F(TimerTest, ConcurrentStartStopAndReportKeepRecordsConsistent) {
    constexpr int kThreads = 4;
    std::vector<CallLog*> calls;
    for (int t = 0; t < kThreads; t++) calls.push_back(&NewLog());
    for (int t = 0; t < kThreads; t++) ASSERT_EQ(Create(&ids_[t], calls[t]), 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) {
                if (Device->timer->Start(ids_[t], i % 3, i % 2) != 0) failures++;
                if (i % 5 == 0 && Device->timer->Stop(ids_[t]) != 0) failures++;
            }
            if (Device->timer->Stop(ids_[t]) != 0) failures++;
        });
    }
    threads.emplace_back([&] {
        LogLevelScope info(DEV_LOG_INFO);
        for (int i = 0; i < 20; i++) {
            if (Device->timer->Report() != 0) failures++;
        }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (const CallLog* log : calls) EXPECT_GT(log->Count(), 0u);
}

// Two repeating timers of different periods: the passes the faster one
// starts fire the slower one only when its own period has come round.
TEST_F(TimerTest, FasterTimersPassesDoNotFireASlowerTimerBeforeItsPeriod) {
    CallLog& fast = NewLog();
    CallLog& slow = NewLog();
    ASSERT_EQ(Create(&ids_[0], &fast), 0);
    ASSERT_EQ(Create(&ids_[1], &slow), 0);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(Device->timer->Start(ids_[1], 400, 1), 0);
    ASSERT_EQ(Device->timer->Start(ids_[0], 10, 1), 0);
    ASSERT_TRUE(slow.WaitFor(2)) << "the slow timer stopped firing";
    ASSERT_EQ(Device->timer->Stop(ids_[0]), 0);
    ASSERT_EQ(Device->timer->Stop(ids_[1]), 0);
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(fast.Count(), 10u) << "the fast timer drove the passes";
    // Two slow periods took at least 2 x 400 ms, however the passes fell.
    EXPECT_GE(elapsed, 2 * 399ms) << "the slow timer fired " << slow.Count()
                                  << " times, between the passes of the fast one";
}

// A one-shot fires once and is then disarmed: passes that other timers keep
// starting find nothing more to fire. (A one-shot that stayed armed would
// fire on every pass; this fails within a second instead of hanging.)
TEST_F(TimerTest, OneShotFiresOnceAmongTheRepeatingPassesOfAnother) {
    CallLog& once = NewLog();
    CallLog& driver = NewLog();
    ASSERT_EQ(Create(&ids_[0], &once), 0);
    ASSERT_EQ(Create(&ids_[1], &driver), 0);
    ASSERT_EQ(Device->timer->Start(ids_[1], 5, 1), 0);
    ASSERT_EQ(Device->timer->Start(ids_[0], 20, 0), 0);
    ASSERT_TRUE(once.WaitFor(1, 2s));
    const size_t passes = driver.Count();
    ASSERT_TRUE(driver.WaitFor(passes + 20, 5s)) << "passes went on";
    ASSERT_EQ(Device->timer->Stop(ids_[1]), 0);
    EXPECT_EQ(once.Count(), 1u);
    EXPECT_NE(ReportLineOf(ids_[0]).find("START[0]"), std::string::npos) << ReportLineOf(ids_[0]);
}

// Starts on several threads against passes on others, one record each: the
// scan of the passes reads every record while the starts write theirs. A
// scan that read without the record lock is a race the thread sanitizer
// build reports; it also shows as a timer that fires before its time.
TEST_F(TimerTest, PassesScanRecordsThatOtherThreadsAreStarting) {
    constexpr int kStarters = 3;
    std::vector<CallLog*> calls;
    for (int t = 0; t < kStarters; t++) calls.push_back(&NewLog());
    for (int t = 0; t < kStarters; t++) ASSERT_EQ(Create(&ids_[t], calls[t]), 0);
    CallLog& idle = NewLog();
    ASSERT_EQ(Create(&ids_[kStarters], &idle), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < 2; p++) {
        threads.emplace_back([&] {
            while (!stop.load())
                if (Device->timer->Stop(ids_[kStarters]) != 0) failures++;
        });
    }
    for (int t = 0; t < kStarters; t++) {
        threads.emplace_back([&, t] {
            // Far in the future: a start is never due, so no callback may run.
            for (int i = 0; i < 2000; i++)
                if (Device->timer->Start(ids_[t], 60000 + i, i % 2) != 0) failures++;
        });
    }
    for (size_t i = 2; i < threads.size(); i++) threads[i].join();
    stop = true;
    threads[0].join();
    threads[1].join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kStarters; t++) {
        EXPECT_EQ(calls[t]->Count(), 0u) << "timer " << t << " fired a minute early";
        ASSERT_EQ(Device->timer->Stop(ids_[t]), 0);
    }
}

TEST(TimerModuleTest, OperationsBeforeInitAreRefused) {
    LogCapture log;
    long id = 0;
    EXPECT_EQ(Device->timer->Create(&id, Hit, nullptr, DEV_TRACE("early")), -1);
    EXPECT_EQ(Device->timer->Start(1, 10, 0), -1);
    EXPECT_EQ(Device->timer->Stop(1), -1);
    EXPECT_EQ(Device->timer->Stop_All(), -1);
    EXPECT_EQ(Device->timer->Start_All(), -1);
    EXPECT_EQ(Device->timer->Report(), -1);
    id = 1;
    EXPECT_EQ(Device->timer->Destroy(&id), 0) << "silent";
    EXPECT_EQ(id, 1);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Timer Init err", "Create ID err", "Timer Init err",
                                        "Timer Init err", "Timer Init err", "Timer Init err",
                                        "NOT INIT"}));
}

TEST(TimerModuleTest, StopOfTheRuntimeReportsLiveTimersThenDestroysThem) {
    TempSysroot sysroot;
    Device->Init();
    CallLog calls;
    long id = 0;
    ASSERT_EQ(Device->timer->Create(&id, Hit, &calls, DEV_TRACE("leftover")), 0);
    LogCapture log;
    {
        LogLevelScope info(DEV_LOG_INFO);
        Device->Deinit();
    }
    std::vector<std::string> timerLines;
    for (const LogLine& line : log.online()) {
        if (line.function() == "DevTimer_Report") timerLines.push_back(line.message());
    }
    ASSERT_EQ(timerLines.size(), 3u) << "banner, the leftover timer, banner";
    EXPECT_NE(timerLines[0].find("TIMER REPORT SATRT"), std::string::npos);
    EXPECT_EQ(timerLines[1].rfind("[---[" + std::to_string(id + 1) + "][leftover]", 0), 0u)
        << timerLines[1] << " (the detector stops first and frees its countdown)";
    EXPECT_NE(timerLines[2].find("TIMER REPORT END"), std::string::npos);
    EXPECT_EQ(Device->timer->Report(), -1) << "stopped";
    EXPECT_EQ(calls.Count(), 0u);
}

struct BaseCalls {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<void*> values;
    std::vector<unsigned long> threads;
};
BaseCalls* gBaseCalls = nullptr;

void BaseHandler(void* value) {
    {
        std::lock_guard<std::mutex> lock(gBaseCalls->mutex);
        gBaseCalls->values.push_back(value);
        gBaseCalls->threads.push_back(DevSystem_Tid());
    }
    gBaseCalls->changed.notify_all();
}

bool WaitBaseCalls(BaseCalls& calls, size_t n) {
    std::unique_lock<std::mutex> lock(calls.mutex);
    return calls.changed.wait_for(lock, 5s, [&] { return calls.values.size() >= n; });
}

TEST(TimerModuleTest, BaseTimerRepeatsOnItsOwnThreadWithoutTheModule) {
    BaseCalls calls;
    gBaseCalls = &calls;
    LogCapture log;
    long handle = 0;
    ASSERT_EQ(Device->timer->CreateBase(&handle, BaseHandler), 0);
    ASSERT_EQ(Device->timer->StartBase(handle, 5), 0);
    ASSERT_TRUE(WaitBaseCalls(calls, 2)) << "fires every 5 ms until stopped";
    // A refused 0 ms leaves the running timer as it was.
    EXPECT_EQ(Device->timer->StartBase(handle, 0), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Timer Init err"});
    size_t seen = 0;
    {
        std::lock_guard<std::mutex> lock(calls.mutex);
        seen = calls.values.size();
    }
    EXPECT_TRUE(WaitBaseCalls(calls, seen + 2));
    EXPECT_EQ(Device->timer->StopBase(handle), 0);
    EXPECT_EQ(Device->timer->DestroyBase(handle), 0);
    std::lock_guard<std::mutex> lock(calls.mutex);
    for (void* value : calls.values) EXPECT_EQ(reinterpret_cast<intptr_t>(value), 111);
    for (unsigned long thread : calls.threads) EXPECT_NE(thread, DevSystem_Tid());
    gBaseCalls = nullptr;
}

}  // namespace
