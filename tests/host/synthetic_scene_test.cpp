// The built-in scene: its ground truth agrees with what the two cameras see.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <VoalgoCaptureDepth.h>

#include "Calibration.h"
#include "Picture.h"
#include "HostError.h"
#include "SyntheticScene.h"

using namespace capbokeh;

namespace {

double Luma(const Picture& p, int x, int y) {
    const uint8_t* px = p.row(y) + 3 * x;
    return 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
}

// Bilinear sampling, as a matcher would sample; -1 outside the picture.
double LumaAt(const Picture& p, double x, double y) {
    int x0 = int(floor(x)), y0 = int(floor(y));
    double tx = x - x0, ty = y - y0;
    if (x0 < 0 || y0 < 0 || x0 + 1 >= p.width || y0 + 1 >= p.height) return -1;
    return (Luma(p, x0, y0) * (1 - tx) + Luma(p, x0 + 1, y0) * tx) * (1 - ty) +
           (Luma(p, x0, y0 + 1) * (1 - tx) + Luma(p, x0 + 1, y0 + 1) * tx) * ty;
}

bool UniformAround(const Picture16& truth, int x, int y, int r) {
    uint16_t code = truth.at(x, y);
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            int xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= truth.width || yy >= truth.height) return false;
            if (truth.at(xx, yy) != code) return false;
        }
    return true;
}

// Mean luma difference between main pixels and the aux pixels the truth (plus
// an error in main pixels) says they are, over pixels away from the outline.
// The main picture is compared at the aux picture's scale.
double ConsistencyError(const SyntheticCapture& scene, double disparityError, int* samples) {
    const Picture main = Resize(scene.mains.front(), scene.aux.width, scene.aux.height);
    const double toAux = double(scene.aux.width) / scene.truth.width;
    double sum = 0;
    int n = 0;
    for (int y = 8; y < main.height - 8; y += 3) {
        for (int x = 8; x < main.width - 8; x += 3) {
            int tx = int((x + 0.5) / toAux), ty = int((y + 0.5) / toAux);
            if (!UniformAround(scene.truth, tx, ty, int(6 / toAux))) continue;
            double d = (scene.truth.at(tx, ty) / 16.0 + disparityError) * toAux;
            double seen = LumaAt(scene.aux, x - d, y);
            if (seen < 0) continue;
            sum += fabs(seen - Luma(main, x, y));
            ++n;
        }
    }
    *samples = n;
    return n ? sum / n : 1e9;
}

struct SceneSize {
    Size main, aux;
    // A smaller aux shows less of the texture's finest detail than main does.
    double maxError;
};

class SceneTruthTest : public ::testing::TestWithParam<SceneSize> {};

TEST_P(SceneTruthTest, TruthTakesTwoValuesAndMatchesTheAuxView) {
    SceneOptions options;
    options.main = GetParam().main;
    options.aux = GetParam().aux;
    SyntheticCapture scene = RenderScene(options);
    ASSERT_EQ(scene.truth.width, int(options.main.width));
    ASSERT_EQ(scene.aux.width, int(options.aux.width));

    const uint16_t subject = TruthCode(options.main.width / 40.0);
    const uint16_t background = TruthCode(options.main.width / 320.0);
    size_t subjectPixels = 0, backgroundPixels = 0;
    for (uint16_t code : scene.truth.pixels) {
        ASSERT_TRUE(code == subject || code == background) << code;
        (code == subject ? subjectPixels : backgroundPixels)++;
    }
    // The person fills a good part of the picture, the wall the rest.
    EXPECT_GT(subjectPixels, scene.truth.pixels.size() / 8);
    EXPECT_GT(backgroundPixels, scene.truth.pixels.size() / 3);

    // The truth is where main and aux agree best, and a shift of a pixel or two shows.
    int samples = 0;
    const double right = ConsistencyError(scene, 0, &samples);
    EXPECT_GT(samples, 1000);
    EXPECT_LT(right, GetParam().maxError);
    for (double shift : {-4.0, -2.0, -1.0, 1.0, 2.0, 4.0}) {
        const double wrong = ConsistencyError(scene, shift, &samples);
        EXPECT_GT(wrong, right + (fabs(shift) >= 2 ? 0.2 : 0.0)) << "disparity off by " << shift;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SceneTruthTest,
                         ::testing::Values(SceneSize{{640, 480}, {640, 480}, 1.0},
                                           SceneSize{{960, 540}, {960, 540}, 1.0},
                                           SceneSize{{800, 600}, {400, 300}, 5.0}));

TEST(SyntheticSceneTest, FaceAndFocusRegionLieOnThePerson) {
    SyntheticCapture scene = RenderScene({{800, 600}, {800, 600}, true});
    const uint16_t subject = TruthCode(800 / 40.0);
    const CaptureDescription& c = scene.capture;
    ASSERT_EQ(c.faces.size(), 1u);
    ASSERT_TRUE(c.focusRegion);
    for (const Rect& r : {c.faces[0], *c.focusRegion}) {
        EXPECT_GT(r.width, 20);
        EXPECT_GT(r.height, 20);
        // The rectangle's core is all person (its corners may touch the wall).
        for (int y = r.top + r.height / 4; y < r.top + 3 * r.height / 4; ++y)
            for (int x = r.left + r.width / 4; x < r.left + 3 * r.width / 4; ++x)
                ASSERT_EQ(scene.truth.at(x, y), subject) << x << "," << y;
    }
    const Rect& f = *c.focusRegion;
    const Rect& face = c.faces[0];
    EXPECT_TRUE(f.left >= face.left && f.top >= face.top &&
                f.left + f.width <= face.left + face.width &&
                f.top + f.height <= face.top + face.height);
    EXPECT_EQ(c.afState, 4);
    EXPECT_EQ(c.activeArray, (Rect{0, 0, 800, 600}));
}

TEST(SyntheticSceneTest, ThreeExposuresForHdrOneWithout) {
    SyntheticCapture hdr = RenderScene({{320, 240}, {320, 240}, true});
    ASSERT_EQ(hdr.mains.size(), 3u);
    EXPECT_TRUE(hdr.capture.hdrEnabled);
    EXPECT_EQ(hdr.capture.exposures, (std::vector<int>{0, -2, 2}));
    auto mean = [](const Picture& p) {
        double sum = 0;
        for (uint8_t v : p.pixels) sum += v;
        return sum / double(p.pixels.size());
    };
    EXPECT_LT(mean(hdr.mains[1]) + 20, mean(hdr.mains[0]));
    EXPECT_LT(mean(hdr.mains[0]) + 20, mean(hdr.mains[2]));

    SyntheticCapture plain = RenderScene({{320, 240}, {320, 240}, false});
    ASSERT_EQ(plain.mains.size(), 1u);
    EXPECT_FALSE(plain.capture.hdrEnabled);
    EXPECT_EQ(plain.mains[0].pixels, hdr.mains[0].pixels);
}

TEST(SyntheticSceneTest, UnsupportedSizesAreRefused) {
    EXPECT_THROW(RenderScene({{641, 480}, {640, 480}, true}), HostError);
    EXPECT_THROW(RenderScene({{640, 480}, {32, 24}, true}), HostError);
    try {
        RenderScene({{640, 481}, {640, 480}, true});
        ADD_FAILURE() << "rendered an odd size";
    } catch (const HostError& error) {
        EXPECT_STREQ(
            error.what(),
            "scene main size 640x481 is not supported: even sizes from 64x48 to 16384x16384");
    }
}

TEST(CalibrationTest, Crc32IsZlibs) {
    const char check[] = "123456789";
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

TEST(CalibrationTest, BlobDescribesTheRigTheTruthCameFrom) {
    SyntheticCapture scene = RenderScene({{640, 480}, {320, 240}, false});
    std::vector<uint8_t> blob = CalibrationBlob(scene.rig);
    ASSERT_EQ(blob.size(), VOALGO_CALIB_SIZE);
    VoDepthCalibration calibration;
    memcpy(&calibration, blob.data(), sizeof(calibration));
    EXPECT_EQ(calibration.magic, VOALGO_CALIB_MAGIC);
    EXPECT_EQ(calibration.version, VOALGO_CALIB_VERSION);
    EXPECT_EQ(calibration.size, VOALGO_CALIB_SIZE);
    EXPECT_EQ(calibration.calibWidth, 640u);
    EXPECT_EQ(calibration.calibHeight, 480u);
    EXPECT_EQ(calibration.crc32, Crc32(blob.data(), 4092));
    EXPECT_FLOAT_EQ(calibration.auxScale, 1.0f);  // same field of view, half the pixels
    // depth = focal x baseline / disparity gives back the person's distance.
    const double subjectDisparity = scene.truth.at(320, 400) / 16.0;
    EXPECT_NEAR(calibration.focalLengthPx * calibration.baselineMm / subjectDisparity,
                scene.rig.subjectMm, scene.rig.subjectMm * 0.01);
}

}  // namespace
