/*
 * Checks the path of a log line: the level and group filter decides whether it passes, then it
 * goes to the online Android log and, if switched on, to the offline log. Errors also reach the
 * VoDebug key info and, depending on a system property, send a failure notice. Level, group mask
 * and offline switch are global state changed through Device->log, so the fixture puts them back
 * after each test.
 */
#include <gtest/gtest.h>

#include <android/log.h>
#include <camlog/camlog.h>
#include <cutils/properties.h>
#include <capbokeh/property_store.h>
#include <vodebug/VoDebug.h>

#include <regex>
#include <string>

#include "device.h"
#include "log_capture.h"

using namespace capbokeh_test;

namespace {

// Restores the log module's switches whatever a test changed.
class DevLogTest : public ::testing::Test {
protected:
    // Clears properties that an earlier test may have set, since one of them decides whether an
    // error sends a notice.
    void SetUp() override { capbokeh_properties_reset(); }
    void TearDown() override {
        // These values have to equal the defaults that the first test expects, or its result would
        // depend on the order in which the tests run.
        Device->log->Level(DEV_LOG_WARN);
        Device->log->Group(0xff);
        Device->log->OfflineEnable(1);
        capbokeh_properties_reset();
    }
    // gtest builds a new fixture object for each test, so each one has its own capture.
    LogCapture log_;
};

// With the level at 3, info (2) is dropped, while warning (3) and error (4) pass on both paths.
TEST_F(DevLogTest, DefaultsDropInfoAndPassWarningsOnBothPaths) {
    EXPECT_EQ(m_DEV_LOG_level, 3u);
    EXPECT_EQ(m_DEV_LOG_group, 255u);
    DEV_LOGI("info line");
    DEV_LOGW("warning line");
    DEV_LOGE("error line");
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"warning line", "error line"}));
    ASSERT_EQ(log_.offline().size(), 2u);
}

TEST_F(DevLogTest, OnlineLineReadsGroupPrefixAndMessageAtItsPriority) {
    // The expected number is __LINE__ - 1 taken on the following line, so nothing may be put
    // between the two, not even a comment.
    DEV_LOGE("value %d", 7);
    const int line = __LINE__ - 1;
    ASSERT_EQ(log_.online().size(), 1u);
    const LogLine got = log_.online()[0];
    EXPECT_EQ(got.priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(got.tag, "BOKEH_CAPTURE");
    EXPECT_EQ(got.text, "[DRIFT][dev_log_test.cpp][TestBody()]:[" + std::to_string(line) +
                            "] value 7\n");
}

TEST_F(DevLogTest, OfflineLineCarriesTimePidTidLetterGroupAndTag) {
    DEV_LOGE("offline %s", "text");
    ASSERT_EQ(log_.offline().size(), 1u);
    const std::string line = log_.offline()[0];
    // regex_match has to cover the whole line, including the final newline. The fraction of a
    // second may have six to nine digits, and at least two spaces stand before the process id and
    // before the thread id.
    const std::regex shape(
        R"(^\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{6,9}  +\d+  +\d+ E \[DRIFT\]\[BOKEH_CAPTURE\])"
        R"(\[dev_log_test\.cpp\]\[TestBody\(\)\]:\[\d+\] offline text\n$)");
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    ASSERT_EQ(vodebug::VoDebugInterface::getInstance()->failedKeyInfo().size(), 1u);
    EXPECT_EQ(vodebug::VoDebugInterface::getInstance()->failedKeyInfo()[0], line);
}

TEST_F(DevLogTest, LevelsMapToPriorityAndLetter) {
    // Opens the filter completely, since at the default level the cases 0 to 2 would not be
    // logged.
    Device->log->Level(0);
    struct Case {
        unsigned int level;
        int priority;
        char letter;
    };
    // Level 7 has no name of its own: it prints as a warning but, being at least 4, still takes
    // the error branch.
    const Case cases[] = {{0, ANDROID_LOG_VERBOSE, 'V'}, {1, ANDROID_LOG_DEBUG, 'D'},
                          {2, ANDROID_LOG_INFO, 'I'},    {3, ANDROID_LOG_WARN, 'W'},
                          {4, ANDROID_LOG_ERROR, 'E'},   {7, ANDROID_LOG_WARN, 'W'}};
    for (const Case& c : cases) {
        // Has to empty the key info as well, otherwise level 7 would find two entries there after
        // level 4.
        log_.clear();
        DEV_LOG(c.level, "level %u", c.level);
        ASSERT_EQ(log_.online().size(), 1u) << c.level;
        EXPECT_EQ(log_.online()[0].priority, c.priority) << c.level;
        ASSERT_EQ(log_.offline().size(), 1u);
        EXPECT_NE(log_.offline()[0].find(std::string(" ") + c.letter + " [DRIFT]"),
                  std::string::npos)
            << c.level << ": " << log_.offline()[0];
        // Level 4 and above take the error branch of the offline path.
        EXPECT_EQ(vodebug::VoDebugInterface::getInstance()->failedKeyInfo().size(),
                  c.level >= 4 ? 1u : 0u)
            << c.level;
    }
}

// The limit covers the whole line, prefix included: 1021 characters and the newline make 1022. The
// offline prefix is longer, so less of the message survives on that path.
TEST_F(DevLogTest, OverlongMessageIsCutTo1021CharactersAndNewline) {
    const std::string longText(2000, 'x');
    DEV_LOGE("%s", longText.c_str());
    ASSERT_EQ(log_.online().size(), 1u);
    const std::string online = log_.online()[0].text;
    EXPECT_EQ(online.size(), 1022u);
    EXPECT_EQ(online.back(), '\n');
    ASSERT_EQ(log_.offline().size(), 1u);
    EXPECT_EQ(log_.offline()[0].size(), 1022u) << "length handed on is n + 1";
    EXPECT_EQ(log_.offline()[0].back(), '\n');
}

TEST_F(DevLogTest, FailureNoticeFollowsTheLogsystemProperty) {
    struct Case {
        const char* value;
        size_t notices;
    };
    // Of these four values, 1 and 3, the ones with the lowest bit set, bring a notice; 0 and 2
    // bring none.
    for (const Case& c : {Case{"2", 0}, Case{"1", 1}, Case{"3", 1}, Case{"0", 0}}) {
        property_set("vendor.camera.sensor.logsystem", c.value);
        camlog::clear_messages();
        // As above, the line number is taken on the very next line, so these two must stay
        // together.
        DEV_LOGE("failing");
        const int line = __LINE__ - 1;
        DEV_LOGW("a warning sends nothing");
        auto sent = camlog::sent_messages();
        ASSERT_EQ(sent.size(), c.notices) << c.value;
        if (c.notices == 1) {
            EXPECT_EQ(sent[0],
                      "VoAlgoEngine:[Plugin] dev_log_test.cpp:" + std::to_string(line) + " fail");
        }
    }
}

// Turning the offline path off must leave the online line untouched.
TEST_F(DevLogTest, OfflineSwitchStopsOnlyTheOfflinePath) {
    EXPECT_EQ(Device->log->OfflineEnable(0), 0);
    DEV_LOGE("online only");
    EXPECT_EQ(log_.count("online only"), 1u);
    EXPECT_TRUE(log_.offline().empty());
}

// Group 0 has no bit to match, so it is dropped even with all mask bits set. With only the plugin
// bit set, DEV_LOGE, which logs as DRIFT here, is masked out too.
TEST_F(DevLogTest, GroupFilter) {
    DEV_LOG_PRINT(DEV_LOG_ERROR, 0, "T", "group zero");
    Device->log->Group(0xffffffffu);
    DEV_LOG_PRINT(DEV_LOG_ERROR, 0, "T", "group zero again");
    Device->log->Group(DEV_LOG_GROUP_PLUGIN);
    DEV_LOGE("runtime line masked out");
    DEV_LOG_PRINT(DEV_LOG_ERROR, DEV_LOG_GROUP_PLUGIN, "BOKEH_CAPTURE", "plugin line");
    EXPECT_EQ(log_.messages(), std::vector<std::string>{"plugin line"});
    EXPECT_EQ(log_.online()[0].group(), "PLUGIN");
}

TEST_F(DevLogTest, TableOperations) {
    EXPECT_EQ(Device->log->Init(), 0);
    EXPECT_EQ(Device->log->Level(2), 2u);
    EXPECT_EQ(m_DEV_LOG_level, 2u);
    // Level and Group return the new value and store it in the global that the filter uses. Mask 6
    // is 2 + 4, the PLUGIN and META bits.
    EXPECT_EQ(Device->log->Group(6), 6u);
    EXPECT_EQ(m_DEV_LOG_group, 6u);
    EXPECT_EQ(Device->log->Register(1, nullptr), 0);
    EXPECT_EQ(Device->log->UnRegister(1, nullptr), 0);
    EXPECT_EQ(Device->log->Deinit(), 0);
}

TEST(DevLogNames, GroupNamesAndFileNames) {
    // Only a single known bit has a name. 3 combines CORE and PLUGIN and 0 has no bit, so both
    // fall back to DRIFT.
    const std::pair<unsigned int, const char*> groups[] = {
        {1, "CORE"}, {2, "PLUGIN"}, {4, "META"}, {8, "SERVICE"}, {16, "ALGORITHM"},
        {32, "TEST"}, {64, "DRIFT"}, {3, "DRIFT"}, {0, "DRIFT"}};
    for (const auto& g : groups) {
        EXPECT_STREQ(DevLogGroupToString(static_cast<Dev_Log_group>(g.first)), g.second);
    }
    EXPECT_STREQ(__DevLog_NoDirFileName("/a/b/c.cpp"), "c.cpp");
    EXPECT_STREQ(__DevLog_NoDirFileName("c.cpp"), "c.cpp");
    // Null comes back as null, so the pointer is compared and not a string.
    EXPECT_EQ(__DevLog_NoDirFileName(nullptr), nullptr);
}

}  // namespace
