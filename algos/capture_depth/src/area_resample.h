// Downsizing by exact area averaging: every output pixel is the mean of the source
// area it covers, partial source pixels weighed by their share. Whole-pixel boxes
// at a ratio that is not whole shift the picture by up to a source pixel, which
// the matcher would read as disparity.
#pragma once

#include "algo_image.h"

namespace voalgo {

// src into dst (sized by the caller); pixel centres of both at whole numbers: dst
// pixel x sees src around (x + 0.5) * src.width / dst.width - 0.5. Larger than src,
// dst is interpolated instead.
void ResampleByArea(const PlaneView& src, Gray* dst, int threads);

}  // namespace voalgo
