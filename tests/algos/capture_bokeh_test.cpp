/*
 * Drives the capture bokeh library through its C entry points on a synthetic 640 x 480 picture
 * whose depth map holds a near subject on the left and a far background on the right. Most
 * rendering tests go through the fixture's Render, which launches an instance on first use and
 * then runs Init, Proc and Deinit for each picture. Results are judged by comparing luma and fine
 * detail inside regions chosen away from the outline. The remaining tests call the entry points
 * directly to pin down error codes, the required call order and what happens to the caller's
 * handle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "VoalgoCaptureBokeh.h"
#include "algo_test_images.h"
#include "bokeh_measures.h"
#include "sysroot.h"

using namespace AlgoMultiCams;
using algo_test::DepthOutput;
using algo_test::Detail;
using algo_test::MaxLumaDifference;
using algo_test::TestImage;
using algo_test::Texture;

namespace {

const char kBokehParams[] = "/vendor/etc/camera/dualcam_bokeh_params_pro.json";
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// The scene: a near subject on the left third, a far background elsewhere.
constexpr int kSubjectRight = 240;
// A larger disparity is nearer. With the focus at 20, the background at 4 blurs with radius 9.6 *
// (20 - 4) / 20, about 7.7 pixels at blur level 0.
constexpr float kSubjectDisparity = 20.0f;
constexpr float kBackgroundDisparity = 4.0f;

// Every plane carries texture, because blur can only be measured where there is detail to lose.
// The seed is fixed, so each call yields the same picture.
TestImage TexturedPicture(uint32_t format = VO_IMAGE_FORMAT_NV12) {
    TestImage picture(kWidth, kHeight, format, 64);
    Texture texture(7);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            picture.Y(x, y) = texture.At(x, y);
            // The shifts by 1000 and 2000 take chroma from other parts of the texture than luma.
            // For texture values 0 to 255 the first byte lies in 80 to 143 and the second in 150
            // to 181; the ranges never meet, so swapped chroma cannot pass unnoticed.
            picture.C(x, y, 0) = static_cast<uint8_t>(80 + texture.At(x + 1000, y) / 4);
            picture.C(x, y, 1) = static_cast<uint8_t>(150 + texture.At(x + 2000, y) / 8);
        }
    }
    return picture;
}

// Holds one instance and the records handed to it. Tests change init, launch or the parameter file
// before calling Render.
class BokehTest : public ::testing::Test {
  protected:
    void SetUp() override {
        launch.jsonPath = kBokehParams;
        launch.mainWidth = kWidth;
        launch.mainHeight = kHeight;
        launch.Scale = ALGO_CAPTURE_FRAME_4_3;
        launch.zoomRatio = 1;
        // Level 0 is the strongest blur. The focus point (120, 240) lies well inside the subject,
        // so by default the background is what blurs.
        init.blurLevel = 0;
        init.focusX = 120;
        init.focusY = 240;
        depth.Write(320, 240, kWidth, kHeight, [](float x, float) {
            return x < kSubjectRight ? kSubjectDisparity : kBackgroundDisparity;
        });
    }
    void TearDown() override {
        // Tests that never launch, or that destroy the instance themselves, leave handle null and
        // have nothing to release here.
        if (handle != nullptr) {
            EXPECT_EQ(VoalgoCaptureBokehDestory(&handle), VOALGO_OK);
        }
    }
    // Launch, init and render source into output with the test's records.
    int Render(TestImage& source, TestImage& output) {
        // The instance is kept between calls, so a parameter file has to be written before a
        // test's first Render. Init runs every time, which lets a changed blurLevel or focus take
        // effect without a relaunch.
        if (handle == nullptr) {
            int launched = VoalgoCaptureBokehLaunch(&handle, launch);
            if (launched != VOALGO_OK) return launched;
        }
        int prepared = VoalgoCaptureBokehInit(&handle, init);
        if (prepared != VOALGO_OK) return prepared;
        AlgoBokehEffectParams effect{&source.image, &depth.image, depth.size, &output.image};
        int result = VoalgoCaptureBokehProc(&handle, effect);
        // Deinit runs even when Proc failed, so the next Render starts from an unprepared
        // instance. EXPECT is used because gtest's ASSERT macros cannot return from a function
        // that yields a value.
        EXPECT_EQ(VoalgoCaptureBokehDeinit(&handle), VOALGO_OK);
        return result;
    }

    capbokeh_test::TempSysroot sysroot;  // defaults unless a test writes the file
    AlgoBokehLaunchParams launch{};
    AlgoBokehInitParams init{};
    DepthOutput depth{kWidth, kHeight};
    void* handle = nullptr;
};

TEST_F(BokehTest, BlursTheFarBackgroundAndKeepsTheFocusedSubjectSharp) {
    TestImage source = TexturedPicture();
    TestImage output(kWidth, kHeight);
    ASSERT_EQ(Render(source, output), VOALGO_OK);
    // The subject is compared up to column 224 and the background from 320, leaving out the band
    // around the outline at 240 where the two meet.
    EXPECT_LE(MaxLumaDifference(source, output, 0, 0, kSubjectRight - 16, kHeight), 1)
        << "the subject is untouched";
    double before = Detail(source, 320, 0, kWidth, kHeight);
    double after = Detail(output, 320, 0, kWidth, kHeight);
    EXPECT_LT(after, 0.3 * before) << "the background lost its fine detail";
}

TEST_F(BokehTest, StrengthFollowsTheBlurLevel) {
    TestImage source = TexturedPicture();
    std::vector<double> detail;
    // Higher levels blur less. 24 is the highest level accepted; ProcNeedsAPreparedCapture shows
    // 25 being refused.
    for (int level : {0, 12, 24}) {
        init.blurLevel = level;
        TestImage output(kWidth, kHeight);
        ASSERT_EQ(Render(source, output), VOALGO_OK) << "level " << level;
        detail.push_back(Detail(output, 320, 0, kWidth, kHeight));
    }
    EXPECT_LT(detail[0], detail[1]) << "f/1.0 blurs more than f/4.0";
    EXPECT_LT(detail[1], detail[2]) << "f/4.0 blurs more than f/16";
    EXPECT_LT(detail[2], Detail(source, 320, 0, kWidth, kHeight));
}

TEST_F(BokehTest, FocusOnTheBackgroundBlursTheSubjectInstead) {
    // Column 500 has disparity 4, so the focus moves to the background. The check below starts at
    // 240 + 44 = 284, a few pixels past the subject's reach of 240 + 38.4.
    init.focusX = 500;
    TestImage source = TexturedPicture();
    TestImage output(kWidth, kHeight);
    ASSERT_EQ(Render(source, output), VOALGO_OK);
    // The subject, now in front of the focus, spreads over the background by its
    // radius: R * (20 - 4) / 4 = 38.4 pixels; past that the background is untouched.
    EXPECT_LE(MaxLumaDifference(source, output, kSubjectRight + 44, 0, kWidth, kHeight), 1);
    EXPECT_LT(Detail(output, 0, 0, kSubjectRight - 16, kHeight),
              0.6 * Detail(source, 0, 0, kSubjectRight - 16, kHeight));
}

TEST_F(BokehTest, FaceStaysSharpWhereverTheDepthPutsIt) {
    // The box covers columns 400 to 500 and rows 150 to 270. It has the same disparity as the
    // strip from 560 on, which must still blur, so depth alone cannot be what keeps the face
    // sharp: the focus stays on the subject at (120, 240).
    init.faceRect = VoFaceRect{400, 150, 100, 120, 0};  // on the far background
    TestImage source = TexturedPicture();
    TestImage output(kWidth, kHeight);
    ASSERT_EQ(Render(source, output), VOALGO_OK);
    EXPECT_LE(MaxLumaDifference(source, output, 400, 150, 500, 270), 1);
    EXPECT_LT(Detail(output, 560, 0, kWidth, kHeight),
              0.5 * Detail(source, 560, 0, kWidth, kHeight));
}

TEST_F(BokehTest, RendersInPlace) {
    TestImage source = TexturedPicture();
    TestImage separate(kWidth, kHeight);
    ASSERT_EQ(Render(source, separate), VOALGO_OK);
    TestImage inPlace = source;
    // Source and output are the same image here. Exact equality with the separate render would
    // fail if the blur read back pixels it had already overwritten.
    ASSERT_EQ(Render(inPlace, inPlace), VOALGO_OK);
    EXPECT_EQ(MaxLumaDifference(separate, inPlace, 0, 0, kWidth, kHeight), 0);
    // Steps of two visit each chroma pair once, since 4:2:0 stores one pair for 2 x 2 pixels.
    for (int y = 0; y < kHeight; y += 2)
        for (int x = 0; x < kWidth; x += 2)
            for (int k = 0; k < 2; ++k)
                ASSERT_EQ(separate.C(x, y, k), inPlace.C(x, y, k)) << x << "," << y;
}

TEST_F(BokehTest, WritesTheOutputsChromaOrder) {
    TestImage source = TexturedPicture(VO_IMAGE_FORMAT_NV12);
    TestImage output(kWidth, kHeight, VO_IMAGE_FORMAT_NV21);
    ASSERT_EQ(Render(source, output), VOALGO_OK);
    // Only the sharp subject is compared, where chroma passes through unchanged and exact equality
    // can be asked for.
    for (int y = 0; y < kHeight; y += 2)
        for (int x = 0; x < kSubjectRight - 16; x += 2) {
            // C addresses bytes by position: NV12 stores Cb first and NV21 Cr first, so byte 0 of
            // the output must equal byte 1 of the source.
            ASSERT_EQ(output.C(x, y, 0), source.C(x, y, 1)) << x << "," << y;
            ASSERT_EQ(output.C(x, y, 1), source.C(x, y, 0)) << x << "," << y;
        }
}

TEST_F(BokehTest, ParameterFileSetsTheRadius) {
    // Written before Render, whose launch picks it up. A maximum radius of 0 leaves no blur at any
    // depth, so even the background must match exactly.
    sysroot.write(kBokehParams, R"({"maxRadius": 0})");
    TestImage source = TexturedPicture();
    TestImage output(kWidth, kHeight);
    ASSERT_EQ(Render(source, output), VOALGO_OK);
    EXPECT_EQ(MaxLumaDifference(source, output, 0, 0, kWidth, kHeight), 0) << "no blur at all";
}

struct EffectRefusal {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture; all they may change arrives
    // by reference. Through the pointers in effect they can also alter the test's own image
    // records.
    void (*spoil)(AlgoBokehEffectParams&, DepthOutput&);
    int expected;
};

// BokehTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in that base a second time.
class BokehProcRefusalTest : public BokehTest,
                             public ::testing::WithParamInterface<EffectRefusal> {};

TEST_P(BokehProcRefusalTest, RefusesAndLeavesTheOutputAlone) {
    ASSERT_EQ(VoalgoCaptureBokehLaunch(&handle, launch), VOALGO_OK);
    // Prepared first, so that a refusal comes from the spoiled argument and not from
    // VOALGO_ERR_STATE.
    ASSERT_EQ(VoalgoCaptureBokehInit(&handle, init), VOALGO_OK);
    TestImage source = TexturedPicture();
    TestImage output(kWidth, kHeight);
    TestImage untouched = output;
    AlgoBokehEffectParams effect{&source.image, &depth.image, depth.size, &output.image};
    GetParam().spoil(effect, depth);
    EXPECT_EQ(VoalgoCaptureBokehProc(&handle, effect), GetParam().expected);
    // The pixel buffers are compared rather than the image record, because some cases change the
    // record's width or format on purpose.
    EXPECT_EQ(output.luma, untouched.luma);
    EXPECT_EQ(output.chroma, untouched.chroma);
    EXPECT_NE(handle, nullptr) << "a refused run keeps the instance";
}

// Missing pointers, wrong sizes and an odd stride expect INVALID_PARAM; picture shapes, formats or
// depth data the library does not handle expect UNSUPPORTED. depthSize is tried from both sides,
// two bytes short and as large as the whole buffer. XOR with 0xFF changes every bit of the first
// depth byte, so it cannot match its former value.
INSTANTIATE_TEST_SUITE_P(
    Refusals, BokehProcRefusalTest,
    ::testing::Values(
        EffectRefusal{"nullSource", [](auto& e, auto&) { e.sourceImage = nullptr; },
                      VOALGO_ERR_INVALID_PARAM},
        EffectRefusal{"nullOutput", [](auto& e, auto&) { e.outputImage = nullptr; },
                      VOALGO_ERR_INVALID_PARAM},
        EffectRefusal{"nullDepth", [](auto& e, auto&) { e.depthImage = nullptr; },
                      VOALGO_ERR_INVALID_PARAM},
        EffectRefusal{"zeroDepthSize", [](auto& e, auto&) { e.depthSize = 0; },
                      VOALGO_ERR_INVALID_PARAM},
        EffectRefusal{"depthSizeShorterThanTheMap", [](auto& e, auto&) { e.depthSize -= 2; },
                      VOALGO_ERR_INVALID_PARAM},
        EffectRefusal{"depthSizePastThePlane",
                      [](auto& e, auto& d) { e.depthSize = static_cast<int32_t>(d.bytes.size()); },
                      VOALGO_ERR_INVALID_PARAM},
        EffectRefusal{"depthWithoutMagic", [](auto&, auto& d) { d.image.plane[0][0] ^= 0xFF; },
                      VOALGO_ERR_UNSUPPORTED},
        EffectRefusal{"outputOtherSize", [](auto& e, auto&) { e.outputImage->width = 320; },
                      VOALGO_ERR_UNSUPPORTED},
        EffectRefusal{"sourceOddStride", [](auto& e, auto&) { e.sourceImage->stride[0] += 1; },
                      VOALGO_ERR_INVALID_PARAM},
        EffectRefusal{"outputY16", [](auto& e, auto&) { e.outputImage->format = 1000; },
                      VOALGO_ERR_UNSUPPORTED},
        EffectRefusal{"sourceOddHeight", [](auto& e, auto&) { e.sourceImage->height = 479; },
                      VOALGO_ERR_UNSUPPORTED}),
    [](const ::testing::TestParamInfo<EffectRefusal>& info) {
        // gtest uses this as the test name's suffix, so names must be unique and hold only
        // letters, digits or underscores.
        return std::string(info.param.name);
    });

TEST_F(BokehTest, ProcNeedsAPreparedCapture) {
    ASSERT_EQ(VoalgoCaptureBokehLaunch(&handle, launch), VOALGO_OK);
    TestImage source = TexturedPicture();
    TestImage output(kWidth, kHeight);
    AlgoBokehEffectParams effect{&source.image, &depth.image, depth.size, &output.image};
    EXPECT_EQ(VoalgoCaptureBokehProc(&handle, effect), VOALGO_ERR_STATE);
    init.blurLevel = 25;
    EXPECT_EQ(VoalgoCaptureBokehInit(&handle, init), VOALGO_ERR_INVALID_PARAM);
    // A refused Init leaves the instance unprepared, yet still usable: the valid Init that follows
    // succeeds.
    EXPECT_EQ(VoalgoCaptureBokehProc(&handle, effect), VOALGO_ERR_STATE);
    init.blurLevel = 11;
    ASSERT_EQ(VoalgoCaptureBokehInit(&handle, init), VOALGO_OK);
    EXPECT_EQ(VoalgoCaptureBokehProc(&handle, effect), VOALGO_OK);
    EXPECT_EQ(VoalgoCaptureBokehDeinit(&handle), VOALGO_OK);
    // Deinit ends the capture but not the instance, so the answer is a state error rather than an
    // invalid handle.
    EXPECT_EQ(VoalgoCaptureBokehProc(&handle, effect), VOALGO_ERR_STATE);
}

TEST_F(BokehTest, LaunchRefusesBadConfigurations) {
    EXPECT_EQ(VoalgoCaptureBokehLaunch(nullptr, launch), VOALGO_ERR_INVALID_PARAM);
    // Spoiled copies are used so that launch itself stays valid for the successful call further
    // down.
    AlgoBokehLaunchParams zero = launch;
    zero.mainHeight = 0;
    EXPECT_EQ(VoalgoCaptureBokehLaunch(&handle, zero), VOALGO_ERR_INVALID_PARAM);
    AlgoBokehLaunchParams scale = launch;
    scale.Scale = -1;
    EXPECT_EQ(VoalgoCaptureBokehLaunch(&handle, scale), VOALGO_ERR_INVALID_PARAM);
    EXPECT_EQ(handle, nullptr);
    ASSERT_EQ(VoalgoCaptureBokehLaunch(&handle, launch), VOALGO_OK);
    void* first = handle;
    // Launching into a handle already in use is refused and leaves it as it was; overwriting it
    // would lose the first instance, which TearDown still has to destroy.
    EXPECT_EQ(VoalgoCaptureBokehLaunch(&handle, launch), VOALGO_ERR_STATE);
    EXPECT_EQ(handle, first);
}

TEST_F(BokehTest, HandlesAreCheckedAndDestoryClearsThem) {
    // The address of a plain int stands for a pointer the library never gave out. It has to be
    // rejected without being treated as an instance.
    int stranger = 0;
    void* unknown = &stranger;
    void* none = nullptr;
    AlgoBokehEffectParams effect{};
    for (void** bad : {&unknown, &none, static_cast<void**>(nullptr)}) {
        EXPECT_EQ(VoalgoCaptureBokehInit(bad, init), VOALGO_ERR_INVALID_HANDLE);
        // effect is empty, and a null source alone would give INVALID_PARAM, so this also shows
        // that the handle is checked first.
        EXPECT_EQ(VoalgoCaptureBokehProc(bad, effect), VOALGO_ERR_INVALID_HANDLE);
        EXPECT_EQ(VoalgoCaptureBokehDeinit(bad), VOALGO_ERR_INVALID_HANDLE);
        EXPECT_EQ(VoalgoCaptureBokehDestory(bad), VOALGO_ERR_INVALID_HANDLE);
    }
    ASSERT_EQ(VoalgoCaptureBokehLaunch(&handle, launch), VOALGO_OK);
    // Destory clears only the variable it is given. This copy keeps the old address, which the
    // library must no longer accept.
    void* stale = handle;
    EXPECT_EQ(VoalgoCaptureBokehDestory(&handle), VOALGO_OK);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(VoalgoCaptureBokehInit(&stale, init), VOALGO_ERR_INVALID_HANDLE);
}

}  // namespace
