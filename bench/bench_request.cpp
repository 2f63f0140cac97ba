// A capture request through the plugin as the host makes it: with the
// reference depth and bokeh libraries, and with stand-ins that return at once
// (the plugin's own cost); the image copy against memcpy; resident memory.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <vector>

#include <VoalgoCaptureBokeh.h>
#include <VoalgoCaptureDepth.h>

#include "CaptureDescription.h"
#include "CaptureMetadata.h"
#include "HostImage.h"
#include "PluginHost.h"
#include "VoDualCamBokehPlugin.h"
#include "device.h"
#include "resident_memory.h"

namespace {

// Both dimensions are even, as the half-resolution chroma of NV12 needs. One image is 4000 * 3000
// luma bytes plus half as many chroma bytes, 18,000,000 in all.
constexpr uint32_t kWidth = 4000;
constexpr uint32_t kHeight = 3000;

// Library calls go to the reference libraries unless the stand-ins are on.
std::atomic<bool> gStandIns{false};
int gStandInInstance;

// RTLD_NEXT starts the search after the object that holds this code. A default search could find
// the function of the same name defined below, which would then call itself without end. The
// symbol must be the mangled C++ name, and Function must match its signature, since the cast
// checks nothing.
template <typename Function>
Function Library(const char* symbol) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

// Draws 16x16 blocks of varying luma, keeping the low 8 bits of the result. The seed slides the
// pattern sideways: with seed 24, column 0 falls in block 24 / 16 = 1, the value that column 24
// has with seed 0, so the aux image looks like the main one shifted by 24 pixels.
void Paint(capbokeh::HostImage* image, uint32_t seed) {
    for (uint32_t y = 0; y < image->height(); y++) {
        uint8_t* line = image->line(0, y);
        for (uint32_t x = 0; x < image->width(); x++) {
            line[x] = uint8_t(((x + seed) / 16 * 37) ^ (y / 16 * 91));
        }
    }
    // The chroma plane has half the rows, but each row is still width bytes long because U and V
    // alternate. The value 128 is neutral, so the picture is grey.
    for (uint32_t y = 0; y < image->height() / 2; y++) memset(image->line(1, y), 128, image->width());
}

// One plugin object and everything a request of a 4000x3000 capture needs.
class Capture {
public:
    // Painting and plugin setup happen here, outside the timed loops. The provider is a local that
    // ends with the constructor, while the plugin lives on until the destructor.
    explicit Capture(size_t outputCount)
        : mMetadata(Description(), capbokeh::Size{kWidth, kHeight}, 1),
          mMain(capbokeh::kFormatNV12, kWidth, kHeight),
          mAux(capbokeh::kFormatNV12, kWidth, kHeight),
          mOutputs(capbokeh::MakeOutputs(kWidth, kHeight, int(outputCount))) {
        Paint(&mMain, 0);
        Paint(&mAux, 24);
        voalgo2::VoDualCamBokehPluginProvider provider;
        mPlugin = static_cast<voalgo2::VoDualCamBokehPlugin*>(provider.create());
        voalgo2::CreateInfo info{};
        voalgo2::VoaNodeInterface node{};
        mPlugin->initialize(&info, node);
    }
    // destroy() undoes initialize() and has to run while the object still exists, so it comes
    // before delete.
    ~Capture() {
        mPlugin->destroy();
        delete mPlugin;
    }

    // The request is rebuilt on every call, so that cost is part of each measured time. The
    // pointers go into mOutputs, which is never resized after construction and so keeps its
    // elements in place. The result is the plugin's own, and the callers that check it take 0 as
    // success.
    int Process() {
        std::vector<capbokeh::HostImage*> outputs;
        for (capbokeh::HostImage& output : mOutputs) outputs.push_back(&output);
        voalgo2::ProcessRequestInfo request = capbokeh::BuildRequest(
            {{&mMain, mMetadata.main(0)}}, {&mAux, mMetadata.aux()}, nullptr, outputs, 1, 0);
        return mPlugin->processRequest(&request);
    }

private:
    // Static because it runs in the initializer list, before any member of the object has been
    // built.
    static capbokeh::CaptureDescription Description() {
        capbokeh::CaptureDescription capture;
        capture.fNumber = 2.0;
        capture.faces = {{1700, 900, 600, 700}};
        capture.focusRegion = capbokeh::Rect{1800, 1000, 400, 400};
        return capture;
    }

    capbokeh::CaptureMetadata mMetadata;
    capbokeh::HostImage mMain, mAux;
    std::vector<capbokeh::HostImage> mOutputs;
    voalgo2::VoDualCamBokehPlugin* mPlugin = nullptr;
};

void BM_RequestReferenceLibraries(benchmark::State& state) {
    // Set before the Capture exists, since its constructor already initializes the plugin and any
    // library call made there must follow the same route as the later ones.
    gStandIns = false;
    Capture capture(3);
    for (auto _ : state) {
        if (capture.Process() != 0) state.SkipWithError("request failed");
    }
}
BENCHMARK(BM_RequestReferenceLibraries)->Unit(benchmark::kMillisecond)->Iterations(3);

// The plugin's own work: the library calls return at once. One output
// copies no pixels; three outputs add the copy of the first main into aux.
void BM_RequestPluginOnly(benchmark::State& state) {
    gStandIns = true;
    Capture capture(size_t(state.range(0)));
    for (auto _ : state) {
        if (capture.Process() != 0) state.SkipWithError("request failed");
    }
    gStandIns = false;
}
BENCHMARK(BM_RequestPluginOnly)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// Resident memory must not grow with the number of requests.
void BM_ResidentAfterRequests(benchmark::State& state) {
    gStandIns = true;
    for (auto _ : state) {
        Capture capture(1);
        for (int i = 0; i < 10; i++) capture.Process();
        // The first ten requests are warm-up, so memory allocated once and kept belongs to the
        // baseline. The growth then covers 90 requests: one touched 18,000,000-byte image kept per
        // request would show as about 1,582,031 KiB.
        const long after10 = bench::ResidentKiB();
        for (int i = 10; i < 100; i++) capture.Process();
        const long after100 = bench::ResidentKiB();
        state.counters["rss_after_10_KiB"] = double(after10);
        state.counters["rss_after_100_KiB"] = double(after100);
        state.counters["growth_KiB"] = double(after100 - after10);
    }
    gStandIns = false;
}
BENCHMARK(BM_ResidentAfterRequests)->Unit(benchmark::kMillisecond)->Iterations(1);

// main does not start the Device runtime in this program, so a benchmark that calls Device
// directly holds one of these. Declared first, it is destroyed last, after the images have been
// freed.
class RuntimeScope {
public:
    RuntimeScope() { Device->Init(); }
    ~RuntimeScope() { Device->Deinit(); }
};

void BM_DevImageCopy(benchmark::State& state) {
    RuntimeScope runtime;
    DevImageBuf source{}, destination{};
    Device->image->Alloc(&source, kWidth, kWidth, kHeight, kHeight, 0,
                         DEV_IMAGE_FORMAT_YUV420NV12, DEV_TRACE("bench source"));
    Device->image->Alloc(&destination, kWidth, kWidth, kHeight, kHeight, 0,
                         DEV_IMAGE_FORMAT_YUV420NV12, DEV_TRACE("bench destination"));
    // Each plane is filled as one block, 12,000,000 bytes of luma and 6,000,000 of chroma, which
    // relies on rows without padding between them.
    memset(source.plane[0], 7, size_t(kWidth) * kHeight);
    memset(source.plane[1], 9, size_t(kWidth) * kHeight / 2);
    for (auto _ : state) {
        Device->image->Copy(&destination, &source);
        benchmark::ClobberMemory();
    }
    // The 64-bit cast comes first so the whole product is computed in 64 bits. In 32 bits,
    // 36,000,000 per iteration before the halving would wrap after 119 iterations.
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3 / 2);
    Device->image->Free(&source);
    Device->image->Free(&destination);
}
BENCHMARK(BM_DevImageCopy)->Unit(benchmark::kMillisecond);

void BM_MemcpyOfTheSameBytes(benchmark::State& state) {
    // The same 18,000,000 bytes as the image copy above, moved in one call, so the two throughput
    // figures compare directly.
    const size_t bytes = size_t(kWidth) * kHeight * 3 / 2;
    std::vector<uint8_t> source(bytes, 7), destination(bytes);
    for (auto _ : state) {
        memcpy(destination.data(), source.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyOfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

// Stand-ins in front of the reference libraries.
int VoalgoCaptureDepthLaunch(void** handle, AlgoDepthLaunchParams& params) {
    static auto real = Library<int (*)(void**, AlgoDepthLaunchParams&)>(
        "_Z24VoalgoCaptureDepthLaunchPPvR21AlgoDepthLaunchParams");
    if (!gStandIns) return real(handle, params);
    *handle = &gStandInInstance;
    return 0;
}
int VoalgoCaptureDepthInit(void** handle, AlgoDepthInitParams& params) {
    static auto real = Library<int (*)(void**, AlgoDepthInitParams&)>(
        "_Z22VoalgoCaptureDepthInitPPvR19AlgoDepthInitParams");
    return gStandIns ? 0 : real(handle, params);
}
int VoalgoCaptureDepthProc(void** handle, AlgoDepthParams& params) {
    static auto real =
        Library<int (*)(void**, AlgoDepthParams&)>("_Z22VoalgoCaptureDepthProcPPvR15AlgoDepthParams");
    if (!gStandIns) return real(handle, params);
    *params.depthSize = 1024;
    return 0;
}
int VoalgoCaptureDepthDeinit(void** handle) {
    static auto real = Library<int (*)(void**)>("_Z24VoalgoCaptureDepthDeinitPPv");
    return gStandIns ? 0 : real(handle);
}
int VoalgoCaptureDepthDestory(void** handle) {
    static auto real = Library<int (*)(void**)>("_Z25VoalgoCaptureDepthDestoryPPv");
    if (*handle != &gStandInInstance) return real(handle);
    *handle = nullptr;
    return 0;
}
int VoalgoCaptureBokehLaunch(void** handle, AlgoBokehLaunchParams& params) {
    static auto real = Library<int (*)(void**, AlgoBokehLaunchParams&)>(
        "_Z24VoalgoCaptureBokehLaunchPPvR21AlgoBokehLaunchParams");
    if (!gStandIns) return real(handle, params);
    *handle = &gStandInInstance;
    return 0;
}
int VoalgoCaptureBokehInit(void** handle, AlgoBokehInitParams& params) {
    static auto real = Library<int (*)(void**, AlgoBokehInitParams&)>(
        "_Z22VoalgoCaptureBokehInitPPvR19AlgoBokehInitParams");
    return gStandIns ? 0 : real(handle, params);
}
int VoalgoCaptureBokehProc(void** handle, AlgoBokehEffectParams& params) {
    static auto real = Library<int (*)(void**, AlgoBokehEffectParams&)>(
        "_Z22VoalgoCaptureBokehProcPPvR21AlgoBokehEffectParams");
    return gStandIns ? 0 : real(handle, params);
}
int VoalgoCaptureBokehDeinit(void** handle) {
    static auto real = Library<int (*)(void**)>("_Z24VoalgoCaptureBokehDeinitPPv");
    return gStandIns ? 0 : real(handle);
}
int VoalgoCaptureBokehDestory(void** handle) {
    static auto real = Library<int (*)(void**)>("_Z25VoalgoCaptureBokehDestoryPPv");
    if (*handle != &gStandInInstance) return real(handle);
    *handle = nullptr;
    return 0;
}

// The final 0 makes setenv keep a value already in the environment, so a run can be pointed at
// another directory. It comes before the benchmarks, which create the plugins.
int main(int argc, char** argv) {
    // The parameter files and calibration data the build installs.
    setenv("CAPBOKEH_SYSROOT", CAPBOKEH_DEFAULT_SYSROOT, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
