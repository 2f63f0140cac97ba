#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "VoalgoCaptureDepth.h"
#include "algo_test_images.h"
#include "algo_crc32.h"
#include "calibration_blob.h"
#include "depth_map.h"
#include "log_capture.h"
#include "sysroot.h"

using namespace AlgoMultiCams;
using algo_test::DepthOutput;
using algo_test::StereoScene;
using algo_test::TestImage;
using algo_test::Texture;

namespace {

const char kDepthParams[] = "/vendor/etc/camera/dualcam_depth_params_pro.json";

// Aligned cameras, stated at the capture's size.
voalgo::CalibrationValues AlignedRig(uint32_t width = 640, uint32_t height = 480) {
    voalgo::CalibrationValues values;
    values.calibWidth = width;
    values.calibHeight = height;
    return values;
}

// One depth instance over a scene, with the records the caller keeps.
class DepthTest : public ::testing::Test {
  protected:
    void SetUp() override {
        calibration = voalgo::BuildCalibration(AlignedRig());
        launch = AlgoDepthLaunchParams{};
        launch.calibData = calibration.data();
        launch.calibLength = VOALGO_CALIB_SIZE;
        launch.jsonPath = kDepthParams;
        launch.mainWidth = 640;
        launch.mainHeight = 480;
        launch.auxWidth = 640;
        launch.auxHeight = 480;
        launch.Scale = ALGO_CAPTURE_FRAME_4_3;
        launch.FovInfo = 1;
        launch.enable = 1;
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(VoalgoCaptureDepthDestory(&handle), VOALGO_OK);
        }
    }

    int Launch() { return VoalgoCaptureDepthLaunch(&handle, launch); }
    int InitWith(TestImage& main, TestImage& aux) {
        init = AlgoDepthInitParams{};
        init.mainImage = &main.image;
        init.auxImage = &aux.image;
        return VoalgoCaptureDepthInit(&handle, init);
    }
    int Run(DepthOutput& out) {
        AlgoDepthParams params{&out.image, &out.size};
        return VoalgoCaptureDepthProc(&handle, params);
    }

    std::array<uint8_t, VOALGO_CALIB_SIZE> calibration{};
    AlgoDepthLaunchParams launch{};
    AlgoDepthInitParams init{};
    void* handle = nullptr;
    capbokeh_test::TempSysroot sysroot;  // no parameter file unless a test writes one
};

void Render(const StereoScene& scene, TestImage* main, TestImage* aux, float auxOffsetX = 0,
            int auxReduction = 1) {
    Texture background(1), subject(2);
    for (int y = 0; y < scene.height; ++y)
        for (int x = 0; x < scene.width; ++x) main->Y(x, y) = scene.Main(background, subject, x, y);
    // Aux pixel i covers main columns offset + i * r .. offset + (i + 1) * r.
    for (int j = 0; j < aux->height(); ++j) {
        for (int i = 0; i < aux->width(); ++i) {
            int sum = 0;
            for (int dy = 0; dy < auxReduction; ++dy)
                for (int dx = 0; dx < auxReduction; ++dx)
                    sum += scene.Aux(background, subject, auxOffsetX + i * auxReduction + dx,
                                     j * auxReduction + dy);
            aux->Y(i, j) = static_cast<uint8_t>(sum / (auxReduction * auxReduction));
        }
    }
}

// Share of map samples inside region (main pixels, shrunk by margin) whose disparity
// is within tolerance of expected.
double ShareNear(const DepthOutput& out, int left, int top, int right, int bottom, int margin,
                 float expected, float tolerance) {
    VoDepthMapHeader h = out.header();
    float sx = static_cast<float>(h.width) / h.mainWidth;
    float sy = static_cast<float>(h.height) / h.mainHeight;
    int good = 0, total = 0;
    for (int y = static_cast<int>((top + margin) * sy);
         y < static_cast<int>((bottom - margin) * sy); ++y)
        for (int x = static_cast<int>((left + margin) * sx);
             x < static_cast<int>((right - margin) * sx); ++x) {
            ++total;
            if (std::abs(out.Disparity(x, y) - expected) <= tolerance) ++good;
        }
    return total == 0 ? 0.0 : static_cast<double>(good) / total;
}

// The map's outline of a near subject sits on the picture's edge: matching windows
// straddling the edge must not spread the subject over the background beside it.
TEST_F(DepthTest, OutlineFollowsThePicturesEdge) {
    StereoScene scene;
    Texture background(1), subject(2);
    TestImage main(640, 480), aux(640, 480);
    // A bright subject on a dark background, so the picture shows where the edge is.
    auto shade = [&](bool near, const Texture& texture, float x, int y) {
        int t = texture.At(static_cast<int>(std::floor(x)), y) / 4;
        return static_cast<uint8_t>(near ? 150 + t : 30 + t);
    };
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            main.Y(x, y) =
                scene.InSubject(x, y) ? shade(true, subject, x, y) : shade(false, background, x, y);
            // Main column x appears in the aux at x - disparity.
            float xs = x + scene.subjectDisparity;
            float xb = x + scene.backgroundDisparity;
            aux.Y(x, y) = scene.InSubject(static_cast<int>(xs), y)
                              ? shade(true, subject, xs, y)
                              : shade(false, background, xb, y);
        }
    // Matching at a quarter of the width, as full-size captures are, and a finer map:
    // an outline off by a matching pixel is four pixels off here.
    sysroot.write(kDepthParams, R"({"matchWidth": 160, "maxDisparity": 16, "mapWidth": 480})");
    ASSERT_EQ(Launch(), VOALGO_OK);
    ASSERT_EQ(InitWith(main, aux), VOALGO_OK);
    DepthOutput out(640, 480);
    ASSERT_EQ(Run(out), VOALGO_OK);
    VoDepthMapHeader h = out.header();
    ASSERT_EQ(h.width, 480u);
    const float toMain = 640.0f / h.width;
    const float middle = 0.5f * (scene.subjectDisparity + scene.backgroundDisparity);
    int rows = 0, onEdge = 0;
    for (int my = static_cast<int>((scene.subjectTop + 24) / toMain);
         my < static_cast<int>((scene.subjectBottom - 24) / toMain); ++my, ++rows) {
        // First and last sample of the row on the near side.
        int first = -1, last = -1;
        for (int mx = 0; mx < static_cast<int>(h.width); ++mx)
            if (out.Disparity(mx, my) > middle) {
                if (first < 0) first = mx;
                last = mx;
            }
        float left = first * toMain, right = (last + 1) * toMain;
        if (std::abs(left - scene.subjectLeft) <= 3 && std::abs(right - scene.subjectRight) <= 3)
            ++onEdge;
    }
    EXPECT_GE(onEdge, 0.9 * rows) << onEdge << " of " << rows << " rows";
}

struct PairCase {
    const char* name;
    int auxWidth;
    int auxHeight;
    float auxOffsetX;  // main pixel where aux column 0 lands, told by the calibration
    int auxReduction;
    const char* params;  // parameter file, none when null
};

class DepthPairTest : public DepthTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(DepthPairTest, RecoversTheDisparityStep) {
    const PairCase& c = GetParam();
    StereoScene scene;
    voalgo::CalibrationValues values = AlignedRig();
    values.auxOffsetX = c.auxOffsetX;
    calibration = voalgo::BuildCalibration(values);
    launch.auxWidth = c.auxWidth;
    launch.auxHeight = c.auxHeight;
    if (c.params != nullptr) sysroot.write(kDepthParams, c.params);
    TestImage main(640, 480), aux(c.auxWidth, c.auxHeight);
    Render(scene, &main, &aux, c.auxOffsetX, c.auxReduction);

    ASSERT_EQ(Launch(), VOALGO_OK);
    ASSERT_EQ(InitWith(main, aux), VOALGO_OK);
    DepthOutput out(640, 480);
    ASSERT_EQ(Run(out), VOALGO_OK);
    VoDepthMapHeader h = out.header();
    EXPECT_EQ(h.magic, VOALGO_DEPTH_MAP_MAGIC);
    EXPECT_EQ(h.version, VOALGO_DEPTH_MAP_VERSION);
    EXPECT_EQ(h.mainWidth, 640u);
    EXPECT_EQ(h.mainHeight, 480u);
    EXPECT_NEAR(h.width * 3.0 / (h.height * 4.0), 1.0, 0.01) << "the main image's aspect";
    // The samples, then a confidence per sample.
    EXPECT_EQ(h.confidenceOffset, h.headerSize + 2 * h.width * h.height);
    EXPECT_EQ(out.size, static_cast<int32_t>(h.headerSize + 3 * h.width * h.height));

    EXPECT_GT(ShareNear(out, scene.subjectLeft, scene.subjectTop, scene.subjectRight,
                        scene.subjectBottom, 24, scene.subjectDisparity, 1.5f),
              0.9);
    // Background well away from the subject and from the left edge the aux cannot see.
    EXPECT_GT(ShareNear(out, 460, 0, 640, 480, 24, scene.backgroundDisparity, 1.5f), 0.9);
    EXPECT_GT(ShareNear(out, 0, 380, 640, 480, 24, scene.backgroundDisparity, 1.5f), 0.85);
}

INSTANTIATE_TEST_SUITE_P(Pairs, DepthPairTest,
                         ::testing::Values(
                             PairCase{"aligned", 640, 480, 0, 1, nullptr},
                             PairCase{"auxShiftedByCalibration", 640, 480, 10, 1, nullptr},
                             PairCase{"auxAtHalfResolution", 320, 240, 0, 2, nullptr},
                             // Path costs too large for byte lanes.
                             PairCase{"largePenalties", 640, 480, 0, 1,
                                      R"({"penaltySmall": 16, "penaltyLarge": 240})"},
                             // A disparity count without unrolled loops, on one thread.
                             PairCase{"oddDisparityCountOnOneThread", 640, 480, 0, 1,
                                      R"({"maxDisparity": 41, "threads": 1})"},
                             PairCase{"sevenThreads", 640, 480, 0, 1, R"({"threads": 7})"}),
                         [](const ::testing::TestParamInfo<PairCase>& info) {
                             return std::string(info.param.name);
                         });

// Share of the map's samples in main columns [left, right) of every line between top
// and bottom that satisfy test(disparity), 0 being unknown.
template <typename Test>
double ShareOfColumns(const DepthOutput& out, int left, int right, int top, int bottom,
                      const Test& test) {
    VoDepthMapHeader h = out.header();
    int total = 0, hits = 0;
    for (uint32_t y = 0; y < h.height; ++y) {
        const int my = static_cast<int>((y + 0.5) * h.mainHeight / h.height);
        if (my < top || my >= bottom) continue;
        for (uint32_t x = 0; x < h.width; ++x) {
            const int mx = static_cast<int>((x + 0.5) * h.mainWidth / h.width);
            if (mx < left || mx >= right) continue;
            ++total;
            hits += test(out.Disparity(x, y)) ? 1 : 0;
        }
    }
    return total == 0 ? 0.0 : static_cast<double>(hits) / total;
}

// Pairs far wider or nearer than the demo's: the search reaches as far as the rig or
// the scene needs, at the working width itself.
struct RangeCase {
    const char* name;
    float backgroundDisparity;
    float subjectDisparity;
    float nearestMm;  // in the calibration, 0: not given
};

class DepthRangeTest : public DepthTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(DepthRangeTest, FindsDisparitiesFarBeyondTheDemosRange) {
    const RangeCase& c = GetParam();
    StereoScene scene;
    scene.width = 960;
    scene.backgroundDisparity = c.backgroundDisparity;
    scene.subjectDisparity = c.subjectDisparity;
    scene.subjectLeft = 420;
    scene.subjectRight = 700;
    voalgo::CalibrationValues values = AlignedRig(960, 480);
    values.focalLengthPx = 1000.0f;
    values.baselineMm = 40.0f;
    values.nearestMm = c.nearestMm;
    calibration = voalgo::BuildCalibration(values);
    launch.mainWidth = launch.auxWidth = 960;
    sysroot.write(kDepthParams, R"({"matchWidth": 960, "mapWidth": 960})");
    TestImage main(960, 480), aux(960, 480);
    Render(scene, &main, &aux);
    capbokeh_test::LogCapture log;
    ASSERT_EQ(Launch(), VOALGO_OK);
    ASSERT_EQ(InitWith(main, aux), VOALGO_OK);
    DepthOutput out(1500, 480);  // room for the full map
    ASSERT_EQ(Run(out), VOALGO_OK);
    ASSERT_EQ(out.header().width, 960u);
    auto near = [](float expected) {
        return [expected](float d) { return std::abs(d - expected) <= 1.5f; };
    };
    EXPECT_GT(ShareOfColumns(out, scene.subjectLeft + 16, scene.subjectRight - 16,
                             scene.subjectTop + 16, scene.subjectBottom - 16,
                             near(scene.subjectDisparity)),
              0.9);
    EXPECT_GT(ShareOfColumns(out, scene.subjectRight + 16, 960, 0, 480,
                             near(scene.backgroundDisparity)),
              0.9);
    EXPECT_EQ(log.countContaining("depth unreliable"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, DepthRangeTest,
    ::testing::Values(
        // 40 mm x 1000 px / 250 mm = 160 px: the calibration bounds the search.
        RangeCase{"bySubjectNearTheNearestFocus", 30, 150, 250},
        // No nearest distance: the coarse pass over a quarter of the width finds it.
        RangeCase{"unboundedByTheCalibration", 30, 150, 0},
        // The whole scene far off the near end: searched around where it lies.
        RangeCase{"wideBaselineFarScene", 110, 140, 100}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// A smooth random pattern seen at any position between pixels: a grid of random
// values every few pixels, interpolated.
class SmoothTexture {
  public:
    explicit SmoothTexture(uint32_t seed) : mValues(kCells * kCells) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> value(40, 215);
        for (float& v : mValues) v = static_cast<float>(value(random));
    }
    float At(float x, float y) const {
        const float gx = x / kCell, gy = y / kCell;
        const int x0 = static_cast<int>(std::floor(gx)), y0 = static_cast<int>(std::floor(gy));
        const float fx = gx - x0, fy = gy - y0;
        auto v = [&](int i, int j) {
            return mValues[static_cast<size_t>((j % kCells + kCells) % kCells) * kCells +
                           (i % kCells + kCells) % kCells];
        };
        const float top = v(x0, y0) + fx * (v(x0 + 1, y0) - v(x0, y0));
        const float bottom = v(x0, y0 + 1) + fx * (v(x0 + 1, y0 + 1) - v(x0, y0 + 1));
        return top + fy * (bottom - top);
    }

  private:
    static constexpr int kCells = 512;
    static constexpr float kCell = 6.0f;  // main pixels
    std::vector<float> mValues;
};

struct SubpixelCase {
    const char* name;
    float disparity;  // main pixels at column 0
    float slope;      // its change per main column
    int matchWidth;   // the grid it is matched on
};

class DepthSubpixelTest : public DepthTest, public ::testing::WithParamInterface<SubpixelCase> {};

// Disparities between the matching grid's whole pixels, where a wide-baseline rig's
// background lies: a matching pixel is several main pixels here, so disparities
// that lean towards whole matching pixels are several main pixels off.
TEST_P(DepthSubpixelTest, DisparitiesBetweenMatchingPixelsAreKept) {
    const SubpixelCase& c = GetParam();
    sysroot.write(kDepthParams, "{\"matchWidth\": " + std::to_string(c.matchWidth) +
                                    ", \"mapWidth\": 640}");
    const SmoothTexture texture(7);
    TestImage main(640, 480), aux(640, 480);
    // Main column x sees the point that the aux sees at x - disparity(x).
    auto disparity = [&](float x) { return c.disparity + c.slope * x; };
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            main.Y(x, y) = static_cast<uint8_t>(std::lround(texture.At(x, y)));
            const float seen = (x + c.disparity) / (1.0f - c.slope);  // x_a + d(seen) = seen
            aux.Y(x, y) = static_cast<uint8_t>(std::lround(texture.At(seen, y)));
        }
    ASSERT_EQ(Launch(), VOALGO_OK);
    ASSERT_EQ(InitWith(main, aux), VOALGO_OK);
    DepthOutput out(1500, 480);
    ASSERT_EQ(Run(out), VOALGO_OK);
    const VoDepthMapHeader h = out.header();
    ASSERT_EQ(h.width, 640u);
    int close = 0, total = 0;
    for (int y = 24; y < 456; ++y)
        for (int x = 48; x < 616; ++x, ++total)
            close += std::abs(out.Disparity(x, y) - disparity(x + 0.5f)) <= 0.5f;
    // Leaning towards whole matching pixels leaves at most 83% this close.
    EXPECT_GT(close, 0.85 * total) << close << " of " << total << " samples within half a pixel";
}

INSTANTIATE_TEST_SUITE_P(
    Fractions, DepthSubpixelTest,
    ::testing::Values(
        // 9.4 main pixels, 2.35 matching pixels: between two.
        SubpixelCase{"flatBetweenMatchingPixels", 9.4f, 0.0f, 160},
        // A receding plane: every fraction from 1.5 to 3.5 matching pixels.
        SubpixelCase{"slantedThroughEveryFraction", 6.0f, 0.0125f, 160},
        // A grid of 150 for 640 main pixels: its pixels do not cover whole ones.
        SubpixelCase{"gridOfPartialPixels", 9.4f, 0.0f, 150}),
    [](const ::testing::TestParamInfo<SubpixelCase>& info) { return std::string(info.param.name); });

// The aux camera sits lower and turned against the main one, by what the
// calibration says: the aux is resampled before matching.
struct RectifyCase {
    const char* name;
    float offsetY;  // aux lower by, main pixels
    float rollDeg;
    bool told;  // the calibration states them
    int calibrationVersion;
    bool matches;
};

class DepthRectifyTest : public DepthTest, public ::testing::WithParamInterface<RectifyCase> {};

TEST_P(DepthRectifyTest, MatchesAnAuxOffsetAndTurnedAsCalibrated) {
    const RectifyCase& c = GetParam();
    StereoScene scene;
    voalgo::CalibrationValues values = AlignedRig();
    if (c.told) {
        values.auxOffsetY = -c.offsetY;  // aux line y shows main line y - offset
        values.auxRollDeg = c.rollDeg;
    }
    calibration = voalgo::BuildCalibration(values);
    if (c.calibrationVersion == 1) {
        // As a version 1 file was written: no fields past the scale, CRC over the rest.
        VoDepthCalibration blob;
        memcpy(&blob, calibration.data(), sizeof(blob));
        blob.version = VOALGO_CALIB_VERSION_V1;
        memset(reinterpret_cast<uint8_t*>(&blob) + offsetof(VoDepthCalibration, auxRollDeg), 0,
               offsetof(VoDepthCalibration, reserved) - offsetof(VoDepthCalibration, auxRollDeg));
        blob.crc32 = voalgo::Crc32(&blob, offsetof(VoDepthCalibration, crc32));
        memcpy(calibration.data(), &blob, sizeof(blob));
    }
    sysroot.write(kDepthParams, R"({"matchWidth": 640, "mapWidth": 640})");
    Texture background(1), subject(2);
    TestImage main(640, 480), aux(640, 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) main.Y(x, y) = scene.Main(background, subject, x, y);
    // Aux pixel a sees what lands at m = c + R(roll) * (a + (0, -offset) - c).
    const double t = c.rollDeg * 3.14159265358979 / 180.0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            // Pixel indices, centres at whole numbers.
            const double ax = x - 320, ay = y - c.offsetY - 240;
            const double mx = 320 + std::cos(t) * ax - std::sin(t) * ay;
            const double my = 240 + std::sin(t) * ax + std::cos(t) * ay;
            const int line = static_cast<int>(std::lround(my));
            aux.Y(x, y) = line < 0 || line >= 480
                              ? 128
                              : scene.Aux(background, subject, static_cast<float>(mx), line);
        }
    capbokeh_test::LogCapture log;
    ASSERT_EQ(Launch(), VOALGO_OK);
    ASSERT_EQ(InitWith(main, aux), VOALGO_OK);
    DepthOutput out(960, 480);
    ASSERT_EQ(Run(out), VOALGO_OK);
    const double subjectRight =
        ShareNear(out, scene.subjectLeft, scene.subjectTop, scene.subjectRight,
                  scene.subjectBottom, 24, scene.subjectDisparity, 1.5f);
    const double backgroundRight =
        ShareNear(out, 460, 0, 640, 480, 24, scene.backgroundDisparity, 1.5f);
    if (c.matches) {
        EXPECT_GT(subjectRight, 0.9);
        EXPECT_GT(backgroundRight, 0.9);
    }
    // The pair itself needs the rectification: untold, the map is unsure, and says so.
    EXPECT_EQ(log.countContaining("depth unreliable: "), c.matches ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rigs, DepthRectifyTest,
    ::testing::Values(RectifyCase{"offsetAndRollCalibrated", 2.0f, 0.3f, true, 2, true},
                      RectifyCase{"offsetAndRollUntold", 2.0f, 0.3f, false, 2, false},
                      RectifyCase{"offsetInAVersion1File", 2.0f, 0.0f, true, 1, true},
                      // Up to a pixel off that nobody told: the cost bears it.
                      RectifyCase{"residualPixelUntold", 1.0f, 0.0f, false, 2, true}),
    [](const ::testing::TestParamInfo<RectifyCase>& info) {
        return std::string(info.param.name);
    });

// Where the aux camera cannot see, the map says unknown instead of guessing; the
// blur libraries fill it from the background side.
TEST_F(DepthTest, OccludedBandAndEdgeStripAreUnknown) {
    StereoScene scene;  // subject at 20 in front of a background at 6
    sysroot.write(kDepthParams, R"({"matchWidth": 640, "mapWidth": 640})");
    TestImage main(640, 480), aux(640, 480);
    Render(scene, &main, &aux);
    ASSERT_EQ(Launch(), VOALGO_OK);
    ASSERT_EQ(InitWith(main, aux), VOALGO_OK);
    DepthOutput out(1000, 480);  // room for the full map
    ASSERT_EQ(Run(out), VOALGO_OK);
    ASSERT_EQ(out.header().width, 640u);
    const int top = scene.subjectTop + 16, bottom = scene.subjectBottom - 16;
    auto unknown = [](float d) { return d == 0.0f; };
    // Main columns the subject hides from the aux: [left - (20 - 6), left), less the
    // few columns the matching window carries the background into.
    const int band = static_cast<int>(scene.subjectDisparity - scene.backgroundDisparity);
    EXPECT_GT(ShareOfColumns(out, scene.subjectLeft - band + 4, scene.subjectLeft - 1, top, bottom,
                             unknown),
              0.9);
    // The strip left of what the aux sees at the background's disparity.
    EXPECT_GT(ShareOfColumns(out, 0, static_cast<int>(scene.backgroundDisparity) - 1, 0, 480,
                             unknown),
              0.9);
    // Beside them, known: the unknown stays where the aux camera is blind.
    auto known = [](float d) { return d > 0.0f; };
    EXPECT_GT(ShareOfColumns(out, scene.subjectLeft - band - 40, scene.subjectLeft - band - 2, top,
                             bottom, known),
              0.95);
    EXPECT_GT(ShareOfColumns(out, scene.subjectLeft + 4, scene.subjectLeft + 40, top, bottom, known),
              0.95);
    EXPECT_GT(ShareOfColumns(out, 10, 640, 0, scene.subjectTop - 4, known), 0.97);

    // Confidence: 0 exactly where unknown, high on the textured surfaces.
    voalgo::DepthMap map;
    ASSERT_EQ(voalgo::ReadDepthMap(&out.image, out.size, &map), VOALGO_OK);
    ASSERT_EQ(map.confidence.size(), map.disparity.size());
    size_t sure = 0, known_ = 0;
    for (size_t i = 0; i < map.disparity.size(); ++i) {
        ASSERT_EQ(map.confidence[i] == 0, map.disparity[i] < 0) << "sample " << i;
        if (map.disparity[i] >= 0) {
            ++known_;
            sure += map.confidence[i] >= 64;
        }
    }
    EXPECT_GT(static_cast<double>(sure) / known_, 0.8);
    // Filled for the blur, the band takes the background's disparity, not the subject's.
    voalgo::FillFromBackground(&map);
    const int y = map.height / 2;
    for (int mx = scene.subjectLeft - band + 4; mx < scene.subjectLeft - 3; ++mx)
        EXPECT_NEAR(map.At(mx, y * 480 / map.height), scene.backgroundDisparity, 1.5f) << mx;
}

// The warning when the map cannot be trusted: disparities beyond what may be
// searched, or an aux that matches nothing.
TEST_F(DepthTest, UnreliableDepthIsLoggedAsAWarning) {
    struct Case {
        const char* name;
        const char* params;
        bool flatAux;
        size_t warnings;
    };
    // A subject filling most of the picture, at 20 main pixels (10 matching pixels).
    StereoScene scene;
    scene.subjectLeft = 100;
    scene.subjectRight = 600;
    scene.subjectTop = 40;
    scene.subjectBottom = 440;
    for (const Case& c : {Case{"reliable", R"({"matchWidth": 320})", false, 0},
                          Case{"subjectBeyondTheCap", R"({"matchWidth": 320, "maxDisparity": 8})",
                               false, 1},
                          Case{"auxMatchesNothing", R"({"matchWidth": 320})", true, 1}}) {
        sysroot.write(kDepthParams, c.params);
        TestImage main(640, 480), aux(640, 480);
        Render(scene, &main, &aux);
        if (c.flatAux) std::fill(aux.luma.begin(), aux.luma.end(), 90);
        capbokeh_test::LogCapture log;
        ASSERT_EQ(Launch(), VOALGO_OK);
        ASSERT_EQ(InitWith(main, aux), VOALGO_OK);
        DepthOutput out(640, 480);
        EXPECT_EQ(Run(out), VOALGO_OK) << c.name << ": the map is still given";
        EXPECT_EQ(log.countContaining("depth unreliable: "), c.warnings) << c.name;
        ASSERT_EQ(VoalgoCaptureDepthDestory(&handle), VOALGO_OK);
    }
}

struct LaunchRefusal {
    const char* name;
    void (*spoil)(AlgoDepthLaunchParams&, std::array<uint8_t, VOALGO_CALIB_SIZE>&);
    int expected;
};

class DepthLaunchRefusalTest : public DepthTest,
                               public ::testing::WithParamInterface<LaunchRefusal> {};

TEST_P(DepthLaunchRefusalTest, RefusesAndLeavesTheHandleEmpty) {
    GetParam().spoil(launch, calibration);
    EXPECT_EQ(Launch(), GetParam().expected);
    EXPECT_EQ(handle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, DepthLaunchRefusalTest,
    ::testing::Values(
        LaunchRefusal{"zeroMainWidth", [](auto& p, auto&) { p.mainWidth = 0; },
                      VOALGO_ERR_INVALID_PARAM},
        LaunchRefusal{"negativeAuxHeight", [](auto& p, auto&) { p.auxHeight = -480; },
                      VOALGO_ERR_INVALID_PARAM},
        LaunchRefusal{"unknownScale", [](auto& p, auto&) { p.Scale = 3; },
                      VOALGO_ERR_INVALID_PARAM},
        LaunchRefusal{"unknownFovInfo", [](auto& p, auto&) { p.FovInfo = 4; },
                      VOALGO_ERR_INVALID_PARAM},
        LaunchRefusal{"nullCalibration", [](auto& p, auto&) { p.calibData = nullptr; },
                      VOALGO_ERR_INVALID_PARAM},
        LaunchRefusal{"shortCalibration", [](auto& p, auto&) { p.calibLength = 1024; },
                      VOALGO_ERR_INVALID_PARAM},
        LaunchRefusal{"calibrationCrcMismatch", [](auto&, auto& blob) { blob[100] ^= 1; },
                      VOALGO_ERR_INVALID_PARAM},
        LaunchRefusal{"calibrationVersion", [](auto&, auto& blob) { blob[4] = 9; },
                      VOALGO_ERR_INVALID_PARAM}),
    [](const ::testing::TestParamInfo<LaunchRefusal>& info) {
        return std::string(info.param.name);
    });

TEST_F(DepthTest, LaunchRefusesANullHandlePointer) {
    EXPECT_EQ(VoalgoCaptureDepthLaunch(nullptr, launch), VOALGO_ERR_INVALID_PARAM);
}

TEST_F(DepthTest, LaunchRefusesToOverwriteALiveInstance) {
    ASSERT_EQ(Launch(), VOALGO_OK);
    void* first = handle;
    EXPECT_EQ(Launch(), VOALGO_ERR_STATE);
    EXPECT_EQ(handle, first);
}

TEST_F(DepthTest, BlobWithoutMagicIsTakenAsUncalibrated) {
    calibration.fill(0);
    capbokeh_test::LogCapture log;
    ASSERT_EQ(Launch(), VOALGO_OK);
    EXPECT_NE(handle, nullptr);
    EXPECT_TRUE(log.countContaining("no calibration in the blob") == 1u);
}

TEST_F(DepthTest, EveryCallRefusesNullAndUnknownHandles) {
    DepthOutput out(640, 480);
    AlgoDepthParams params{&out.image, &out.size};
    int stranger = 0;
    for (void* bad : {static_cast<void*>(nullptr), static_cast<void*>(&stranger)}) {
        void* h = bad;
        EXPECT_EQ(VoalgoCaptureDepthInit(&h, init), VOALGO_ERR_INVALID_HANDLE);
        EXPECT_EQ(VoalgoCaptureDepthProc(&h, params), VOALGO_ERR_INVALID_HANDLE);
        EXPECT_EQ(VoalgoCaptureDepthDeinit(&h), VOALGO_ERR_INVALID_HANDLE);
        EXPECT_EQ(VoalgoCaptureDepthDestory(&h), VOALGO_ERR_INVALID_HANDLE);
        EXPECT_EQ(h, bad);
    }
    EXPECT_EQ(VoalgoCaptureDepthInit(nullptr, init), VOALGO_ERR_INVALID_HANDLE);
    EXPECT_EQ(VoalgoCaptureDepthProc(nullptr, params), VOALGO_ERR_INVALID_HANDLE);
    EXPECT_EQ(VoalgoCaptureDepthDeinit(nullptr), VOALGO_ERR_INVALID_HANDLE);
    EXPECT_EQ(VoalgoCaptureDepthDestory(nullptr), VOALGO_ERR_INVALID_HANDLE);
    EXPECT_EQ(out.size, 0) << "a refused run reports no depth bytes";
}

TEST_F(DepthTest, DestoryClearsTheHandleAndForgetsTheInstance) {
    ASSERT_EQ(Launch(), VOALGO_OK);
    void* stale = handle;
    EXPECT_EQ(VoalgoCaptureDepthDestory(&handle), VOALGO_OK);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(VoalgoCaptureDepthDestory(&stale), VOALGO_ERR_INVALID_HANDLE);
    EXPECT_EQ(VoalgoCaptureDepthDeinit(&stale), VOALGO_ERR_INVALID_HANDLE);
}

struct ImageRefusal {
    const char* name;
    bool spoilAux;
    void (*spoil)(VoImage&);
    int expected;
};

class DepthInitRefusalTest : public DepthTest,
                             public ::testing::WithParamInterface<ImageRefusal> {};

TEST_P(DepthInitRefusalTest, RefusesTheCaptureButKeepsTheInstance) {
    ASSERT_EQ(Launch(), VOALGO_OK);
    void* launched = handle;
    TestImage main(640, 480), aux(640, 480);
    GetParam().spoil(GetParam().spoilAux ? aux.image : main.image);
    EXPECT_EQ(InitWith(main, aux), GetParam().expected);
    EXPECT_EQ(handle, launched);
    DepthOutput out(640, 480);
    EXPECT_EQ(Run(out), VOALGO_ERR_STATE) << "nothing was prepared";
    EXPECT_EQ(out.size, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, DepthInitRefusalTest,
    ::testing::Values(ImageRefusal{"mainY16", false,
                                   [](VoImage& i) { i.format = VO_IMAGE_FORMAT_Y16; },
                                   VOALGO_ERR_UNSUPPORTED},
                      ImageRefusal{"auxUnknownFormat", true, [](VoImage& i) { i.format = 0x801; },
                                   VOALGO_ERR_UNSUPPORTED},
                      ImageRefusal{"mainZeroWidth", false, [](VoImage& i) { i.width = 0; },
                                   VOALGO_ERR_INVALID_PARAM},
                      ImageRefusal{"auxOddStride", true, [](VoImage& i) { i.stride[0] = 641; },
                                   VOALGO_ERR_INVALID_PARAM},
                      ImageRefusal{"mainStrideBelowWidth", false,
                                   [](VoImage& i) { i.stride[1] = 320; }, VOALGO_ERR_INVALID_PARAM},
                      ImageRefusal{"auxNullChroma", true, [](VoImage& i) { i.plane[1] = nullptr; },
                                   VOALGO_ERR_INVALID_PARAM},
                      ImageRefusal{"mainOnePlane", false, [](VoImage& i) { i.planeCount = 1; },
                                   VOALGO_ERR_INVALID_PARAM},
                      ImageRefusal{"mainShortSlice", false,
                                   [](VoImage& i) { i.sliceHeight[0] = 100; },
                                   VOALGO_ERR_INVALID_PARAM},
                      ImageRefusal{"auxOtherSizeThanLaunched", true,
                                   [](VoImage& i) {
                                       i.width = 320;
                                       i.height = 240;
                                   },
                                   VOALGO_ERR_UNSUPPORTED}),
    [](const ::testing::TestParamInfo<ImageRefusal>& info) {
        return std::string(info.param.name);
    });

TEST_F(DepthTest, InitRefusesNullImages) {
    ASSERT_EQ(Launch(), VOALGO_OK);
    TestImage image(640, 480);
    init.mainImage = nullptr;
    init.auxImage = &image.image;
    EXPECT_EQ(VoalgoCaptureDepthInit(&handle, init), VOALGO_ERR_INVALID_PARAM);
    init.mainImage = &image.image;
    init.auxImage = nullptr;
    EXPECT_EQ(VoalgoCaptureDepthInit(&handle, init), VOALGO_ERR_INVALID_PARAM);
}

TEST_F(DepthTest, ProcRefusesBadDepthOutputs) {
    ASSERT_EQ(Launch(), VOALGO_OK);
    TestImage main(640, 480), aux(640, 480);
    ASSERT_EQ(InitWith(main, aux), VOALGO_OK);

    DepthOutput out(640, 480);
    AlgoDepthParams noSize{&out.image, nullptr};
    EXPECT_EQ(VoalgoCaptureDepthProc(&handle, noSize), VOALGO_ERR_INVALID_PARAM);
    AlgoDepthParams noImage{nullptr, &out.size};
    EXPECT_EQ(VoalgoCaptureDepthProc(&handle, noImage), VOALGO_ERR_INVALID_PARAM);
    EXPECT_EQ(out.size, 0);

    out.image.plane[0] = nullptr;
    EXPECT_EQ(Run(out), VOALGO_ERR_INVALID_PARAM);
    DepthOutput zeroStride(640, 480);
    zeroStride.image.stride[0] = 0;
    EXPECT_EQ(Run(zeroStride), VOALGO_ERR_INVALID_PARAM);
    DepthOutput rgba(640, 480);
    rgba.image.format = 255;
    EXPECT_EQ(Run(rgba), VOALGO_ERR_UNSUPPORTED);
    // Room for the header and a handful of samples only.
    DepthOutput tiny(8, 12);
    EXPECT_EQ(Run(tiny), VOALGO_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(tiny.size, 0);
}

// A record of 480 lines over storage of one 64-byte line: the slice height
// says what is there, and nothing is written.
TEST_F(DepthTest, ProcRefusesADepthOutputWhoseSlicesHoldLessThanItsLines) {
    ASSERT_EQ(Launch(), VOALGO_OK);
    TestImage main(640, 480), aux(640, 480);
    ASSERT_EQ(InitWith(main, aux), VOALGO_OK);
    DepthOutput out(32, 480);
    out.bytes.assign(64, 0x5A);
    out.bytes.shrink_to_fit();
    out.image.plane[0] = out.bytes.data();
    out.image.stride[0] = 64;
    out.image.sliceHeight[0] = 1;
    EXPECT_EQ(Run(out), VOALGO_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(out.size, 0);
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(64, 0x5A));
}

TEST_F(DepthTest, MapStaysInsideTheRoomTheCallerLeft) {
    // A depth output too small for the full map: the library shrinks the map, and
    // nothing outside [reserved, reserved + size) is touched.
    ASSERT_EQ(Launch(), VOALGO_OK);
    TestImage main(640, 480), aux(640, 480);
    Render(StereoScene{}, &main, &aux);
    ASSERT_EQ(InitWith(main, aux), VOALGO_OK);
    DepthOutput out(200, 300, 0x5A);
    ASSERT_EQ(Run(out), VOALGO_OK);
    size_t room = 400u * 300u - VOALGO_DEPTH_RESERVED_BYTES;
    ASSERT_GT(out.size, 0);
    EXPECT_LE(static_cast<size_t>(out.size), room);
    EXPECT_LT(out.header().width, 640u);
    for (size_t i = 0; i < VOALGO_DEPTH_RESERVED_BYTES; ++i)
        ASSERT_EQ(out.bytes[i], 0x5A) << "reserved byte " << i;
    for (size_t i = VOALGO_DEPTH_RESERVED_BYTES + out.size; i < out.bytes.size(); ++i)
        ASSERT_EQ(out.bytes[i], 0x5A) << "byte " << i << " past the map";
}

TEST_F(DepthTest, DeinitDropsTheCaptureAndTheInstanceStaysUsable) {
    ASSERT_EQ(Launch(), VOALGO_OK);
    void* launched = handle;
    TestImage main(640, 480), aux(640, 480);
    Render(StereoScene{}, &main, &aux);
    DepthOutput out(640, 480);
    for (int capture = 0; capture < 2; ++capture) {
        ASSERT_EQ(InitWith(main, aux), VOALGO_OK);
        ASSERT_EQ(Run(out), VOALGO_OK);
        ASSERT_EQ(VoalgoCaptureDepthDeinit(&handle), VOALGO_OK);
        EXPECT_EQ(handle, launched);
        EXPECT_EQ(Run(out), VOALGO_ERR_STATE) << "capture " << capture << " was dropped";
    }
}

TEST_F(DepthTest, ParameterFileSetsTheMapWidth) {
    sysroot.write(kDepthParams, R"({"mapWidth": 160, "matchWidth": 200})");
    ASSERT_EQ(Launch(), VOALGO_OK);
    TestImage main(640, 480), aux(640, 480);
    Render(StereoScene{}, &main, &aux);
    ASSERT_EQ(InitWith(main, aux), VOALGO_OK);
    DepthOutput out(640, 480);
    ASSERT_EQ(Run(out), VOALGO_OK);
    EXPECT_EQ(out.header().width, 160u);
    EXPECT_EQ(out.header().height, 120u);
}

TEST_F(DepthTest, MalformedParameterFileFallsBackToDefaults) {
    sysroot.write(kDepthParams, "{ not json");
    capbokeh_test::LogCapture log;
    ASSERT_EQ(Launch(), VOALGO_OK);
    EXPECT_EQ(log.countContaining("is not a JSON object, defaults used"), 1u);
    TestImage main(640, 480), aux(640, 480);
    Render(StereoScene{}, &main, &aux);
    ASSERT_EQ(InitWith(main, aux), VOALGO_OK);
    DepthOutput out(1000, 480);
    ASSERT_EQ(Run(out), VOALGO_OK);
    EXPECT_EQ(out.header().width, 640u) << "default map width, capped at the main width";
}

TEST_F(DepthTest, SingleCameraDepthPutsTheFaceNearerThanTheCorners) {
    ASSERT_EQ(Launch(), VOALGO_OK);
    TestImage main(640, 480), aux(640, 480);  // flat aux: no stereo to be had
    init = AlgoDepthInitParams{};
    init.mainImage = &main.image;
    init.auxImage = &aux.image;
    init.faceRect = VoFaceRect{280, 100, 80, 100, 0};
    init.isSingleCameraDepth = 1;
    ASSERT_EQ(VoalgoCaptureDepthInit(&handle, init), VOALGO_OK);
    DepthOutput out(640, 480);
    ASSERT_EQ(Run(out), VOALGO_OK);
    VoDepthMapHeader h = out.header();
    float face = out.Disparity(320 * h.width / 640, 150 * h.height / 480);
    float corner = out.Disparity(2, 2);
    EXPECT_GT(face, corner + 2.0f);
    EXPECT_GT(corner, 0.0f) << "known, not the unknown marker";
}

}  // namespace
