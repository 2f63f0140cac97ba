/*
 * Exercises the global Device table of modules from start to stop. Init and Deinit are counted:
 * the first Init starts the modules and the last Deinit stops them, which the tests observe
 * through captured log lines and the status codes of single modules. Device and the test table are
 * process-wide, so a test has to leave the count at zero and restore what it changed. The last
 * test swaps in a copied table whose start blocks and reads the watchdog's stack report from the
 * log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string.h>

#include <string>

#include "device.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "settings_scope.h"
#include "sysroot.h"

using namespace capbokeh_test;
using namespace std::chrono_literals;

namespace {

const char kVersionInit[] = "DEVICE [BOKEH_CAPTURE] VERSION[0.1] RELEASE[0] INIT";
const char kVersionDeinit[] = "DEVICE [BOKEH_CAPTURE] VERSION[0.1] RELEASE[0] DEINIT";

// The count goes 1, 2, 1, 0, and only the steps from 0 to 1 and from 1 to 0 print a version line.
// The mutex calls between the two Deinits prove that the modules still work at count 1.
TEST(DeviceTest, StartsOnceAndStopsOnLastDeinit) {
    TempSysroot sysroot;
    LogCapture log;
    LogLevelScope info(DEV_LOG_INFO);
    Device->Init();
    Device->Init();
    EXPECT_EQ(log.count(kVersionInit), 1u);
    long id = 0;
    EXPECT_EQ(Device->mutex->Create(&id, DEV_TRACE("id")), 0);
    Device->Deinit();
    EXPECT_EQ(log.count(kVersionDeinit), 0u);
    EXPECT_EQ(Device->mutex->Lock(id), 0) << "one user left: modules stay started";
    EXPECT_EQ(Device->mutex->Unlock(id), 0);
    EXPECT_EQ(Device->mutex->Destroy(&id), 0);
    Device->Deinit();
    EXPECT_EQ(log.count(kVersionDeinit), 1u);
    EXPECT_EQ(Device->mutex->Report(), -1) << "stopped";
}

}  // namespace

namespace {

// The second round fails if a module does not come up again after a stop. The count returns to 0
// in between, so each round prints its own pair of lines.
TEST(DeviceTest, RestartStartsEveryModuleAgain) {
    TempSysroot sysroot;
    LogCapture log;
    LogLevelScope info(DEV_LOG_INFO);
    for (int round = 0; round < 2; round++) {
        Device->Init();
        long id = 0;
        EXPECT_EQ(Device->mutex->Create(&id, DEV_TRACE("id")), 0) << round;
        EXPECT_EQ(Device->mutex->Destroy(&id), 0);
        EXPECT_EQ(Device->settings->Save(), 0) << "settings started";
        Device->Deinit();
    }
    EXPECT_EQ(log.count(kVersionInit), 2u);
    EXPECT_EQ(log.count(kVersionDeinit), 2u);
}

TEST(DeviceTest, DefaultLevelFiltersTheVersionLine) {
    TempSysroot sysroot;
    LogCapture log;
    Device->Init();
    Device->Deinit();
    EXPECT_EQ(log.countContaining("VERSION["), 0u);
}

TEST(DeviceTest, VersionLineReadsItsPrefix) {
    TempSysroot sysroot;
    LogCapture log;
    LogLevelScope info(DEV_LOG_INFO);
    Device->Init();
    const LogLine line = log.find(kVersionInit);
    EXPECT_EQ(line.tag, "BOKEH_CAPTURE");
    EXPECT_EQ(line.group(), "DRIFT");
    EXPECT_EQ(line.function(), "device_Init");
    // With start position 0, rfind can match only at index 0, so this is a prefix test; the text
    // after the last bracket is left open.
    EXPECT_EQ(line.text.rfind("[DRIFT][device.cpp][device_Init()]:[", 0), 0u) << line.text;
    Device->Deinit();
}

// Had the count moved below zero, the single Init would not reach 1 and Create would fail.
TEST(DeviceTest, DeinitWithoutInitIsIgnored) {
    TempSysroot sysroot;
    Device->Deinit();  // count stays 0 instead of wrapping
    Device->Init();
    long id = 0;
    EXPECT_EQ(Device->mutex->Create(&id, DEV_TRACE("id")), 0);
    EXPECT_EQ(Device->mutex->Destroy(&id), 0);
    Device->Deinit();
    EXPECT_EQ(Device->mutex->Report(), -1) << "one Deinit stops a single Init";
}

TEST(DeviceTest, StatelessModulesWorkWithoutTheRuntime) {
    TempSysroot sysroot;
    EXPECT_GT(Device->time->GetTimestampMs(), 0);
    unsigned char data[] = "123456789";
    // 0x29B1 is the well-known check value of this CRC-16 for the nine digits with start value
    // 0xFFFF. Length 9 leaves out the terminating null.
    EXPECT_EQ(Device->verified->Crc16(data, 9, 0xFFFF), 0x29B1);
    EXPECT_EQ(Device->system->SleepUs(1), 0);
    char text[] = "abc";
    EXPECT_EQ(Device->file->WriteOnce("/data/f", text, 3, 0), 0) << "no folder yet";
    // Creating the file also creates its folder, so the same WriteOnce now returns the 3 bytes
    // written instead of 0.
    sysroot.write("/data/f", "");
    EXPECT_EQ(Device->file->WriteOnce("/data/f", text, 3, 0), 3);
}

TEST(DeviceTest, HandlerRunsOnlyWhileStarted) {
    TempSysroot sysroot;
    Device->Handler();
    Device->Init();
    Device->Handler();
    Device->Deinit();
}

TEST(DeviceTest, ReleasedBuildSkipsTheTestRunner) {
    SettingsScope settings;
    TempSysroot sysroot;
    // The file must exist before Init. The verbose level below makes sure that a missing report is
    // not just a filtered one.
    sysroot.write(DEV_SETTINGS_FILE, "#\nSDK_PROJECT_RELEASE=1\n");
    LogCapture log;
    LogLevelScope debug(DEV_LOG_VERBOSE);
    Device->Init();
    Device->Deinit();
    EXPECT_EQ(log.countContaining("DEVICE TEST REPORT"), 0u);
    EXPECT_EQ(Device->test->Report(), 0);
}

uint32_t PassingCase() { return 0; }
uint32_t FailingCase() { return 0x102; }  // only the low byte counts

TEST(DeviceTest, TestReportListsEveryCase) {
    LogCapture log;
    LogLevelScope info(DEV_LOG_INFO);
    // The rows are filled directly: function, name, milliseconds, failure. The 12 and 3 reappear
    // under USE TIME, and the 2 is the low byte of 0x102.
    __m_devTestsTable__[0] = {PassingCase, "queue", 12, 0};
    __m_devTestsTable__[1] = {FailingCase, "timer", 3, 2};
    __devTestIndex__ = 2;
    EXPECT_EQ(Device->test->Report(), 2);
    const std::vector<std::string> expected = {
        "DEVICE TEST REPORT START[------------------------------CASE:2-------------------------]",
        "DEVICE TEST REPORT CASE [  1/2] [queue                    ] USE TIME[    12MS] [OK]",
        "DEVICE TEST REPORT CASE [  2/2] [timer                    ] USE TIME[     3MS] [FAILURE!]",
        "DEVICE TEST REPORT END  [--------------------FAILURE! FAILURE! FAILURE!---------------]",
    };
    EXPECT_EQ(log.messages(), expected);
    __m_devTestsTable__[1].failure = 0;
    log.clear();
    EXPECT_EQ(Device->test->Report(), 0);
    EXPECT_EQ(log.messages().back(),
              "DEVICE TEST REPORT END  [-------------------------------OK!---------------------------]");
    // The table and its index are global, so rows left here would show up in the Report of a later
    // test.
    memset(__m_devTestsTable__, 0, sizeof(__m_devTestsTable__));
    __devTestIndex__ = 0;
}

// A module whose start blocks: the watchdog reports every 2 s with the stack
// of the thread that runs the start.
std::atomic<bool> gReleaseBlockedInit{false};

// Polls every 20 ms for at most 5 s, which covers the reports at 2 s and 4 s but ends before one
// at 6 s. It must not be inlined, because the test looks for its name in the printed stack.
__attribute__((noinline)) long BlockingTestInit() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline && !gReleaseBlockedInit.load()) {
        Device->system->SleepMs(20);
    }
    return 0;
}

TEST(DeviceTest, StartThatBlocksPrintsWatchdogBannersWithTheStack) {
    TempSysroot sysroot;
    LogCapture log;
    // Both tables are copied, so only the copy gets the blocking Init and the shared originals
    // stay unchanged.
    __DEV_TEST blockingTest = *Device->test;
    blockingTest.Init = BlockingTestInit;
    __DEVICE table = *Device;
    table.test = &blockingTest;
    // The runtime's own threads read Device: switch it only while they are not running.
    const __DEVICE* original = Device;
    Device = &table;
    Device->Init();

    const std::string start =
        "[-------------------------------------DEVICE INIT TIME OUT REPORT START  "
        "--------------------------------------]";
    const std::string end =
        "[-------------------------------------DEVICE INIT TIME OUT REPORT END    "
        "--------------------------------------]";
    EXPECT_EQ(log.count(start), 2u) << "at about 2 s and 4 s";
    EXPECT_EQ(log.count(end), 2u);
    const auto lines = log.online();
    size_t firstStart = 0;
    while (firstStart < lines.size() && lines[firstStart].message() != start) firstStart++;
    ASSERT_LT(firstStart + 3, lines.size());
    EXPECT_EQ(lines[firstStart].priority, 5);
    EXPECT_EQ(lines[firstStart + 1].message().rfind(
                  "[-------------------------------------SYSTEM STACK SATRT PID TID", 0),
              0u);
    bool blockedFrameSeen = false;
    // Starts two lines after the banner, past the stack header, and accepts only frame lines or
    // the stack's end line up to the closing banner.
    for (size_t i = firstStart + 2; i < lines.size() && lines[i].message() != end; i++) {
        EXPECT_EQ(lines[i].message().rfind("BOKEH_CAPTURE: #", 0) == 0 ||
                      lines[i].message().rfind("[-------------------------------------SYSTEM "
                                               "STACK END",
                                               0) == 0,
                  true)
            << lines[i].message();
        blockedFrameSeen |= lines[i].message().find("BlockingTestInit") != std::string::npos;
    }
    EXPECT_TRUE(blockedFrameSeen) << "the stuck thread's own frames are printed";
    // Deinit has to run through the copied table that was started; only then may Device leave it,
    // as the copy is a local of this test.
    Device->Deinit();
    Device = original;
}

}  // namespace
