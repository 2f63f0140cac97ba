// A test with the runtime started in a fresh sysroot. Tear-down stops it and
// fails the test when any module's stop had to report live objects.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "log_capture.h"
#include "sysroot.h"

namespace capbokeh_test {

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs before the runtime starts: the place to write a settings file.
    virtual void PrepareSysroot(TempSysroot&) {}
    // Stops the runtime now; tear-down then does not stop it again.
    void StopRuntime();

    std::unique_ptr<TempSysroot> sysroot_;
    std::unique_ptr<LogCapture> log_;

private:
    bool mRunning = false;
};

// Stops the runtime and returns the report lines its modules printed about
// objects still alive (empty when every registry was empty).
std::vector<std::string> StopAndCollectLeaks();

}  // namespace capbokeh_test
