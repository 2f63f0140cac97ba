// A capture request through the plugin and the reference libraries at 0.75,
// 3, 12 and 48 megapixels: plain, with HDR over three mains, with face beauty,
// and with both; its time, and the resident memory it adds to the process.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include <capture_metadata/MetadataBlock.h>
#include <capture_metadata/RecordBuilders.h>
#include <capture_metadata/TagNames.h>
#include <system/camera_metadata_tags.h>
#include <voalgo2/PluginWraper.h>

#include "VoDualCamBokehPlugin.h"
#include "resident_memory.h"

namespace {

namespace tag = capture_metadata::tag;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr size_t kLuma = size_t(kWidth) * kHeight;

// A capture's size; the face and the focus region scale with it.
struct Frame {
    int width;
    int height;
    size_t luma() const { return size_t(width) * height; }
    uint32_t at(double share, int extent) const { return uint32_t(share * extent); }
};

const Frame kSizes[] = {{1000, 750}, {2000, 1500}, {4000, 3000}, {8000, 6000}};

struct Scenario {
    int mains;
    bool hdr;
    bool beauty;
};

capture_metadata::MetadataBlock Metadata(const Frame& f, const Scenario& s, int ev) {
    capture_metadata::MetadataBlock block(32, 8192);
    capture_metadata::BokehRecordBuilder bokeh;
    const ChiRect array = {0, 0, uint32_t(f.width), uint32_t(f.height)};
    bokeh.camera(0)
        .activeArray(array)
        .afRegion(f.at(0.45, f.width), f.at(0.4, f.height), f.at(0.55, f.width), f.at(0.533, f.height))
        .addFace({f.at(0.425, f.width), f.at(0.3, f.height), f.at(0.15, f.width), f.at(0.233, f.height)});
    bokeh.camera(1).activeArray(array);
    block.setRecord(tag::kInputMetadataBokeh, bokeh.record());
    block.setText(tag::kFNumberApplied, "1.8");
    block.setInt32(ANDROID_JPEG_ORIENTATION, 0);
    block.setInt32(ANDROID_SENSOR_SENSITIVITY, 200);
    block.setByte(ANDROID_CONTROL_AF_STATE, 4);
    block.setInt32(ANDROID_CONTROL_AE_EXPOSURE_COMPENSATION, ev);
    block.setByte(tag::kHdrEnabled, s.hdr ? 1 : 0);
    block.setInt32(tag::kBeautyMode, 1);
    const char* beautyTags[] = {tag::kBeautySkinSmoothRatio, tag::kBeautyEnlargeEyeRatio,
                                tag::kBeautySlimFaceRatio,   tag::kBeautyNoseRatio,
                                tag::kBeautyChinRatio,       tag::kBeautyLipsRatio,
                                tag::kBeautyHairlineRatio,   tag::kBeautyEyeBrowDyeRatio};
    for (int i = 0; i < 8; i++) block.setInt32(beautyTags[i], s.beauty && i == 0 ? 60 : 0);
    capture_metadata::AecRecordBuilder aec;
    aec.exposure(2, 10000000, 2.0f, 200.0f);
    block.setRecord(tag::kAecFrameControl, aec.record());
    return block;
}

// Textured blocks a 500th of the width across, the same picture at every size;
// gain brightens or darkens like an exposure bracket, shift moves the view as
// the aux camera sees it.
void Fill(std::vector<uint8_t>& pixels, const Frame& f, float gain, int shift) {
    pixels.assign(f.luma() * 3 / 2, 128);
    const int block = std::max(2, f.width / 500);
    const int across = f.width / block + 2;
    std::mt19937 random(1);
    std::vector<uint8_t> blocks(size_t(across) * (f.height / block + 2));
    for (auto& b : blocks) b = static_cast<uint8_t>(random());
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const int sx = std::min(std::max(x + shift, 0), f.width - 1);
            const float v = blocks[size_t(y / block) * across + sx / block] * gain;
            pixels[size_t(y) * f.width + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
}

voalgo2::ImageParams Buffer(std::vector<uint8_t>& pixels, const Frame& f, uint32_t port,
                            camera_metadata* meta) {
    voalgo2::ImageParams p{};
    p.format = 35;
    p.width = uint32_t(f.width);
    p.height = uint32_t(f.height);
    p.planeStride = uint32_t(f.width);
    p.sliceHeight = uint32_t(f.height);
    p.pMetadata = meta;
    p.numberOfPlanes = 2;
    p.pAddr[0] = pixels.data();
    p.pAddr[1] = pixels.data() + f.luma();
    p.planeSize[0] = uint32_t(f.luma());
    p.planeSize[1] = uint32_t(f.luma() / 2);
    p.portId = port;
    return p;
}

// Counts requests whose summary does not end in success: a fallback is no portrait.
void CountFailure(void* owner, uint32_t, uint64_t, const char* summary) {
    if (strstr(summary, " ret:0}") == nullptr) ++*static_cast<int*>(owner);
}

constexpr double kMiB = 1024.0;

// One plugin object's requests at one size. Memory is the resident size above
// what the process held before the object was made (inputs and outputs
// included there): the peak while requests run, and what an idle object keeps
// (the allocator's free memory handed back before each reading).
void RunRequests(benchmark::State& state, const Scenario& s) {
    setenv("CAPBOKEH_SYSROOT", CAPBOKEH_DEFAULT_SYSROOT, 1);
    const Frame f = kSizes[state.range(0)];
    std::vector<capture_metadata::MetadataBlock> blocks;
    const int evs[] = {0, -2, 2};
    for (int i = 0; i < s.mains + 1; i++) blocks.push_back(Metadata(f, s, i < s.mains ? evs[i] : 0));
    std::vector<std::vector<uint8_t>> inputs(s.mains + 1), outputs(3);
    const float gains[] = {1.0f, 0.5f, 1.6f};
    voalgo2::ProcessRequestInfo request;
    for (int i = 0; i < s.mains; i++) {
        Fill(inputs[i], f, gains[i], 0);
        request.inputBuffers.push_back(Buffer(inputs[i], f, 0, blocks[i].get()));
    }
    Fill(inputs[s.mains], f, 1.0f, f.width / 100);
    request.inputBuffers.push_back(Buffer(inputs[s.mains], f, 1, blocks[s.mains].get()));
    for (auto& out : outputs) {
        out.assign(f.luma() * 3 / 2, 0);
        request.outputBuffers.push_back(Buffer(out, f, 0, nullptr));
    }

    const long before = bench::HeldKiB();
    voalgo2::VoDualCamBokehPluginProvider provider;
    auto* plugin = static_cast<voalgo2::VoDualCamBokehPlugin*>(provider.create());
    voalgo2::CreateInfo info{};
    int failures = 0;
    plugin->initialize(&info, voalgo2::VoaNodeInterface{&failures, CountFailure, nullptr, nullptr});
    // The first request launches the library instances; time the steady state.
    bench::ResidentPeak firstPeak;
    plugin->processRequest(&request);
    const long first = firstPeak.Stop();
    const long idleAfterFirst = bench::HeldKiB();
    bench::ResidentPeak steadyPeak;
    for (auto _ : state) {
        request.frameNum++;
        benchmark::DoNotOptimize(plugin->processRequest(&request));
    }
    const long steady = steadyPeak.Stop();
    state.counters["MP"] = double(f.luma()) / 1e6;
    state.counters["first_MiB"] = double(first - before) / kMiB;
    state.counters["peak_MiB"] = double(steady - before) / kMiB;
    state.counters["idle_MiB"] = double(idleAfterFirst - before) / kMiB;
    state.counters["idle_later_MiB"] = double(bench::HeldKiB() - before) / kMiB;
    state.counters["failed"] = failures;
    if (failures != 0) state.SkipWithError("a request fell back");
    plugin->destroy();
    delete plugin;
}

void BM_RequestPlain(benchmark::State& state) {
    RunRequests(state, {1, false, false});
}
void BM_RequestHdr(benchmark::State& state) {
    RunRequests(state, {3, true, false});
}
void BM_RequestBeauty(benchmark::State& state) {
    RunRequests(state, {1, false, true});
}
void BM_RequestHdrAndBeauty(benchmark::State& state) {
    RunRequests(state, {3, true, true});
}

// Argument: the size, 0.75, 3, 12 or 48 megapixels.
void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgName("size")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);
}
BENCHMARK(BM_RequestPlain)->Apply(Sizes);
BENCHMARK(BM_RequestHdr)->Apply(Sizes);
BENCHMARK(BM_RequestBeauty)->Apply(Sizes);
BENCHMARK(BM_RequestHdrAndBeauty)->Apply(Sizes);

// An object that has served many requests holds no more than after its first;
// a second object in the same process adds what the first one did.
void BM_IdleObjects(benchmark::State& state) {
    setenv("CAPBOKEH_SYSROOT", CAPBOKEH_DEFAULT_SYSROOT, 1);
    const Frame f = kSizes[0];
    const Scenario s{1, false, false};
    capture_metadata::MetadataBlock mainMeta = Metadata(f, s, 0), auxMeta = Metadata(f, s, 0);
    std::vector<uint8_t> main, aux, out(f.luma() * 3 / 2);
    Fill(main, f, 1.0f, 0);
    Fill(aux, f, 1.0f, f.width / 100);
    voalgo2::ProcessRequestInfo request;
    request.inputBuffers = {Buffer(main, f, 0, mainMeta.get()), Buffer(aux, f, 1, auxMeta.get())};
    request.outputBuffers = {Buffer(out, f, 0, nullptr)};
    for (auto _ : state) {
        const long before = bench::HeldKiB();
        voalgo2::VoDualCamBokehPluginProvider provider;
        voalgo2::CreateInfo info{};
        auto* first = static_cast<voalgo2::VoDualCamBokehPlugin*>(provider.create());
        first->initialize(&info, voalgo2::VoaNodeInterface{});
        first->processRequest(&request);
        const long afterOne = bench::HeldKiB();
        for (int i = 1; i < state.range(0); i++) {
            request.frameNum++;
            first->processRequest(&request);
        }
        const long afterMany = bench::HeldKiB();
        auto* second = static_cast<voalgo2::VoDualCamBokehPlugin*>(provider.create());
        second->initialize(&info, voalgo2::VoaNodeInterface{});
        second->processRequest(&request);
        const long afterSecond = bench::HeldKiB();
        state.counters["first_idle_MiB"] = double(afterOne - before) / kMiB;
        state.counters["after_many_MiB"] = double(afterMany - before) / kMiB;
        state.counters["second_object_MiB"] = double(afterSecond - afterMany) / kMiB;
        second->destroy();
        delete second;
        first->destroy();
        delete first;
    }
}
BENCHMARK(BM_IdleObjects)->ArgName("requests")->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
