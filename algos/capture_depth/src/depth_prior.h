// A depth map from one camera: the subject around the face (or the focus point)
// near, everything else far. Used when the capture asks for single-camera depth.
#pragma once

#include <stdint.h>

#include "AlgoMultiCams.h"
#include "stereo_matcher.h"

namespace voalgo {

// Disparities the prior gives the subject and the background, in pixels of a
// 1000-pixel-wide main image.
constexpr float kPriorSubjectDisparity = 8.0f;
constexpr float kPriorBackgroundDisparity = 1.0f;
constexpr uint8_t kPriorConfidence = 32;

void SubjectPrior(int mainWidth, int mainHeight, const AlgoMultiCams::VoFaceRect& face, int focusX,
                  int focusY, int mapWidth, int mapHeight, DisparityMap* out);

}  // namespace voalgo
