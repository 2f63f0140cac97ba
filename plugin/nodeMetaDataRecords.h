// Records of the image libraries and of the plugin that the metadata accessor
// fills, with the offsets the libraries rely on.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace AlgoMultiCams {

// A face for the depth and bokeh libraries, in image pixels.
struct VoFaceRect {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    int32_t rotation;  // capture orientation in degrees
};
static_assert(sizeof(VoFaceRect) == 20, "VoFaceRect layout");

}  // namespace AlgoMultiCams

// The HDR library's face list; rectangles by edges, in image pixels.
struct _tag_VOAI_HDR_FACEINFO {
    int32_t faceCount;
    struct {
        int32_t left;
        int32_t top;
        int32_t right;
        int32_t bottom;
    } faceRect[8];
};
static_assert(sizeof(_tag_VOAI_HDR_FACEINFO) == 132, "_tag_VOAI_HDR_FACEINFO layout");
static_assert(offsetof(_tag_VOAI_HDR_FACEINFO, faceRect) == 4, "_tag_VOAI_HDR_FACEINFO layout");

// The HDR library's exposure record; the accessor fills the first six floats.
struct _tag_ARC_HDR_AEINFO {
    float luxIndex;
    float linearGain;
    float sensorGain;
    float sensitivityRatio;  // sensitivity of exposure 2 over that of exposure 0
    float tuning5;           // always 8.0
    float tuning6;           // always 4.0
    uint8_t libraryFields[160];
};
static_assert(sizeof(_tag_ARC_HDR_AEINFO) == 184, "_tag_ARC_HDR_AEINFO layout");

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
