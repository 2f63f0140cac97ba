#include "SyntheticScene.h"

#include <math.h>

#include <algorithm>
#include <array>
#include <thread>

#include "HostError.h"

namespace capbokeh {

namespace {

// Scene coordinates: u = (x - cx) / f and v = (y - cy) / f in the main camera,
// so shapes and textures are the same at any picture size. A plane at distance
// Z seen by a camera B to the right is at u + B / Z in these coordinates.
constexpr double kFocalPerWidth = 0.8;
constexpr double kSubjectMm = 1000.0;
constexpr double kBackgroundMm = 8000.0;
// The person's disparity is 1/40 of the main width, the wall's 1/320.
constexpr double kBaselineMm = kSubjectMm / (40.0 * kFocalPerWidth);

struct Rgb {
    float r, g, b;
};

Rgb Mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb Scale(Rgb a, float s) {
    return {a.r * s, a.g * s, a.b * s};
}

float Clamp01(float x) {
    return std::min(1.0f, std::max(0.0f, x));
}
float Smooth(float e0, float e1, float x) {
    float t = Clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

uint32_t Hash(int64_t x, int64_t y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

float Lattice(int64_t x, int64_t y, uint32_t seed) {
    return float(Hash(x, y, seed) >> 8) * (2.0f / 16777216.0f) - 1.0f;
}

// Smoothly interpolated lattice noise in [-1, 1]; never periodic, so stereo
// matching has one answer.
float ValueNoise(double x, double y, uint32_t seed) {
    double fx = floor(x), fy = floor(y);
    int64_t ix = int64_t(fx), iy = int64_t(fy);
    float tx = float(x - fx), ty = float(y - fy);
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    float a = Lattice(ix, iy, seed), b = Lattice(ix + 1, iy, seed);
    float c = Lattice(ix, iy + 1, seed), d = Lattice(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Octaves of noise from baseCells lattice cells per scene unit; octaves finer
// than a quarter cycle per pixel fade out, so no picture size aliases.
float Fbm(double u, double v, double pixel, uint32_t seed, double baseCells, int octaves,
          float gain) {
    float sum = 0, amplitude = 1, norm = 0;
    double cells = baseCells;
    for (int k = 0; k < octaves; ++k) {
        float fade = Clamp01(float((0.5 - cells * pixel) / 0.25));
        if (fade > 0)
            sum += amplitude * fade * ValueNoise(u * cells, v * cells, seed + uint32_t(k));
        norm += amplitude;
        amplitude *= gain;
        cells *= 2;
    }
    return sum / norm;
}

double Ellipse(double u, double v, double cu, double cv, double ru, double rv) {
    double x = (u - cu) / ru, y = (v - cv) / rv;
    return (sqrt(x * x + y * y) - 1.0) * std::min(ru, rv);
}

double RoundedBox(double u, double v, double cu, double cv, double hu, double hv, double r) {
    double qx = fabs(u - cu) - hu + r, qy = fabs(v - cv) - hv + r;
    double outside =
        sqrt(std::max(qx, 0.0) * std::max(qx, 0.0) + std::max(qy, 0.0) * std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - r;
}

// The person's outline: head, neck and shoulders; negative inside, in scene units.
double SubjectDistance(double u, double v) {
    double head = Ellipse(u, v, 0.0, -0.20, 0.085, 0.11);
    double neck = RoundedBox(u, v, 0.0, -0.075, 0.035, 0.05, 0.01);
    double torso = RoundedBox(u, v, 0.0, 0.24, 0.21, 0.26, 0.08);
    return std::min(head, std::min(neck, torso));
}

// The face oval inside the head, and the face rectangle reported to the camera.
constexpr double kFaceU = 0.068, kFaceV = -0.175, kFaceRv = 0.085;

Rgb SkinShade(double u, double v, double pixel) {
    Rgb skin{0.55f, 0.36f, 0.27f};
    float pores = Fbm(u, v, pixel, 11, 64, 6, 0.6f);
    Rgb color = Scale(skin, 0.92f + 0.12f * pores);
    auto inside = [&](double cu, double cv, double ru, double rv) {
        return Ellipse(u, v, cu, cv, ru, rv) < 0;
    };
    for (double side : {-1.0, 1.0}) {
        if (inside(side * 0.030, -0.192, 0.006, 0.006)) return {0.05f, 0.03f, 0.02f};  // iris
        if (inside(side * 0.030, -0.192, 0.016, 0.008)) return {0.75f, 0.74f, 0.72f};
        if (inside(side * 0.031, -0.212, 0.020, 0.004)) return Scale(skin, 0.25f);  // brow
    }
    if (inside(0.0, -0.128, 0.026, 0.008)) return {0.38f, 0.11f, 0.10f};  // mouth
    if (inside(0.0, -0.158, 0.008, 0.014)) color = Scale(color, 0.85f);   // nose shade
    return color;
}

Rgb SubjectShade(double u, double v, double pixel) {
    if (Ellipse(u, v, 0.0, -0.20, 0.085, 0.11) < 0.002) {
        if (Ellipse(u, v, 0.0, kFaceV, kFaceU, kFaceRv) < 0) return SkinShade(u, v, pixel);
        float strands = Fbm(u * 0.35, v * 3.0, pixel, 23, 96, 6, 0.7f);
        return Scale({0.09f, 0.055f, 0.03f}, 0.55f + 0.6f * strands);
    }
    if (v < -0.02)
        return Scale({0.50f, 0.33f, 0.25f}, 0.9f + 0.1f * Fbm(u, v, pixel, 31, 64, 5, 0.6f));
    // A woven shirt: two colours in patches, strong fine weave on top.
    float patches = Smooth(-0.2f, 0.2f, Fbm(u, v, pixel, 41, 12, 3, 0.5f));
    float weave = Fbm(u, v, pixel, 47, 160, 5, 0.75f);
    Rgb cloth = Mix({0.08f, 0.16f, 0.45f}, {0.55f, 0.22f, 0.06f}, patches);
    return Scale(cloth, 0.55f + 0.9f * Clamp01(0.5f + weave));
}

// The far wall: a bright sky band above leaves.
Rgb BackgroundShade(double u, double v, double pixel) {
    float horizon = float(-0.30 + 0.05 * Fbm(u, 0, pixel, 5, 4, 3, 0.5f));
    float leaves = Fbm(u, v, pixel, 7, 24, 7, 0.72f);
    float speckle = Fbm(u, v, pixel, 13, 200, 4, 0.7f);
    Rgb foliage = Mix({0.05f, 0.18f, 0.04f}, {0.35f, 0.42f, 0.10f}, Clamp01(0.5f + leaves));
    foliage = Scale(foliage, 0.5f + 1.0f * Clamp01(0.5f + speckle));
    float clouds = Fbm(u, v, pixel, 3, 6, 6, 0.6f);
    Rgb sky = Scale(Mix({0.45f, 0.62f, 1.0f}, {1.1f, 1.1f, 1.1f}, Clamp01(0.4f + clouds)), 1.8f);
    return Mix(sky, foliage, Smooth(horizon - 0.01f, horizon + 0.01f, float(v)));
}

// Linear light to 8-bit with a display gamma; one table serves every exposure.
class ToneCurve {
  public:
    ToneCurve() {
        for (int i = 0; i <= kSteps; ++i)
            mTable[size_t(i)] = uint8_t(lrint(255.0 * pow(double(i) / kSteps, 1 / 2.2)));
    }
    uint8_t operator()(float linear) const {
        int i = int(linear * kSteps + 0.5f);
        return mTable[size_t(std::clamp(i, 0, kSteps))];
    }

  private:
    static constexpr int kSteps = 4096;
    std::array<uint8_t, kSteps + 1> mTable;
};

struct Camera {
    Size size;
    double focalPx;
    double offsetMm;  // to the right of the main camera
};

// Renders rows of one camera into one picture per exposure; truth is written
// for the main camera only.
void RenderRows(const Camera& camera, const std::vector<float>& gains, int rowBegin, int rowEnd,
                const ToneCurve& tone, std::vector<Picture>* pictures, Picture16* truth,
                uint16_t subjectCode, uint16_t backgroundCode) {
    const double pixel = 1.0 / camera.focalPx;
    const double shiftSubject = camera.offsetMm / kSubjectMm;
    const double shiftBackground = camera.offsetMm / kBackgroundMm;
    const double cx = camera.size.width / 2.0, cy = camera.size.height / 2.0;
    for (int y = rowBegin; y < rowEnd; ++y) {
        const double v = (y + 0.5 - cy) * pixel;
        for (uint32_t x = 0; x < camera.size.width; ++x) {
            const double u = (x + 0.5 - cx) * pixel;
            const double us = u + shiftSubject, ub = u + shiftBackground;
            // Signed distance in pixels gives the edge's coverage: smooth outlines.
            float cover = Clamp01(float(0.5 - SubjectDistance(us, v) * camera.focalPx));
            Rgb color{0, 0, 0};
            if (cover > 0) color = SubjectShade(us, v, pixel);
            if (cover < 1) color = Mix(BackgroundShade(ub, v, pixel), color, cover);
            for (size_t e = 0; e < pictures->size(); ++e) {
                uint8_t* out = (*pictures)[e].row(y) + 3 * x;
                out[0] = tone(color.r * gains[e]);
                out[1] = tone(color.g * gains[e]);
                out[2] = tone(color.b * gains[e]);
            }
            if (truth) truth->at(int(x), y) = cover >= 0.5f ? subjectCode : backgroundCode;
        }
    }
}

void Render(const Camera& camera, const std::vector<int>& exposures, std::vector<Picture>* pictures,
            Picture16* truth, uint16_t subjectCode, uint16_t backgroundCode) {
    static const ToneCurve tone;
    std::vector<float> gains;
    for (int ev : exposures) {
        gains.push_back(float(pow(2.0, ev)) * 0.5f);  // EV 0 puts mid-grey near 0.5 linear
        pictures->emplace_back(int(camera.size.width), int(camera.size.height), 3);
    }
    const int rows = int(camera.size.height);
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        int begin = rows * t / threads, end = rows * (t + 1) / threads;
        workers.emplace_back([&, begin, end] {
            RenderRows(camera, gains, begin, end, tone, pictures, truth, subjectCode,
                       backgroundCode);
        });
    }
    for (std::thread& worker : workers) worker.join();
}

void CheckSize(Size size, const char* which) {
    if (size.width < 64 || size.height < 48 || size.width > 16384 || size.height > 16384 ||
        size.width % 2 != 0 || size.height % 2 != 0)
        throw HostError(std::string("scene ") + which + " size " + std::to_string(size.width) +
                        "x" + std::to_string(size.height) +
                        " is not supported: even sizes from 64x48 to 16384x16384");
}

int Round(double value) {
    return int(lround(value));
}
int RoundEven(double value) {
    return Round(value / 2) * 2;
}

Rect SceneRect(const StereoRig& rig, double u0, double v0, double u1, double v1) {
    const double cx = rig.main.width / 2.0, cy = rig.main.height / 2.0, f = rig.mainFocalPx;
    int left = RoundEven(cx + u0 * f), top = RoundEven(cy + v0 * f);
    int right = RoundEven(cx + u1 * f), bottom = RoundEven(cy + v1 * f);
    left = std::max(0, left);
    top = std::max(0, top);
    right = std::min(int(rig.main.width), right);
    bottom = std::min(int(rig.main.height), bottom);
    return {left, top, std::max(2, right - left), std::max(2, bottom - top)};
}

}  // namespace

uint16_t TruthCode(double disparity) {
    return uint16_t(std::clamp(lround(disparity * 16), 1l, 65535l));
}

SyntheticCapture RenderScene(const SceneOptions& options) {
    CheckSize(options.main, "main");
    CheckSize(options.aux, "aux");
    SyntheticCapture scene;
    StereoRig& rig = scene.rig;
    rig.main = options.main;
    rig.aux = options.aux;
    rig.mainFocalPx = kFocalPerWidth * options.main.width;
    rig.auxFocalPx = kFocalPerWidth * options.aux.width;
    rig.baselineMm = kBaselineMm;
    rig.subjectMm = kSubjectMm;
    rig.backgroundMm = kBackgroundMm;

    CaptureDescription& c = scene.capture;
    c.fNumber = 1.4;
    c.iso = 100;
    c.afState = 4;  // focused-locked: the focus point stays on the face
    c.hdrEnabled = options.hdr;
    c.exposures = options.hdr ? std::vector<int>{0, -2, 2} : std::vector<int>{0};
    c.activeArray = Rect{0, 0, int(options.main.width), int(options.main.height)};
    c.focusDistanceCm = Round(kSubjectMm / 10);
    c.laserDistanceMm = Round(kSubjectMm);
    c.mainSize = options.main;
    c.auxSize = options.aux;
    scene.face = SceneRect(rig, -kFaceU, kFaceV - kFaceRv, kFaceU, kFaceV + kFaceRv);
    c.faces = {scene.face};
    c.focusRegion = SceneRect(rig, -0.04, -0.215, 0.04, -0.135);

    scene.truth = Picture16(int(options.main.width), int(options.main.height));
    const uint16_t subjectCode = TruthCode(rig.disparityAt(kSubjectMm));
    const uint16_t backgroundCode = TruthCode(rig.disparityAt(kBackgroundMm));
    Render({options.main, rig.mainFocalPx, 0.0}, c.exposures, &scene.mains, &scene.truth,
           subjectCode, backgroundCode);
    std::vector<Picture> aux;
    Render({options.aux, rig.auxFocalPx, kBaselineMm}, {0}, &aux, nullptr, 0, 0);
    scene.aux = std::move(aux.front());
    return scene;
}

}  // namespace capbokeh
