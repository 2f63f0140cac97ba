/*
 * Exercises the device semaphore registry on a started runtime: the id range, waits and posts, the
 * report text and refused calls. Tests create semaphores into local id variables, then compare
 * return codes and the messages held in the fixture's log capture. A created id occupies its slot
 * until Destroy, so each test that creates one also destroys it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "runtime_fixture.h"

using namespace capbokeh_test;
using namespace std::chrono_literals;

namespace {

class DevSemaphoreTest : public RuntimeTest {
protected:
    // Produces a report and picks out one semaphore's line, or returns an empty string if there is
    // none. It clears the capture first, so check earlier messages before calling it.
    std::string ReportLine(long id) {
        LogLevelScope info(DEV_LOG_INFO);
        log_->clear();
        Device->semaphore->Report();
        for (const std::string& message : log_->messages()) {
            // The report shows id + 1, so id 1 is searched as [2]; rfind from position 0 acts as a
            // starts-with test.
            if (message.rfind("[---SEMAPHORE [" + std::to_string(id + 1) + "]", 0) == 0) {
                return message;
            }
        }
        return "";
    }
};

TEST_F(DevSemaphoreTest, RegistryHandsOutIds1To127ThenRefuses) {
    std::vector<long> ids(DEV_SEMAPHORE_NUM_MAX, 0);
    for (long i = 1; i < DEV_SEMAPHORE_NUM_MAX; i++) {
        ASSERT_EQ(Device->semaphore->Create(&ids[i], DEV_TRACE("ids")), 0);
        ASSERT_EQ(ids[i], i);
    }
    long extra = 0;
    EXPECT_EQ(Device->semaphore->Create(&extra, DEV_TRACE("extra")), -1);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"Create ID err"});
    for (long i = 1; i < DEV_SEMAPHORE_NUM_MAX; i++) Device->semaphore->Destroy(&ids[i]);
}

TEST_F(DevSemaphoreTest, TimedWaitTimesOutAndCountsTheWait) {
    long id = 0;
    ASSERT_EQ(Device->semaphore->Create(&id, DEV_TRACE("m_sem")), 0);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Device->semaphore->TimedWait(id, 1500), -1);
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, 10s);
    // A wait that times out still counts: no posts and one wait leave -1.
    EXPECT_NE(ReportLine(id).find("POST[-1]---]"), std::string::npos) << ReportLine(id);
    Device->semaphore->Destroy(&id);
}

TEST_F(DevSemaphoreTest, PostBeforeTheDeadlineIsTaken) {
    long id = 0;
    ASSERT_EQ(Device->semaphore->Create(&id, DEV_TRACE("m_sem")), 0);
    // The post may land before or during the wait. The semaphore keeps it, so either order passes.
    std::thread poster([&] { Device->semaphore->Post(id); });
    EXPECT_EQ(Device->semaphore->TimedWait(id, 30000), 0);
    poster.join();
    EXPECT_EQ(Device->semaphore->Post(id), 0);
    EXPECT_EQ(Device->semaphore->Wait(id), 0);
    EXPECT_EQ(Device->semaphore->TimedWait(id, 0), -1) << "0 ms polls";
    // Two posts against three waits, including the failed poll, give 2 - 3 = -1.
    EXPECT_NE(ReportLine(id).find("POST[-1]---]"), std::string::npos);
    Device->semaphore->Destroy(&id);
}

TEST_F(DevSemaphoreTest, ReportShowsBracketedNameAndFile) {
    long id = 0;
    // The report shows the line where DEV_TRACE stands, so Create must stay directly below.
    const int line = __LINE__ + 1;
    ASSERT_EQ(Device->semaphore->Create(&id, DEV_TRACE("m_sem")), 0);
    char expected[512];
    snprintf(expected, sizeof(expected), "[---SEMAPHORE [2][[m_sem]][[dev_semaphore_test.cpp]][%d]pId[%p]SEMAPHORE[",
             line, static_cast<void*>(&id));
    EXPECT_EQ(ReportLine(id).rfind(expected, 0), 0u) << ReportLine(id);
    Device->semaphore->Destroy(&id);
}

TEST_F(DevSemaphoreTest, DestroyRules) {
    long id = 0;
    ASSERT_EQ(Device->semaphore->Create(&id, DEV_TRACE("m_sem")), 0);
    // Destroy zeroes the variable it is given, so a copy is needed to try the old id again.
    long copy = id;
    EXPECT_EQ(Device->semaphore->Destroy(&id), 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(Device->semaphore->Destroy(&copy), -1) << "slot already free";
    EXPECT_EQ(copy, 0);
    long bad = 500;
    EXPECT_EQ(Device->semaphore->Destroy(&bad), 0);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"Semaphore id err"});
}

TEST_F(DevSemaphoreTest, BadIds) {
    EXPECT_EQ(Device->semaphore->Wait(200), -1);
    EXPECT_EQ(Device->semaphore->Post(200), -1);
    // A timeout would also return -1; the logged message is what shows that the id was refused.
    EXPECT_EQ(Device->semaphore->TimedWait(5, 10), -1);
    EXPECT_EQ(log_->messages(), (std::vector<std::string>{"Semaphore id err 200", "Semaphore id err",
                                                          "Semaphore Destroy err"}));
}

TEST_F(DevSemaphoreTest, DoubleCreate) {
    long id = 0;
    ASSERT_EQ(Device->semaphore->Create(&id, DEV_TRACE("m_sem")), 0);
    EXPECT_EQ(Device->semaphore->Create(&id, DEV_TRACE("m_sem")), -1);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"double Create 1"});
    Device->semaphore->Destroy(&id);
}

}  // namespace
