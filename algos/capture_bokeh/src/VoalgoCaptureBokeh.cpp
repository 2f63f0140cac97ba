// libvophone_capture_bokeh: depth-dependent background blur of the main picture.
#include "VoalgoCaptureBokeh.h"

#include "algo_call.h"
#include "algo_image.h"
#include "algo_params.h"
#include "bokeh_render.h"
#include "bokeh_tuning.h"
#include "depth_map.h"

using namespace AlgoMultiCams;

namespace {

// Exports the bokeh calls, each of which forwards to one shared InstanceCalls object that finds
// the instance and runs the matching local function on it. Launch stores size, lite flag and
// tuning; Init adds the values of one capture; Proc joins the two into render settings, reads the
// depth map and renders. Proc therefore relies on what both earlier calls left in the instance.
const char* const kTag = "VoalgoCaptureBokeh";

struct BokehInstance {
    int mainWidth = 0;
    int mainHeight = 0;
    bool lite = false;
    voalgo::BokehTuning tuning;
    bool prepared = false;
    AlgoBokehInitParams capture{};
};

voalgo::InstanceCalls<BokehInstance>& Calls() {
    // Built on first use and then shared by the exported calls and by Refuse, so they work on the
    // same set of instances.
    static voalgo::InstanceCalls<BokehInstance> calls(kTag, voalgo::kVoalgoCodes);
    return calls;
}

int Refuse(int code, const char* call, const char* why) {
    return Calls().Refuse(code, call, why);
}

int Launch(BokehInstance& instance, const AlgoBokehLaunchParams& params) {
    const char* call = "VoalgoCaptureBokehLaunch";
    // Checked before the parameter file is opened or a field is set, so a refused launch leaves
    // the instance at its defaults.
    if (const char* fault = voalgo::FrameFault(params.mainWidth, params.mainHeight, params.Scale))
        return Refuse(VOALGO_ERR_INVALID_PARAM, call, fault);
    voalgo::ParamFile file(params.jsonPath, kTag);
    instance.mainWidth = params.mainWidth;
    instance.mainHeight = params.mainHeight;
    instance.lite = params.isLiteMode != 0;
    instance.tuning = voalgo::ReadBokehTuning(file);
    // Must follow the line above, which replaces the whole tuning and would wipe a lite flag set
    // earlier.
    instance.tuning.settings.lite = instance.lite;
    VOALGO_LOGI(kTag, "launch M(%dx%d) lite %d params %s", params.mainWidth, params.mainHeight,
                params.isLiteMode, file.loaded() ? "file" : "default");
    return VOALGO_OK;
}

int Init(BokehInstance& instance, const AlgoBokehInitParams& params) {
    if (const char* fault = voalgo::BokehCaptureFault(params.blurLevel, params.faceRect))
        return Refuse(VOALGO_ERR_INVALID_PARAM, "VoalgoCaptureBokehInit", fault);
    // Stored only after the check, and by value: Proc reads this copy, not the caller's record.
    instance.capture = params;
    return VOALGO_OK;
}

int Proc(BokehInstance& instance, const AlgoBokehEffectParams& params) {
    const char* call = "VoalgoCaptureBokehProc";
    // Both images are checked before the pointers are dereferenced below.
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

    const AlgoBokehInitParams& capture = instance.capture;
    // The output width is needed because tuning radii are in pixels of a 4000-wide image: the
    // default 60 means 30 pixels at width 2000.
    const voalgo::BokehSettings settings =
        voalgo::CaptureSettings(instance.tuning, 1.0f, capture.blurLevel, capture.focusX,
                                capture.focusY, capture.faceRect, static_cast<int>(output.width));
    voalgo::RenderBokeh(source, nullptr, depth, settings, output);
    return VOALGO_OK;
}

}  // namespace

int VoalgoCaptureBokehLaunch(void** handle, AlgoBokehLaunchParams& params) {
    // The lambda holds params by reference, so it is valid only during this call.
    return Calls().Create(handle, "VoalgoCaptureBokehLaunch",
                          [&](BokehInstance& instance) { return Launch(instance, params); });
}

int VoalgoCaptureBokehInit(void** handle, AlgoBokehInitParams& params) {
    return Calls().Prepare(handle, "VoalgoCaptureBokehInit",
                           [&](BokehInstance& instance) { return Init(instance, params); });
}

int VoalgoCaptureBokehProc(void** handle, AlgoBokehEffectParams& params) {
    return Calls().Run(handle, "VoalgoCaptureBokehProc",
                       [&](BokehInstance& instance) { return Proc(instance, params); });
}

int VoalgoCaptureBokehDeinit(void** handle) {
    return Calls().Unprepare(handle, "VoalgoCaptureBokehDeinit");
}

int VoalgoCaptureBokehDestory(void** handle) {
    return Calls().Release(handle, "VoalgoCaptureBokehDestory");
}
