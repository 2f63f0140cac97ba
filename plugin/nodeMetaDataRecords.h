// Records of the image libraries and of the plugin that the metadata accessor
// fills, with the offsets the libraries rely on.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The face and exposure records come from the libraries that receive them.
#include <AlgoMultiCams.h>
#include <TvxHdrBokeh.h>

namespace voalgo2 {

constexpr int kBeautyInfoPairs = 15;

// Beauty settings for the face beauty library: pair k is key k and value k.
struct BeautyInfo {
    uint32_t featureKey[kBeautyInfoPairs];
    int32_t featureValue[kBeautyInfoPairs];
};
static_assert(sizeof(BeautyInfo) == 120, "BeautyInfo layout");
static_assert(offsetof(BeautyInfo, featureValue) == 60, "BeautyInfo layout");

}  // namespace voalgo2

// The laser distance of a capture.
struct LaserDistance {
    float distance;
    uint32_t reserved;
};
