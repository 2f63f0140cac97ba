// Fusion of differently exposed NV12/NV21 frames of one scene into the look of the
// reference frame, with the highlights it clips and the shadows it crushes taken
// from the darker and brighter frames.
#pragma once

#include <stdint.h>

#include <vector>

#include "hdr_planes.h"

namespace voalgo {

struct FusionSettings {
    float margin = 25;        // luma levels over which the reference gives way near its ends
    float detailShare = 1;    // 0 one tone curve for all, 1 local contrast kept
    float deghost = 0;        // 0 default .. 1 strictest: how little difference counts as motion
    float saturation = 1.0f;  // chroma gain
    int reference = 0;        // the frame whose look is kept
    std::vector<int> ev;      // exposure value of each frame; equal ones are told apart by luma
    int threads = 4;
};

// The lowest normalised cross-correlation, at reduced resolution, between the
// reference frame and any other: near 1 for one scene, near 0 for unrelated frames.
float SceneSimilarity(const std::vector<FusionPicture>& frames, int width, int height,
                      int reference, int threads);

// Fuses frames into output (which may be one of the frames).
void FuseExposures(const std::vector<FusionPicture>& frames, int width, int height,
                   const FusionSettings& settings, const FusionPicture& output);

// Copies one picture into another of the same size.
void CopyPicture(const FusionPicture& from, int width, int height, const FusionPicture& to);

}  // namespace voalgo
