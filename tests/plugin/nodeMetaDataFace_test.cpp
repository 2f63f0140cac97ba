/*
 * Checks how face rectangles, focus regions and beauty settings are read from a capture's
 * metadata. Rectangles in active-array coordinates are cropped by the zoom ratio, then
 * MapRectToInput scales them into the image; the face and focus getters add the choice of the main
 * camera entry and their own handling of failures. Tests edit the record builder and the metadata
 * block, store the record, call one getter, then compare status, output and exact log lines.
 * Outputs are preset to marker values, so a write that should not happen is visible.
 */
#include <android/log.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include <system/camera_metadata.h>

#include "dev_log.h"
#include "nodeMetaData_fixture.h"

using namespace capbokeh_test;
namespace tag = capture_metadata::tag;

// Found by argument-dependent lookup, so they live in the records' namespaces.
static bool operator==(const __DevImage_Rect& a, const __DevImage_Rect& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

static std::ostream& operator<<(std::ostream& os, const __DevImage_Rect& r) {
    return os << "{" << r.left << ", " << r.top << ", " << r.width << ", " << r.height << "}";
}

namespace AlgoMultiCams {

// Rotation takes part in the comparison, so a face with the right position but the wrong
// orientation fails.
static bool operator==(const VoFaceRect& a, const VoFaceRect& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height &&
           a.rotation == b.rotation;
}

static std::ostream& operator<<(std::ostream& os, const VoFaceRect& f) {
    return os << "{" << f.left << ", " << f.top << ", " << f.width << ", " << f.height << ", rot "
              << f.rotation << "}";
}

}  // namespace AlgoMultiCams

namespace {

const std::string kErr = "GetMetadata err";
const std::string kZoomFail = "GetMetaData talvex.snapshot.userZoomRatio fail";

// Everything except the size is zero, so the expected results below depend on width and height
// alone.
DevImageBuf Image(uint32_t width, uint32_t height) {
    DevImageBuf image;
    memset(&image, 0, sizeof(image));
    image.width = width;
    image.height = height;
    return image;
}

// No expected rectangle below has a negative field, so -7 can only mean that the output was not
// written.
const __DevImage_Rect kUntouchedRect = {-7, -7, -7, -7};

struct MapCase {
    const char* what;
    ChiRect rect;
    ChiRect crop;
    int width;
    int height;
    __DevImage_Rect expected;
};

// The scale is image width over crop width. If the image is wider in shape than the crop, only a
// centred band of the crop's height is shown, and its offset is taken off the top before scaling.
// Positions left of or above the visible part become 0 without shortening the size. Width and
// height are rounded down to even numbers; left and top may be odd.
TEST(MapRectToInputTest, MapsThroughTheCropIntoTheImage) {
    const ChiRect full = {0, 0, 4000, 3000};
    // For the 1600 x 900 image the scale is 1600 / 4000 = 0.4, the band is 4000 * 900 / 1600 =
    // 2250 high and starts at (3000 - 2250) / 2 = 375. The face's top becomes (900 - 375) * 0.4 =
    // 210. A top of 300 lies above the band and gives 0, while the height stays 300 * 0.4 = 120.
    // In the halves case 2 * 0.25 = 0.5 gives 1, and 10 * 0.25 = 2.5 gives 3, then 2 as the even
    // size.
    const MapCase cases[] = {
        {"4:3 image of a 4:3 crop: scale 0.25, 75 rounded down to even",
         {1200, 900, 400, 300},
         full,
         1000,
         750,
         {300, 225, 100, 74}},
        {"16:9 image: scale 0.4, band 2250, yoff 375",
         {1200, 900, 400, 300},
         full,
         1600,
         900,
         {480, 210, 160, 120}},
        {"top above the band", {1200, 300, 400, 300}, full, 1600, 900, {480, 0, 160, 120}},
        {"top on the band's edge", {1200, 375, 400, 300}, full, 1600, 900, {480, 0, 160, 120}},
        {"left of the crop counts from the crop's edge",
         {500, 800, 301, 201},
         {1000, 750, 2000, 1500},
         2000,
         1500,
         {0, 50, 300, 200}},
        {"halves round away from zero", {2, 2, 10, 10}, full, 1000, 750, {1, 1, 2, 2}},
        {"an image taller than the crop: no band offset",
         {1200, 900, 400, 300},
         full,
         1000,
         1000,
         {300, 225, 100, 74}},
    };
    voalgo2::NodeMetaData accessor;
    for (const MapCase& c : cases) {
        __DevImage_Rect out = kUntouchedRect;
        EXPECT_EQ(accessor.MapRectToInput(c.rect, c.crop, c.width, c.height, &out), 0) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

// An empty side would lead to a division by zero or an empty result, so each one is refused with
// -1 and a single log line before the output is touched.
TEST(MapRectToInputTest, RefusesEmptyRectanglesAndImages) {
    const ChiRect rect = {1200, 900, 400, 300};
    const ChiRect crop = {0, 0, 4000, 3000};
    struct Case {
        const char* what;
        ChiRect rect;
        ChiRect crop;
        int width;
        int height;
    };
    const Case cases[] = {
        {"rect width 0", {1200, 900, 0, 300}, crop, 1000, 750},
        {"rect height 0", {1200, 900, 400, 0}, crop, 1000, 750},
        {"crop width 0", rect, {0, 0, 0, 3000}, 1000, 750},
        {"crop height 0", rect, {0, 0, 4000, 0}, 1000, 750},
        {"image width 0", rect, crop, 0, 750},
        {"image height negative", rect, crop, 1000, -750},
    };
    LogCapture log;
    voalgo2::NodeMetaData accessor;
    for (const Case& c : cases) {
        // Cleared for each case, so the exact comparison below proves one line per refusal and not
        // a running total.
        log.clear();
        __DevImage_Rect out = kUntouchedRect;
        EXPECT_EQ(accessor.MapRectToInput(c.rect, c.crop, c.width, c.height, &out), -1) << c.what;
        EXPECT_EQ(out, kUntouchedRect) << c.what;
        EXPECT_EQ(log.messages(), std::vector<std::string>{"arg err"}) << c.what;
    }
    log.clear();
    // Here the arguments are otherwise valid, so the null output alone causes the refusal.
    EXPECT_EQ(accessor.MapRectToInput(rect, crop, 1000, 750, nullptr), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"arg err"});
}

// A capture whose main camera (entry 0) has a 4000 x 3000 active array, with
// its orientation; the zoom tag only where a test sets it.
class FaceMappingTest : public NodeMetaDataTest {
  protected:
    void SetUp() override {
        bokeh_.camera(0).activeArray({0, 0, 4000, 3000});
        block_.setInt32(ANDROID_JPEG_ORIENTATION, 90);
    }

    // Stores the record anew on each call, so changes made to bokeh_ since the last call reach the
    // block. The face starts as -7 in its five fields, which lets callers tell an untouched face
    // from a cleared one.
    AlgoMultiCams::VoFaceRect maxFace(DevImageBuf image, int32_t* status) {
        putBokehRecord();
        AlgoMultiCams::VoFaceRect face = {-7, -7, -7, -7, -7};
        *status = accessor_.GetMaxFaceRect(meta(), &image, 0, 0, &face);
        return face;
    }

    // Works like maxFace, for the focus region: the record is stored first, and the region starts
    // as the untouched marker.
    __DevImage_Rect focusRegion(DevImageBuf image, int32_t* status) {
        putBokehRecord();
        __DevImage_Rect region = kUntouchedRect;
        *status = accessor_.GetfocusROI(meta(), &image, 0, 0, &region);
        return region;
    }

    const AlgoMultiCams::VoFaceRect kUntouchedFace = {-7, -7, -7, -7, -7};
};

// An entry counts as main when the two numbers given to identity are equal, as in identity(3, 3);
// identity(1, 3) makes it an ordinary one. The entries are walked to the end, so a later main
// entry overwrites an earlier one. Without a main entry the call still returns 0 and leaves the
// output alone, so a caller cannot tell this from the status.
TEST_F(FaceMappingTest, ActiveArrayIsTheMainCameraEntrys) {
    // A size that differs from entry 0's shows which entry the result came from.
    bokeh_.camera(1).activeArray({0, 0, 3264, 2448});
    struct Case {
        const char* what;
        bool entry0Main;
        bool entry1Main;
        ChiRect expected;
    };
    const ChiRect untouched = {7, 7, 7, 7};
    const Case cases[] = {
        {"main at entry 0", true, false, {0, 0, 4000, 3000}},
        {"main at entry 1", false, true, {0, 0, 3264, 2448}},
        {"both main: the later wins", true, true, {0, 0, 3264, 2448}},
        {"no main entry", false, false, untouched},
    };
    for (const Case& c : cases) {
        bokeh_.camera(0).identity(c.entry0Main ? 3 : 1, 3);
        bokeh_.camera(1).identity(c.entry1Main ? 3 : 1, 3);
        putBokehRecord();
        ChiRect active = untouched;
        EXPECT_EQ(accessor_.GetActiveArraySizeMain(meta(), &active), 0) << c.what;
        EXPECT_EQ(memcmp(&active, &c.expected, sizeof(ChiRect)), 0) << c.what;
    }
    log_.clear();
    EXPECT_EQ(accessor_.GetActiveArraySizeMain(meta(), nullptr), -2);
    EXPECT_EQ(messages(), std::vector<std::string>{"arg err"});
}

// The areas are 1600, 120000 and 40000, so the middle face wins, which neither a first nor a last
// pick would return. At scale 0.25 it becomes {300, 225, 100, 74}, and the 90 comes from the JPEG
// orientation tag.
TEST_F(FaceMappingTest, LargestFaceWinsAndCarriesTheOrientation) {
    bokeh_.camera(0)
        .addFace({100, 100, 40, 40})
        .addFace({1200, 900, 400, 300})
        .addFace({2000, 1000, 200, 200});
    int32_t status = -99;
    const AlgoMultiCams::VoFaceRect face = maxFace(Image(1000, 750), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(face, (AlgoMultiCams::VoFaceRect{300, 225, 100, 74, 90}));
    EXPECT_EQ(messages(), (std::vector<std::string>{kErr, kZoomFail}))
        << "only the absent zoom tag is reported; it counts as 1.0";
}

// Both faces have the area 160000, so a later face must be strictly larger to replace the current
// one. The first maps to 400 * 0.25 = 100; the second would give 500.
TEST_F(FaceMappingTest, EqualFacesKeepTheFirst) {
    bokeh_.camera(0).addFace({400, 400, 400, 400}).addFace({2000, 2000, 400, 400});
    int32_t status = -99;
    EXPECT_EQ(maxFace(Image(1000, 750), &status),
              (AlgoMultiCams::VoFaceRect{100, 100, 100, 100, 90}));
    EXPECT_EQ(status, 0);
}

// The record claims twelve faces but holds ten rectangles, so the count has to be limited before
// the loop. The tenth face is the expected winner: 900 * 0.25 = 225 and 80 * 0.25 = 20. This also
// catches a limit that is one too low.
TEST_F(FaceMappingTest, OnlyTheFirstTenFacesAreCandidates) {
    auto camera = bokeh_.camera(0);
    for (uint32_t i = 0; i < 9; ++i) camera.addFace({i * 100, 0, 40, 40});
    camera.addFace({900, 0, 80, 80});  // the largest of the ten
    camera.faceCount(12);
    // Faces 11 and 12 would lie in the bytes behind the ten rectangles; make
    // them huge so that reading them cannot go unnoticed.
    const uint32_t huge[8] = {0, 0, 3000, 2000, 0, 0, 3000, 2000};
    // The eight words cross the border between two camera entries: the first fills reserved4 at
    // the end of entry 0, the other seven start reserved0 of entry 1. If read as a face, they
    // would win with 750 x 500 after scaling.
    memcpy(bokeh_.raw().cameraMetadata[0].reserved4, &huge[0], 4);
    memcpy(bokeh_.raw().cameraMetadata[1].reserved0, &huge[1], 7 * 4);
    int32_t status = -99;
    EXPECT_EQ(maxFace(Image(1000, 750), &status), (AlgoMultiCams::VoFaceRect{225, 0, 20, 20, 90}));
    EXPECT_EQ(status, 0);
}

// Each main entry clears the face before its own search. A second main entry without faces
// therefore wipes the face found in entry 0, while a record with no main entry leaves the caller's
// value as it was. The status is 0 in both cases.
TEST_F(FaceMappingTest, WhichEntriesSetTheFace) {
    bokeh_.camera(0).addFace({1200, 900, 400, 300});
    int32_t status = -99;

    bokeh_.camera(1).identity(7, 7);  // a second main entry, without faces
    EXPECT_EQ(maxFace(Image(1000, 750), &status), (AlgoMultiCams::VoFaceRect{0, 0, 0, 0, 0}))
        << "the second pass starts from a cleared face";
    EXPECT_EQ(status, 0);

    bokeh_.camera(0).identity(1, 2);
    bokeh_.camera(1).identity(1, 2);
    EXPECT_EQ(maxFace(Image(1000, 750), &status), kUntouchedFace) << "no main entry";
    EXPECT_EQ(status, 0);
}

// The empty array becomes an empty crop, which MapRectToInput refuses once for each of the two
// faces, hence the two argument lines. GetMaxFaceRect does not pass that -1 on; compare the focus
// region, which does.
TEST_F(FaceMappingTest, EmptyActiveArrayMapsNoFace) {
    bokeh_.camera(0).activeArray({0, 0, 0, 0}).addFace({1200, 900, 400, 300}).addFace({0, 0, 8, 8});
    int32_t status = -99;
    EXPECT_EQ(maxFace(Image(1000, 750), &status), (AlgoMultiCams::VoFaceRect{0, 0, 0, 0, 0}));
    EXPECT_EQ(status, 0) << "an empty array is not a failure of the operation";
    EXPECT_EQ(messages(), (std::vector<std::string>{kErr, kZoomFail, "arg err", "arg err"}));
}

TEST_F(FaceMappingTest, FaceNeedsOrientationAndRecord) {
    bokeh_.camera(0).addFace({1200, 900, 400, 300});
    putBokehRecord();
    // The zoom tag is absent as well, yet its own failure line is not among the three expected, so
    // the call ends on the missing orientation before it reads the zoom.
    block_.erase(ANDROID_JPEG_ORIENTATION);
    DevImageBuf image = Image(1000, 750);
    AlgoMultiCams::VoFaceRect face = kUntouchedFace;
    EXPECT_EQ(accessor_.GetMaxFaceRect(meta(), &image, 0, 0, &face), -2);
    EXPECT_EQ(face, kUntouchedFace);
    EXPECT_EQ(messages(), (std::vector<std::string>{kErr, kErr, kErr}));

    // The orientation is back, with 0 as a valid value, so now the missing record alone causes the
    // failure.
    block_.setInt32(ANDROID_JPEG_ORIENTATION, 0).erase(tag::kInputMetadataBokeh);
    EXPECT_EQ(accessor_.GetMaxFaceRect(meta(), &image, 0, 0, &face), -2);
    EXPECT_EQ(face, kUntouchedFace);

    log_.clear();
    EXPECT_EQ(accessor_.GetMaxFaceRect(meta(), nullptr, 0, 0, &face), -2);
    EXPECT_EQ(accessor_.GetMaxFaceRect(meta(), &image, 0, 0, nullptr), -2);
    EXPECT_EQ(messages(), (std::vector<std::string>{"arg err", "arg err"}));
}

// At ratio 2 the crop is 4000 / 2 = 2000 by 1500, starting at (4000 - 2000) / 2 = 1000 and 750.
// The face moves to 1100 - 1000 = 100 and 950 - 750 = 200 and keeps its size. The focus region is
// 1399 - 1000 + 1 = 400 wide and starts at the crop's corner, so it maps to {0, 0, 400, 300}.
TEST_F(FaceMappingTest, ZoomCropAtTwoIsTheCentreHalf) {
    block_.setFloat(tag::kUserZoomRatio, 2.0f);
    // Crop {1000, 750, 2000, 1500} shown at scale 1 in a 2000 x 1500 image.
    bokeh_.camera(0).addFace({1100, 950, 400, 300}).afRegion(1000, 750, 1399, 1049);
    int32_t status = -99;
    EXPECT_EQ(maxFace(Image(2000, 1500), &status),
              (AlgoMultiCams::VoFaceRect{100, 200, 400, 300, 90}));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(focusRegion(Image(2000, 1500), &status), (__DevImage_Rect{0, 0, 400, 300}));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(messages().empty());
}

TEST_F(FaceMappingTest, ZoomBelowOneShowsTheWholeArray) {
    bokeh_.camera(0).addFace({1200, 900, 400, 300});
    // Each of these has to act like 1.0. Zero would divide by zero, a ratio below one would make
    // the crop larger than the array, and NAN fails every ordered comparison, so a plain "less
    // than 1" check would let it through.
    const float ratios[] = {1.0f, 0.5f, 0.0f, -2.0f, NAN};
    for (float ratio : ratios) {
        block_.setFloat(tag::kUserZoomRatio, ratio);
        int32_t status = -99;
        EXPECT_EQ(maxFace(Image(1000, 750), &status),
                  (AlgoMultiCams::VoFaceRect{300, 225, 100, 74, 90}))
            << "zoom " << ratio;
        EXPECT_EQ(status, 0);
    }
}

// The list has eight places and stores edges instead of sizes: face k starts at k * 400 * 0.25 = k
// * 100 and ends 100 further right, with the height 75 rounded down to 74. The ninth face is
// dropped. A face that fails to map stays zero at its own index, so the later faces do not move up
// and count still includes it.
TEST_F(FaceMappingTest, HdrFaceListHoldsEightFacesByEdges) {
    auto camera = bokeh_.camera(0);
    for (uint32_t i = 0; i < 9; ++i) camera.addFace({i * 400, 0, 400, 300});
    camera.raw().faceBlock.faces[1].width = 0;  // fails to map, keeps its place
    putBokehRecord();
    _tag_VOAI_HDR_FACEINFO faces;
    memset(&faces, 0x5A, sizeof(faces));
    DevImageBuf image = Image(1000, 750);
    ASSERT_EQ(accessor_.GetFaceRect(meta(), &image, 0, 0, &faces), 0);
    EXPECT_EQ(faces.count, 8);
    for (int k = 0; k < 8; ++k) {
        const auto& r = faces.face[k];
        if (k == 1) {
            // The bitwise OR of the four edges is 0 only if each of them is 0.
            EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0) << "face 1 maps to nothing";
            continue;
        }
        EXPECT_EQ(r.left, k * 100) << k;
        EXPECT_EQ(r.top, 0) << k;
        EXPECT_EQ(r.right, k * 100 + 100) << k;
        EXPECT_EQ(r.bottom, 74) << k;
    }
    EXPECT_EQ(messages(), (std::vector<std::string>{kErr, kZoomFail, "arg err"}));
}

// The 0x5A preset stands for old content in the caller's buffer. On success the places behind the
// last face must read zero; if the orientation is missing, the call fails before clearing, so
// count keeps the preset bytes.
TEST_F(FaceMappingTest, HdrFaceListIsClearedForTheMainEntry) {
    bokeh_.camera(0).addFace({1200, 900, 400, 300});
    putBokehRecord();
    _tag_VOAI_HDR_FACEINFO faces;
    memset(&faces, 0x5A, sizeof(faces));
    DevImageBuf image = Image(1000, 750);
    ASSERT_EQ(accessor_.GetFaceRect(meta(), &image, 0, 0, &faces), 0);
    EXPECT_EQ(faces.count, 1);
    EXPECT_EQ(faces.face[0].right, 400);
    for (int k = 1; k < 8; ++k) {
        const auto& r = faces.face[k];
        EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0) << k;
    }
    block_.erase(ANDROID_JPEG_ORIENTATION);
    memset(&faces, 0x5A, sizeof(faces));
    EXPECT_EQ(accessor_.GetFaceRect(meta(), &image, 0, 0, &faces), -2) << "needs the orientation";
    EXPECT_EQ(faces.count, 0x5A5A5A5A);
}

// The max corner belongs to the region, so the width is 1599 - 1200 + 1 = 400 and the height 1199
// - 900 + 1 = 300. By the same rule an all-zero region is 1 x 1, and 1 * 0.25 rounds to 0.
TEST_F(FaceMappingTest, FocusRegionMapsItsInclusiveCorners) {
    struct Case {
        const char* what;
        ChiFocusRegion region;
        __DevImage_Rect expected;
    };
    const Case cases[] = {
        {"the 4:3 example", {1200, 900, 1599, 1199, 1}, {300, 225, 100, 74}},
        {"no region in the record: one pixel, below one at scale 0.25",
         {0, 0, 0, 0, 0},
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const ChiFocusRegion& r = c.region;
        bokeh_.camera(0).afRegion(r.xMin, r.yMin, r.xMax, r.yMax, r.weight);
        int32_t status = -99;
        EXPECT_EQ(focusRegion(Image(1000, 750), &status), c.expected) << c.what;
        EXPECT_EQ(status, 0) << c.what;
    }
}

// Three outcomes have to stay apart: 0 with an untouched region when no entry is main, -1 passed
// on from MapRectToInput when the active array is empty, and -2 when the record or an argument is
// missing.
TEST_F(FaceMappingTest, FocusRegionStatusIsTheLastMappings) {
    bokeh_.camera(0).afRegion(1200, 900, 1599, 1199);
    int32_t status = -99;

    bokeh_.camera(0).identity(1, 2);
    EXPECT_EQ(focusRegion(Image(1000, 750), &status), kUntouchedRect) << "no main entry";
    EXPECT_EQ(status, 0);

    bokeh_.camera(0).identity(2, 2).activeArray({0, 0, 0, 0});
    focusRegion(Image(1000, 750), &status);
    EXPECT_EQ(status, -1) << "an empty active array fails the mapping";

    block_.erase(tag::kInputMetadataBokeh);
    DevImageBuf image = Image(1000, 750);
    __DevImage_Rect region = kUntouchedRect;
    EXPECT_EQ(accessor_.GetfocusROI(meta(), &image, 0, 0, &region), -2);
    EXPECT_EQ(region, kUntouchedRect);

    log_.clear();
    EXPECT_EQ(accessor_.GetfocusROI(nullptr, &image, 0, 0, &region), -2);
    EXPECT_EQ(accessor_.GetfocusROI(meta(), nullptr, 0, 0, &region), -2);
    EXPECT_EQ(accessor_.GetfocusROI(meta(), &image, 0, 0, nullptr), -2);
    EXPECT_EQ(messages(), (std::vector<std::string>{"arg err", "arg err", "arg err"}));
}

// The centre uses integer division of the mapped region {300, 225, 100, 74}. A failed region read
// still writes the point, as the origin, whereas a null argument is refused before anything is
// written and leaves -7 in place.
TEST_F(FaceMappingTest, FocusPointIsTheRegionCentre) {
    bokeh_.camera(0).afRegion(1200, 900, 1599, 1199);
    putBokehRecord();
    DevImageBuf image = Image(1000, 750);
    __DevImage_point point = {-7, -7};
    EXPECT_EQ(accessor_.GetfocusTP(meta(), &image, 0, 0, &point), 0);
    EXPECT_EQ(point.x, 350);  // 300 + 100 / 2
    EXPECT_EQ(point.y, 262);  // 225 + 74 / 2

    block_.erase(tag::kInputMetadataBokeh);
    point = {-7, -7};
    EXPECT_EQ(accessor_.GetfocusTP(meta(), &image, 0, 0, &point), -2);
    EXPECT_EQ(point.x, 0) << "a failed region read gives the origin";
    EXPECT_EQ(point.y, 0);

    point = {-7, -7};
    log_.clear();
    EXPECT_EQ(accessor_.GetfocusTP(nullptr, &image, 0, 0, &point), -2);
    EXPECT_EQ(accessor_.GetfocusTP(meta(), nullptr, 0, 0, &point), -2);
    EXPECT_EQ(accessor_.GetfocusTP(meta(), &image, 0, 0, nullptr), -2);
    EXPECT_EQ(point.x, -7);
    EXPECT_EQ(messages(), (std::vector<std::string>{"arg err", "arg err", "arg err"}));
}

// The getter needs all eight tags to be present, so SetUp stores each as 0, which means "not
// listed", and a test raises only those it is about. The order of kFeatureTags is the order in
// which the getter reads them and has to match the keys in EveryFeatureHasItsKey.
class BeautyFeatureTest : public NodeMetaDataTest {
  protected:
    void SetUp() override {
        memset(&info_, 0x5A, sizeof(info_));
        for (const char* name : kFeatureTags) block_.setInt32(name, 0);
    }
    voalgo2::BeautyInfo info_;
    static constexpr const char* kFeatureTags[8] = {
        tag::kBeautySkinSmoothRatio, tag::kBeautyEnlargeEyeRatio, tag::kBeautySlimFaceRatio,
        tag::kBeautyNoseRatio,       tag::kBeautyChinRatio,       tag::kBeautyLipsRatio,
        tag::kBeautyHairlineRatio,   tag::kBeautyEyeBrowDyeRatio,
    };
};

// The lips are set before the slim face but listed after it, so the order comes from the getter's
// own feature order and not from the block. The info level is needed because the feature lines are
// logged at that priority.
TEST_F(BeautyFeatureTest, ListsTheNonZeroSettingsInFeatureOrder) {
    LogLevelScope info(DEV_LOG_INFO);
    block_.setInt32(tag::kBeautyLipsRatio, 10).setInt32(tag::kBeautySlimFaceRatio, 30);
    int count = -1;
    ASSERT_EQ(accessor_.GetbeautyFeatureInfo(meta(), &info_, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(info_.featureKey[0], 0x02041501u);
    EXPECT_EQ(info_.featureValue[0], 30);
    EXPECT_EQ(info_.featureKey[1], 0x02040C01u);
    EXPECT_EQ(info_.featureValue[1], 10);
    EXPECT_EQ(info_.featureKey[2], 0x5A5A5A5Au) << "the record is not cleared";
    EXPECT_EQ(messages(), (std::vector<std::string>{"beauty Feature [slimFaceRatio] [30]",
                                                    "beauty Feature [lipsRatio] [10]"}));
    ExpectPluginLines(log_, ANDROID_LOG_INFO);
}

TEST_F(BeautyFeatureTest, EveryFeatureHasItsKey) {
    const uint32_t keys[8] = {0x02010B01, 0x02040201, 0x02041501, 0x02040601,
                              0x02041001, 0x02040C01, 0x02040101, 0x02020001};
    // The values -1 to -8 are distinct, so a swapped pair would show, and negative, so the filter
    // has to be "not zero" rather than "above zero".
    for (int i = 0; i < 8; ++i) block_.setInt32(kFeatureTags[i], -(i + 1));
    int count = -1;
    ASSERT_EQ(accessor_.GetbeautyFeatureInfo(meta(), &info_, &count), 0);
    ASSERT_EQ(count, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(info_.featureKey[i], keys[i]) << kFeatureTags[i];
        EXPECT_EQ(info_.featureValue[i], -(i + 1)) << kFeatureTags[i];
    }
}

// The read order is skin 5, eye 0, slim face 30, then the missing nose. The two non-zero values
// are already stored and counted when the call fails, so after -2 the output is partly filled and
// count says how far.
TEST_F(BeautyFeatureTest, AMissingFeatureStopsTheReadPartWay) {
    block_.setInt32(tag::kBeautySkinSmoothRatio, 5)
        .setInt32(tag::kBeautySlimFaceRatio, 30)
        .setInt32(tag::kBeautyChinRatio, 7)
        .erase(tag::kBeautyNoseRatio);
    int count = -1;
    EXPECT_EQ(accessor_.GetbeautyFeatureInfo(meta(), &info_, &count), -2);
    EXPECT_EQ(count, 2) << "the first three were read, the chin after the nose was not";
    EXPECT_EQ(info_.featureKey[0], 0x02010B01u);
    EXPECT_EQ(info_.featureKey[1], 0x02041501u);
    EXPECT_EQ(info_.featureKey[2], 0x5A5A5A5Au);
    EXPECT_EQ(messages(), (std::vector<std::string>{kErr, kErr}));
}

// Either null output is refused before the other is written, so count keeps its -1.
TEST_F(BeautyFeatureTest, RefusesMissingOutputs) {
    int count = -1;
    EXPECT_EQ(accessor_.GetbeautyFeatureInfo(meta(), nullptr, &count), -2);
    EXPECT_EQ(accessor_.GetbeautyFeatureInfo(meta(), &info_, nullptr), -2);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(messages(), (std::vector<std::string>{"arg err", "arg err"}));
}

}  // namespace
