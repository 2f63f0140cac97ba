/*
 * Checks how the settings table is filled from a text file and how it is reported. Load writes the
 * content into a temporary sysroot and runs Init, which parses it into the table that
 * DevSettings_getter exposes. Each entry carries a value and an isDefault mark, and tests read
 * both to tell a value set by the file from an untouched one. Report, Save and Def are refused
 * until Init has succeeded.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "device.h"
#include "log_capture.h"
#include "settings_scope.h"
#include "sysroot.h"

using namespace capbokeh_test;

namespace {

class DevSettingsTest : public ::testing::Test {
protected:
    // Also runs after tests that never loaded a file or have already stopped the runtime, so
    // Deinit has to cope with both.
    void TearDown() override { Device->settings->Deinit(); }
    // Returns the result of Init, which is 0 on success and -1 when the file is refused.
    long Load(const std::string& content) {
        sysroot_.write(DEV_SETTINGS_FILE, content);
        return Device->settings->Init();
    }
    // Gives a reference into the table itself, not a copy of the entry.
    const __DEV_SETTINGS_ITEM& Entry(DevSettings_Index index) {
        return DevSettings_getter()[index];
    }

    SettingsScope settings_;
    TempSysroot sysroot_;
    LogCapture log_;
};

TEST_F(DevSettingsTest, BuiltInDefaults) {
    const __DEV_SETTINGS_ITEM* s = DevSettings_getter();
    EXPECT_STREQ(s[0].name, "SDK_PROJECT_NAME");
    EXPECT_STREQ(s[0].value.s, "BOKEH_CAPTURE");
    EXPECT_STREQ(s[1].value.s, "0.1");
    EXPECT_EQ(s[2].value.i, 0);
    EXPECT_EQ(s[3].value.i, 35218);
    EXPECT_EQ(s[4].value.i, 1);
    EXPECT_EQ(s[5].value.i, 255);
    EXPECT_EQ(s[6].value.i, 0);
    EXPECT_DOUBLE_EQ(s[7].value.f, 93.2);
    EXPECT_STREQ(s[8].value.s, "test.xml");
    EXPECT_EQ(s[9].value.i, 0);
    // The mark stays 1 until a line of the file sets the entry, even if that line repeats the
    // default value.
    for (int i = 0; i < DEV_SETTINGS_NUM; i++) EXPECT_EQ(s[i].isDefault, 1) << i;
    // Every value sits at the same place in its entry.
    EXPECT_EQ(reinterpret_cast<const char*>(&s[1].value) - reinterpret_cast<const char*>(&s[1]),
              reinterpret_cast<const char*>(&s[0].value) - reinterpret_cast<const char*>(&s[0]));
}

// One file content with the entry to look at and what it should hold afterwards. BOOL entries are
// read through value.i just like INT ones.
struct IntCase {
    const char* file;
    DevSettings_Index entry;
    int32_t value;
    uint8_t isDefault;
};

class DevSettingsIntTest : public DevSettingsTest, public ::testing::WithParamInterface<IntCase> {};

TEST_P(DevSettingsIntTest, LineSetsEntry) {
    const IntCase& c = GetParam();
    // Load succeeds in the unmatched cases too; an unrecognised line is not an error.
    EXPECT_EQ(Load(c.file), 0);
    EXPECT_EQ(Entry(c.entry).value.i, c.value);
    EXPECT_EQ(Entry(c.entry).isDefault, c.isDefault);
}

// Numbers are read as hexadecimal, so 10 becomes 16. A setting on the first line is not taken,
// which is why the other cases start with a # line. One space before the equals sign is accepted,
// two are not, and a prefixed name does not match. The last duplicate wins, and an empty value
// takes the next line's text, here 7. For SDK_PROJECT_RELEASE, yes, 10 and TRUE0 all give 0 but
// still clear isDefault, which is how they differ from an unset entry.
INSTANTIATE_TEST_SUITE_P(
    Lines, DevSettingsIntTest,
    ::testing::Values(
        IntCase{"# settings\nSDK_LOG_MASK=3\n", DEV_SETTINGS_SDK_LOG_MASK, 3, 0},
        IntCase{"#\nSDK_LOG_MASK=10\n", DEV_SETTINGS_SDK_LOG_MASK, 16, 0},
        IntCase{"#\nSDK_LOG_MASK=0xff\n", DEV_SETTINGS_SDK_LOG_MASK, 255, 0},
        IntCase{"#\nSDK_PTHREAD_SUPPORT = 0\n", DEV_SETTINGS_SDK_PTHREAD_SUPPORT, 0, 0},
        IntCase{"#\nSDK_PTHREAD_SUPPORT  = 0\n", DEV_SETTINGS_SDK_PTHREAD_SUPPORT, 1, 1},
        IntCase{"#\nSDK_LOG_MASK=3\nSDK_LOG_MASK=5\n", DEV_SETTINGS_SDK_LOG_MASK, 5, 0},
        IntCase{"#\nSDK_LOG_MASK=\n7\n", DEV_SETTINGS_SDK_LOG_MASK, 7, 0},
        IntCase{"SDK_LOG_MASK=3\n", DEV_SETTINGS_SDK_LOG_MASK, 255, 1},
        IntCase{"#\nSDK_PROJECT_RELEASE=TRUE\n", DEV_SETTINGS_SDK_PROJECT_RELEASE, 1, 0},
        IntCase{"#\nSDK_PROJECT_RELEASE=true\n", DEV_SETTINGS_SDK_PROJECT_RELEASE, 1, 0},
        IntCase{"#\nSDK_PROJECT_RELEASE=yes\n", DEV_SETTINGS_SDK_PROJECT_RELEASE, 0, 0},
        IntCase{"#\nSDK_PROJECT_RELEASE=10\n", DEV_SETTINGS_SDK_PROJECT_RELEASE, 0, 0},
        IntCase{"#\nSDK_PROJECT_RELEASE=TRUE0\n", DEV_SETTINGS_SDK_PROJECT_RELEASE, 0, 0},
        IntCase{"#\nxSDK_LOG_MASK=3\n", DEV_SETTINGS_SDK_LOG_MASK, 255, 1}));

TEST_F(DevSettingsTest, FloatAndTextValues) {
    EXPECT_EQ(Load("#\nluxIndexThreashouldForFlicker=80.5\nSDK_PROJECT_NAME=PORTRAIT\n"), 0);
    EXPECT_DOUBLE_EQ(Entry(DEV_SETTINGS_luxIndexThreashouldForFlicker).value.f, 80.5);
    EXPECT_STREQ(Entry(DEV_SETTINGS_SDK_PROJECT_NAME).value.s, "PORTRAIT");
    const std::string longWord(300, 'n');
    EXPECT_EQ(Load("#\nmultiCameraLogicalXMLFile=" + longWord + "\n"), 0);
    // Text is cut to 255 characters, so 45 of the 300 are dropped and the load still succeeds.
    EXPECT_EQ(strlen(Entry(DEV_SETTINGS_multiCameraLogicalXMLFile).value.s), 255u);
}

TEST_F(DevSettingsTest, FileWithoutKnownNamesWarnsAndSucceeds) {
    EXPECT_EQ(Load("#\nsomethingElse=1\n"), 0);
    EXPECT_EQ(log_.count("USER SETTINGS No matching settings form settings file!"), 1u);
    EXPECT_EQ(log_.find("USER SETTINGS No matching settings form settings file!").priority, 5);
}

TEST_F(DevSettingsTest, MissingEmptyAndOversizedFiles) {
    // No file has been written yet, so both the failed open and the size check log a line. An
    // empty file opens, and logs the size line alone.
    EXPECT_EQ(Device->settings->Init(), -1);
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"open file err", "SETTINGS FILE SIZE ERR"}));
    EXPECT_EQ(log_.find("SETTINGS FILE SIZE ERR").priority, 5) << "missing file: a warning";

    log_.clear();
    EXPECT_EQ(Load(""), -1);
    EXPECT_EQ(log_.messages(), std::vector<std::string>{"SETTINGS FILE SIZE ERR"});

    // Without this, find could return the line of an earlier case, which has a different priority.
    log_.clear();
    EXPECT_EQ(Load(std::string(DEV_SETTINGS_FILE_MAX + 1, '#')), -1);
    EXPECT_EQ(log_.messages(), std::vector<std::string>{"SETTINGS FILE SIZE ERR"});
    EXPECT_EQ(log_.find("SETTINGS FILE SIZE ERR").priority, 6) << "oversized: an error";
}

TEST_F(DevSettingsTest, ReportSaveAndDefNeedInit) {
    EXPECT_EQ(Device->settings->Report(), -1);
    EXPECT_EQ(Device->settings->Save(), -1);
    EXPECT_EQ(Device->settings->Def(), -1);
    EXPECT_EQ(log_.count("NOT INIT"), 3u);

    // The file sets the value this entry already has by default, so in the report below just the
    // default=0 mark shows that the line was read.
    EXPECT_EQ(Load("#\nSDK_PTHREAD_SUPPORT=1\n"), 0);
    LogLevelScope info(DEV_LOG_INFO);
    // Drops the three NOT INIT lines, since the whole capture is compared below.
    log_.clear();
    EXPECT_EQ(Device->settings->Report(), 0);
    EXPECT_EQ(Device->settings->Save(), 0);
    EXPECT_EQ(Device->settings->Def(), 0);
    // Positions count from 1, so table index 4 is shown as 5/10. BOOL and INT values appear in
    // decimal and hexadecimal: 35218 is 0x8992. Save and Def add one line each after the report.
    const std::vector<std::string> expected = {
        "[------------------------SETTINGS REPORT START-----------------]",
        "USER SETTINGS[CHAR ][default=1][1/10][SDK_PROJECT_NAME=BOKEH_CAPTURE]",
        "USER SETTINGS[CHAR ][default=1][2/10][SDK_PROJECT_VERSION=0.1]",
        "USER SETTINGS[BOOL ][default=1][3/10][SDK_PROJECT_RELEASE=0=0x0]",
        "USER SETTINGS[INT  ][default=1][4/10][SDK_PROJECT_TEST=35218=0x8992]",
        "USER SETTINGS[BOOL ][default=0][5/10][SDK_PTHREAD_SUPPORT=1=0x1]",
        "USER SETTINGS[INT  ][default=1][6/10][SDK_LOG_MASK=255=0xff]",
        "USER SETTINGS[INT  ][default=1][7/10][isFakeSatSupported=0=0x0]",
        "USER SETTINGS[FLOAT][default=1][8/10][luxIndexThreashouldForFlicker=93.200000]",
        "USER SETTINGS[CHAR ][default=1][9/10][multiCameraLogicalXMLFile=test.xml]",
        "USER SETTINGS[BOOL ][default=1][10/10][HDRSupportedFlashHdr=0=0x0]",
        "[------------------------SETTINGS REPORT END  -----------------]",
        "USER SETTINGS SAVE!",
        "USER SETTINGS SET DEFAULT!",
    };
    EXPECT_EQ(log_.messages(), expected);
}

// The runtime start reads the file; the group mask was copied at load and stays.
TEST_F(DevSettingsTest, ValuesOfOneStartShowInTheNextStartsVersionLine) {
    sysroot_.write(DEV_SETTINGS_FILE, "#\nSDK_PROJECT_VERSION=2.5\nSDK_LOG_MASK=3\n");
    Device->Init();
    Device->Deinit();
    // The value read at the start is still in the table after Deinit.
    EXPECT_STREQ(Entry(DEV_SETTINGS_SDK_PROJECT_VERSION).value.s, "2.5");
    EXPECT_EQ(m_DEV_LOG_group, 255u);
    LogLevelScope info(DEV_LOG_INFO);
    // The capture is emptied before the second start, so the count of 1 belongs to that start
    // alone.
    log_.clear();
    Device->Init();
    EXPECT_EQ(log_.count("DEVICE [BOKEH_CAPTURE] VERSION[2.5] RELEASE[0] INIT"), 1u);
    Device->Deinit();
}

}  // namespace
