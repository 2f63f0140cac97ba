// The built-in scenes: their truth, mask, face features and calibration agree with
// what the two cameras record, and each is hard in the way it is meant to be.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <map>

#include <VoalgoCaptureDepth.h>

#include "Calibration.h"
#include "HostError.h"
#include "Picture.h"
#include "SyntheticScene.h"

using namespace capbokeh;

namespace {

// 172800 pixels, which the absolute counts in the tests below are set against.
constexpr Size kSize{480, 360};

// Each scene once at the tests' size: as the cameras record it, without the
// sensor's noise, or without it and with its ideal portrait (the slow part).
enum class Variant { Recorded, NoiseFree, WithIdeal };

// The cache lives as long as the program, and inserting into a std::map does not move its
// elements, so a test can hold references to several variants at once. Treat them as shared:
// another test may read the same capture.
const SyntheticCapture& Rendered(const std::string& name, Variant variant = Variant::Recorded) {
    static std::map<std::pair<std::string, Variant>, SyntheticCapture> cache;
    auto it = cache.find({name, variant});
    if (it == cache.end()) {
        SceneOptions options;
        options.scene = name;
        options.main = kSize;
        options.noise = variant == Variant::Recorded;
        options.ideal = variant == Variant::WithIdeal;
        // Stored only once rendering has succeeded; a scene that throws leaves no entry behind.
        it = cache.emplace(std::pair{name, variant}, RenderScene(options)).first;
    }
    return it->second;
}

// Feeds both the parameterised tests and the check of the scene list, so a new scene belongs here
// too.
const char* const kScenes[] = {"portrait", "night", "closeup", "backlit"};

double Channel(const Picture& p, int x, int y, int c) {
    // No bounds check: callers keep x and y inside. c is 0 for red, 1 for green, 2 for blue.
    return p.row(y)[p.channels * x + c];
}
double Luma(const Picture& p, int x, int y) {
    // The weights add up to 1, so luma stays on the 0 to 255 scale and thresholds such as 250 read
    // as levels.
    return 0.299 * Channel(p, x, y, 0) + 0.587 * Channel(p, x, y, 1) + 0.114 * Channel(p, x, y, 2);
}
// Bilinear, -1 outside the picture.
double Sample(const Picture& p, double x, double y, int c) {
    // floor, not a plain cast: -0.3 must become -1 and be refused, where a cast would give 0. The
    // last column and row are refused as well, since their right or lower neighbour is missing.
    int x0 = int(floor(x)), y0 = int(floor(y));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= p.width || y0 + 1 >= p.height) return -1;
    double tx = x - x0, ty = y - y0;
    return (Channel(p, x0, y0, c) * (1 - tx) + Channel(p, x0 + 1, y0, c) * tx) * (1 - ty) +
           (Channel(p, x0, y0 + 1, c) * (1 - tx) + Channel(p, x0 + 1, y0 + 1, c) * tx) * ty;
}
// Turns a gamma-coded level into light from 0 to 1, with a plain 2.2 power: 255 gives 1, 128 about
// 0.22. Exposure, falloff and blur act on light, so they are compared on this scale.
double Linear(double level) {
    return pow(std::max(0.0, level) / 255.0, 2.2);
}

// True when the whole square lies in the picture and differs from its centre by at most 3 codes
// (3/16 px). This keeps away from depth edges, where the aux camera may see another surface.
bool SmoothTruth(const Picture16& truth, int x, int y, int r) {
    const int code = truth.at(x, y);
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            int xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= truth.width || yy >= truth.height) return false;
            if (abs(truth.at(xx, yy) - code) > 3) return false;
        }
    return true;
}

// Reads the values back from the bytes of the calibration file instead of taking them from the
// rig, so an error in writing the file shows up as a mismatch between the views.
voalgo::CalibrationValues Calibration(const SyntheticCapture& s) {
    const auto blob = CalibrationBlob(s.rig.description, s.rig.main, s.rig.aux);
    VoDepthCalibration c;
    memcpy(&c, blob.data(), sizeof(c));
    voalgo::CalibrationValues v;
    v.calibWidth = c.calibWidth;
    v.calibHeight = c.calibHeight;
    v.baselineMm = c.baselineMm;
    v.focalLengthPx = c.focalLengthPx;
    v.auxOffsetX = c.auxOffsetX;
    v.auxOffsetY = c.auxOffsetY;
    v.auxScale = c.auxScale;
    v.auxRollDeg = c.auxRollDeg;
    v.auxExposureRatio = c.auxExposureRatio;
    v.auxGainR = c.auxGainR;
    v.auxGainB = c.auxGainB;
    v.mainVignetting = c.mainVignetting;
    v.auxVignetting = c.auxVignetting;
    return v;
}

// The aux pixel that sees main pixel (x, y) at disparity d, by the calibration
// file's own words: a point at infinity seen at aux pixel a lands at main pixel
// c + R(roll) (k a + offset - c), a point of disparity d that much further right.
void AuxPixel(const voalgo::CalibrationValues& c, Size aux, double x, double y, double d,
              double* ax, double* ay) {
    const double cx = c.calibWidth / 2.0, cy = c.calibHeight / 2.0;
    // k is the number of main pixels per aux pixel. With no roll, scale 1, no offset and an aux
    // picture half as wide, k is 2: main pixel (100, 50) at disparity 10 is seen at aux pixel (45,
    // 25).
    const double t = c.auxRollDeg * M_PI / 180, k = c.auxScale * c.calibWidth / aux.width;
    // The disparity is taken off first, which gives where the point would be at infinity; then the
    // roll is undone about the centre, then offset and scale.
    const double mx = x - d - cx, my = y - cy;
    const double ux = cos(t) * mx + sin(t) * my, uy = -sin(t) * mx + cos(t) * my;  // R^-1
    *ax = (ux + cx - c.auxOffsetX) / k;
    *ay = (uy + cy - c.auxOffsetY) / k;
}

// Light falloff as the calibration states it: corner brightness over the centre.
double Falloff(double vignetting, Size size, double x, double y) {
    const double hx = (size.width - 1) / 2.0, hy = (size.height - 1) / 2.0;
    // Squared distance from the centre, scaled to reach 1 at the corners. With vignetting 0.6 the
    // light is 1 at the centre, 0.9 halfway to a corner and 0.6 in it.
    const double r2 = ((x - hx) * (x - hx) + (y - hy) * (y - hy)) / (hx * hx + hy * hy);
    return 1 + (vignetting - 1) * r2;
}

// Mean difference, in 8-bit levels of green, between main pixels and the aux pixels
// the truth (plus an error, main pixels) and the calibration say see the same
// point, once the calibration's exposure ratio and vignetting are undone.
double Mismatch(const SyntheticCapture& s, double error, int* samples) {
    // Compares the views through the file's values alone, so truth, rig and calibration have to
    // agree for the result to be small.
    const voalgo::CalibrationValues c = Calibration(s);
    const Picture& main = s.mains.front();
    double sum = 0;
    int n = 0;
    for (int y = 6; y < main.height - 6; y += 3) {
        for (int x = 6; x < main.width - 6; x += 3) {
            if (!SmoothTruth(s.truth, x, y, 3)) continue;
            const double m = Channel(main, x, y, 1);
            // Near black or white the level no longer tells how much light there was, so undoing
            // exposure would give a false difference.
            if (m < 8 || m > 245) continue;
            double ax, ay;
            AuxPixel(c, s.rig.aux, x, y, s.truth.at(x, y) / 16.0 + error, &ax, &ay);
            const double a = Sample(s.aux, ax, ay, 1);
            // Sample answers -1 for a point the aux picture does not cover.
            if (a < 0) continue;
            const double mainLight = Linear(m) / Falloff(c.mainVignetting, s.rig.main, x, y);
            const double auxLight = Linear(a) / Falloff(c.auxVignetting, s.rig.aux, ax, ay) /
                                    c.auxExposureRatio;
            // Back to gamma-coded levels, so that the limit in the test reads as a difference of
            // 8-bit levels.
            sum += 255 * fabs(pow(mainLight, 1 / 2.2) - pow(auxLight, 1 / 2.2));
            ++n;
        }
    }
    *samples = n;
    // Without samples the result is huge, so the upper limit fails instead of passing on nothing.
    return n ? sum / n : 1e9;
}

class SceneTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SceneTest, TheTruthIsWhereTheAuxCameraSeesTheSamePoint) {
    // Without the sensor's noise, which hides how well the views agree.
    const SyntheticCapture& s = Rendered(GetParam(), Variant::NoiseFree);
    ASSERT_EQ(s.truth.width, int(kSize.width));
    // Noise belongs to the pictures; it must not reach the truth.
    EXPECT_EQ(s.truth.pixels, Rendered(GetParam()).truth.pixels);
    int samples = 0;
    const double right = Mismatch(s, 0, &samples);
    EXPECT_GT(samples, 1000);
    EXPECT_LT(right, 2.5);
    // Shifting the disparity either way must make the match worse by more than 15 percent: if the
    // truth gives 2.0, both shifts must exceed 2.3. Without this, a flat picture would agree at
    // any depth.
    for (double error : {-2.0, 2.0}) {
        const double wrong = Mismatch(s, error, &samples);
        EXPECT_GT(wrong, right * 1.15) << "disparity off by " << error;
    }
}

TEST_P(SceneTest, TheMaskIsTheSubjectAroundTheFocusDistance) {
    const SyntheticCapture& s = Rendered(GetParam());
    const double focusDisparity = s.rig.disparityAt(s.lens.focusMm);
    // Disparity falls with distance, so the nearer limit has the larger value. For a focus at 1000
    // mm the subject must lie between 850 and 1300 mm.
    const double nearest = s.rig.disparityAt(s.lens.focusMm * 0.85);
    const double farthest = s.rig.disparityAt(s.lens.focusMm * 1.3);
    size_t subject = 0, partial = 0;
    // Mask and truth have one value per pixel in the same order, so one index serves both. Partly
    // covered pixels are counted but not tested for depth, as they mix two surfaces.
    for (size_t i = 0; i < s.mask.pixels.size(); ++i) {
        const uint8_t m = s.mask.pixels[i];
        partial += m > 0 && m < 255;
        if (m != 255) continue;
        ++subject;
        const double d = s.truth.pixels[i] / 16.0;
        ASSERT_TRUE(d > farthest && d < nearest)
            << d << " against focus " << focusDisparity << " at " << i % s.mask.width << ","
            << i / s.mask.width;
    }
    // Between 5 and 70 percent of the picture: more than 8640 and fewer than 120960 pixels.
    EXPECT_GT(subject, s.mask.pixels.size() / 20);
    EXPECT_LT(subject, s.mask.pixels.size() * 7 / 10);
    EXPECT_GT(partial, 50u) << "the outline is anti-aliased";
    // The autofocus region lies on the subject.
    const Rect& f = *s.capture.focusRegion;
    // The far edges are exclusive. A partly covered pixel is enough here, as the value need only
    // be above 0.
    for (int y = f.top; y < f.top + f.height; ++y)
        for (int x = f.left; x < f.left + f.width; ++x)
            ASSERT_GT(s.mask.row(y)[x], 0) << x << "," << y;
    EXPECT_EQ(s.capture.rig->baselineMm, s.rig.baselineMm());
}

// Detail: mean squared Laplacian of the luma over pixels a predicate picks.
template <typename Pick>
double Detail(const Picture& p, Pick pick) {
    // The Laplacian is zero on flat areas and even ramps and large on fine texture, so blur lowers
    // the result. The outermost pixels are left out because they lack a neighbour.
    double sum = 0;
    size_t n = 0;
    for (int y = 1; y < p.height - 1; ++y)
        for (int x = 1; x < p.width - 1; ++x) {
            if (!pick(x, y)) continue;
            double l = 4 * Luma(p, x, y) - Luma(p, x - 1, y) - Luma(p, x + 1, y) -
                       Luma(p, x, y - 1) - Luma(p, x, y + 1);
            sum += l * l;
            ++n;
        }
    return n ? sum / double(n) : 0;
}

TEST_P(SceneTest, TheIdealIsSharpOnTheSubjectAndBlurredBehind) {
    const SyntheticCapture& s = Rendered(GetParam(), Variant::WithIdeal);
    ASSERT_TRUE(s.ideal);
    // Both without noise: their detail is the scene's.
    const Picture& input = Rendered(GetParam(), Variant::NoiseFree).mains.front();
    const double focus = s.rig.disparityAt(s.lens.focusMm);
    // The subject well inside its outline; the background far behind it.
    auto inside = [&](int x, int y) {
        // Detail calls this up to one pixel from the border, so the probes need their own bounds
        // check.
        for (int d = -4; d <= 4; d += 4)
            for (int e = -4; e <= 4; e += 4)
                if (x + d < 0 || y + e < 0 || x + d >= s.mask.width || y + e >= s.mask.height ||
                    s.mask.row(y + e)[x + d] != 255)
                    return false;
        return true;
    };
    // Away from the lights and the discs they spread into, and from clipped light.
    std::vector<uint8_t> nearLight(size_t(input.width) * input.height, 0);
    // Marks a square, not a disc, with 2 pixels to spare and cut to the picture's edges. Too much
    // marked costs samples; too little would let light discs count as background detail.
    auto markAround = [&](double cx, double cy, double radius) {
        const int r = int(ceil(radius)) + 2;
        for (int y = std::max(0, int(cy) - r); y <= std::min(input.height - 1, int(cy) + r); ++y)
            for (int x = std::max(0, int(cx) - r); x <= std::min(input.width - 1, int(cx) + r); ++x)
                nearLight[size_t(y) * input.width + x] = 1;
    };
    for (const LightSpot& light : s.lights) markAround(light.x, light.y, light.discRadius);
    // The true strength of clipped light is lost in the input, so what it spreads in the ideal
    // cannot be compared. The blur radius at infinity is taken as its reach.
    for (int y = 0; y < input.height; ++y)
        for (int x = 0; x < input.width; ++x)
            if (Luma(input, x, y) >= 250) markAround(x, y, s.lens.radiusAtInfinityPx);
    auto far = [&](int x, int y) {
        return s.truth.at(x, y) / 16.0 < focus * 0.25 && !nearLight[size_t(y) * input.width + x];
    };
    // Ratios, so that a scene's own amount of texture cancels out. If nothing were picked, 0 / 0
    // would be NaN and fail the limits below.
    const double subjectKept = Detail(*s.ideal, inside) / Detail(input, inside);
    const double farKept = Detail(*s.ideal, far) / Detail(input, far);
    EXPECT_GT(subjectKept, 0.6);
    // The night's background is coarse (facades and windows), the others' fine.
    EXPECT_LT(farKept, std::string(GetParam()) == "night" ? 0.45 : 0.25);
    // Blur moves light, it does not make or lose it (noise aside, vignetting alike).
    double inputLight = 0, idealLight = 0;
    for (int y = 0; y < input.height; ++y)
        for (int x = 0; x < input.width; ++x) {
            if (nearLight[size_t(y) * input.width + x]) continue;  // clipped light is not measured
            const double a = Channel(input, x, y, 1), b = Channel(*s.ideal, x, y, 1);
            // Summed as light, because averaging gamma-coded levels would change the total even
            // for a perfect blur.
            inputLight += Linear(a);
            idealLight += Linear(b);
        }
    // Light that crosses the edges of the picture or of the marked areas is not balanced, hence a
    // tolerance of 12 percent.
    EXPECT_NEAR(idealLight / inputLight, 1.0, 0.12);
}

// Runs every TEST_P above once for each scene name.
INSTANTIATE_TEST_SUITE_P(Scenes, SceneTest, ::testing::ValuesIn(kScenes));

TEST(SyntheticSceneTest, TheIdealCarriesTheFirstFramesNoise) {
    // In focus the ideal and the EV 0 frame differ by the lens alone; the night's
    // ISO 3200 noise would show any other difference.
    SceneOptions options;
    options.scene = "night";
    options.main = {160, 120};
    options.hdr = false;
    const SyntheticCapture noisy = RenderScene(options);
    options.noise = false;
    const SyntheticCapture clean = RenderScene(options);
    // Both ideals are held against the same noisy frame, over pixels fully on the subject, where
    // the lens blurs little.
    auto difference = [&](const Picture& ideal) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < ideal.height; ++y)
            for (int x = 0; x < ideal.width; ++x) {
                if (noisy.mask.row(y)[x] != 255) continue;
                sum += fabs(Luma(ideal, x, y) - Luma(noisy.mains[0], x, y));
                ++n;
            }
        EXPECT_GT(n, 200);
        return sum / n;
    };
    // The two limits belong together: the ideal with the frame's noise stays close to it, and the
    // one without must stand out. The second shows that the noise is strong enough for the first
    // to mean something.
    EXPECT_LT(difference(*noisy.ideal), 1.5);
    EXPECT_GT(difference(*clean.ideal), 2.5);
}

TEST(SceneCatalogTest, FourScenesEachWithWhatItTests) {
    const std::string text = SceneListText();
    for (const char* name : kScenes)
        EXPECT_NE(text.find(std::string(name) + ": "), std::string::npos) << name;
    // One line per scene, so a scene added to the list fails here until this test knows it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    SceneOptions options;
    options.scene = "sunset";
    // The text of the error is checked too, so EXPECT_THROW would not do; ADD_FAILURE is reached
    // when nothing is thrown.
    try {
        RenderScene(options);
        ADD_FAILURE() << "rendered an unknown scene";
    } catch (const HostError& error) {
        EXPECT_STREQ(error.what(), "unknown scene \"sunset\" (portrait, night, closeup, backlit)");
    }
}

// Within a pixel: the parts' corners lie at the depths of their own surfaces.
bool Inside(const scenes::Box& inner, const scenes::Box& outer) {
    return inner.left >= outer.left - 1 && inner.right <= outer.right + 1 &&
           inner.top >= outer.top - 1 && inner.bottom <= outer.bottom + 1;
}
double MidX(const scenes::Box& b) {
    return (b.left + b.right) / 2;
}
double MidY(const scenes::Box& b) {
    return (b.top + b.bottom) / 2;
}

TEST(SyntheticSceneTest, TheFaceFeaturesAreWhereThePictureShowsThem) {
    SceneOptions options;
    options.main = {960, 720};
    options.hdr = false;
    options.ideal = false;
    const SyntheticCapture s = RenderScene(options);
    ASSERT_TRUE(s.features);
    const scenes::FaceFeatures& f = *s.features;
    const Picture& p = s.mains.front();
    EXPECT_EQ(s.capture.faces, std::vector<Rect>{s.face});
    EXPECT_GT(s.face.width, 80);
    // Where the parts lie against each other.
    for (const scenes::Box* part : {&f.leftEye, &f.rightEye, &f.leftBrow, &f.rightBrow, &f.nose,
                                    &f.mouth})
        EXPECT_TRUE(Inside(*part, f.face));
    // The box a face detector would report: hairline and chin inside, with room.
    const double faceHeight = f.chinY - f.hairlineY;
    // With the hairline at 100 and the chin at 200, the box must start above 92 and end below 208.
    EXPECT_LT(f.face.top, f.hairlineY - 0.08 * faceHeight);
    EXPECT_GT(f.face.bottom, f.chinY + 0.08 * faceHeight);
    // An iris is centred in its eye to within a pixel but narrower, which leaves room for the
    // white sampled further down.
    for (auto [iris, eye] : {std::pair{&f.leftIris, &f.leftEye}, {&f.rightIris, &f.rightEye}}) {
        EXPECT_NEAR(MidX(*iris), MidX(*eye), 1);
        EXPECT_NEAR(MidY(*iris), MidY(*eye), 1);
        EXPECT_LT(iris->right - iris->left, eye->right - eye->left);
    }
    EXPECT_LT(MidX(f.leftEye), MidX(f.rightEye));
    // y grows downwards, so the brow ends above the eye; an overlap of less than 2 pixels is
    // allowed.
    EXPECT_LT(f.leftBrow.bottom, f.leftEye.top + 2);
    EXPECT_LT(f.hairlineY, f.leftBrow.top);
    EXPECT_LT(MidY(f.leftEye), MidY(f.nose));
    EXPECT_LT(f.nose.bottom, f.mouth.bottom);
    EXPECT_LT(f.mouth.bottom, f.chinY);
    // What the picture shows there: dark irises in bright whites, brows darker than
    // skin, lips redder than the cheeks, hair above the hairline.
    auto luma = [&](double x, double y) { return Luma(p, int(x), int(y)); };
    auto redness = [&](double x, double y) {
        return Channel(p, int(x), int(y), 0) - Channel(p, int(x), int(y), 1);
    };
    // Below the left eye at the height of the nose: the skin that brows, lips and hair are
    // compared with.
    const double cheekX = MidX(f.leftEye), cheekY = MidY(f.nose);
    const double skin = luma(cheekX, cheekY);
    for (const scenes::Box* eye : {&f.leftEye, &f.rightEye}) {
        EXPECT_LT(luma(MidX(*eye), MidY(*eye)), 50);
        // A quarter of the way across, between the corner and the iris: for an eye from 100 to 140
        // that is 110, with the iris centred at 120.
        const double white = eye->left + (eye->right - eye->left) * 0.25;
        EXPECT_GT(luma(white, MidY(*eye)), luma(MidX(*eye), MidY(*eye)) + 80);
    }
    EXPECT_LT(luma(MidX(f.leftBrow), MidY(f.leftBrow)), skin - 60);
    // Sampled 30 percent up from the bottom of the mouth's box. Red minus green is compared, not
    // brightness, since lips may be as bright as skin.
    EXPECT_GT(redness(MidX(f.mouth), f.mouth.bottom - (f.mouth.bottom - f.mouth.top) * 0.3),
              redness(cheekX, cheekY) + 15);
    EXPECT_LT(luma(MidX(f.face), f.hairlineY - 6), skin - 60);
}

TEST(SyntheticSceneTest, ThreeExposuresForHdrOneWithout) {
    SceneOptions options;
    options.main = {320, 240};
    options.ideal = false;
    const SyntheticCapture hdr = RenderScene(options);
    ASSERT_EQ(hdr.mains.size(), 3u);
    EXPECT_TRUE(hdr.capture.hdrEnabled);
    // The frames come in this order, so mains[1] is the dark one and mains[2] the bright one, as
    // the means below confirm.
    EXPECT_EQ(hdr.capture.exposures, (std::vector<int>{0, -2, 2}));
    auto mean = [](const Picture& p) {
        double sum = 0;
        for (uint8_t v : p.pixels) sum += v;
        return sum / double(p.pixels.size());
    };
    EXPECT_LT(mean(hdr.mains[1]) + 20, mean(hdr.mains[0]));
    EXPECT_LT(mean(hdr.mains[0]) + 20, mean(hdr.mains[2]));
    options.hdr = false;
    const SyntheticCapture plain = RenderScene(options);
    ASSERT_EQ(plain.mains.size(), 1u);
    EXPECT_FALSE(plain.capture.hdrEnabled);
    // Byte for byte the same: switching the bracket off must not change the first frame, its noise
    // included.
    EXPECT_EQ(plain.mains[0].pixels, hdr.mains[0].pixels);
    EXPECT_FALSE(plain.ideal);
}

double ClippedShare(const Picture& p) {
    size_t n = 0;
    // The brightest channel decides, so a blue sky counts as clipped once blue alone has run out
    // of range.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            n += std::max({Channel(p, x, y, 0), Channel(p, x, y, 1), Channel(p, x, y, 2)}) >= 254;
    return double(n) / (double(p.width) * p.height);
}

TEST(SyntheticSceneTest, BacklitNeedsEveryExposure) {
    const SyntheticCapture& s = Rendered("backlit");
    ASSERT_EQ(s.mains.size(), 3u);
    const Picture &ev0 = s.mains[0], &under = s.mains[1], &over = s.mains[2];
    EXPECT_GT(ClippedShare(ev0), 0.15) << "sky and sunlit areas clip at EV 0";
    EXPECT_LT(ClippedShare(under), 0.02) << "and hold at EV -2";
    // Shadows dark at EV 0 that EV +2 lifts into the picture's range.
    size_t shadows = 0;
    // All three conditions are needed: dark at EV 0, and at EV +2 neither still dark nor washed
    // out.
    for (int y = 0; y < ev0.height; ++y)
        for (int x = 0; x < ev0.width; ++x)
            shadows += Luma(ev0, x, y) < 40 && Luma(over, x, y) > 30 && Luma(over, x, y) < 150;
    // Dividing by 3 turns bytes into pixels, so a tenth of the picture is asked for: 17280 pixels.
    EXPECT_GT(shadows, ev0.pixels.size() / 3 / 10);
    // The HDR target keeps the sky blue where EV 0 clips it.
    ASSERT_TRUE(s.truthHdr);
    double blue = 0, red = 0;
    size_t n = 0;
    for (int y = 0; y < ev0.height; ++y)
        for (int x = 0; x < ev0.width; ++x) {
            // Disparity of at most 1/16 px picks what is practically at infinity, and the blue
            // level picks the part of it that EV 0 lost.
            if (s.truth.at(x, y) > 1 || Channel(ev0, x, y, 2) < 254) continue;  // clipped sky
            blue += Channel(*s.truthHdr, x, y, 2);
            red += Channel(*s.truthHdr, x, y, 0);
            ++n;
        }
    ASSERT_GT(n, 1000u);
    EXPECT_GT((blue - red) / double(n), 15);
    // Only whether the target exists matters here, so a tiny picture is enough.
    for (const char* other : {"portrait", "night", "closeup"}) {
        SceneOptions options;
        options.scene = other;
        options.main = {96, 72};
        options.ideal = false;
        EXPECT_FALSE(RenderScene(options).truthHdr) << other;
    }
}

// Groups of touching clipped pixels.
int ClippedSpots(const Picture& p) {
    // A flood fill with its own stack. Pixels touch by their sides, so two that meet at a corner
    // count as two spots.
    std::vector<uint8_t> seen(size_t(p.width) * p.height, 0);
    int spots = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            if (seen[size_t(y) * p.width + x] || Luma(p, x, y) < 250) continue;
            ++spots;
            std::vector<std::pair<int, int>> stack{{x, y}};
            // Marked when pushed, not when popped, so no pixel enters the stack twice.
            seen[size_t(y) * p.width + x] = 1;
            while (!stack.empty()) {
                auto [cx, cy] = stack.back();
                stack.pop_back();
                for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    int nx = cx + dx, ny = cy + dy;
                    if (nx < 0 || ny < 0 || nx >= p.width || ny >= p.height) continue;
                    uint8_t& mark = seen[size_t(ny) * p.width + nx];
                    if (mark || Luma(p, nx, ny) < 250) continue;
                    mark = 1;
                    stack.push_back({nx, ny});
                }
            }
        }
    return spots;
}

TEST(SyntheticSceneTest, TheNightHasManyClippingLightsInDeepShadow) {
    const SyntheticCapture& s = Rendered("night");
    EXPECT_GE(ClippedSpots(s.mains.front()), 8);
    size_t dark = 0;
    for (int y = 0; y < s.mains[0].height; ++y)
        for (int x = 0; x < s.mains[0].width; ++x) dark += Luma(s.mains[0], x, y) < 40;
    // More than half of the pixels; the division by 3 again goes from bytes to pixels.
    EXPECT_GT(dark, s.mains[0].pixels.size() / 3 / 2);
    EXPECT_GE(s.rig.iso, 1600);
}

TEST(SyntheticSceneTest, TheCloseupHasLargeDisparities) {
    const SyntheticCapture& closeup = Rendered("closeup");
    const SyntheticCapture& portrait = Rendered("portrait");
    auto subjectDisparity = [](const SyntheticCapture& s) {
        // As a share of the width, so the limit does not hang on the picture size: 0.03 is 14.4 px
        // at 480.
        return s.rig.disparityAt(s.lens.focusMm) / s.rig.main.width;
    };
    EXPECT_GT(subjectDisparity(closeup), 3 * subjectDisparity(portrait));
    EXPECT_GT(subjectDisparity(closeup), 0.03);
}

TEST(SyntheticSceneTest, HandHeldFramesAreShakenAndTheBallMoves) {
    SceneOptions options;
    options.scene = "portrait";
    options.main = {640, 480};
    options.ideal = false;
    const SyntheticCapture steady = RenderScene(options);
    // The one option that differs between the two renders, so every difference found below comes
    // from it.
    options.handheld = true;
    const SyntheticCapture shaken = RenderScene(options);
    // The first frame is the reference: only the ball, there at time 0, changes it.
    size_t changed = 0;
    // The truth is in the first frame's geometry. Had the shake moved that frame, depth edges all
    // over would change, not just the few pixels the upper limit allows.
    for (size_t i = 0; i < steady.truth.pixels.size(); ++i)
        changed += shaken.truth.pixels[i] != steady.truth.pixels[i];
    EXPECT_GT(changed, 100u);
    EXPECT_LT(changed, steady.truth.pixels.size() / 30);
    // A later frame matches the steady one where the shake maps its pixels.
    const scenes::CameraView view = scenes::MainView(shaken.rig, {11 * 640 / 4000.0, -7 * 640 / 4000.0, 0.2}, 2);
    // The shift handed to MainView is scaled to this width, 1.76 px across and -1.12 px down. It
    // has to equal the shake the renderer gives this frame, or the mapping fails.
    double mapped = 0, unmapped = 0;
    int n = 0;
    const Picture &a = shaken.mains[1], &b = steady.mains[1];
    // The border of 40 keeps the mapped points inside the picture: Sample's -1 is not checked for
    // here and would spoil the sum.
    for (int y = 40; y < a.height - 40; y += 2)
        for (int x = 40; x < a.width - 40; x += 2) {
            double mx, my;
            view.toMain.apply(x, y, &mx, &my);
            mapped += fabs(Luma(a, x, y) - (0.299 * Sample(b, mx, my, 0) + 0.587 * Sample(b, mx, my, 1) +
                                             0.114 * Sample(b, mx, my, 2)));
            unmapped += fabs(Luma(a, x, y) - Luma(b, x, y));
            ++n;
        }
    // Following the shake must at least halve the difference; an unshaken frame would fail, as
    // mapping it would only make things worse.
    EXPECT_LT(mapped / n * 2, unmapped / n);
}

TEST(SyntheticSceneTest, UnsupportedSizesAreRefused) {
    SceneOptions options;
    options.ideal = false;
    options.main = {641, 480};
    EXPECT_THROW(RenderScene(options), HostError);
    options.main = {640, 480};
    // The main size is valid again, so this refusal can come only from the aux size.
    options.aux = Size{32, 24};
    EXPECT_THROW(RenderScene(options), HostError);
    options.main = {640, 481};
    // Cleared, so that the message checked below is about the main size.
    options.aux.reset();
    try {
        RenderScene(options);
        ADD_FAILURE() << "rendered an odd size";
    } catch (const HostError& error) {
        EXPECT_STREQ(
            error.what(),
            "scene main size 640x481 is not supported: even sizes from 64x48 to 16384x16384");
    }
}

}  // namespace
