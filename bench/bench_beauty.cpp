// Face beauty, one call as the plugin makes it, at several skin-smooth levels: the
// fine detail kept on the face's skin, what changes outside the face box, and the
// contrast kept at the sharp edges inside it.
//
// BM_BeautyScene runs on the demo scene at 4000 x 3000. With faces:1 the scene's face
// box is the face input; with faces:0 the library finds the face itself, as the
// plugin asks it to, and face_covered_pct tells how much of the true face box its
// regions cover. The scene's skin carries little grain at pixel scale, so
// BM_BeautyFace runs on a face drawn here: grainy skin over the whole picture, the
// face box in its middle, dark sharp eyes and a mouth.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "BeautyShot.h"
#include "HostImage.h"
#include "SyntheticScene.h"

using capbokeh::HostImage;
using capbokeh::Rect;

namespace {

// Detail is the luma minus its mean over the square of this radius around it.
constexpr int kDetailRadius = 2;
// The skin is the face box's oval shrunk by this factor, clear of the face's rim.
constexpr double kSkinOval = 0.9;
// Skin this close to an edge belongs to the edge, not to the skin's detail.
constexpr int kEdgeMargin = 4;

int Luma(const HostImage& image, int x, int y) {
    return image.line(0, uint32_t(y))[x];
}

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

Scene& TheScene() {
    static Scene scene = [] {
        capbokeh::SceneOptions options;
        options.main = {kSceneWidth, kSceneHeight};
        options.aux = capbokeh::Size{64, 48};  // not used here
        options.hdr = false;
        options.ideal = false;
        capbokeh::SyntheticCapture capture = capbokeh::RenderScene(options);
        Portrait p;
        p.picture = capbokeh::PictureToYuv(capture.mains.front());
        p.face = capture.face;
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
    bool eye;  // else the mouth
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

}  // namespace

BENCHMARK_MAIN();
