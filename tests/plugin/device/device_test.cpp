#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "device.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "sysroot.h"

using namespace capbokeh_test;
using namespace std::chrono_literals;

namespace {

const char kVersionInit[] = "DEVICE [BOKEH_CAPTURE] VERSION[0.1] RELEASE[0] INIT";
const char kVersionDeinit[] = "DEVICE [BOKEH_CAPTURE] VERSION[0.1] RELEASE[0] DEINIT";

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
