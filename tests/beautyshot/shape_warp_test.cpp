// The face-shape map inside the library, on the features it finds in drawn faces:
// one-to-one everywhere (no fold, no tear), still at the box's rim, smooth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "beauty_face.h"
#include "face_features.h"
#include "face_warps.h"

namespace {

using beauty_test::Layout;
using beauty_test::Placement;

struct WarpCase {
    const char* name;
    void (*change)(Layout&);
    voalgo::BeautyLevels levels;
};

void PrintTo(const WarpCase& c, std::ostream* out) { *out << c.name; }

voalgo::BeautyLevels AllAt(float level, float chin) {
    voalgo::BeautyLevels l;
    l.enlargeEye = l.slimFace = l.nose = l.lips = l.hairline = l.eyeBrowDye = level;
    l.chin = chin;
    return l;
}

class ShapeWarpTest : public ::testing::TestWithParam<WarpCase> {};

TEST_P(ShapeWarpTest, IsOneToOneSmoothAndStillAtTheRim) {
    const WarpCase& c = GetParam();
    constexpr int kSide = 640;
    std::vector<uint8_t> luma(kSide * kSide), chroma(kSide * kSide / 2);
    const Placement at{140, 100, 360, 440, 0};
    Layout layout;
    c.change(layout);
    beauty_test::DrawFace({luma.data(), chroma.data(), kSide, kSide, kSide}, at, layout);
    voalgo::FaceFeatures features;
    const beauty_test::Box box = beauty_test::DetectedFace(at, layout);
    const voalgo::FaceFrame frame({box.left, box.top, box.right, box.bottom}, 0);
    ASSERT_TRUE(
        voalgo::LocateFeatures({luma.data(), chroma.data(), kSide, kSide, true}, frame, &features));
    const voalgo::ShapeWarp warp(features, c.levels);
    ASSERT_TRUE(warp.Moves());

    const int w = frame.width(), h = frame.height();
    auto source = [&](float u, float v, float* su, float* sv) { warp.Source(u, v, su, sv); };
    // The Jacobian of the map over every pixel: its determinant stays well above 0
    // (no fold), and neighbours stay within two pixels of each other (no tear).
    double smallest = 1e9, largestStep = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            float u0, v0, u1, v1, u2, v2;
            source(i + 0.5f, j + 0.5f, &u0, &v0);
            source(i + 1.5f, j + 0.5f, &u1, &v1);
            source(i + 0.5f, j + 1.5f, &u2, &v2);
            const double det = double(u1 - u0) * (v2 - v0) - double(v1 - v0) * (u2 - u0);
            smallest = std::min(smallest, det);
            largestStep = std::max({largestStep, std::hypot(u1 - u0 - 1.0, v1 - v0),
                                    std::hypot(u2 - u0, v2 - v0 - 1.0)});
        }
    EXPECT_GT(smallest, 0.2) << "a fold";
    EXPECT_LT(largestStep, 1.0) << "a tear";
    // Nothing moves on the box's rim, so nothing past it is needed or changed.
    double rim = 0;
    auto still = [&](float u, float v) {
        float su, sv;
        source(u, v, &su, &sv);
        rim = std::max(rim, double(std::hypot(su - u, sv - v)));
    };
    for (int i = 0; i <= w; ++i) still(float(i), 0), still(float(i), float(h));
    for (int j = 0; j <= h; ++j) still(0, float(j)), still(float(w), float(j));
    EXPECT_LT(rim, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Faces, ShapeWarpTest,
    ::testing::Values(WarpCase{"allAtFull", [](Layout&) {}, AllAt(1, 1)},
                      WarpCase{"allAtFullChinShorter", [](Layout&) {}, AllAt(1, 0)},
                      // The face filling its box: the warps find little room.
                      WarpCase{"tightBox",
                               [](Layout& l) {
                                   l.faceRu = 0.45;
                                   l.faceRv = 0.46;
                                   l.faceCv = 0.5;
                                   l.hairline = 0.1;
                               },
                               AllAt(1, 1)},
                      WarpCase{"eyesCloseToTheBrows",
                               [](Layout& l) {
                                   l.browV = 0.39;
                                   l.eyeRv = 0.04;
                               },
                               AllAt(1, 1)}),
    [](const ::testing::TestParamInfo<WarpCase>& info) { return std::string(info.param.name); });

}  // namespace
