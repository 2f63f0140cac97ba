// Face beauty, one call as the plugin makes it.
//
// BM_SettingDrawnFace measures each of the eight settings at levels 0 to 100 on a
// face drawn with known features (eyes with whites and iris, textured brows, a
// nose with shaded sides, red lips, jaw, chin and hairline) in a 4000 x 3000
// picture, given to the library by the box a face detector reports (from above
// the hairline to below the chin, a little beyond the cheeks); BM_SettingDemoFace
// does the same on the demo's portrait with the scene's face box, at the places
// the scene says its features are. Each measure is read from the picture where
// the truth says the feature is: the eyes' width and area (against the skin's
// colour) and the iris's width (the setting's own measure), the face's width on
// the mouth's line, the distance between the nose's shaded sides, the chin's edge
// below the mouth, the lips' saturation, the hairline's edge, the brows' luma and
// its texture, the grain on a cheek; each as a change from the untouched face
// (chin and hairline as a share of the face's height, hairline to chin), with the
// pixels changed outside the face's box. BM_AllAtFull times all eight at 100 on
// either picture (demo:0 drawn, demo:1 the demo's), beside OpenCV's remap of the
// same face box (BM_OpenCVRemapFaceBox, when OpenCV is at hand) as the reference
// for the warp.
//
// The skin smoothing measures follow: BM_BeautyScene runs on the demo scene at
// 4000 x 3000. With faces:1 the scene's face box is the face input; with faces:0
// the library finds the face itself, as the plugin asks it to, and face_covered_pct
// tells how much of the true face box its regions cover. The scene's skin carries
// little grain at pixel scale, so BM_BeautyFace runs on a face drawn here: grainy
// skin over the whole picture, the face box in its middle, dark sharp eyes and a
// mouth.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "BeautyShot.h"
#include "HostImage.h"
#include "ImageFiles.h"
#include "SyntheticScene.h"
#include "beauty_face.h"

#ifdef CAPBOKEH_BENCH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using capbokeh::HostImage;
using capbokeh::Rect;

namespace {

// Detail is the luma minus its mean over the square of this radius around it.
constexpr int kDetailRadius = 2;
// The skin is the face box's oval shrunk by this factor, clear of the face's rim.
constexpr double kSkinOval = 0.9;
// Skin this close to an edge belongs to the edge, not to the skin's detail.
constexpr int kEdgeMargin = 4;

int Luma(const HostImage& image, int x, int y) { return image.line(0, uint32_t(y))[x]; }

// Contrast across two pixels, the larger of the two directions.
int Step(const HostImage& image, int x, int y) {
    return std::max(std::abs(Luma(image, x + 1, y) - Luma(image, x - 1, y)),
                    std::abs(Luma(image, x, y + 1) - Luma(image, x, y - 1)));
}

// Summed-area table of the luma, for the local mean around any pixel.
class LumaSums {
public:
    explicit LumaSums(const HostImage& image)
        : mWidth(int(image.width())),
          mHeight(int(image.height())),
          mSums(size_t(mWidth + 1) * (mHeight + 1), 0) {
        for (int y = 0; y < mHeight; ++y) {
            uint32_t row = 0;
            for (int x = 0; x < mWidth; ++x) {
                row += uint32_t(Luma(image, x, y));
                at(x + 1, y + 1) = at(x + 1, y) + row;
            }
        }
    }
    // Luma at (x, y) minus its mean over the square around it, within the picture.
    double Residual(const HostImage& image, int x, int y) const {
        int x0 = std::max(0, x - kDetailRadius), x1 = std::min(mWidth, x + kDetailRadius + 1);
        int y0 = std::max(0, y - kDetailRadius), y1 = std::min(mHeight, y + kDetailRadius + 1);
        double sum = double(at(x1, y1)) - at(x0, y1) - at(x1, y0) + at(x0, y0);
        return Luma(image, x, y) - sum / ((x1 - x0) * (y1 - y0));
    }

private:
    uint32_t& at(int x, int y) { return mSums[size_t(y) * (mWidth + 1) + x]; }
    uint32_t at(int x, int y) const { return mSums[size_t(y) * (mWidth + 1) + x]; }
    int mWidth, mHeight;
    std::vector<uint32_t> mSums;
};

struct Detail {
    double before = 0, after = 0;
    void add(double b, double a) {
        before += b;
        after += a;
    }
    double keptPct() const { return before > 0 ? 100 * after / before : 0; }
};

// A picture with a face box and the pixels of it that are skin.
struct Portrait {
    HostImage picture;
    Rect face{};
    std::vector<uint8_t> skin;  // per pixel of the picture

    // Within margin pixels of the face box.
    bool inFace(int x, int y, int margin = 0) const {
        return x >= face.left - margin && x < face.left + face.width + margin &&
               y >= face.top - margin && y < face.top + face.height + margin;
    }
    // Marks the skin: inside the face's oval and farther than kEdgeMargin from every
    // pixel nearEdge names.
    template <typename NearEdge>
    void markSkin(const NearEdge& nearEdge) {
        skin.assign(size_t(picture.width()) * picture.height(), 0);
        const double cx = face.left + face.width / 2.0, cy = face.top + face.height / 2.0;
        const double rx = kSkinOval * face.width / 2.0, ry = kSkinOval * face.height / 2.0;
        for (int y = face.top; y < face.top + face.height; ++y)
            for (int x = face.left; x < face.left + face.width; ++x) {
                double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
                skin[size_t(y) * picture.width() + x] = u * u + v * v < 1 && !nearEdge(x, y);
            }
    }
};

ASVL_OFFSCREEN Offscreen(HostImage& image) {
    ASVL_OFFSCREEN out{};
    out.format = ASVL_PAF_NV12;
    out.width = int32_t(image.width());
    out.height = int32_t(image.height());
    out.plane[0] = image.plane(0);
    out.plane[1] = image.plane(1);
    out.pitch[0] = out.pitch[1] = int32_t(image.stride());
    return out;
}

// Create, configure, process and release, as the plugin's beauty stage does.
MRESULT Retouch(Portrait& p, HostImage* output, int level, bool giveFace,
                BeautyShotFaces* facesOut) {
    BeautyShot_Image_Algorithm* object = nullptr;
    MRESULT result = Create_BeautyShot_Image_Algorithm(BEAUTYSHOT_IMAGE_ALGORITHM_ID, &object);
    if (result != MOK) return result;
    result = object->Init(BEAUTYSHOT_IMAGE_ALGORITHM_ID, 0);
    if (result == MOK) result = object->SetFeatureLevel(BEAUTY_FEATURE_SKIN_SMOOTH, level);
    if (result == MOK) {
        BeautyShotFaces facesIn{};
        if (giveFace) {
            facesIn.count = 1;
            facesIn.face[0] = {p.face.left, p.face.top, p.face.left + p.face.width,
                               p.face.top + p.face.height};
        }
        ASVL_OFFSCREEN in = Offscreen(p.picture), out = Offscreen(*output);
        result = object->Process(&in, &out, &facesIn, facesOut, 0, 0);
        object->UnInit();
    }
    object->Release();
    return result;
}

// Runs the library over the portrait and reports what every portrait shares.
void RunAndReport(benchmark::State& state, Portrait& p, const LumaSums& sourceSums,
                  HostImage* output, bool giveFace) {
    const int level = int(state.range(0));
    BeautyShotFaces facesOut{};
    for (auto _ : state)
        if (Retouch(p, output, level, giveFace, &facesOut) != MOK)
            state.SkipWithError("beauty failed");

    const LumaSums outputSums(*output);
    const int width = int(p.picture.width()), height = int(p.picture.height());
    Detail skin, outside;
    double outsideChanged = 0, changed = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool differs = Luma(p.picture, x, y) != Luma(*output, x, y);
            changed += differs;
            double before = sourceSums.Residual(p.picture, x, y);
            double after = outputSums.Residual(*output, x, y);
            if (!p.inFace(x, y)) {
                outsideChanged += differs;
                // Detail whose window lies wholly outside the box.
                if (!p.inFace(x, y, kDetailRadius)) outside.add(before * before, after * after);
            } else if (p.skin[size_t(y) * width + x]) {
                skin.add(before * before, after * after);
            }
        }
    double chromaChanged = 0;
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width; ++x)
            chromaChanged += p.picture.line(1, uint32_t(y))[x] != output->line(1, uint32_t(y))[x];
    double retouched = 0;
    for (int i = 0; i < facesOut.count; ++i)
        retouched += double(facesOut.face[i].right - facesOut.face[i].left) *
                     (facesOut.face[i].bottom - facesOut.face[i].top);
    double covered = 0;
    for (int y = p.face.top; y < p.face.top + p.face.height; ++y)
        for (int x = p.face.left; x < p.face.left + p.face.width; ++x)
            covered += std::any_of(facesOut.face, facesOut.face + facesOut.count, [&](auto& f) {
                return x >= f.left && x < f.right && y >= f.top && y < f.bottom;
            });

    state.counters["skin_detail_pct"] = skin.keptPct();
    state.counters["outside_detail_pct"] = outside.keptPct();
    state.counters["outside_changed_px"] = outsideChanged;
    state.counters["changed_px"] = changed;
    state.counters["chroma_changed"] = chromaChanged;
    // The regions the library reports retouched, against the face box: their area,
    // and the share of the face box inside them.
    const double faceArea = double(p.face.width) * p.face.height;
    state.counters["retouched_area_pct"] = 100 * retouched / faceArea;
    state.counters["face_covered_pct"] = 100 * covered / faceArea;
    state.counters["faces_out"] = facesOut.count;
}

// The demo scene. Its strong edges inside the face are the eyes, brows, mouth and
// the face's outline; a step across two pixels this large is one of them.
constexpr uint32_t kSceneWidth = 4000;
constexpr uint32_t kSceneHeight = 3000;
constexpr int kSceneEdgeStep = 24;

struct Scene {
    Portrait portrait;
    std::vector<uint8_t> edge;  // per pixel of the picture: a strong edge inside the face
    LumaSums sums;

    explicit Scene(Portrait p) : portrait(std::move(p)), sums(portrait.picture) {
        const HostImage& picture = portrait.picture;
        const Rect& f = portrait.face;
        const int width = int(picture.width());
        edge.assign(size_t(width) * picture.height(), 0);
        for (int y = std::max(1, f.top); y < std::min(int(picture.height()) - 1, f.top + f.height);
             ++y)
            for (int x = std::max(1, f.left); x < std::min(width - 1, f.left + f.width); ++x)
                edge[size_t(y) * width + x] = Step(picture, x, y) >= kSceneEdgeStep;
        portrait.markSkin([&](int x, int y) {
            for (int dy = -kEdgeMargin; dy <= kEdgeMargin; ++dy)
                for (int dx = -kEdgeMargin; dx <= kEdgeMargin; ++dx)
                    if (edge[size_t(y + dy) * width + x + dx]) return true;
            return false;
        });
    }
};

// The demo's portrait, rendered once.
const capbokeh::SyntheticCapture& DemoCapture() {
    static const capbokeh::SyntheticCapture capture = [] {
        capbokeh::SceneOptions options;
        options.main = {kSceneWidth, kSceneHeight};
        options.aux = capbokeh::Size{64, 48};  // not used here
        options.hdr = false;
        options.ideal = false;
        return capbokeh::RenderScene(options);
    }();
    return capture;
}

Scene& TheScene() {
    static Scene scene = [] {
        Portrait p;
        p.picture = capbokeh::PictureToYuv(DemoCapture().mains.front());
        p.face = DemoCapture().face;
        return Scene(std::move(p));
    }();
    return scene;
}

void BM_BeautyScene(benchmark::State& state) {
    Scene& s = TheScene();
    HostImage output(capbokeh::kFormatNV12, kSceneWidth, kSceneHeight);
    RunAndReport(state, s.portrait, s.sums, &output, state.range(1) != 0);
    Detail edge;
    const int width = int(kSceneWidth);
    for (int y = 1; y + 1 < int(kSceneHeight); ++y)
        for (int x = 1; x + 1 < width; ++x)
            if (s.edge[size_t(y) * width + x])
                edge.add(Step(s.portrait.picture, x, y), Step(output, x, y));
    state.counters["edge_contrast_pct"] = edge.keptPct();
}
BENCHMARK(BM_BeautyScene)
    ->ArgsProduct({{0, 25, 50, 75, 100}, {1, 0}})
    ->ArgNames({"level", "faces"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The drawn face: skin everywhere, so that smoothing past the face box shows.
constexpr int kFaceWidth = 800;
constexpr int kFaceHeight = 600;
constexpr float kGrain = 5.0f;  // standard deviation of the luma grain

struct Shape {
    bool eye;               // else the mouth
    double cx, cy, rx, ry;  // an ellipse, in pixels
    int luma, cb, cr;
    // Signed distance in pixels from the outline, negative inside (near enough).
    double distance(double x, double y) const {
        double u = (x - cx) / rx, v = (y - cy) / ry;
        return (std::sqrt(u * u + v * v) - 1) * std::min(rx, ry);
    }
};

// Dark grey eyes; a mouth whose chroma is close to the skin's, as lips are.
const Shape kShapes[] = {{true, 335, 250, 30, 12, 50, 128, 128},
                         {true, 465, 250, 30, 12, 50, 128, 128},
                         {false, 400, 400, 55, 14, 105, 118, 165}};
constexpr int kSkinLuma = 165, kSkinCb = 110, kSkinCr = 150;

struct DrawnFace {
    Portrait portrait;
    LumaSums sums;

    static Portrait Draw() {
        Portrait p;
        p.picture = HostImage(capbokeh::kFormatNV12, kFaceWidth, kFaceHeight);
        p.face = {250, 100, 300, 400};
        std::mt19937 random(7);
        std::normal_distribution<float> grain(0.0f, kGrain);
        auto shapeAt = [](double x, double y) -> const Shape* {
            for (const Shape& s : kShapes)
                if (s.distance(x, y) < 0) return &s;
            return nullptr;
        };
        for (int y = 0; y < kFaceHeight; ++y)
            for (int x = 0; x < kFaceWidth; ++x) {
                const Shape* s = shapeAt(x + 0.5, y + 0.5);
                float v = float(s ? s->luma : kSkinLuma) + grain(random);
                p.picture.line(0, uint32_t(y))[x] = uint8_t(std::clamp(std::lround(v), 0l, 255l));
            }
        for (int y = 0; y < kFaceHeight / 2; ++y)
            for (int x = 0; x < kFaceWidth / 2; ++x) {
                const Shape* s = shapeAt(2 * x + 1.0, 2 * y + 1.0);
                uint8_t* c = p.picture.line(1, uint32_t(y)) + 2 * x;
                c[0] = uint8_t(s ? s->cb : kSkinCb);
                c[1] = uint8_t(s ? s->cr : kSkinCr);
            }
        p.markSkin([](int x, int y) {
            for (const Shape& s : kShapes)
                if (s.distance(x + 0.5, y + 0.5) < kEdgeMargin) return true;
            return false;
        });
        return p;
    }

    DrawnFace() : portrait(Draw()), sums(portrait.picture) {}
};

// Luma just outside a shape's outline minus just inside, the grain averaged out.
double Contrast(const HostImage& image, const Shape& s) {
    double outer = 0, inner = 0;
    int outerCount = 0, innerCount = 0;
    for (int y = int(s.cy - s.ry - 6); y <= int(s.cy + s.ry + 6); ++y)
        for (int x = int(s.cx - s.rx - 6); x <= int(s.cx + s.rx + 6); ++x) {
            double d = s.distance(x + 0.5, y + 0.5);
            if (d > 1 && d < 4) {
                outer += Luma(image, x, y);
                ++outerCount;
            } else if (d < -1 && d > -4) {
                inner += Luma(image, x, y);
                ++innerCount;
            }
        }
    return outer / outerCount - inner / innerCount;
}

void BM_BeautyFace(benchmark::State& state) {
    static DrawnFace face;
    HostImage output(capbokeh::kFormatNV12, kFaceWidth, kFaceHeight);
    RunAndReport(state, face.portrait, face.sums, &output, true);
    Detail eye, mouth;
    for (const Shape& s : kShapes) {
        Detail& d = s.eye ? eye : mouth;
        d.add(Contrast(face.portrait.picture, s), Contrast(output, s));
    }
    state.counters["eye_edge_pct"] = eye.keptPct();
    state.counters["mouth_edge_pct"] = mouth.keptPct();
}
BENCHMARK(BM_BeautyFace)
    ->DenseRange(0, 100, 25)
    ->ArgName("level")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The eight settings, measured from the picture and where its features truly lie.
constexpr int kBigWidth = 4000, kBigHeight = 3000;

// A rectangle of picture pixels, continuous.
struct Span {
    double left = 0, top = 0, right = 0, bottom = 0;
    double cx() const { return 0.5 * (left + right); }
    double cy() const { return 0.5 * (top + bottom); }
    double w() const { return right - left; }
    double h() const { return bottom - top; }
};

// Where a face's features truly are, upright, in picture pixels.
struct FaceTruth {
    Span face;  // the box given to the library
    Span eye[2], iris[2], brow[2], nose, mouth;
    double hairlineY = 0, chinY = 0;
    double faceHeight() const { return chinY - hairlineY; }
};

// An edge across the face's axis: where it lies and which way the luma steps
// (+1 darker below it, -1 lighter).
struct Edge {
    double y = 0;
    int sign = 0;
    double strength = 0;
};

// What each setting moves, read from the picture.
struct FaceMeasures {
    double eyeWidth = 0, irisWidth = 0, eyeArea = 0, cheekWidth = 0, noseWidth = 0, chinLength = 0;
    double lipSaturation = 0, hairlineY = 0, browLuma = 0, browTexture = 0, skinGrain = 0;
    Edge chin;                                           // the chin's edge
    int hairlineSign = 0;                                // which way the luma steps at the hairline
    double irisLight[2] = {0, 0}, irisDark[2] = {0, 0};  // the white's luma and the pupil's
    std::vector<std::pair<double, double>> browPixels;   // where the brows' hairs are
};

class PictureReader {
public:
    explicit PictureReader(const HostImage& image) : mImage(image) {}
    double Y(double x, double y) const { return mImage.line(0, uint32_t(Row(y)))[Column(x)]; }
    double Cb(double x, double y) const {
        return mImage.line(1, uint32_t(Row(y) / 2))[Column(x) & ~1];
    }
    double Cr(double x, double y) const {
        return mImage.line(1, uint32_t(Row(y) / 2))[(Column(x) & ~1) + 1];
    }

private:
    int Column(double x) const {
        return std::clamp(int(std::floor(x)), 0, int(mImage.width()) - 1);
    }
    int Row(double y) const { return std::clamp(int(std::floor(y)), 0, int(mImage.height()) - 1); }
    const HostImage& mImage;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The skin's colour on the cheeks of the untouched picture, and each pixel's
// distance from it (chroma, and half the luma; or chroma alone).
struct SkinColour {
    double y = 0, cb = 0, cr = 0;
    SkinColour(const PictureReader& r, const FaceTruth& t) {
        std::vector<double> ys, cbs, crs;
        for (int side = 0; side < 2; ++side) {
            const Span& e = t.eye[side];
            for (double py = t.nose.cy(); py < t.mouth.top; py += 2)
                for (double px = e.left + 0.2 * e.w(); px < e.right - 0.2 * e.w(); px += 2) {
                    ys.push_back(r.Y(px, py));
                    cbs.push_back(r.Cb(px, py));
                    crs.push_back(r.Cr(px, py));
                }
        }
        y = Median(ys), cb = Median(cbs), cr = Median(crs);
    }
    double Distance(const PictureReader& r, double x, double py) const {
        return std::sqrt(std::pow(r.Cb(x, py) - cb, 2) + std::pow(r.Cr(x, py) - cr, 2) +
                         0.25 * std::pow(r.Y(x, py) - y, 2));
    }
};

// Where value(t) first crosses level stepping from `from` to `to` (pixels), or `to`.
template <typename Value>
double FirstCrossing(double from, double to, double level, const Value& value) {
    const double step = from < to ? 0.25 : -0.25;
    double previous = value(from);
    for (double t = from + step; (step > 0) ? t <= to : t >= to; t += step) {
        const double now = value(t);
        if ((previous - level) * (now - level) <= 0 && previous != now)
            return t - step * (now - level) / (now - previous);
        previous = now;
    }
    return to;
}

// Where the luma along the face's axis changes most steeply between from and to:
// the chin's edge over the neck or the background, the hairline. sign 0 takes
// either way; otherwise only a step that way counts, so that an edge moved by a
// setting is not mistaken for another (a collar) in the window.
Edge SteepestEdge(const PictureReader& r, double x, double from, double to, int sign = 0) {
    double best = -1;
    Edge edge{from, sign};
    for (double y = from; y <= to; y += 1) {
        double change = 0;
        for (double dx = -4; dx <= 4; dx += 2) change += r.Y(x + dx, y - 2) - r.Y(x + dx, y + 2);
        const double strength = sign == 0 ? std::abs(change) : sign * change;
        if (strength > best) best = strength, edge = {y, change >= 0 ? 1 : -1, std::abs(change)};
    }
    return edge;
}

// Going down from from to to, the first edge that steps the way like does with at
// least half its strength, at its steepest: the chin's, wherever a setting moved
// it, and not a collar's below.
Edge FirstEdgeLike(const PictureReader& r, double x, double from, double to, const Edge& like) {
    double previous = -1;
    Edge edge{to, like.sign, 0};
    for (double y = from; y <= to; y += 1) {
        double change = 0;
        for (double dx = -4; dx <= 4; dx += 2) change += r.Y(x + dx, y - 2) - r.Y(x + dx, y + 2);
        const double strength = like.sign * change;
        if (strength >= 0.5 * like.strength && strength > previous) {
            edge = {y, like.sign, strength};
        } else if (previous >= 0.5 * like.strength) {
            break;  // past the first one's peak
        }
        previous = strength;
    }
    return edge;
}

// The measures of a picture; after a setting, before gives the edges' ways.
FaceMeasures MeasureFace(const HostImage& image, const SkinColour& skin, const FaceTruth& t,
                         const FaceMeasures* before = nullptr) {
    const PictureReader r(image);
    FaceMeasures m;
    for (int side = 0; side < 2; ++side) {
        const Span& e = t.eye[side];
        // The eye's edge: a quarter of the way from the skin's colour to the eye's
        // farthest from it (its white or its iris, whichever is more unlike).
        auto distance = [&](double x) { return skin.Distance(r, x, e.cy()); };
        double farthest = 0;
        for (double x = e.left; x < e.right; x += 1) farthest = std::max(farthest, distance(x));
        const double level = 0.25 * farthest;
        m.eyeWidth += 0.5 * (FirstCrossing(e.cx(), e.right + 0.6 * e.w(), level, distance) -
                             FirstCrossing(e.cx(), e.left - 0.6 * e.w(), level, distance));
        double area = 0;
        for (double y = e.top - 0.25 * e.h(); y < e.bottom + 0.25 * e.h(); y += 1)
            for (double x = e.left - 0.3 * e.w(); x < e.right + 0.3 * e.w(); x += 1)
                area += skin.Distance(r, x, y) > level;
        m.eyeArea += 0.5 * area;
        // The iris: its darkness between the white's luma (none) and the pupil's
        // (whole), summed across it and the white beside it, on the lines about its
        // middle (clear of the lids): a width that counts a part of a pixel as
        // such, read at the untouched picture's levels.
        const Span& i = t.iris[side];
        double dark = 255, light = 0;
        for (double x = e.left; x < e.right; x += 1) light = std::max(light, r.Y(x, i.cy()));
        for (double x = i.left + 0.3 * i.w(); x < i.right - 0.3 * i.w(); x += 1)
            dark = std::min(dark, r.Y(x, i.cy()));
        if (before != nullptr) light = before->irisLight[side], dark = before->irisDark[side];
        m.irisLight[side] = light, m.irisDark[side] = dark;
        double width = 0, lines = 0;
        for (double y = i.cy() - 0.2 * i.h(); y <= i.cy() + 0.2 * i.h(); y += 1, ++lines)
            for (double x = i.left - 0.3 * i.w(); x < i.right + 0.3 * i.w(); x += 1)
                width += std::clamp((light - r.Y(x, y)) / std::max(1.0, light - dark), 0.0, 1.0);
        m.irisWidth += 0.5 * width / lines;
    }
    // The face's width on the mouth's line (below the ears): where the colour leaves
    // the skin's, half way to the colour beside the face, searched outwards from the
    // mouth's corners (from the middle the search would stop at the lips).
    {
        const double y = t.mouth.cy();
        auto distance = [&](double x) { return skin.Distance(r, x, y); };
        const double outside = 0.5 * (distance(t.face.left - 0.08 * t.face.w()) +
                                      distance(t.face.right + 0.08 * t.face.w()));
        const double clear = 0.03 * t.face.w();
        m.cheekWidth = FirstCrossing(t.mouth.right + clear, t.face.right + 0.15 * t.face.w(),
                                     0.5 * outside, distance) -
                       FirstCrossing(t.mouth.left - clear, t.face.left - 0.15 * t.face.w(),
                                     0.5 * outside, distance);
    }
    // The nose: the centroids of the shading on either side of its middle.
    {
        double sides[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
            double sum = 0, weight = 0;
            const double from = side == 0 ? t.nose.left - 0.25 * t.nose.w() : t.nose.cx();
            const double to = side == 0 ? t.nose.cx() : t.nose.right + 0.25 * t.nose.w();
            for (double y = t.nose.cy(); y < t.nose.bottom; y += 1)
                for (double x = from; x < to; x += 1) {
                    const double dark = std::max(0.0, skin.y - 4 - r.Y(x, y));
                    sum += x * dark, weight += dark;
                }
            sides[side] = weight > 0 ? sum / weight : (side == 0 ? from : to);
        }
        m.noseWidth = sides[1] - sides[0];
    }
    const double h = t.faceHeight();
    // The chin's edge is told by the untouched picture's steepest about the chin, and
    // read alike before and after.
    const Edge chin = FirstEdgeLike(
        r, t.face.cx(), t.mouth.bottom + 0.03 * h, t.chinY + 0.1 * h,
        before != nullptr ? before->chin
                          : SteepestEdge(r, t.face.cx(), t.chinY - 0.07 * h, t.chinY + 0.07 * h));
    const Edge hairline =
        SteepestEdge(r, t.face.cx(), t.hairlineY - 0.1 * h, t.hairlineY + 0.08 * h,
                     before != nullptr ? before->hairlineSign : 0);
    m.chinLength = chin.y - t.mouth.cy();
    m.chin = chin;
    m.hairlineY = hairline.y;
    m.hairlineSign = hairline.sign;
    double saturation = 0, n = 0;
    auto insideOf = [](const Span& s, double x, double y, double share) {
        const double u = (x - s.cx()) / (0.5 * share * s.w()),
                     v = (y - s.cy()) / (0.5 * share * s.h());
        return u * u + v * v < 1;
    };
    for (double y = t.mouth.top; y < t.mouth.bottom; y += 1)
        for (double x = t.mouth.left; x < t.mouth.right; x += 1)
            if (insideOf(t.mouth, x, y, 0.7)) {
                saturation += std::hypot(r.Cb(x, y) - 128, r.Cr(x, y) - 128);
                ++n;
            }
    m.lipSaturation = n > 0 ? saturation / n : 0;
    // The brows: the pixels of their boxes that the untouched picture shows darker
    // than half way from the boxes' skin to their darkest (the brow's own shape,
    // whatever its arch), read alike after.
    if (before != nullptr) {
        m.browPixels = before->browPixels;
    } else {
        for (const Span& b : t.brow) {
            std::vector<double> lumas;
            for (double y = b.top; y < b.bottom; y += 1)
                for (double x = b.left; x < b.right; x += 1) lumas.push_back(r.Y(x, y));
            std::sort(lumas.begin(), lumas.end());
            const double half = 0.5 * (lumas[lumas.size() / 10] + lumas[lumas.size() * 9 / 10]);
            for (double y = b.top; y < b.bottom; y += 1)
                for (double x = b.left; x < b.right; x += 1)
                    if (r.Y(x, y) < half) m.browPixels.push_back({x, y});
        }
    }
    double sum = 0, squares = 0, count = 0;
    for (const auto& [x, y] : m.browPixels) {
        const double v = r.Y(x, y);
        sum += v, squares += v * v, ++count;
    }
    m.browLuma = count > 0 ? sum / count : 0;
    m.browTexture =
        m.browLuma > 0
            ? std::sqrt(std::max(0.0, squares / count - m.browLuma * m.browLuma)) / m.browLuma
            : 0;
    double steps = 0, stepCount = 0;
    for (double y = t.nose.cy(); y < t.mouth.top; y += 1)
        for (double x = t.eye[0].left; x < t.eye[0].right; x += 1, ++stepCount)
            steps += std::abs(r.Y(x + 1, y) - r.Y(x, y));
    m.skinGrain = stepCount > 0 ? steps / stepCount : 0;
    return m;
}

// A face in a full-size picture, its truth and its measures untouched.
struct Sitter {
    const char* name = "";
    HostImage picture;
    FaceTruth truth;
    std::optional<SkinColour> skin;
    FaceMeasures before;
    void Measured() {
        skin.emplace(PictureReader(picture), truth);
        before = MeasureFace(picture, *skin, truth);
    }
};

// The drawn face: its layout says where everything is.
Sitter& DrawnSitter() {
    static Sitter sitter = [] {
        const beauty_test::Placement at{1700, 1150, 600, 740, 0};
        const beauty_test::Layout l;
        Sitter s;
        s.name = "drawn";
        s.picture = HostImage(capbokeh::kFormatNV12, kBigWidth, kBigHeight);
        beauty_test::DrawFace({s.picture.plane(0), s.picture.plane(1), int(s.picture.stride()),
                               kBigWidth, kBigHeight},
                              at, l);
        auto span = [&](double cu, double cv, double ru, double rv) {
            return Span{at.left + (cu - ru) * at.width, at.top + (cv - rv) * at.height,
                        at.left + (cu + ru) * at.width, at.top + (cv + rv) * at.height};
        };
        const beauty_test::Box f = beauty_test::DetectedFace(at, l);
        s.truth.face = {double(f.left), double(f.top), double(f.right), double(f.bottom)};
        for (int side = 0; side < 2; ++side) {
            const double sign = side == 0 ? -1 : 1;
            s.truth.eye[side] = span(l.faceCu + sign * l.eyeDu, l.eyeV, l.eyeRu, l.eyeRv);
            s.truth.iris[side] =
                span(l.faceCu + sign * l.eyeDu, l.eyeV, l.irisR * at.height / at.width, l.irisR);
            s.truth.brow[side] = span(l.faceCu + sign * l.browDu, l.browV, l.browRu, l.browRv);
        }
        s.truth.nose = span(l.faceCu, 0.5 * (l.noseTop + l.noseBottom), l.noseHalf,
                            0.5 * (l.noseBottom - l.noseTop));
        s.truth.mouth = span(l.faceCu, l.lipsV, l.lipsRu, l.lipsRv);
        s.truth.hairlineY = at.top + l.hairline * at.height;
        s.truth.chinY = at.top + l.chin() * at.height;
        s.Measured();
        return s;
    }();
    return sitter;
}

// The demo's face: the scene says where its features are.
Sitter& DemoSitter() {
    static Sitter sitter = [] {
        const capbokeh::SyntheticCapture& capture = DemoCapture();
        const capbokeh::scenes::FaceFeatures& f = *capture.features;
        auto span = [](const capbokeh::scenes::Box& b) {
            return Span{b.left, b.top, b.right, b.bottom};
        };
        Sitter s;
        s.name = "demo";
        s.picture = capbokeh::PictureToYuv(capture.mains.front());
        const Rect& face = capture.face;  // the box the plugin is given
        s.truth.face = {double(face.left), double(face.top), double(face.left + face.width),
                        double(face.top + face.height)};
        s.truth.eye[0] = span(f.leftEye), s.truth.eye[1] = span(f.rightEye);
        s.truth.iris[0] = span(f.leftIris), s.truth.iris[1] = span(f.rightIris);
        s.truth.brow[0] = span(f.leftBrow), s.truth.brow[1] = span(f.rightBrow);
        s.truth.nose = span(f.nose);
        s.truth.mouth = span(f.mouth);
        s.truth.hairlineY = f.hairlineY;
        s.truth.chinY = f.chinY;
        s.Measured();
        return s;
    }();
    return sitter;
}

using Settings = std::vector<std::pair<MInt32, MInt32>>;

// The call with the face's detected box.
MRESULT RetouchWith(HostImage& source, HostImage* output, const Span& face,
                    const Settings& settings) {
    BeautyShot_Image_Algorithm* object = nullptr;
    MRESULT result = Create_BeautyShot_Image_Algorithm(BEAUTYSHOT_IMAGE_ALGORITHM_ID, &object);
    if (result != MOK) return result;
    result = object->Init(BEAUTYSHOT_IMAGE_ALGORITHM_ID, 0);
    for (const auto& [key, level] : settings)
        if (result == MOK) result = object->SetFeatureLevel(key, level);
    if (result == MOK) {
        BeautyShotFaces facesIn{}, facesOut{};
        facesIn.count = 1;
        facesIn.face[0] = {int(face.left), int(face.top), int(face.right), int(face.bottom)};
        ASVL_OFFSCREEN in = Offscreen(source), out = Offscreen(*output);
        result = object->Process(&in, &out, &facesIn, &facesOut, 0, 0);
        object->UnInit();
    }
    object->Release();
    return result;
}

double ChangedOutside(const HostImage& a, const HostImage& b, const beauty_test::Box& box) {
    double changed = 0;
    for (int y = 0; y < int(a.height()); ++y) {
        const uint8_t* la = a.line(0, uint32_t(y));
        const uint8_t* lb = b.line(0, uint32_t(y));
        const uint8_t* ca = a.line(1, uint32_t(y / 2));
        const uint8_t* cb = b.line(1, uint32_t(y / 2));
        for (int x = 0; x < int(a.width()); ++x)
            if (!box.Contains(x, y)) changed += la[x] != lb[x] || ((y & 1) == 0 && ca[x] != cb[x]);
    }
    return changed;
}

beauty_test::Box FaceBox(const Span& face) {
    return {int(face.left), int(face.top), int(face.right), int(face.bottom)};
}

// Pixels changed outside the face's box.
void CountChanges(benchmark::State& state, const HostImage& a, const HostImage& b,
                  const Span& face) {
    state.counters["outside_face_box_px"] = ChangedOutside(a, b, FaceBox(face));
}

double Percent(double before, double after) { return 100 * (after / before - 1); }

// With CAPBOKEH_BENCH_BEAUTY_PICTURES naming a folder, each setting's result is
// written there as NAME.png: the face's box and a fifth of it around, to be looked
// at (the box's edge drawn one pixel outside it in the copy only).
void WriteFace(const HostImage& image, const Span& face, const std::string& name) {
    const char* folder = getenv("CAPBOKEH_BENCH_BEAUTY_PICTURES");
    if (folder == nullptr || *folder == 0) return;
    const capbokeh::Picture whole = capbokeh::YuvToPicture(image);
    const int left = std::max(0, int(face.left - 0.2 * face.w()));
    const int top = std::max(0, int(face.top - 0.2 * face.h()));
    const int right = std::min(whole.width, int(face.right + 0.2 * face.w()));
    const int bottom = std::min(whole.height, int(face.bottom + 0.2 * face.h()));
    capbokeh::Picture crop;
    crop.width = right - left, crop.height = bottom - top, crop.channels = 3;
    crop.pixels.resize(size_t(crop.width) * crop.height * 3);
    const beauty_test::Box box = FaceBox(face);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const bool across = x >= box.left - 1 && x <= box.right;
            const bool down = y >= box.top - 1 && y <= box.bottom;
            const bool rim = ((x == box.left - 1 || x == box.right) && down) ||
                             ((y == box.top - 1 || y == box.bottom) && across);
            for (int k = 0; k < 3; ++k)
                crop.pixels[(size_t(y - top) * crop.width + (x - left)) * 3 + k] =
                    rim ? (k == 1 ? 255 : 0) : whole.pixels[(size_t(y) * whole.width + x) * 3 + k];
        }
    capbokeh::WritePng(std::string(folder) + "/" + name + ".png", crop);
}

struct SettingBench {
    const char* name;
    MInt32 key;
    // The measure the setting moves, as a change from the untouched face: a percentage
    // of the measure, or of the face's height (chin, hairline).
    double (*change)(const FaceMeasures& before, const FaceMeasures& after, const FaceTruth& t);
};

using M = FaceMeasures;
using T = FaceTruth;
const SettingBench kSettings[] = {
    {"skinSmoothRatio", BEAUTY_FEATURE_SKIN_SMOOTH,
     [](const M& b, const M& a, const T&) { return Percent(b.skinGrain, a.skinGrain); }},
    {"enlargeEyeRatio", BEAUTY_FEATURE_ENLARGE_EYE,
     [](const M& b, const M& a, const T&) { return Percent(b.irisWidth, a.irisWidth); }},
    {"slimFaceRatio", BEAUTY_FEATURE_SLIM_FACE,
     [](const M& b, const M& a, const T&) { return Percent(b.cheekWidth, a.cheekWidth); }},
    {"noseRatio", BEAUTY_FEATURE_NOSE,
     [](const M& b, const M& a, const T&) { return Percent(b.noseWidth, a.noseWidth); }},
    {"chinRatio", BEAUTY_FEATURE_CHIN,
     [](const M& b, const M& a, const T& t) {
         return 100 * (a.chinLength - b.chinLength) / t.faceHeight();
     }},
    {"lipsRatio", BEAUTY_FEATURE_LIPS,
     [](const M& b, const M& a, const T&) { return Percent(b.lipSaturation, a.lipSaturation); }},
    {"hairlineRatio", BEAUTY_FEATURE_HAIRLINE,
     [](const M& b, const M& a, const T& t) {
         return 100 * (a.hairlineY - b.hairlineY) / t.faceHeight();
     }},
    {"eyeBrowDyeRatio", BEAUTY_FEATURE_EYEBROW_DYE,
     [](const M& b, const M& a, const T&) { return Percent(b.browLuma, a.browLuma); }},
};

// One setting at one level on a sitter; every measure is reported, the setting's
// own as change_pct (skin smoothing's: the grain left on a cheek).
void RunSetting(benchmark::State& state, Sitter& s) {
    const SettingBench& setting = kSettings[state.range(0)];
    const int level = int(state.range(1));
    HostImage output(capbokeh::kFormatNV12, s.picture.width(), s.picture.height());
    for (auto _ : state)
        if (RetouchWith(s.picture, &output, s.truth.face, {{setting.key, level}}) != MOK)
            state.SkipWithError("beauty failed");
    state.SetLabel(setting.name);
    WriteFace(output, s.truth.face,
              std::string(s.name) + "_" + setting.name + "_" + std::to_string(level));
    const FaceMeasures after = MeasureFace(output, *s.skin, s.truth, &s.before);
    const FaceMeasures& before = s.before;
    const double h = s.truth.faceHeight();
    state.counters["change_pct"] = setting.change(before, after, s.truth);
    state.counters["eye_width_pct"] = Percent(before.eyeWidth, after.eyeWidth);
    state.counters["iris_width_pct"] = Percent(before.irisWidth, after.irisWidth);
    state.counters["eye_area_pct"] = Percent(before.eyeArea, after.eyeArea);
    state.counters["cheek_width_pct"] = Percent(before.cheekWidth, after.cheekWidth);
    state.counters["nose_width_pct"] = Percent(before.noseWidth, after.noseWidth);
    state.counters["chin_length_face_pct"] = 100 * (after.chinLength - before.chinLength) / h;
    state.counters["lip_saturation_pct"] = Percent(before.lipSaturation, after.lipSaturation);
    state.counters["hairline_down_face_pct"] = 100 * (after.hairlineY - before.hairlineY) / h;
    state.counters["brow_luma_pct"] = Percent(before.browLuma, after.browLuma);
    state.counters["brow_texture_pct"] = Percent(before.browTexture, after.browTexture);
    state.counters["skin_grain_pct"] = Percent(before.skinGrain, after.skinGrain);
    CountChanges(state, s.picture, output, s.truth.face);
}

void BM_SettingDrawnFace(benchmark::State& state) { RunSetting(state, DrawnSitter()); }
BENCHMARK(BM_SettingDrawnFace)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {0, 25, 50, 75, 100}})
    ->ArgNames({"setting", "level"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SettingDemoFace(benchmark::State& state) { RunSetting(state, DemoSitter()); }
BENCHMARK(BM_SettingDemoFace)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {0, 25, 50, 75, 100}})
    ->ArgNames({"setting", "level"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The sitters of the timing benches: 0 the drawn face, 1 the demo's.
Sitter& SitterOf(int64_t which) { return which == 0 ? DrawnSitter() : DemoSitter(); }

// All eight at 100 on the full-size picture with one face: the time per face.
void BM_AllAtFull(benchmark::State& state) {
    Sitter& s = SitterOf(state.range(0));
    HostImage output(capbokeh::kFormatNV12, s.picture.width(), s.picture.height());
    Settings all;
    for (const SettingBench& setting : kSettings) all.push_back({setting.key, 100});
    for (auto _ : state)
        if (RetouchWith(s.picture, &output, s.truth.face, all) != MOK)
            state.SkipWithError("beauty failed");
    CountChanges(state, s.picture, output, s.truth.face);
    state.counters["face_box_px"] = s.truth.face.w() * s.truth.face.h();
}
BENCHMARK(BM_AllAtFull)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("demo")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef CAPBOKEH_BENCH_OPENCV
// The reference for the warp: OpenCV's bilinear remap of the same region (the
// face's box, where the library warps), luma and chroma, through maps made
// beforehand (a magnification about the box's middle), after the same copy of the
// picture the library makes.
void BM_OpenCVRemapFaceBox(benchmark::State& state) {
    Sitter& p = SitterOf(state.range(0));
    HostImage output(capbokeh::kFormatNV12, kBigWidth, kBigHeight);
    const beauty_test::Box box = FaceBox(p.truth.face);
    // Even, so that the chroma's window is the luma's.
    const beauty_test::Placement b{box.left & ~1, box.top & ~1, (box.right - box.left) & ~1,
                                   (box.bottom - box.top) & ~1, 0};
    const int stride = int(p.picture.stride());
    cv::Mat lumaMapX(b.height, b.width, CV_32F), lumaMapY(b.height, b.width, CV_32F);
    cv::Mat chromaMapX(b.height / 2, b.width / 2, CV_32F),
        chromaMapY(b.height / 2, b.width / 2, CV_32F);
    auto fill = [](cv::Mat& mx, cv::Mat& my) {
        const float cx = mx.cols / 2.0f, cy = mx.rows / 2.0f;
        for (int y = 0; y < mx.rows; ++y)
            for (int x = 0; x < mx.cols; ++x) {
                mx.at<float>(y, x) = cx + (x - cx) * 0.95f;
                my.at<float>(y, x) = cy + (y - cy) * 0.95f;
            }
    };
    fill(lumaMapX, lumaMapY);
    fill(chromaMapX, chromaMapY);
    for (auto _ : state) {
        for (int plane = 0; plane < 2; ++plane)
            std::copy(p.picture.plane(plane), p.picture.plane(plane) + p.picture.planeSize(plane),
                      output.plane(plane));
        cv::Mat lumaIn(b.height, b.width, CV_8UC1,
                       p.picture.plane(0) + size_t(b.top) * stride + b.left, size_t(stride));
        cv::Mat lumaOut(b.height, b.width, CV_8UC1,
                        output.plane(0) + size_t(b.top) * stride + b.left, size_t(stride));
        cv::Mat chromaIn(b.height / 2, b.width / 2, CV_8UC2,
                         p.picture.plane(1) + size_t(b.top / 2) * stride + b.left, size_t(stride));
        cv::Mat chromaOut(b.height / 2, b.width / 2, CV_8UC2,
                          output.plane(1) + size_t(b.top / 2) * stride + b.left, size_t(stride));
        cv::remap(lumaIn, lumaOut, lumaMapX, lumaMapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        cv::remap(chromaIn, chromaOut, chromaMapX, chromaMapY, cv::INTER_LINEAR,
                  cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(output.plane(0));
    }
    state.counters["face_box_px"] = double(b.width) * b.height;
}
BENCHMARK(BM_OpenCVRemapFaceBox)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("demo")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
