// Telling apart, among the samples the left-right check dropped, the ones the aux
// camera cannot see (left unknown) from the ones matching merely failed on (filled).
#pragma once

#include <stdint.h>

#include <vector>

namespace voalgo {

// Confidence given to a sample filled in where matching failed but the aux camera
// sees the point.
constexpr uint8_t kFilledConfidence = 8;

// Drops (to unknown) the small patches of known samples that stand apart from
// everything around them: regions joined by steps of at most a matching pixel that
// hold fewer than a 4000th of the grid. Chance matches where the aux camera sees
// nothing form such patches.
void DropSpeckles(std::vector<float>* disparity, std::vector<uint8_t>* confidence, int w, int h,
                  int threads);

// On the matching grid (w x h, matching pixels, negative = unknown), each unknown
// run takes the farther of the known values at its ends. Where that point would be
// hidden in the aux view, by a nearer point to its right or by lying outside the
// aux image (auxValid, per aux pixel), it stays unknown: the band beside a near
// subject and the strip along the edge. So does the strip left of a line's first
// settled run whose disparity says the aux camera cannot see it. The rest is filled,
// its confidence kFilledConfidence.
void MarkOcclusions(std::vector<float>* disparity, std::vector<uint8_t>* confidence,
                    const std::vector<uint8_t>& auxValid, int w, int h, int threads);

}  // namespace voalgo
