// The dual-camera calibration blob (VoDepthCalibration) as the depth matcher uses it.
#pragma once

#include <stdint.h>

#include "stereo_matcher.h"

namespace voalgo {

// Where the aux image lies in a mainWidth x mainHeight main image, and the nearest
// disparity the rig can see, from the blob. A blob without the magic is
// uncalibrated: the aux covers the main image exactly, the range is unbounded. A
// blob with the magic but a wrong CRC, version, size or values is refused
// (VOALGO_ERR_INVALID_PARAM). Returns a VoAlgoResult code.
int ReadCalibration(const void* blob, int32_t length, int mainWidth, int mainHeight,
                    StereoRig* rig, bool* calibrated);

}  // namespace voalgo
