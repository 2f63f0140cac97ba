// The bokeh library's blur against what a lens does: focus from depth, outlines at
// the picture's resolution, discs of light, near things over the subject.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <utility>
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
using algo_test::MeanLuma;
using algo_test::TestImage;
using algo_test::Texture;

namespace {

const char kBokehParams[] = "/vendor/etc/camera/dualcam_bokeh_params_pro.json";
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// The depth map at a quarter of the picture's resolution, as the depth library
// hands it: outlines are the picture's to draw.
constexpr int kMapWidth = 160;
constexpr int kMapHeight = 120;
constexpr float kSubject = 20.0f;    // disparity of the focused subject
constexpr float kBackground = 2.0f;  // far background

double Linear(double v) {
    return std::pow(v / 255.0, 2.2);
}

// Luma from fn(x, y) with neutral chroma.
TestImage Picture(const std::function<int(int, int)>& fn) {
    TestImage p(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) p.Y(x, y) = static_cast<uint8_t>(std::clamp(fn(x, y), 0, 255));
    return p;
}

class BokehLensTest : public ::testing::Test {
  protected:
    void SetUp() override {
        launch.jsonPath = kBokehParams;
        launch.mainWidth = kWidth;
        launch.mainHeight = kHeight;
        launch.Scale = ALGO_CAPTURE_FRAME_4_3;
        init.blurLevel = 0;  // a point at infinity: 60 * 640 / 4000 = 9.6 pixels
        init.focusX = 100;
        init.focusY = 240;
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(VoalgoCaptureBokehDestory(&handle), VOALGO_OK);
        }
    }
    template <typename Disparity>
    void Depth(const Disparity& disparity) {
        depth.Write(kMapWidth, kMapHeight, kWidth, kHeight, disparity);
    }
    // The next Render launches afresh with params as the parameter file.
    void Relaunch(const char* params) {
        if (handle != nullptr) {
            EXPECT_EQ(VoalgoCaptureBokehDestory(&handle), VOALGO_OK);
        }
        sysroot.write(kBokehParams, params);
    }
    TestImage Render(TestImage& source) {
        TestImage output(kWidth, kHeight);
        if (handle == nullptr) {
            EXPECT_EQ(VoalgoCaptureBokehLaunch(&handle, launch), VOALGO_OK);
        }
        EXPECT_EQ(VoalgoCaptureBokehInit(&handle, init), VOALGO_OK);
        AlgoBokehEffectParams effect{&source.image, &depth.image, depth.size, &output.image};
        EXPECT_EQ(VoalgoCaptureBokehProc(&handle, effect), VOALGO_OK);
        EXPECT_EQ(VoalgoCaptureBokehDeinit(&handle), VOALGO_OK);
        return output;
    }

    capbokeh_test::TempSysroot sysroot;
    AlgoBokehLaunchParams launch{};
    AlgoBokehInitParams init{};
    DepthOutput depth{kWidth, kHeight};
    void* handle = nullptr;
};

// A face box is a rectangle, a face is not: the wall behind it inside the box
// blurs like the rest of the wall; the face stays sharp.
TEST_F(BokehLensTest, FaceBoxKeepsOnlyWhatLiesAtTheFacesDepthSharp) {
    constexpr int kEdge = 240;  // the subject ends here; the box reaches 40 past it
    init.faceRect = VoFaceRect{160, 150, 120, 140, 0};
    init.focusX = 0;  // the face sets the focus
    init.focusY = 0;
    Depth([](float x, float) { return x < kEdge ? kSubject : kBackground; });
    Texture texture(5);
    TestImage source = Picture([&](int x, int y) { return texture.At(x, y); });
    TestImage output = Render(source);
    EXPECT_LE(MaxLumaDifference(source, output, 164, 150, kEdge - 6, 290), 1) << "the face";
    EXPECT_LT(Detail(output, kEdge + 6, 150, 280, 290), 0.5 * Detail(source, kEdge + 6, 150, 280, 290))
        << "the wall inside the face box";
}

// Beside the subject the wall blurs right up to the outline, whether the depth
// map knows it there or left it unknown (the aux camera could not see it).
TEST_F(BokehLensTest, WallBesideTheSubjectBlursRightUpToTheOutline) {
    constexpr int kEdge = 242;
    for (int unknownBand : {0, 24}) {
        SCOPED_TRACE("unknown band " + std::to_string(unknownBand));
        Depth([&](float x, float) {
            if (x < kEdge) return kSubject;
            return x < kEdge + unknownBand ? 0.0f : kBackground;
        });
        Texture subject(3), wall(4);
        TestImage source = Picture([&](int x, int y) {
            return x < kEdge ? 150 + subject.At(x, y) / 3 : 20 + wall.At(x, y) / 3;
        });
        TestImage output = Render(source);
        EXPECT_LE(MaxLumaDifference(source, output, 200, 0, kEdge - 2, kHeight), 2) << "the subject";
        EXPECT_LT(Detail(output, kEdge + 3, 0, kEdge + 22, kHeight),
                  0.5 * Detail(source, kEdge + 3, 0, kEdge + 22, kHeight))
            << "the wall beside it";
    }
}

// A slanted outline: the depth map's samples are stairs four pixels high, the
// picture's edge is straight. The subject stays sharp to its edge, unshrunk, and
// the wall right past it is dark wall, blurred, with no subject colour in it.
TEST_F(BokehLensTest, OutlineFollowsThePictureNotTheDepthSamples) {
    auto edge = [](float y) { return 180.0f + 0.4f * y; };
    Depth([&](float x, float y) { return x < edge(y) ? kSubject : kBackground; });
    Texture subject(8), wall(9);
    TestImage source = Picture([&](int x, int y) {
        return x < edge(y + 0.5f) ? 190 + subject.At(x, y) / 8 : 30 + wall.At(x, y) / 4;
    });
    TestImage output = Render(source);
    int sharpMisses = 0, haloPixels = 0, rows = 0;
    for (int y = 8; y < kHeight - 8; ++y, ++rows) {
        const int e = static_cast<int>(std::floor(edge(y + 0.5f)));  // last subject column e - 1
        for (int x = e - 6; x < e - 1; ++x) sharpMisses += std::abs(output.Y(x, y) - source.Y(x, y)) > 3;
        for (int x = e + 2; x < e + 7; ++x) haloPixels += output.Y(x, y) > 120;
    }
    EXPECT_LE(sharpMisses, rows / 20) << "the subject's rim is kept sharp";
    EXPECT_LE(haloPixels, rows / 20) << "the wall beside the outline holds no subject colour";
}

// A bright subject against a dark wall, the depth map's outline a little inside
// the picture's: just past the picture's outline the blurred wall is as dark as
// the blurred wall far from it.
TEST_F(BokehLensTest, NoSubjectColourSpreadsIntoTheBackground) {
    constexpr int kEdge = 250, kDepthEdge = 242;
    Depth([](float x, float) { return x < kDepthEdge ? kSubject : kBackground; });
    Texture wall(6);
    TestImage source = Picture([&](int x, int y) { return x < kEdge ? 240 : 30 + wall.At(x, y) / 4; });
    TestImage output = Render(source);
    const double beside = MeanLuma(output, kEdge + 2, 0, kEdge + 10, kHeight);
    const double away = MeanLuma(output, 420, 0, 520, kHeight);
    EXPECT_LT(beside, away + 4) << "no bright halo around the subject";
}

// A small bright light on the far background becomes what a lens draws: a disc of
// even brightness, with at least the light's own energy (clipped light is
// brighter than its 255 shows).
TEST_F(BokehLensTest, BrightPointBecomesAFlatDiscKeepingItsEnergy) {
    sysroot.write(kBokehParams, R"({"maxRadius": 240})");  // 38.4 pixels at infinity
    constexpr int kX = 440, kY = 240, kHalf = 3;            // a 6 x 6 light
    Depth([](float x, float) { return x < 120 ? kSubject : kBackground; });
    TestImage source = Picture([&](int x, int y) {
        return std::abs(x - kX + 0.5) < kHalf && std::abs(y - kY + 0.5) < kHalf ? 255 : 20;
    });
    TestImage output = Render(source);
    // Radius 38.4 * 0.9 = 34.6: the inside out to 24 pixels is covered by the
    // whole light from everywhere.
    double sum = 0, lowest = 255, highest = 0;
    int n = 0;
    for (int dy = -24; dy <= 24; ++dy)
        for (int dx = -24; dx <= 24; ++dx) {
            if (dx * dx + dy * dy > 24 * 24) continue;
            const int v = output.Y(kX + dx, kY + dy);
            sum += v;
            ++n;
            lowest = std::min<double>(lowest, v);
            highest = std::max<double>(highest, v);
        }
    const double mean = sum / n;
    ASSERT_GT(mean, 30) << "the light is spread, not lost";
    EXPECT_LE(highest - mean, 0.1 * mean) << "flat inside";
    EXPECT_LE(mean - lowest, 0.1 * mean) << "flat inside";
    double spread = 0;
    for (int y = kY - 48; y < kY + 48; ++y)
        for (int x = kX - 48; x < kX + 48; ++x) spread += Linear(output.Y(x, y)) - Linear(20);
    const double light = 4 * kHalf * kHalf * (Linear(255) - Linear(20));
    EXPECT_GE(spread, light) << "the disc holds at least the light's energy";
    EXPECT_LE(output.Y(kX + 45, kY), 22) << "dark past the rim";
}

// Something in front of the focus spreads over the sharp subject behind it, as
// through a lens; deeper inside, the subject stays sharp.
TEST_F(BokehLensTest, NearThingsSpreadOverTheSubjectBehindThem) {
    constexpr int kSubjectRight = 240, kNearRight = 300;
    Depth([](float x, float) {
        return x < kSubjectRight ? kSubject : x < kNearRight ? 60.0f : kBackground;
    });
    Texture subject(2);
    TestImage source = Picture([&](int x, int y) {
        return x < kSubjectRight ? 30 + subject.At(x, y) / 4 : x < kNearRight ? 230 : 60;
    });
    TestImage output = Render(source);
    // The near bar's radius: 9.6 * (60 - 20) / 20 = 19.2 pixels.
    EXPECT_GT(MeanLuma(output, kSubjectRight - 14, 0, kSubjectRight - 8, kHeight),
              MeanLuma(source, kSubjectRight - 14, 0, kSubjectRight - 8, kHeight) + 10)
        << "the near bar's blur lies over the subject, 8 to 14 pixels in";
    EXPECT_LE(MaxLumaDifference(source, output, 0, 0, kSubjectRight - 24, kHeight), 1)
        << "the subject past the bar's reach";
}

}  // namespace

namespace {

// Picture of luma fn(x, y) and chroma chroma(x, y) -> {Cb, Cr}.
TestImage ColourPicture(const std::function<int(int, int)>& luma,
                        const std::function<std::pair<int, int>(int, int)>& chroma) {
    TestImage p = Picture(luma);
    for (int y = 0; y < kHeight; y += 2)
        for (int x = 0; x < kWidth; x += 2) {
            const auto [cb, cr] = chroma(x, y);
            p.C(x, y, 0) = static_cast<uint8_t>(cb);
            p.C(x, y, 1) = static_cast<uint8_t>(cr);
        }
    return p;
}

// Spread of the finest residual (luma less its 3 x 3 mean) inside a region: the grain.
double GrainSpread(const TestImage& p, int left, int top, int right, int bottom) {
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x, ++n) {
            int box = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) box += p.Y(x + dx, y + dy);
            const double r = p.Y(x, y) - box / 9.0;
            sum += r;
            sum2 += r * r;
        }
    return std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n)));
}

}  // namespace

// Depth maps stray several samples past a subject over the background beside it
// (beside a neck, under a jaw). Over a textured wall of other colours the wall
// there still blurs up to the picture's outline; where the subject looks like the
// wall (dark hair beside a dark wall) the depth's outline stands and the subject
// keeps its rim.
TEST_F(BokehLensTest, OutlineMovesToThePictureOverATexturedWall) {
    constexpr int kEdge = 242;
    struct Case {
        const char* name;
        int stray;              // pixels the depth's subject reaches past kEdge
        int subjectLuma, subjectTexture, subjectCb, subjectCr;
        int sharpTo;            // pixels short of kEdge the subject is checked up to
        bool wallBlurs;         // the band the depth strays over is checked
    };
    // Where the two sides look alike, the last few pixels follow the depth's
    // samples; what is checked is that the subject is not eaten beyond them.
    const Case cases[] = {
        {"skin beside a green hedge, depth 24 px too wide", 24, 170, 16, 110, 150, 2, true},
        {"dark hair beside a dark wall, depth right", 0, 30, 3, 120, 110, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Depth([&](float x, float) { return x < kEdge + c.stray ? kSubject : kBackground; });
        Texture subject(3), wall(4);
        TestImage source = ColourPicture(
            [&](int x, int y) {
                return x < kEdge ? c.subjectLuma + subject.At(x, y) / c.subjectTexture
                                 : 30 + wall.At(x, y) / 3;
            },
            [&](int x, int) {
                return x < kEdge ? std::pair<int, int>{c.subjectCb, c.subjectCr}
                                 : std::pair<int, int>{120, 110};
            });
        TestImage output = Render(source);
        EXPECT_LE(MaxLumaDifference(source, output, kEdge - 40, 0, kEdge - c.sharpTo, kHeight), 2)
            << "the subject's rim";
        if (c.wallBlurs) {
            EXPECT_LT(Detail(output, kEdge + 3, 0, kEdge + c.stray, kHeight),
                      0.5 * Detail(source, kEdge + 3, 0, kEdge + c.stray, kHeight))
                << "the wall the depth strays over";
        }
    }
}

// A lens blurs the scene before the sensor adds its noise: the blurred background
// of a noisy capture is as grainy as the sharp subject, not painted smooth. The
// parameter file's "grain" sets the share laid back.
TEST_F(BokehLensTest, BlurredBackgroundKeepsThePicturesGrain) {
    constexpr int kEdge = 240, kWall = 440;  // a plain background, then a textured wall
    Depth([](float x, float) { return x < kEdge ? kSubject : kBackground; });
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 4.0);
    Texture wall(4);
    TestImage source = Picture([&](int x, int y) {
        const int scene = x < kEdge ? 150 : x < kWall ? 90 : 60 + wall.At(x, y) / 3;
        return static_cast<int>(std::lround(scene + noise(random)));
    });
    const double inputGrain = GrainSpread(source, 300, 20, 420, 460);
    struct Case {
        const char* params;
        double least, most;  // output grain over the input's
    };
    for (const Case& c : {Case{R"({"grain": 1.0})", 0.7, 1.3}, Case{R"({"grain": 0.0})", 0.0, 0.3}}) {
        SCOPED_TRACE(c.params);
        Relaunch(c.params);
        TestImage output = Render(source);
        const double grain = GrainSpread(output, 300, 20, 420, 460) / inputGrain;
        EXPECT_GE(grain, c.least);
        EXPECT_LE(grain, c.most);
        // The wall's detail above the plain background's is its texture.
        auto texture = [](const TestImage& p) {
            return Detail(p, 480, 20, 620, 460) - Detail(p, 300, 20, 420, 460);
        };
        EXPECT_LT(texture(output), 0.5 * texture(source)) << "the wall's texture is blurred all the same";
    }
}

// Clipped highlights are boosted before the blur as far as they are likely far
// brighter than their 255: a small light in the dark is, a broad clipped area (a
// sky) or a clipped speck on a sunlit wall is only just over it and a lens does
// not brighten it. The boost's effect: the linear light around each against a
// render without boost.
TEST_F(BokehLensTest, ClippedHighlightsAreBoostedByTheirSizeAndSurroundings) {
    constexpr int kX = 440, kY = 240;
    struct Case {
        const char* name;
        std::function<int(int, int)> picture;
        double least, most;  // light with the boost over light without
    };
    auto inside = [](int x, int y, int half) { return std::abs(x - kX) < half && std::abs(y - kY) < half; };
    const Case cases[] = {
        {"a small light in the dark", [&](int x, int y) { return inside(x, y, 3) ? 255 : 20; }, 2.0, 100},
        {"a broad clipped area", [&](int x, int y) { return inside(x, y, 60) ? 255 : 20; }, 0.99, 1.05},
        {"a clipped speck on a sunlit wall",
         [&](int x, int y) { return inside(x, y, 3) ? 255 : 215; }, 0.99, 1.05},
    };
    Depth([](float x, float) { return x < 120 ? kSubject : kBackground; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage source = Picture(c.picture);
        double light[2] = {0, 0};
        for (int boosted = 0; boosted < 2; ++boosted) {
            Relaunch(boosted ? R"({"highlightBoost": 6})" : R"({"highlightBoost": 1})");
            TestImage output = Render(source);
            for (int y = kY - 80; y < kY + 80; ++y)
                for (int x = kX - 80; x < kX + 80; ++x) light[boosted] += Linear(output.Y(x, y));
        }
        EXPECT_GE(light[1] / light[0], c.least);
        EXPECT_LE(light[1] / light[0], c.most);
    }
}

// Something just behind the focus, nearly sharp (a shoulder a little behind the
// eyes), in front of a far wall: its light spreads by its own small radius, not by
// the wall's, so the wall beside it gets no glow of its colour.
TEST_F(BokehLensTest, NearlySharpThingsDoNotGlowOverTheFarWall) {
    constexpr int kShoulder = 200, kWall = 300;
    // The shoulder's radius: 9.6 * (20 - 17) / 20 = 1.4 pixels; the wall's 8.6.
    Depth([](float x, float) { return x < kShoulder ? kSubject : x < kWall ? 17.0f : kBackground; });
    TestImage source = Picture([](int x, int) { return x < kShoulder ? 120 : x < kWall ? 220 : 40; });
    TestImage output = Render(source);
    EXPECT_LT(MeanLuma(output, kWall + 5, 0, kWall + 12, kHeight),
              MeanLuma(output, 500, 0, 600, kHeight) + 6)
        << "the wall beside the shoulder";
    EXPECT_GT(MeanLuma(output, kWall - 12, 0, kWall - 5, kHeight), 200) << "the shoulder itself";
}
