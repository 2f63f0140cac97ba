// Sub-pixel disparities from the pictures themselves. The aggregated costs are
// minimal at whole matching pixels and their fitted minima lean towards them; on a
// wide-baseline rig's matching grid half a pixel is several main pixels of depth
// error. Fitting the aux picture onto the main one around each sample removes that.
#pragma once

#include <stdint.h>

#include <vector>

#include "algo_image.h"

namespace voalgo {

// Refines disparity (w x h matching pixels, negative = unknown) by a few Gauss-Newton
// steps of a windowed fit of the rectified aux onto the main luma, both on the
// matching grid: horizontal shift, a small vertical one (a residual of the
// rectification, not kept), and the brightness and contrast of each window. Samples
// stay as they were where the window lacks texture, straddles a depth jump or
// reaches where the aux sees nothing, and move at most a matching pixel.
void RefineSubpixel(const Gray& main, const Gray& aux, const std::vector<uint8_t>& auxValid,
                    int threads, std::vector<float>* disparity);

}  // namespace voalgo
