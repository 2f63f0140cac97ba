#include "calibration_blob.h"

#include <string.h>

#include "algo_crc32.h"

namespace voalgo {

std::array<uint8_t, VOALGO_CALIB_SIZE> BuildCalibration(const CalibrationValues& values) {
    VoDepthCalibration calib;
    memset(&calib, 0, sizeof(calib));
    calib.magic = VOALGO_CALIB_MAGIC;
    calib.version = VOALGO_CALIB_VERSION;
    calib.size = VOALGO_CALIB_SIZE;
    calib.calibWidth = values.calibWidth;
    calib.calibHeight = values.calibHeight;
    calib.baselineMm = values.baselineMm;
    calib.focalLengthPx = values.focalLengthPx;
    calib.auxOffsetX = values.auxOffsetX;
    calib.auxOffsetY = values.auxOffsetY;
    calib.auxScale = values.auxScale;
    calib.crc32 = Crc32(&calib, offsetof(VoDepthCalibration, crc32));
    std::array<uint8_t, VOALGO_CALIB_SIZE> blob;
    memcpy(blob.data(), &calib, sizeof(calib));
    return blob;
}

}  // namespace voalgo
