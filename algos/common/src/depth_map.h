// Reading the depth map that libvophone_capture_depth writes (VoDepthMapHeader, then
// uint16 samples) from the depth image a blur library is handed.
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

    // Disparity at main-image position (x, y) by the nearest sample, -1 when unknown.
    float At(int x, int y) const;
};

// Parses the map at plane 0 of image, depthSize bytes long. The bytes must lie inside
// the plane (stride * height less the caller's reserved header) and describe a map
// of the expected version. Returns a VoAlgoResult code.
int ReadDepthMap(const AlgoMultiCams::VoImage* image, int32_t depthSize, DepthMap* out);

}  // namespace voalgo
