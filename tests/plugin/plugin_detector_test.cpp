/*
 * Checks that initialize() and destroy() each log one timed start and end, and that detectors
 * belong to the plugin object that created them. Two objects from one loaded library are
 * initialized in turn and destroyed in reverse, with the detector report read between the steps.
 * The runtime is shared: it keeps running after the first destroy() and is stopped after the last.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VoDualCamBokehPlugin.h"
#include "device.h"
#include "log_capture.h"
#include "sysroot.h"

using namespace capbokeh_test;

namespace {

// The order matters, because the test compares this list with the report line by line.
const char* const kDetectorNames[] = {"m_detectorInit",   "m_detectorRun",
                                      "m_detectorDepthRun", "m_detectorHdrRun",
                                      "m_detectorBokehRun", "m_detectorFacebeautyRun"};

// Plugin objects made the way the host makes them: the library's connect()
// found with the loader (a direct call would meet the sanitizers' socket
// connect), then the provider.
class PluginHost {
public:
    PluginHost() {
        std::string error;
        EXPECT_TRUE(mManager.loadLibrary(CAPBOKEH_PLUGIN_PATH, &error)) << error;
        // Create() uses entry 0, so a single provider leaves no doubt about which one that is.
        EXPECT_EQ(mManager.providers().size(), 1u);
    }
    std::unique_ptr<voalgo2::PluginWraper> Create() {
        auto* provider = static_cast<voalgo2::PluginWraperProvider*>(mManager.providers().at(0));
        return std::unique_ptr<voalgo2::PluginWraper>(provider->create());
    }

private:
    voalgo2::ProviderManager mManager;
};

std::vector<std::string> Containing(const LogCapture& log, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& message : log.messages()) {
        if (message.find(part) != std::string::npos) found.push_back(message);
    }
    return found;
}

// Names of the live detectors, one per report line.
std::vector<std::string> LiveDetectors(LogCapture& log) {
    log.clear();
    Device->detector->Report();
    std::vector<std::string> names;
    for (const std::string& message : log.messages()) {
        if (message.rfind("[---DETECTOR [", 0) != 0) continue;
        // The name sits between the first "][" and the next "]". In a line beginning "[---DETECTOR
        // [7][m_detectorRun]", "][" is at 15, so open is 17, the closing bracket is at 30 and 13
        // characters are taken.
        size_t open = message.find("][") + 2;
        names.push_back(message.substr(open, message.find(']', open) - open));
    }
    return names;
}

TEST(PluginDetectorTest, InitializeAndDestroyAreTimedAndEachObjectOwnsSixDetectors) {
    TempSysroot sysroot;
    // Declared before the plugin objects, so it is destroyed after them.
    PluginHost host;
    auto first = host.Create();
    auto second = host.Create();
    LogCapture log;
    // Stays in force to the end of the test, which gives the zero counts at the bottom their
    // meaning.
    LogLevelScope info(DEV_LOG_INFO);
    voalgo2::CreateInfo createInfo{};
    voalgo2::VoaNodeInterface node{};

    ASSERT_EQ(first->initialize(&createInfo, node), 0);
    const auto starts = Containing(log, "PERFORMANCE START");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0].find("FORECAST[1000]MS[VoDualCamBokehPlugin initialize]"),
              std::string::npos)
        << starts[0];
    const auto ends = Containing(log, "PERFORMANCE END");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NE(ends[0].find("[VoDualCamBokehPlugin initialize]"), std::string::npos) << ends[0];
    EXPECT_EQ(log.countContaining("[VoDualCamBokehPlugin.cpp][()]:["), 2u);

    // Taken while only the first object is initialized, and used again below to show that its six
    // detectors outlive the second object's destroy().
    std::vector<std::string> names = LiveDetectors(log);
    EXPECT_EQ(names,
              std::vector<std::string>(std::begin(kDetectorNames), std::end(kDetectorNames)));
    ASSERT_EQ(second->initialize(&createInfo, node), 0);
    // Six from each object: the second adds its own set and does not share the first one's.
    EXPECT_EQ(LiveDetectors(log).size(), 12u);

    log.clear();
    ASSERT_EQ(second->destroy(), 0);
    const auto destroyStarts = Containing(log, "PERFORMANCE START");
    ASSERT_EQ(destroyStarts.size(), 1u);
    EXPECT_NE(destroyStarts[0].find("FORECAST[1500]MS[VoDualCamBokehPlugin destroy]"),
              std::string::npos)
        << destroyStarts[0];
    EXPECT_EQ(Containing(log, "PERFORMANCE END").size(), 1u);
    EXPECT_EQ(LiveDetectors(log), names) << "the other object's detectors stay";

    // The last destroy stops the runtime with no detector or timer left to
    // report (the stage mutexes are the mutex module's to release).
    log.clear();
    ASSERT_EQ(first->destroy(), 0);
    EXPECT_EQ(log.countContaining("DETECTOR REPORT SATRT"), 0u);
    EXPECT_EQ(log.countContaining("TIMER REPORT SATRT"), 0u);
    EXPECT_EQ(log.countContaining("PERFORMANCE TIME OUT ERROR"), 0u);
    // The stopped runtime answers -1, so this call must come after the last destroy().
    EXPECT_EQ(Device->detector->Report(), -1) << "runtime stopped";
}

}  // namespace
