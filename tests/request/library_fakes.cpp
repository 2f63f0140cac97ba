/*
 * Defines the depth and bokeh library entry points on top of one global record, gFakes, that tests
 * read and configure through Fakes. A call is counted before its arguments are checked, so refused
 * calls show up too. Launch hands out a made-up handle and Destory clears it, and both keep
 * liveInstances in step, which is how a leaked instance is noticed.
 */
#include "library_fakes.h"

#include <string.h>

#include <algorithm>

namespace capbokeh_test {
namespace {

LibraryFakes gFakes;
// Distinct non-null handles; never dereferenced.
uintptr_t gNextHandle = 0x1000;

// Steps by 16 from 0x1000, so the first handles are 0x1010 and 0x1020. ResetFakes does not rewind
// the counter, so a stale handle never equals a new one.
void* NewHandle() {
    gNextHandle += 16;
    gFakes.liveInstances++;
    return reinterpret_cast<void*>(gNextHandle);
}

// Copies the record but not the pixels: its plane pointers still refer to the plugin's memory,
// which may be freed before the test looks. That is why the first byte is read now. A null image
// gives an all-zero result.
SeenImage See(const AlgoMultiCams::VoImage* image) {
    SeenImage seen;
    memset(&seen.record, 0, sizeof(seen.record));
    if (image == nullptr) return seen;
    seen.record = *image;
    if (image->plane[0] != nullptr) seen.firstByte = image->plane[0][0];
    return seen;
}

// Clearing the caller's handle makes a second destroy fail with VOALGO_ERR_INVALID_HANDLE instead
// of lowering the count twice.
int Release(void** handle) {
    if (handle == nullptr || *handle == nullptr) return AlgoMultiCams::VOALGO_ERR_INVALID_HANDLE;
    *handle = nullptr;
    gFakes.liveInstances--;
    return 0;
}

}  // namespace

LibraryFakes& Fakes() { return gFakes; }

// With one instance alive the count stays 1 across a reset; dropping it to 0 would let the later
// destroy take it to -1.
void ResetFakes() {
    // Instances alive in the plugin stay counted.
    const int live = gFakes.liveInstances;
    gFakes = LibraryFakes();
    gFakes.liveInstances = live;
}

}  // namespace capbokeh_test


int VoalgoCaptureDepthLaunch(void** handle, AlgoDepthLaunchParams& params) {
    auto& fake = capbokeh_test::Fakes().depth;
    fake.launches++;
    fake.launchRecords.push_back(params);
    if (handle == nullptr) return AlgoMultiCams::VOALGO_ERR_INVALID_PARAM;
    // A chosen failure leaves the caller's handle as it was. The next line covers the odd case of
    // a launch that reports 0 but yields no handle.
    if (fake.launchResult != 0) return fake.launchResult;
    if (!fake.launchLeavesNoHandle) *handle = capbokeh_test::NewHandle();
    return 0;
}

int VoalgoCaptureDepthInit(void** handle, AlgoDepthInitParams& params) {
    auto& fake = capbokeh_test::Fakes().depth;
    fake.inits++;
    fake.initRecords.push_back(params);
    if (handle == nullptr || *handle == nullptr) return AlgoMultiCams::VOALGO_ERR_INVALID_HANDLE;
    fake.mainImages.push_back(capbokeh_test::See(params.mainImage));
    fake.auxImages.push_back(capbokeh_test::See(params.auxImage));
    // Init still returns 0 here although the handle is gone. The count drops at once, since the
    // plugin has nothing left to pass to Destory.
    if (fake.initClearsHandle) {
        *handle = nullptr;
        capbokeh_test::Fakes().liveInstances--;
    }
    return 0;
}

int VoalgoCaptureDepthProc(void** handle, AlgoDepthParams& params) {
    auto& fake = capbokeh_test::Fakes().depth;
    fake.procs++;
    if (handle == nullptr || *handle == nullptr) return AlgoMultiCams::VOALGO_ERR_INVALID_HANDLE;
    if (params.depthImage == nullptr || params.depthSize == nullptr) {
        return AlgoMultiCams::VOALGO_ERR_INVALID_PARAM;
    }
    const AlgoMultiCams::VoImage& image = *params.depthImage;
    fake.depthImages.push_back(capbokeh_test::See(&image));
    if (fake.procResult != 0) return fake.procResult;
    const uint64_t room = uint64_t(image.stride[0]) * image.height - VOALGO_DEPTH_RESERVED_BYTES;
    // A zero or negative depthSize writes no byte but is still reported as it is. A positive one
    // is cut to the room in the image, while the full number is reported.
    const uint64_t wanted = fake.depthSize > 0 ? uint64_t(fake.depthSize) : 0;
    memset(image.plane[0], fake.depthByte, size_t(std::min(room, wanted)));
    *params.depthSize = fake.depthSize;
    return 0;
}

// Leaves the handle and the live count alone; only Destory ends an instance.
int VoalgoCaptureDepthDeinit(void** handle) {
    capbokeh_test::Fakes().depth.deinits++;
    return handle != nullptr && *handle != nullptr ? 0 : AlgoMultiCams::VOALGO_ERR_INVALID_HANDLE;
}

int VoalgoCaptureDepthDestory(void** handle) {
    capbokeh_test::Fakes().depth.destroys++;
    return capbokeh_test::Release(handle);
}

int VoalgoCaptureBokehLaunch(void** handle, AlgoBokehLaunchParams& params) {
    auto& fake = capbokeh_test::Fakes().bokeh;
    fake.launches++;
    fake.launchRecords.push_back(params);
    if (handle == nullptr) return AlgoMultiCams::VOALGO_ERR_INVALID_PARAM;
    if (fake.launchResult != 0) return fake.launchResult;
    *handle = capbokeh_test::NewHandle();
    return 0;
}

int VoalgoCaptureBokehInit(void** handle, AlgoBokehInitParams& params) {
    auto& fake = capbokeh_test::Fakes().bokeh;
    fake.inits++;
    fake.initRecords.push_back(params);
    return handle != nullptr && *handle != nullptr ? 0 : AlgoMultiCams::VOALGO_ERR_INVALID_HANDLE;
}

int VoalgoCaptureBokehProc(void** handle, AlgoBokehEffectParams& params) {
    auto& fake = capbokeh_test::Fakes().bokeh;
    fake.procs++;
    if (handle == nullptr || *handle == nullptr) return AlgoMultiCams::VOALGO_ERR_INVALID_HANDLE;
    fake.effectRecords.push_back(params);
    fake.sourceImages.push_back(capbokeh_test::See(params.sourceImage));
    fake.depthImages.push_back(capbokeh_test::See(params.depthImage));
    fake.outputImages.push_back(capbokeh_test::See(params.outputImage));
    // Returning before the fill leaves the output untouched, so a test can see what the plugin
    // puts there itself.
    if (fake.procResult != 0) return fake.procResult;
    const AlgoMultiCams::VoImage& out = *params.outputImage;
    for (uint32_t y = 0; y < out.height; y++) {
        // Fills the visible width of each line; the padding up to the stride and the chroma plane
        // keep their bytes.
        memset(out.plane[0] + size_t(y) * out.stride[0], fake.outputByte, out.width);
    }
    return 0;
}

int VoalgoCaptureBokehDeinit(void** handle) {
    capbokeh_test::Fakes().bokeh.deinits++;
    return handle != nullptr && *handle != nullptr ? 0 : AlgoMultiCams::VOALGO_ERR_INVALID_HANDLE;
}

int VoalgoCaptureBokehDestory(void** handle) {
    capbokeh_test::Fakes().bokeh.destroys++;
    return capbokeh_test::Release(handle);
}
