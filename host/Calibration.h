// The dual-camera calibration file the depth library reads, for a known rig.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "SyntheticScene.h"

namespace capbokeh {

// Where the plugin loads it from (a device path, mapped into the sysroot).
extern const char kCalibrationDevicePath[];

// The 4096-byte blob describing rig at its main size, its CRC filled in.
std::vector<uint8_t> CalibrationBlob(const StereoRig& rig);
// CRC-32 as zlib computes it (IEEE 802.3, reflected, inverted).
uint32_t Crc32(const uint8_t* bytes, size_t size);
// Writes the blob at the calibration path under sysroot.
void WriteCalibration(const std::string& sysroot, const StereoRig& rig);

}  // namespace capbokeh
