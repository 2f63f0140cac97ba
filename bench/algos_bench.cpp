// The reference image libraries on a 4000 x 3000 capture: depth, bokeh, MD bokeh,
// HDR fusion of three frames and face beauty, each call as the plugin makes it.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <random>
#include <vector>

#include <VoalgoLensModel.h>

#include "BeautyShot.h"
#include "PlainDiscBlur.h"
#include "TvxHdrBokeh.h"
#include "VoalgoCaptureBokeh.h"
#include "VoalgoCaptureDepth.h"
#include "VoalgoCaptureMdbokeh.h"
#include "algo_image.h"
#include "bokeh_layers.h"
#include "calibration_blob.h"
#include "hdr_bracket_call.h"

using namespace AlgoMultiCams;

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A synthetic NV12 picture of random grey blocks with neutral chroma. The same seed gives the same
// blocks, so two pictures that differ only in shift show one scene from two positions. The image
// points into the vectors of this very object: a copy would still refer to the original's pixels,
// and the object must outlive each use of its image.
struct Picture {
    std::vector<uint8_t> luma, chroma;
    VoImage image{};
    explicit Picture(uint32_t seed, int shift = 0)
        : luma(size_t(kWidth) * kHeight), chroma(size_t(kWidth) * kHeight / 2, 128) {
        std::mt19937 random(seed);
        // Each row of blocks has 64 spare columns for shifted reads: sx is capped at 4400, which
        // is block 550 of 564.
        std::vector<uint8_t> blocks(size_t(kWidth / 8 + 64) * (kHeight / 8 + 1));
        for (auto& b : blocks) b = static_cast<uint8_t>(random());
        // Blocks of 8 x 8; a subject in the middle third stands out by shift pixels.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                bool subject = x > kWidth / 3 && x < 2 * kWidth / 3 && y > kHeight / 4;
                // With shift 30 the background moves by 30 pixels and the subject by 90, the
                // difference that gives the depth stage two distances to find.
                int sx = x + (subject ? shift * 3 : shift);
                luma[size_t(y) * kWidth + x] =
                    blocks[size_t(y / 8) * (kWidth / 8 + 64) + std::clamp(sx, 0, kWidth + 400) / 8];
            }
        image.format = VO_IMAGE_FORMAT_NV12;
        image.width = kWidth;
        image.height = kHeight;
        image.planeCount = 2;
        image.stride[0] = image.stride[1] = kWidth;
        image.sliceHeight[0] = image.sliceHeight[1] = kHeight;
        image.plane[0] = luma.data();
        image.plane[1] = chroma.data();
    }
};

struct Capture {
    Picture main{1, 0};
    // Same seed as main, so each block has its counterpart there.
    Picture aux{1, 30};
    std::vector<uint8_t> depthBytes = std::vector<uint8_t>(size_t(kWidth) * kHeight * 2);
    VoImage depth{};
    int32_t depthSize = 0;
    std::array<uint8_t, VOALGO_CALIB_SIZE> calibration = voalgo::BuildCalibration({});

    Capture() {
        depth.format = VO_IMAGE_FORMAT_Y16;
        depth.width = kWidth;
        depth.height = kHeight;
        depth.planeCount = 1;
        depth.stride[0] = 2 * kWidth;
        depth.sliceHeight[0] = kHeight;
        depth.plane[0] = depthBytes.data() + VOALGO_DEPTH_RESERVED_BYTES;
    }
    // Launch is kept apart from RunDepth so that a bench can pay for it once, outside the timed
    // loop; the caller ends the handle with VoalgoCaptureDepthDestory.
    void* LaunchDepth() {
        AlgoDepthLaunchParams launch{};
        launch.calibData = calibration.data();
        launch.calibLength = VOALGO_CALIB_SIZE;
        launch.mainWidth = launch.auxWidth = kWidth;
        launch.mainHeight = launch.auxHeight = kHeight;
        launch.enable = 1;
        void* handle = nullptr;
        VoalgoCaptureDepthLaunch(&handle, launch);
        return handle;
    }
    // One full Init, Proc and Deinit round on a launched handle, leaving the result in depth and
    // depthSize for the bokeh benches. The result of Proc is held back until Deinit has run, so a
    // failed round is closed as well.
    int RunDepth(void* handle) {
        AlgoDepthInitParams init{};
        init.mainImage = &main.image;
        init.auxImage = &aux.image;
        VoalgoCaptureDepthInit(&handle, init);
        AlgoDepthParams params{&depth, &depthSize};
        int result = VoalgoCaptureDepthProc(&handle, params);
        VoalgoCaptureDepthDeinit(&handle);
        return result;
    }
};

// Built on first use and then shared, so the large pictures are filled once per run; callers fetch
// it before their timed loop to keep that cost out of the figures.
Capture& Shared() {
    static Capture capture;
    return capture;
}

void BM_DepthProc(benchmark::State& state) {
    Capture& c = Shared();
    void* handle = c.LaunchDepth();
    for (auto _ : state) {
        if (c.RunDepth(handle) != VOALGO_OK) state.SkipWithError("depth failed");
    }
    VoalgoCaptureDepthDestory(&handle);
}
// Wall time is what counts here: the default, CPU time of the calling thread, would leave out work
// done on other threads.
BENCHMARK(BM_DepthProc)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BokehProc(benchmark::State& state) {
    Capture& c = Shared();
    void* depthHandle = c.LaunchDepth();
    // The depth is made anew before timing starts, so this bench does not rely on BM_DepthProc
    // having run first and works when picked by a filter.
    c.RunDepth(depthHandle);
    VoalgoCaptureDepthDestory(&depthHandle);
    AlgoBokehLaunchParams launch{};
    launch.mainWidth = kWidth;
    launch.mainHeight = kHeight;
    // The argument registered below: 0 for the normal mode, 1 for lite.
    launch.isLiteMode = static_cast<uint8_t>(state.range(0));
    void* handle = nullptr;
    VoalgoCaptureBokehLaunch(&handle, launch);
    Picture out(2);
    for (auto _ : state) {
        AlgoBokehInitParams init{};
        init.blurLevel = 5;
        // The focus point is (2000, 2000), inside the subject, which spans columns 1334 to 2665
        // from row 751 down.
        init.focusX = kWidth / 2;
        init.focusY = kHeight * 2 / 3;
        VoalgoCaptureBokehInit(&handle, init);
        AlgoBokehEffectParams effect{&c.main.image, &c.depth, c.depthSize, &out.image};
        if (VoalgoCaptureBokehProc(&handle, effect) != VOALGO_OK)
            state.SkipWithError("bokeh failed");
        // SkipWithError does not return, so Deinit still follows a failed Proc.
        VoalgoCaptureBokehDeinit(&handle);
    }
    VoalgoCaptureBokehDestory(&handle);
}
BENCHMARK(BM_BokehProc)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("lite")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The bokeh stage's comparator: a plain disc blur of the same radius (the level's
// radius at infinity) over the whole picture at a quarter of its resolution, each
// channel as it is encoded, brought back to full size. Compare BM_BokehProc/lite:0
// with it in the same run.
void BM_PlainDiscBlurQuarter(benchmark::State& state) {
    constexpr int kThreads = 4;  // as the bokeh library's default
    const Picture& in = Shared().main;
    Picture out(2);
    // Level 5 matches the blurLevel in BM_BokehProc; change both together or the comparison no
    // longer holds.
    const float radius = VoalgoRadiusForLevel(5, 60.0f, kWidth);
    for (auto _ : state) {
        bench::PlainDiscBlurQuarter(in.image, out.image, radius, kThreads);
        // Keeps the blurred picture, which nothing else reads, from being treated as a result
        // without use.
        benchmark::DoNotOptimize(out.luma.data());
    }
}
BENCHMARK(BM_PlainDiscBlurQuarter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MdBokehProc(benchmark::State& state) {
    Capture& c = Shared();
    void* depthHandle = c.LaunchDepth();
    c.RunDepth(depthHandle);
    VoalgoCaptureDepthDestory(&depthHandle);
    // Launch is given a pointer to this local, so it is declared at function level and lives until
    // after the handle is destroyed.
    VoMdCalibration calibration = voalgo::BuildMdCalibration("bwt", 0.5f, 1.0f);
    AlgoMdbokehLaunchParams launch{};
    launch.mainWidth = kWidth;
    launch.mainHeight = kHeight;
    launch.calibData = &calibration;
    launch.calibSize = sizeof(calibration);
    void* handle = nullptr;
    VoalgoCaptureMdbokehLaunch(&handle, launch);
    Picture out(2);
    for (auto _ : state) {
        AlgoMdbokehInitParams init{};
        init.blurLevel = 5;
        init.focusX = kWidth / 2;
        init.focusY = kHeight * 2 / 3;
        VoalgoCaptureMdbokehInit(&handle, init);
        // Takes the second camera's picture besides the main one and the depth, unlike the plain
        // bokeh call.
        AlgoMdbokehEffectParams effect{&c.main.image, &c.depth, &c.aux.image, c.depthSize, 0, 0,
                                       &out.image};
        if (VoalgoCaptureMdbokehProc(&handle, effect) != VOALGO_OK)
            state.SkipWithError("MD failed");
        VoalgoCaptureMdbokehDeinit(&handle);
    }
    VoalgoCaptureMdbokehDestory(&handle);
}
BENCHMARK(BM_MdBokehProc)->Unit(benchmark::kMillisecond)->UseRealTime();

// Wraps the picture's own buffers without copying pixels, so the picture must outlive the result.
HDR_YUV_OFFSCREEN Offscreen(Picture& p) {
    return hdr_call::Offscreen(p.luma.data(), p.chroma.data(), kWidth, kHeight, kWidth);
}

void BM_HdrThreeFrames(benchmark::State& state) {
    Picture dark(1), normal(1), bright(1), out(2);
    // The bracket is made from one scene: luma 60 becomes 20, 60 and 120, while 200 becomes 66,
    // 200 and 255. Levels from 128 up clip in the bright frame, which gives the fusion real
    // highlights to handle. Chroma is neutral and needs no scaling.
    for (auto& v : dark.luma) v = static_cast<uint8_t>(v / 3);
    for (auto& v : bright.luma) v = static_cast<uint8_t>(std::min(255, v * 2));
    // Order matters: ev below gives the exposure of the frame at the same index.
    const HDR_YUV_OFFSCREEN frames[3] = {Offscreen(dark), Offscreen(normal), Offscreen(bright)};
    const int ev[3] = {-2, 0, 2};
    HDR_YUV_OFFSCREEN output = Offscreen(out);
    for (auto _ : state)
        if (hdr_call::FuseBracket(frames, ev, 3, &output) != TVX_HDR_OK)
            state.SkipWithError("HDR failed");
}
BENCHMARK(BM_HdrThreeFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FaceBeauty(benchmark::State& state) {
    Picture picture(3);
    // A skin-coloured face of 1200 x 1500 pixels; its eyes are not skin-coloured,
    // which is what makes the library take the region for a face.
    for (int y = 600; y < 2100; ++y)
        for (int x = 1400; x < 2600; x += 2) {
            // Both eyes are 200 x 80 pixels and keep the neutral chroma 128. Their bounds are
            // even, so the two luma rows that share a chroma row agree on what is eye.
            bool eye =
                y >= 1100 && y < 1180 && ((x >= 1650 && x < 1850) || (x >= 2150 && x < 2350));
            if (eye) continue;
            // Stepping x by 2 keeps it on the first byte of an NV12 pair, so Cb gets 110 and Cr
            // 150.
            picture.chroma[size_t(y / 2) * kWidth + x] = 110;
            picture.chroma[size_t(y / 2) * kWidth + x + 1] = 150;
        }
    ASVL_OFFSCREEN image{};
    image.format = ASVL_PAF_NV12;
    image.width = kWidth;
    image.height = kHeight;
    image.plane[0] = picture.luma.data();
    image.plane[1] = picture.chroma.data();
    image.pitch[0] = image.pitch[1] = kWidth;
    // The object is created, set up and released in each round, so the figure covers a whole call
    // sequence and not Process alone.
    for (auto _ : state) {
        BeautyShot_Image_Algorithm* object = nullptr;
        Create_BeautyShot_Image_Algorithm(BEAUTYSHOT_IMAGE_ALGORITHM_ID, &object);
        object->Init(BEAUTYSHOT_IMAGE_ALGORITHM_ID, 0);
        object->SetFeatureLevel(BEAUTY_FEATURE_SKIN_SMOOTH, 60);
        BeautyShotFaces in{}, out{};
        // The same image serves as input and output. Exactly one face must be reported: otherwise
        // the bench would time a run that found nothing to smooth and still look like a success.
        if (object->Process(&image, &image, &in, &out, 0, 0) != MOK || out.count != 1)
            state.SkipWithError("beauty failed");
        object->UnInit();
        object->Release();
    }
}
BENCHMARK(BM_FaceBeauty)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
