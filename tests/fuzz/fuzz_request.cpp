// Whole requests into the real plugin from fuzzed buffer descriptions and
// metadata, as a host hands them over: every plane the description names is
// memory of exactly the size the description gives, so any read or write
// past what the host said is a sanitizer report. The depth and bokeh
// libraries are the test stand-ins (defined in this program), the others the
// reference libraries. A request returns 0 with a summary, or a failure
// before any output is bound; it never crashes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <system/camera_metadata.h>
#include <voalgo2/PluginWraper.h>

#include "VoDualCamBokehPlugin.h"
#include "fuzz_support.h"
#include "library_fakes.h"

namespace {

constexpr uint64_t kLargestPlane = 256 * 1024;

voalgo2::VoDualCamBokehPlugin* gPlugin = nullptr;
std::string gSummary;

void OnResult(void*, uint32_t, uint64_t, const char* summary) { gSummary = summary; }

void WriteFile(const std::string& path, const std::string& content) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr || fwrite(content.data(), 1, content.size(), file) != content.size())
        abort();
    fclose(file);
}

// A device tree of its own: settings and a calibration file.
void MakeSysroot() {
    char root[] = "/tmp/capbokeh-fuzz-XXXXXX";
    if (mkdtemp(root) == nullptr) abort();
    const std::string base = root;
    for (const char* dir : {"/vendor", "/vendor/etc", "/vendor/etc/camera", "/data",
                            "/data/vendor", "/data/vendor/camera"})
        mkdir((base + dir).c_str(), 0755);
    WriteFile(base + "/vendor/etc/camera/camxoverridesettings.txt",
              "#\nSDK_PROJECT_NAME=BOKEH_CAPTURE\n");
    WriteFile(base + "/data/vendor/camera/com.talvex.dcal.wu.data", std::string(4096, '\0'));
    setenv("CAPBOKEH_SYSROOT", root, 1);
}

struct Buffer {
    voalgo2::ImageParams params{};
    std::vector<std::unique_ptr<uint8_t[]>> planes;
};

uint32_t Format(FuzzedDataProvider& input) {
    static const uint32_t kFormats[] = {35, 17, 0x20363159, 32, 37, 1, 5};
    const size_t pick = input.ConsumeIntegralInRange<size_t>(0, sizeof(kFormats) / 4);
    return pick < sizeof(kFormats) / 4 ? kFormats[pick] : input.ConsumeIntegral<uint32_t>();
}

uint32_t Side(FuzzedDataProvider& input) {
    return input.ConsumeIntegralInRange<int>(0, 7) != 0 ? input.ConsumeIntegralInRange<uint32_t>(0, 80)
                                                        : input.ConsumeIntegral<uint32_t>();
}

// A buffer described as the fuzzer chooses; each plane given has exactly the
// bytes its planeSize says.
Buffer FuzzedBuffer(FuzzedDataProvider& input, camera_metadata* metadata) {
    Buffer buffer;
    voalgo2::ImageParams& p = buffer.params;
    p.format = Format(input);
    p.width = Side(input);
    p.height = Side(input);
    const uint64_t lineBytes = (p.format == 0x20363159 || p.format == 32) ? 2ull * p.width : p.width;
    p.planeStride = input.ConsumeBool()
                        ? uint32_t(lineBytes + input.ConsumeIntegralInRange<uint32_t>(0, 64))
                        : input.ConsumeIntegral<uint32_t>();
    p.sliceHeight = input.ConsumeBool() ? p.height + input.ConsumeIntegralInRange<uint32_t>(0, 8)
                                        : input.ConsumeIntegral<uint32_t>();
    p.numberOfPlanes = input.ConsumeIntegralInRange<uint32_t>(0, 4);
    p.pMetadata = metadata;
    for (int i = 0; i < 3; i++) {
        p.handle[i] = input.ConsumeIntegral<uint32_t>();
        const uint64_t honest = uint64_t(p.planeStride) * (i == 0 ? p.sliceHeight : p.sliceHeight / 2);
        uint64_t size = input.ConsumeBool() ? honest : input.ConsumeIntegralInRange<uint64_t>(0, 4096);
        if (size > kLargestPlane) size = input.ConsumeIntegralInRange<uint64_t>(0, 4096);
        p.planeSize[i] = size;
        if (input.ConsumeIntegralInRange<int>(0, 15) == 0) continue;  // no address
        buffer.planes.emplace_back(new uint8_t[size]);
        memset(buffer.planes.back().get(), input.ConsumeIntegral<uint8_t>(), size);
        p.pAddr[i] = buffer.planes.back().get();
    }
    p.portId = input.ConsumeIntegralInRange<uint32_t>(0, 3);
    return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    capbokeh_fuzz::QuietLogs(nullptr, 0);
    MakeSysroot();
    voalgo2::VoDualCamBokehPluginProvider provider;
    gPlugin = static_cast<voalgo2::VoDualCamBokehPlugin*>(provider.create());
    voalgo2::CreateInfo info{};
    voalgo2::VoaNodeInterface node{};
    node.resultCallback = OnResult;
    if (gPlugin == nullptr || gPlugin->initialize(&info, node) != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    capbokeh_fuzz::QuietLogs(data, size);
    capbokeh_test::ResetFakes();
    FuzzedDataProvider input(data, size);
    std::vector<capture_metadata::MetadataBlock> blocks;
    const size_t blockCount = input.ConsumeIntegralInRange<size_t>(1, 3);
    for (size_t i = 0; i < blockCount; i++) blocks.push_back(capbokeh_fuzz::FuzzedBlock(input));
    auto metadata = [&]() -> camera_metadata* {
        const size_t pick = input.ConsumeIntegralInRange<size_t>(0, blocks.size());
        return pick < blocks.size() ? blocks[pick].get() : nullptr;
    };
    std::vector<Buffer> inputs, outputs;
    const size_t inputCount = input.ConsumeIntegralInRange<size_t>(0, 5);
    for (size_t i = 0; i < inputCount; i++) inputs.push_back(FuzzedBuffer(input, metadata()));
    const size_t outputCount = input.ConsumeIntegralInRange<size_t>(0, 4);
    for (size_t i = 0; i < outputCount; i++) outputs.push_back(FuzzedBuffer(input, nullptr));

    voalgo2::ProcessRequestInfo request{};
    for (const Buffer& buffer : inputs) request.inputBuffers.push_back(buffer.params);
    for (const Buffer& buffer : outputs) request.outputBuffers.push_back(buffer.params);
    request.frameNum = input.ConsumeIntegral<uint32_t>();
    gSummary.clear();
    const int status = gPlugin->processRequest(&request);
    if (status == 0 && !gSummary.empty() &&
        (gSummary.rfind("voDualBokeh:{", 0) != 0 || gSummary.back() != '}'))
        abort();
    if (status != 0 && !gSummary.empty()) abort();  // a refused request sends no summary
    return 0;
}
