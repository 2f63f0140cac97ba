#include "depth_calibration.h"

#include <string.h>

#include <cmath>

#include "VoalgoCaptureDepth.h"
#include "algo_crc32.h"

namespace voalgo {

int ReadCalibration(const void* blob, int32_t length, int mainWidth, int mainHeight,
                    StereoRig* rig, bool* calibrated) {
    using namespace AlgoMultiCams;
    if (blob == nullptr || length != static_cast<int32_t>(VOALGO_CALIB_SIZE))
        return VOALGO_ERR_INVALID_PARAM;
    VoDepthCalibration calib;
    memcpy(&calib, blob, sizeof(calib));
    *rig = StereoRig();
    *calibrated = false;
    if (calib.magic != VOALGO_CALIB_MAGIC) return VOALGO_OK;
    if ((calib.version != VOALGO_CALIB_VERSION && calib.version != VOALGO_CALIB_VERSION_V1) ||
        calib.size != VOALGO_CALIB_SIZE ||
        Crc32(&calib, offsetof(VoDepthCalibration, crc32)) != calib.crc32)
        return VOALGO_ERR_INVALID_PARAM;
    // Version 1 blobs hold zeros past auxScale: no roll, no nearest distance.
    if (calib.version == VOALGO_CALIB_VERSION_V1) calib.auxRollDeg = calib.nearestMm = 0.0f;
    if (!std::isfinite(calib.auxOffsetX) || !std::isfinite(calib.auxOffsetY) ||
        !(calib.auxScale >= 0.25f && calib.auxScale <= 4.0f) ||
        !(std::fabs(calib.auxRollDeg) <= 45.0f) || !std::isfinite(calib.baselineMm) ||
        !std::isfinite(calib.focalLengthPx) || !(calib.nearestMm >= 0.0f) ||
        !std::isfinite(calib.nearestMm))
        return VOALGO_ERR_INVALID_PARAM;
    // Values are stated at the calibration size; an unstated size is this capture's.
    const float calibWidth = calib.calibWidth > 0 ? calib.calibWidth : mainWidth;
    const float calibHeight = calib.calibHeight > 0 ? calib.calibHeight : mainHeight;
    AuxPlacement& placement = rig->placement;
    placement.calibWidth = calibWidth;
    placement.calibHeight = calibHeight;
    placement.offsetX = calib.auxOffsetX;
    placement.offsetY = calib.auxOffsetY;
    placement.scale = calib.auxScale;
    placement.rollDeg = calib.auxRollDeg;
    // The nearest point in focus bounds the disparities: f * B / Z at the calibration
    // size, in pixels of this capture's main image.
    if (calib.nearestMm > 0 && calib.baselineMm > 0 && calib.focalLengthPx > 0)
        rig->nearestDisparity =
            calib.focalLengthPx * calib.baselineMm / calib.nearestMm * (mainWidth / calibWidth);
    *calibrated = true;
    return VOALGO_OK;
}

}  // namespace voalgo
