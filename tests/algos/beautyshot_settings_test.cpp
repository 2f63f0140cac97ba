// Each face beauty setting on a drawn face: it moves its own measure by about its
// amount, grows with its level, changes nothing outside the face box, does the same
// in every rotation, and leaves a face whose feature it cannot find unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BeautyShot.h"
#include "algo_test_images.h"
#include "beautyshot_offscreen.h"
#include "beauty_face.h"

using algo_test::TestImage;
using beauty_test::Box;
using beauty_test::Layout;
using beauty_test::Measures;
using beauty_test::Placement;
using beauty_test::Planes;

namespace {

constexpr int kSide = 640;
// The drawing's box: 360 x 440 upright, the head with room around it; shifted
// along the face's height by down pixels.
Placement PlaceFace(int rotation, int down = 0) {
    const Placement upright{140, 100 + down, 360, 440, 0};
    Placement at = upright;
    at.rotation = rotation;
    const Placement picture{0, 0, kSide, kSide, rotation};
    double x0, y0, x1, y1;
    picture.ToPicture(upright.left, upright.top, &x0, &y0);
    picture.ToPicture(upright.left + upright.width, upright.top + upright.height, &x1, &y1);
    at.left = static_cast<int>(std::min(x0, x1));
    at.top = static_cast<int>(std::min(y0, y1));
    at.width = static_cast<int>(std::abs(x1 - x0));
    at.height = static_cast<int>(std::abs(y1 - y0));
    return at;
}


Planes PlanesOf(TestImage& image) {
    return Planes{image.luma.data(), image.chroma.data(), static_cast<int>(image.image.stride[0]),
                  image.width(), image.height()};
}

using Settings = std::vector<std::pair<MInt32, MInt32>>;  // key, level

// One call as the plugin makes it: create, initialise, set each feature, process
// with the face's box (by default the detected one; none, when foundFaces is given
// for the faces the library finds) and the rotation, release.
TestImage Retouch(TestImage& source, const Placement& at, const Settings& settings,
                  const Layout& layout = Layout{}, BeautyShotFaces* foundFaces = nullptr,
                  const Box* givenBox = nullptr) {
    TestImage out(source.width(), source.height(), AlgoMultiCams::VO_IMAGE_FORMAT_NV12, 32);
    BeautyShot_Image_Algorithm* object = nullptr;
    EXPECT_EQ(Create_BeautyShot_Image_Algorithm(BEAUTYSHOT_IMAGE_ALGORITHM_ID, &object), MOK);
    if (object == nullptr) return out;
    EXPECT_EQ(object->Init(BEAUTYSHOT_IMAGE_ALGORITHM_ID, 0), MOK);
    for (const auto& [key, level] : settings) EXPECT_EQ(object->SetFeatureLevel(key, level), MOK);
    ASVL_OFFSCREEN in = algo_test::BeautyOffscreen(source), dst = algo_test::BeautyOffscreen(out);
    BeautyShotFaces faces{}, found{};
    if (foundFaces == nullptr) {
        const Box face = givenBox != nullptr ? *givenBox : beauty_test::DetectedFace(at, layout);
        faces.count = 1;
        faces.face[0] = {face.left, face.top, face.right, face.bottom};
    }
    EXPECT_EQ(object->Process(&in, &dst, &faces, foundFaces != nullptr ? foundFaces : &found,
                              at.rotation, 0),
              MOK);
    object->UnInit();
    object->Release();
    return out;
}

TestImage Draw(const Placement& at, const Layout& layout = Layout{}) {
    TestImage picture(kSide, kSide, AlgoMultiCams::VO_IMAGE_FORMAT_NV12, 32);
    beauty_test::DrawFace(PlanesOf(picture), at, layout);
    return picture;
}

Measures MeasureOf(TestImage& picture, const Placement& at, const Layout& layout) {
    return beauty_test::Measure(beauty_test::Reader(PlanesOf(picture), at), layout);
}

// Luma and chroma bytes outside the region that differ.
int ChangedOutside(TestImage& a, TestImage& b, const Box& region) {
    int changed = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            if (region.Contains(x, y)) continue;
            changed += a.Y(x, y) != b.Y(x, y);
            if ((x & 1) == 0 && (y & 1) == 0)
                changed += a.C(x, y, 0) != b.C(x, y, 0) || a.C(x, y, 1) != b.C(x, y, 1);
        }
    return changed;
}

// The face's height from hairline to chin, in shares of the box's height.
double FaceHeight(const Layout& l) { return l.chin() - l.hairline; }

struct SettingCase {
    const char* name;
    MInt32 key;
    MInt32 neutral;  // the level that changes nothing
    MInt32 full;     // the level whose effect is checked
    // The setting's measure as a change from the untouched picture, in the units
    // of its amount (a ratio, a share of the face's size).
    std::function<double(const Measures& before, const Measures& after, const Layout&)> change;
    double low, high;  // expected at full
};

void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.name; }

class BeautySettingTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(BeautySettingTest, MovesItsMeasureByAboutItsAmount) {
    const SettingCase& c = GetParam();
    const Placement at = PlaceFace(0);
    const Layout layout;
    TestImage source = Draw(at, layout);
    const Measures before = MeasureOf(source, at, layout);

    TestImage neutral = Retouch(source, at, {{c.key, c.neutral}});
    EXPECT_EQ(neutral.luma, source.luma) << "the neutral level changes nothing";
    EXPECT_EQ(neutral.chroma, source.chroma);

    TestImage half = Retouch(source, at, {{c.key, (c.neutral + c.full) / 2}});
    TestImage full = Retouch(source, at, {{c.key, c.full}});
    const double atHalf = c.change(before, MeasureOf(half, at, layout), layout);
    const double atFull = c.change(before, MeasureOf(full, at, layout), layout);
    EXPECT_GE(atFull, c.low);
    EXPECT_LE(atFull, c.high);
    // The strength grows with the level: half way gives a clear part of the whole.
    EXPECT_GT(std::abs(atHalf), 0.25 * std::abs(atFull)) << "at half: " << atHalf;
    EXPECT_LT(std::abs(atHalf), 0.8 * std::abs(atFull)) << "at half: " << atHalf;
    EXPECT_EQ(ChangedOutside(source, full, beauty_test::DetectedFace(at, layout)), 0);
}

const SettingCase kSettingCases[] = {SettingCase{"enlargeEye", BEAUTY_FEATURE_ENLARGE_EYE, 0, 100,
                                  [](const Measures& b, const Measures& a, const Layout&) {
                                      return a.eyeWidth / b.eyeWidth - 1;
                                  },
                                  0.11, 0.20},
                      SettingCase{"enlargeEyeArea", BEAUTY_FEATURE_ENLARGE_EYE, 0, 100,
                                  [](const Measures& b, const Measures& a, const Layout&) {
                                      return a.eyeArea / b.eyeArea - 1;
                                  },
                                  0.22, 0.42},
                      SettingCase{"slimFace", BEAUTY_FEATURE_SLIM_FACE, 0, 100,
                                  [](const Measures& b, const Measures& a, const Layout&) {
                                      return a.cheekWidth / b.cheekWidth - 1;
                                  },
                                  -0.09, -0.06},
                      SettingCase{"nose", BEAUTY_FEATURE_NOSE, 0, 100,
                                  [](const Measures& b, const Measures& a, const Layout&) {
                                      return a.noseWidth / b.noseWidth - 1;
                                  },
                                  -0.12, -0.07},
                      SettingCase{"chinLonger", BEAUTY_FEATURE_CHIN, 50, 100,
                                  [](const Measures& b, const Measures& a, const Layout& l) {
                                      return (a.chinLength - b.chinLength) / FaceHeight(l);
                                  },
                                  0.035, 0.055},
                      SettingCase{"chinShorter", BEAUTY_FEATURE_CHIN, 50, 0,
                                  [](const Measures& b, const Measures& a, const Layout& l) {
                                      return (a.chinLength - b.chinLength) / FaceHeight(l);
                                  },
                                  -0.055, -0.035},
                      SettingCase{"lips", BEAUTY_FEATURE_LIPS, 0, 100,
                                  [](const Measures& b, const Measures& a, const Layout&) {
                                      return a.lipSaturation / b.lipSaturation - 1;
                                  },
                                  0.4, 1.0},
                      SettingCase{"hairline", BEAUTY_FEATURE_HAIRLINE, 0, 100,
                                  [](const Measures& b, const Measures& a, const Layout& l) {
                                      return (a.hairline - b.hairline) / FaceHeight(l);
                                  },
                                  0.03, 0.05},
                      SettingCase{"eyeBrowDye", BEAUTY_FEATURE_EYEBROW_DYE, 0, 100,
                                  [](const Measures& b, const Measures& a, const Layout&) {
                                      return a.browLuma / b.browLuma - 1;
                                  },
                                  -0.45, -0.3}};

INSTANTIATE_TEST_SUITE_P(Settings, BeautySettingTest, ::testing::ValuesIn(kSettingCases),
                         [](const ::testing::TestParamInfo<SettingCase>& info) {
                             return std::string(info.param.name);
                         });

// Detectors frame a face more or less closely. However close the box, nothing
// outside it changes; a feature near its edge moves less, never the wrong way or
// further than with room.
struct BoxCase {
    const char* name;
    double margin, sides;  // of the face's height above and below, of its width aside
};

void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }

class BeautyBoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BeautyBoxTest, ChangesNothingOutsideTheBox) {
    const BoxCase& box = GetParam();
    const Placement at = PlaceFace(0);
    const Layout layout;
    const Box given = beauty_test::DetectedFace(at, layout, box.margin, box.sides);
    TestImage source = Draw(at, layout);
    const Measures before = MeasureOf(source, at, layout);
    for (const SettingCase& c : kSettingCases) {
        TestImage out = Retouch(source, at, {{c.key, c.full}}, layout, nullptr, &given);
        EXPECT_EQ(ChangedOutside(source, out, given), 0) << c.name;
        const double change = c.change(before, MeasureOf(out, at, layout), layout);
        EXPECT_GE(change * c.high, 0) << c.name << ": the setting's own way";
        EXPECT_LE(std::abs(change), 1.05 * std::max(std::abs(c.low), std::abs(c.high))) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, BeautyBoxTest,
                         ::testing::Values(BoxCase{"close", 0.02, 0.02}, BoxCase{"loose", 0.3, 0.25},
                                           BoxCase{"cutsHairlineAndChin", -0.145, 0.0}),
                         [](const ::testing::TestParamInfo<BoxCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(BeautySettings, LipsKeepTheirColourOffTheSkin) {
    const Placement at = PlaceFace(0);
    const Layout layout;
    TestImage source = Draw(at, layout);
    TestImage out = Retouch(source, at, {{BEAUTY_FEATURE_LIPS, 100}});
    EXPECT_LT(MeasureOf(out, at, layout).lipSkinChange, 0.05) << "the skin around the lips";
    EXPECT_EQ(out.luma, source.luma) << "the lips' colour, not their light";
}

// The face narrows around the eyes, not through them.
TEST(BeautySettings, SlimmingKeepsTheEyes) {
    const Placement at = PlaceFace(0);
    const Layout layout;
    TestImage source = Draw(at, layout);
    TestImage out = Retouch(source, at, {{BEAUTY_FEATURE_SLIM_FACE, 100}});
    const double change =
        MeasureOf(out, at, layout).eyeWidth / MeasureOf(source, at, layout).eyeWidth - 1;
    EXPECT_LT(std::abs(change), 0.02);
}

// A warp moves the skin by fractions of a pixel: its grain must survive the
// resampling (a bilinear one keeps under three quarters of it here).
TEST(BeautySettings, WarpsKeepTheSkinsGrain) {
    const Placement at = PlaceFace(0);
    const Layout layout;
    TestImage source = Draw(at, layout);
    TestImage out = Retouch(source, at, {{BEAUTY_FEATURE_SLIM_FACE, 100}});
    const double kept =
        MeasureOf(out, at, layout).skinGrain / MeasureOf(source, at, layout).skinGrain;
    EXPECT_GT(kept, 0.8);
}

TEST(BeautySettings, BrowsKeepTheirTexture) {
    const Placement at = PlaceFace(0);
    const Layout layout;
    TestImage source = Draw(at, layout);
    TestImage out = Retouch(source, at, {{BEAUTY_FEATURE_EYEBROW_DYE, 100}});
    const double before = MeasureOf(source, at, layout).browTexture;
    const double after = MeasureOf(out, at, layout).browTexture;
    EXPECT_GT(after, 0.8 * before);
    EXPECT_LT(after, 1.25 * before);
}

const Settings kAllAtFull = {{BEAUTY_FEATURE_SKIN_SMOOTH, 100}, {BEAUTY_FEATURE_ENLARGE_EYE, 100},
                             {BEAUTY_FEATURE_SLIM_FACE, 100},   {BEAUTY_FEATURE_NOSE, 100},
                             {BEAUTY_FEATURE_CHIN, 100},        {BEAUTY_FEATURE_LIPS, 100},
                             {BEAUTY_FEATURE_HAIRLINE, 100},    {BEAUTY_FEATURE_EYEBROW_DYE, 100}};

// How far a turned picture is from the upright one turned: the most any byte
// differs, and the pixels that differ at all.
struct Difference {
    int most = 0, pixels = 0;
};

Difference TurnedDifference(TestImage& upright, TestImage& turned, int rotation) {
    const Placement picture{0, 0, kSide, kSide, rotation};
    Difference d;
    for (int v = 0; v < kSide; ++v)
        for (int u = 0; u < kSide; ++u) {
            double x, y;
            picture.ToPicture(u + 0.5, v + 0.5, &x, &y);
            const int tx = static_cast<int>(x), ty = static_cast<int>(y);
            int most = std::abs(upright.Y(u, v) - turned.Y(tx, ty));
            for (int k = 0; k < 2; ++k)
                most = std::max(most, std::abs(upright.C(u, v, k) - turned.C(tx, ty, k)));
            d.pixels += most > 0;
            d.most = std::max(d.most, most);
        }
    return d;
}

class BeautyRotationTest : public ::testing::TestWithParam<int> {};

// The face drawn turned, with the rotation that stands it upright, comes out as the
// upright face's result turned the same way.
TEST_P(BeautyRotationTest, RetouchesATurnedFaceAsTheUprightOne) {
    const Placement upright = PlaceFace(0), turned = PlaceFace(GetParam());
    TestImage source = Draw(upright), turnedSource = Draw(turned);
    TestImage out = Retouch(source, upright, kAllAtFull);
    TestImage turnedOut = Retouch(turnedSource, turned, kAllAtFull);
    const Difference d = TurnedDifference(out, turnedOut, GetParam());
    EXPECT_LE(d.most, 1) << "rounding at most";
    EXPECT_LT(d.pixels, kSide * kSide / 500);
    EXPECT_EQ(ChangedOutside(turnedSource, turnedOut, beauty_test::DetectedFace(turned, Layout{})),
              0);
}

// Without face input: the library finds the turned face (a head above its neck,
// whichever way it looks up) where it finds the upright one, and retouches it alike.
TEST_P(BeautyRotationTest, FindsATurnedFaceAsTheUprightOne) {
    const Placement upright = PlaceFace(0), turned = PlaceFace(GetParam());
    Layout layout;
    layout.neck = true;
    TestImage source = Draw(upright, layout), turnedSource = Draw(turned, layout);
    BeautyShotFaces found{}, turnedFound{};
    TestImage out = Retouch(source, upright, kAllAtFull, layout, &found);
    TestImage turnedOut = Retouch(turnedSource, turned, kAllAtFull, layout, &turnedFound);
    ASSERT_EQ(found.count, 1);
    ASSERT_EQ(turnedFound.count, 1);
    // The whole picture turns with the face.
    const Placement picture{0, 0, kSide, kSide, GetParam()};
    double x0, y0, x1, y1;
    picture.ToPicture(found.face[0].left, found.face[0].top, &x0, &y0);
    picture.ToPicture(found.face[0].right, found.face[0].bottom, &x1, &y1);
    EXPECT_EQ(turnedFound.face[0].left, static_cast<int>(std::min(x0, x1)));
    EXPECT_EQ(turnedFound.face[0].top, static_cast<int>(std::min(y0, y1)));
    EXPECT_EQ(turnedFound.face[0].right, static_cast<int>(std::max(x0, x1)));
    EXPECT_EQ(turnedFound.face[0].bottom, static_cast<int>(std::max(y0, y1)));
    const Difference d = TurnedDifference(out, turnedOut, GetParam());
    EXPECT_LE(d.most, 1) << "rounding at most";
    EXPECT_LT(d.pixels, kSide * kSide / 500);
    EXPECT_GT(MeasureOf(out, upright, layout).eyeWidth,
              1.1 * MeasureOf(source, upright, layout).eyeWidth)
        << "the found face is retouched";
}

INSTANTIATE_TEST_SUITE_P(Rotations, BeautyRotationTest, ::testing::Values(90, 180, 270),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "rotation" + std::to_string(info.param);
                         });

struct MissingFeature {
    const char* name;
    void (*change)(Layout&);
    MInt32 key, level;
    int down = 0;  // the face moved down the picture by this many pixels
};

void PrintTo(const MissingFeature& c, std::ostream* out) { *out << c.name; }

class BeautyMissingFeatureTest : public ::testing::TestWithParam<MissingFeature> {};

// A face whose feature is not there, or lies past the box, is left as it is.
TEST_P(BeautyMissingFeatureTest, LeavesTheFaceUnchanged) {
    const MissingFeature& c = GetParam();
    const Placement at = PlaceFace(0, c.down);
    Layout layout;
    c.change(layout);
    TestImage source = Draw(at, layout);
    TestImage out = Retouch(source, at, {{c.key, c.level}}, layout);
    EXPECT_EQ(out.luma, source.luma);
    EXPECT_EQ(out.chroma, source.chroma);
}

INSTANTIATE_TEST_SUITE_P(
    Faces, BeautyMissingFeatureTest,
    ::testing::Values(
        MissingFeature{"noEyes", [](Layout& l) { l.eyes = false; }, BEAUTY_FEATURE_ENLARGE_EYE,
                       100},
        MissingFeature{"noBrows", [](Layout& l) { l.brows = false; }, BEAUTY_FEATURE_EYEBROW_DYE,
                       100},
        MissingFeature{"noLips", [](Layout& l) { l.lips = false; }, BEAUTY_FEATURE_LIPS, 100},
        MissingFeature{"noShadedNose", [](Layout& l) { l.nose = false; }, BEAUTY_FEATURE_NOSE, 100},
        MissingFeature{"baldAgainstALightWall",
                       [](Layout& l) {
                           l.hair = false;
                           l.background = {200, 140, 118};
                       },
                       BEAUTY_FEATURE_HAIRLINE, 100},
        // The picture cut at the hairline, or at the chin.
        MissingFeature{"hairlineAboveThePicture", [](Layout&) {}, BEAUTY_FEATURE_HAIRLINE, 100,
                       -230},
        MissingFeature{"chinAtThePictureBottom", [](Layout&) {}, BEAUTY_FEATURE_CHIN, 100, 144},
        MissingFeature{"noEyesForTheNose", [](Layout& l) { l.eyes = false; }, BEAUTY_FEATURE_NOSE,
                       100}),
    [](const ::testing::TestParamInfo<MissingFeature>& info) {
        return std::string(info.param.name);
    });

// Skin going on into the neck: the chin is found by the shadow under it.
TEST(BeautySettings, FindsTheChinAboveANeck) {
    const Placement at = PlaceFace(0);
    Layout layout;
    layout.neck = true;
    TestImage source = Draw(at, layout);
    TestImage out = Retouch(source, at, {{BEAUTY_FEATURE_CHIN, 100}}, layout);
    const double change =
        (MeasureOf(out, at, layout).chinLength - MeasureOf(source, at, layout).chinLength) /
        FaceHeight(layout);
    EXPECT_GT(change, 0.03);
    EXPECT_LT(change, 0.055);
}

}  // namespace
