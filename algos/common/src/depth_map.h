// Reading the depth map that libvophone_capture_depth writes (VoDepthMapHeader, the
// uint16 samples, and in version 2 the confidences) from the depth image a blur
// library is handed, and filling its unknown samples for the blur.
#pragma once

#include <stdint.h>

#include <vector>

#include "AlgoMultiCams.h"

namespace voalgo {

struct DepthMap {
    int width = 0;
    int height = 0;
    int mainWidth = 0;
    int mainHeight = 0;
    // Disparity in main-image pixels per sample; negative where unknown.
    std::vector<float> disparity;
    // Per sample, 0 where unknown to 255 sure; empty when the map carries none.
    std::vector<uint8_t> confidence;

    // Disparity at main-image position (x, y) by the nearest sample, -1 when unknown.
    float At(int x, int y) const;
};

// Parses the map at plane 0 of image, depthSize bytes long. The bytes must lie inside
// the plane (stride * height less the caller's reserved header) and describe a map
// of a known version. Returns a VoAlgoResult code.
int ReadDepthMap(const AlgoMultiCams::VoImage* image, int32_t depthSize, DepthMap* out);

// Fills the unknown samples (negative) of a width x height grid from the background
// side: each unknown run along a line takes the farther (smaller) of the known values
// at its two ends, or the one end there is; lines with nothing known then take the
// same down the columns. The holes lie where the aux camera could not see, beside a
// near subject or along the picture's edge, so the subject never spreads into them.
// A grid with nothing known stays unknown.
void FillFromBackground(std::vector<float>* disparity, int width, int height, int threads = 1);
void FillFromBackground(DepthMap* map, int threads = 1);

}  // namespace voalgo
