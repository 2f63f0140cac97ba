// Building the dual-camera calibration blob (VoDepthCalibration), for the tool that
// installs it and for tests.
#pragma once

#include <stdint.h>

#include <array>

#include "VoalgoCaptureDepth.h"
#include "VoalgoCaptureMdbokeh.h"

namespace voalgo {

struct CalibrationValues {
    uint32_t calibWidth = 4000;
    uint32_t calibHeight = 3000;
    float baselineMm = 12.0f;
    float focalLengthPx = 3200.0f;
    float auxOffsetX = 0.0f;
    float auxOffsetY = 0.0f;
    float auxScale = 1.0f;
    float auxRollDeg = 0.0f;
    float nearestMm = 0.0f;  // 0: not given
    float auxExposureRatio = 1.0f;
    float auxGainR = 1.0f;
    float auxGainB = 1.0f;
    float mainVignetting = 1.0f;
    float auxVignetting = 1.0f;
    float noiseSigmaIso100 = 0.0f;
};

// The 4096 bytes of the blob, CRC included.
std::array<uint8_t, VOALGO_CALIB_SIZE> BuildCalibration(const CalibrationValues& values);

// An MD calibration file for lens ("bwt", "ngt" or "sft"), CRC included.
VoMdCalibration BuildMdCalibration(const char* lens, float mdShare, float radiusScale);

}  // namespace voalgo
