// Exposure fusion of differently exposed NV12/NV21 frames of one scene.
#pragma once

#include <stdint.h>

#include <vector>

namespace voalgo {

struct FusionPicture {
    uint8_t* luma;
    uint8_t* chroma;  // interleaved, half the lines
    int lumaPitch;
    int chromaPitch;
    bool cbFirst;  // NV12 order
};

struct FaceBox {
    int left, top, right, bottom;  // right and bottom exclusive
};

struct FusionSettings {
    float spread = 0.25f;         // sigma of "well exposed", in luma / 255
    float detailExponent = 0.5f;  // weight of local contrast
    float deghost = 0.0f;         // 0 off .. 1 strongest; judged where the reference is not clipped
    float saturation = 1.0f;      // chroma gain
    int reference = 0;            // frame the others are compared with
    std::vector<FaceBox> faces;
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
