/*
 * Takes the plugin library from load to teardown and then checks two helpers beside it, the region
 * lookup and the CPU boost holder. PluginTest writes its files into a temporary sysroot before it
 * loads the library, and its tests obtain plugin objects from the one registered provider. The
 * runtime behind Device is shared by the plugin objects, so a test that initializes one must also
 * destroy it, or the next test starts with mutexes already made. The boost tests read the event
 * list of the perf manager and the captured log lines instead of any timing.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <capbokeh/property_store.h>
#include <cutils/properties.h>
#include <voalgo2/PluginWraper.h>
#include <voalgo2/VoaPerfManager.h>
#include <vodebug/VoDebug.h>

#include <memory>
#include <string>
#include <vector>

#include "PluginPerfLockManager.h"
#include "VoDualCamBokehPlugin.h"
#include "device.h"
#include "log_capture.h"
#include "sysroot.h"

using namespace capbokeh_test;

namespace {

// Loads the plugin library the way the host does and hands out its provider.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A settings file that sets what it already is: no warnings at start.
        sysroot_.write(DEV_SETTINGS_FILE, "#\nSDK_PROJECT_NAME=BOKEH_CAPTURE\n");
        sysroot_.write("/data/vendor/camera/com.talvex.dcal.wu.data", std::string(4096, '\0'));
        std::string error;
        ASSERT_TRUE(manager_.loadLibrary(CAPBOKEH_PLUGIN_PATH, &error)) << error;
        // Exactly one provider must be registered, which also makes index 0 below valid. A fatal
        // failure in SetUp makes gtest skip the test body, so no test runs with a null provider_.
        ASSERT_EQ(manager_.providers().size(), 1u);
        provider_ = static_cast<voalgo2::PluginWraperProvider*>(manager_.providers()[0]);
        ASSERT_NE(provider_, nullptr);
    }

    // Hands out an object that is not yet initialized; the caller owns it. EXPECT is used because
    // ASSERT needs a function that returns void, so a null result is recorded and still returned.
    voalgo2::VoDualCamBokehPlugin* Create() {
        auto* plugin = static_cast<voalgo2::VoDualCamBokehPlugin*>(provider_->create());
        EXPECT_NE(plugin, nullptr);
        return plugin;
    }

    static voalgo2::CreateInfo Camera(uint32_t id) {
        voalgo2::CreateInfo info{};
        info.cameraId = id;
        return info;
    }

    // Declared before manager_ and therefore destroyed after it: the files stay in place while the
    // manager goes away.
    TempSysroot sysroot_;
    voalgo2::ProviderManager manager_;
    voalgo2::PluginWraperProvider* provider_ = nullptr;
};

TEST_F(PluginTest, ProviderNamesThePlugin) {
    EXPECT_EQ(provider_->getName(), "com.talvex.plugin.capbokeh");
    EXPECT_EQ(provider_->getVersion(), voalgo2::PluginWraperProvider::PLUMA_INTERFACE_VERSION);
    EXPECT_EQ(provider_->plumaGetType(), voalgo2::PluginWraperProvider::PLUMA_PROVIDER_TYPE);
}

// The entry point's plain name is shared with the C library's socket call:
// reach it by name in the plugin, as the host does.
TEST_F(PluginTest, ConnectRefusesANullManager) {
    // RTLD_NOLOAD yields a handle only if the library is already loaded, so this finds the copy
    // SetUp loaded and never a fresh one. The handle still counts as a reference, which the
    // dlclose below gives back.
    void* library = dlopen(CAPBOKEH_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto entry = reinterpret_cast<bool (*)(voalgo2::ProviderManager*)>(dlsym(library, "connect"));
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry(nullptr));
    dlclose(library);
}

TEST_F(PluginTest, CreateGivesAZeroFilledPlugin) {
    std::unique_ptr<voalgo2::VoDualCamBokehPlugin> plugin(Create());
    EXPECT_EQ(plugin->m_pNodeMetaData, nullptr);
    EXPECT_EQ(plugin->m_hCaptureDepth, nullptr);
    EXPECT_EQ(plugin->m_processCount, 0);
    EXPECT_EQ(plugin->m_detectorRun, 0);
    // Compared as raw bytes so that padding is covered too, which a check field by field would
    // miss.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&plugin->m_depthLaunchParams);
    for (size_t i = 0; i < sizeof(plugin->m_depthLaunchParams); i++) EXPECT_EQ(bytes[i], 0) << i;
}

TEST_F(PluginTest, FrontCameraFollowsTheCameraId) {
    // Ids 17 and 771 are expected to set the flag, while their neighbours 16 and 770 leave it at
    // 0.
    const std::pair<uint32_t, uint8_t> cases[] = {{17, 1}, {771, 1}, {16, 0}, {770, 0}, {0, 0}};
    for (const auto& c : cases) {
        std::unique_ptr<voalgo2::VoDualCamBokehPlugin> plugin(Create());
        voalgo2::CreateInfo info = Camera(c.first);
        ASSERT_EQ(plugin->initialize(&info, voalgo2::VoaNodeInterface{}), 0);
        EXPECT_EQ(plugin->m_isFrontCamera, c.second) << c.first;
        plugin->destroy();
    }
}

// Does nothing when called; the test needs its address as a recognisable non-null callback in the
// node interface.
void RecordSummary(void*, uint32_t, uint64_t, const char*) {}

TEST_F(PluginTest, InitializeCopiesTheNodeInterfaceAndAnswersTheHost) {
    std::unique_ptr<voalgo2::VoDualCamBokehPlugin> plugin(Create());
    voalgo2::CreateInfo info = Camera(0);
    int owner = 0;
    voalgo2::VoaNodeInterface node{&owner, RecordSummary, nullptr, &owner};
    ASSERT_EQ(plugin->initialize(&info, node), 0);
    EXPECT_EQ(memcmp(&plugin->m_nodeInterface, &node, sizeof(node)), 0);
    EXPECT_TRUE(plugin->isEnabled(voalgo2::VoaParams{}));
    voalgo2::FlushRequestInfo flush{};
    EXPECT_EQ(plugin->flushRequest(&flush), 0);
    // Zeroed records, with no buffers described, must still be answered with 0 here.
    voalgo2::ProcessRequestInfoV2 v2{};
    EXPECT_EQ(plugin->processRequest(&v2), 0);
    EXPECT_EQ(plugin->preProcess(voalgo2::PreProcessInfo{}), 0);
    EXPECT_EQ(plugin->postProcess(), 0);
    EXPECT_FALSE(plugin->isPreProcessed());
    EXPECT_FALSE(plugin->supportPreProcess());
    plugin->destroy();
}

TEST_F(PluginTest, StageMutexesAreSharedAndReleasedWithTheRuntime) {
    std::unique_ptr<voalgo2::VoDualCamBokehPlugin> first(Create());
    std::unique_ptr<voalgo2::VoDualCamBokehPlugin> second(Create());
    voalgo2::CreateInfo info = Camera(0);
    // Capturing starts before the first initialize, so the empty log after it shows that the first
    // plugin met no existing mutex. The three lines that follow can then come only from the
    // second.
    LogCapture log;
    ASSERT_EQ(first->initialize(&info, voalgo2::VoaNodeInterface{}), 0);
    EXPECT_TRUE(log.messages().empty());
    ASSERT_EQ(second->initialize(&info, voalgo2::VoaNodeInterface{}), 0);
    const auto refused = log.messages();
    ASSERT_EQ(refused.size(), 3u) << "the second plugin shares the three stage mutexes";
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    for (const std::string& line : refused) EXPECT_EQ(line.rfind("double Create ", 0), 0u) << line;
    {
        // Report's listing needs the info level. This info hides the CreateInfo of the same name
        // until the block ends, after which third->initialize uses the outer one again.
        LogLevelScope info(DEV_LOG_INFO);
        log.clear();
        Device->mutex->Report();
        EXPECT_EQ(log.countContaining("[m_mutexHdr_Id][VoDualCamBokehPlugin.cpp]"), 1u);
        EXPECT_EQ(log.countContaining("[m_mutexFacebeauty_Id][VoDualCamBokehPlugin.cpp]"), 1u);
        EXPECT_EQ(log.countContaining("[m_mutexBeautyLens_Id][VoDualCamBokehPlugin.cpp]"), 1u);
    }
    first->destroy();
    second->destroy();
    EXPECT_EQ(Device->mutex->Report(), -1) << "the last destroy stops the runtime";

    // The next initialize creates them afresh.
    log.clear();
    std::unique_ptr<voalgo2::VoDualCamBokehPlugin> third(Create());
    ASSERT_EQ(third->initialize(&info, voalgo2::VoaNodeInterface{}), 0);
    // No "double Create" line here means that the earlier mutexes were really gone, not merely
    // unlisted.
    EXPECT_TRUE(log.messages().empty());
    third->destroy();
}

TEST(DeviceRegionTest, RegionFollowsTheHardwareProperty) {
    const std::pair<const char*, int> cases[] = {
        {"India", 2}, {"india", 2}, {"INDIA", 2}, {"CN", 1}, {"cn", 1}, {"US", 0}, {"", 0}};
    for (const auto& c : cases) {
        capbokeh_properties_reset();
        // The last row leaves the property unset after the reset, so it covers a device without
        // it. Resetting on each pass keeps one row's value from reaching the next.
        if (c.first[0] != '\0') property_set("ro.boot.hwc", c.first);
        EXPECT_EQ(get_device_region(), c.second) << c.first;
    }
    capbokeh_properties_reset();
}

// The perf manager, the debug interface and the gVoCam variables are global, so they are put into
// a known state around each test, whatever the previous one left behind.
class PerfLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        voalgo2::VoaPerfManager::getInstance()->clearEvents();
        voalgo2::VoaPerfManager::getInstance()->setCreateFails(false);
        vodebug::gVoCamDebugMask = 1;
        vodebug::VoDebugInterface::getInstance()->clear();
    }
    void TearDown() override {
        voalgo2::VoaPerfManager::getInstance()->setCreateFails(false);
        vodebug::gVoCamDebugMask = 0;
        // SetUp does not touch the level, so this line is what undoes the 6 set by
        // HostLogLevelAndGroupGateTheLines. At 4 the priority 4 lines of a boost pass again.
        vodebug::gVoCamLogLevel = 4;
    }
    LogCapture log_;
};

TEST_F(PerfLockTest, BoostIsHeldForTheHolderLifetime) {
    {
        voalgo2::PluginPerfLockManager boost(3000, voalgo2::PERF_LOCK_ALGO_NONE);
        EXPECT_EQ(voalgo2::VoaPerfManager::getInstance()->liveLocks(), 1);
    }
    {
        voalgo2::PluginPerfLockManager boost(500, voalgo2::PERF_LOCK_ALGO_CAPTURE);
    }
    // The list fixes the order as well as the content: release comes before destroy, and the first
    // holder is finished before the second is created. Only the holder made for an algorithm adds
    // "algo 1" to its acquire.
    EXPECT_EQ(voalgo2::VoaPerfManager::getInstance()->events(),
              (std::vector<std::string>{"create", "acquire 3000", "release", "destroy", "create",
                                        "acquire 500 algo 1", "release", "destroy"}));
    EXPECT_EQ(voalgo2::VoaPerfManager::getInstance()->liveLocks(), 0);
    const auto lines = log_.online();
    // Two holders give one acquire and one release line each, in that order, so index 2 is the
    // second holder's acquire.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].priority, 4);
    EXPECT_EQ(lines[0].tag, "BOKEH_CAPTURE");
    EXPECT_EQ(lines[0].text.rfind("VOA_CORE PluginPerfLockManager.h:", 0), 0u) << lines[0].text;
    EXPECT_NE(lines[0].text.find("PluginPerfLockManager() PluginPerfLockManager  AcquirePerfLock, "
                                 "boost cpu 3000 ms"),
              std::string::npos)
        << lines[0].text;
    EXPECT_NE(lines[1].text.find("() PluginPerfLockManager  ReleasePerfLock"), std::string::npos);
    EXPECT_NE(lines[2].text.find("PluginPerfLockManager  VoAcquirePerfLock for Algo, boost cpu "
                                 "500 ms"),
              std::string::npos);
    EXPECT_EQ(vodebug::VoDebugInterface::getInstance()->systemLines().size(), 4u);
}

TEST_F(PerfLockTest, FailedCreationRunsWithoutBoost) {
    voalgo2::VoaPerfManager::getInstance()->setCreateFails(true);
    { voalgo2::PluginPerfLockManager boost(3000, voalgo2::PERF_LOCK_ALGO_NONE); }
    // A holder that never got a lock must not release or destroy one either, hence no event at
    // all.
    EXPECT_TRUE(voalgo2::VoaPerfManager::getInstance()->events().empty());
    ASSERT_EQ(log_.online().size(), 1u);
    EXPECT_EQ(log_.online()[0].priority, 6);
    EXPECT_NE(log_.online()[0].text.find("VoaPerfLock create fail"), std::string::npos);
}

TEST_F(PerfLockTest, HostLogLevelAndGroupGateTheLines) {
    // The boost lines have priority 4, below this 6. The group mask is cleared as well, and
    // neither the online log nor the system lines may then receive anything.
    vodebug::gVoCamLogLevel = 6;
    vodebug::gVoCamDebugMask = 0;
    { voalgo2::PluginPerfLockManager boost(3000, voalgo2::PERF_LOCK_ALGO_NONE); }
    EXPECT_TRUE(log_.online().empty()) << "info lines below the host's level";
    EXPECT_TRUE(vodebug::VoDebugInterface::getInstance()->systemLines().empty());
}

}  // namespace
