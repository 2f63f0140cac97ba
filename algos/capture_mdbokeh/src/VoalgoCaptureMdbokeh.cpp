// libvophone_capture_mdbokeh: depth-dependent blur whose background comes from the
// MD frame.
#include "VoalgoCaptureMdbokeh.h"

#include <string.h>

#include <cmath>
#include <new>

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

struct MdBokehInstance {
    int mainWidth = 0;
    int mainHeight = 0;
    int lensMode = 0;
    float radiusScale = 1.0f;
    voalgo::BokehTuning tuning;
    bool prepared = false;
    AlgoMdbokehInitParams capture{};
};

voalgo::HandleRegistry<MdBokehInstance>& Instances() {
    static voalgo::HandleRegistry<MdBokehInstance> registry;
    return registry;
}

MdBokehInstance* Lookup(void** handle, const char* call) {
    return voalgo::Lookup(Instances(), kTag, handle, call);
}

int Refuse(int code, const char* call, const char* why) {
    return voalgo::Refuse(kTag, code, call, why);
}

template <typename Call>
int Guarded(const char* name, const Call& call) {
    return voalgo::Guarded(kTag, name, call);
}

// The calibration's mix and radius factor, or false when it is missing or damaged.
bool ReadMdCalibration(const void* data, int32_t size, VoMdCalibration* out) {
    if (data == nullptr || size != static_cast<int32_t>(sizeof(VoMdCalibration))) return false;
    memcpy(out, data, sizeof(*out));
    return out->magic == VOALGO_MD_CALIB_MAGIC && out->version == VOALGO_MD_CALIB_VERSION &&
           voalgo::Crc32(out, offsetof(VoMdCalibration, crc32)) == out->crc32 &&
           out->mdShare >= 0.0f && out->mdShare <= 1.0f && out->radiusScale >= 0.25f &&
           out->radiusScale <= 4.0f;
}

int Launch(void** handle, AlgoMdbokehLaunchParams& params) {
    const char* call = "VoalgoCaptureMdbokehLaunch";
    if (handle == nullptr) return Refuse(VOALGO_ERR_INVALID_PARAM, call, "null handle pointer");
    if (*handle != nullptr && Instances().Find(*handle) != nullptr)
        return Refuse(VOALGO_ERR_STATE, call, "handle holds a live instance");
    if (params.mainWidth <= 0 || params.mainHeight <= 0)
        return Refuse(VOALGO_ERR_INVALID_PARAM, call, "image size");
    if (params.Scale < ALGO_CAPTURE_FRAME_4_3 || params.Scale > ALGO_CAPTURE_FRAME_OTHER)
        return Refuse(VOALGO_ERR_INVALID_PARAM, call, "Scale");
    if (params.fovInfo < 0 || params.fovInfo > 3)
        return Refuse(VOALGO_ERR_INVALID_PARAM, call, "fovInfo");
    VoMdCalibration calib;
    if (!ReadMdCalibration(params.calibData, params.calibSize, &calib))
        return Refuse(VOALGO_ERR_INVALID_PARAM, call, "calibration data missing or damaged");

    auto* instance = new (std::nothrow) MdBokehInstance();
    if (instance == nullptr) return Refuse(VOALGO_ERR_NO_MEMORY, call, "instance");
    voalgo::ParamFile file(params.jsonPath, kTag);
    instance->mainWidth = params.mainWidth;
    instance->mainHeight = params.mainHeight;
    instance->lensMode = params.mdLensMode;
    instance->radiusScale = calib.radiusScale;
    instance->tuning = voalgo::ReadBokehTuning(file);
    instance->tuning.settings.lite = params.isPerformanceMode != 0;
    instance->tuning.settings.blurSourceShare = calib.mdShare;

    Instances().Add(instance);
    *handle = instance;
    VOALGO_LOGI(kTag, "launch M(%dx%d) lens %.7s mode %d performance %d params %s",
                params.mainWidth, params.mainHeight, calib.lens, params.mdLensMode,
                params.isPerformanceMode, file.loaded() ? "file" : "default");
    return VOALGO_OK;
}

int Init(void** handle, AlgoMdbokehInitParams& params) {
    const char* call = "VoalgoCaptureMdbokehInit";
    MdBokehInstance* instance = Lookup(handle, call);
    if (instance == nullptr) return VOALGO_ERR_INVALID_HANDLE;
    instance->prepared = false;
    if (const char* fault = voalgo::BokehCaptureFault(params.blurLevel, params.faceRect))
        return Refuse(VOALGO_ERR_INVALID_PARAM, call, fault);
    instance->capture = params;
    instance->prepared = true;
    return VOALGO_OK;
}

int Proc(void** handle, AlgoMdbokehEffectParams& params) {
    const char* call = "VoalgoCaptureMdbokehProc";
    MdBokehInstance* instance = Lookup(handle, call);
    if (instance == nullptr) return VOALGO_ERR_INVALID_HANDLE;
    if (!instance->prepared) return Refuse(VOALGO_ERR_STATE, call, "no capture prepared");
    int result = voalgo::CheckYuvImage(params.mainImage);
    if (result != VOALGO_OK) return Refuse(result, call, "main image");
    result = voalgo::CheckYuvImage(params.mdImage);
    if (result != VOALGO_OK) return Refuse(result, call, "MD image");
    result = voalgo::CheckYuvImage(params.outputImage);
    if (result != VOALGO_OK) return Refuse(result, call, "output image");
    const VoImage& main = *params.mainImage;
    const VoImage& output = *params.outputImage;
    if (main.width != output.width || main.height != output.height)
        return Refuse(VOALGO_ERR_UNSUPPORTED, call, "main and output sizes differ");
    voalgo::DepthMap depth;
    result = voalgo::ReadDepthMap(params.depthImage, params.depthSize, &depth);
    if (result != VOALGO_OK) return Refuse(result, call, "depth map");
    // Where the aux camera could not see, the blur follows the background beside it.
    voalgo::FillFromBackground(&depth);

    const AlgoMdbokehInitParams& capture = instance->capture;
    const voalgo::BokehSettings settings = voalgo::CaptureSettings(
        instance->tuning, instance->radiusScale, capture.blurLevel, capture.focusX, capture.focusY,
        capture.faceRect, static_cast<int>(output.width));
    voalgo::RenderBokeh(main, params.mdImage, depth, settings, output);
    return VOALGO_OK;
}

int Deinit(void** handle) {
    MdBokehInstance* instance = Lookup(handle, "VoalgoCaptureMdbokehDeinit");
    if (instance == nullptr) return VOALGO_ERR_INVALID_HANDLE;
    instance->prepared = false;
    return VOALGO_OK;
}

int Destroy(void** handle) {
    return voalgo::Release(Instances(), kTag, handle, "VoalgoCaptureMdbokehDestory");
}

}  // namespace

int VoalgoCaptureMdbokehLaunch(void** handle, AlgoMdbokehLaunchParams& params) {
    return Guarded("VoalgoCaptureMdbokehLaunch", [&] { return Launch(handle, params); });
}

int VoalgoCaptureMdbokehInit(void** handle, AlgoMdbokehInitParams& params) {
    return Guarded("VoalgoCaptureMdbokehInit", [&] { return Init(handle, params); });
}

int VoalgoCaptureMdbokehProc(void** handle, AlgoMdbokehEffectParams& params) {
    return Guarded("VoalgoCaptureMdbokehProc", [&] { return Proc(handle, params); });
}

int VoalgoCaptureMdbokehDeinit(void** handle) {
    return Guarded("VoalgoCaptureMdbokehDeinit", [&] { return Deinit(handle); });
}

int VoalgoCaptureMdbokehDestory(void** handle) {
    return Guarded("VoalgoCaptureMdbokehDestory", [&] { return Destroy(handle); });
}
