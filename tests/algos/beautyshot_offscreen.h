// A test picture as the face beauty library's picture record.
#pragma once

#include "BeautyShot.h"
#include "algo_test_images.h"

namespace algo_test {

inline ASVL_OFFSCREEN BeautyOffscreen(TestImage& image) {
    ASVL_OFFSCREEN out{};
    out.format =
        image.image.format == AlgoMultiCams::VO_IMAGE_FORMAT_NV12 ? ASVL_PAF_NV12 : ASVL_PAF_NV21;
    out.width = image.width();
    out.height = image.height();
    for (int p = 0; p < 2; ++p) {
        out.plane[p] = image.image.plane[p];
        out.pitch[p] = static_cast<int32_t>(image.image.stride[p]);
    }
    return out;
}

}  // namespace algo_test
