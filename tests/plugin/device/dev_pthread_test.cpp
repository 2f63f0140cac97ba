/*
 * Drives the device's pthread module through real threads and checks it by return codes, captured
 * log lines and atomics that the threads fill in. A started thread records its handle, then blocks
 * on a gate, so a test can inspect its record while it is alive; opening the gate lets it call
 * Self and finish. Tests on the fixture get a running runtime and a log capture, and after opening
 * the gate they join before they destroy. The last two tests do without the fixture, because they
 * need the module stopped or stop it themselves.
 */
#include <android/log.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "device.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "sysroot.h"
#include "task_gate.h"

using namespace capbokeh_test;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 10s;
// The pool's workers hold the first records while the runtime runs.
constexpr long kFreeRecords = DEV_PTHREAD_NUM_MAX - 1 - DEV_PTHREADPOOL_WORKER_NUM;

// What a started thread saw; it waits behind the gate before asking Self,
// because its record is filled only after it starts.
struct Probe {
    // Must be set before the thread starts, as ProbeRoutine uses it without a null check. Start
    // sets it; tests that call Create with ProbeRoutine directly set it themselves.
    TaskGate* gate = nullptr;
    // Still 0 at the end of a test shows that a refused Create never ran the routine.
    std::atomic<int> runs{0};
    std::atomic<pthread_t> handle{};
    // Starts at -2 because Self can return 0 (no record) or -1 (module stopped), so an unasked
    // probe stays distinguishable.
    std::atomic<long> self{-2};
    std::atomic<bool> afterExit{false};
};

// The order matters to the waiting test: the handle is stored before Enter, so it can be read once
// the arrival is seen, and self is stored before Leave, so it can be read once the departure is
// seen.
void* ProbeRoutine(void* argument) {
    auto* probe = static_cast<Probe*>(argument);
    probe->handle.store(pthread_self());
    probe->runs++;
    probe->gate->Enter();
    probe->self.store(Device->pthread->Self());
    probe->gate->Leave();
    // Non-null and different from the &probe that the join test puts in its result variable, so a
    // delivered result would show there.
    return reinterpret_cast<void*>(0x5eed);
}

void* ExitingRoutine(void* argument) {
    auto* probe = static_cast<Probe*>(argument);
    probe->runs++;
    // Expected not to return; the store below is reached only if it does.
    Device->pthread->Exit(reinterpret_cast<void*>(7));
    probe->afterExit.store(true);
    return nullptr;
}

// The attribute makes the compiler check the arguments against the format. It sits on a separate
// declaration because GCC rejects it in this position on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // vsnprintf cuts longer text to 1023 characters plus the terminator.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// "0x", hexadecimal digits, then exactly tail.
bool IsAddressThen(const std::string& text, const std::string& tail) {
    size_t end = 2;
    while (end < text.size() && isxdigit(static_cast<unsigned char>(text[end]))) end++;
    // The prefix test comes first so that a text shorter than two characters fails before
    // substr(end) could throw. For "0x7f]---]" end stops at 4 and the rest, "]---]", is compared
    // with tail; a bare "0x" leaves end at 2 and fails.
    return text.compare(0, 2, "0x") == 0 && end > 2 && text.substr(end) == tail;
}

class PthreadTest : public RuntimeTest {
  protected:
    void TearDown() override {
        // A failed ASSERT leaves the test body before its own Open, so the gate can still be
        // closed here.
        gate_.Open();  // nothing may stay blocked on a gate that is about to go
        RuntimeTest::TearDown();
    }

    // The registry keeps the id pointer, so *id must outlive the record. The result is Create's
    // own: 0, or -1 when refused.
    long Start(long* id, Probe* probe, const char* name = "probe") {
        probe->gate = &gate_;
        return Device->pthread->Create(id, ProbeRoutine, probe, DEV_TRACE(name));
    }

    // Join leaves the record in place, so Destroy has to follow to free it and zero *id. EXPECT
    // rather than ASSERT lets Destroy run even if the join failed.
    void JoinAndDestroy(long* id) {
        EXPECT_EQ(Device->pthread->Join(*id, nullptr), 0);
        EXPECT_EQ(Device->pthread->Destroy(id), 0);
    }

    TaskGate gate_;
};

TEST_F(PthreadTest, JoinWaitsForTheThreadAndDiscardsItsResult) {
    long id = 0;
    Probe probe;
    ASSERT_EQ(Start(&id, &probe), 0);
    EXPECT_GT(id, DEV_PTHREADPOOL_WORKER_NUM) << "the pool's workers hold the first ids";
    ASSERT_TRUE(gate_.WaitArrivals(1, kWait));
    gate_.Open();
    // Preset to a known address, so that an untouched variable can be told from one that Join
    // wrote to.
    void* result = &probe;
    EXPECT_EQ(Device->pthread->Join(id, &result), 0);
    EXPECT_EQ(result, &probe) << "the thread's result is not delivered";
    // Leave runs before the routine returns, so a join that really waited must find the departure
    // already counted.
    EXPECT_EQ(gate_.departures(), 1u) << "join returned before the thread ended";
    EXPECT_EQ(probe.self.load(), id) << "Self names the calling thread's record";
    EXPECT_EQ(Device->pthread->Destroy(&id), 0);
    EXPECT_EQ(id, 0);
}

TEST_F(PthreadTest, SelfOutsideTheRegistryIsZero) {
    // The test's own thread was not created through the module, so it has no record; 0 is not a
    // valid id.
    EXPECT_EQ(Device->pthread->Self(), 0);
}

TEST_F(PthreadTest, DoubleCreateIsRefusedAndStartsNoThread) {
    long id = 0;
    Probe first, second;
    ASSERT_EQ(Start(&id, &first, "first"), 0);
    const long original = id;
    // The first thread is still held at the gate, so its record is in use when the same id is
    // offered again.
    EXPECT_EQ(Start(&id, &second, "second"), -1);
    EXPECT_EQ(id, original);
    const LogLine line = log_->find(Format("double Create %ld", original));
    EXPECT_EQ(line.priority, ANDROID_LOG_WARN);

    LogLevelScope info(DEV_LOG_INFO);
    log_->clear();
    EXPECT_EQ(Device->pthread->Report(), 0);
    // The report prints the address of the caller's id, so a single match shows that the refused
    // call added no second record for it.
    EXPECT_EQ(log_->countContaining(Format("pId[%p]", static_cast<void*>(&id))), 1u);
    EXPECT_EQ(log_->countContaining("[second]"), 0u);

    gate_.Open();
    JoinAndDestroy(&id);
    EXPECT_EQ(second.runs.load(), 0);
}

TEST_F(PthreadTest, FullRegistryRefusesTheNextThread) {
    std::vector<long> ids(DEV_PTHREAD_NUM_MAX, 0);  // never resized: the registry keeps &ids[i]
    // Sized once at construction: the atomics make Probe neither copyable nor movable, so this
    // vector could not grow.
    std::vector<Probe> probes(DEV_PTHREAD_NUM_MAX);
    long created = 0;
    while (created < DEV_PTHREAD_NUM_MAX && Start(&ids[created], &probes[created]) == 0) created++;
    // The loop stops at the first refusal, which is not counted; that is also why exactly one
    // error line is expected.
    EXPECT_EQ(created, kFreeRecords);
    EXPECT_EQ(log_->count("Create ID err"), 1u);
    EXPECT_EQ(ids[created], 0) << "a refused create leaves the id alone";
    for (long i = 0; i < created; i++) {
        // Ids start right after the workers'. The last i is kFreeRecords - 1, which gives
        // DEV_PTHREAD_NUM_MAX - 1, the highest valid id.
        EXPECT_EQ(ids[i], DEV_PTHREADPOOL_WORKER_NUM + 1 + i) << "lowest free record first";
    }

    gate_.Open();
    for (long i = 0; i < created; i++) JoinAndDestroy(&ids[i]);
    EXPECT_EQ(probes[created].runs.load(), 0);
}

TEST_F(PthreadTest, DestroyClearsOnlyTheRecord) {
    long id = 0;
    Probe probe;
    ASSERT_EQ(Start(&id, &probe), 0);
    const long old = id;
    ASSERT_TRUE(gate_.WaitArrivals(1, kWait));
    // Detached while the record still exists: after Destroy the id no longer leads to the thread,
    // and nothing would join it to release its resources.
    EXPECT_EQ(Device->pthread->Detach(id), 0);
    EXPECT_EQ(Device->pthread->Destroy(&id), 0);
    EXPECT_EQ(id, 0);

    gate_.Open();
    // A detached thread cannot be joined, so the departure count is the sign that self has been
    // stored.
    ASSERT_TRUE(gate_.WaitDepartures(1, kWait)) << "the thread keeps running";
    EXPECT_EQ(probe.self.load(), 0) << "its record is gone";
    log_->clear();
    // The old id is still in range but its record is free, hence the "En err" line instead of
    // "pthread id err".
    EXPECT_EQ(Device->pthread->Join(old, nullptr), -1);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{Format("pthread En err=%ld", old)});
}

TEST_F(PthreadTest, SecondJoinOrDetachOfAHandleIsRefused) {
    long id = 0;
    Probe probe;
    ASSERT_EQ(Start(&id, &probe), 0);
    gate_.Open();
    EXPECT_EQ(Device->pthread->Join(id, nullptr), 0);
    log_->clear();
    // The first Join did not free the record, so the id still passes the range and in-use checks
    // and the refusal comes with a different line.
    EXPECT_EQ(Device->pthread->Join(id, nullptr), -1);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"pthread_join err"});
    // Detach hands back the error number here, whereas Join reports its failure as -1.
    EXPECT_EQ(Device->pthread->Detach(id), EINVAL);
    EXPECT_EQ(Device->pthread->Destroy(&id), 0);
}

TEST_F(PthreadTest, ExitEndsTheCallingThread) {
    long id = 0;
    Probe probe;
    // The probe's gate stays null, which is fine because ExitingRoutine does not touch it.
    ASSERT_EQ(Device->pthread->Create(&id, ExitingRoutine, &probe, DEV_TRACE("exiting")), 0);
    EXPECT_EQ(Device->pthread->Join(id, nullptr), 0);
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_FALSE(probe.afterExit.load());
    EXPECT_EQ(Device->pthread->Destroy(&id), 0);
}

TEST_F(PthreadTest, EqualComparesTheThreadsOfTwoRecords) {
    long a = 0, b = 0;
    Probe first, second;
    ASSERT_EQ(Start(&a, &first), 0);
    ASSERT_EQ(Start(&b, &second), 0);
    // Like pthread_equal, a match is promised only as nonzero, so the test does not compare with
    // 1.
    EXPECT_NE(Device->pthread->Equal(a, a), 0);
    EXPECT_EQ(Device->pthread->Equal(a, b), 0);
    gate_.Open();
    JoinAndDestroy(&a);
    JoinAndDestroy(&b);
}

TEST_F(PthreadTest, BadIdsAreRefusedWithTheirLines) {
    // Records are handed out lowest first, so the highest one is still free in this test.
    const long freeId = DEV_PTHREAD_NUM_MAX - 1;
    const std::string notInUse = Format("pthread En err=%ld", freeId);
    struct Case {
        const char* what;
        std::function<long()> call;
        std::string message;
    };
    // An id outside 1 to DEV_PTHREAD_NUM_MAX - 1 gives "pthread id err"; one in range without a
    // record gives the "En err" line. The Equal cases pair the bad id with 1, which a pool worker
    // holds, so a single argument is at fault.
    const std::vector<Case> cases = {
        {"join 0", [] { return Device->pthread->Join(0, nullptr); }, "pthread id err"},
        {"join -1", [] { return Device->pthread->Join(-1, nullptr); }, "pthread id err"},
        {"join 128", [] { return Device->pthread->Join(DEV_PTHREAD_NUM_MAX, nullptr); },
         "pthread id err"},
        {"join free", [&] { return Device->pthread->Join(freeId, nullptr); }, notInUse},
        {"detach 0", [] { return Device->pthread->Detach(0); }, "pthread id err"},
        {"detach free", [&] { return Device->pthread->Detach(freeId); }, notInUse},
        {"equal first bad", [] { return Device->pthread->Equal(0, 1); }, "pthread id err"},
        {"equal second bad", [] { return Device->pthread->Equal(1, 128); }, "pthread id err"},
        {"equal first free", [&] { return Device->pthread->Equal(freeId, 1); }, notInUse},
        {"equal second free", [&] { return Device->pthread->Equal(1, freeId); }, notInUse},
    };
    for (const Case& c : cases) {
        log_->clear();
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(log_->messages(), std::vector<std::string>{c.message}) << c.what;
    }
}

TEST_F(PthreadTest, BadCreateAndDestroyArgumentsAreRefused) {
    Probe probe;
    probe.gate = &gate_;
    EXPECT_EQ(Device->pthread->Create(nullptr, ProbeRoutine, &probe, DEV_TRACE("null id")), -1);
    // Not preceded by a clear, so this relies on the log being empty when the test body starts.
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"pthread id err"});
    long id = 0;
    log_->clear();
    EXPECT_EQ(Device->pthread->Create(&id, nullptr, nullptr, DEV_TRACE("no routine")), -1);
    // A missing routine gives the same line as a full registry.
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"Create ID err"});
    EXPECT_EQ(id, 0);

    long outOfRange = DEV_PTHREAD_NUM_MAX;
    for (long* bad : {static_cast<long*>(nullptr), &outOfRange}) {
        log_->clear();
        // Destroy returns 0 even for a bad id, so the log line is the only sign of the refusal.
        EXPECT_EQ(Device->pthread->Destroy(bad), 0);
        EXPECT_EQ(log_->messages(), std::vector<std::string>{"pthread id err"});
    }
    EXPECT_EQ(probe.runs.load(), 0);
}

TEST_F(PthreadTest, ReportShowsEachThreadAsIdPlusOne) {
    long id = 0;
    Probe probe;
    probe.gate = &gate_;
    // Create must stay on the very next line, since the report is expected to show the line where
    // DEV_TRACE stands.
    const unsigned int line = __LINE__ + 1;
    ASSERT_EQ(Device->pthread->Create(&id, ProbeRoutine, &probe, DEV_TRACE("reported_thread")), 0);
    ASSERT_TRUE(gate_.WaitArrivals(1, kWait));

    LogLevelScope info(DEV_LOG_INFO);
    log_->clear();
    EXPECT_EQ(Device->pthread->Report(), 0);
    const std::vector<std::string> messages = log_->messages();
    // Two banners, one record per pool worker, and the probe's record.
    ASSERT_EQ(messages.size(), 2u + DEV_PTHREADPOOL_WORKER_NUM + 1);
    EXPECT_EQ(messages.front(),
              "[-------------------------------------PTHREAD REPORT "
              "SATRT--------------------------------------]");
    EXPECT_EQ(messages.back(),
              "[-------------------------------------PTHREAD REPORT END  "
              "--------------------------------------]");
    const std::string expected = Format(
        "[---PTHREAD [%ld][reported_thread][dev_pthread_test.cpp][%u]pId[%p]PTHREAD[%p]ATTR[",
        id + 1, line, static_cast<void*>(&id), reinterpret_cast<void*>(probe.handle.load()));
    // Records come in id order and the workers hold the lowest ids, so the probe's is the last
    // before the end banner.
    const std::string& record = messages[messages.size() - 2];
    EXPECT_EQ(record.substr(0, expected.size()), expected);
    const std::string attr = record.substr(expected.size());
    // The attribute address cannot be known in advance, so only its form is checked.
    EXPECT_TRUE(IsAddressThen(attr, "]---]")) << record;
    for (size_t i = 1; i <= DEV_PTHREADPOOL_WORKER_NUM; i++) {
        // Index 0 is the start banner, so messages[i] belongs to id i and shows i + 1: worker 1
        // appears as [2].
        EXPECT_EQ(
            messages[i].find(Format("[---PTHREAD [%zu][m_pthread_Id][dev_pthreadPool.cpp]", i + 1)),
            0u)
            << messages[i];
    }

    gate_.Open();
    JoinAndDestroy(&id);
}

TEST_F(PthreadTest, EventsAreNotImplemented) {
    EXPECT_EQ(Device->pthread->Event_Create(), -1);
    EXPECT_EQ(Device->pthread->Event_Send(1, 2), -1);
    EXPECT_EQ(Device->pthread->Event_Wait(1, 2, 3), -1);
    // The silence tells this -1 from that of a stopped module, which logs "NOT INIT".
    EXPECT_TRUE(log_->messages().empty());
}

// Every operation of a stopped module logs "NOT INIT" once and fails.
TEST(PthreadStoppedTest, OperationsBeforeInitAreRefused) {
    LogCapture log;
    // A valid id, so that the stopped state is the one reason for refusal; it must also survive
    // the Destroy call unchanged.
    long id = 1;
    Probe probe;
    TaskGate gate;
    probe.gate = &gate;
    const std::vector<std::pair<const char*, std::function<long()>>> calls = {
        {"Create",
         [&] { return Device->pthread->Create(&id, ProbeRoutine, &probe, DEV_TRACE("x")); }},
        {"Destroy", [&] { return Device->pthread->Destroy(&id); }},
        {"Exit", [] { return Device->pthread->Exit(nullptr); }},
        {"Join", [] { return Device->pthread->Join(1, nullptr); }},
        {"Detach", [] { return Device->pthread->Detach(1); }},
        {"Equal", [] { return Device->pthread->Equal(1, 1); }},
        {"Self", [] { return Device->pthread->Self(); }},
        {"Event_Create", [] { return Device->pthread->Event_Create(); }},
        {"Event_Send", [] { return Device->pthread->Event_Send(1, 0); }},
        {"Event_Wait", [] { return Device->pthread->Event_Wait(1, 0, 0); }},
        {"Report", [] { return Device->pthread->Report(); }},
    };
    for (const auto& [name, call] : calls) {
        log.clear();
        // Some results differ from a running module's: Destroy gives -1 instead of 0 for a
        // refusal, and Exit returns instead of ending the calling thread.
        EXPECT_EQ(call(), -1) << name;
        EXPECT_EQ(log.messages(), std::vector<std::string>{"NOT INIT"}) << name;
    }
    EXPECT_EQ(id, 1);
    EXPECT_EQ(probe.runs.load(), 0);
    EXPECT_EQ(Device->pthread->Init(), 0);
    EXPECT_EQ(Device->pthread->Deinit(), 0);
    EXPECT_EQ(Device->pthread->Deinit(), 0) << "a stopped module's Deinit does nothing";
}

// The stop reports threads still registered and leaves them running.
TEST(PthreadDeinitTest, StopReportsLiveThreadsWithoutStoppingThem) {
    TempSysroot sysroot;
    Device->Init();
    TaskGate gate;
    Probe probe;
    probe.gate = &gate;
    long id = 0;
    ASSERT_EQ(Device->pthread->Create(&id, ProbeRoutine, &probe, DEV_TRACE("left_behind")), 0);
    ASSERT_TRUE(gate.WaitArrivals(1, kWait));

    const std::vector<std::string> leaks = StopAndCollectLeaks();
    // The pool's workers are absent, unlike in a report from a running runtime; just the thread
    // left at the gate is listed.
    ASSERT_EQ(leaks.size(), 3u) << "two banners and one record: "
                                << ::testing::PrintToString(leaks);
    EXPECT_EQ(leaks[0],
              "[-------------------------------------PTHREAD REPORT "
              "SATRT--------------------------------------]");
    EXPECT_EQ(leaks[1].find(Format("[---PTHREAD [%ld][left_behind][dev_pthread_test.cpp]", id + 1)),
              0u)
        << leaks[1];
    EXPECT_EQ(leaks[2],
              "[-------------------------------------PTHREAD REPORT END  "
              "--------------------------------------]");

    gate.Open();
    EXPECT_TRUE(gate.WaitDepartures(1, kWait)) << "the stop did not end the thread";
    // Joined by its native handle because the stopped module would refuse Join. The wait also
    // keeps probe and gate, both locals, alive until the thread has ended.
    EXPECT_EQ(pthread_join(probe.handle.load(), nullptr), 0);
}

}  // namespace
