// libvophone_capture_bokeh: depth-dependent background blur of the main picture.
#include "VoalgoCaptureBokeh.h"

#include <new>

#include "algo_call.h"
#include "algo_image.h"
#include "algo_params.h"
#include "bokeh_render.h"
#include "bokeh_tuning.h"
#include "depth_map.h"

using namespace AlgoMultiCams;

namespace {

const char* const kTag = "VoalgoCaptureBokeh";

struct BokehInstance {
    int mainWidth = 0;
    int mainHeight = 0;
    bool lite = false;
    voalgo::BokehTuning tuning;
    bool prepared = false;
    AlgoBokehInitParams capture{};
};

voalgo::HandleRegistry<BokehInstance>& Instances() {
    static voalgo::HandleRegistry<BokehInstance> registry;
    return registry;
}

BokehInstance* Lookup(void** handle, const char* call) {
    return voalgo::Lookup(Instances(), kTag, handle, call);
}

int Refuse(int code, const char* call, const char* why) {
    return voalgo::Refuse(kTag, code, call, why);
}

template <typename Call>
int Guarded(const char* name, const Call& call) {
    return voalgo::Guarded(kTag, name, call);
}

int Launch(void** handle, AlgoBokehLaunchParams& params) {
    const char* call = "VoalgoCaptureBokehLaunch";
    if (handle == nullptr) return Refuse(VOALGO_ERR_INVALID_PARAM, call, "null handle pointer");
    if (*handle != nullptr && Instances().Find(*handle) != nullptr)
        return Refuse(VOALGO_ERR_STATE, call, "handle holds a live instance");
    if (params.mainWidth <= 0 || params.mainHeight <= 0)
        return Refuse(VOALGO_ERR_INVALID_PARAM, call, "image size");
    if (params.Scale < ALGO_CAPTURE_FRAME_4_3 || params.Scale > ALGO_CAPTURE_FRAME_OTHER)
        return Refuse(VOALGO_ERR_INVALID_PARAM, call, "Scale");

    auto* instance = new (std::nothrow) BokehInstance();
    if (instance == nullptr) return Refuse(VOALGO_ERR_NO_MEMORY, call, "instance");
    voalgo::ParamFile file(params.jsonPath, kTag);
    instance->mainWidth = params.mainWidth;
    instance->mainHeight = params.mainHeight;
    instance->lite = params.isLiteMode != 0;
    instance->tuning = voalgo::ReadBokehTuning(file);
    instance->tuning.settings.lite = instance->lite;

    Instances().Add(instance);
    *handle = instance;
    VOALGO_LOGI(kTag, "launch M(%dx%d) lite %d params %s", params.mainWidth, params.mainHeight,
                params.isLiteMode, file.loaded() ? "file" : "default");
    return VOALGO_OK;
}

int Init(void** handle, AlgoBokehInitParams& params) {
    const char* call = "VoalgoCaptureBokehInit";
    BokehInstance* instance = Lookup(handle, call);
    if (instance == nullptr) return VOALGO_ERR_INVALID_HANDLE;
    instance->prepared = false;
    if (const char* fault = voalgo::BokehCaptureFault(params.blurLevel, params.faceRect))
        return Refuse(VOALGO_ERR_INVALID_PARAM, call, fault);
    instance->capture = params;
    instance->prepared = true;
    return VOALGO_OK;
}

int Proc(void** handle, AlgoBokehEffectParams& params) {
    const char* call = "VoalgoCaptureBokehProc";
    BokehInstance* instance = Lookup(handle, call);
    if (instance == nullptr) return VOALGO_ERR_INVALID_HANDLE;
    if (!instance->prepared) return Refuse(VOALGO_ERR_STATE, call, "no capture prepared");
    int result = voalgo::CheckYuvImage(params.sourceImage);
    if (result != VOALGO_OK) return Refuse(result, call, "source image");
    result = voalgo::CheckYuvImage(params.outputImage);
    if (result != VOALGO_OK) return Refuse(result, call, "output image");
    const VoImage& source = *params.sourceImage;
    const VoImage& output = *params.outputImage;
    if (source.width != output.width || source.height != output.height)
        return Refuse(VOALGO_ERR_UNSUPPORTED, call, "source and output sizes differ");
    voalgo::DepthMap depth;
    result = voalgo::ReadDepthMap(params.depthImage, params.depthSize, &depth);
    if (result != VOALGO_OK) return Refuse(result, call, "depth map");
    // Where the aux camera could not see, the blur follows the background beside it.
    voalgo::FillFromBackground(&depth);

    const AlgoBokehInitParams& capture = instance->capture;
    const voalgo::BokehSettings settings =
        voalgo::CaptureSettings(instance->tuning, 1.0f, capture.blurLevel, capture.focusX,
                                capture.focusY, capture.faceRect, static_cast<int>(output.width));
    voalgo::RenderBokeh(source, nullptr, depth, settings, output);
    return VOALGO_OK;
}

int Deinit(void** handle) {
    BokehInstance* instance = Lookup(handle, "VoalgoCaptureBokehDeinit");
    if (instance == nullptr) return VOALGO_ERR_INVALID_HANDLE;
    instance->prepared = false;
    return VOALGO_OK;
}

int Destroy(void** handle) {
    return voalgo::Release(Instances(), kTag, handle, "VoalgoCaptureBokehDestory");
}

}  // namespace

int VoalgoCaptureBokehLaunch(void** handle, AlgoBokehLaunchParams& params) {
    return Guarded("VoalgoCaptureBokehLaunch", [&] { return Launch(handle, params); });
}

int VoalgoCaptureBokehInit(void** handle, AlgoBokehInitParams& params) {
    return Guarded("VoalgoCaptureBokehInit", [&] { return Init(handle, params); });
}

int VoalgoCaptureBokehProc(void** handle, AlgoBokehEffectParams& params) {
    return Guarded("VoalgoCaptureBokehProc", [&] { return Proc(handle, params); });
}

int VoalgoCaptureBokehDeinit(void** handle) {
    return Guarded("VoalgoCaptureBokehDeinit", [&] { return Deinit(handle); });
}

int VoalgoCaptureBokehDestory(void** handle) {
    return Guarded("VoalgoCaptureBokehDestory", [&] { return Destroy(handle); });
}
