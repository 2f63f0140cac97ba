/*
 * Draws synthetic portraits, ovals and noise pictures, runs them through a BeautyShot object and
 * compares the resulting luma, chroma and face boxes with the source. The base fixture creates the
 * object and releases it, and its retouch helper wraps one whole cycle of init, set level, process
 * and uninit, leaving the reported faces in a shared member that the tests read next.
 * Parameterised suites build on that fixture for feature edges, given faces, face search, odd
 * picture sizes and refused arguments. The random generators have fixed seeds, so a picture drawn
 * twice comes out the same. Further tests drive the object directly to check call order, levels
 * and the positions of its virtual functions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "BeautyShot.h"
#include "algo_test_images.h"
#include "beautyshot_offscreen.h"

using algo_test::TestImage;
using algo_test::Texture;

namespace {

// The face, eye and sampling rectangles below and in the tests are absolute pixel positions inside
// this 320 x 240 picture, so a change of size means checking them all.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// A skin-coloured face with a dark eye of neutral colour on it, on a grey background.
constexpr int kFaceLeft = 100, kFaceTop = 60, kFaceRight = 220, kFaceBottom = 200;
// The eye is 30 x 15 pixels and lies wholly inside the face. Tests that measure grain on skin pick
// rectangles clear of it, because its edge would count as grain.
constexpr int kEyeLeft = 130, kEyeTop = 100, kEyeRight = 160, kEyeBottom = 115;

// Right and bottom are exclusive, as in the other boxes here: columns 100 to 219 and rows 60 to
// 199 are face, which makes 120 x 140 pixels.
bool InFace(int x, int y) {
    return x >= kFaceLeft && x < kFaceRight && y >= kFaceTop && y < kFaceBottom;
}

TestImage Portrait(uint32_t format = AlgoMultiCams::VO_IMAGE_FORMAT_NV12) {
    TestImage picture(kWidth, kHeight, format, 32);
    // The fixed seed makes each call return the same picture, so one test can draw it again and
    // compare results.
    std::mt19937 random(3);
    // With bases of 40, 120 and 170 the luma stays between 28 and 182, so the cast to uint8_t
    // below cannot wrap.
    std::uniform_int_distribution<int> grain(-12, 12);
    // The two chroma components swap places with the format: for NV12 component 0 is Cb, otherwise
    // it is Cr.
    bool cbFirst = format == AlgoMultiCams::VO_IMAGE_FORMAT_NV12;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            bool eye = x >= kEyeLeft && x < kEyeRight && y >= kEyeTop && y < kEyeBottom;
            int base = eye ? 40 : (InFace(x, y) ? 170 : 120);
            picture.Y(x, y) = static_cast<uint8_t>(base + grain(random));
            bool skin = InFace(x, y) && !eye;
            int cb = skin ? 110 : 128;
            int cr = skin ? 150 : 128;
            picture.C(x, y, 0) = static_cast<uint8_t>(cbFirst ? cb : cr);
            picture.C(x, y, 1) = static_cast<uint8_t>(cbFirst ? cr : cb);
        }
    }
    return picture;
}

// A destination with the portrait's geometry.
TestImage Blank() {
    return TestImage(kWidth, kHeight, AlgoMultiCams::VO_IMAGE_FORMAT_NV12, 32);
}


// Mean absolute step between horizontal neighbours inside a rectangle.
double Grain(const TestImage& picture, int left, int top, int right, int bottom) {
    // Steps are counted between pairs, so a rectangle of 40 x 50 pixels gives 39 * 50 = 1950 of
    // them. It must be at least two pixels wide and one high; otherwise the division is 0 / 0 and
    // the NaN fails any less-than check. Edges inside the rectangle count as well as noise, so
    // callers choose flat areas.
    double sum = 0;
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x + 1 < right; ++x, ++n)
            sum += std::abs(picture.Y(x + 1, y) - picture.Y(x, y));
    return sum / n;
}

// Right and bottom are exclusive and the rectangle must not be empty, since its area is the
// divisor.
double Mean(const TestImage& picture, int left, int top, int right, int bottom) {
    double sum = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) sum += picture.Y(x, y);
    return sum / ((right - left) * (bottom - top));
}

// Owns one algorithm object per test and checks that its memory is given back. Tests that call the
// object directly may leave it initialised, and the release in TearDown then has to return
// everything.
class BeautyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Counted before the object exists, so that the object itself is part of what TearDown
        // expects to be returned.
        liveBefore = MPBase_LiveBlocks();
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, which is
        // why the pointer is checked there.
        ASSERT_EQ(Create_BeautyShot_Image_Algorithm(BEAUTYSHOT_IMAGE_ALGORITHM_ID, &object), MOK);
        ASSERT_NE(object, nullptr);
    }
    void TearDown() override {
        // The pointer is null when creation failed or when a test has released the object itself;
        // a second release must not happen. The block count is compared after this step because
        // the object's own memory has to be gone first.
        if (object != nullptr) object->Release();
        EXPECT_EQ(MPBase_LiveBlocks(), liveBefore) << "working memory returned";
    }
    // Initialise with the skin level and retouch source into destination.
    MRESULT Retouch(TestImage& source, TestImage& destination, int skinLevel,
                    BeautyShotFaces* facesIn = nullptr, MInt32 region = 0) {
        // Each call starts from a fresh Init, so a level set by an earlier call in the same test
        // does not carry over. If Init fails, facesOut keeps what it held before.
        MRESULT result = object->Init(BEAUTYSHOT_IMAGE_ALGORITHM_ID, 0);
        if (result != MOK) return result;
        object->SetFeatureLevel(BEAUTY_FEATURE_SKIN_SMOOTH, skinLevel);
        ASVL_OFFSCREEN in = algo_test::BeautyOffscreen(source);
        ASVL_OFFSCREEN out = algo_test::BeautyOffscreen(destination);
        // An empty record, with a count of zero, stands in when the caller gives no faces; the
        // library then looks for faces itself.
        BeautyShotFaces emptyIn{};
        result = object->Process(&in, &out, facesIn != nullptr ? facesIn : &emptyIn, &facesOut, 0,
                                 region);
        // Runs after a failed Process too, so the next Init starts from the same state. The result
        // returned is still that of Process.
        object->UnInit();
        return result;
    }

    BeautyShot_Image_Algorithm* object = nullptr;
    // Filled by the latest Process call; tests read it after Retouch returns.
    BeautyShotFaces facesOut{};
    size_t liveBefore = 0;
};

// No faces are given, so this covers the search as well as the smoothing: the box reported must
// reach to within 4 pixels of the drawn face on the left and right.
TEST_F(BeautyTest, SmoothsTheSkinAndKeepsItsEdges) {
    TestImage source = Portrait();
    TestImage out = Blank();
    ASSERT_EQ(Retouch(source, out, 80), MOK);
    // Cheek: the grain is mostly gone.
    EXPECT_LT(Grain(out, 170, 140, 210, 190), 0.5 * Grain(source, 170, 140, 210, 190));
    // The eye stays dark against the skin.
    double contrastBefore = Mean(source, 140, 150, 200, 190) -
                            Mean(source, kEyeLeft + 4, kEyeTop + 3, kEyeRight - 4, kEyeBottom - 3);
    // The eye is sampled 4 pixels in from its sides and 3 from its top and bottom, so blur right
    // at the outline is left out. Skin of about 170 against an eye of about 40 gives a contrast
    // near 130, of which more than 90 percent, about 117, must remain.
    double contrastAfter = Mean(out, 140, 150, 200, 190) -
                           Mean(out, kEyeLeft + 4, kEyeTop + 3, kEyeRight - 4, kEyeBottom - 3);
    EXPECT_GT(contrastAfter, 0.9 * contrastBefore);
    // Not skin: untouched, chroma included.
    EXPECT_EQ(Grain(out, 0, 0, 80, kHeight), Grain(source, 0, 0, 80, kHeight));
    EXPECT_EQ(out.chroma, source.chroma);
    ASSERT_EQ(facesOut.count, 1);
    EXPECT_LE(facesOut.face[0].left, kFaceLeft + 4);
    EXPECT_GE(facesOut.face[0].right, kFaceRight - 4);
}

// A feature drawn on the face with its own grain: an ellipse.
struct Feature {
    // Used as the suffix of the test name as well as in failure messages.
    const char* name;
    int cx, cy, rx, ry;
    int luma, cb, cr;
};

// gtest finds this overload by argument-dependent lookup and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const Feature& feature, std::ostream* out) {
    *out << feature.name;
}

class BeautyEdgeTest : public BeautyTest, public ::testing::WithParamInterface<Feature> {
  protected:
    // Signed distance in pixels from the outline, negative inside (near enough).
    static double Distance(const Feature& f, double x, double y) {
        // The normalised radius less one, scaled by the shorter radius, is exact on the shorter
        // axis and too small along the longer one. For radii 14 and 6, a point 3 pixels above the
        // top has v = 9 / 6 = 1.5 and gives 3, while a point 7 pixels past the side has u = 1.5
        // and gives 3 as well.
        double u = (x - f.cx) / f.rx, v = (y - f.cy) / f.ry;
        return (std::sqrt(u * u + v * v) - 1) * std::min(f.rx, f.ry);
    }
    // Mean luma just outside the outline minus just inside.
    static double Contrast(const Feature& f, const TestImage& picture) {
        double outer = 0, inner = 0;
        int outerCount = 0, innerCount = 0;
        // The window reaches 5 pixels past the ellipse, enough for the outer band above and below.
        // At the sides the band would run further, since distances there are underestimated, and
        // the window cuts it off.
        for (int y = f.cy - f.ry - 5; y <= f.cy + f.ry + 5; ++y)
            for (int x = f.cx - f.rx - 5; x <= f.cx + f.rx + 5; ++x) {
                double d = Distance(f, x + 0.5, y + 0.5);
                // One pixel on either side of the outline is skipped, as pixels there mix both
                // colours. The result is positive for a feature darker than its surroundings.
                if (d > 1 && d < 4) {
                    outer += picture.Y(x, y);
                    ++outerCount;
                } else if (d < -1 && d > -4) {
                    inner += picture.Y(x, y);
                    ++innerCount;
                }
            }
        return outer / outerCount - inner / innerCount;
    }
};

// Draws one more feature onto the portrait and retouches at level 100. The features stay clear of
// the portrait's own eye and of the cheek rectangle, x 105 to 125 and y 130 to 190, where the
// grain is measured.
TEST_P(BeautyEdgeTest, FullStrengthKeepsTheFeatureSharp) {
    const Feature& f = GetParam();
    TestImage source = Portrait();
    std::mt19937 random(5);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (Distance(f, x + 0.5, y + 0.5) < 0)
                source.Y(x, y) = static_cast<uint8_t>(f.luma + grain(random));
            // Four pixels share one chroma sample, so the centre of their 2 x 2 block decides for
            // all of them. For x = 6 and x = 7 alike this tests 7.0, and no later write can undo
            // an earlier one with another answer.
            if (Distance(f, (x & ~1) + 1.0, (y & ~1) + 1.0) < 0) {
                source.C(x, y, 0) = static_cast<uint8_t>(f.cb);
                source.C(x, y, 1) = static_cast<uint8_t>(f.cr);
            }
        }
    TestImage out = Blank();
    BeautyShotFaces faces{};
    faces.count = 1;
    // The box is given so that the outcome does not hang on whether the search accepts a face with
    // these features.
    faces.face[0] = {kFaceLeft, kFaceTop, kFaceRight, kFaceBottom};
    ASSERT_EQ(Retouch(source, out, 100, &faces), MOK);
    // The eye starts with a contrast of about 170 - 50 = 120 and must keep more than 114; the
    // mouth starts at about 60 and must keep more than 57.
    EXPECT_GT(Contrast(f, out), 0.95 * Contrast(f, source));
    EXPECT_LT(Grain(out, 105, 130, 125, 190), 0.5 * Grain(source, 105, 130, 125, 190))
        << "the cheek is smoothed";
}

// A dark eye of neutral colour; a mouth less dark, coloured like the skin, as lips are.
INSTANTIATE_TEST_SUITE_P(Features, BeautyEdgeTest,
                         ::testing::Values(Feature{"eye", 185, 100, 14, 6, 50, 128, 128},
                                           Feature{"mouth", 160, 170, 24, 7, 110, 118, 165}),
                         [](const ::testing::TestParamInfo<Feature>& info) {
                             // gtest appends this to the test name, so names must be unique within
                             // the suite and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(BeautyTest, StrengthFollowsTheSkinSmoothLevel) {
    TestImage source = Portrait();
    // Starts at the source's grain. Level 0 leaves the picture as it was, so level 30 is measured
    // against the source and level 90 against level 30.
    double previous = Grain(source, 170, 140, 210, 190);
    for (int level : {0, 30, 90}) {
        TestImage out = Blank();
        ASSERT_EQ(Retouch(source, out, level), MOK) << level;
        double grain = Grain(out, 170, 140, 210, 190);
        if (level == 0) {
            EXPECT_EQ(out.luma, source.luma) << "level 0 changes nothing";
        } else {
            EXPECT_LT(grain, previous) << "level " << level;
        }
        previous = grain;
    }
}

// One set of face boxes handed to the library. Boxes may reach past the picture, and the test then
// expects them back clipped to it.
struct GivenFaces {
    const char* name;
    std::vector<std::array<int, 4>> faces;  // left, top, right, bottom
};

void PrintTo(const GivenFaces& faces, std::ostream* out) {
    *out << faces.name;
}

class BeautyFacesTest : public BeautyTest, public ::testing::WithParamInterface<GivenFaces> {};

// Skin goes on past the given faces, so smoothing beyond them would show.
TEST_P(BeautyFacesTest, ChangesNothingOutsideTheGivenFaces) {
    TestImage source = Portrait();
    TestImage out = Blank();
    BeautyShotFaces faces{};
    // The count serves as the index of the next free record and ends up as the number of faces, so
    // the order of the list is kept for the comparison with the output below.
    for (const auto& f : GetParam().faces) faces.face[faces.count++] = {f[0], f[1], f[2], f[3]};
    ASSERT_EQ(Retouch(source, out, 100, &faces), MOK);

    // Tests the boxes as given, without clipping. Negative bounds do no harm because the
    // coordinates asked about lie inside the picture.
    auto given = [&](int x, int y) {
        for (const auto& f : GetParam().faces)
            if (x >= f[0] && x < f[2] && y >= f[1] && y < f[3]) return true;
        return false;
    };
    // Differences are summed and checked once, so that a broken result gives one failure and not
    // up to 76800 of them.
    int changedOutside = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            changedOutside += !given(x, y) && out.Y(x, y) != source.Y(x, y);
    EXPECT_EQ(changedOutside, 0);
    EXPECT_EQ(out.chroma, source.chroma);

    ASSERT_EQ(facesOut.count, faces.count) << "each face retouched";
    for (int i = 0; i < faces.count; ++i) {
        const auto& f = faces.face[i];
        const auto& o = facesOut.face[i];
        // For the box -20, -20, 130, 90 the reported face must be 0, 0, 130, 90.
        int left = std::max(f.left, 0), top = std::max(f.top, 0);
        int right = std::min(f.right, kWidth), bottom = std::min(f.bottom, kHeight);
        EXPECT_EQ(o.left, left) << i;
        EXPECT_EQ(o.top, top) << i;
        EXPECT_EQ(o.right, right) << i;
        EXPECT_EQ(o.bottom, bottom) << i;
        // The skin inside the face, clear of the box's rim, is smoothed.
        left = std::max(left, kFaceLeft) + 4, top = std::max(top, kFaceTop) + 4;
        // The sampled area is the overlap of box and skin, shrunk by 4 pixels a side. For the box
        // past the corner that is x 104 to 126 and y 64 to 86. None of the boxes takes in the
        // portrait's eye, whose edge would raise the grain.
        right = std::min(right, kFaceRight) - 4, bottom = std::min(bottom, kFaceBottom) - 4;
        EXPECT_LT(Grain(out, left, top, right, bottom),
                  0.6 * Grain(source, left, top, right, bottom))
            << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faces, BeautyFacesTest,
    ::testing::Values(GivenFaces{"insideTheSkin", {{160, 130, 210, 190}}},
                      GivenFaces{"pastTheCorner", {{-20, -20, 130, 90}}},
                      GivenFaces{"two", {{105, 62, 150, 98}, {165, 130, 215, 195}}}),
    [](const ::testing::TestParamInfo<GivenFaces>& info) { return std::string(info.param.name); });

// Pictures that come without face input, drawn on a grey background with grain: a
// face is a skin oval with dark eyes of neutral colour and a mouth.
struct Oval {
    // Centre and radii in whole pixels. Radii must not be zero, as Contains divides by them.
    int cx, cy, rx, ry;
    // Points are passed as doubles, usually pixel or chroma sample centres, so the divisions by
    // the integer radii keep their fractions. A point exactly on the outline is outside.
    bool Contains(double x, double y) const {
        double u = (x - cx) / rx, v = (y - cy) / ry;
        return u * u + v * v < 1;
    }
};

constexpr int kSkinCb = 110, kSkinCr = 150;

// Paints the pixels inside with luma and grain, and the chroma of each sample whose
// centre is inside.
template <typename Inside>
void Paint(TestImage& picture, int luma, int cb, int cr, const Inside& inside) {
    // The seed depends on the colour, so layers painted over each other get different grain: 120 *
    // 7 + 128 = 968 for the background and 170 * 7 + 150 = 1340 for a face. Grain is drawn for
    // painted pixels alone, so the shape affects the sequence too.
    std::mt19937 random(static_cast<uint32_t>(luma * 7 + cr));
    std::uniform_int_distribution<int> grain(-12, 12);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            if (inside(x + 0.5, y + 0.5))
                picture.Y(x, y) = static_cast<uint8_t>(std::clamp(luma + grain(random), 0, 255));
            // Each chroma sample is written once, from the even pixel at the top left of its
            // block; the centre of the 2 x 2 block is one pixel further right and down.
            if ((x & 1) == 0 && (y & 1) == 0 && inside(x + 1.0, y + 1.0)) {
                picture.C(x, y, 0) = static_cast<uint8_t>(cb);
                picture.C(x, y, 1) = static_cast<uint8_t>(cr);
            }
        }
}

// Paint replaces what was there, so of two overlapping ovals the later one shows.
void PaintOval(TestImage& picture, int luma, int cb, int cr, const Oval& oval) {
    Paint(picture, luma, cb, cr, [&](double x, double y) { return oval.Contains(x, y); });
}

void PaintFace(TestImage& picture, const Oval& f, int cr = kSkinCr, bool features = true) {
    // The skin has to come first, because the eyes and mouth are painted over it.
    PaintOval(picture, 170, kSkinCb, cr, f);
    if (!features) return;
    // The offsets and radii are integer divisions. For a face at 160, 75 with radii 40 and 50 the
    // eyes sit at x 144 and 176, y 63, with radii 8 and 5, and the mouth at y 100 with radii 13
    // and 4. Much smaller faces would bring a radius down to zero.
    for (int side : {-1, 1})
        PaintOval(picture, 50, 128, 128,
                  Oval{f.cx + side * f.rx * 2 / 5, f.cy - f.ry / 4, f.rx / 5, f.ry / 10});
    PaintOval(picture, 110, 118, 165, Oval{f.cx, f.cy + f.ry / 2, f.rx / 3, f.ry / 12});
}

// A skin neck from the face's chin to the bottom of the picture, widening to bare
// shoulders of half width shoulders below the chin.
void PaintNeck(TestImage& picture, const Oval& f, int shoulders, int cr = kSkinCr) {
    // The neck starts at the middle of the face, so the face must be painted afterwards to cover
    // its upper part. With radii 40 and 50 at y 75 the chin is at 125 and the shoulders begin at
    // 75 + 80 = 155. Passing half the face's radius as shoulders adds nothing to the neck's width.
    Paint(picture, 160, kSkinCb, cr, [&](double x, double y) {
        double away = std::abs(x - f.cx);
        return (away < f.rx / 2 && y >= f.cy) || (away < shoulders && y >= f.cy + f.ry * 8 / 5);
    });
}

TestImage Background() {
    TestImage picture(kWidth, kHeight, AlgoMultiCams::VO_IMAGE_FORMAT_NV12, 32);
    // The predicate accepts all points, so both luma and chroma of the whole picture are set
    // before anything else is painted.
    Paint(picture, 120, 128, 128, [](double, double) { return true; });
    return picture;
}

// Spans x 120 to 200 and y 25 to 125, which leaves room for the neck and shoulders below and for a
// detector's margin above.
constexpr Oval kFace{160, 75, 40, 50};
constexpr Oval kLeftFace{85, 70, 32, 40}, kRightFace{235, 70, 32, 40};

TestImage FaceOnShoulders() {
    TestImage picture = Background();
    PaintNeck(picture, kFace, 3 * kFace.rx);
    PaintFace(picture, kFace);
    return picture;
}

TestImage TwoFacesOnNecks() {
    TestImage picture = Background();
    for (const Oval& face : {kLeftFace, kRightFace}) {
        // A half width equal to the neck's own keeps the two figures apart: there are no shoulders
        // to join them into one area of skin.
        PaintNeck(picture, face, face.rx / 2);
        PaintFace(picture, face);
    }
    return picture;
}

// Skin whose chroma only the wider tones of region 2 take for skin.
TestImage DarkerFaceOnShoulders() {
    TestImage picture = Background();
    PaintNeck(picture, kFace, 3 * kFace.rx, 131);
    PaintFace(picture, kFace, 131);
    return picture;
}

TestImage OvalWithoutFeaturesOnShoulders() {
    TestImage picture = Background();
    // Same skin area as the picture with a face, so the missing eyes and mouth are the one thing
    // that tells the two apart.
    PaintNeck(picture, kFace, 3 * kFace.rx);
    PaintFace(picture, kFace, kSkinCr, false);
    return picture;
}

TestImage ScatteredSpecks() {
    TestImage picture = Background();
    Paint(picture, 170, kSkinCb, kSkinCr, [](double x, double y) {
        // Each cell of 24 x 20 pixels gets one speck of 8 x 6. The bounds and cell sizes are even,
        // so the chroma blocks cover exactly the same pixels as the luma.
        int u = static_cast<int>(x) % 24, v = static_cast<int>(y) % 20;
        return u >= 4 && u < 12 && v >= 6 && v < 12;
    });
    return picture;
}

TestImage SkinEverywhere() {
    TestImage picture = Background();
    Paint(picture, 170, kSkinCb, kSkinCr, [](double, double) { return true; });
    return picture;
}

// A picture to draw and the outcome expected from the search; an empty list of faces means that
// nothing may be found or changed.
struct FaceSearch {
    const char* name;
    // A function pointer, so the picture is drawn when the test runs and not when the suite is
    // registered.
    TestImage (*draw)();
    std::vector<Oval> faces;  // the faces drawn, that the library should find
    MInt32 region;
};

void PrintTo(const FaceSearch& search, std::ostream* out) {
    *out << search.name;
}

class BeautyFindTest : public BeautyTest, public ::testing::WithParamInterface<FaceSearch> {};

TEST_P(BeautyFindTest, SmoothsTheFacesItFindsAndNothingElse) {
    const FaceSearch& search = GetParam();
    TestImage source = search.draw();
    TestImage out = Blank();
    ASSERT_EQ(Retouch(source, out, 100, nullptr, search.region), MOK);

    // Found faces are reported as a face detector frames them: the skin's oval with
    // about a tenth of its size around it. Nothing changes outside that but for a
    // few pixels of the search grid.
    constexpr int kMargin = 4;
    // Tolerance around the oval at the sides, with the one above and below on the next line. For
    // radii 40 and 50 they are 0.2 * 40 + 4 = 12 and 0.24 * 50 + 4 = 16 pixels, so a face at 160,
    // 75 may change pixels from x 108 to 211 and y 9 to 140.
    auto aside = [](const Oval& f) { return 0.2 * f.rx + kMargin; };
    auto along = [](const Oval& f) { return 0.24 * f.ry + kMargin; };
    auto nearFace = [&](int x, int y) {
        for (const Oval& f : search.faces)
            if (std::abs(x + 0.5 - f.cx) < f.rx + aside(f) &&
                std::abs(y + 0.5 - f.cy) < f.ry + along(f))
                return true;
        return false;
    };
    // With no faces expected, nearFace is false everywhere and a single changed pixel fails the
    // check.
    int changedAway = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            changedAway += !nearFace(x, y) && out.Y(x, y) != source.Y(x, y);
    EXPECT_EQ(changedAway, 0);
    EXPECT_EQ(out.chroma, source.chroma);

    ASSERT_EQ(facesOut.count, static_cast<int>(search.faces.size()));
    for (const Oval& f : search.faces) {
        // A found box covers most of the oval's box and reaches past it by no more
        // than a detector's margins; above and beside the skin it leaves room, as a
        // detector's frame does.
        const int left = f.cx - f.rx, top = f.cy - f.ry, right = f.cx + f.rx, bottom = f.cy + f.ry;
        double covered = 0;
        int best = -1;
        // Boxes that reach past the tolerance are passed over, and of the rest the one with the
        // largest overlap is taken, so the library may report faces in any order.
        for (int i = 0; i < facesOut.count; ++i) {
            const auto& o = facesOut.face[i];
            if (o.left < left - aside(f) || o.top < top - along(f) || o.right > right + aside(f) ||
                o.bottom > bottom + along(f))
                continue;
            const double area = double(std::min(o.right, right) - std::max(o.left, left)) *
                                (std::min(o.bottom, bottom) - std::max(o.top, top));
            if (area > covered) covered = area, best = i;
        }
        // For the 80 x 100 box around the larger face more than 6800 of the 8000 pixels must be
        // covered. If no box fitted, covered is still 0 and this fails.
        EXPECT_GT(covered, 0.85 * (right - left) * (bottom - top)) << "face at " << f.cx;
        // Without a fitting box best is -1 and must not be used as an index.
        if (best >= 0) {
            const auto& o = facesOut.face[best];
            EXPECT_LE(o.top, top - 0.1 * f.ry) << "face at " << f.cx;
            EXPECT_LE(o.left, left - 0.08 * f.rx) << "face at " << f.cx;
            EXPECT_GE(o.right, right + 0.08 * f.rx) << "face at " << f.cx;
        }
        // The cheek, between eye and mouth.
        const int cheekLeft = f.cx - f.rx * 3 / 5, cheekTop = f.cy, cheekRight = f.cx - f.rx / 5,
                  cheekBottom = f.cy + f.ry / 3;
        // For the larger face the cheek is x 136 to 152 and y 75 to 91, below the eye, which ends
        // at 68, and above the mouth, which starts at 96. Feature edges therefore do not enter the
        // grain.
        EXPECT_LT(Grain(out, cheekLeft, cheekTop, cheekRight, cheekBottom),
                  0.5 * Grain(source, cheekLeft, cheekTop, cheekRight, cheekBottom))
            << "face at " << f.cx;
    }
}

// The last three are skin-coloured but no face: left alone.
INSTANTIATE_TEST_SUITE_P(
    Pictures, BeautyFindTest,
    ::testing::Values(FaceSearch{"faceOnShoulders", FaceOnShoulders, {kFace}, 0},
                      FaceSearch{"twoFacesOnNecks", TwoFacesOnNecks, {kLeftFace, kRightFace}, 0},
                      FaceSearch{"darkerFaceOfRegion2", DarkerFaceOnShoulders, {kFace}, 2},
                      FaceSearch{"ovalWithoutFeatures", OvalWithoutFeaturesOnShoulders, {}, 0},
                      FaceSearch{"scatteredSpecks", ScatteredSpecks, {}, 0},
                      FaceSearch{"skinEverywhere", SkinEverywhere, {}, 0}),
    [](const ::testing::TestParamInfo<FaceSearch>& info) { return std::string(info.param.name); });

struct PictureSize {
    int width, height;
};

// The values index the name table in AnyPictureName, so the order must be the same in both places.
enum class Content { kGrey, kSkin, kSkinPatches };

class BeautyAnyPictureTest
    : public BeautyTest,
      public ::testing::WithParamInterface<std::tuple<PictureSize, Content>> {};

// Whatever the picture, without face input the call succeeds and changes nothing
// outside the regions it reports, which lie inside the picture. The planes end with
// the picture, so that a read past them shows under the address sanitizer.
TEST_P(BeautyAnyPictureTest, ChangesOnlyTheRegionsItReports) {
    const auto [size, content] = GetParam();
    TestImage source(size.width, size.height);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    std::bernoulli_distribution skinPatch(0.6);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) source.Y(x, y) = static_cast<uint8_t>(byte(random));
    // Skin in patches of 8 x 8 pixels.
    const int patchesPerLine = (size.width + 7) / 8;
    // Patch counts are rounded up so that a partial patch at the edge has its own entry: 66 x 50
    // pixels need 9 patches a line and 7 lines.
    std::vector<bool> patch(static_cast<size_t>(patchesPerLine) * ((size.height + 7) / 8));
    // The random choice is reached for kSkinPatches alone; about 60 percent of those patches
    // become skin.
    for (size_t i = 0; i < patch.size(); ++i)
        patch[i] =
            content == Content::kSkin || (content == Content::kSkinPatches && skinPatch(random));
    for (int y = 0; y < size.height; y += 2)
        for (int x = 0; x < size.width; x += 2) {
            bool skin = patch[static_cast<size_t>(y / 8) * patchesPerLine + x / 8];
            source.C(x, y, 0) = static_cast<uint8_t>(skin ? kSkinCb : 128);
            source.C(x, y, 1) = static_cast<uint8_t>(skin ? kSkinCr : 128);
        }
    TestImage out(size.width, size.height);
    ASSERT_EQ(Retouch(source, out, 100), MOK);

    // If nothing is reported this is false for all pixels, and the output must then equal the
    // source.
    auto reported = [&](int x, int y) {
        for (int i = 0; i < facesOut.count; ++i) {
            const auto& o = facesOut.face[i];
            if (x >= o.left && x < o.right && y >= o.top && y < o.bottom) return true;
        }
        return false;
    };
    for (int i = 0; i < facesOut.count; ++i) {
        const auto& o = facesOut.face[i];
        // Strict comparison in the middle also rules out empty boxes.
        EXPECT_TRUE(0 <= o.left && o.left < o.right && o.right <= size.width) << i;
        EXPECT_TRUE(0 <= o.top && o.top < o.bottom && o.bottom <= size.height) << i;
    }
    int changedElsewhere = 0;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            changedElsewhere += !reported(x, y) && out.Y(x, y) != source.Y(x, y);
    EXPECT_EQ(changedElsewhere, 0);
    EXPECT_EQ(out.chroma, source.chroma);
}

// Builds names such as 66x50_skin, which differ for each pair of size and content as gtest
// requires.
std::string AnyPictureName(const ::testing::TestParamInfo<std::tuple<PictureSize, Content>>& info) {
    const PictureSize& size = std::get<0>(info.param);
    const char* contents[] = {"grey", "skin", "skinPatches"};
    return std::to_string(size.width) + "x" + std::to_string(size.height) + "_" +
           contents[static_cast<int>(std::get<1>(info.param))];
}

// Combine pairs each of the 6 sizes with each of the 3 contents, giving 18 tests. The widths and
// heights are even, as the chroma loop in the test steps by two.
INSTANTIATE_TEST_SUITE_P(
    Pictures, BeautyAnyPictureTest,
    ::testing::Combine(::testing::Values(PictureSize{2, 2}, PictureSize{64, 2}, PictureSize{2, 64},
                                         PictureSize{66, 50}, PictureSize{1026, 770},
                                         PictureSize{4098, 6}),
                       ::testing::Values(Content::kGrey, Content::kSkin, Content::kSkinPatches)),
    AnyPictureName);

TEST_F(BeautyTest, RetouchesInPlace) {
    TestImage source = Portrait();
    TestImage separate = Blank();
    ASSERT_EQ(Retouch(source, separate, 70), MOK);
    // Copied after the separate run, so both runs read the same pixels. The in-place run must not
    // read back pixels it has already smoothed, or its luma would differ.
    TestImage inPlace = source;
    ASSERT_EQ(Retouch(inPlace, inPlace, 70), MOK);
    EXPECT_EQ(inPlace.luma, separate.luma);
}

// Walks one object through its states; the order of the lines matters, since each expectation
// relies on the calls before it.
TEST_F(BeautyTest, FeatureLevelsFollowTheirCalls) {
    EXPECT_EQ(object->SetFeatureLevel(BEAUTY_FEATURE_LIPS, 10), MERR_BAD_STATE) << "before Init";
    ASSERT_EQ(object->Init(BEAUTYSHOT_IMAGE_ALGORITHM_ID, 3), MOK);
    EXPECT_EQ(object->GetBeautyMode(), 3);
    EXPECT_EQ(object->GetFeatureCount(), 8);
    EXPECT_EQ(object->SetFeatureLevel(BEAUTY_FEATURE_LIPS, 40), MOK);
    // A value above 100 is refused, and the level read back below is still the 40 set before.
    EXPECT_EQ(object->SetFeatureLevel(BEAUTY_FEATURE_LIPS, 101), MERR_INVALID_PARAM);
    // An unknown feature gives a different error from a known feature with a bad level.
    EXPECT_EQ(object->SetFeatureLevel(0x12345678, 10), MERR_UNSUPPORTED);
    EXPECT_EQ(object->IsFeatureSupported(BEAUTY_FEATURE_EYEBROW_DYE), MOK);
    EXPECT_EQ(object->IsFeatureSupported(0x12345678), MERR_UNSUPPORTED);
    MInt32 level = -1;
    EXPECT_EQ(object->GetFeatureLevel(BEAUTY_FEATURE_LIPS, &level), MOK);
    EXPECT_EQ(level, 40);
    EXPECT_EQ(object->GetFeatureLevel(BEAUTY_FEATURE_LIPS, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(object->UnInit(), MOK);
    EXPECT_EQ(object->UnInit(), MERR_BAD_STATE);
    ASSERT_EQ(object->Init(BEAUTYSHOT_IMAGE_ALGORITHM_ID, 0), MOK);
    EXPECT_EQ(object->GetFeatureLevel(BEAUTY_FEATURE_LIPS, &level), MOK);
    EXPECT_EQ(level, 0) << "UnInit drops the settings";
    // Bad arguments are reported as such even though the object is already initialised here.
    EXPECT_EQ(object->Init(11302, 0), MERR_INVALID_PARAM);
    EXPECT_EQ(object->Init(BEAUTYSHOT_IMAGE_ALGORITHM_ID, -1), MERR_INVALID_PARAM);
}

// The caller reaches the operations by slot: 3 release, 4 init, 5 uninit, 8 set one
// feature, 10 process.
TEST_F(BeautyTest, OperationsSitInTheirSlots) {
    // Reads the table of virtual functions from the object's first word and calls through it. This
    // relies on an ABI that puts the table pointer first and passes the object as an ordinary
    // first argument. Adding, removing or reordering virtual functions shifts the slots and breaks
    // such callers.
    void** slots = *reinterpret_cast<void***>(object);
    using Init = MRESULT (*)(BeautyShot_Image_Algorithm*, MInt32, MInt32);
    using Set = MRESULT (*)(BeautyShot_Image_Algorithm*, MInt32, MInt32);
    using Process = MRESULT (*)(BeautyShot_Image_Algorithm*, ASVL_OFFSCREEN*, ASVL_OFFSCREEN*,
                                BeautyShotFaces*, BeautyShotFaces*, MInt32, MInt32);
    using NoArgs = MRESULT (*)(BeautyShot_Image_Algorithm*);
    using Release = void (*)(BeautyShot_Image_Algorithm*);
    ASSERT_EQ(reinterpret_cast<Init>(slots[4])(object, BEAUTYSHOT_IMAGE_ALGORITHM_ID, 7), MOK);
    EXPECT_EQ(object->GetBeautyMode(), 7);
    ASSERT_EQ(reinterpret_cast<Set>(slots[8])(object, BEAUTY_FEATURE_SKIN_SMOOTH, 90), MOK);
    MInt32 level = 0;
    object->GetFeatureLevel(BEAUTY_FEATURE_SKIN_SMOOTH, &level);
    EXPECT_EQ(level, 90);
    TestImage source = Portrait();
    TestImage out(kWidth, kHeight);
    ASVL_OFFSCREEN in = algo_test::BeautyOffscreen(source), dst = algo_test::BeautyOffscreen(out);
    BeautyShotFaces first{}, second{};
    // The input record is empty, so the one face reported comes from the search. Rotation 180 and
    // region 1 are accepted values.
    EXPECT_EQ(reinterpret_cast<Process>(slots[10])(object, &in, &dst, &first, &second, 180, 1), MOK);
    EXPECT_EQ(second.count, 1);
    EXPECT_EQ(reinterpret_cast<NoArgs>(slots[5])(object), MOK);
    EXPECT_EQ(object->UnInit(), MERR_BAD_STATE) << "slot 5 uninitialised it";
    reinterpret_cast<Release>(slots[3])(object);
    // Cleared so that TearDown does not release the object again.
    object = nullptr;  // released through slot 3; ASan reports if it was not
}

struct ProcessRefusal {
    const char* name;
    // Takes all arguments by reference and spoils one of them, the rest staying valid, so the
    // error can be put down to that change. The lambdas capture nothing and so convert to this
    // plain function pointer.
    void (*spoil)(ASVL_OFFSCREEN& source, ASVL_OFFSCREEN& destination, BeautyShotFaces& faces,
                  MInt32& rotation, MInt32& region);
    MRESULT expected;
};

class BeautyRefusalTest : public BeautyTest,
                          public ::testing::WithParamInterface<ProcessRefusal> {};

TEST_P(BeautyRefusalTest, RefusesAndLeavesTheDestinationAlone) {
    ASSERT_EQ(object->Init(BEAUTYSHOT_IMAGE_ALGORITHM_ID, 0), MOK);
    TestImage source = Portrait();
    TestImage out(kWidth, kHeight);
    ASVL_OFFSCREEN in = algo_test::BeautyOffscreen(source), dst = algo_test::BeautyOffscreen(out);
    BeautyShotFaces faces{};
    MInt32 rotation = 0, region = 0;
    GetParam().spoil(in, dst, faces, rotation, region);
    // Process is called directly, without Retouch, so the object is still initialised when
    // TearDown releases it.
    EXPECT_EQ(object->Process(&in, &dst, &faces, &facesOut, rotation, region), GetParam().expected);
    // A freshly made picture of the same size serves as the reference for an unwritten
    // destination.
    EXPECT_EQ(out.luma, TestImage(kWidth, kHeight).luma);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, BeautyRefusalTest,
    ::testing::Values(
        ProcessRefusal{"y16Source",
                       [](auto& s, auto&, auto&, auto&, auto&) { s.format = ASVL_PAF_Y16; },
                       MERR_UNSUPPORTED},
        ProcessRefusal{"destinationOtherSize",
                       [](auto&, auto& d, auto&, auto&, auto&) { d.height = 120; },
                       MERR_UNSUPPORTED},
        ProcessRefusal{"oddPitch", [](auto& s, auto&, auto&, auto&, auto&) { s.pitch[1] = 353; },
                       MERR_INVALID_PARAM},
        ProcessRefusal{"nullPlane",
                       [](auto&, auto& d, auto&, auto&, auto&) { d.plane[0] = nullptr; },
                       MERR_INVALID_PARAM},
        ProcessRefusal{"rotation45", [](auto&, auto&, auto&, auto& r, auto&) { r = 45; },
                       MERR_INVALID_PARAM},
        ProcessRefusal{"region3", [](auto&, auto&, auto&, auto&, auto& g) { g = 3; },
                       MERR_INVALID_PARAM},
        ProcessRefusal{"thirteenFaces", [](auto&, auto&, auto& f, auto&, auto&) { f.count = 13; },
                       MERR_INVALID_PARAM}),
    [](const ::testing::TestParamInfo<ProcessRefusal>& info) {
        return std::string(info.param.name);
    });

TEST_F(BeautyTest, ProcessNeedsInitAndPictures) {
    TestImage source = Portrait();
    ASVL_OFFSCREEN in = algo_test::BeautyOffscreen(source);
    // Both pictures are valid here, so the missing Init is the cause of the error.
    EXPECT_EQ(object->Process(&in, &in, nullptr, nullptr, 0, 0), MERR_BAD_STATE);
    ASSERT_EQ(object->Init(BEAUTYSHOT_IMAGE_ALGORITHM_ID, 0), MOK);
    EXPECT_EQ(object->Process(nullptr, &in, nullptr, nullptr, 0, 0), MERR_INVALID_PARAM);
    EXPECT_EQ(object->Process(&in, nullptr, nullptr, nullptr, 0, 0), MERR_INVALID_PARAM);
    // Source and destination are the same picture, and null is passed for both face records.
    EXPECT_EQ(object->Process(&in, &in, nullptr, nullptr, 0, 0), MOK)
        << "face records are optional";
}

// Uses no fixture, as no object comes into being and there is nothing to release.
TEST(BeautyShotLibrary, CreateRefusesBadArguments) {
    BeautyShot_Image_Algorithm* object = nullptr;
    EXPECT_EQ(Create_BeautyShot_Image_Algorithm(BEAUTYSHOT_IMAGE_ALGORITHM_ID, nullptr),
              MERR_INVALID_PARAM);
    EXPECT_EQ(Create_BeautyShot_Image_Algorithm(0, &object), MERR_INVALID_PARAM);
    EXPECT_EQ(object, nullptr);
}

}  // namespace
