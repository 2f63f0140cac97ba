// The dual-camera calibration file the depth library reads, from the rig a
// capture describes.
#pragma once

#include <stdint.h>

#include <array>
#include <string>

#include <calibration_blob.h>

#include "CaptureDescription.h"

namespace capbokeh {

// Where the plugin loads it from (a device path, mapped into the sysroot).
extern const char kCalibrationDevicePath[];

// The calibration of rig for a main picture of size main and an aux picture of
// size aux. Fields the rig lacks are those of a centred rig: main focal length 0.8
// main widths, the aux seeing the same field, a 12 mm baseline, no offset or roll,
// equal exposure and colour, no vignetting or noise figure.
voalgo::CalibrationValues RigCalibration(const RigDescription& rig, Size main, Size aux);

// The 4096-byte blob of RigCalibration, CRC filled in.
std::array<uint8_t, VOALGO_CALIB_SIZE> CalibrationBlob(const RigDescription& rig, Size main,
                                                       Size aux);
// Writes that blob at the calibration path under sysroot.
void WriteCalibration(const std::string& sysroot, const RigDescription& rig, Size main, Size aux);

}  // namespace capbokeh
