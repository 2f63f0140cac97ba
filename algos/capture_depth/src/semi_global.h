// Semi-global matching of the census costs along four paths, winner-takes-all
// with a left-right check and sub-pixel minima.
#pragma once

#include <stdint.h>

#include <vector>

#include "census_costs.h"
#include "stereo_matcher.h"

namespace voalgo {

// Disparities of the main view on the matching grid (width x height), in matching
// pixels, with how sure each is (1 to 255); -1 and 0 where the aux view disagrees or
// does not see the pixel.
void MatchSemiGlobal(const CensusCosts& costs, const std::vector<uint8_t>& auxValid, int width,
                     int height, const StereoConfig& config, std::vector<float>* disparity,
                     std::vector<uint8_t>* confidence);

}  // namespace voalgo
