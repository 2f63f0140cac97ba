// A 4000 x 3000 capture request through the plugin and the reference libraries:
// with HDR over three mains, with face beauty, and with neither for comparison.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include <capture_metadata/MetadataBlock.h>
#include <capture_metadata/RecordBuilders.h>
#include <capture_metadata/TagNames.h>
#include <system/camera_metadata_tags.h>
#include <voalgo2/PluginWraper.h>

#include "VoDualCamBokehPlugin.h"

namespace {

namespace tag = capture_metadata::tag;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr size_t kLuma = size_t(kWidth) * kHeight;

struct Scenario {
    int mains;
    bool hdr;
    bool beauty;
};

capture_metadata::MetadataBlock Metadata(const Scenario& s, int ev) {
    capture_metadata::MetadataBlock block(32, 8192);
    capture_metadata::BokehRecordBuilder bokeh;
    const ChiRect array = {0, 0, kWidth, kHeight};
    bokeh.camera(0)
        .activeArray(array)
        .afRegion(1800, 1200, 2200, 1600)
        .addFace({1700, 900, 600, 700});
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

// Textured blocks; gain brightens or darkens like an exposure bracket.
void Fill(std::vector<uint8_t>& pixels, uint32_t seed, float gain) {
    pixels.assign(kLuma * 3 / 2, 128);
    std::mt19937 random(seed);
    std::vector<uint8_t> blocks(size_t(kWidth / 8) * (kHeight / 8));
    for (auto& b : blocks) b = static_cast<uint8_t>(random());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float v = blocks[size_t(y / 8) * (kWidth / 8) + x / 8] * gain;
            pixels[size_t(y) * kWidth + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
}

voalgo2::ImageParams Buffer(std::vector<uint8_t>& pixels, uint32_t port, camera_metadata* meta) {
    voalgo2::ImageParams p{};
    p.format = 35;
    p.width = kWidth;
    p.height = kHeight;
    p.planeStride = kWidth;
    p.sliceHeight = kHeight;
    p.pMetadata = meta;
    p.numberOfPlanes = 2;
    p.pAddr[0] = pixels.data();
    p.pAddr[1] = pixels.data() + kLuma;
    p.planeSize[0] = kLuma;
    p.planeSize[1] = kLuma / 2;
    p.portId = port;
    return p;
}

// Counts requests whose summary does not end in success: a fallback is no portrait.
void CountFailure(void* owner, uint32_t, uint64_t, const char* summary) {
    if (strstr(summary, " ret:0}") == nullptr) ++*static_cast<int*>(owner);
}

void RunRequests(benchmark::State& state, const Scenario& s) {
    setenv("CAPBOKEH_SYSROOT", CAPBOKEH_DEFAULT_SYSROOT, 1);
    std::vector<capture_metadata::MetadataBlock> blocks;
    const int evs[] = {0, -2, 2};
    for (int i = 0; i < s.mains + 1; i++) blocks.push_back(Metadata(s, i < s.mains ? evs[i] : 0));
    std::vector<std::vector<uint8_t>> inputs(s.mains + 1), outputs(3);
    const float gains[] = {1.0f, 0.5f, 1.6f};
    voalgo2::ProcessRequestInfo request;
    for (int i = 0; i < s.mains; i++) {
        Fill(inputs[i], 1, gains[i]);
        request.inputBuffers.push_back(Buffer(inputs[i], 0, blocks[i].get()));
    }
    Fill(inputs[s.mains], 1, 1.0f);
    request.inputBuffers.push_back(Buffer(inputs[s.mains], 1, blocks[s.mains].get()));
    for (auto& out : outputs) {
        out.assign(kLuma * 3 / 2, 0);
        request.outputBuffers.push_back(Buffer(out, 0, nullptr));
    }

    voalgo2::VoDualCamBokehPluginProvider provider;
    auto* plugin = static_cast<voalgo2::VoDualCamBokehPlugin*>(provider.create());
    voalgo2::CreateInfo info{};
    int failures = 0;
    plugin->initialize(&info, voalgo2::VoaNodeInterface{&failures, CountFailure, nullptr, nullptr});
    // The first request launches the depth and bokeh instances; time the steady state.
    plugin->processRequest(&request);
    for (auto _ : state) {
        request.frameNum++;
        benchmark::DoNotOptimize(plugin->processRequest(&request));
    }
    state.counters["hdrEnabled"] = plugin->m_hdrEnabled;
    state.counters["beautyEnabled"] = plugin->m_beautyEnabled;
    state.counters["failed"] = failures;
    plugin->destroy();
    delete plugin;
}

void BM_RequestPlain(benchmark::State& state) {
    RunRequests(state, {1, false, false});
}
void BM_RequestHdrThreeMains(benchmark::State& state) {
    RunRequests(state, {3, true, false});
}
void BM_RequestBeauty(benchmark::State& state) {
    RunRequests(state, {1, false, true});
}
void BM_RequestHdrAndBeauty(benchmark::State& state) {
    RunRequests(state, {3, true, true});
}

BENCHMARK(BM_RequestPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RequestHdrThreeMains)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RequestBeauty)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RequestHdrAndBeauty)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
