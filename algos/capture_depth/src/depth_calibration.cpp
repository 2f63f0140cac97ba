#include "depth_calibration.h"

#include <string.h>

#include <cmath>

#include "VoalgoCaptureDepth.h"
#include "algo_crc32.h"

namespace voalgo {

int ReadCalibration(const void* blob, int32_t length, int mainWidth, int mainHeight,
                    AuxPlacement* placement, bool* calibrated) {
    using namespace AlgoMultiCams;
    if (blob == nullptr || length != static_cast<int32_t>(VOALGO_CALIB_SIZE))
        return VOALGO_ERR_INVALID_PARAM;
    VoDepthCalibration calib;
    memcpy(&calib, blob, sizeof(calib));
    *placement = AuxPlacement();
    *calibrated = false;
    if (calib.magic != VOALGO_CALIB_MAGIC) return VOALGO_OK;
    if ((calib.version != VOALGO_CALIB_VERSION && calib.version != VOALGO_CALIB_VERSION_V1) ||
        calib.size != VOALGO_CALIB_SIZE ||
        Crc32(&calib, offsetof(VoDepthCalibration, crc32)) != calib.crc32)
        return VOALGO_ERR_INVALID_PARAM;
    if (!std::isfinite(calib.auxOffsetX) || !std::isfinite(calib.auxOffsetY) ||
        !(calib.auxScale >= 0.25f && calib.auxScale <= 4.0f))
        return VOALGO_ERR_INVALID_PARAM;
    // Offsets are stated at the calibration size; bring them to this capture's size.
    float sx = calib.calibWidth > 0 ? static_cast<float>(mainWidth) / calib.calibWidth : 1.0f;
    float sy = calib.calibHeight > 0 ? static_cast<float>(mainHeight) / calib.calibHeight : 1.0f;
    placement->offsetX = calib.auxOffsetX * sx;
    placement->offsetY = calib.auxOffsetY * sy;
    placement->scale = calib.auxScale;
    *calibrated = true;
    return VOALGO_OK;
}

}  // namespace voalgo
