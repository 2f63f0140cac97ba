/*
 * Tests the metadata accessor: its single-value getters, the camera and exposure record readers,
 * and the generic GetMetaData and SetMetaData. Most getters go through a name or id lookup and
 * then convert the value, so a failure leaves one log line from the lookup and usually one from
 * the getter. A shared table of getters is run against absent and too short values; separate tests
 * cover null arguments, conversions, records and use from several threads. The last test loads the
 * plugin library and follows the accessor it owns from initialize to destroy.
 */
#include <android/log.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <VoDualCamBokehPlugin.h>
#include <system/camera_metadata.h>

#include "nodeMetaData_fixture.h"
#include "sysroot.h"

using namespace capbokeh_test;
namespace tag = capture_metadata::tag;
using voalgo2::NodeMetaData;

namespace {

const std::string kErr = "GetMetadata err";

// Runs one getter into an output preset to a sentinel; reports whether the
// output kept the sentinel's bytes.
using GetterCall = std::function<int32_t(NodeMetaData&, camera_metadata*, bool* untouched)>;

// Adapts getters with different output types to one signature, so that they fit in one table. Out
// is deduced from the member pointer. The output starts as 0xA5 bytes, and a byte comparison
// afterwards tells whether the getter wrote to it, whatever its type.
template <class Out>
GetterCall Getter(int32_t (NodeMetaData::*getter)(camera_metadata*, Out*)) {
    // The member pointer is captured by value, because the returned function is called long after
    // Getter has ended.
    return [getter](NodeMetaData& accessor, camera_metadata* meta, bool* untouched) {
        Out sentinel;
        memset(&sentinel, 0xA5, sizeof(sentinel));
        Out out = sentinel;
        const int32_t status = (accessor.*getter)(meta, &out);
        *untouched = memcmp(&out, &sentinel, sizeof(Out)) == 0;
        return status;
    };
}

// The log lines are compared exactly, in order and number, so a change to a getter's error text
// has to be repeated in its row.
struct GetterCase {
    const char* name;
    GetterCall call;
    std::vector<std::string> linesWhenAbsent;
};

// Rows follow the layers of a failed read: the lookup logs first, then the getter. Several getters
// use their own wording for the second line, and GetfocusDistCm has three lines because it reads
// the whole record through a further call. A new getter belongs here, so that both the absent-tag
// and the short-value test cover it.
std::vector<GetterCase> AllGetters() {
    const std::string zoomFail = "GetMetaData talvex.snapshot.userZoomRatio fail";
    return {
        {"GetFNumberApplied", Getter(&NodeMetaData::GetFNumberApplied), {kErr, kErr}},
        {"GetRotateAngle", Getter(&NodeMetaData::GetRotateAngle), {kErr, kErr}},
        {"GetMDMode", Getter(&NodeMetaData::GetMDMode), {kErr, kErr}},
        {"GetLightingMode", Getter(&NodeMetaData::GetLightingMode), {kErr, kErr}},
        {"GetHdrEnabled", Getter(&NodeMetaData::GetHdrEnabled), {kErr, kErr}},
        {"GetAsdEnabled", Getter(&NodeMetaData::GetAsdEnabled), {kErr, kErr}},
        {"GetSceneDetected", Getter(&NodeMetaData::GetSceneDetected), {kErr, kErr}},
        {"GetLaserDist", Getter(&NodeMetaData::GetLaserDist), {kErr, kErr}},
        {"GetSensitivity", Getter(&NodeMetaData::GetSensitivity), {kErr, kErr}},
        {"GetLux_index", Getter(&NodeMetaData::GetLux_index), {kErr, kErr}},
        {"GetExposureTime", Getter(&NodeMetaData::GetExposureTime), {kErr, kErr}},
        {"GetLinearGain", Getter(&NodeMetaData::GetLinearGain), {kErr, kErr}},
        {"GetAECsensitivity", Getter(&NodeMetaData::GetAECsensitivity), {kErr, kErr}},
        {"GetExpValue", Getter(&NodeMetaData::GetExpValue), {kErr, kErr}},
        {"GetSuperNightEnabled", Getter(&NodeMetaData::GetSuperNightEnabled), {kErr, kErr}},
        {"GetSupernightMode", Getter(&NodeMetaData::GetSupernightMode), {kErr, kErr}},
        {"GetbeautyMode", Getter(&NodeMetaData::GetbeautyMode), {kErr, kErr}},
        {"GetThermalLevel", Getter(&NodeMetaData::GetThermalLevel), {kErr, kErr}},
        {"GetZoomRatio", Getter(&NodeMetaData::GetZoomRatio), {kErr, zoomFail}},
        {"GetFallbackStatus", Getter(&NodeMetaData::GetFallbackStatus), {kErr, "GetMetadata fail"}},
        {"GetStylizationType",
         Getter(&NodeMetaData::GetStylizationType),
         {kErr, "GetMetadata fail"}},
        {"GetAFState",
         Getter(&NodeMetaData::GetAFState),
         {kErr, "GetMetadata ANDROID_CONTROL_AF_STATE err"}},
        // Accessor, record read, then the getter itself.
        {"GetfocusDistCm", Getter(&NodeMetaData::GetfocusDistCm), {kErr, kErr, kErr}},
        {"GetInputMetadataBokeh", Getter(&NodeMetaData::GetInputMetadataBokeh), {kErr, kErr}},
        {"GetAEInfo", Getter(&NodeMetaData::GetAEInfo), {kErr, kErr}},
    };
}

TEST_F(NodeMetaDataTest, AbsentTagFailsWithTwoLinesAndLeavesTheOutput) {
    // Present, but none of them is what a getter reads.
    block_.setInt32(tag::kBeautySkinSmoothRatio, 1);
    // The log is cleared before each getter, and the untouched flag starts as false, so a call
    // that never set it would fail the check.
    for (const GetterCase& c : AllGetters()) {
        log_.clear();
        bool untouched = false;
        EXPECT_EQ(c.call(accessor_, meta(), &untouched), -2) << c.name;
        EXPECT_TRUE(untouched) << c.name;
        EXPECT_EQ(messages(), c.linesWhenAbsent) << c.name;
        ExpectPluginLines(log_, ANDROID_LOG_ERROR);
    }
}

// A copy of meta's bytes in which the entry of tag claims type and count: the
// parser hands such a value out, the validation a host applies would not.
std::vector<uint64_t> WithEntryClaiming(camera_metadata* meta, const char* name, uint8_t type,
                                        uint32_t count) {
    const size_t size = get_camera_metadata_size(meta);
    // Elements of 64 bits give the copy the alignment a metadata block needs. The + 1 covers the
    // remainder: 100 bytes need 100 / 8 + 1 = 13 elements, or 104 bytes.
    std::vector<uint64_t> bytes(size / sizeof(uint64_t) + 1);
    memcpy(bytes.data(), meta, size);
    uint32_t tagId = 0;
    EXPECT_EQ(find_camera_metadata_vendor_tag(name, &tagId), CAMERA_METADATA_OK);
    // The lookup is needed for entry.index, the position in the entry table from which the byte
    // offset is computed.
    camera_metadata_entry_t entry;
    EXPECT_EQ(find_camera_metadata_entry(meta, tagId, &entry), CAMERA_METADATA_OK);
    // Entries follow the 40-byte header: tag, count, data offset, type.
    uint8_t* raw = reinterpret_cast<uint8_t*>(bytes.data()) + 40 + 16 * entry.index;
    // Only the claim in the entry changes; the value's bytes stay where they are. For index 2 the
    // entry starts at 40 + 32 = 72, so the count is written at byte 76 and the type at byte 84.
    memcpy(raw + 4, &count, sizeof(count));
    raw[12] = type;
    return bytes;
}

// Every tag present, each value shorter than what its getter reads: each
// getter fails as if the tag were absent and reads nothing.
TEST_F(NodeMetaDataTest, ValueShorterThanTheGetterReadsFailsLikeAnAbsentTag) {
    // A count of 0 makes the tag present but empty, so the lookup finds it and the getter's own
    // length check has to refuse it.
    for (const char* name :
         {tag::kMDMode, tag::kLighting, tag::kHdrEnabled, tag::kAsdEnabled, tag::kSceneDetected,
          tag::kLaserDist, tag::kSuperNightEnabled, tag::kSupernightMode, tag::kBeautyMode,
          tag::kThermalLevel, tag::kUserZoomRatio, tag::kFallback, tag::kStylizationType,
          tag::kSensorBpsGain})
        block_.setValues(name, nullptr, 0);
    // These tags are stored by number, as their getters read platform tags and not named vendor
    // tags.
    for (uint32_t id : {0x70003u, 0xE0002u, 0x10001u, 0x10020u}) block_.setValues(id, nullptr, 0);
    // The two records are stored whole first, because WithEntryClaiming can only change an entry
    // that exists.
    block_.setRecord(tag::kAecFrameControl, capture_metadata::AecRecordBuilder().record());
    putBokehRecord();
    std::vector<uint64_t> aecShort =
        WithEntryClaiming(meta(), tag::kAecFrameControl, TYPE_BYTE, 1);
    auto* shortAec = reinterpret_cast<camera_metadata*>(aecShort.data());
    // Built from the copy above and not from the block, so this one holds both short claims: one
    // byte for the exposure record and one float, 4 bytes, for the camera record.
    std::vector<uint64_t> bokehShort =
        WithEntryClaiming(shortAec, tag::kInputMetadataBokeh, TYPE_FLOAT, 1);
    auto* shortBoth = reinterpret_cast<camera_metadata*>(bokehShort.data());
    for (const GetterCase& c : AllGetters()) {
        if (std::string(c.name) == "GetFNumberApplied") continue;  // any text, even none
        log_.clear();
        bool untouched = false;
        EXPECT_EQ(c.call(accessor_, shortBoth, &untouched), -2) << c.name;
        EXPECT_TRUE(untouched) << c.name;
        EXPECT_EQ(messages(), c.linesWhenAbsent) << c.name;
    }
    // With the gain in place, GetAEInfo fails on the one-byte AEC record.
    block_.setFloat(tag::kSensorBpsGain, 2.0f);
    // Replaces the buffer that shortAec points into, so that pointer must not be used from here
    // on.
    aecShort = WithEntryClaiming(meta(), tag::kAecFrameControl, TYPE_BYTE, 1);
    _tag_ARC_HDR_AEINFO info{};
    log_.clear();
    EXPECT_EQ(accessor_.GetAEInfo(reinterpret_cast<camera_metadata*>(aecShort.data()), &info), -2);
    EXPECT_EQ(messages(), (std::vector<std::string>{kErr, kErr}));
    // The field that comes from the record keeps its zero, so nothing was taken from the one-byte
    // value.
    EXPECT_EQ(info.luxIndex, 0.0f);
}

// The block is valid, so the null output alone causes the refusal. One "arg err" line and no
// lookup line shows that the check comes before the read. The lambdas ignore their third argument,
// which is why null can be passed for it, and the line lists stay empty because this test compares
// with a fixed text.
TEST_F(NodeMetaDataTest, NullOutputIsRefused) {
    block_.setInt32(tag::kMDMode, 1);
    const GetterCase cases[] = {
        {"GetMDMode",
         [](NodeMetaData& a, camera_metadata* m, bool*) { return a.GetMDMode(m, nullptr); },
         {}},
        {"GetFNumberApplied",
         [](NodeMetaData& a, camera_metadata* m, bool*) { return a.GetFNumberApplied(m, nullptr); },
         {}},
        {"GetLaserDist",
         [](NodeMetaData& a, camera_metadata* m, bool*) { return a.GetLaserDist(m, nullptr); },
         {}},
        {"GetfocusDistCm",
         [](NodeMetaData& a, camera_metadata* m, bool*) { return a.GetfocusDistCm(m, nullptr); },
         {}},
        {"GetInputMetadataBokeh",
         [](NodeMetaData& a, camera_metadata* m, bool*) {
             return a.GetInputMetadataBokeh(m, nullptr);
         },
         {}},
        {"GetAEInfo",
         [](NodeMetaData& a, camera_metadata* m, bool*) { return a.GetAEInfo(m, nullptr); },
         {}},
    };
    for (const GetterCase& c : cases) {
        log_.clear();
        EXPECT_EQ(c.call(accessor_, meta(), nullptr), -2) << c.name;
        EXPECT_EQ(messages(), std::vector<std::string>{"arg err"}) << c.name;
    }
}

// The status is -2 either way; only the log shows which layer refused the block. A getter that
// checks for itself stops after one line, while the others add their own line to the one from the
// lookup. GetfocusDistCm adds two, as in the absent-tag table.
TEST_F(NodeMetaDataTest, NullBlockIsRefusedByTheGetterOrByTheLookup) {
    struct Case {
        const char* name;
        GetterCall call;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // These three check the block themselves.
        {"GetZoomRatio", Getter(&NodeMetaData::GetZoomRatio), {"arg err"}},
        {"GetFallbackStatus", Getter(&NodeMetaData::GetFallbackStatus), {"arg err"}},
        {"GetStylizationType", Getter(&NodeMetaData::GetStylizationType), {"arg err"}},
        // The others leave it to the lookup.
        {"GetMDMode", Getter(&NodeMetaData::GetMDMode), {"pArg is null", kErr}},
        {"GetAFState",
         Getter(&NodeMetaData::GetAFState),
         {"pArg is null", "GetMetadata ANDROID_CONTROL_AF_STATE err"}},
        {"GetfocusDistCm", Getter(&NodeMetaData::GetfocusDistCm), {"pArg is null", kErr, kErr}},
    };
    for (const Case& c : cases) {
        log_.clear();
        bool untouched = false;
        EXPECT_EQ(c.call(accessor_, nullptr, &untouched), -2) << c.name;
        EXPECT_TRUE(untouched) << c.name;
        EXPECT_EQ(messages(), c.lines) << c.name;
    }
}

// The values are chosen to expose a wrong conversion. A byte of 0x03 gives 1 for HDR, where only
// the lowest bit counts, but 3 for super night. A byte of 0xFF gives -1 as the signed fallback
// status and 255 as the unsigned stylization type.
TEST_F(NodeMetaDataTest, ScalarGettersConvertTheirValues) {
    block_.setInt32(tag::kMDMode, 2)
        .setInt32(tag::kLighting, 5)
        .setInt32(tag::kAsdEnabled, 1)
        .setInt32(tag::kSceneDetected, 7)
        .setInt32(tag::kSupernightMode, 3)
        .setInt32(tag::kBeautyMode, 1)
        .setInt32(tag::kThermalLevel, 4)
        .setInt32(ANDROID_SENSOR_SENSITIVITY, 800)
        .setInt32(ANDROID_CONTROL_AE_EXPOSURE_COMPENSATION, -2)
        .setInt32(ANDROID_JPEG_ORIENTATION, 270)
        .setByte(ANDROID_CONTROL_AF_STATE, ANDROID_CONTROL_AF_STATE_FOCUSED_LOCKED)
        .setFloat(tag::kUserZoomRatio, 2.5f)
        .setFloat(tag::kLaserDist, 123.5f)
        .setByte(tag::kHdrEnabled, 0x03)
        .setByte(tag::kSuperNightEnabled, 0x03)
        .setByte(tag::kFallback, 0xFF)
        .setByte(tag::kStylizationType, 0xFF);
    // Fetched after the last value is stored, since the same pointer serves all reads below.
    camera_metadata* m = meta();

    int value = 0;
    struct IntCase {
        const char* name;
        int32_t (NodeMetaData::*getter)(camera_metadata*, int*);
        int expected;
    };
    const IntCase ints[] = {
        {"GetMDMode", &NodeMetaData::GetMDMode, 2},
        {"GetLightingMode", &NodeMetaData::GetLightingMode, 5},
        {"GetAsdEnabled", &NodeMetaData::GetAsdEnabled, 1},
        {"GetSceneDetected", &NodeMetaData::GetSceneDetected, 7},
        {"GetSupernightMode", &NodeMetaData::GetSupernightMode, 3},
        {"GetbeautyMode", &NodeMetaData::GetbeautyMode, 1},
        {"GetThermalLevel", &NodeMetaData::GetThermalLevel, 4},
        {"GetSensitivity", &NodeMetaData::GetSensitivity, 800},
        {"GetExpValue", &NodeMetaData::GetExpValue, -2},
        // One-byte tags: the lowest bit only, or the whole byte.
        {"GetHdrEnabled", &NodeMetaData::GetHdrEnabled, 1},
        {"GetSuperNightEnabled", &NodeMetaData::GetSuperNightEnabled, 3},
    };
    for (const IntCase& c : ints) {
        // Reset to a value that no row expects, so a getter that returns 0 without writing cannot
        // pass on the previous row's result.
        value = -12345;
        EXPECT_EQ((accessor_.*c.getter)(m, &value), 0) << c.name;
        EXPECT_EQ(value, c.expected) << c.name;
    }

    uint32_t angle = 0;
    EXPECT_EQ(accessor_.GetRotateAngle(m, &angle), 0);
    EXPECT_EQ(angle, 270u);
    uint32_t afState = 0;
    EXPECT_EQ(accessor_.GetAFState(m, &afState), 0);
    EXPECT_EQ(afState, 4u);
    float zoom = 0;
    EXPECT_EQ(accessor_.GetZoomRatio(m, &zoom), 0);
    EXPECT_EQ(zoom, 2.5f);
    LaserDistance laser;
    laser.distance = 0;
    // A marker in the second half of the struct shows whether the getter copies more than the one
    // float the tag holds.
    laser.reserved = 0xDEADBEEF;
    EXPECT_EQ(accessor_.GetLaserDist(m, &laser), 0);
    EXPECT_EQ(laser.distance, 123.5f);
    EXPECT_EQ(laser.reserved, 0xDEADBEEFu) << "only the first 32 bits are filled";
    int8_t fallback = 0;
    EXPECT_EQ(accessor_.GetFallbackStatus(m, &fallback), 0);
    EXPECT_EQ(fallback, -1);
    uint8_t stylization = 0;
    EXPECT_EQ(accessor_.GetStylizationType(m, &stylization), 0);
    EXPECT_EQ(stylization, 255);
    EXPECT_TRUE(messages().empty());
}

// For 0xFE the lowest bit is 0, the whole byte is 254 and the signed reading is 254 - 256 = -2.
// For 0x80 they are 0, 128 and -128. The cases 0x02 and 0xFE tell the bit test apart from a plain
// "not zero" test.
TEST_F(NodeMetaDataTest, OneByteTagsUseTheirFirstByteOnly) {
    struct Case {
        uint8_t byte;
        int hdr;    // lowest bit
        int night;  // whole byte
        int8_t fallback;
    };
    const Case cases[] = {{0x00, 0, 0, 0}, {0x01, 1, 1, 1},    {0x02, 0, 2, 2},
                          {0x03, 1, 3, 3}, {0xFE, 0, 254, -2}, {0x80, 0, 128, -128}};
    for (const Case& c : cases) {
        // Bytes behind the first must not take part.
        const uint8_t value[4] = {c.byte, 0xEE, 0xEE, 0xEE};
        for (const char* name :
             {tag::kHdrEnabled, tag::kSuperNightEnabled, tag::kFallback, tag::kStylizationType}) {
            // The value is four bytes long, so a getter that read it as a 32-bit integer would
            // take in the 0xEE bytes and fail the comparisons.
            block_.setValues(name, value, sizeof(value));
        }
        block_.setValues(ANDROID_CONTROL_AF_STATE, value, sizeof(value));
        int hdr = -1;
        int night = -1;
        // 0x55 is none of the bytes under test, so an output that was not written shows up.
        int8_t fallback = 0x55;
        uint8_t stylization = 0x55;
        uint32_t afState = 0x55;
        EXPECT_EQ(accessor_.GetHdrEnabled(meta(), &hdr), 0);
        EXPECT_EQ(accessor_.GetSuperNightEnabled(meta(), &night), 0);
        EXPECT_EQ(accessor_.GetFallbackStatus(meta(), &fallback), 0);
        EXPECT_EQ(accessor_.GetStylizationType(meta(), &stylization), 0);
        EXPECT_EQ(accessor_.GetAFState(meta(), &afState), 0);
        EXPECT_EQ(hdr, c.hdr) << int{c.byte};
        EXPECT_EQ(night, c.night) << int{c.byte};
        EXPECT_EQ(fallback, c.fallback) << int{c.byte};
        EXPECT_EQ(stylization, c.byte) << int{c.byte};
        EXPECT_EQ(afState, uint32_t{c.byte}) << int{c.byte};
    }
}

// The f-number is stored as text and has to be parsed. The stored size leaves out the terminating
// null, so the getter cannot rely on finding one and has to stop after eight characters at the
// latest. An embedded null ends the text earlier: "1.8", null, "99" gives 1.8. An empty text
// succeeds with 0.
TEST_F(NodeMetaDataTest, FNumberIsReadFromAtMostEightCharacters) {
    struct Case {
        std::string text;
        float expected;
    };
    const Case cases[] = {
        {"1.4", 1.4f},
        {"16", 16.0f},
        {"2.80000", 2.8f},
        {"1234567890", 12345678.0f},  // ten digits: the eighth is the last read
        {std::string("1.8\0"
                     "99",
                     6),
         1.8f},
        {"", 0.0f},
    };
    for (const Case& c : cases) {
        block_.setValues(tag::kFNumberApplied, c.text.data(), c.text.size());
        float fNumber = -1.0f;
        EXPECT_EQ(accessor_.GetFNumberApplied(meta(), &fNumber), 0) << c.text;
        // Exact comparison works here: 12345678 is below 2^24 and so fits a float without
        // rounding, and the decimals round to the same nearest float as the literals.
        EXPECT_EQ(fNumber, c.expected) << c.text;
    }
}

// The three exposure entries hold different numbers in each field, so a read from the wrong entry
// or a neighbouring field gives a visibly wrong value. Entry 1 would give 20000000, 2.0 and 200.
TEST_F(NodeMetaDataTest, AecRecordFieldsComeFromTheirOffsets) {
    capture_metadata::AecRecordBuilder aec;
    aec.exposure(0, 10000000, 1.0f, 100.0f)
        .exposure(1, 20000000, 2.0f, 200.0f)
        .exposure(2, 40000000, 6.0f, 400.0f)
        .luxIndex(250.5f);
    block_.setRecord(tag::kAecFrameControl, aec.record());
    float lux = 0;
    float gain = 0;
    float sensitivity = 0;
    uint64_t exposureTime = 0;
    EXPECT_EQ(accessor_.GetLux_index(meta(), &lux), 0);
    EXPECT_EQ(accessor_.GetLinearGain(meta(), &gain), 0);
    EXPECT_EQ(accessor_.GetAECsensitivity(meta(), &sensitivity), 0);
    EXPECT_EQ(accessor_.GetExposureTime(meta(), &exposureTime), 0);
    EXPECT_EQ(lux, 250.5f);
    EXPECT_EQ(gain, 6.0f) << "entry 2";
    EXPECT_EQ(sensitivity, 400.0f) << "entry 2";
    EXPECT_EQ(exposureTime, 40000000u) << "entry 2";
}

// The fixture prepares the output and the exposure record but stores no tag, so each test decides
// which of the two sources, gain tag or record, is present. before_ keeps the preset bytes for
// comparison after the call.
class GetAEInfoTest : public NodeMetaDataTest {
  protected:
    void SetUp() override {
        memset(&info_, 0x5A, sizeof(info_));
        before_ = info_;
        aec_.exposure(0, 10000000, 1.0f, 100.0f).exposure(2, 40000000, 6.0f, 400.0f);
        aec_.luxIndex(250.5f);
    }
    _tag_ARC_HDR_AEINFO info_;
    _tag_ARC_HDR_AEINFO before_;
    capture_metadata::AecRecordBuilder aec_;
};

// The fields come from two sources: sensorGain from the separate gain tag, the others from the
// exposure record. The sensitivity ratio divides entry 2 by entry 0, so entry 0 must not hold a
// zero sensitivity in this test data.
TEST_F(GetAEInfoTest, FillsTheFirstSixFields) {
    block_.setFloat(tag::kSensorBpsGain, 3.5f).setRecord(tag::kAecFrameControl, aec_.record());
    ASSERT_EQ(accessor_.GetAEInfo(meta(), &info_), 0);
    EXPECT_EQ(info_.luxIndex, 250.5f);
    EXPECT_EQ(info_.linearGain, 6.0f);
    EXPECT_EQ(info_.sensorGain, 3.5f);
    EXPECT_EQ(info_.sensitivityRatio, 4.0f) << "400 over 100";
    EXPECT_EQ(info_.maxEvRatio, 8.0f);
    EXPECT_EQ(info_.minEvRatio, 4.0f);
    // The getter fills only the leading fields, so a caller that needs defined bytes in the rest
    // has to set them itself.
    EXPECT_EQ(memcmp(info_.reserved, before_.reserved, sizeof(info_.reserved)), 0)
        << "the rest stays as the caller set it";
}

// The gain is read and written first, the record second. When the record is missing, the call
// returns -2 with sensorGain already changed, so a caller must not take a failed call for an
// unchanged output.
TEST_F(GetAEInfoTest, AMissingAecRecordLeavesTheGainWritten) {
    block_.setFloat(tag::kSensorBpsGain, 3.5f);
    EXPECT_EQ(accessor_.GetAEInfo(meta(), &info_), -2);
    EXPECT_EQ(info_.sensorGain, 3.5f);
    EXPECT_EQ(memcmp(&info_.luxIndex, &before_.luxIndex, sizeof(float)), 0);
    // Compares three floats in one go, starting at sensitivityRatio, and so depends on the two
    // ratios behind it following without a gap.
    EXPECT_EQ(memcmp(&info_.sensitivityRatio, &before_.sensitivityRatio, 3 * sizeof(float)), 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{kErr, kErr}));
}

// The record is present here, but the gain comes first, so its absence ends the call before any
// field is written.
TEST_F(GetAEInfoTest, AMissingGainWritesNothing) {
    block_.setRecord(tag::kAecFrameControl, aec_.record());
    EXPECT_EQ(accessor_.GetAEInfo(meta(), &info_), -2);
    EXPECT_EQ(memcmp(&info_, &before_, sizeof(info_)), 0);
}

// An entry is main when the two numbers passed to identity match, as in identity(4, 4). The search
// does not stop at the first match, so entry 1's distance of 150 replaces entry 0's 60 when both
// are main. Without a main entry the status is still 0 and the output is not written, so callers
// have to preset the distance.
TEST_F(NodeMetaDataTest, FocusDistanceComesFromTheMainCameraEntry) {
    struct Case {
        const char* what;
        bool entry0Main;
        bool entry1Main;
        int expected;  // 77 = untouched
    };
    const Case cases[] = {
        {"main at entry 0", true, false, 60},
        {"main at entry 1", false, true, 150},
        {"both main: the later wins", true, true, 150},
        {"no main entry", false, false, 77},
    };
    for (const Case& c : cases) {
        bokeh_.camera(0).identity(c.entry0Main ? 4 : 1, 4).focusDistanceCm(60);
        bokeh_.camera(1).identity(c.entry1Main ? 5 : 2, 5).focusDistanceCm(150);
        putBokehRecord();
        int distance = 77;
        EXPECT_EQ(accessor_.GetfocusDistCm(meta(), &distance), 0) << c.what;
        EXPECT_EQ(distance, c.expected) << c.what;
    }
}

// The copy has to be byte for byte over the full size of the record. Marked bytes in the reserved
// areas would be lost if the getter copied field by field, and the comparison of the two host
// words shows that they land in the fields with those names.
TEST_F(NodeMetaDataTest, BokehRecordIsCopiedWhole) {
    bokeh_.hostWords(61, 1).camera(0).focusDistanceCm(42);
    // Bytes no field names must come along too.
    bokeh_.raw().reserved0[100] = 0x11;
    bokeh_.raw().reserved1[27] = 0x22;
    putBokehRecord();
    InputMetadataBokeh copy;
    memset(&copy, 0, sizeof(copy));
    ASSERT_EQ(accessor_.GetInputMetadataBokeh(meta(), &copy), 0);
    EXPECT_EQ(memcmp(&copy, &bokeh_.record(), sizeof(InputMetadataBokeh)), 0);
    EXPECT_EQ(copy.fovConfig, 61u);
    EXPECT_EQ(copy.generateModelConfig, 1u);
}

// The name and the id given here belong to different stored tags, with values 3 and 90, so the
// result shows which key was used. The id is used only when the name is null. Values are taken out
// with memcpy, because the getter hands back an untyped pointer.
TEST_F(NodeMetaDataTest, GetMetaDataFindsByNameOrById) {
    block_.setInt32(tag::kMDMode, 3).setInt32(ANDROID_JPEG_ORIENTATION, 90);
    void* data = nullptr;
    unsigned int count = 12345;
    ASSERT_EQ(accessor_.GetMetaData(meta(), "talvex.bokeh.MDMode", 0x70003, &data, &count), 0);
    int32_t value = 0;
    memcpy(&value, data, sizeof(value));
    EXPECT_EQ(value, 3) << "the name wins over the id";
    EXPECT_EQ(count, 12345u) << "count is neither read nor written";

    data = nullptr;
    // A null count is accepted, in line with the check above that count is not written.
    ASSERT_EQ(accessor_.GetMetaData(meta(), nullptr, 0x70003, &data, nullptr), 0);
    memcpy(&value, data, sizeof(value));
    EXPECT_EQ(value, 90);
    EXPECT_TRUE(messages().empty());
}

// The name and the id are alternatives: a null name counts as missing only together with id 0. All
// three refusals happen before the lookup, so they log "pArg is null" and leave the pointer null,
// while an unknown name passes this check and fails in the lookup with its own line.
TEST_F(NodeMetaDataTest, GetMetaDataRefusesMissingArguments) {
    block_.setInt32(tag::kMDMode, 3);
    struct Case {
        const char* what;
        camera_metadata* meta;
        const char* name;
        unsigned int id;
        bool withData;
    };
    const Case cases[] = {
        {"null block", nullptr, "talvex.bokeh.MDMode", 0, true},
        {"null name and id 0", meta(), nullptr, 0, true},
        {"nowhere to put the value", meta(), "talvex.bokeh.MDMode", 0, false},
    };
    for (const Case& c : cases) {
        log_.clear();
        void* data = nullptr;
        EXPECT_EQ(
            accessor_.GetMetaData(c.meta, c.name, c.id, c.withData ? &data : nullptr, nullptr), -2)
            << c.what;
        EXPECT_EQ(data, nullptr) << c.what;
        EXPECT_EQ(messages(), std::vector<std::string>{"pArg is null"}) << c.what;
    }
    log_.clear();
    void* data = nullptr;
    EXPECT_EQ(accessor_.GetMetaData(meta(), "talvex.no.such.tag", 0, &data, nullptr), -2);
    EXPECT_EQ(messages(), std::vector<std::string>{kErr});
}

// The first write adds a tag the block did not have, the second replaces its value. After its own
// argument check, SetMetaData returns the parser's status unchanged and logs nothing.
TEST_F(NodeMetaDataTest, SetMetaDataWritesByNameAndPassesTheParserStatusBack) {
    int32_t mode = 6;
    EXPECT_EQ(accessor_.SetMetaData(meta(), "talvex.bokeh.MDMode", 0, &mode, 1), 0);
    int read = 0;
    EXPECT_EQ(accessor_.GetMDMode(meta(), &read), 0);
    EXPECT_EQ(read, 6);
    mode = 1;
    EXPECT_EQ(accessor_.SetMetaData(meta(), "talvex.bokeh.MDMode", 0, &mode, 1), 0);
    EXPECT_EQ(accessor_.GetMDMode(meta(), &read), 0);
    EXPECT_EQ(read, 1) << "replaced";

    // ENOENT is 2 on Linux, so this status equals the -2 of a refused argument. Only the log tells
    // them apart: it stays empty here and gets "pArg is null" for a bad argument.
    EXPECT_EQ(accessor_.SetMetaData(meta(), "talvex.no.such.tag", 0, &mode, 1), -ENOENT);
    EXPECT_EQ(accessor_.SetMetaData(meta(), nullptr, 0x70003, &mode, 1), -EINVAL)
        << "by name only: an id alone reaches the parser without a name";
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(accessor_.SetMetaData(nullptr, "talvex.bokeh.MDMode", 0, &mode, 1), -2);
    // With id 0 and no name there is no key at all, so the call is refused here instead of
    // reaching the parser as in the 0x70003 case.
    EXPECT_EQ(accessor_.SetMetaData(meta(), nullptr, 0, &mode, 1), -2);
    EXPECT_EQ(messages(), (std::vector<std::string>{"pArg is null", "pArg is null"}));
}

// The four threads only read, and they share the accessor and the block, so a getter that kept its
// last lookup in a member would mix up the values 3, 640 and 90. Storing values has to be finished
// before the threads start.
TEST_F(NodeMetaDataTest, OneAccessorServesManyThreads) {
    block_.setInt32(tag::kThermalLevel, 3).setInt32(ANDROID_SENSOR_SENSITIVITY, 640);
    bokeh_.camera(0).focusDistanceCm(90);
    putBokehRecord();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                int level = 0;
                int iso = 0;
                int distance = 0;
                // Status and value are checked together, and the first mismatch ends the chain, so
                // a round adds at most one to the counter however many reads went wrong.
                if (accessor_.GetThermalLevel(meta(), &level) != 0 || level != 3 ||
                    accessor_.GetSensitivity(meta(), &iso) != 0 || iso != 640 ||
                    accessor_.GetfocusDistCm(meta(), &distance) != 0 || distance != 90) {
                    wrong++;
                }
            }
        });
    }
    // The lambdas hold references to locals of this test, so the threads have to be joined before
    // those go away and before the counter is read.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The plugin library exports no type information of its classes, so the
// sanitizer's dynamic-type check cannot see that this cast is sound.
__attribute__((no_sanitize("vptr"))) NodeMetaData* AccessorOf(voalgo2::PluginWraper* plugin) {
    // The cast is unchecked, so the caller has to pass a plugin that really is a
    // VoDualCamBokehPlugin. The result is null once the plugin has been destroyed.
    return static_cast<voalgo2::VoDualCamBokehPlugin*>(plugin)->m_pNodeMetaData;
}

// The accessor exists from initialize to destroy, while the plugin object lives until delete. The
// test uses the accessor on a block of its own, which shows that it works without a capture
// running through the plugin.
TEST(NodeMetaDataPluginTest, PluginOwnsOneAccessorFromInitializeToDestroy) {
    TempSysroot sysroot;
    voalgo2::ProviderManager host;
    std::string error;
    ASSERT_TRUE(host.loadLibrary(CAPBOKEH_PLUGIN_PATH, &error)) << error;
    // An ASSERT, because the next line takes the first provider without a further check.
    ASSERT_EQ(host.providers().size(), 1u);
    auto* provider = static_cast<voalgo2::PluginWraperProvider*>(host.providers()[0]);
    voalgo2::PluginWraper* plugin = provider->create();
    ASSERT_NE(plugin, nullptr);
    voalgo2::CreateInfo info = {};
    ASSERT_EQ(plugin->initialize(&info, voalgo2::VoaNodeInterface{}), 0);
    NodeMetaData* accessor = AccessorOf(plugin);
    ASSERT_NE(accessor, nullptr);

    capture_metadata::MetadataBlock block;
    block.setInt32(tag::kThermalLevel, 5);
    int level = 0;
    EXPECT_EQ(accessor->GetThermalLevel(block.get(), &level), 0);
    EXPECT_EQ(level, 5);

    // After destroy the plugin's pointer is null, so the local accessor from above must not be
    // used any more.
    plugin->destroy();
    EXPECT_EQ(AccessorOf(plugin), nullptr);
    // Destroy does not free the object itself. The delete runs while host, which loaded the
    // library with the plugin's code, still exists.
    delete plugin;
}

}  // namespace
