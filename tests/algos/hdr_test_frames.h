// The HDR library's picture record for a test picture.
#pragma once

#include "TvxHdrBokeh.h"
#include "algo_test_images.h"
#include "hdr_bracket_call.h"

namespace algo_test {

inline HDR_YUV_OFFSCREEN Offscreen(TestImage& image) {
    return hdr_call::Offscreen(image.image.plane[0], image.image.plane[1], image.width(),
                               image.height(), static_cast<int>(image.image.stride[0]),
                               image.image.format == AlgoMultiCams::VO_IMAGE_FORMAT_NV12);
}

}  // namespace algo_test
