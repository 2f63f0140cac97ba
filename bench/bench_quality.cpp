// Quality and speed of the reference libraries on the demo scene at 4000 x 3000:
// depth error against the scene's truth, detail the bokeh keeps in the background
// and on the subject, clipped pixels before and after HDR fusion. With OpenCV,
// StereoSGBM runs on the same pair at the depth library's matching resolution.
#include <benchmark/benchmark.h>

#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Calibration.h"
#include "DepthOutput.h"
#include "HostImage.h"
#include "SyntheticScene.h"
#include "TvxHdrBokeh.h"
#include "VoalgoCaptureBokeh.h"
#include "VoalgoCaptureDepth.h"
#include "VoalgoCaptureMdbokeh.h"
#include "calibration_blob.h"

#ifdef CAPBOKEH_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#endif

using namespace AlgoMultiCams;
using capbokeh::HostImage;

namespace {

constexpr uint32_t kWidth = 4000;
constexpr uint32_t kHeight = 3000;
constexpr float kErrorPixels = 2.0f;  // a disparity further off than this is wrong
constexpr int kBlurLevel = 3;         // the demo's f/1.4

const std::string kParams = std::string(CAPBOKEH_SOURCE_DIR) + "/algos/data/vendor/etc/camera/";

VoImage ToVoImage(HostImage& image) {
    VoImage out{};
    out.format =
        image.format() == capbokeh::kFormatY16 ? VO_IMAGE_FORMAT_Y16 : VO_IMAGE_FORMAT_NV12;
    out.width = image.width();
    out.height = image.height();
    out.planeCount = image.planeCount();
    for (uint32_t p = 0; p < out.planeCount; ++p) {
        out.stride[p] = image.stride();
        out.sliceHeight[p] = p == 0 ? image.sliceHeight() : image.sliceHeight() / 2;
        out.plane[p] = image.plane(p);
    }
    return out;
}

// Distance in pixels (chamfer 3-4, /3) from every pixel to the nearest pixel whose
// truth differs from its own: how far a pixel lies from the subject's outline.
std::vector<float> EdgeDistance(const capbokeh::Picture16& truth) {
    const int w = truth.width, h = truth.height;
    std::vector<float> d(size_t(w) * h, 1e9f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint16_t t = truth.at(x, y);
            if ((x + 1 < w && truth.at(x + 1, y) != t) || (x > 0 && truth.at(x - 1, y) != t) ||
                (y + 1 < h && truth.at(x, y + 1) != t) || (y > 0 && truth.at(x, y - 1) != t))
                d[size_t(y) * w + x] = 0;
        }
    auto relax = [&](int x, int y, int dx, int dy, float step) {
        int sx = x + dx, sy = y + dy;
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) return;
        float& v = d[size_t(y) * w + x];
        v = std::min(v, d[size_t(sy) * w + sx] + step);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            relax(x, y, -1, 0, 3), relax(x, y, 0, -1, 3);
            relax(x, y, -1, -1, 4), relax(x, y, 1, -1, 4);
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            relax(x, y, 1, 0, 3), relax(x, y, 0, 1, 3);
            relax(x, y, 1, 1, 4), relax(x, y, -1, 1, 4);
        }
    for (float& v : d) v /= 3;
    return d;
}

struct Scene {
    capbokeh::SyntheticCapture capture;
    HostImage main, aux;
    std::vector<float> edgeDistance;
    std::vector<uint8_t> calibration;
    int focusX = 0, focusY = 0;
    VoFaceRect face{};

    Scene() {
        capbokeh::SceneOptions options;
        options.main = {kWidth, kHeight};
        options.hdr = true;  // the HDR figures need the three exposures
        options.ideal = false;
        capture = capbokeh::RenderScene(options);
        main = capbokeh::PictureToYuv(capture.mains.front());
        aux = capbokeh::PictureToYuv(capture.aux);
        edgeDistance = EdgeDistance(capture.truth);
        const auto blob = capbokeh::CalibrationBlob(capture.rig.description, capture.rig.main,
                                                    capture.rig.aux);
        calibration.assign(blob.begin(), blob.end());
        const capbokeh::Rect focus = capture.capture.focusRegion.value_or(capture.face);
        focusX = focus.left + focus.width / 2;
        focusY = focus.top + focus.height / 2;
        face = {capture.face.left, capture.face.top, capture.face.width, capture.face.height, 0};
    }
    bool subject(size_t i) const { return capture.mask.pixels[i] >= 128; }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

// The depth library's map on a Y16 buffer as the plugin hands it.
struct DepthRun {
    HostImage buffer{capbokeh::kFormatY16, kWidth, kHeight};
    VoImage image{};
    int32_t size = 0;
    DepthRun() {
        image = ToVoImage(buffer);
        image.plane[0] += VOALGO_DEPTH_RESERVED_BYTES;
    }
};

void* LaunchDepth(Scene& s) {
    static const std::string json = kParams + "dualcam_depth_params_pro.json";
    AlgoDepthLaunchParams launch{};
    launch.jsonPath = json.c_str();
    launch.calibData = s.calibration.data();
    launch.calibLength = static_cast<int32_t>(s.calibration.size());
    launch.mainWidth = kWidth;
    launch.auxWidth = int32_t(s.aux.width());
    launch.mainHeight = kHeight;
    launch.auxHeight = int32_t(s.aux.height());
    launch.enable = 1;
    void* handle = nullptr;
    return VoalgoCaptureDepthLaunch(&handle, launch) == VOALGO_OK ? handle : nullptr;
}

int RunDepth(Scene& s, void* handle, DepthRun* run) {
    VoImage main = ToVoImage(s.main), aux = ToVoImage(s.aux);
    AlgoDepthInitParams init{};
    init.mainImage = &main;
    init.auxImage = &aux;
    init.focusX = s.focusX;
    init.focusY = s.focusY;
    init.faceRect = s.face;
    int result = VoalgoCaptureDepthInit(&handle, init);
    AlgoDepthParams params{&run->image, &run->size};
    if (result == VOALGO_OK) result = VoalgoCaptureDepthProc(&handle, params);
    VoalgoCaptureDepthDeinit(&handle);
    return result;
}

DepthRun& SharedDepth() {
    static std::unique_ptr<DepthRun> run = [] {
        auto r = std::make_unique<DepthRun>();
        void* handle = LaunchDepth(TheScene());
        RunDepth(TheScene(), handle, r.get());
        VoalgoCaptureDepthDestory(&handle);
        return r;
    }();
    return *run;
}

// Disparity at main size in the truth's encoding (x16, 0 unknown).
capbokeh::Picture16 DisparityAtMainSize(const DepthRun& run) {
    VoDepthMapHeader header;
    const uint8_t* at = run.image.plane[0];
    memcpy(&header, at, sizeof(header));
    capbokeh::DepthOutput depth;
    depth.width = header.width;
    depth.height = header.height;
    depth.disparityScale = header.disparityScale;
    depth.mainWidth = header.mainWidth;
    depth.mainHeight = header.mainHeight;
    depth.samples.resize(size_t(header.width) * header.height);
    memcpy(depth.samples.data(), at + header.headerSize, depth.samples.size() * 2);
    return capbokeh::DisparityPicture(depth, kWidth, kHeight);
}

struct DepthScore {
    double error = 0;            // share of pixels off by more than kErrorPixels, holes included
    double holes = 0;            // share of unknown pixels
    double edgeError = 0;        // the same share within 16 pixels of the subject's outline
    double subjectError = 0;     // farther inside the subject
    double backgroundError = 0;  // farther out in the background
};

DepthScore Score(const Scene& s, const capbokeh::Picture16& disparity) {
    size_t wrong = 0, holes = 0, edge = 0, edgeWrong = 0;
    size_t inner[2] = {0, 0}, innerWrong[2] = {0, 0};
    const auto& truth = s.capture.truth.pixels;
    for (size_t i = 0; i < truth.size(); ++i) {
        uint16_t d = disparity.pixels[i];
        bool bad = d == 0 || std::abs(int(d) - int(truth[i])) > kErrorPixels * 16;
        wrong += bad;
        holes += d == 0;
        if (s.edgeDistance[i] <= 16) {
            ++edge;
            edgeWrong += bad;
        } else {
            ++inner[s.subject(i)];
            innerWrong[s.subject(i)] += bad;
        }
    }
    double n = double(truth.size());
    auto share = [](size_t part, size_t whole) { return whole ? double(part) / whole : 0.0; };
    return {wrong / n, holes / n, share(edgeWrong, edge), share(innerWrong[1], inner[1]),
            share(innerWrong[0], inner[0])};
}

void ReportDepth(benchmark::State& state, const DepthScore& score) {
    state.counters["error_pct"] = 100 * score.error;
    state.counters["holes_pct"] = 100 * score.holes;
    state.counters["edge_error_pct"] = 100 * score.edgeError;
    state.counters["subject_error_pct"] = 100 * score.subjectError;
    state.counters["background_error_pct"] = 100 * score.backgroundError;
}

void BM_Depth(benchmark::State& state) {
    Scene& s = TheScene();
    void* handle = LaunchDepth(s);
    DepthRun run;
    for (auto _ : state)
        if (RunDepth(s, handle, &run) != VOALGO_OK) state.SkipWithError("depth failed");
    VoalgoCaptureDepthDestory(&handle);
    ReportDepth(state, Score(s, DisparityAtMainSize(run)));
}
BENCHMARK(BM_Depth)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Detail as the energy of the luma's 2x2 differences over the pixels of a region.
struct Detail {
    double before = 0, after = 0;
    double kept() const { return before > 0 ? after / before : 0; }
};

struct BokehScore {
    Detail background, subject, face, fringe;
    double rimChange = 0;  // mean luma change of the subject 2 to 12 pixels inside its outline
};

BokehScore ScoreBokeh(const Scene& s, const HostImage& output) {
    BokehScore score;
    double rimSum = 0;
    size_t rimCount = 0;
    const capbokeh::Rect& f = s.capture.face;
    auto energy = [](const HostImage& image, uint32_t x, uint32_t y) {
        const uint8_t* a = image.line(0, y) + x;
        const uint8_t* b = image.line(0, y + 1) + x;
        double dx = double(a[1]) - a[0], dy = double(b[0]) - a[0];
        return dx * dx + dy * dy;
    };
    for (uint32_t y = 0; y + 1 < kHeight; ++y)
        for (uint32_t x = 0; x + 1 < kWidth; ++x) {
            size_t i = size_t(y) * kWidth + x;
            double before = energy(s.main, x, y), after = energy(output, x, y);
            float edge = s.edgeDistance[i];
            auto add = [&](Detail& d) {
                d.before += before;
                d.after += after;
            };
            bool subject = s.subject(i);
            if (!subject && edge > 80) add(score.background);
            if (!subject && edge >= 4 && edge <= 24) add(score.fringe);
            if (subject && edge > 24) add(score.subject);
            if (subject && edge >= 2 && edge <= 12) {
                rimSum += std::abs(int(s.main.line(0, y)[x]) - int(output.line(0, y)[x]));
                ++rimCount;
            }
            if (int(x) >= f.left && int(x) < f.left + f.width && int(y) >= f.top &&
                int(y) < f.top + f.height)
                add(score.face);
        }
    score.rimChange = rimCount ? rimSum / rimCount : 0;
    return score;
}

void ReportBokeh(benchmark::State& state, const BokehScore& score) {
    state.counters["background_pct"] = 100 * score.background.kept();
    state.counters["subject_pct"] = 100 * score.subject.kept();
    state.counters["face_pct"] = 100 * score.face.kept();
    // Just inside the outline, in luma levels: a halo of blurred background raises it.
    state.counters["rim_change"] = score.rimChange;
    // Background just outside the outline: a sharp fringe raises it.
    state.counters["fringe_pct"] = 100 * score.fringe.kept();
}

void BM_Bokeh(benchmark::State& state) {
    Scene& s = TheScene();
    DepthRun& depth = SharedDepth();
    static const std::string json = kParams + "dualcam_bokeh_params_pro.json";
    AlgoBokehLaunchParams launch{};
    launch.jsonPath = json.c_str();
    launch.mainWidth = kWidth;
    launch.mainHeight = kHeight;
    launch.isLiteMode = static_cast<uint8_t>(state.range(0));
    void* handle = nullptr;
    VoalgoCaptureBokehLaunch(&handle, launch);
    HostImage output(capbokeh::kFormatNV12, kWidth, kHeight);
    VoImage source = ToVoImage(s.main), out = ToVoImage(output);
    for (auto _ : state) {
        AlgoBokehInitParams init{};
        init.blurLevel = kBlurLevel;
        init.focusX = s.focusX;
        init.focusY = s.focusY;
        init.faceRect = s.face;
        VoalgoCaptureBokehInit(&handle, init);
        AlgoBokehEffectParams effect{&source, &depth.image, depth.size, &out};
        if (VoalgoCaptureBokehProc(&handle, effect) != VOALGO_OK)
            state.SkipWithError("bokeh failed");
        VoalgoCaptureBokehDeinit(&handle);
    }
    VoalgoCaptureBokehDestory(&handle);
    ReportBokeh(state, ScoreBokeh(s, output));
}
BENCHMARK(BM_Bokeh)->Arg(0)->Arg(1)->ArgName("lite")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MdBokeh(benchmark::State& state) {
    Scene& s = TheScene();
    DepthRun& depth = SharedDepth();
    static const std::string json = kParams + "dualcam_mdbokeh_params_pro.json";
    VoMdCalibration calibration = voalgo::BuildMdCalibration("bwt", 0.5f, 1.0f);
    AlgoMdbokehLaunchParams launch{};
    launch.jsonPath = json.c_str();
    launch.mainWidth = kWidth;
    launch.mainHeight = kHeight;
    launch.calibData = &calibration;
    launch.calibSize = sizeof(calibration);
    void* handle = nullptr;
    VoalgoCaptureMdbokehLaunch(&handle, launch);
    HostImage output(capbokeh::kFormatNV12, kWidth, kHeight);
    VoImage source = ToVoImage(s.main), md = ToVoImage(s.aux), out = ToVoImage(output);
    for (auto _ : state) {
        AlgoMdbokehInitParams init{};
        init.blurLevel = kBlurLevel;
        init.focusX = s.focusX;
        init.focusY = s.focusY;
        init.faceRect = s.face;
        VoalgoCaptureMdbokehInit(&handle, init);
        AlgoMdbokehEffectParams effect{&source, &depth.image, &md, depth.size, 0, 0, &out};
        if (VoalgoCaptureMdbokehProc(&handle, effect) != VOALGO_OK)
            state.SkipWithError("MD bokeh failed");
        VoalgoCaptureMdbokehDeinit(&handle);
    }
    VoalgoCaptureMdbokehDestory(&handle);
    ReportBokeh(state, ScoreBokeh(s, output));
}
BENCHMARK(BM_MdBokeh)->Unit(benchmark::kMillisecond)->UseRealTime();

HDR_YUV_OFFSCREEN Offscreen(HostImage& image) {
    HDR_YUV_OFFSCREEN out{};
    out.format = TVX_HDR_FORMAT_NV12;
    out.width = image.width();
    out.height = image.height();
    out.plane[0] = image.plane(0);
    out.plane[1] = image.plane(1);
    out.pitch[0] = out.pitch[1] = image.stride();
    return out;
}

// Shares of luma samples at the ends of the range: highlights and shadows lost.
void ReportClipped(benchmark::State& state, const char* name, const HostImage& image) {
    size_t high = 0, low = 0;
    for (uint32_t y = 0; y < image.height(); ++y) {
        const uint8_t* line = image.line(0, y);
        for (uint32_t x = 0; x < image.width(); ++x) {
            high += line[x] >= 250;
            low += line[x] <= 5;
        }
    }
    double n = double(image.width()) * image.height();
    state.counters[std::string(name) + "_high_pct"] = 100 * high / n;
    state.counters[std::string(name) + "_low_pct"] = 100 * low / n;
}

// Smooth areas of the scene: blocks of kBlock x kBlock luma samples, with all their
// neighbours, where no frame's luma bends by more than 2 levels from one sample to
// the next and the middle frame is not clipped.
constexpr int kBlock = 8;

std::vector<bool> SmoothBlocks(const std::vector<const HostImage*>& frames,
                               const HostImage& middle) {
    const int w = int(middle.width()), h = int(middle.height());
    const int bw = w / kBlock, bh = h / kBlock;
    std::vector<bool> bent(size_t(bw) * bh, false);
    for (const HostImage* frame : frames)
        for (int y = 1; y + 1 < h; ++y) {
            const uint8_t* up = frame->line(0, y - 1);
            const uint8_t* row = frame->line(0, y);
            const uint8_t* down = frame->line(0, y + 1);
            const uint8_t* mid = middle.line(0, y);
            for (int x = 1; x + 1 < w; ++x) {
                int bend = std::abs(row[x - 1] - 2 * row[x] + row[x + 1]) +
                           std::abs(up[x] - 2 * row[x] + down[x]);
                if (bend > 2 || mid[x] >= 250 || mid[x] <= 5)
                    bent[size_t(std::min(y / kBlock, bh - 1)) * bw + std::min(x / kBlock, bw - 1)] =
                        true;
            }
        }
    std::vector<bool> smooth(bent.size(), false);
    for (int by = 1; by + 1 < bh; ++by)
        for (int bx = 1; bx + 1 < bw; ++bx) {
            bool any = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) any = any || bent[size_t(by + dy) * bw + bx + dx];
            smooth[size_t(by) * bw + bx] = !any;
        }
    return smooth;
}

// False structure the fusion puts into smooth areas. block_edge_ratio: mean |second
// difference| of the fused luma across block boundaries over that inside blocks, 1 when
// there is no block pattern. reversed_pct: steps between neighbouring 4 x 4 means that go
// against the middle frame's, where that one steps by a level or more.
void ReportSmoothness(benchmark::State& state, const std::vector<bool>& smooth,
                      const HostImage& middle, const HostImage& fused) {
    const int w = int(middle.width()), bw = w / kBlock, bh = int(middle.height()) / kBlock;
    double edge = 0, inside = 0;
    size_t edges = 0, insides = 0, steps = 0, reversed = 0;
    auto mean4 = [](const HostImage& image, int x, int y) {
        int sum = 0;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) sum += image.line(0, uint32_t(y + j))[x + i];
        return sum / 16.0;
    };
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            if (!smooth[size_t(by) * bw + bx]) continue;
            for (int y = by * kBlock; y < (by + 1) * kBlock; ++y) {
                const uint8_t* up = fused.line(0, uint32_t(y - 1));
                const uint8_t* row = fused.line(0, uint32_t(y));
                const uint8_t* down = fused.line(0, uint32_t(y + 1));
                for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
                    // Sample 0 and kBlock - 1 of a block sit either side of a boundary.
                    bool acrossX = x % kBlock == 0 || x % kBlock == kBlock - 1;
                    bool acrossY = y % kBlock == 0 || y % kBlock == kBlock - 1;
                    double bendX = std::abs(row[x - 1] - 2 * row[x] + row[x + 1]);
                    double bendY = std::abs(up[x] - 2 * row[x] + down[x]);
                    (acrossX ? edge : inside) += bendX;
                    ++(acrossX ? edges : insides);
                    (acrossY ? edge : inside) += bendY;
                    ++(acrossY ? edges : insides);
                }
            }
            for (int y = by * kBlock; y < (by + 1) * kBlock; y += 4)
                for (int x = bx * kBlock; x < (bx + 1) * kBlock; x += 4)
                    for (int dx : {4, 0}) {
                        const int dy = 4 - dx;
                        double m = mean4(middle, x + dx, y + dy) - mean4(middle, x, y);
                        double f = mean4(fused, x + dx, y + dy) - mean4(fused, x, y);
                        if (std::abs(m) < 1) continue;
                        ++steps;
                        reversed += m * f < 0;
                    }
        }
    state.counters["smooth_block_edge_ratio"] =
        edges && insides && inside > 0 ? (edge / edges) / (inside / insides) : 0;
    state.counters["smooth_reversed_pct"] = steps ? 100.0 * reversed / steps : 0;
}

// Colour: mean |Cb - 128| + |Cr - 128| of the middle frame and of the fusion, and the
// fusion's chroma against its own luma as a share of the middle frame's, where the
// middle frame is not clipped, over all of it and over its highlights (luma 192 up).
void ReportChroma(benchmark::State& state, const HostImage& middle, const HostImage& fused) {
    const HostImage* images[2] = {&middle, &fused};
    double chroma[2] = {0, 0};
    double perLuma[2][2] = {{0, 0}, {0, 0}};  // [all, highlights][middle, fused]
    for (uint32_t cy = 0; cy < middle.height() / 2; ++cy)
        for (uint32_t cx = 0; cx < middle.width() / 2; ++cx) {
            int reference = middle.line(0, 2 * cy)[2 * cx];
            bool clipped = reference >= 250 || reference <= 5;
            for (int i = 0; i < 2; ++i) {
                const uint8_t* c = images[i]->line(1, cy) + 2 * cx;
                double amount = std::abs(c[0] - 128) + std::abs(c[1] - 128);
                chroma[i] += amount;
                if (clipped) continue;
                double relative = amount / (images[i]->line(0, 2 * cy)[2 * cx] + 1);
                perLuma[0][i] += relative;
                if (reference >= 192) perLuma[1][i] += relative;
            }
        }
    double samples = double(middle.width() / 2) * (middle.height() / 2);
    auto share = [](const double* sums) { return sums[0] > 0 ? 100 * sums[1] / sums[0] : 0; };
    state.counters["middle_chroma"] = chroma[0] / samples;
    state.counters["fused_chroma"] = chroma[1] / samples;
    state.counters["fused_chroma_per_luma_pct"] = share(perLuma[0]);
    state.counters["fused_chroma_per_luma_highlights_pct"] = share(perLuma[1]);
}

void BM_Hdr(benchmark::State& state) {
    Scene& s = TheScene();
    // Exposures are rendered EV 0, -2, +2; the library takes them dark to bright.
    HostImage dark = capbokeh::PictureToYuv(s.capture.mains[1]);
    HostImage bright = capbokeh::PictureToYuv(s.capture.mains[2]);
    HostImage output(capbokeh::kFormatNV12, kWidth, kHeight);
    HDR_INPUT_FRAMES frames{};
    frames.count = 3;
    frames.frame[0] = Offscreen(dark);
    frames.frame[1] = Offscreen(s.main);
    frames.frame[2] = Offscreen(bright);
    HDR_EXPOSURE_BLOCK block{};
    HDR_EXPOSURE_INFO exposure{};
    exposure.block = &block;
    exposure.expValue[0] = -2;
    exposure.expValue[2] = 2;
    HDRMetaData meta{};
    meta.version = 10;
    meta.frameCount = 3;
    HDR_YUV_OFFSCREEN out = Offscreen(output);
    for (auto _ : state) {
        void* handle = nullptr;
        TVX_HDRBOKEH_Init(&handle, 0, 0);
        TVX_HDRBOKEH_TUNING tuning{};
        TVX_HDRBOKEH_GetDefaultParam(&tuning);
        if (TVX_HDRBOKEH_Process(handle, &frames, &exposure, &tuning, &out, &meta, nullptr, nullptr,
                                 0) != TVX_HDR_OK)
            state.SkipWithError("HDR failed");
        TVX_HDRBOKEH_Uninit(&handle);
    }
    ReportClipped(state, "dark", dark);
    ReportClipped(state, "middle", s.main);
    ReportClipped(state, "bright", bright);
    ReportClipped(state, "fused", output);
    ReportSmoothness(state, SmoothBlocks({&dark, &s.main, &bright}, s.main), s.main, output);
    ReportChroma(state, s.main, output);
}
BENCHMARK(BM_Hdr)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CAPBOKEH_BENCH_OPENCV
// StereoSGBM on the same pair, at the depth library's matching width, its
// disparity brought to main size and scored as the library's map is. Its
// default mode runs on one thread; the three-way mode on OpenCV's threads, as
// many as the depth library's parameter file gives it.
void BM_StereoSgbm(benchmark::State& state) {
    Scene& s = TheScene();
    const int matchWidth = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    cv::setNumThreads(8);
    const int matchHeight = matchWidth * int(kHeight) / int(kWidth);
    auto luma = [](HostImage& image) {
        return cv::Mat(int(image.height()), int(image.width()), CV_8UC1, image.plane(0),
                       image.stride());
    };
    // The subject lies at 1/40 of the width: search a little past it.
    const int disparities = 16 * ((matchWidth / 40 + 15) / 16 + 1);
    cv::Ptr<cv::StereoSGBM> sgbm =
        cv::StereoSGBM::create(0, disparities, 5, 8 * 25, 32 * 25, 1, 0, 5, 100, 1, mode);
    cv::Mat disparity;
    for (auto _ : state) {
        cv::Mat left, right;
        cv::resize(luma(s.main), left, cv::Size(matchWidth, matchHeight), 0, 0, cv::INTER_AREA);
        cv::resize(luma(s.aux), right, cv::Size(matchWidth, matchHeight), 0, 0, cv::INTER_AREA);
        sgbm->compute(left, right, disparity);
    }
    // Fixed point x16 at matching scale to x16 at main scale; negative is unknown.
    const double toMain = double(kWidth) / matchWidth;
    capbokeh::Picture16 atMain{int(kWidth), int(kHeight)};
    for (uint32_t y = 0; y < kHeight; ++y) {
        int sy = std::min(matchHeight - 1, int((y + 0.5) * matchHeight / kHeight));
        const int16_t* row = disparity.ptr<int16_t>(sy);
        for (uint32_t x = 0; x < kWidth; ++x) {
            int sx = std::min(matchWidth - 1, int((x + 0.5) * matchWidth / kWidth));
            int16_t d = row[sx];
            atMain.at(int(x), int(y)) =
                d <= 0 ? 0 : uint16_t(std::clamp(std::lround(d * toMain), 1l, 65535l));
        }
    }
    ReportDepth(state, Score(s, atMain));
}
// 800 is the depth library's matching width in dualcam_depth_params_pro.json.
BENCHMARK(BM_StereoSgbm)
    ->Args({800, cv::StereoSGBM::MODE_SGBM})
    ->Args({800, cv::StereoSGBM::MODE_SGBM_3WAY})
    ->ArgNames({"matchWidth", "mode"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
