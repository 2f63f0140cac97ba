// Resampling of a face box through a backward map: the map is sampled on a coarse
// grid of upright points and interpolated between them; each pixel of the box then
// takes the sample of the source at its mapped point (Catmull-Rom for the luma,
// bilinear for the chroma). Only the box changes.
#pragma once

#include "face_frame.h"
#include "face_warps.h"
#include "skin_smoothing.h"

namespace voalgo {

// Warps frame's box of picture in place through warp. false when working memory
// cannot be had, the picture then untouched.
bool WarpFaceBox(const SkinPicture& picture, const FaceFrame& frame, const ShapeWarp& warp,
                 int threads);

}  // namespace voalgo
