// The disparities a scene holds, from a coarse pass over all the rig allows, so that
// the fine pass searches only around them.
#pragma once

#include <stdint.h>

#include <vector>

#include "algo_image.h"
#include "stereo_matcher.h"

namespace voalgo {

struct SearchRange {
    int first = 0;  // matching pixels
    int last = 0;   // inclusive
};

// The range [0, limit] (matching pixels of main and aux, both on the matching grid)
// narrowed to what a pass at a fraction of the resolution finds, with a margin for
// its coarser steps. The whole range when that pass finds too little to go by.
SearchRange FindSearchRange(const Gray& main, const Gray& aux, const std::vector<uint8_t>& auxValid,
                            int limit, const StereoConfig& config);

}  // namespace voalgo
