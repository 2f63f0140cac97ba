// Disparity between the main and aux luma: census cost, semi-global aggregation
// along four paths, left-right check, hole filling, edge-aware upsampling and
// outlines moved onto the picture's edges.
#pragma once

#include <stdint.h>

#include <vector>

#include "algo_image.h"

namespace voalgo {

struct StereoConfig {
    int matchWidth = 480;   // width the images are matched at
    int maxDisparity = 64;  // matching-resolution pixels searched
    int penaltySmall = 8;   // SGM P1: disparity change of one
    int penaltyLarge = 96;  // SGM P2: larger jumps
    int lrTolerance = 1;    // left-right agreement, matching pixels
    int threads = 4;
    bool mirrored = false;  // both inputs mirrored: search the other way
};

// Where the aux image lies in main-image pixels: main = offset + aux * scale * size ratio.
struct AuxPlacement {
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    float scale = 1.0f;
};

// A disparity map at mapWidth x mapHeight in main-image pixels; negative = unknown.
struct DisparityMap {
    int width = 0;
    int height = 0;
    std::vector<float> disparity;
};

// Matches main against aux and upsamples the result to mapWidth x mapHeight guided
// by the main luma.
void ComputeDisparity(const PlaneView& main, const PlaneView& aux, const AuxPlacement& placement,
                      const StereoConfig& config, int mapWidth, int mapHeight, DisparityMap* out);

}  // namespace voalgo
