/*
 * Tests the base timer, the periodic timer beneath the timer module, through create, start, stop
 * and destroy. Handlers run on another thread and record each expiry in gExpiries, where the test
 * thread waits for a count under the same mutex. That record is shared by the tests, so a test
 * that counts from zero must reset it first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "device.h"
#include "log_capture.h"

using namespace capbokeh_test;
using namespace std::chrono_literals;

namespace {

struct Expiries {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    void* value = nullptr;
    unsigned long tid = 0;
};
Expiries gExpiries;

void CountExpiry(void* value) {
    std::lock_guard<std::mutex> lock(gExpiries.mutex);
    gExpiries.count++;
    gExpiries.value = value;
    gExpiries.tid = DevSystem_Tid();
    gExpiries.changed.notify_all();
}

// Waits for the total since the last reset, so expiries from before the call count too. Returns
// false on timeout.
bool WaitForCount(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(gExpiries.mutex);
    return gExpiries.changed.wait_for(lock, timeout, [&] { return gExpiries.count >= n; });
}

// The base timer works with or without the timer module started.
TEST(DevTimerBaseTest, FiresPeriodicallyOnItsOwnThreadUntilStopped) {
    long handle = 0;
    ASSERT_EQ(Device->timer->CreateBase(&handle, CountExpiry), 0);
    ASSERT_NE(handle, 0);
    ASSERT_EQ(Device->timer->StartBase(handle, 10), 0);
    ASSERT_TRUE(WaitForCount(3, 10s));
    {
        // The timer is still running and its handler takes this mutex, so the lock covers just
        // these reads.
        std::lock_guard<std::mutex> lock(gExpiries.mutex);
        EXPECT_EQ(reinterpret_cast<intptr_t>(gExpiries.value), 111);
        EXPECT_NE(gExpiries.tid, DevSystem_Tid());
    }
    ASSERT_EQ(Device->timer->StopBase(handle), 0);
    EXPECT_EQ(Device->timer->DestroyBase(handle), 0);
}

TEST(DevTimerBaseTest, ZeroMillisecondsIsRefused) {
    LogCapture log;
    long handle = 0;
    ASSERT_EQ(Device->timer->CreateBase(&handle, CountExpiry), 0);
    EXPECT_EQ(Device->timer->StartBase(handle, 0), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Timer Init err"});
    EXPECT_EQ(Device->timer->DestroyBase(handle), 0);
}

TEST(DevTimerBaseTest, BadArgumentsAreRefused) {
    LogCapture log;
    EXPECT_EQ(Device->timer->CreateBase(nullptr, CountExpiry), -1);
    long handle = 0;
    EXPECT_EQ(Device->timer->CreateBase(&handle, nullptr), -1);
    EXPECT_EQ(Device->timer->StartBase(0, 10), -1);
    EXPECT_EQ(Device->timer->StopBase(0), -1);
    // Destroying handle 0 succeeds silently, so the five calls leave four messages.
    EXPECT_EQ(Device->timer->DestroyBase(0), 0);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Timer Init err", "Timer Init err",
                                                        "Timer Init err", "Timer Stop err id= 0"}));
}

// The handler is not passed its handle, so it finds it here.
long gSelfDestroyHandle = 0;
void DestroyFromOwnHandler(void*) {
    // Destroying comes before counting, so a count of 1 proves the handler ran on after its timer
    // was gone.
    Device->timer->DestroyBase(gSelfDestroyHandle);
    CountExpiry(nullptr);
}

TEST(DevTimerBaseTest, HandlerMayDestroyItsOwnTimer) {
    {
        std::lock_guard<std::mutex> lock(gExpiries.mutex);
        // Expiries left by an earlier test would otherwise satisfy the wait at once.
        gExpiries.count = 0;
    }
    ASSERT_EQ(Device->timer->CreateBase(&gSelfDestroyHandle, DestroyFromOwnHandler), 0);
    ASSERT_EQ(Device->timer->StartBase(gSelfDestroyHandle, 5), 0);
    EXPECT_TRUE(WaitForCount(1, 10s));
}

}  // namespace
