// The capture description as the plugin reads it: tags of every frame block
// and rectangles in sensor coordinates.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>

#include <capture_metadata/TagNames.h>
#include <system/camera_metadata_tags.h>
#include <voalgo2/CameraMetadataRecords.h>
#include <voalgo2/VendorMetadataParser.h>

#include "CaptureMetadata.h"

using namespace capbokeh;
namespace tag = capture_metadata::tag;

namespace {

// Reads a tag's value by copying sizeof(T) bytes from the entry, so the data need not be aligned
// for T, but T must be trivially copyable and match what was stored: nothing here compares sizes.
// A failed lookup is recorded as a non-fatal failure that shows the tag, and the test goes on with
// the value-initialized T, which is 0 for the number types.
template <class T>
T Value(camera_metadata* meta, const char* name) {
    void* data = nullptr;
    EXPECT_EQ(VendorMetadataParser::getVTagValue(meta, name, &data), 0) << name;
    T value{};
    if (data) memcpy(&value, data, sizeof(T));
    return value;
}

// The same read for tags known by number. An ANDROID_ enumerator converts to unsigned int and so
// selects this overload, while a name string selects the one above.
template <class T>
T Value(camera_metadata* meta, unsigned int id) {
    void* data = nullptr;
    EXPECT_EQ(VendorMetadataParser::getTagValue(meta, id, &data), 0) << id;
    T value{};
    if (data) memcpy(&value, data, sizeof(T));
    return value;
}

// Reads at most eight bytes and stops at the first NUL, so longer text comes back cut to eight
// characters. The entry must hold a NUL or at least eight bytes.
std::string Text(camera_metadata* meta, const char* name) {
    void* data = nullptr;
    EXPECT_EQ(VendorMetadataParser::getVTagValue(meta, name, &data), 0) << name;
    return data ? std::string(static_cast<const char*>(data), strnlen(static_cast<char*>(data), 8))
                : "";
}

// The capture that the first two tests share; their expected numbers are these values, so change
// both together.
CaptureDescription Described() {
    CaptureDescription c;
    c.fNumber = 1.4;
    c.iso = 400;
    c.orientation = 90;
    c.faces = {{100, 80, 40, 60}, {300, 200, 20, 20}};
    c.focusRegion = Rect{110, 90, 20, 30};
    c.afState = 4;
    c.hdrEnabled = true;
    // One exposure compensation per main frame, in frame order; the first test asks for three
    // frames to match.
    c.exposures = {0, -2, 2};
    c.mdMode = 3;
    c.thermalLevel = 2;
    c.superNight = true;
    c.beautyMode = 1;
    // Slots 2 and 5 are the ones that read back as the slim face ratio 30 and the lips ratio 10.
    // The zeros matter too: the test checks that a zero ratio is still written as a tag.
    c.beauty = {0, 0, 30, 0, 0, 10, 0, 0};
    c.zoomRatio = 1.0;
    c.focusDistanceCm = 90;
    c.laserDistanceMm = 950;
    c.fallback = -2;
    return c;
}

TEST(CaptureMetadataTest, EveryFrameCarriesTheCaptureAndItsOwnExposure) {
    const CaptureDescription c = Described();
    CaptureMetadata metadata(c, {640, 480}, 3);
    // With three main frames the valid indexes are 0 to 2, and the first one past the end gives
    // null.
    ASSERT_EQ(metadata.main(3), nullptr);
    // Pairs each block with the compensation it must carry: main frames follow the exposures list,
    // while aux and md both expect 0.
    const std::vector<std::pair<camera_metadata*, int>> frames = {{metadata.main(0), 0},
                                                                  {metadata.main(1), -2},
                                                                  {metadata.main(2), 2},
                                                                  {metadata.aux(), 0},
                                                                  {metadata.md(), 0}};
    for (const auto& [meta, ev] : frames) {
        // Fatal on purpose: a null block ends the test here, before the lookups below receive it.
        ASSERT_NE(meta, nullptr);
        EXPECT_EQ(Text(meta, tag::kFNumberApplied), "1.4");
        EXPECT_EQ(Value<int32_t>(meta, ANDROID_SENSOR_SENSITIVITY), 400);
        EXPECT_EQ(Value<int32_t>(meta, ANDROID_JPEG_ORIENTATION), 90);
        EXPECT_EQ(Value<int32_t>(meta, ANDROID_CONTROL_AE_EXPOSURE_COMPENSATION), ev);
        EXPECT_EQ(Value<uint8_t>(meta, ANDROID_CONTROL_AF_STATE), 4);
        EXPECT_EQ(Value<int32_t>(meta, tag::kMDMode), 3);
        EXPECT_EQ(Value<uint8_t>(meta, tag::kHdrEnabled), 1);
        EXPECT_EQ(Value<uint8_t>(meta, tag::kSuperNightEnabled), 1);
        EXPECT_EQ(Value<int32_t>(meta, tag::kThermalLevel), 2);
        EXPECT_FLOAT_EQ(Value<float>(meta, tag::kUserZoomRatio), 1.0f);
        EXPECT_EQ(Value<int8_t>(meta, tag::kFallback), -2);
        EXPECT_FLOAT_EQ(Value<float>(meta, tag::kLaserDist), 950.0f);
        EXPECT_EQ(Value<int32_t>(meta, tag::kBeautyMode), 1);
        EXPECT_EQ(Value<int32_t>(meta, tag::kBeautySlimFaceRatio), 30);
        EXPECT_EQ(Value<int32_t>(meta, tag::kBeautyLipsRatio), 10);
        EXPECT_EQ(Value<int32_t>(meta, tag::kBeautyNoseRatio), 0);  // present, not absent

        AECFrameControl aec = Value<AECFrameControl>(meta, tag::kAecFrameControl);
        EXPECT_FLOAT_EQ(aec.exposureInfo[0].sensitivity, 400.0f);
        EXPECT_FLOAT_EQ(aec.exposureInfo[2].sensitivity, 400.0f);
        // The compensation goes into the exposure time while the sensitivity stays at 400: -2
        // gives 2500000, 0 gives 10000000 and 2 gives 40000000. Scaling by these powers of two is
        // exact in a double, so plain equality holds.
        EXPECT_EQ(aec.exposureInfo[2].exposureTime, uint64_t(10e6 * pow(2.0, ev))) << ev;
        EXPECT_GT(aec.luxIndex, 0.0f);
    }
}

TEST(CaptureMetadataTest, TheBokehRecordHoldsTheMainCameraFacesAndFocus) {
    const CaptureDescription c = Described();
    CaptureMetadata metadata(c, {640, 480}, 1);
    InputMetadataBokeh record =
        Value<InputMetadataBokeh>(metadata.main(0), tag::kInputMetadataBokeh);
    const BokehCameraMetadata& main = record.cameraMetadata[0];
    // Entry 0 describes the primary camera, so its two ids agree; entry 1 is another camera whose
    // ids must differ.
    EXPECT_EQ(main.cameraId, main.primaryCameraId);
    EXPECT_NE(record.cameraMetadata[1].cameraId, record.cameraMetadata[1].primaryCameraId);
    EXPECT_EQ(main.activeArray.width, 640u);  // by default the main picture's own size
    EXPECT_EQ(main.activeArray.height, 480u);
    EXPECT_EQ(main.focusDistanceCm, 90);
    ASSERT_EQ(main.faceBlock.faceCount, 2);
    // With the active array the size of the picture, sensor and picture pixels agree.
    EXPECT_EQ(main.faceBlock.faces[0].left, 100u);
    EXPECT_EQ(main.faceBlock.faces[0].top, 80u);
    EXPECT_EQ(main.faceBlock.faces[0].width, 40u);
    EXPECT_EQ(main.faceBlock.faces[1].height, 20u);
    EXPECT_EQ(main.afRegion.xMin, 110u);
    EXPECT_EQ(main.afRegion.yMin, 90u);
    // Last pixel covered, not one past it: 110 + 20 - 1 = 129, and below 90 + 30 - 1 = 119.
    EXPECT_EQ(main.afRegion.xMax, 129u);  // inclusive corners
    EXPECT_EQ(main.afRegion.yMax, 119u);
}

TEST(CaptureMetadataTest, WithoutAFocusRegionTheRecordHasNone) {
    CaptureDescription c;
    CaptureMetadata metadata(c, {640, 480}, 1);
    InputMetadataBokeh record =
        Value<InputMetadataBokeh>(metadata.main(0), tag::kInputMetadataBokeh);
    const ChiFocusRegion& region = record.cameraMetadata[0].afRegion;
    // One sum stands for four checks: with unsigned coordinates of picture size it is 0 only when
    // each of them is 0.
    EXPECT_EQ(region.xMin + region.yMin + region.xMax + region.yMax, 0u);
    EXPECT_EQ(record.cameraMetadata[0].faceBlock.faceCount, 0);
}

// The plugin's mapping of a sensor rectangle into a width x height picture,
// written out from its documented rules, as the oracle of the inverse.
Rect PluginMapping(ChiRect rect, const Rect& active, float zoom, int width, int height) {
    // The zoom crop, truncated to whole pixels and centred in the active array. Only the array's
    // width and height are used, so its origin is taken to be 0,0.
    uint32_t cw = uint32_t(float(active.width) / zoom), ch = uint32_t(float(active.height) / zoom);
    uint32_t cl = (uint32_t(active.width) - cw) >> 1, ct = (uint32_t(active.height) - ch) >> 1;
    // Compared before subtracting because the values are unsigned: a rectangle starting left of or
    // above the crop is held at 0 instead of wrapping round.
    uint32_t x = rect.left > cl ? rect.left - cl : 0, y = rect.top > ct ? rect.top - ct : 0;
    float scale = float(width) / float(cw);
    // Height of the part of the crop that has the picture's shape. For a 1600x900 picture of
    // 4000x3000 it is 4000 * 900 / 1600 = 2250, so the band starts (3000 - 2250) / 2 = 375 lines
    // down. The signed casts let a picture taller than the crop go negative and be held at 0.
    int32_t band = int32_t(cw) * height / width;
    int32_t yoff = std::max(0, (int32_t(ch) - band) / 2);
    Rect out;
    out.left = int(lroundf(float(x) * scale));
    out.top = float(y) > float(yoff) ? int(lroundf((float(y) - float(yoff)) * scale)) : 0;
    // Sizes are floored and then made even by clearing the lowest bit, so a round trip can lose a
    // little: 75 becomes 74.
    out.width = int(floorf(float(rect.width) * scale)) & ~1;
    out.height = int(floorf(float(rect.height) * scale)) & ~1;
    return out;
}

// One worked case: a rectangle in a picture of the given size, and the sensor rectangle expected
// for it under that active array and zoom.
struct Mapping {
    Rect picture;
    Rect active;
    double zoom;
    Size size;
    ChiRect sensor;
};

TEST(CaptureMetadataTest, PictureRectanglesGoToTheSensorRectanglesThePluginMapsBack) {
    // In the last case the scale is 1000 / 2000 = 0.5, so left is 1000 + 100 / 0.5 = 1200, top is
    // 750 + 50 / 0.5 = 850, and the size doubles to 400x200.
    const std::vector<Mapping> cases = {
        // 4:3 picture of a 4:3 sensor: a quarter of the scale.
        {{300, 225, 100, 74}, {0, 0, 4000, 3000}, 1.0, {1000, 750}, {1200, 900, 400, 296}},
        // 16:9 picture: the band of the crop starts 375 sensor lines down.
        {{480, 210, 160, 120}, {0, 0, 4000, 3000}, 1.0, {1600, 900}, {1200, 900, 400, 300}},
        // Zoom 2: the crop is {1000, 750, 2000, 1500}.
        {{100, 50, 200, 100}, {0, 0, 4000, 3000}, 2.0, {1000, 750}, {1200, 850, 400, 200}},
    };
    for (const Mapping& m : cases) {
        ChiRect sensor = PictureToSensor(m.picture, m.active, m.zoom, m.size);
        EXPECT_EQ(sensor.left, m.sensor.left);
        EXPECT_EQ(sensor.top, m.sensor.top);
        EXPECT_EQ(sensor.width, m.sensor.width);
        EXPECT_EQ(sensor.height, m.sensor.height);
    }
}

TEST(CaptureMetadataTest, TheRoundTripThroughThePluginMappingKeepsRectangles) {
    // A fixed seed, so that each run tries the same rectangles and a failure can be repeated.
    std::mt19937 random(7);
    const std::vector<std::pair<Size, double>> setups = {{{4000, 3000}, 1.0},
                                                         {{1600, 1200}, 1.0},
                                                         {{1600, 900}, 1.0},
                                                         {{1000, 750}, 2.0},
                                                         {{640, 480}, 3.7}};
    const Rect active{0, 0, 4000, 3000};
    for (const auto& [size, zoom] : setups) {
        for (int i = 0; i < 200; ++i) {
            Rect r;
            // Sides run from 2 to a third of the picture plus 1, which keeps the modulus for left
            // and top above zero and the rectangle inside the picture.
            r.width = 2 + int(random() % (size.width / 3));
            r.height = 2 + int(random() % (size.height / 3));
            r.left = int(random() % (size.width - r.width));
            r.top = int(random() % (size.height - r.height));
            Rect back = PluginMapping(PictureToSensor(r, active, zoom, size), active, float(zoom),
                                      int(size.width), int(size.height));
            // Picture pixels per sensor pixel, rounded up, plus 2 for the rounding and the even
            // sizes. For 640 wide at zoom 3.7 the ratio is about 0.59, giving 1 + 2 = 3.
            const int slack = int(ceil(size.width / (active.width / zoom))) + 2;
            EXPECT_NEAR(back.left, r.left, slack)
                << size.width << "x" << size.height << " zoom " << zoom;
            EXPECT_NEAR(back.top, r.top, slack)
                << size.width << "x" << size.height << " zoom " << zoom;
            EXPECT_NEAR(back.width, r.width, slack)
                << size.width << "x" << size.height << " zoom " << zoom;
            EXPECT_NEAR(back.height, r.height, slack)
                << size.width << "x" << size.height << " zoom " << zoom;
        }
    }
}

}  // namespace
