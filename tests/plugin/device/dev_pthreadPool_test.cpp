/*
 * Checks the worker pool behind Device->pthreadPool: order of tasks, waiting on a full queue,
 * flush, stop, restart and failed starts. Most tests first block workers with tasks that wait
 * behind a TaskGate, which makes the state of queue and workers predictable, then post tasks that
 * note their index in a Recorder. Results are read from return codes, the recorded order and the
 * pool's own report in the log, with times masked. Gates must be opened before anything waits for
 * the workers, or the wait can't end.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "settings_scope.h"
#include "sysroot.h"
#include "task_gate.h"

using namespace capbokeh_test;
using namespace std::chrono_literals;

namespace {

// Upper limit for waits that should succeed; a passing test goes on as soon as the condition
// holds. Checks that something does not happen use short waits of their own.
constexpr auto kWait = 10s;
// Some names and texts below spell the sizes out: six workers, and a "25th" task that is the first
// not to fit in a queue of 24.
constexpr int kWorkers = DEV_PTHREADPOOL_WORKER_NUM;
constexpr int kQueue = DEV_PTHREADPOOL_QUEUE_MAX;
const char kFile[] = "dev_pthreadPool_test.cpp";

// Logged as a warning when a poster starts to wait for a slot, and once more as an error when its
// task is dropped, so tests tell the two apart by count or priority.
const char kQueueFull[] =
    "The number of thread pools is not enough, the number of threads needs to be increased "
    "PTHREAD_POOL_MAX_WOKER";
const char kReportStart[] =
    "[-------------------------------------PTHREAD POOL REPORT "
    "SATRT--------------------------------------]";
const char kReportEnd[] =
    "[-------------------------------------PTHREAD POOL REPORT END  "
    "--------------------------------------]";
// The number is how many tasks are queued; the FLIGHT counterpart counts the tasks that workers
// are running. Both are printf formats, unlike the fixed lines around them.
const char kReadyTodo[] =
    "[-------------------------------------PTHREAD POOL READY TODO "
    "%d--------------------------------------]";
const char kReadyFlight[] =
    "[-------------------------------------PTHREAD POOL READY FLIGHT "
    "%d------------------------------------]";
const char kSeparator[] =
    "[---------------------------------------------------------------------------------------------"
    "-------]";
const char kFlushStart[] =
    "[-------------------------------------PTHREAD POOL FLUSH "
    "SATRT--------------------------------------]";
const char kFlushTodo[] =
    "[-------------------------------------PTHREAD POOL FLUSH READY TODO "
    "%d------------------------------]";
const char kFlushFlight[] =
    "[-------------------------------------PTHREAD POOL FLUSH READY FLIGHT   "
    "------------------------------]";
const char kFlushEnd[] =
    "[-------------------------------------PTHREAD POOL FLUSH END  "
    "--------------------------------------]";
// The leading pair is position and total, followed by the name, file and line given by DEV_TRACE.
// RUN is a literal 0, since a queued task has not started.
const char kQueuedLine[] =
    "[---[%d/%d][%s][%s][%d]FLIGHT[%d]FLUSH[%d]FUNCTION[%p]ARG1[%p]ARG2[%p]TIME[%ld]WAIT[%ld "
    "MS]RUN[0 MS]---]";
const char kFlightLine[] =
    "[---[%d/%d][%s][%s][%d]FLIGHT[%d]FLUSH[%d]FUNCTION[%p]ARG1[%p]ARG2[%p]TIME[%ld]WAIT[%ld "
    "MS]RUN[%ld MS]STATE[%d]---]";
const char kFlushTodoLine[] =
    "[---FLUSH TODO [%d/%d][%s][%s][%d]FLIGHT[%d]FLUSH[%d]FUNCTION[%p]ARG1[%p]ARG2[%p]TIME[%ld]"
    "WAIT[%ld MS]RUN[0 MS]---]";
// Carries the worker's number alone, without the total that kFlightLine has, so the two need
// different arguments.
const char kFlushFlightLine[] =
    "[---FLUSH FLIGHT [%d][%s][%s][%d]FLIGHT[%d]FLUSH[%d]FUNCTION[%p]ARG1[%p]ARG2[%p]TIME[%ld]"
    "WAIT[%ld MS]RUN[%ld MS]STATE[%d]---]";

// The attribute lets the compiler check arguments against the format. It needs this separate
// declaration, because GCC does not accept it in that place on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // A longer result would be cut to 1023 characters by vsnprintf and then fail to match its log
    // line.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// Times differ from run to run; lines are compared with the numbers in
// TIME[..], WAIT[.. MS] and RUN[.. MS] replaced by "#".
std::string MaskTimes(const std::string& line) {
    std::string masked = line;
    for (const char* field : {"TIME[", "WAIT[", "RUN["}) {
        const size_t length = strlen(field);
        // "TIME[123]WAIT[-4 MS]" becomes "TIME[#]WAIT[# MS]". The search goes on one character
        // past the last hit, so it moves forward even where nothing was replaced.
        for (size_t at = masked.find(field); at != std::string::npos;
             at = masked.find(field, at + 1)) {
            const size_t begin = at + length;
            size_t end = begin;
            // A time difference can be negative, so a leading minus belongs to the number.
            if (end < masked.size() && masked[end] == '-') end++;
            while (end < masked.size() && isdigit(static_cast<unsigned char>(masked[end]))) end++;
            if (end > begin) masked.replace(begin, end - begin, "#");
        }
    }
    return masked;
}

std::vector<std::string> Masked(const std::vector<std::string>& lines) {
    std::vector<std::string> masked;
    for (const std::string& line : lines) masked.push_back(MaskTimes(line));
    return masked;
}

// %p takes a void pointer, and a function pointer does not convert to one by itself.
void* Fn(DevPthreadPool_Function function) {
    return reinterpret_cast<void*>(function);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Leave comes after the gate has let the task through, so a test can wait for the departure as
// well as for the arrival.
void* GateTask(void* gate, void*) {
    static_cast<TaskGate*>(gate)->Enter();
    static_cast<TaskGate*>(gate)->Leave();
    return nullptr;
}

// Notes the order in which tasks start.
class Recorder {
  public:
    // The index travels as the pointer's own value: Index(7) yields a pointer with value 7 and
    // this turns it back into 7. No int has to outlive the post.
    static void* Task(void* recorder, void* index) {
        static_cast<Recorder*>(recorder)->Add(static_cast<int>(reinterpret_cast<intptr_t>(index)));
        return nullptr;
    }
    static void* Index(int i) { return reinterpret_cast<void*>(static_cast<intptr_t>(i)); }

    void Add(int index) {
        std::lock_guard<std::mutex> lock(mMutex);
        mOrder.push_back(index);
        mChanged.notify_all();
    }
    // Waits for at least n entries, counted since the Recorder was made. False means the time ran
    // out, and the entries noted so far stay.
    bool WaitFor(size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mOrder.size() >= n; });
    }
    // Returns a copy taken under the lock, since workers may still be adding.
    std::vector<int> order() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mOrder;
    }

  private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<int> mOrder;
};

std::vector<int> Iota(int n) {
    std::vector<int> values;
    for (int i = 0; i < n; i++) values.push_back(i);
    return values;
}

// Holds the gates and the recorder that posted tasks point to. They live as long as the test
// object, so no task may still be running when it goes away; TearDown sees to that.
class PthreadPoolTest : public RuntimeTest {
  protected:
    void TearDown() override {
        // Comes first because a failed assertion can leave workers behind closed gates, and
        // WaitIdle would then run into its time limit.
        for (TaskGate& gate : gates_) gate.Open();
        EXPECT_TRUE(WaitIdle()) << "workers still busy at the end of the test";
        RuntimeTest::TearDown();
    }

    // postLine_ is set on the same source line as the post, so it equals the line DEV_TRACE
    // records and can be used in expected log lines. All tasks posted here share that line. The
    // field has no lock, so posts from other threads call the pool directly.
    long Post(DevPthreadPool_Function function, void* first, void* second, const char* name) {
        // clang-format off
        postLine_ = __LINE__; return Device->pthreadPool->Post(function, first, second, DEV_TRACE(name));
        // clang-format on
    }

    // Puts n workers on tasks that wait behind gates_[0..n-1].
    void Occupy(int n) {
        // Waiting for each arrival before the next post means that on return all n tasks are on
        // workers and none is left in the queue. An ASSERT here leaves only this helper, not the
        // calling test.
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(Post(GateTask, &gates_[i], nullptr, "busy"), 0);
            ASSERT_TRUE(gates_[i].WaitArrivals(1, kWait)) << "busy task " << i;
        }
    }

    // Indices start at 0 on each call. A post to a full queue blocks, so n may exceed kQueue only
    // while some worker is free to take tasks.
    void QueueRecords(int n, const char* name = "todo") {
        for (int i = 0; i < n; i++)
            ASSERT_EQ(Post(Recorder::Task, &recorder_, Recorder::Index(i), name), 0);
    }

    // A worker is back to idle only a little after its task returned; the
    // report tells when every worker waits and the queue is empty.
    bool WaitIdle() {
        LogLevelScope info(DEV_LOG_INFO);
        const std::string todo = Format(kReadyTodo, 0);
        const std::string flight = Format(kReadyFlight, 0);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            // Only lines logged after this mark count. The log isn't cleared, because the calling
            // test may still want its earlier lines.
            const size_t mark = log_->online().size();
            if (Device->pthreadPool->Report() != 0) return true;  // stopped: nobody is busy
            const std::vector<LogLine> lines = log_->online();
            // Reset for each report, so an empty queue in one and idle workers in the next do not
            // add up to idle.
            bool sawTodo = false, sawFlight = false;
            for (size_t i = mark; i < lines.size(); i++) {
                sawTodo = sawTodo || lines[i].message() == todo;
                sawFlight = sawFlight || lines[i].message() == flight;
            }
            if (sawTodo && sawFlight) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Builds the expected report line of a queued Recorder task, already masked. The parameter
    // first ends up in ARG2, because ARG1 is the recorder. It relies on postLine_, so the task
    // must have gone through the fixture's Post.
    std::string Queued(int position, int count, const char* name, void* first) const {
        return MaskTimes(Format(kQueuedLine, position, count, name, kFile, postLine_, 0, 0,
                                Fn(Recorder::Task), static_cast<const void*>(&recorder_), first, 0L,
                                0L));
    }

    // One gate per worker, so a test can release a single worker and keep the rest busy.
    TaskGate gates_[kWorkers];
    Recorder recorder_;
    unsigned int postLine_ = 0;
};

TEST_F(PthreadPoolTest, StartsSixIdleWorkers) {
    LogLevelScope info(DEV_LOG_INFO);
    EXPECT_EQ(Device->pthreadPool->Report(), 0);
    // The whole log is compared: with nothing queued or running, each heading is followed directly
    // by its separator.
    EXPECT_EQ(log_->messages(),
              (std::vector<std::string>{kReportStart, Format(kReadyTodo, 0), kSeparator,
                                        Format(kReadyFlight, 0), kSeparator, kReportEnd}));
}

TEST_F(PthreadPoolTest, NullFunctionIsRefused) {
    EXPECT_EQ(Post(nullptr, nullptr, nullptr, "none"), -1);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"ARG ERR"});
}

TEST_F(PthreadPoolTest, TasksStartInPostingOrderExactlyOnce) {
    // One free worker runs them one after another, so start order is take order.
    Occupy(kWorkers - 1);
    // Three times the queue size makes posts run into a full queue, so the order is checked across
    // waits for a slot too.
    const int tasks = 3 * kQueue;
    QueueRecords(tasks);
    ASSERT_TRUE(recorder_.WaitFor(tasks, kWait));
    EXPECT_EQ(recorder_.order(), Iota(tasks));
}

TEST_F(PthreadPoolTest, ConcurrentPostersRunEveryTaskOnce) {
    constexpr int kPosters = 4;
    constexpr int kEach = 250;
    // One counter for each of the 4 * 250 = 1000 tasks: with just a total, a task run twice would
    // hide one that was lost.
    std::vector<std::atomic<int>> hits(kPosters * kEach);
    std::atomic<int> total{0};
    std::mutex doneMutex;
    std::condition_variable done;
    struct Context {
        std::vector<std::atomic<int>>* hits;
        std::atomic<int>* total;
        std::mutex* mutex;
        std::condition_variable* done;
    } context{&hits, &total, &doneMutex, &done};
    // Captures nothing, so it converts to the plain function pointer the pool takes; its state
    // comes in through the context.
    auto count = [](void* argument, void* index) -> void* {
        auto* c = static_cast<Context*>(argument);
        (*c->hits)[reinterpret_cast<intptr_t>(index)]++;
        // The total changes under the mutex the waiter checks it with, so the wake-up can't fall
        // between that check and the wait. The task's own counter is raised before it.
        std::lock_guard<std::mutex> lock(*c->mutex);
        (*c->total)++;
        c->done->notify_all();
        return nullptr;
    };
    std::vector<std::future<int>> posters;
    for (int p = 0; p < kPosters; p++) {
        posters.push_back(std::async(std::launch::async, [&, p] {
            int failures = 0;
            for (int i = 0; i < kEach; i++) {
                // Gives each task its own index: poster 2 with i = 3 uses 2 * 250 + 3 = 503.
                failures +=
                    Device->pthreadPool->Post(count, &context, Recorder::Index(p * kEach + i),
                                              DEV_TRACE("count")) != 0;
            }
            return failures;
        }));
    }
    for (auto& poster : posters) EXPECT_EQ(poster.get(), 0) << "a post failed or was dropped";
    {
        std::unique_lock<std::mutex> lock(doneMutex);
        ASSERT_TRUE(done.wait_for(lock, kWait, [&] { return total.load() == kPosters * kEach; }));
    }
    // The last task may still be inside its notify call, which uses locals of this test. Idle
    // workers also mean that a second run of a task would already be counted.
    ASSERT_TRUE(WaitIdle());
    for (size_t i = 0; i < hits.size(); i++) EXPECT_EQ(hits[i].load(), 1) << "task " << i;
}

TEST_F(PthreadPoolTest, TaskQueuedWhileAllWorkersAreBusyWaitsForTheFirstToFinish) {
    Occupy(kWorkers);
    ASSERT_EQ(Post(Recorder::Task, &recorder_, Recorder::Index(7), "late"), 0);
    {
        LogLevelScope info(DEV_LOG_INFO);
        log_->clear();
        EXPECT_EQ(Device->pthreadPool->Report(), 0);
        const std::vector<std::string> lines = Masked(log_->messages());
        ASSERT_EQ(lines.size(), 6u + 1 + kWorkers);
        EXPECT_EQ(lines[1], Format(kReadyTodo, 1));
        EXPECT_EQ(lines[2], Queued(1, 1, "late", Recorder::Index(7)));
        EXPECT_EQ(lines[4], Format(kReadyFlight, kWorkers));
        // Which gate each worker waits behind is not known: match ARG1 against the set.
        std::vector<bool> seen(kWorkers, false);
        for (int i = 0; i < kWorkers; i++) {
            const std::string& line = lines[5 + i];
            bool matched = false;
            for (int g = 0; g < kWorkers && !matched; g++) {
                // A gate already seen can't match again, so two workers reported with the same
                // task fail the test.
                matched = !seen[g] &&
                          line == MaskTimes(Format(kFlightLine, i + 1, kWorkers, "busy", kFile,
                                                   postLine_, 1, 0, Fn(GateTask),
                                                   static_cast<void*>(&gates_[g]), nullptr, 0L, 0L,
                                                   0L, 2));
                if (matched) seen[g] = true;
            }
            EXPECT_TRUE(matched) << line;
        }
    }
    EXPECT_TRUE(recorder_.order().empty());
    // Freeing one worker is enough, and the task isn't tied to a particular one.
    gates_[2].Open();
    ASSERT_TRUE(recorder_.WaitFor(1, kWait));
    EXPECT_EQ(recorder_.order(), std::vector<int>{7});
}

TEST_F(PthreadPoolTest, FullQueueMakesThePosterWaitForASlot) {
    Occupy(kWorkers);
    QueueRecords(kQueue);
    // Posted from another thread because the call blocks until a slot is free.
    auto late = std::async(std::launch::async, [&] {
        return Device->pthreadPool->Post(Recorder::Task, &recorder_, Recorder::Index(kQueue),
                                         DEV_TRACE("25th"));
    });
    // The line shows that the poster has met the full queue. Opening a gate before that could free
    // a slot early and the wait would go untested.
    ASSERT_TRUE(log_->waitForMessage(kQueueFull, 1, kWait));
    EXPECT_EQ(log_->find(kQueueFull).priority, ANDROID_LOG_WARN);
    EXPECT_EQ(late.wait_for(50ms), std::future_status::timeout) << "the 25th must wait";

    gates_[0].Open();  // that worker takes the oldest task and so frees a slot
    ASSERT_EQ(late.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(late.get(), 0);
    ASSERT_TRUE(recorder_.WaitFor(kQueue + 1, kWait));
    EXPECT_EQ(recorder_.order(), Iota(kQueue + 1));
    // A dropped task would log the same text again.
    EXPECT_EQ(log_->count(kQueueFull), 1u) << "no error-level drop line";
}

// The worker that takes a task from a full queue wakes the poster waiting
// for that slot at once: the poster need not wait until some task ends. The
// poster is held inside its "queue full" line, with the pool mutex, while a
// worker ends its task (its end-of-task wake-up finds no one waiting) and
// queues up to take the next one.
TEST_F(PthreadPoolTest, PosterWaitingForASlotIsWokenByTheTakeNotByALaterTaskEnd) {
    Occupy(kWorkers);
    TaskGate held;  // the oldest queued task: taken, then running until the end
    // Posted before the records, so the freed worker takes this one and stays busy. No later task
    // end can then wake the poster, which leaves the take itself as the only cause.
    ASSERT_EQ(Post(GateTask, &held, nullptr, "held"), 0);
    // With the held task this makes exactly kQueue entries, so the next post finds the queue full.
    QueueRecords(kQueue - 1);

    std::mutex mutex;
    std::condition_variable changed;
    bool posterInLine = false;
    bool letPosterOn = false;
    log_->setHook([&](const LogLine& line) {
        if (line.message() != kQueueFull) return;
        std::unique_lock<std::mutex> lock(mutex);
        posterInLine = true;
        changed.notify_all();
        // The time limit lets the poster go on even if the test gives up before setting
        // letPosterOn.
        changed.wait_for(lock, kWait, [&] { return letPosterOn; });
    });
    // The hook refers to locals of this test and must be gone before they are. Since late is
    // declared after this object it is destroyed first, and that waits for the poster to finish.
    struct HookRemoval {
        LogCapture& log;
        ~HookRemoval() { log.setHook(nullptr); }
    } removal{*log_};
    auto late = std::async(std::launch::async, [&] {
        return Device->pthreadPool->Post(Recorder::Task, &recorder_, Recorder::Index(kQueue),
                                         DEV_TRACE("25th"));
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return posterInLine; }));
    }
    gates_[0].Open();
    // The departure only shows that the task is past its gate; the pause below gives the worker
    // time to get from there to the pool mutex.
    ASSERT_TRUE(gates_[0].WaitDepartures(1, kWait));
    std::this_thread::sleep_for(100ms);  // the worker ends its cycle and waits for the pool
    {
        std::lock_guard<std::mutex> lock(mutex);
        letPosterOn = true;
    }
    changed.notify_all();
    // Must not end the test: held still has to be opened, or its worker would stay blocked and the
    // poster might never return.
    EXPECT_EQ(late.wait_for(kWait), std::future_status::ready)
        << "the poster waited past the take that freed its slot";
    EXPECT_TRUE(held.WaitArrivals(1, kWait)) << "the oldest task was taken";
    held.Open();
    ASSERT_EQ(late.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(late.get(), 0);
    // kQueue - 1 queued records and the late one make kQueue; the held task leaves no record.
    ASSERT_TRUE(recorder_.WaitFor(kQueue, kWait));
}

TEST_F(PthreadPoolTest, FullQueueDropsTheTaskWhenThePoolStops) {
    LogLevelScope info(DEV_LOG_INFO);
    Occupy(kWorkers);
    QueueRecords(kQueue);
    auto late = std::async(std::launch::async, [&] {
        return Device->pthreadPool->Post(Recorder::Task, &recorder_, Recorder::Index(kQueue),
                                         DEV_TRACE("25th"));
    });
    ASSERT_TRUE(log_->waitForMessage(kQueueFull, 1, kWait));
    // Deinit waits for the running tasks, whose gates are still closed, so it needs a thread of
    // its own.
    auto stop = std::async(std::launch::async, [] { return Device->pthreadPool->Deinit(); });
    ASSERT_EQ(late.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(late.get(), -1);
    const std::vector<LogLine> lines = log_->online();
    std::vector<int> priorities;
    for (const LogLine& line : lines) {
        if (line.message() == kQueueFull) priorities.push_back(line.priority);
    }
    // First the warning when the poster began to wait, then the error when the stop made it give
    // up. Posting returns before any gate is opened.
    EXPECT_EQ(priorities, (std::vector<int>{ANDROID_LOG_WARN, ANDROID_LOG_ERROR}));

    for (TaskGate& gate : gates_) gate.Open();
    ASSERT_EQ(stop.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(stop.get(), 0);
    EXPECT_TRUE(recorder_.order().empty()) << "queued tasks are dropped by the stop";
}

TEST_F(PthreadPoolTest, FlushDropsTheQueueAndMarksRunningTasks) {
    Occupy(kWorkers);
    const char* names[] = {"todo1", "todo2", "todo3"};
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(Post(Recorder::Task, &recorder_, Recorder::Index(i), names[i]), 0);
    LogLevelScope info(DEV_LOG_INFO);
    log_->clear();
    EXPECT_EQ(Device->pthreadPool->Flush(), 0) << "returns while the running tasks still run";

    std::vector<std::string> expected = {kFlushStart, Format(kFlushTodo, 3)};
    for (int n = 3; n >= 1; n--) {
        expected.push_back(MaskTimes(Format(kFlushTodoLine, n, n, names[n - 1], kFile, postLine_, 0,
                                            0, Fn(Recorder::Task), static_cast<void*>(&recorder_),
                                            Recorder::Index(n - 1), 0L, 0L)));
    }
    expected.push_back(kSeparator);
    expected.push_back(kFlushFlight);
    const size_t firstFlight = expected.size();
    // Placeholders, because these lines can't be predicted. The loop below puts the same text over
    // each line that matches a gate, so the final comparison shows any unmatched line in full.
    for (int i = 0; i < kWorkers; i++)
        expected.push_back("flight of worker " + std::to_string(i + 1));
    expected.push_back(kSeparator);
    expected.push_back(kFlushEnd);

    std::vector<std::string> lines = Masked(log_->messages());
    ASSERT_EQ(lines.size(), expected.size());
    // Which gate each worker waits behind is not known: match ARG1 against the set.
    std::vector<bool> seen(kWorkers, false);
    for (int i = 0; i < kWorkers; i++) {
        std::string& line = lines[firstFlight + i];
        for (int g = 0; g < kWorkers; g++) {
            const std::string candidate = MaskTimes(
                Format(kFlushFlightLine, i + 1, "busy", kFile, postLine_, 1, 1, Fn(GateTask),
                       static_cast<void*>(&gates_[g]), nullptr, 0L, 0L, 0L, 4));
            if (line == candidate && !seen[g]) {
                seen[g] = true;
                line = expected[firstFlight + i];
            }
        }
    }
    EXPECT_EQ(lines, expected);

    log_->clear();
    // The queue is empty right after the flush, even though all workers are still busy.
    EXPECT_EQ(Device->pthreadPool->Report(), 0);
    EXPECT_TRUE(log_->contains(Format(kReadyTodo, 0)));

    log_->clear();
    for (TaskGate& gate : gates_) gate.Open();
    // The flush mark stays on a running task up to its end line, where FLIGHT is back to 0 and the
    // state has changed from 4 to 3.
    auto endOfFlushedRun = [](const LogLine& line) {
        const std::string message = line.message();
        return StartsWith(message, "[---THREAD FLIGHT END [") &&
               message.find(Format("FLIGHT[0]FLUSH[1]FUNCTION[%p]", Fn(GateTask))) !=
                   std::string::npos &&
               message.find("STATE[3]---]") != std::string::npos;
    };
    EXPECT_TRUE(log_->waitFor(endOfFlushedRun, kWorkers, kWait));
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(recorder_.order().empty()) << "flushed tasks never run";
}

TEST_F(PthreadPoolTest, TaskPostedAfterAFlushStillRuns) {
    // The flush meets the worker woken for the first task before it took it
    // and marks it; that mark is for the flushed task only, not for the next
    // one the same worker may take.
    std::atomic<int> after{0};
    auto first = [](void*, void*) -> void* { return nullptr; };
    auto second = [](void* counter, void*) -> void* {
        static_cast<std::atomic<int>*>(counter)->fetch_add(1, std::memory_order_release);
        return nullptr;
    };
    // The worker has to be caught between its wake-up and its take, which a single round would
    // rarely do, so the sequence is repeated.
    for (int i = 1; i <= 2000; i++) {
        ASSERT_EQ(Post(first, nullptr, nullptr, "flushed"), 0);
        ASSERT_EQ(Device->pthreadPool->Flush(), 0);
        ASSERT_EQ(Post(second, &after, nullptr, "after"), 0);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        // The counter grows by one a round, so in round i it must reach i before the next flush,
        // which might otherwise drop this task.
        while (after.load(std::memory_order_acquire) < i) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "task " << i << " posted after the flush never ran";
            std::this_thread::yield();
        }
    }
}

TEST_F(PthreadPoolTest, DeinitReportsDropsQueuedTasksAndWaitsForRunningOnes) {
    LogLevelScope info(DEV_LOG_INFO);
    Occupy(kWorkers);
    QueueRecords(3);
    log_->clear();
    auto stop = std::async(std::launch::async, [] { return Device->pthreadPool->Deinit(); });
    // The end of the report arrives while the gates are closed, so Deinit reports before it waits
    // for the running tasks. The counts are those before the queue is dropped.
    ASSERT_TRUE(log_->waitForMessage(kReportEnd, 1, kWait));
    EXPECT_TRUE(log_->contains(Format(kReadyTodo, 3)));
    EXPECT_TRUE(log_->contains(Format(kReadyFlight, kWorkers)));
    EXPECT_EQ(stop.wait_for(50ms), std::future_status::timeout) << "running tasks are waited for";

    for (TaskGate& gate : gates_) gate.Open();
    ASSERT_EQ(stop.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(stop.get(), 0);
    EXPECT_TRUE(recorder_.order().empty());
    size_t stoppedBusy = 0;
    for (const LogLine& line : log_->online()) {
        // A worker that comes back from its task and finds the pool stopped logs this line, so one
        // is expected for each blocked worker.
        if (line.message() == "NOT INIT" && line.priority == ANDROID_LOG_WARN) stoppedBusy++;
    }
    EXPECT_EQ(stoppedBusy, static_cast<size_t>(kWorkers)) << "each busy worker ends after its task";

    log_->clear();
    EXPECT_EQ(Post(Recorder::Task, &recorder_, nullptr, "too late"), -1);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"NOT INIT"});
    log_->clear();
    EXPECT_EQ(Device->pthread->Report(), 0);
    EXPECT_EQ(log_->countContaining("m_pthread_Id"), 0u) << "the workers' records are gone";
}

TEST_F(PthreadPoolTest, StopAlwaysReachesEveryWorker) {
    // Restarts leak no mutex or thread record (either registry would run out
    // within these cycles) and a stop soon after a start, which meets workers
    // on their way to their first wait, still wakes and joins all of them.
    auto cycles = std::async(std::launch::async, [] {
        // Failures are counted and checked at the end, on the main thread. Each cycle stops first
        // and starts last, because the fixture hands over a running pool and expects one back.
        int failures = 0;
        for (int i = 0; i < 200; i++) {
            failures += Device->pthreadPool->Deinit() != 0;
            failures += Device->pthreadPool->Init() != 0;
            // The gap runs through 0 to 79 microseconds (i = 85 gives 5), so the stop meets the
            // workers at different points of their start. It spins because a sleep would be too
            // coarse.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(i % 80);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        return failures;
    });
    // Returning instead would hang, since the destructor of a future from std::async waits for its
    // thread.
    if (cycles.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "a stop waits for a worker that was never woken";
        std::abort();  // the stuck stop cannot be undone
    }
    EXPECT_EQ(cycles.get(), 0);
}

TEST_F(PthreadPoolTest, TaskPostedAsTheLastFreeWorkerGoesIdleIsNotMissed) {
    // With one free worker, each post is made the moment the previous task
    // returns, so it lands while that worker is on its way back to its wait;
    // a post that slipped past it would never start.
    Occupy(kWorkers - 1);
    std::atomic<int> runs{0};
    auto task = [](void* argument, void*) -> void* {
        static_cast<std::atomic<int>*>(argument)->fetch_add(1, std::memory_order_release);
        return nullptr;
    };
    // The window is narrow and is hit only by chance, hence the many rounds.
    for (int i = 1; i <= 50000; i++) {
        ASSERT_EQ(Post(task, &runs, nullptr, "ping"), 0);
        // Spinning rather than blocking: a woken waiter would come too late to meet the window.
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (runs.load(std::memory_order_acquire) < i) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "task " << i << " never ran";
            std::this_thread::yield();
        }
    }
}

TEST_F(PthreadPoolTest, TaskThatEndsItsThreadRunsTheCleanupHandler) {
    auto exitTask = [](void*, void*) -> void* {
        // Exit does not come back, so the worker never reaches the code that books its task as
        // ended.
        Device->pthread->Exit(nullptr);
        return nullptr;
    };
    ASSERT_EQ(Post(exitTask, nullptr, nullptr, "exit"), 0);
    ASSERT_TRUE(log_->waitForMessage("DevPthreadPool_Worker EXIT ERR", 1, kWait));
    EXPECT_EQ(log_->find("DevPthreadPool_Worker EXIT ERR").priority, ANDROID_LOG_WARN);

    ASSERT_EQ(Post(Recorder::Task, &recorder_, Recorder::Index(0), "still served"), 0);
    ASSERT_TRUE(recorder_.WaitFor(1, kWait)) << "the other workers go on";

    // The lost worker stays busy in the books: the stop reports it, and joins it.
    LogLevelScope info(DEV_LOG_INFO);
    log_->clear();
    EXPECT_EQ(Device->pthreadPool->Deinit(), 0);
    EXPECT_TRUE(log_->contains(kReportStart));
    auto lostWorker = [](const LogLine& line) {
        const std::string message = line.message();
        return StartsWith(message, "[---[") && message.find("][exit][") != std::string::npos &&
               message.find("FLIGHT[1]") != std::string::npos &&
               message.find("STATE[2]---]") != std::string::npos;
    };
    EXPECT_TRUE(log_->waitFor(lostWorker, 1, 0ms)) << "the report lists the lost worker's task";
    // The lost worker would still count as in flight, and WaitIdle in TearDown would time out. The
    // stop and restart give the fixture a complete pool again.
    EXPECT_EQ(Device->pthreadPool->Init(), 0);
}

TEST_F(PthreadPoolTest, InitFailsCleanlyWhenThreadsRunOut) {
    // Frees the workers' thread records first, so the test alone decides how many are left.
    ASSERT_EQ(Device->pthreadPool->Deinit(), 0);
    // Leave three free thread records, fewer than the pool needs.
    TaskGate hold;
    // One slot is never handed out and three are to stay free: a limit of 100 would give 96
    // threads here.
    std::vector<long> ids(DEV_PTHREAD_NUM_MAX - 1 - 3, 0);
    auto wait = [](void* gate) -> void* {
        static_cast<TaskGate*>(gate)->Enter();
        return nullptr;
    };
    for (long& id : ids) ASSERT_EQ(Device->pthread->Create(&id, wait, &hold, DEV_TRACE("hold")), 0);

    log_->clear();
    EXPECT_EQ(Device->pthreadPool->Init(), -1);
    // Six workers with three records give three failures. Init goes on after the first one,
    // otherwise the line would appear once.
    EXPECT_EQ(log_->count("Create ID err"), 3u);
    EXPECT_EQ(log_->count("PthreadPool Init err[-1]"), 1u);
    EXPECT_EQ(Device->pthreadPool->Report(), -1) << "not started";

    // The three workers that did start were joined and their records freed.
    long extra[3] = {0, 0, 0};
    // Needs exactly the three records that were free before the failed Init, so one kept by a
    // joined worker would make a Create fail.
    for (long& id : extra)
        EXPECT_EQ(Device->pthread->Create(&id, wait, &hold, DEV_TRACE("extra")), 0);
    // All these threads wait behind the same gate, so it must be open before the first Join. Each
    // record is then joined before it is destroyed.
    hold.Open();
    for (long& id : extra) {
        EXPECT_EQ(Device->pthread->Join(id, nullptr), 0);
        EXPECT_EQ(Device->pthread->Destroy(&id), 0);
    }
    for (long& id : ids) {
        EXPECT_EQ(Device->pthread->Join(id, nullptr), 0);
        EXPECT_EQ(Device->pthread->Destroy(&id), 0);
    }
    // Succeeds only if the failed start left nothing behind, and gives TearDown a running pool.
    EXPECT_EQ(Device->pthreadPool->Init(), 0);
}

TEST_F(PthreadPoolTest, InitFailsCleanlyWhenMutexesRunOut) {
    ASSERT_EQ(Device->pthreadPool->Deinit(), 0);
    struct Case {
        int freeSlots;
        const char* line;
    };
    // With no slot the pool's mutex already fails. With one slot the mutex fits and a condition
    // fails next. With kWorkers slots Init gets further before a condition fails, so it has more
    // to give back.
    for (const Case& c : {Case{0, "Create mutex ID err"}, Case{1, "Create cond ID err"},
                          Case{kWorkers, "Create cond ID err"}}) {
        std::vector<long> ids(DEV_MUTEX_NUM_MAX, 0);
        size_t taken = 0;
        // Fills the registry until Create refuses; taken is then both the count and the next free
        // index.
        while (taken < ids.size() && Device->mutex->Create(&ids[taken], DEV_TRACE("filler")) == 0)
            taken++;
        ASSERT_GT(taken, static_cast<size_t>(c.freeSlots));
        // Frees from the end: with 250 taken and one slot wanted, ids[249] is destroyed and taken
        // becomes 249. Destroy zeroes the entry, which the refill needs because Create refuses a
        // non-zero id.
        for (int i = 0; i < c.freeSlots; i++) Device->mutex->Destroy(&ids[--taken]);

        log_->clear();
        EXPECT_EQ(Device->pthreadPool->Init(), -1) << c.freeSlots;
        EXPECT_EQ(log_->count(c.line), 1u) << c.freeSlots;

        // Every mutex the pool took is back: the same number fit again.
        for (int i = 0; i < c.freeSlots; i++) {
            EXPECT_EQ(Device->mutex->Create(&ids[taken++], DEV_TRACE("refill")), 0) << c.freeSlots;
        }
        // Each case starts from the same registry, so the fillers have to go before the next one.
        for (size_t i = 0; i < taken; i++) Device->mutex->Destroy(&ids[i]);
    }
    EXPECT_EQ(Device->pthreadPool->Init(), 0);
}

// Operations of a pool that was never started.
TEST(PthreadPoolStoppedTest, OperationsBeforeInitAreRefused) {
    LogCapture log;
    // The recorder may be null because a refused task never runs.
    EXPECT_EQ(Device->pthreadPool->Post(Recorder::Task, nullptr, nullptr, DEV_TRACE("x")), -1);
    EXPECT_EQ(Device->pthreadPool->Flush(), -1);
    EXPECT_EQ(Device->pthreadPool->Report(), -1);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"NOT INIT", "NOT INIT", "NOT INIT"}));
    log.clear();
    // Stopping a pool that isn't running counts as success and logs nothing, unlike the other
    // calls.
    EXPECT_EQ(Device->pthreadPool->Deinit(), 0);
    EXPECT_TRUE(log.messages().empty());
}

// With the registry mutexes switched off there is nothing to wait on.
TEST(PthreadPoolNoMutexTest, WorkersEndAndPostsFail) {
    // A reference to the live entry, so the check after Init reads the value loaded from the file.
    const __DEV_SETTINGS_ITEM& support = DevSettings_getter()[DEV_SETTINGS_SDK_PTHREAD_SUPPORT];
    SettingsScope settings;
    TempSysroot sysroot;
    sysroot.write(DEV_SETTINGS_FILE, "# test\nSDK_PTHREAD_SUPPORT=0\n");
    LogCapture log;
    // Stops the runtime before the settings come back, also when an assertion ends the test.
    struct Stop {
        ~Stop() { Device->Deinit(); }
    };
    Device->Init();
    Stop stop;
    ASSERT_EQ(support.value.i, 0);
    // Init still starts the workers, but each finds mutex id 0 and ends with this line. Waiting
    // for all of them keeps their lines from landing after the clear() below.
    EXPECT_TRUE(log.waitForMessage("mutex err[0]", kWorkers, kWait));

    log.clear();
    EXPECT_EQ(Device->pthreadPool->Post(Recorder::Task, nullptr, nullptr, DEV_TRACE("x")), -1);
    EXPECT_TRUE(log.contains("mutex Geter[0]"));
}

}  // namespace
