/*
 * Drives the mutex registry behind Device->mutex and checks return codes, the ids handed out and
 * the exact log text. An id lives in a caller's long: Create wants it at zero and fills it, the
 * lock calls take its value, and Destroy takes its address and zeroes it. The registry is shared
 * by the whole process, so the tests on the fixture give back what they took. The two plain tests
 * at the end cover a registry switched off by a setting and one not yet started.
 */
#include <gtest/gtest.h>

#include <errno.h>

#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "runtime_fixture.h"
#include "settings_scope.h"

using namespace capbokeh_test;

namespace {

class DevMutexTest : public RuntimeTest {};

// Modules of the runtime hold a few mutexes of their own: fill what is left.
TEST_F(DevMutexTest, RegistryHandsOutIdsUpTo255ThenRefuses) {
    // ids[i] is the i-th id obtained, not id i: if the modules already hold 1 to 5, ids[1] becomes
    // 6.
    std::vector<long> ids(DEV_MUTEX_NUM_MAX, 0);
    long previous = 0;
    size_t created = 0;
    for (long i = 1; i < DEV_MUTEX_NUM_MAX; i++) {
        // The refused Create leaves its entry and the later ones at 0, which the cleanup loop
        // skips. It also logs, hence the clear() before the extra attempt.
        if (Device->mutex->Create(&ids[i], DEV_TRACE("ids")) != 0) break;
        ASSERT_GT(ids[i], previous) << "the lowest free slot";
        previous = ids[i];
        created++;
    }
    EXPECT_EQ(previous, DEV_MUTEX_NUM_MAX - 1);
    EXPECT_GT(created, 200u);
    log_->clear();
    long extra = 0;
    EXPECT_EQ(Device->mutex->Create(&extra, DEV_TRACE("extra")), -1);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(log_->messages(),
              std::vector<std::string>{
                  "The number of locks is not enough, please increase DEV_MUTEX_NUM_MAX"});
    EXPECT_EQ(log_->online()[0].priority, 6);
    for (long i = 1; i < DEV_MUTEX_NUM_MAX; i++) {
        if (ids[i] != 0) Device->mutex->Destroy(&ids[i]);
    }
    EXPECT_EQ(ids[1], 0);
}

TEST_F(DevMutexTest, DoubleCreateKeepsTheFirstMutex) {
    long id = 0;
    ASSERT_EQ(Device->mutex->Create(&id, DEV_TRACE("id")), 0);
    const long first = id;
    EXPECT_EQ(Device->mutex->Create(&id, DEV_TRACE("id")), -1);
    EXPECT_EQ(id, first);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"double Create " + std::to_string(first)});
    EXPECT_EQ(log_->online()[0].priority, 5);
    // The refused second Create must leave the first mutex usable, not just its id unchanged.
    EXPECT_EQ(Device->mutex->Lock(id), 0);
    EXPECT_EQ(Device->mutex->Unlock(id), 0);
    Device->mutex->Destroy(&id);
}

TEST_F(DevMutexTest, BadIdsAreRefused) {
    struct Case {
        long id;
        const char* lockLine;
        const char* trylockLine;
    };
    // 0, 256 and -3 fall outside the valid ids, while 200 is valid but has no mutex. Only then do
    // Lock and Unlock print the id and Trylock and Geter leave it out.
    const Case cases[] = {{0, "Mutex id err", "Mutex id err"},
                          {256, "Mutex id err", "Mutex id err"},
                          {-3, "Mutex id err", "Mutex id err"},
                          {200, "Mutex En err=200", "Mutex En err"}};
    for (const Case& c : cases) {
        log_->clear();
        EXPECT_EQ(Device->mutex->Lock(c.id), -1);
        EXPECT_EQ(Device->mutex->Unlock(c.id), -1);
        EXPECT_EQ(Device->mutex->Trylock(c.id), -1);
        EXPECT_EQ(Device->mutex->Geter(c.id), nullptr);
        EXPECT_EQ(log_->messages(), (std::vector<std::string>{c.lockLine, c.lockLine,
                                                              c.trylockLine, c.trylockLine}))
            << c.id;
    }
    // Destroy logs a null or out-of-range id but still returns 0; Create with null returns -1.
    log_->clear();
    EXPECT_EQ(Device->mutex->Destroy(nullptr), 0);
    long unknown = 300;
    EXPECT_EQ(Device->mutex->Destroy(&unknown), 0);
    EXPECT_EQ(Device->mutex->Create(nullptr, DEV_TRACE("none")), -1);
    EXPECT_EQ(log_->messages(),
              (std::vector<std::string>{"Mutex id err", "Mutex id err", "Mutex id err"}));
}

TEST_F(DevMutexTest, TrylockOfAMutexHeldElsewhereIsBusy) {
    long id = 0;
    ASSERT_EQ(Device->mutex->Create(&id, DEV_TRACE("id")), 0);
    ASSERT_EQ(Device->mutex->Lock(id), 0);
    long busy = 0;
    // A second thread makes the result independent of whether the owner could lock again. The join
    // also makes busy readable without a lock.
    std::thread other([&] { busy = Device->mutex->Trylock(id); });
    other.join();
    EXPECT_EQ(busy, EBUSY);
    EXPECT_EQ(Device->mutex->Unlock(id), 0);
    std::thread again([&] {
        busy = Device->mutex->Trylock(id);
        // The thread that got the mutex must also release it, before Destroy below.
        if (busy == 0) Device->mutex->Unlock(id);
    });
    again.join();
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(Device->mutex->Geter(id) != nullptr, true);
    Device->mutex->Destroy(&id);
}

TEST_F(DevMutexTest, ReportListsLiveMutexesWithTheirCreator) {
    long first = 0, second = 0;
    ASSERT_EQ(Device->mutex->Create(&first, DEV_TRACE("m_first")), 0);
    // Has to stay directly above the Create, because DEV_TRACE records the line it stands on.
    const int line = __LINE__ + 1;
    ASSERT_EQ(Device->mutex->Create(&second, DEV_TRACE("m_second")), 0);
    Device->mutex->Lock(second);
    LogLevelScope info(DEV_LOG_INFO);
    log_->clear();
    EXPECT_EQ(Device->mutex->Report(), 0);
    char expected[512];
    // The report prints the id plus one, so id 7 shows as [8]. LOCKED[1] comes from the Lock
    // above.
    snprintf(expected, sizeof(expected),
             "[---MUTEX [%ld][m_second][dev_mutex_test.cpp][%d]pId[%p]MUTEX[%p]LOCKED[1]---]",
             second + 1, line, static_cast<void*>(&second),
             static_cast<void*>(Device->mutex->Geter(second)));
    const auto messages = log_->messages();
    // Header, two entries and end line make four; the modules' own mutexes may add more, so the
    // entry is looked up from the end.
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0],
              "[-------------------------------------MUTEX REPORT "
              "SATRT--------------------------------------]");
    EXPECT_EQ(messages[messages.size() - 2], expected);
    EXPECT_EQ(messages.back(),
              "[-------------------------------------MUTEX REPORT END  "
              "--------------------------------------]");
    Device->mutex->Unlock(second);
    Device->mutex->Destroy(&first);
    Device->mutex->Destroy(&second);
}

TEST_F(DevMutexTest, StopReportsAndReleasesLiveMutexes) {
    static long leaked = 0;
    ASSERT_EQ(Device->mutex->Create(&leaked, DEV_TRACE("m_leaked")), 0);
    // log_ is null from here until the last line of the test, so nothing in between may use it.
    log_.reset();
    std::vector<std::string> leaks = StopAndCollectLeaks();
    size_t named = 0;
    for (const std::string& leak : leaks) {
        named += leak.find("[m_leaked][dev_mutex_test.cpp]") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(named, 1u);
    // Restart for the fixture: the registry holds only the modules' own mutexes again.
    Device->Init();
    LogLevelScope info(DEV_LOG_INFO);
    LogCapture report;
    Device->mutex->Report();
    EXPECT_EQ(report.countContaining("m_leaked"), 0u);
    log_ = std::make_unique<LogCapture>();
}

TEST(DevMutexOff, WithoutThreadSupportEveryOperationIsANoOp) {
    SettingsScope settings;
    TempSysroot sysroot;
    // The setting must be on disk before Init, which is where it takes effect.
    sysroot.write(DEV_SETTINGS_FILE, "#\nSDK_PTHREAD_SUPPORT=0\n");
    Device->Init();
    LogCapture log;
    long id = 0;
    EXPECT_EQ(Device->mutex->Create(&id, DEV_TRACE("id")), 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(Device->mutex->Lock(0), 0);
    EXPECT_EQ(Device->mutex->Unlock(0), 0);
    EXPECT_EQ(Device->mutex->Trylock(0), 0);
    EXPECT_EQ(Device->mutex->Destroy(&id), 0);
    EXPECT_EQ(Device->mutex->Geter(0), nullptr);
    // The pool's workers meet the switched-off registry too and log on their
    // own threads, so look only for what these calls must and must not say.
    EXPECT_GE(log.count("Mutex Init err"), 1u) << "from DevMutex_Geter";
    EXPECT_EQ(log.countContaining("Mutex id err"), 0u);
    EXPECT_EQ(log.countContaining("not enough"), 0u);
    Device->Deinit();
}

TEST(DevMutexStopped, OperationsBeforeInitFail) {
    LogCapture log;
    long id = 0;
    EXPECT_EQ(Device->mutex->Create(&id, DEV_TRACE("id")), -1);
    EXPECT_EQ(Device->mutex->Lock(1), -1);
    EXPECT_EQ(Device->mutex->Report(), -1);
    // Three calls give four lines, because the failed Create logs both the missing start and the
    // lack of a slot.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "Mutex Init err",
                  "The number of locks is not enough, please increase DEV_MUTEX_NUM_MAX",
                  "Mutex Init err", "NOT INIT"}));
}

}  // namespace
