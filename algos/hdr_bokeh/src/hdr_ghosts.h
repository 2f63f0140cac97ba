// What moved between the shots: places where a frame, aligned and brought to the
// reference's exposure, shows something else than the reference.
#pragma once

#include "hdr_planes.h"
#include "hdr_weights.h"

namespace voalgo {

// 1 where frame (aligned to reference, same grid) must not count, 0 where it may,
// soft in between. strictness 0..1: how little disagreement counts as motion.
// brightest: the reference's brightest channel on the same grid.
FloatPlane GhostMask(const FloatPlane& reference, const FloatPlane& brightest,
                     const FloatPlane& frame, const ExposureMap& map, float strictness,
                     int threads);

// Where the reference clips and the darker frame showed something else (it moved),
// the reference's clipped luma understates the light: how much of a sample is such a
// hole (0..1), and the log luma around the holes spread into them, on the grid.
struct LostHighlights {
    FloatPlane hole;
    FloatPlane fill;
    // The log luma l at grid position (x, y), holes filled from around them.
    float Filled(float x, float y, float l) const;
};

// logLuma: the merged log luma on the grid; need: how much the reference needed a
// darker frame there; ghost: the darker frame's ghost mask.
LostHighlights FindLostHighlights(const FloatPlane& logLuma, const FloatPlane& need,
                                  const FloatPlane& ghost, int threads);

}  // namespace voalgo
