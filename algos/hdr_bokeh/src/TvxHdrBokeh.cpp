// libtvx_hdr_bokeh: exposure fusion of the main frames.
#include "TvxHdrBokeh.h"

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "algo_call.h"
#include "exposure_fusion.h"

namespace {

const char* const kTag = "TvxHdrBokeh";
// Below this correlation the frames are taken as different scenes.
constexpr float kSameScene = 0.5f;

// What a handle stands for. It holds no picture or result, so nothing carries over from one fusion
// to the next.
struct HdrInstance {
    int threads = 8;
};

constexpr voalgo::CallCodes kCodes{TVX_HDR_OK,
                                   TVX_HDR_ERR_INVALID_PARAM,
                                   TVX_HDR_ERR_INVALID_HANDLE,
                                   TVX_HDR_ERR_FAILED,
                                   TVX_HDR_ERR_NO_MEMORY,
                                   TVX_HDR_ERR_FAILED};

// Built on first use and shared by all the exported calls, so a handle made by Init is known to
// Process and Uninit.
voalgo::InstanceCalls<HdrInstance>& Calls() {
    static voalgo::InstanceCalls<HdrInstance> calls(kTag, kCodes);
    return calls;
}

int Refuse(int code, const char* call, const char* why) {
    return Calls().Refuse(code, call, why);
}

// TVX_HDR_OK when picture is a usable NV12/NV21 picture.
int CheckPicture(const HDR_YUV_OFFSCREEN& picture) {
    if (picture.format == TVX_HDR_FORMAT_Y16) return TVX_HDR_ERR_UNSUPPORTED;
    if (picture.format != TVX_HDR_FORMAT_NV12 && picture.format != TVX_HDR_FORMAT_NV21)
        return TVX_HDR_ERR_UNSUPPORTED;
    if (picture.width <= 0 || picture.height <= 0) return TVX_HDR_ERR_INVALID_PARAM;
    // One chroma pair covers 2 x 2 pixels, so both sides must be even.
    if ((picture.width & 1) != 0 || (picture.height & 1) != 0) return TVX_HDR_ERR_UNSUPPORTED;
    for (int p = 0; p < 2; ++p) {
        if (picture.plane[p] == nullptr || picture.pitch[p] < picture.width ||
            (picture.pitch[p] & 1) != 0)
            return TVX_HDR_ERR_INVALID_PARAM;
    }
    return TVX_HDR_OK;
}

// Wraps the caller's planes without copying the pixels, so they must stay valid for the whole
// fusion. Call it only after CheckPicture has passed the picture.
voalgo::FusionPicture View(const HDR_YUV_OFFSCREEN& picture) {
    return voalgo::FusionPicture{picture.plane[0], picture.plane[1], picture.pitch[0],
                                 picture.pitch[1], picture.format == TVX_HDR_FORMAT_NV12};
}

int Init(int32_t mode, void* reserved) {
    if (mode != 0 || reserved != nullptr)
        return Refuse(TVX_HDR_ERR_INVALID_PARAM, "TVX_HDRBOKEH_Init", "mode and reserved must be 0");
    return TVX_HDR_OK;
}

// Checks every argument first, then picks the reference, compares the scenes, translates the
// tuning and fuses. The output is written in just two places, the copy of the reference and the
// fusion itself, so a refusal or a cancel leaves it untouched.
int Process(HdrInstance* instance, HDR_INPUT_FRAMES* frames, HDR_EXPOSURE_INFO* exposure,
            TVX_HDRBOKEH_TUNING* tuning, HDR_YUV_OFFSCREEN* output, HDRMetaData* meta,
            TVX_HDRBOKEH_PROGRESS progress, void* user, int32_t reserved) {
    const char* call = "TVX_HDRBOKEH_Process";
    if (frames == nullptr || exposure == nullptr || tuning == nullptr || output == nullptr ||
        meta == nullptr || reserved != 0)
        return Refuse(TVX_HDR_ERR_INVALID_PARAM, call, "null record");
    if (frames->count < 2 || frames->count > TVX_HDR_MAX_FRAMES)
        return Refuse(TVX_HDR_ERR_INVALID_PARAM, call, "frame count");
    if (meta->frameCount != frames->count)
        return Refuse(TVX_HDR_ERR_INVALID_PARAM, call, "metadata frame count");
    if (meta->rotation > 3) return Refuse(TVX_HDR_ERR_INVALID_PARAM, call, "rotation");
    if (meta->faceInfo.count < 0 || meta->faceInfo.count > 8)
        return Refuse(TVX_HDR_ERR_INVALID_PARAM, call, "face count");
    for (int32_t word :
         {tuning->exposureSpread, tuning->deghost, tuning->detail, tuning->saturation})
        if (word < 0 || word > 100) return Refuse(TVX_HDR_ERR_INVALID_PARAM, call, "tuning");
    // Zero passes the range check above, but this word becomes the margin of the fusion weights
    // and must be positive.
    if (tuning->exposureSpread == 0) return Refuse(TVX_HDR_ERR_INVALID_PARAM, call, "tuning");
    // The output goes first because its size is the one each frame is held to below.
    int result = CheckPicture(*output);
    if (result != TVX_HDR_OK) return Refuse(result, call, "output");
    const int width = output->width;
    const int height = output->height;
    std::vector<voalgo::FusionPicture> views;
    for (int f = 0; f < frames->count; ++f) {
        const HDR_YUV_OFFSCREEN& frame = frames->frame[f];
        result = CheckPicture(frame);
        if (result != TVX_HDR_OK) return Refuse(result, call, "frame");
        if (frame.width != width || frame.height != height)
            return Refuse(TVX_HDR_ERR_UNSUPPORTED, call, "frames and output differ in size");
        views.push_back(View(frame));
    }

    if (progress != nullptr && progress(0, 0, user) != 0)
        return Refuse(TVX_HDR_ERR_USER_CANCEL, call, "cancelled");
    voalgo::FusionSettings settings;
    settings.threads = instance->threads;
    // The strict comparison keeps the earlier frame on a tie: EVs of -2, 0 and 0 make frame 1 the
    // reference.
    for (int f = 1; f < frames->count; ++f)
        if (abs(exposure->expValue[f]) < abs(exposure->expValue[settings.reference]))
            settings.reference = f;
    voalgo::FusionPicture out = View(*output);
    // The score is the lowest correlation of any other frame with the reference on small luma
    // pictures, so one unlike frame is enough to stop. Mean and contrast are divided out first,
    // which lets differently exposed shots still match. A frame of one flat tone scores 0 and
    // therefore counts as a different scene.
    if (voalgo::SceneSimilarity(views, width, height, settings.reference, settings.threads) <
        kSameScene) {
        // This path ends without the progress calls for 50 and 100.
        voalgo::CopyPicture(views[settings.reference], width, height, out);
        VOALGO_LOGW(kTag, "frames differ too much, reference frame %d kept", settings.reference);
        return TVX_HDR_FRAME_DIFFERENCE;
    }
    settings.margin = static_cast<float>(tuning->exposureSpread);
    // A detail of 2 gives a share of 0.4; 5 and above give 1.
    settings.detailShare = std::min(1.0f, tuning->detail / 5.0f);
    settings.deghost = tuning->deghost / 100.0f;
    // 50 gives a chroma factor of 1, which keeps the colour, and 100 doubles it.
    settings.saturation = tuning->saturation / 50.0f;
    // Pushed in frame order, because the fusion looks up a frame's EV by its index in views.
    for (int f = 0; f < frames->count; ++f) settings.ev.push_back(exposure->expValue[f]);
    // The last chance to cancel, since the fusion starts writing the output, which may share
    // pixels with a frame.
    if (progress != nullptr && progress(50, 0, user) != 0)
        return Refuse(TVX_HDR_ERR_USER_CANCEL, call, "cancelled");
    voalgo::FuseExposures(views, width, height, settings, out);
    // The answer is ignored: the output is already complete.
    if (progress != nullptr) progress(100, 0, user);
    return TVX_HDR_OK;
}

}  // namespace

int TVX_HDRBOKEH_Init(void** handle, int32_t mode, void* reserved) {
    return Calls().Create(handle, "TVX_HDRBOKEH_Init",
                          [&](HdrInstance&) { return Init(mode, reserved); });
}

// Process turns these defaults into a margin of 25 levels, a deghost of 0, a full detail share and
// a chroma factor of 1.
int TVX_HDRBOKEH_GetDefaultParam(TVX_HDRBOKEH_TUNING* tuning) {
    if (tuning == nullptr)
        return Refuse(TVX_HDR_ERR_INVALID_PARAM, "TVX_HDRBOKEH_GetDefaultParam", "null tuning");
    *tuning = TVX_HDRBOKEH_TUNING{25, 0, 5, 50};
    return TVX_HDR_OK;
}

int TVX_HDRBOKEH_Process(void* handle, HDR_INPUT_FRAMES* frames, HDR_EXPOSURE_INFO* exposure,
                         TVX_HDRBOKEH_TUNING* tuning, HDR_YUV_OFFSCREEN* output,
                         HDRMetaData* metaData, TVX_HDRBOKEH_PROGRESS progress, void* user,
                         int32_t reserved) {
    // With turns the handle into an instance, so Process itself never checks the handle.
    return Calls().With(handle, "TVX_HDRBOKEH_Process", [&](HdrInstance& instance) {
        return Process(&instance, frames, exposure, tuning, output, metaData, progress, user,
                       reserved);
    });
}

int TVX_HDRBOKEH_Uninit(void** handle) {
    return Calls().Release(handle, "TVX_HDRBOKEH_Uninit");
}
