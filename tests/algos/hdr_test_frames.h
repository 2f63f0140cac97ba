// The HDR library's picture record for a test picture.
#pragma once

#include "TvxHdrBokeh.h"
#include "algo_test_images.h"

namespace algo_test {

inline HDR_YUV_OFFSCREEN Offscreen(TestImage& image) {
    HDR_YUV_OFFSCREEN out{};
    out.format = image.image.format == AlgoMultiCams::VO_IMAGE_FORMAT_NV12 ? TVX_HDR_FORMAT_NV12
                                                                           : TVX_HDR_FORMAT_NV21;
    out.width = image.width();
    out.height = image.height();
    for (int p = 0; p < 2; ++p) {
        out.plane[p] = image.image.plane[p];
        out.pitch[p] = static_cast<int32_t>(image.image.stride[p]);
    }
    return out;
}

}  // namespace algo_test
