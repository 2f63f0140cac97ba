// The capture description read back through the plugin's own metadata
// accessor: what the user wrote is what the plugin's stages get.
#include <gtest/gtest.h>

#if __has_include(<nodeMetaData.h>)

#include <nodeMetaData.h>

#include <optional>
#include <string>
#include <vector>

#include "CaptureMetadata.h"

using namespace capbokeh;

namespace {

// One way a picture can sit on the sensor. An empty activeArray means the capture states no sensor
// area at all, so the accessor has to cope without one.
struct Framing {
    Size picture;
    std::optional<Rect> activeArray;
    double zoom;
};

TEST(CaptureAccessorTest, FacesAndFocusComeBackInPicturePixels) {
    // The rectangles below fit the smallest picture, 1000x750: the largest face ends at 920 by 560
    // and the focus region at 860 by 470. In the 16:9 framing a centred band of the 4000x3000
    // array is 2250 rows high, leaving 375 above it. At 2.5 array pixels per picture pixel,
    // forgetting that offset would move a top by 150, far beyond the tolerance of 2.
    const std::vector<Framing> framings = {
        {{1600, 1200}, std::nullopt, 1.0},
        {{1600, 1200}, Rect{0, 0, 4000, 3000}, 1.0},
        {{1600, 900}, Rect{0, 0, 4000, 3000}, 1.0},  // the 16:9 band of a 4:3 sensor
        {{1000, 750}, Rect{0, 0, 4000, 3000}, 2.0},
    };
    for (const Framing& s : framings) {
        CaptureDescription c;
        // The largest face, 220x260, is in the middle of the list, so a getter that simply
        // returned the first or last face would fail.
        c.faces = {{200, 150, 120, 140}, {700, 300, 220, 260}, {50, 60, 40, 40}};
        c.focusRegion = Rect{760, 380, 100, 90};
        c.activeArray = s.activeArray;
        c.zoomRatio = s.zoom;
        CaptureMetadata metadata(c, s.picture, 1);
        voalgo2::NodeMetaData accessor;
        accessor.Init(0, 0);
        DevImageBuf image{};
        image.width = s.picture.width;
        image.height = s.picture.height;
        const std::string where = std::to_string(s.picture.width) + "x" +
                                  std::to_string(s.picture.height) + " zoom " +
                                  std::to_string(s.zoom);

        AlgoMultiCams::VoFaceRect face{};
        // ASSERT leaves the whole test on failure, so later framings are not tried once a getter
        // reports an error.
        ASSERT_EQ(accessor.GetMaxFaceRect(metadata.main(0), &image, 0, 0, &face), 0) << where;
        EXPECT_NEAR(face.left, 700, 2) << where;
        EXPECT_NEAR(face.top, 300, 2) << where;
        EXPECT_NEAR(face.width, 220, 2) << where;
        EXPECT_NEAR(face.height, 260, 2) << where;

        __DevImage_Rect focus{};
        ASSERT_EQ(accessor.GetfocusROI(metadata.main(0), &image, 0, 0, &focus), 0) << where;
        EXPECT_NEAR(focus.left, 760, 2) << where;
        EXPECT_NEAR(focus.top, 380, 2) << where;
        EXPECT_NEAR(focus.width, 100, 2) << where;
        EXPECT_NEAR(focus.height, 90, 2) << where;
    }
}

TEST(CaptureAccessorTest, EveryValueOfTheDescriptionReachesItsGetter) {
    CaptureDescription c;
    c.fNumber = 1.4;
    c.iso = 640;
    c.orientation = 270;
    c.afState = 2;
    c.hdrEnabled = true;
    c.exposures = {0, -2, 2};
    c.mdMode = 2;
    c.thermalLevel = 5;
    c.superNight = true;
    c.beautyMode = 4;
    // Only slots 2 and 5 are set. The zeros matter too: the check at the end expects them to be
    // left out of what the accessor returns.
    c.beauty = {0, 0, 30, 0, 0, 10, 0, 0};
    c.zoomRatio = 1.5;
    c.fallback = -1;
    c.focusDistanceCm = 80;
    CaptureMetadata metadata(c, {800, 600}, 3);
    voalgo2::NodeMetaData a;
    a.Init(0, 0);
    camera_metadata* m = metadata.main(0);

    float fNumber = 0;
    EXPECT_EQ(a.GetFNumberApplied(m, &fNumber), 0);
    EXPECT_EQ(fNumber, 1.4f);  // exactly the table's value: the blur level depends on it
    // This variable is shared by several getters. Each value expected from it differs from the one
    // before (640, 1, 2, 5, 1, 4, 80, then 0, -2, 2), so a getter that returns 0 without writing
    // its output is caught. Keep that in mind when reordering or adding checks.
    int value = 0;
    EXPECT_EQ(a.GetSensitivity(m, &value), 0);
    EXPECT_EQ(value, 640);
    uint32_t angle = 0;
    EXPECT_EQ(a.GetRotateAngle(m, &angle), 0);
    EXPECT_EQ(angle, 270u);
    uint32_t af = 0;
    EXPECT_EQ(a.GetAFState(m, &af), 0);
    EXPECT_EQ(af, 2u);
    EXPECT_EQ(a.GetHdrEnabled(m, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(a.GetMDMode(m, &value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(a.GetThermalLevel(m, &value), 0);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(a.GetSuperNightEnabled(m, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(a.GetbeautyMode(m, &value), 0);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(a.GetfocusDistCm(m, &value), 0);
    EXPECT_EQ(value, 80);
    float zoom = 0;
    EXPECT_EQ(a.GetZoomRatio(m, &zoom), 0);
    EXPECT_FLOAT_EQ(zoom, 1.5f);
    int8_t fallback = 0;
    EXPECT_EQ(a.GetFallbackStatus(m, &fallback), 0);
    EXPECT_EQ(fallback, -1);
    // Exposure is the value that differs by frame, so it is read from each of the three main
    // frames, not just from frame 0.
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(a.GetExpValue(metadata.main(size_t(frame)), &value), 0);
        EXPECT_EQ(value, c.exposures[size_t(frame)]);
    }
    voalgo2::BeautyInfo beauty{};
    int count = 0;
    EXPECT_EQ(a.GetbeautyFeatureInfo(m, &beauty, &count), 0);
    // Eight sliders went in but only the two non-zero ones come back, packed in slot order: index
    // 0 holds slot 2 and index 1 holds slot 5. The assertion stops the test before entries that
    // were not filled are compared.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(beauty.featureKey[0], 0x02041501u);  // slimFaceRatio
    EXPECT_EQ(beauty.featureValue[0], 30);
    EXPECT_EQ(beauty.featureKey[1], 0x02040C01u);  // lipsRatio
    EXPECT_EQ(beauty.featureValue[1], 10);
}

}  // namespace

#else

// Built when the accessor's header is not on the include path, so the run shows a skipped test
// instead of no trace of the suite.
TEST(CaptureAccessorTest, NeedsThePluginsMetadataAccessor) {
    GTEST_SKIP() << "this build has no voalgo2::NodeMetaData (plugin/nodeMetaData.h)";
}

#endif
