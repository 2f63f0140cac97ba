/*
 * Drives the MD bokeh capture library through its handle cycle of Launch, Init, Proc, Deinit and
 * Destory, and checks both rendered pixels and refusals. MdBokehTest keeps one set of launch,
 * init, depth and calibration records; tests change them and then call Render or the library
 * itself. Launch is given the calibration by pointer, so the blob lives in the fixture beside the
 * records. TearDown destroys whatever handle a test leaves behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "VoalgoCaptureMdbokeh.h"
#include "algo_test_images.h"
#include "calibration_blob.h"
#include "sysroot.h"

using namespace AlgoMultiCams;
using algo_test::DepthOutput;
using algo_test::TestImage;
using algo_test::Texture;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kSubjectRight = 240;  // near subject on the left, far background elsewhere

TestImage Textured() {
    TestImage picture(kWidth, kHeight);
    Texture texture(11);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) picture.Y(x, y) = texture.At(x, y);
    return picture;
}

// Right and bottom are excluded. The rectangle must not be empty, or the division is 0 / 0.
double Mean(const TestImage& picture, int left, int top, int right, int bottom) {
    double sum = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) sum += picture.Y(x, y);
    return sum / ((right - left) * (bottom - top));
}

int MaxDifference(const TestImage& a, const TestImage& b, int left, int right) {
    int worst = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = left; x < right; ++x) worst = std::max(worst, std::abs(a.Y(x, y) - b.Y(x, y)));
    return worst;
}

class MdBokehTest : public ::testing::Test {
  protected:
    void SetUp() override {
        UseCalibration("bwt", 1.0f, 1.0f);
        launch.jsonPath = "/vendor/etc/camera/dualcam_mdbokeh_params_pro.json";
        launch.mainWidth = kWidth;
        launch.mainHeight = kHeight;
        launch.Scale = ALGO_CAPTURE_FRAME_4_3;
        launch.mdLensMode = 5;
        init.blurLevel = 0;
        // The focus point (120, 240) lies on the subject, which covers columns 0 to 239.
        init.focusX = 120;
        init.focusY = 240;
        // Disparity 20 on the subject and 4 behind it: the larger value is the nearer. The map is
        // 320 x 240, half the main frame each way, while the edge is given as a main-frame column.
        depth.Write(320, 240, kWidth, kHeight,
                    [](float x, float) { return x < kSubjectRight ? 20.0f : 4.0f; });
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(VoalgoCaptureMdbokehDestory(&handle), VOALGO_OK);
        }
    }
    // Stores the address of the member, so a later edit of calibration is seen through launch too.
    // Render launches only while handle is null, so call this before the first Render.
    void UseCalibration(const char* lens, float share, float scale) {
        calibration = voalgo::BuildMdCalibration(lens, share, scale);
        launch.calibData = &calibration;
        launch.calibSize = sizeof(calibration);
    }
    // Launches only while there is no handle, then runs Init, Proc and Deinit on each call, so one
    // handle can serve several renders. A failing Launch or Init is returned at once, before Proc.
    int Render(TestImage& main, TestImage& md, TestImage& out) {
        if (handle == nullptr) {
            int launched = VoalgoCaptureMdbokehLaunch(&handle, launch);
            if (launched != VOALGO_OK) return launched;
        }
        int prepared = VoalgoCaptureMdbokehInit(&handle, init);
        if (prepared != VOALGO_OK) return prepared;
        AlgoMdbokehEffectParams effect{&main.image, &depth.image, &md.image, depth.size, 0,
                                       0,           &out.image};
        // Kept aside so that Deinit also runs after a failed Proc.
        int result = VoalgoCaptureMdbokehProc(&handle, effect);
        EXPECT_EQ(VoalgoCaptureMdbokehDeinit(&handle), VOALGO_OK);
        return result;
    }

    capbokeh_test::TempSysroot sysroot;
    VoMdCalibration calibration{};
    AlgoMdbokehLaunchParams launch{};
    AlgoMdbokehInitParams init{};
    DepthOutput depth{kWidth, kHeight};
    void* handle = nullptr;
};

TEST_F(MdBokehTest, BackgroundComesFromTheMdFrameAndTheSubjectFromTheMain) {
    TestImage main = Textured();
    TestImage md(kWidth / 2, kHeight / 2);  // a flat frame of another size
    for (uint8_t& v : md.luma) v = 60;
    TestImage out(kWidth, kHeight);
    ASSERT_EQ(Render(main, md, out), VOALGO_OK);
    // The last 16 subject columns are left out, as the blend at the depth edge may reach into
    // them.
    EXPECT_LE(MaxDifference(main, out, 0, kSubjectRight - 16), 1) << "subject from the main frame";
    // Blurring a flat frame leaves it flat, so a background taken wholly from md keeps its level
    // of 60.
    EXPECT_NEAR(Mean(out, 400, 0, kWidth, kHeight), 60.0, 4.0) << "background from the MD frame";
}

TEST_F(MdBokehTest, CalibrationSetsTheMdFramesShare) {
    TestImage main = Textured();
    TestImage md(kWidth, kHeight);
    for (uint8_t& v : md.luma) v = 60;
    // The blur mixes light, not encoded values: half of each frame's mean light.
    auto linear = [](double v) { return std::pow(v / 255.0, 2.2); };
    double mainLight = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 400; x < kWidth; ++x) mainLight += linear(main.Y(x, y));
    mainLight /= (kWidth - 400) * kHeight;
    UseCalibration("sft", 0.5f, 1.0f);
    TestImage out(kWidth, kHeight);
    ASSERT_EQ(Render(main, md, out), VOALGO_OK);
    // With mainLight at 0.25, for example, linear(60) is about 0.041, the mean light 0.146 and the
    // expected level 106. Averaging the encoded levels 136 and 60 would give 98, outside the
    // tolerance of 4.
    EXPECT_NEAR(Mean(out, 400, 0, kWidth, kHeight),
                255.0 * std::pow((mainLight + linear(60)) / 2, 1 / 2.2), 4.0);
}

struct LaunchRefusal {
    const char* name;
    void (*spoil)(AlgoMdbokehLaunchParams&, VoMdCalibration&);
};

class MdLaunchRefusalTest : public MdBokehTest,
                            public ::testing::WithParamInterface<LaunchRefusal> {};

TEST_P(MdLaunchRefusalTest, RefusesWithInvalidParam) {
    // launch.calibData points at the fixture's calibration, so a change made to either argument
    // reaches Launch.
    GetParam().spoil(launch, calibration);
    EXPECT_EQ(VoalgoCaptureMdbokehLaunch(&handle, launch), VOALGO_ERR_INVALID_PARAM);
    EXPECT_EQ(handle, nullptr);
}

// damagedCalibration alters a field of a finished blob, while shareAboveOne builds a new one
// around the share 1.5, so that there it is the range of the share that gets refused.
INSTANTIATE_TEST_SUITE_P(
    Refusals, MdLaunchRefusalTest,
    ::testing::Values(
        LaunchRefusal{"missingCalibration",
                      [](auto& p, auto&) {
                          p.calibData = nullptr;
                          p.calibSize = 0;
                      }},
        LaunchRefusal{"shortCalibration", [](auto& p, auto&) { p.calibSize = 100; }},
        LaunchRefusal{"damagedCalibration", [](auto&, auto& c) { c.radiusScale = 2.0f; }},
        LaunchRefusal{"shareAboveOne",
                      [](auto&, auto& c) { c = voalgo::BuildMdCalibration("ngt", 1.5f, 1.0f); }},
        LaunchRefusal{"zeroWidth", [](auto& p, auto&) { p.mainWidth = 0; }},
        LaunchRefusal{"unknownScale", [](auto& p, auto&) { p.Scale = 3; }},
        LaunchRefusal{"unknownFovInfo", [](auto& p, auto&) { p.fovInfo = 4; }}),
    [](const ::testing::TestParamInfo<LaunchRefusal>& info) {
        return std::string(info.param.name);
    });

TEST_F(MdBokehTest, EveryLensModeLaunchesWithValidCalibration) {
    for (int mode : {1, 2, 3, 5}) {
        launch.mdLensMode = mode;
        ASSERT_EQ(VoalgoCaptureMdbokehLaunch(&handle, launch), VOALGO_OK) << mode;
        // The refused second Launch must leave the live handle usable, since the next line
        // destroys it.
        EXPECT_EQ(VoalgoCaptureMdbokehLaunch(&handle, launch), VOALGO_ERR_STATE) << "live handle";
        ASSERT_EQ(VoalgoCaptureMdbokehDestory(&handle), VOALGO_OK);
        EXPECT_EQ(handle, nullptr);
    }
}

TEST_F(MdBokehTest, ProcRefusesBadRecords) {
    ASSERT_EQ(VoalgoCaptureMdbokehLaunch(&handle, launch), VOALGO_OK);
    TestImage main = Textured(), md = Textured(), out(kWidth, kHeight), small(320, 240);
    // A valid record; the cases below copy it and spoil one field each.
    AlgoMdbokehEffectParams effect{&main.image, &depth.image, &md.image, depth.size, 0,
                                   0,           &out.image};
    EXPECT_EQ(VoalgoCaptureMdbokehProc(&handle, effect), VOALGO_ERR_STATE) << "no Init yet";
    init.blurLevel = -1;
    EXPECT_EQ(VoalgoCaptureMdbokehInit(&handle, init), VOALGO_ERR_INVALID_PARAM);
    init.blurLevel = 11;
    ASSERT_EQ(VoalgoCaptureMdbokehInit(&handle, init), VOALGO_OK);

    AlgoMdbokehEffectParams noMd = effect;
    noMd.mdImage = nullptr;
    EXPECT_EQ(VoalgoCaptureMdbokehProc(&handle, noMd), VOALGO_ERR_INVALID_PARAM);
    AlgoMdbokehEffectParams noDepthBytes = effect;
    noDepthBytes.depthSize = 0;
    EXPECT_EQ(VoalgoCaptureMdbokehProc(&handle, noDepthBytes), VOALGO_ERR_INVALID_PARAM);
    AlgoMdbokehEffectParams otherSize = effect;
    // The MD frame may differ in size from the main frame, but the output may not.
    otherSize.outputImage = &small.image;
    EXPECT_EQ(VoalgoCaptureMdbokehProc(&handle, otherSize), VOALGO_ERR_UNSUPPORTED);
    AlgoMdbokehEffectParams y16 = effect;
    y16.mdImage = &depth.image;
    EXPECT_EQ(VoalgoCaptureMdbokehProc(&handle, y16), VOALGO_ERR_UNSUPPORTED);
    EXPECT_EQ(out.luma, TestImage(kWidth, kHeight).luma) << "nothing written";
    // The unspoiled record still works, so each refusal came from its spoiled field and left the
    // handle usable. TearDown then destroys a handle that had no Deinit.
    EXPECT_EQ(VoalgoCaptureMdbokehProc(&handle, effect), VOALGO_OK);
}

TEST_F(MdBokehTest, HandlesAreChecked) {
    int stranger = 0;
    void* unknown = &stranger;
    AlgoMdbokehEffectParams effect{};
    for (void** bad : {&unknown, static_cast<void**>(nullptr)}) {
        EXPECT_EQ(VoalgoCaptureMdbokehInit(bad, init), VOALGO_ERR_INVALID_HANDLE);
        // effect holds nothing but nulls and zeros, so the handle has to be checked before the
        // record.
        EXPECT_EQ(VoalgoCaptureMdbokehProc(bad, effect), VOALGO_ERR_INVALID_HANDLE);
        EXPECT_EQ(VoalgoCaptureMdbokehDeinit(bad), VOALGO_ERR_INVALID_HANDLE);
        EXPECT_EQ(VoalgoCaptureMdbokehDestory(bad), VOALGO_ERR_INVALID_HANDLE);
    }
    // Here the pointer says where the new handle goes, so null is a bad parameter and not a bad
    // handle.
    EXPECT_EQ(VoalgoCaptureMdbokehLaunch(nullptr, launch), VOALGO_ERR_INVALID_PARAM);
}

}  // namespace
