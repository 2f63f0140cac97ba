/*
 * Runs a test between a start and a checked stop of the runtime. The stop is recorded by a capture
 * of its own, from which the report lines are picked out, and each becomes a test failure. The
 * sysroot is created before the runtime starts and removed after it stops.
 */
#include "runtime_fixture.h"

#include "device.h"

namespace capbokeh_test {

namespace {

// A module's stop prints its report only when something is still alive.
bool OpensReport(const std::string& message) {
    return message.find("REPORT SATRT") != std::string::npos ||
           message.find("REPORT START") != std::string::npos;
}

bool ClosesReport(const std::string& message) {
    return message.find("REPORT END") != std::string::npos;
}

}  // namespace

std::vector<std::string> StopAndCollectLeaks() {
    LogCapture capture;
    {
        LogLevelScope level(DEV_LOG_INFO);
        Device->Deinit();
    }
    std::vector<std::string> leaks;
    bool inReport = false;
    for (const LogLine& line : capture.online()) {
        const std::string message = line.message();
        // The flag is raised before the push and dropped after it, so both the opening and the
        // closing line are returned.
        inReport = inReport || OpensReport(message);
        if (inReport) leaks.push_back(message);
        if (ClosesReport(message)) inReport = false;
    }
    return leaks;
}

void RuntimeTest::SetUp() {
    sysroot_ = std::make_unique<TempSysroot>();
    PrepareSysroot(*sysroot_);
    Device->Init();
    mRunning = true;
    log_ = std::make_unique<LogCapture>();
}

void RuntimeTest::StopRuntime() {
    if (!mRunning) return;
    mRunning = false;
    // The old capture goes first: its destructor clears the log sink, which would otherwise cut
    // off the capture made inside StopAndCollectLeaks.
    log_.reset();
    std::vector<std::string> leaks = StopAndCollectLeaks();
    for (const std::string& leak : leaks) ADD_FAILURE() << "left alive at stop: " << leak;
    log_ = std::make_unique<LogCapture>();
}

void RuntimeTest::TearDown() {
    StopRuntime();
    log_.reset();
    sysroot_.reset();
}

}  // namespace capbokeh_test
