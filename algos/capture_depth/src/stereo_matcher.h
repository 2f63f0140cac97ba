// Disparity between the main and aux luma: the aux rectified onto the main image's
// matching grid, the disparities present found by a coarse pass, census cost and
// semi-global aggregation along four paths over them, left-right check, a sub-pixel
// fit of the pictures themselves, the holes the aux camera cannot see marked unknown,
// edge-aware upsampling and outlines moved onto the picture's edges.
#pragma once

#include <stdint.h>

#include <vector>

#include "algo_image.h"

namespace voalgo {

struct StereoConfig {
    int matchWidth = 480;   // width the images are matched at
    int maxDisparity = 0;   // most matching pixels searched; 0: as the rig and scene need
    float searchShare = 0.25f;  // widest search, share of the matching width, when unbounded
    int penaltySmall = 8;   // SGM P1: disparity change of one
    int penaltyLarge = 96;  // SGM P2: larger jumps
    int lrTolerance = 1;    // left-right agreement, matching pixels
    int threads = 4;
    bool mirrored = false;  // both inputs mirrored: search the other way
};

// Where the aux image lies against the main image, at the calibration size
// (calibWidth x calibHeight main pixels): a point at infinity at aux pixel a lands at
// main pixel m = c + R(rollDeg) * (k * a + offset - c), k = scale * calib size / aux
// size, c the calibration image's centre.
struct AuxPlacement {
    float calibWidth = 0.0f;  // 0: the main image's size
    float calibHeight = 0.0f;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    float scale = 1.0f;
    float rollDeg = 0.0f;
};

// What the calibration tells the matcher.
struct StereoRig {
    AuxPlacement placement;
    float nearestDisparity = 0.0f;  // main pixels of the nearest point in focus; 0: unbounded
};

// A disparity map at mapWidth x mapHeight in main-image pixels; negative = unknown.
struct DisparityMap {
    int width = 0;
    int height = 0;
    std::vector<float> disparity;
    std::vector<uint8_t> confidence;  // 0 where unknown, 1 to 255 elsewhere; may be empty
};

// How far the map can be trusted, for the warning the caller logs.
struct MatchReport {
    int matchWidth = 0;
    int searchedMin = 0;  // disparities searched, matching pixels
    int searchedMax = 0;
    int rangeLimit = 0;  // the most the rig (or the search cap) allows
    float unsureShare = 0.0f;    // of the matching grid: unknown, filled in or a near tie
    float pressingShare = 0.0f;  // of the known samples, at the end of the searched range
};

// Matches main against aux and upsamples the result to mapWidth x mapHeight guided
// by the main luma.
void ComputeDisparity(const PlaneView& main, const PlaneView& aux, const StereoRig& rig,
                      const StereoConfig& config, int mapWidth, int mapHeight, DisparityMap* out,
                      MatchReport* report);

}  // namespace voalgo
