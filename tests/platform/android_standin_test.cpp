/*
 * Checks the Android logging and property calls that this program links against. A formatted log
 * line goes to the file named by CAPBOKEH_LOGCAT, or to callbacks set as sink and tap. Properties
 * are seeded from the text file named by CAPBOKEH_PROPERTIES and can be changed with property_set.
 * These settings are process-wide, so tests undo what they install, and the file output is tried
 * in a child process.
 */
#include <gtest/gtest.h>

#include <android/log.h>
#include <capbokeh/logcat_capture.h>
#include <capbokeh/property_store.h>
#include <cutils/properties.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "sysroot.h"

namespace {

TEST(LogcatTest, DefaultOutputIsThreadtimeToTheNamedFile) {
    capbokeh_test::TempSysroot folder;  // only for a scratch folder
    const std::string path = folder.root() + "/logcat.txt";
    // The output file is chosen on the first line, so run in a child process.
    ASSERT_EXIT(
        {
            setenv("CAPBOKEH_LOGCAT", path.c_str(), 1);
            __android_log_print(ANDROID_LOG_ERROR, "BOKEH_CAPTURE", "%s\n", "[DRIFT] hello");
            __android_log_print(ANDROID_LOG_INFO, "TAG2", "plain %d", 5);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The child has exited by now. The newline that ends the first message must not produce an
    // empty line, or the second read would miss the TAG2 message.
    std::ifstream in(path);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    const std::regex shape(
        R"(^\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} +\d+ +\d+ E BOKEH_CAPTURE: \[DRIFT\] hello$)");
    EXPECT_TRUE(std::regex_match(first, shape)) << first;
    EXPECT_NE(second.find(" I TAG2: plain 5"), std::string::npos) << second;
}

struct Captured {
    int priority = 0;
    std::string tag, text;
};

// The context is the Captured that was registered with the callback. A later line overwrites an
// earlier one, so a test sees the last line delivered.
void Capture(void* context, int priority, const char* tag, const char* text) {
    auto* captured = static_cast<Captured*>(context);
    captured->priority = priority;
    captured->tag = tag;
    captured->text = text;
}

TEST(LogcatTest, SinkReceivesFormattedLines) {
    Captured captured;
    capbokeh_logcat_set_sink(Capture, &captured);
    __android_log_print(ANDROID_LOG_WARN, "T", "%s=%d", "x", 3);
    // The sink points at a local, so it must be removed before captured goes out of scope.
    capbokeh_logcat_set_sink(nullptr, nullptr);
    EXPECT_EQ(captured.priority, ANDROID_LOG_WARN);
    EXPECT_EQ(captured.tag, "T");
    EXPECT_EQ(captured.text, "x=3");
}

TEST(LogcatTest, TapSeesTheLinesTheSinkReceives) {
    Captured tapped, sunk;
    capbokeh_logcat_set_sink(Capture, &sunk);
    capbokeh_logcat_set_tap(Capture, &tapped);
    __android_log_print(ANDROID_LOG_WARN, "T", "%s=%d", "y", 4);
    capbokeh_logcat_set_tap(nullptr, nullptr);
    __android_log_print(ANDROID_LOG_INFO, "U", "after");
    capbokeh_logcat_set_sink(nullptr, nullptr);
    EXPECT_EQ(tapped.priority, ANDROID_LOG_WARN);
    EXPECT_EQ(tapped.tag, "T");
    EXPECT_EQ(tapped.text, "y=4") << "a removed tap sees nothing more";
    EXPECT_EQ(sunk.text, "after") << "the sink still receives every line";
}

class PropertiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = folder_.root() + "/properties.txt";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the reset.
        std::ofstream(path) << "# seeded\n"
                               "persist.vendor.camera.voalgo.cb.LiteMode = 0\n"
                               "ro.boot.hwc=India\n"
                               "hex.value=0x10\n"
                               "bad.value=12abc\n"
                               "long.value=" + std::string(200, 'v') + "\n";
        setenv("CAPBOKEH_PROPERTIES", path.c_str(), 1);
        capbokeh_properties_reset();
    }
    void TearDown() override {
        unsetenv("CAPBOKEH_PROPERTIES");
        capbokeh_properties_reset();
    }
    capbokeh_test::TempSysroot folder_;
};

TEST_F(PropertiesTest, SeededValuesAndDefaults) {
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("ro.boot.hwc", value, "0"), 5);
    EXPECT_STREQ(value, "India");
    EXPECT_EQ(property_get("missing", value, "dflt"), 4);
    EXPECT_STREQ(value, "dflt");
    // The 200-character value is cut to leave room for the terminating null, and the result is the
    // stored length.
    EXPECT_EQ(property_get("long.value", value, ""), PROPERTY_VALUE_MAX - 1);
    EXPECT_EQ(property_set("ro.boot.hwc", "CN"), 0);
    property_get("ro.boot.hwc", value, "0");
    EXPECT_STREQ(value, "CN");
}

TEST_F(PropertiesTest, Int32Conversion) {
    // LiteMode is seeded with spaces around the equals sign and still reads as 0. Trailing
    // letters, plain text and a missing name give the default.
    const std::pair<const char*, int32_t> cases[] = {
        {"persist.vendor.camera.voalgo.cb.LiteMode", 0}, {"hex.value", 16}, {"bad.value", -1},
        {"missing", -1}, {"ro.boot.hwc", -1}};
    for (const auto& c : cases) EXPECT_EQ(property_get_int32(c.first, -1), c.second) << c.first;
    property_set("negative", "-7");
    EXPECT_EQ(property_get_int32("negative", 0), -7);
    // Too large for int32_t, so the default 3 comes back instead of a truncated number.
    property_set("huge", "99999999999");
    EXPECT_EQ(property_get_int32("huge", 3), 3);
}

}  // namespace
