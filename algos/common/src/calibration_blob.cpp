/*
 * Builds the two calibration records the same way: zero the whole struct, fill in the header words
 * and values, and take the CRC last, over the bytes in front of the crc32 field. Values go in as
 * given, without a range check.
 */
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
    calib.auxRollDeg = values.auxRollDeg;
    calib.nearestMm = values.nearestMm;
    calib.auxExposureRatio = values.auxExposureRatio;
    calib.auxGainR = values.auxGainR;
    calib.auxGainB = values.auxGainB;
    calib.mainVignetting = values.mainVignetting;
    calib.auxVignetting = values.auxVignetting;
    calib.noiseSigmaIso100 = values.noiseSigmaIso100;
    calib.crc32 = Crc32(&calib, offsetof(VoDepthCalibration, crc32));
    std::array<uint8_t, VOALGO_CALIB_SIZE> blob;
    // The array starts uninitialised, so the struct must be exactly VOALGO_CALIB_SIZE bytes to set
    // all of it and write nothing past it.
    memcpy(blob.data(), &calib, sizeof(calib));
    return blob;
}

VoMdCalibration BuildMdCalibration(const char* lens, float mdShare, float radiusScale) {
    VoMdCalibration calib;
    memset(&calib, 0, sizeof(calib));
    calib.magic = VOALGO_MD_CALIB_MAGIC;
    calib.version = VOALGO_MD_CALIB_VERSION;
    // Copies at most one byte less than the field, so the last stays 0 from the memset and a
    // longer name is cut but terminated.
    strncpy(calib.lens, lens, sizeof(calib.lens) - 1);
    calib.mdShare = mdShare;
    calib.radiusScale = radiusScale;
    calib.crc32 = Crc32(&calib, offsetof(VoMdCalibration, crc32));
    return calib;
}

}  // namespace voalgo
