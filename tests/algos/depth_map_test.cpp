// The depth map as the blur libraries read it, and the filling of its holes.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "VoalgoCaptureDepth.h"
#include "algo_test_images.h"
#include "depth_map.h"

using namespace AlgoMultiCams;
using algo_test::DepthOutput;

namespace {

constexpr float U = -1.0f;  // unknown

struct FillCase {
    const char* name;
    int width;
    int height;
    std::vector<float> before;
    std::vector<float> after;
};

class FillFromBackgroundTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillFromBackgroundTest, HolesTakeTheFartherSide) {
    const FillCase& c = GetParam();
    for (int threads : {1, 3}) {
        std::vector<float> values = c.before;
        voalgo::FillFromBackground(&values, c.width, c.height, threads);
        EXPECT_EQ(values, c.after) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, FillFromBackgroundTest,
    ::testing::Values(
        // Background (2) left of the hole, subject (9) right of it: the band the
        // subject hides from the aux camera takes the background.
        FillCase{"occlusionBesideTheSubject", 6, 1, {2, U, U, U, 9, 9}, {2, 2, 2, 2, 9, 9}},
        // The same with the subject on the left.
        FillCase{"subjectOnTheLeft", 6, 1, {9, 9, U, U, 2, 2}, {9, 9, 2, 2, 2, 2}},
        // The strip along the edge has one side only.
        FillCase{"edgeStrip", 5, 1, {U, U, 3, 3, 8}, {3, 3, 3, 3, 8}},
        FillCase{"rightEdge", 4, 1, {4, 5, U, U}, {4, 5, 5, 5}},
        // Lines with nothing known take the columns' values, again the farther.
        FillCase{"emptyLine", 2, 3, {3, 7, U, U, 5, 1}, {3, 7, 3, 1, 5, 1}},
        FillCase{"emptyTopLines", 2, 3, {U, U, U, U, 6, 4}, {6, 4, 6, 4, 6, 4}},
        FillCase{"nothingKnown", 3, 1, {U, U, U}, {U, U, U}},
        FillCase{"nothingToFill", 3, 1, {1, 2, 3}, {1, 2, 3}}),
    [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

TEST(FillFromBackgroundTest, AReadMapIsFilledInPlace) {
    DepthOutput out(16, 16);
    out.Write(4, 1, 4, 1, [](float x, float) { return x < 2 ? 0.0f : 5.0f; });
    voalgo::DepthMap map;
    ASSERT_EQ(voalgo::ReadDepthMap(&out.image, out.size, &map), VOALGO_OK);
    EXPECT_EQ(map.disparity, (std::vector<float>{U, U, 5, 5}));
    voalgo::FillFromBackground(&map, 2);
    EXPECT_EQ(map.disparity, (std::vector<float>{5, 5, 5, 5}));
}

// A 2 x 2 map with confidences after its samples, at plane 0 of a depth output.
struct MapBytes {
    DepthOutput out{16, 16};
    VoDepthMapHeader header{};
    MapBytes() {
        header.magic = VOALGO_DEPTH_MAP_MAGIC;
        header.version = VOALGO_DEPTH_MAP_VERSION;
        header.headerSize = sizeof(header);
        header.width = header.height = 2;
        header.disparityScale = 16;
        header.mainWidth = header.mainHeight = 4;
        header.confidenceOffset = 32 + 8;
        const uint16_t samples[4] = {0, 16, 32, 48};
        const uint8_t confidence[4] = {0, 50, 100, 255};
        memcpy(out.image.plane[0] + 32, samples, 8);
        memcpy(out.image.plane[0] + 40, confidence, 4);
        out.size = 44;
    }
    int Read(voalgo::DepthMap* map) {
        memcpy(out.image.plane[0], &header, sizeof(header));
        return voalgo::ReadDepthMap(&out.image, out.size, map);
    }
};

TEST(ReadDepthMapTest, ReadsConfidencesOfVersionTwoAndNoneOfVersionOne) {
    MapBytes bytes;
    voalgo::DepthMap map;
    ASSERT_EQ(bytes.Read(&map), VOALGO_OK);
    EXPECT_EQ(map.disparity, (std::vector<float>{U, 1, 2, 3}));
    EXPECT_EQ(map.confidence, (std::vector<uint8_t>{0, 50, 100, 255}));
    // A version 1 map of old: its last word was reserved, whatever it held.
    bytes.header.version = VOALGO_DEPTH_MAP_VERSION_V1;
    ASSERT_EQ(bytes.Read(&map), VOALGO_OK);
    EXPECT_EQ(map.disparity, (std::vector<float>{U, 1, 2, 3}));
    EXPECT_TRUE(map.confidence.empty());
    bytes.header.version = VOALGO_DEPTH_MAP_VERSION;
    bytes.header.confidenceOffset = 0;
    ASSERT_EQ(bytes.Read(&map), VOALGO_OK);
    EXPECT_TRUE(map.confidence.empty());
}

TEST(ReadDepthMapTest, RefusesConfidencesOutsideTheMap) {
    struct Case {
        const char* name;
        uint32_t offset;
        uint16_t version;
        int expected;
    };
    for (const Case& c : {Case{"overTheSamples", 36, VOALGO_DEPTH_MAP_VERSION,
                               VOALGO_ERR_INVALID_PARAM},
                          Case{"pastTheSize", 41, VOALGO_DEPTH_MAP_VERSION,
                               VOALGO_ERR_INVALID_PARAM},
                          Case{"unknownVersion", 40, 3, VOALGO_ERR_UNSUPPORTED}}) {
        MapBytes bytes;
        bytes.header.confidenceOffset = c.offset;
        bytes.header.version = c.version;
        voalgo::DepthMap map;
        EXPECT_EQ(bytes.Read(&map), c.expected) << c.name;
    }
}

}  // namespace
