// One HDR fusion of a bracket as the plugin makes it: an instance created for the
// call, the library's defaults overwritten with the plugin's tuning words, the
// frames with their exposure values, the metadata frame count, no progress
// callback, the instance released. Tests and benches share it, so that they all
// measure the call the camera makes.
#pragma once

#include <stdint.h>

#include "TvxHdrBokeh.h"

namespace hdr_call {

// The tuning words the plugin sets.
constexpr TVX_HDRBOKEH_TUNING kPluginTuning{20, 0, 5, 50};

// The library's record of NV12 (or NV21) planes with one pitch.
inline HDR_YUV_OFFSCREEN Offscreen(uint8_t* luma, uint8_t* chroma, int width, int height,
                                   int pitch, bool nv12 = true) {
    HDR_YUV_OFFSCREEN out{};
    out.format = nv12 ? TVX_HDR_FORMAT_NV12 : TVX_HDR_FORMAT_NV21;
    out.width = width;
    out.height = height;
    out.plane[0] = luma;
    out.plane[1] = chroma;
    out.pitch[0] = out.pitch[1] = pitch;
    return out;
}

// Fuses count frames (entry i shot at ev[i]) into output; the result of Process, or
// of Init when that fails.
inline int FuseBracket(const HDR_YUV_OFFSCREEN* frames, const int* ev, int count,
                       HDR_YUV_OFFSCREEN* output,
                       const TVX_HDRBOKEH_TUNING& tuning = kPluginTuning) {
    HDR_INPUT_FRAMES input{};
    input.count = count;
    HDR_EXPOSURE_BLOCK block{};
    HDR_EXPOSURE_INFO exposure{};
    exposure.block = &block;
    for (int f = 0; f < count && f < TVX_HDR_MAX_FRAMES; ++f) {
        input.frame[f] = frames[f];
        exposure.expValue[f] = ev[f];
    }
    HDRMetaData meta{};
    meta.version = 10;
    meta.frameCount = static_cast<uint8_t>(count);
    void* handle = nullptr;
    int result = TVX_HDRBOKEH_Init(&handle, 0, nullptr);
    if (result != TVX_HDR_OK) return result;
    TVX_HDRBOKEH_TUNING words{};
    result = TVX_HDRBOKEH_GetDefaultParam(&words);
    if (result == TVX_HDR_OK) {
        words = tuning;
        result = TVX_HDRBOKEH_Process(handle, &input, &exposure, &words, output, &meta, nullptr,
                                      nullptr, 0);
    }
    TVX_HDRBOKEH_Uninit(&handle);
    return result;
}

}  // namespace hdr_call
