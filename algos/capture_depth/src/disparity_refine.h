// What follows matching: a median against outliers, edge-aware
// upsampling onto the map grid and outlines moved onto the picture's edges.
#pragma once

#include <vector>

#include "algo_image.h"
#include "stereo_matcher.h"

namespace voalgo {

// 3x3 median of the known values (negative = unknown), which stay unknown.
void MedianFilter3(std::vector<float>* values, int w, int h, int threads);

// Joint bilateral upsampling of low (on lowGuide's grid) onto the guide's grid,
// the values scaled by toMainPixels.
void Upsample(const std::vector<float>& low, const Gray& lowGuide, const Gray& guide,
              float toMainPixels, int threads, DisparityMap* out);

// Near a jump of more than jump within radius, each sample takes the side whose
// settled samples look most like it in the guide: the outline moves onto the
// picture's own edge.
void SnapEdges(const Gray& guide, int radius, float jump, int threads, DisparityMap* map);

}  // namespace voalgo
