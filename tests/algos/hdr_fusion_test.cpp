// What the HDR fusion makes of a backlit bracket: the reference frame's look where
// it is well exposed, the sky it clips and the shadows it crushes brought back from
// the other frames with their detail and colour, no halo, no reversed gradient, and
// a hand-held bracket aligned with what moved taken from the reference only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "TvxHdrBokeh.h"
#include "algo_test_images.h"
#include "hdr_bracket_call.h"
#include "hdr_test_frames.h"

using algo_test::Offscreen;
using algo_test::TestImage;

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 360;
constexpr int kHorizon = 160;   // sky above
constexpr int kSubjectLeft = 60, kSubjectRight = 180, kSubjectTop = 40;  // in front of the sky
constexpr int kShadowRight = 50;    // crushed shadows below the horizon, left of this
constexpr int kSunLeft = 330;       // sunlit ground below the horizon, right of this

struct Rgb {
    float r, g, b;
};

float Wave(float x, float y) {
    return std::sin(x * 0.09f + std::sin(y * 0.05f) * 2) * std::sin(y * 0.11f + x * 0.02f);
}
// Fine grain over a coarser pattern, as surfaces show.
float Grain(float x, float y) {
    return 0.5f * std::sin(x * 0.7f) * std::sin(y * 0.9f) + 0.5f * Wave(1.7f * y + 20, 1.3f * x);
}

// The scene's linear light at (x, y). clouds: their strength in the sky.
Rgb Backlit(float x, float y, float clouds) {
    if (x >= kSubjectLeft && x < kSubjectRight && y >= kSubjectTop) {  // dark against the sky
        const float k = 0.06f * (1 + 0.4f * Grain(x, y));
        return {1.2f * k, k, 0.9f * k};
    }
    if (y < kHorizon) {
        // Sky, brighter up and to the right: EV 0 keeps its lower left, clips the rest.
        const float rise = 0.8f + 3.0f * (0.6f * x / kWidth + 0.4f * (kHorizon - y) / kHorizon);
        const float k = rise * (1 + clouds * Wave(x, y));
        return {0.45f * k, 0.62f * k, 1.0f * k};
    }
    if (x < kShadowRight) {  // deep shadow
        const float k = 0.0025f * (1 + 0.5f * Wave(2 * x, 2 * y));
        return {0.9f * k, k, 1.1f * k};
    }
    if (x >= kSunLeft) {  // sunlit ground
        const float k = 2.4f * (1 + 0.25f * Wave(2 * x, 2 * y));
        return {k, 0.9f * k, 0.7f * k};
    }
    const float k = 0.2f * (1 + 0.25f * Grain(x, y));  // a wall, luma near 90 at EV 0
    return {1.1f * k, k, 0.85f * k};
}

uint8_t Encode(float linear) {
    return static_cast<uint8_t>(
        std::lround(255.0f * std::pow(std::clamp(linear, 0.0f, 1.0f), 1 / 2.2f)));
}

// How a frame was held: shifted and rolled about the centre against the reference.
struct Pose {
    float dx = 0, dy = 0, rollDegrees = 0;
};

// A round object somewhere in one frame only.
struct Ball {
    float x = -100, y = -100, radius = 0;
};

using Scene = std::function<Rgb(float, float)>;

// One exposure of the scene as NV12, full-range BT.601, gain times the light.
TestImage Shoot(const Scene& scene, float gain, const Pose& pose, const Ball& ball) {
    TestImage frame(kWidth, kHeight);
    std::vector<Rgb> rgb(static_cast<size_t>(kWidth) * kHeight);
    const float c = std::cos(pose.rollDegrees * 3.14159265f / 180);
    const float s = std::sin(pose.rollDegrees * 3.14159265f / 180);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float xc = x - kWidth / 2.0f, yc = y - kHeight / 2.0f;
            const float sx = c * xc - s * yc + kWidth / 2.0f + pose.dx;
            const float sy = s * xc + c * yc + kHeight / 2.0f + pose.dy;
            Rgb light = scene(sx, sy);
            if (std::hypot(sx - ball.x, sy - ball.y) < ball.radius) light = {0.5f, 0.05f, 0.05f};
            // A little fixed noise, as a sensor leaves.
            const float noise = 0.6f * std::sin(x * 12.9898f + y * 78.233f);
            Rgb& out = rgb[static_cast<size_t>(y) * kWidth + x];
            out = {Encode(light.r * gain) + noise, Encode(light.g * gain) + noise,
                   Encode(light.b * gain) + noise};
            const float luma = 0.299f * out.r + 0.587f * out.g + 0.114f * out.b;
            frame.Y(x, y) = static_cast<uint8_t>(std::lround(std::clamp(luma, 0.0f, 255.0f)));
        }
    for (int y = 0; y < kHeight; y += 2)
        for (int x = 0; x < kWidth; x += 2) {
            Rgb m{0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const Rgb& p = rgb[static_cast<size_t>(y + k / 2) * kWidth + x + k % 2];
                m = {m.r + p.r / 4, m.g + p.g / 4, m.b + p.b / 4};
            }
            const float luma = 0.299f * m.r + 0.587f * m.g + 0.114f * m.b;
            frame.C(x, y, 0) = static_cast<uint8_t>(std::lround(std::clamp(128 + (m.b - luma) / 1.772f, 0.0f, 255.0f)));
            frame.C(x, y, 1) = static_cast<uint8_t>(std::lround(std::clamp(128 + (m.r - luma) / 1.402f, 0.0f, 255.0f)));
        }
    return frame;
}


Rgb RgbAt(const TestImage& p, int x, int y) {
    const uint8_t* c = &p.chroma[static_cast<size_t>(y / 2) * p.image.stride[1] + (x / 2) * 2];
    const float luma = p.Y(x, y), cb = c[0] - 128.0f, cr = c[1] - 128.0f;
    return {luma + 1.402f * cr, luma - 0.344f * cb - 0.714f * cr, luma + 1.772f * cb};
}

// EV -2, 0 and +2 of a scene, in the order the plugin hands them over, and their fusion
// with the plugin's tuning.
struct Bracket {
    std::vector<TestImage> frames;  // dark, reference, bright
    TestImage fused{kWidth, kHeight};

    Bracket(const Scene& scene, const Pose poses[3] = nullptr, const Ball balls[3] = nullptr) {
        const float gains[3] = {0.125f, 0.5f, 2.0f};
        for (int f = 0; f < 3; ++f)
            frames.push_back(Shoot(scene, gains[f], poses ? poses[f] : Pose{},
                                   balls ? balls[f] : Ball{}));
    }
    const TestImage& dark() const { return frames[0]; }
    const TestImage& reference() const { return frames[1]; }
    const TestImage& bright() const { return frames[2]; }

    int Fuse(const TVX_HDRBOKEH_TUNING& tuning = hdr_call::kPluginTuning) {
        HDR_YUV_OFFSCREEN input[3];
        for (int f = 0; f < 3; ++f) input[f] = Offscreen(frames[f]);
        const int ev[3] = {-2, 0, 2};
        HDR_YUV_OFFSCREEN output = Offscreen(fused);
        return hdr_call::FuseBracket(input, ev, 3, &output, tuning);
    }
};

struct Box {
    int left, top, right, bottom;  // right and bottom exclusive
};

Rgb MeanRgb(const TestImage& p, const Box& b) {
    Rgb sum{0, 0, 0};
    int n = 0;
    for (int y = b.top; y < b.bottom; ++y)
        for (int x = b.left; x < b.right; ++x, ++n) {
            const Rgb v = RgbAt(p, x, y);
            sum = {sum.r + v.r, sum.g + v.g, sum.b + v.b};
        }
    return {sum.r / n, sum.g / n, sum.b / n};
}

double MeanLuma(const TestImage& p, const Box& b) {
    double sum = 0;
    for (int y = b.top; y < b.bottom; ++y)
        for (int x = b.left; x < b.right; ++x) sum += p.Y(x, y);
    return sum / ((b.right - b.left) * (b.bottom - b.top));
}

// Mean over 8 x 8 windows of the luma's spread within the window over its mean: local
// contrast, the same for a picture and a brighter or darker copy of it.
double RelativeContrast(const TestImage& p, const Box& b) {
    double sum = 0;
    int windows = 0;
    for (int y = b.top; y + 8 <= b.bottom; y += 8)
        for (int x = b.left; x + 8 <= b.right; x += 8, ++windows) {
            double mean = 0, square = 0;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i) {
                    const double v = p.Y(x + i, y + j);
                    mean += v;
                    square += v * v;
                }
            mean /= 64;
            sum += std::sqrt(std::max(0.0, square / 64 - mean * mean)) / std::max(mean, 1.0);
        }
    return sum / windows;
}

double MeanAbsoluteDifference(const TestImage& a, const TestImage& b, const Box& box) {
    double sum = 0;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x) sum += std::abs(a.Y(x, y) - b.Y(x, y));
    return sum / ((box.right - box.left) * (box.bottom - box.top));
}

Rgb CloudySky(float x, float y) { return Backlit(x, y, 0.2f); }
Rgb ClearSky(float x, float y) { return Backlit(x, y, 0.0f); }

const Box kWall{200, 180, 310, 340};
const Box kLowSky{184, 120, 240, 156};     // the sky EV 0 keeps
const Box kHighSky{400, 8, 472, 60};       // the sky EV 0 clips
const Box kShadow{8, 176, 44, 352};
const Box kSun{344, 176, 472, 352};

TEST(HdrFusion, KeepsTheReferenceToneAndColourWhereItIsWellExposed) {
    Bracket bracket(CloudySky);
    ASSERT_EQ(bracket.Fuse(), TVX_HDR_OK);
    EXPECT_LE(MeanAbsoluteDifference(bracket.fused, bracket.reference(), kWall), 1.5)
        << "the wall keeps its tone and detail";
    for (const Box& box : {kWall, kLowSky}) {
        const Rgb fused = MeanRgb(bracket.fused, box), reference = MeanRgb(bracket.reference(), box);
        EXPECT_NEAR(fused.r, reference.r, 3);
        EXPECT_NEAR(fused.g, reference.g, 3);
        EXPECT_NEAR(fused.b, reference.b, 3) << "no grey cast";
    }
}

TEST(HdrFusion, BringsBackClippedSkyWithItsCloudsAndColour) {
    Bracket bracket(CloudySky);
    ASSERT_EQ(bracket.Fuse(), TVX_HDR_OK);
    ASSERT_GT(MeanLuma(bracket.reference(), kHighSky), 240) << "EV 0 clips there";
    // Brighter than the sky EV 0 keeps, as the scene is, and nearly as contrasted
    // locally as the dark frame shows it.
    EXPECT_GT(MeanLuma(bracket.fused, kHighSky), MeanLuma(bracket.fused, kLowSky) + 10);
    EXPECT_GE(RelativeContrast(bracket.fused, kHighSky),
              0.8 * RelativeContrast(bracket.dark(), kHighSky));
    EXPECT_GE(RelativeContrast(bracket.fused, kSun), 0.8 * RelativeContrast(bracket.dark(), kSun));
    // Blue like the dark frame's sky, not the reference's clipped cyan-white, and only
    // as much paler as its brightness leaves room for.
    const Rgb fused = MeanRgb(bracket.fused, kHighSky), dark = MeanRgb(bracket.dark(), kHighSky);
    EXPECT_NEAR((fused.g - fused.r) / (fused.b - fused.r), (dark.g - dark.r) / (dark.b - dark.r),
                0.1)
        << "hue of the dark frame";
    EXPECT_GT((fused.b - fused.r) / fused.b, 0.5 * (dark.b - dark.r) / dark.b) << "saturation";
}

TEST(HdrFusion, BringsBackCrushedShadowsWithTheirDetail) {
    Bracket bracket(CloudySky);
    ASSERT_EQ(bracket.Fuse(), TVX_HDR_OK);
    ASSERT_LT(MeanLuma(bracket.reference(), kShadow), 16) << "EV 0 crushes there";
    EXPECT_NEAR(MeanLuma(bracket.fused, kShadow), MeanLuma(bracket.reference(), kShadow), 2)
        << "their tone kept";
    EXPECT_GE(RelativeContrast(bracket.fused, kShadow),
              0.7 * RelativeContrast(bracket.bright(), kShadow));
}

// Along each line of a clear sky the light only rises to the right: so must the fused
// luma, without a step back or a band where the frames hand over. Means of 8 x 8
// blocks, so that the dark frame's noise the fusion shows does not count.
TEST(HdrFusion, SkyRisesWithoutReversalsOrBands) {
    Bracket bracket(ClearSky);
    ASSERT_EQ(bracket.Fuse(), TVX_HDR_OK);
    double fall = 0;
    for (int y = 0; y + 8 <= kSubjectTop; y += 8) {
        double peak = 0;
        for (int x = kSubjectRight + 8; x + 8 <= kWidth; x += 8) {
            const double mean = MeanLuma(bracket.fused, {x, y, x + 8, y + 8});
            peak = std::max(peak, mean);
            fall = std::max(fall, peak - mean);
        }
    }
    EXPECT_LE(fall, 1.0) << "luma levels the sky falls back along its rise";
}

// Beside the dark subject the sky keeps the brightness it has a little further away,
// as one curve for all pixels (which cannot make a halo) shows it, and the subject
// beside the sky keeps the reference's tone.
TEST(HdrFusion, NoHaloAlongAStrongEdge) {
    Bracket local(ClearSky), global(ClearSky);
    ASSERT_EQ(local.Fuse(), TVX_HDR_OK);
    ASSERT_EQ(global.Fuse({20, 0, 0, 50}), TVX_HDR_OK);
    const Box nearSky{kSubjectRight + 2, 60, kSubjectRight + 10, 150};
    const Box farSky{kSubjectRight + 40, 60, kSubjectRight + 48, 150};
    auto step = [&](const TestImage& p) {
        return std::log(MeanLuma(p, nearSky) / MeanLuma(p, farSky));
    };
    EXPECT_NEAR(step(local.fused), step(global.fused), 0.01) << "sky beside the subject";
    const Box nearSubject{kSubjectRight - 10, 60, kSubjectRight - 2, 150};
    EXPECT_NEAR(MeanLuma(local.fused, nearSubject), MeanLuma(local.reference(), nearSubject), 2)
        << "subject beside the sky";
}

// The other frames shifted and rolled as a hand holds the camera: the fusion matches
// the one of a bracket on a tripod, as sharp, and shows the ball that moved once.
TEST(HdrFusion, AlignsAHandHeldBracketAndTakesWhatMovedFromTheReference) {
    Bracket still(CloudySky);
    ASSERT_EQ(still.Fuse(), TVX_HDR_OK);
    const Pose poses[3] = {{6, -4, 0.3f}, {}, {-5, 5, -0.25f}};
    // The ball in the clipped sky of the reference, elsewhere in the dark frame's.
    const Ball balls[3] = {{440, 30, 14}, {410, 30, 14}, {410, 30, 14}};
    Bracket held(CloudySky, poses, balls);
    ASSERT_EQ(held.Fuse(), TVX_HDR_OK);
    for (const Box& box : {kHighSky, kShadow, kSun, kWall}) {
        if (box.left == kHighSky.left) continue;  // the ball is there
        EXPECT_LE(MeanAbsoluteDifference(held.fused, still.fused, box), 2.0)
            << "box at " << box.left << ", " << box.top;
        EXPECT_GE(RelativeContrast(held.fused, box), 0.95 * RelativeContrast(still.fused, box))
            << "box at " << box.left << ", " << box.top;
    }
    // Where only the dark frame shows the ball, the fusion shows the reference's sky.
    const Box ghost{434, 24, 446, 36};
    EXPECT_NEAR(MeanLuma(held.fused, ghost), MeanLuma(still.fused, ghost), 8);
    const Rgb there = MeanRgb(held.fused, ghost);
    EXPECT_LT(there.r - there.b, 10) << "no red ghost";
    const Rgb ball = MeanRgb(held.fused, {404, 24, 416, 36});
    EXPECT_GT(ball.r - ball.b, 40) << "the ball where the reference shows it";
}

}  // namespace
