// libvophone_capture_mdbokeh: depth-dependent blur whose background comes from the
// MD frame.
#include "VoalgoCaptureMdbokeh.h"

#include <string.h>

#include <cmath>

#include "algo_call.h"
#include "algo_crc32.h"
#include "algo_image.h"
#include "algo_params.h"
#include "bokeh_render.h"
#include "bokeh_tuning.h"
#include "depth_map.h"

using namespace AlgoMultiCams;

namespace {

const char* const kTag = "VoalgoCaptureMdbokeh";

// State behind one handle: Launch fills the frame, tuning and radiusScale, Init replaces capture,
// and Proc reads them without changing them. The prepared flag belongs to InstanceCalls, which
// clears it before each Init and sets it only when Init returns VOALGO_OK.
struct MdBokehInstance {
    int mainWidth = 0;
    int mainHeight = 0;
    int lensMode = 0;
    float radiusScale = 1.0f;
    voalgo::BokehTuning tuning;
    bool prepared = false;
    AlgoMdbokehInitParams capture{};
};

// Built on the first call and shared by every entry point, so a handle registered by Launch is
// found by the others.
voalgo::InstanceCalls<MdBokehInstance>& Calls() {
    static voalgo::InstanceCalls<MdBokehInstance> calls(kTag, voalgo::kVoalgoCodes);
    return calls;
}

int Refuse(int code, const char* call, const char* why) {
    return Calls().Refuse(code, call, why);
}

// The calibration's mix and radius factor, or false when it is missing or damaged.
bool ReadMdCalibration(const void* data, int32_t size, VoMdCalibration* out) {
    // The size must match exactly, because the copy below reads the whole record; memcpy also
    // spares the caller any alignment of data.
    if (data == nullptr || size != static_cast<int32_t>(sizeof(VoMdCalibration))) return false;
    memcpy(out, data, sizeof(*out));
    // The CRC covers the bytes ahead of the crc32 field. The ranges are written as positive tests,
    // so a NaN share or radius fails them too. On false, out may already hold the rejected bytes
    // and must not be used.
    return out->magic == VOALGO_MD_CALIB_MAGIC && out->version == VOALGO_MD_CALIB_VERSION &&
           voalgo::Crc32(out, offsetof(VoMdCalibration, crc32)) == out->crc32 &&
           out->mdShare >= 0.0f && out->mdShare <= 1.0f && out->radiusScale >= 0.25f &&
           out->radiusScale <= 4.0f;
}

// Checks everything before it writes to the instance; on a refusal Create deletes the instance and
// leaves *handle as it was.
int Launch(MdBokehInstance& instance, const AlgoMdbokehLaunchParams& params) {
    const char* call = "VoalgoCaptureMdbokehLaunch";
    if (const char* fault = voalgo::FrameFault(params.mainWidth, params.mainHeight, params.Scale))
        return Refuse(VOALGO_ERR_INVALID_PARAM, call, fault);
    if (params.fovInfo < 0 || params.fovInfo > 3)
        return Refuse(VOALGO_ERR_INVALID_PARAM, call, "fovInfo");
    VoMdCalibration calib;
    if (!ReadMdCalibration(params.calibData, params.calibSize, &calib))
        return Refuse(VOALGO_ERR_INVALID_PARAM, call, "calibration data missing or damaged");

    voalgo::ParamFile file(params.jsonPath, kTag);
    instance.mainWidth = params.mainWidth;
    instance.mainHeight = params.mainHeight;
    instance.lensMode = params.mdLensMode;
    instance.radiusScale = calib.radiusScale;
    instance.tuning = voalgo::ReadBokehTuning(file);
    // These two come after ReadBokehTuning because that assignment replaces the whole tuning and
    // would wipe them.
    instance.tuning.settings.lite = params.isPerformanceMode != 0;
    instance.tuning.settings.blurSourceShare = calib.mdShare;
    // The precision in %.7s stops the print after seven characters, even if lens has no
    // terminator.
    VOALGO_LOGI(kTag, "launch M(%dx%d) lens %.7s mode %d performance %d params %s",
                params.mainWidth, params.mainHeight, calib.lens, params.mdLensMode,
                params.isPerformanceMode, file.loaded() ? "file" : "default");
    return VOALGO_OK;
}

// Keeps a copy because Proc runs in a later call. After a refusal the previous capture's values
// remain here, but prepared is false, so Proc cannot reach them.
int Init(MdBokehInstance& instance, const AlgoMdbokehInitParams& params) {
    if (const char* fault = voalgo::BokehCaptureFault(params.blurLevel, params.faceRect))
        return Refuse(VOALGO_ERR_INVALID_PARAM, "VoalgoCaptureMdbokehInit", fault);
    instance.capture = params;
    return VOALGO_OK;
}

// Each record is checked before it is dereferenced, and the first failure's code is returned as it
// came. One Init can serve several calls.
int Proc(MdBokehInstance& instance, const AlgoMdbokehEffectParams& params) {
    const char* call = "VoalgoCaptureMdbokehProc";
    int result = voalgo::CheckYuvImage(params.mainImage);
    if (result != VOALGO_OK) return Refuse(result, call, "main image");
    result = voalgo::CheckYuvImage(params.mdImage);
    if (result != VOALGO_OK) return Refuse(result, call, "MD image");
    result = voalgo::CheckYuvImage(params.outputImage);
    if (result != VOALGO_OK) return Refuse(result, call, "output image");
    const VoImage& main = *params.mainImage;
    const VoImage& output = *params.outputImage;
    // Output must match main exactly: a 4000x3000 main with a 2000x1500 output is refused.
    if (main.width != output.width || main.height != output.height)
        return Refuse(VOALGO_ERR_UNSUPPORTED, call, "main and output sizes differ");
    voalgo::DepthMap depth;
    result = voalgo::ReadDepthMap(params.depthImage, params.depthSize, &depth);
    if (result != VOALGO_OK) return Refuse(result, call, "depth map");

    const AlgoMdbokehInitParams& capture = instance.capture;
    // Worked out on each call, since the output width is known only here; tuning and radiusScale
    // come from Launch, the rest from Init.
    const voalgo::BokehSettings settings = voalgo::CaptureSettings(
        instance.tuning, instance.radiusScale, capture.blurLevel, capture.focusX, capture.focusY,
        capture.faceRect, static_cast<int>(output.width));
    voalgo::RenderBokeh(main, params.mdImage, depth, settings, output);
    return VOALGO_OK;
}

}  // namespace

// A second launch on a handle that is still live returns VOALGO_ERR_STATE; Destory has to come
// first.
int VoalgoCaptureMdbokehLaunch(void** handle, AlgoMdbokehLaunchParams& params) {
    return Calls().Create(handle, "VoalgoCaptureMdbokehLaunch",
                          [&](MdBokehInstance& instance) { return Launch(instance, params); });
}

int VoalgoCaptureMdbokehInit(void** handle, AlgoMdbokehInitParams& params) {
    return Calls().Prepare(handle, "VoalgoCaptureMdbokehInit",
                           [&](MdBokehInstance& instance) { return Init(instance, params); });
}

// Returns VOALGO_ERR_STATE until an Init has succeeded, and again after Deinit.
int VoalgoCaptureMdbokehProc(void** handle, AlgoMdbokehEffectParams& params) {
    return Calls().Run(handle, "VoalgoCaptureMdbokehProc",
                       [&](MdBokehInstance& instance) { return Proc(instance, params); });
}

// Only clears prepared; the launch results stay, so another Init can follow without a new Launch.
int VoalgoCaptureMdbokehDeinit(void** handle) {
    return Calls().Unprepare(handle, "VoalgoCaptureMdbokehDeinit");
}

// Clears *handle after the delete, so a repeated call gets VOALGO_ERR_INVALID_HANDLE instead of
// freeing twice.
int VoalgoCaptureMdbokehDestory(void** handle) {
    return Calls().Release(handle, "VoalgoCaptureMdbokehDestory");
}
