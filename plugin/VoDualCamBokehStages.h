// Pieces the depth, bokeh and MD stages share.
#pragma once

#include <stdint.h>

#include <AlgoMultiCams.h>

#include "device.h"

namespace voalgo2 {

// Runs one library call bracketed by a detector, the call's name as trace text.
#define BOKEH_TIMED_CALL(detectorId, forecastMs, function, ...)                             \
    [&]() {                                                                                 \
        Device->detector->Begin((detectorId), DEV_DETECTOR_CALLER, #function, (forecastMs)); \
        const int timedResult_ = function(__VA_ARGS__);                                     \
        Device->detector->End(detectorId);                                                  \
        return timedResult_;                                                                \
    }()

// The same, under a trace text of the caller's choosing.
#define BOKEH_TIMED_CALL_AS(detectorId, forecastMs, trace, function, ...)                  \
    [&]() {                                                                                 \
        Device->detector->Begin((detectorId), DEV_DETECTOR_CALLER, (trace), (forecastMs));   \
        const int timedResult_ = function(__VA_ARGS__);                                     \
        Device->detector->End(detectorId);                                                  \
        return timedResult_;                                                                \
    }()

// The point the libraries focus on: unless autofocus is scanning or locked,
// a face's centre wins, kept inside the image. Returns true when the face was used.
DEV_API bool ApplyFocusPointRule(__DevImage_point* point, const AlgoMultiCams::VoFaceRect& face,
                         uint32_t afState, uint32_t width, uint32_t height);

// The single-camera-depth flag: only with super night, optionally set by property.
uint8_t SingleCameraDepthFlag(int32_t superNightEnabled);

}  // namespace voalgo2
