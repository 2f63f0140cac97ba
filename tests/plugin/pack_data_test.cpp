/*
 * Checks how the plugin copies a file into a memory pool block and gives the block back, first
 * through initialize() and destroy(), then by calling GetPackData() and FreePackData() directly.
 * Input files are written under a temporary sysroot at device paths, and the results are read from
 * the plugin's fields, the captured log and the pool's own report. LiveBlocks() turns that report
 * into a list, which is how a test proves that a block is held or returned. It also empties the
 * log, so messages have to be compared before it is called.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "VoDualCamBokehPlugin.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "sysroot.h"

using namespace capbokeh_test;
using voalgo2::VoDualCamBokehPlugin;

namespace {

const char kCalibration[] = "/data/vendor/camera/com.talvex.dcal.wu.data";

// Byte i is i * 31 + 7 modulo 256, so a blob starts 7, 38, 69. As 31 is odd, the pattern repeats
// only after 256 bytes, and a copy shifted by a few bytes fails the memcmp.
std::string Blob(size_t size) {
    std::string blob(size, '\0');
    for (size_t i = 0; i < size; i++) blob[i] = static_cast<char>(i * 31 + 7);
    return blob;
}

// Lines of the pool report naming blocks that are handed out.
std::vector<std::string> LiveBlocks(LogCapture& log) {
    // The level is raised here, so callers need no scope of their own. The first clear keeps older
    // lines out of the list, and the second keeps the report out of the caller's next look at the
    // log.
    LogLevelScope info(DEV_LOG_INFO);
    log.clear();
    Device->memoryPool->Report();
    std::vector<std::string> blocks;
    for (const std::string& line : log.messages()) {
        if (line.find("]TIMESTAMP[") != std::string::npos) blocks.push_back(line);
    }
    log.clear();
    return blocks;
}

class PluginHolder {
public:
    // Through the host's loader: a direct call to connect() would meet the
    // sanitizers' interceptor of the socket call of that name.
    PluginHolder() {
        std::string error;
        EXPECT_TRUE(mHost.loadLibrary(CAPBOKEH_PLUGIN_PATH, &error)) << error;
        // The cast is unchecked, so it relies on the first registered provider being a
        // PluginWraperProvider.
        auto* provider = static_cast<voalgo2::PluginWraperProvider*>(mHost.providers().at(0));
        mPlugin = provider->create();
    }
    // The body runs before the members are destroyed, so the plugin object goes while mHost still
    // exists.
    ~PluginHolder() { delete mPlugin; }
    VoDualCamBokehPlugin* operator->() { return static_cast<VoDualCamBokehPlugin*>(mPlugin); }

private:
    voalgo2::ProviderManager mHost;
    voalgo2::PluginWraper* mPlugin = nullptr;
};

// Zeroes the whole struct so that initialize() gets no indeterminate fields.
voalgo2::VoaNodeInterface Node() {
    voalgo2::VoaNodeInterface node;
    memset(&node, 0, sizeof(node));
    return node;
}

voalgo2::CreateInfo Info() {
    voalgo2::CreateInfo info;
    memset(&info, 0, sizeof(info));
    return info;
}

TEST(PluginCalibrationTest, InitializeLoadsTheFileIntoAPoolBlockAndDestroyReturnsIt) {
    TempSysroot sysroot;
    const std::string blob = Blob(4096);
    sysroot.write(kCalibration, blob);
    PluginHolder plugin;
    LogCapture log;
    voalgo2::CreateInfo info = Info();
    {
        // The message looked for below is an INFO line, so the level must be raised before
        // initialize() runs. The 4096 in it is the blob's size in bytes.
        LogLevelScope level(DEV_LOG_INFO);
        EXPECT_EQ(plugin->initialize(&info, Node()), 0);
        const LogLine line =
            log.find(std::string("INFO CROSSTALK FILE[") + kCalibration + "][4096]");
        EXPECT_EQ(line.tag, "BOKEH_CAPTURE");
        EXPECT_EQ(line.group(), "PLUGIN");
    }
    void* data = plugin->m_packData[VoDualCamBokehPlugin::kCalibrationWU];
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(plugin->m_packSize[VoDualCamBokehPlugin::kCalibrationWU], 4096u);
    EXPECT_EQ(memcmp(data, blob.data(), blob.size()), 0);
    // Null here shows that the load filled its own slot and left these two alone.
    EXPECT_EQ(plugin->m_packData[0], nullptr);
    EXPECT_EQ(plugin->m_packData[2], nullptr);
    const std::vector<std::string> blocks = LiveBlocks(log);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_NE(blocks[0].find("[[Bokeh CalibrationData]]"), std::string::npos) << blocks[0];
    EXPECT_NE(blocks[0].find("MB=4096]"), std::string::npos) << blocks[0];

    // INFO has to be on during destroy(), or a missing report would prove nothing. Text that never
    // matches also counts zero, so the searched words must follow the runtime's spelling exactly.
    LogLevelScope level(DEV_LOG_INFO);
    log.clear();
    EXPECT_EQ(plugin->destroy(), 0);
    EXPECT_EQ(plugin->m_packData[VoDualCamBokehPlugin::kCalibrationWU], nullptr);
    EXPECT_EQ(log.countContaining("MEMORY POOL REPORT SATRT"), 0u) << "no block left at the stop";
}

// A missing file and an empty one must end alike: initialize() still returns 0, one error line is
// logged, the slot stays null with size 0, and destroy() succeeds.
TEST(PluginCalibrationTest, UnreadableCalibrationLeavesTheSlotEmpty) {
    struct Case {
        const char* what;
        bool create;
    };
    const Case cases[] = {{"missing file", false}, {"empty file", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempSysroot sysroot;
        if (c.create) sysroot.write(kCalibration, "");
        PluginHolder plugin;
        LogCapture log;
        voalgo2::CreateInfo info = Info();
        EXPECT_EQ(plugin->initialize(&info, Node()), 0) << "initialize does not fail on it";
        std::vector<std::string> pluginLines;
        for (const LogLine& line : log.online()) {
            // Other groups may log during start-up, so only PLUGIN lines are kept. Comparing the
            // whole vector also proves that the error is logged just once.
            if (line.group() == "PLUGIN") pluginLines.push_back(line.message());
        }
        EXPECT_EQ(pluginLines, std::vector<std::string>{"get file err"});
        EXPECT_EQ(plugin->m_packData[VoDualCamBokehPlugin::kCalibrationWU], nullptr);
        EXPECT_EQ(plugin->m_packSize[VoDualCamBokehPlugin::kCalibrationWU], 0u);
        EXPECT_EQ(plugin->destroy(), 0);
    }
}

// These tests call GetPackData() without initialize(), so they take the sysroot and log from
// RuntimeTest. As a derived member, plugin_ is built after that base and destroyed before it.
class PackDataTest : public RuntimeTest {
protected:
    PluginHolder plugin_;
};

TEST_F(PackDataTest, GetPackDataRefusesMissingOutputs) {
    // The file exists, so the -2 results come from the null outputs and not from a failed read.
    sysroot_->write(kCalibration, Blob(64));
    char path[sizeof(kCalibration)];
    memcpy(path, kCalibration, sizeof(path));
    void* data = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(plugin_->GetPackData(path, &data, nullptr), -2);
    EXPECT_EQ(plugin_->GetPackData(path, nullptr, &size), -2);
    EXPECT_EQ(log_->messages(), (std::vector<std::string>{"pSize1 is null", "pData1 is null"}));
    EXPECT_TRUE(LiveBlocks(*log_).empty());
}

TEST_F(PackDataTest, ShortReadHandsNothingOutAndKeepsNoBlock) {
    // A sysfs file claims a page but holds a few bytes.
    const char kSysfs[] = "/sys/devices/system/cpu/online";
    if (access(kSysfs, R_OK) != 0) GTEST_SKIP() << kSysfs << " is not readable here";
    const std::string link = sysroot_->path("/data/vendor/camera/short.data");
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    std::filesystem::create_symlink(kSysfs, link);
    char path[] = "/data/vendor/camera/short.data";
    // Recognisable values, neither null nor zero, so the checks at the end can tell outputs left
    // untouched from outputs that were reset.
    void* data = reinterpret_cast<void*>(uintptr_t{0x1234});
    unsigned long size = 77;
    const long claimed = Device->file->GetSize(path);
    ASSERT_GT(claimed, 0);
    std::vector<char> content(static_cast<size_t>(claimed));
    // The same read is done here first to learn the real length, since it depends on the machine.
    // If 4096 bytes are claimed and 4 arrive, the expected lines are "read File size err 4 !=4096"
    // and "read file err 4". The clear below drops whatever this trial logged.
    const long actual = Device->file->ReadOnce(path, content.data(), claimed, 0);
    if (actual == claimed) GTEST_SKIP() << kSysfs << " reads as long as it claims";
    log_->clear();

    EXPECT_EQ(plugin_->GetPackData(path, &data, &size), -1);
    EXPECT_EQ(log_->messages(),
              (std::vector<std::string>{
                  "read File size err " + std::to_string(actual) + " !=" + std::to_string(claimed),
                  "read file err " + std::to_string(actual)}));
    EXPECT_EQ(data, reinterpret_cast<void*>(uintptr_t{0x1234}));
    EXPECT_EQ(size, 77u);
    EXPECT_TRUE(LiveBlocks(*log_).empty()) << "the block went back to the pool";
}

// The full path has 20 + 150 = 170 characters, but the file is created under the first 127 only,
// the directory plus 107 letters. Success with size 32 therefore shows that the plugin opened the
// shortened name.
TEST_F(PackDataTest, LongPathsAreCutToTheBuffer) {
    const std::string dir = "/data/vendor/camera/";
    const std::string name(150, 'n');
    const std::string full = dir + name;
    const std::string cut = full.substr(0, 127);
    sysroot_->write(cut, Blob(32));
    std::vector<char> path(full.begin(), full.end());
    // A vector of characters has no terminator of its own, and GetPackData() is given only a
    // pointer.
    path.push_back('\0');
    void* data = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(plugin_->GetPackData(path.data(), &data, &size), 0);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(plugin_->FreePackData(&data), 0);
}

TEST_F(PackDataTest, FreePackDataReleasesTheBlockOnce) {
    sysroot_->write(kCalibration, Blob(100));
    char path[sizeof(kCalibration)];
    memcpy(path, kCalibration, sizeof(path));
    void* data = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(plugin_->GetPackData(path, &data, &size), 0);
    EXPECT_EQ(LiveBlocks(*log_).size(), 1u);
    EXPECT_EQ(plugin_->FreePackData(&data), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(LiveBlocks(*log_).empty());
    // An empty slot and no slot at all are nothing to do.
    EXPECT_EQ(plugin_->FreePackData(&data), 0);
    EXPECT_EQ(plugin_->FreePackData(nullptr), 0);
    // LiveBlocks() left the log empty, so this covers just the two calls above: freeing nothing
    // returns 0 and logs nothing.
    EXPECT_TRUE(log_->messages().empty());
}

}  // namespace
