/*
 * Checks the HDR fusion of three exposures on scenes it draws itself, so that the right result is
 * known. HdrTest exposes one scene at EV -2, 0 and +2 and fills the records that describe the
 * frames; Fuse hands them to TVX_HDRBOKEH_Process. The derived fixtures redraw the frames in place
 * with a smooth rise or a coloured patch, or spoil one record and expect a refusal. The HdrLibrary
 * tests use no fixture and look at handles, defaults, the bytes of a parameter struct and symbol
 * versions.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "TvxHdrBokeh.h"
#include "algo_test_images.h"
#include "hdr_test_frames.h"

using algo_test::Offscreen;
using algo_test::TestImage;
using algo_test::Texture;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Scene radiance: dark on the left, bright on the right, textured throughout.
float Radiance(const Texture& texture, int x, int y) {
    float base = x < kWidth / 2 ? 0.03f : 2.0f;
    // The texture scales the base by 0.6 to 1.4. The right half therefore spans 1.2 to 2.8 and
    // clips entirely at gain 1, but at gain 0.25 it falls to 0.3 to 0.7 and keeps its detail.
    return base * (0.6f + 0.8f * texture.At(x, y) / 255.0f);
}

uint8_t Expose(float radiance, float gain) {
    // Light above 1 clips, so the result never exceeds 255. A radiance of 0.25 gives 136 at gain 1
    // and 255 at gain 4. Radiance must not be negative, as pow would return NaN.
    float v = std::min(1.0f, radiance * gain);
    return static_cast<uint8_t>(std::lround(255.0f * std::pow(v, 1.0f / 2.2f)));
}


// Grey radiance rising smoothly to the right, 100 : 1 over the width.
float RampRadiance(int x, int) { return 0.02f * std::pow(100.0f, static_cast<float>(x) / kWidth); }
// The same rise along the diagonal.
float DiagonalRadiance(int x, int y) {
    return 0.02f * std::pow(100.0f, static_cast<float>(x + y) / (kWidth + kHeight));
}

struct Rgb {
    float r, g, b;
};

// Radiance of a colour patch in the middle of a grey ramp.
Rgb PatchRadiance(const Rgb& colour, int x, int y) {
    if (std::abs(x - kWidth / 2) < kWidth / 5 && std::abs(y - kHeight / 2) < kHeight / 5)
        return colour;
    float grey = RampRadiance(x, y);
    return {grey, grey, grey};
}

// A colour in full-range BT.601 Y, Cb, Cr.
void ToYuv(float r, float g, float b, float* yuv) {
    // Computed first, as both chroma lines subtract it. Their divisors are 2 * (1 - 0.114) and 2 *
    // (1 - 0.299), which scale the differences to half the range on each side of 128.
    yuv[0] = 0.299f * r + 0.587f * g + 0.114f * b;
    yuv[1] = 128 + (b - yuv[0]) / 1.772f;
    yuv[2] = 128 + (r - yuv[0]) / 1.402f;
}

// HSV saturation, (max - min) / max, of the colour at (x, y).
double Saturation(const TestImage& picture, int x, int y, bool cbFirst) {
    // One chroma pair serves 2 x 2 pixels: (161, 121) reads row 60 from byte 160 on, the same pair
    // as (160, 120).
    const uint8_t* c =
        &picture.chroma[static_cast<size_t>(y / 2) * picture.image.stride[1] + (x / 2) * 2];
    double luma = picture.Y(x, y), cb = c[cbFirst ? 0 : 1] - 128.0, cr = c[cbFirst ? 1 : 0] - 128.0;
    double r = luma + 1.402 * cr, g = luma - 0.344 * cb - 0.714 * cr, b = luma + 1.772 * cb;
    double high = std::max({r, g, b}), low = std::min({r, g, b});
    // Black has no saturation and would divide by zero. The channels are not clamped, so a
    // slightly negative low can push the result above 1.
    return high > 0 ? (high - low) / high : 0;
}

struct ProgressLog {
    std::vector<long> calls;
    void* user = nullptr;
    long cancelAt = -1;
    // Static so that it can be passed as a plain function pointer; the log comes back through
    // user. Returning 1 asks for cancellation, and the default cancelAt of -1 matches none of the
    // reported steps.
    static int Report(long progress, long, void* user) {
        auto* log = static_cast<ProgressLog*>(user);
        log->calls.push_back(progress);
        return progress == log->cancelAt ? 1 : 0;
    }
};

// Three exposures of the scene, EV -2, 0, +2, and the records that go with them.
class HdrTest : public ::testing::Test {
  public:
    void SetUp() override {
        Texture texture(5);
        // The gains are 2 to the power of the EV values set below, 2^-2 = 0.25, 1 and 2^2 = 4, and
        // the two lists must stay in step.
        const float gains[3] = {0.25f, 1.0f, 4.0f};
        for (int f = 0; f < 3; ++f) {
            frames.emplace_back(kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    frames[f].Y(x, y) = Expose(Radiance(texture, x, y), gains[f]);
        }
        input.count = 3;
        // Done after the loop that adds the frames: emplace_back may move the images to new
        // storage, and these records hold pointers to their planes.
        for (int f = 0; f < 3; ++f) input.frame[f] = Offscreen(frames[f]);
        exposure.block = &block;
        exposure.expValue[0] = -2;
        exposure.expValue[1] = 0;
        exposure.expValue[2] = 2;
        meta.version = 10;
        meta.frameCount = 3;
        ASSERT_EQ(TVX_HDRBOKEH_Init(&handle, 0, 0), TVX_HDR_OK);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(TVX_HDRBOKEH_GetDefaultParam(&tuning), TVX_HDR_OK);
        // Fixed values replace the defaults just read, so the pixel checks do not shift when the
        // library's defaults do.
        tuning = TVX_HDRBOKEH_TUNING{20, 0, 5, 50};
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(TVX_HDRBOKEH_Uninit(&handle), TVX_HDR_OK);
        }
    }
    // Points output at out on each call, replacing any earlier record; out may be one of the input
    // frames. Without a log both the callback and its user pointer are null.
    int Fuse(TestImage& out, ProgressLog* progress = nullptr) {
        output = Offscreen(out);
        return TVX_HDRBOKEH_Process(handle, &input, &exposure, &tuning, &output, &meta,
                                    progress != nullptr ? &ProgressLog::Report : nullptr, progress,
                                    0);
    }

    // Own the pixels that input points into, so tests redraw them in place and do not add or
    // replace images. The members are public because the spoil functions of ProcessRefusal change
    // them from outside the class.
    std::vector<TestImage> frames;
    HDR_INPUT_FRAMES input{};
    HDR_EXPOSURE_BLOCK block{};
    HDR_EXPOSURE_INFO exposure{};
    TVX_HDRBOKEH_TUNING tuning{};
    HDR_YUV_OFFSCREEN output{};
    HDRMetaData meta{};
    void* handle = nullptr;
};

TEST_F(HdrTest, FusesInPlace) {
    // Colour as well: the chroma of a sample depends on the frames' luma around it.
    Texture colour(7);
    for (TestImage& frame : frames)
        for (int y = 0; y < kHeight; y += 2)
            for (int x = 0; x < kWidth; x += 2) {
                frame.C(x, y, 0) = colour.At(x, y);
                frame.C(x, y, 1) = colour.At(y, x);
            }
    // The separate output comes first, because the in-place run overwrites frames[1], which is
    // also an input.
    TestImage separate(kWidth, kHeight);
    ASSERT_EQ(Fuse(separate), TVX_HDR_OK);
    TestImage& middle = frames[1];
    ASSERT_EQ(Fuse(middle), TVX_HDR_OK);
    EXPECT_EQ(middle.luma, separate.luma);
    EXPECT_EQ(middle.chroma, separate.chroma);
}

TEST_F(HdrTest, UnrelatedFramesAreAbandonedWithTheReferenceKept) {
    Texture other(99);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) frames[2].Y(x, y) = other.At(x * 3, y * 2);
    TestImage out(kWidth, kHeight);
    // Not a plain failure: the output is still written, with the luma of the EV 0 frame.
    EXPECT_EQ(Fuse(out), TVX_HDR_FRAME_DIFFERENCE);
    EXPECT_EQ(out.luma, frames[1].luma) << "EV 0 is the reference";
}

TEST_F(HdrTest, ReportsProgressAndCancelsBeforeWriting) {
    TestImage out(kWidth, kHeight);
    ProgressLog log;
    ASSERT_EQ(Fuse(out, &log), TVX_HDR_OK);
    EXPECT_EQ(log.calls, (std::vector<long>{0, 50, 100}));

    TestImage untouched(kWidth, kHeight);
    ProgressLog cancel;
    // Cancelling at 50 must end the calls there, with no 100 to follow, and the luma must still
    // equal that of a new image.
    cancel.cancelAt = 50;
    EXPECT_EQ(Fuse(untouched, &cancel), TVX_HDR_ERR_USER_CANCEL);
    EXPECT_EQ(cancel.calls, (std::vector<long>{0, 50}));
    EXPECT_EQ(untouched.luma, TestImage(kWidth, kHeight).luma);
}

struct SmoothScene {
    const char* name;
    float (*radiance)(int x, int y);
};

class HdrSmoothSceneTest : public HdrTest, public ::testing::WithParamInterface<SmoothScene> {};

// A scene brightening smoothly to the right must do so in the fusion too: no band where
// it turns darker again, no step where the frames' weights change.
TEST_P(HdrSmoothSceneTest, StaysSmoothAndRising) {
    const float gains[3] = {0.25f, 1.0f, 4.0f};
    for (int f = 0; f < 3; ++f)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                frames[f].Y(x, y) = Expose(GetParam().radiance(x, y), gains[f]);
    TestImage fused(kWidth, kHeight);
    ASSERT_EQ(Fuse(fused), TVX_HDR_OK);
    // Means of 4 pixels along each line, so that rounding to 8 bits does not count.
    double fall = 0, bend = 0;
    for (int y = 0; y < kHeight; ++y) {
        std::vector<double> means;
        for (int x = 0; x + 4 <= kWidth; x += 4)
            means.push_back(
                (fused.Y(x, y) + fused.Y(x + 1, y) + fused.Y(x + 2, y) + fused.Y(x + 3, y)) / 4.0);
        // Each mean is held against the highest one so far, so a slow decline counts in full: 100,
        // 104, 103, 102, 101 gives a fall of 3 although each step down is only 1.
        double peak = means[0];
        for (size_t i = 1; i < means.size(); ++i) {
            peak = std::max(peak, means[i]);
            fall = std::max(fall, peak - means[i]);
            // The second difference is 0 on a straight rise; 100, 102, 108 gives 108 - 204 + 100 =
            // 4. The last mean has no right neighbour and is skipped.
            if (i + 1 < means.size())
                bend = std::max(bend, std::abs(means[i + 1] - 2 * means[i] + means[i - 1]));
        }
    }
    EXPECT_LE(fall, 3.0) << "luma levels the fusion falls back";
    EXPECT_LE(bend, 3.0) << "luma levels of the sharpest bend";
}

INSTANTIATE_TEST_SUITE_P(Scenes, HdrSmoothSceneTest,
                         ::testing::Values(SmoothScene{"ramp", &RampRadiance},
                                           SmoothScene{"diagonal", &DiagonalRadiance}),
                         [](const ::testing::TestParamInfo<SmoothScene>& info) {
                             return std::string(info.param.name);
                         });

struct ColourPatch {
    const char* name;
    Rgb colour;
    bool cbFirst;  // NV12, else NV21
};

class HdrColourTest : public HdrTest, public ::testing::WithParamInterface<ColourPatch> {};

// The bright frame clips the patch's strongest channel while its luma is still well
// exposed: its colour is greyer than the scene's, and the fusion must not take it.
TEST_P(HdrColourTest, SaturatedPatchKeepsItsSaturation) {
    const ColourPatch& patch = GetParam();
    const float gains[3] = {0.25f, 1.0f, 4.0f};
    for (int f = 0; f < 3; ++f) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                Rgb radiance = PatchRadiance(patch.colour, x, y);
                float yuv[3];
                // Each channel is exposed on its own, so it can clip on its own. The blue patch at
                // gain 4 turns 0.6 into 2.4 and clips to 255 while red reaches 123, a saturation
                // of 0.52 against 0.68 at gain 1.
                ToYuv(Expose(radiance.r, gains[f]), Expose(radiance.g, gains[f]),
                      Expose(radiance.b, gains[f]), yuv);
                frames[f].Y(x, y) = static_cast<uint8_t>(std::lround(yuv[0]));
                // The even pixel of each 2 x 2 block supplies the chroma for all four, without
                // averaging.
                if (x % 2 == 0 && y % 2 == 0) {
                    frames[f].C(x, y, patch.cbFirst ? 0 : 1) =
                        static_cast<uint8_t>(std::lround(yuv[1]));
                    frames[f].C(x, y, patch.cbFirst ? 1 : 0) =
                        static_cast<uint8_t>(std::lround(yuv[2]));
                }
            }
        input.frame[f].format = patch.cbFirst ? TVX_HDR_FORMAT_NV12 : TVX_HDR_FORMAT_NV21;
    }
    // Without this loss in the bright frame the comparison at the end would prove little, hence an
    // assertion.
    ASSERT_LT(Saturation(frames[2], kWidth / 2, kHeight / 2, patch.cbFirst),
              Saturation(frames[1], kWidth / 2, kHeight / 2, patch.cbFirst) - 0.05)
        << "the bright frame shows the patch greyer";
    TestImage fused(
        kWidth, kHeight,
        patch.cbFirst ? AlgoMultiCams::VO_IMAGE_FORMAT_NV12 : AlgoMultiCams::VO_IMAGE_FORMAT_NV21);
    ASSERT_EQ(Fuse(fused), TVX_HDR_OK);
    double fusedSaturation = 0, middleSaturation = 0;
    int samples = 0;
    // Columns 120 to 198 and rows 100 to 138 stay well inside the patch, which covers columns 97
    // to 223 and rows 73 to 167. Steps of 2 visit each chroma pair once, 40 x 20 = 800 samples.
    for (int y = kHeight / 2 - 20; y < kHeight / 2 + 20; y += 2)
        for (int x = kWidth / 2 - 40; x < kWidth / 2 + 40; x += 2, ++samples) {
            fusedSaturation += Saturation(fused, x, y, patch.cbFirst);
            middleSaturation += Saturation(frames[1], x, y, patch.cbFirst);
        }
    EXPECT_NEAR(fusedSaturation / samples, middleSaturation / samples, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Patches, HdrColourTest,
                         ::testing::Values(ColourPatch{"blue", {0.05f, 0.12f, 0.6f}, true},
                                           ColourPatch{"green", {0.08f, 0.4f, 0.05f}, true},
                                           ColourPatch{"orange", {0.5f, 0.17f, 0.04f}, true},
                                           ColourPatch{"blueNv21", {0.05f, 0.12f, 0.6f}, false}),
                         [](const ::testing::TestParamInfo<ColourPatch>& info) {
                             return std::string(info.param.name);
                         });

struct ProcessRefusal {
    const char* name;
    void (*spoil)(HdrTest&);
    int expected;
};

class HdrRefusalTest : public HdrTest, public ::testing::WithParamInterface<ProcessRefusal> {};

TEST_P(HdrRefusalTest, RefusesAndLeavesTheOutputAlone) {
    TestImage out(kWidth, kHeight);
    // Set before spoil, which may change output itself. Fuse would build it anew and undo
    // oddOutputPitch, so the test calls Process directly.
    output = Offscreen(out);
    GetParam().spoil(*this);
    EXPECT_EQ(TVX_HDRBOKEH_Process(handle, &input, &exposure, &tuning, &output, &meta, nullptr,
                                   nullptr, 0),
              GetParam().expected);
    EXPECT_EQ(out.luma, TestImage(kWidth, kHeight).luma);
}

// Malformed records, such as counts out of range or a null plane, expect INVALID_PARAM; a frame
// whose format or size the fusion does not take expects UNSUPPORTED.
INSTANTIATE_TEST_SUITE_P(
    Refusals, HdrRefusalTest,
    ::testing::Values(
        ProcessRefusal{"oneFrame", [](HdrTest& t) { t.input.count = 1; },
                       TVX_HDR_ERR_INVALID_PARAM},
        ProcessRefusal{"fourFrames", [](HdrTest& t) { t.input.count = 4; },
                       TVX_HDR_ERR_INVALID_PARAM},
        ProcessRefusal{"metadataCountDiffers", [](HdrTest& t) { t.meta.frameCount = 2; },
                       TVX_HDR_ERR_INVALID_PARAM},
        ProcessRefusal{"rotationByte", [](HdrTest& t) { t.meta.rotation = 4; },
                       TVX_HDR_ERR_INVALID_PARAM},
        ProcessRefusal{"nineFaces", [](HdrTest& t) { t.meta.faceInfo.count = 9; },
                       TVX_HDR_ERR_INVALID_PARAM},
        ProcessRefusal{"tuningAbove100", [](HdrTest& t) { t.tuning.saturation = 101; },
                       TVX_HDR_ERR_INVALID_PARAM},
        ProcessRefusal{"zeroSpread", [](HdrTest& t) { t.tuning.exposureSpread = 0; },
                       TVX_HDR_ERR_INVALID_PARAM},
        ProcessRefusal{"y16Frame", [](HdrTest& t) { t.input.frame[1].format = TVX_HDR_FORMAT_Y16; },
                       TVX_HDR_ERR_UNSUPPORTED},
        ProcessRefusal{"frameOtherSize", [](HdrTest& t) { t.input.frame[2].width = 160; },
                       TVX_HDR_ERR_UNSUPPORTED},
        ProcessRefusal{"oddOutputPitch", [](HdrTest& t) { t.output.pitch[0] += 1; },
                       TVX_HDR_ERR_INVALID_PARAM},
        ProcessRefusal{"nullChroma", [](HdrTest& t) { t.input.frame[0].plane[1] = nullptr; },
                       TVX_HDR_ERR_INVALID_PARAM}),
    [](const ::testing::TestParamInfo<ProcessRefusal>& info) {
        return std::string(info.param.name);
    });

// Replaces one argument at a time and keeps the rest valid, so each result belongs to that
// argument. A last argument of 1 is refused as well, and a foreign address counts as a bad handle
// just like null.
TEST_F(HdrTest, ProcessRefusesNullRecordsAndBadHandles) {
    TestImage out(kWidth, kHeight);
    output = Offscreen(out);
    EXPECT_EQ(TVX_HDRBOKEH_Process(handle, nullptr, &exposure, &tuning, &output, &meta, nullptr,
                                   nullptr, 0),
              TVX_HDR_ERR_INVALID_PARAM);
    EXPECT_EQ(
        TVX_HDRBOKEH_Process(handle, &input, nullptr, &tuning, &output, &meta, nullptr, nullptr, 0),
        TVX_HDR_ERR_INVALID_PARAM);
    EXPECT_EQ(TVX_HDRBOKEH_Process(handle, &input, &exposure, nullptr, &output, &meta, nullptr,
                                   nullptr, 0),
              TVX_HDR_ERR_INVALID_PARAM);
    EXPECT_EQ(TVX_HDRBOKEH_Process(handle, &input, &exposure, &tuning, nullptr, &meta, nullptr,
                                   nullptr, 0),
              TVX_HDR_ERR_INVALID_PARAM);
    EXPECT_EQ(TVX_HDRBOKEH_Process(handle, &input, &exposure, &tuning, &output, nullptr, nullptr,
                                   nullptr, 0),
              TVX_HDR_ERR_INVALID_PARAM);
    EXPECT_EQ(TVX_HDRBOKEH_Process(handle, &input, &exposure, &tuning, &output, &meta, nullptr,
                                   nullptr, 1),
              TVX_HDR_ERR_INVALID_PARAM);
    int stranger = 0;
    EXPECT_EQ(TVX_HDRBOKEH_Process(&stranger, &input, &exposure, &tuning, &output, &meta, nullptr,
                                   nullptr, 0),
              TVX_HDR_ERR_INVALID_HANDLE);
    EXPECT_EQ(TVX_HDRBOKEH_Process(nullptr, &input, &exposure, &tuning, &output, &meta, nullptr,
                                   nullptr, 0),
              TVX_HDR_ERR_INVALID_HANDLE);
}

TEST(HdrLibrary, InitUninitAndDefaults) {
    void* handle = nullptr;
    EXPECT_EQ(TVX_HDRBOKEH_Init(nullptr, 0, 0), TVX_HDR_ERR_INVALID_PARAM);
    EXPECT_EQ(TVX_HDRBOKEH_Init(&handle, 1, 0), TVX_HDR_ERR_INVALID_PARAM);
    EXPECT_EQ(handle, nullptr);
    ASSERT_EQ(TVX_HDRBOKEH_Init(&handle, 0, 0), TVX_HDR_OK);
    // Uninit nulls only the variable it is given, so this copy keeps the old address and shows
    // that a released handle is recognised.
    void* stale = handle;
    EXPECT_EQ(TVX_HDRBOKEH_Uninit(&handle), TVX_HDR_OK);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(TVX_HDRBOKEH_Uninit(&stale), TVX_HDR_ERR_INVALID_HANDLE);
    EXPECT_EQ(TVX_HDRBOKEH_Uninit(&handle), TVX_HDR_ERR_INVALID_HANDLE);
    EXPECT_EQ(TVX_HDRBOKEH_Uninit(nullptr), TVX_HDR_ERR_INVALID_HANDLE);

    EXPECT_EQ(TVX_HDRBOKEH_GetDefaultParam(nullptr), TVX_HDR_ERR_INVALID_PARAM);
    TVX_HDRBOKEH_TUNING tuning{};
    ASSERT_EQ(TVX_HDRBOKEH_GetDefaultParam(&tuning), TVX_HDR_OK);
    // Process refuses a spread of 0, so the defaults must not contain one.
    EXPECT_GT(tuning.exposureSpread, 0);
    EXPECT_EQ(tuning.saturation, 50);
}

TEST(HdrLibrary, AlgoParamsConstructorMarksEveryAutoField) {
    _VOAI_HDR_ALGO_PARAMS params;
    // Read as raw bytes and not by field name, so that the offsets are checked along with the
    // values. memcpy avoids alignment and aliasing trouble.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&params);
    auto word = [&](size_t at) {
        int32_t v;
        memcpy(&v, bytes + at, 4);
        return v;
    };
    auto real = [&](size_t at) {
        float v;
        memcpy(&v, bytes + at, 4);
        return v;
    };
    // Integer and floating-point fields need separate checks, because -1 and -1.0f have different
    // bit patterns.
    for (size_t at : {32u, 36u, 40u, 92u}) EXPECT_EQ(word(at), -1) << at;
    for (size_t at : {80u, 84u, 88u, 96u, 100u, 104u, 108u}) EXPECT_EQ(real(at), -1.0f) << at;
    // Marks the 44 bytes of the eleven fields checked above; all the others, padding included,
    // must be 0.
    std::vector<bool> field(sizeof(params), false);
    for (size_t at : {32u, 36u, 40u, 80u, 84u, 88u, 92u, 96u, 100u, 104u, 108u})
        for (size_t i = at; i < at + 4; ++i) field[i] = true;
    for (size_t i = 0; i < sizeof(params); ++i)
        EXPECT_TRUE(field[i] || bytes[i] == 0) << "byte " << i;
}

TEST(HdrLibrary, CallsCarryTheVersionNode) {
    for (const char* symbol :
         {"_Z17TVX_HDRBOKEH_InitPPviS_", "_Z28TVX_HDRBOKEH_GetDefaultParamP19TVX_HDRBOKEH_TUNING",
          "_Z19TVX_HDRBOKEH_UninitPPv"})
        EXPECT_NE(dlvsym(RTLD_DEFAULT, symbol, "VOHDR_1.0"), nullptr) << symbol;
    // The same symbol under another version must not be found, which shows that the lookup
    // respects the version.
    EXPECT_EQ(dlvsym(RTLD_DEFAULT, "_Z17TVX_HDRBOKEH_InitPPviS_", "VOHDR_2.0"), nullptr);
}

}  // namespace
