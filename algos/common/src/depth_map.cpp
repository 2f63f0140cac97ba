#include "depth_map.h"

#include <string.h>

#include <algorithm>

#include "VoalgoCaptureDepth.h"
#include "algo_image.h"

namespace voalgo {

using namespace AlgoMultiCams;

float DepthMap::At(int x, int y) const {
    if (width <= 0 || height <= 0 || mainWidth <= 0 || mainHeight <= 0) return -1.0f;
    int mx = std::clamp(static_cast<int>(static_cast<int64_t>(x) * width / mainWidth), 0,
                        width - 1);
    int my = std::clamp(static_cast<int>(static_cast<int64_t>(y) * height / mainHeight), 0,
                        height - 1);
    return disparity[static_cast<size_t>(my) * width + mx];
}

int ReadDepthMap(const VoImage* image, int32_t depthSize, DepthMap* out) {
    if (image == nullptr || out == nullptr || image->plane[0] == nullptr || depthSize <= 0 ||
        image->stride[0] == 0 || image->height == 0)
        return VOALGO_ERR_INVALID_PARAM;
    size_t size = static_cast<size_t>(depthSize);
    if (size > PlaneCapacity(*image, VOALGO_DEPTH_RESERVED_BYTES) ||
        size < sizeof(VoDepthMapHeader))
        return VOALGO_ERR_INVALID_PARAM;
    VoDepthMapHeader header;
    memcpy(&header, image->plane[0], sizeof(header));
    if (header.magic != VOALGO_DEPTH_MAP_MAGIC || header.version != VOALGO_DEPTH_MAP_VERSION ||
        header.headerSize < sizeof(VoDepthMapHeader) || header.disparityScale == 0 ||
        header.width == 0 || header.height == 0 || header.mainWidth == 0 ||
        header.mainHeight == 0 || header.width > 65536 || header.height > 65536)
        return VOALGO_ERR_UNSUPPORTED;
    uint64_t samples = static_cast<uint64_t>(header.width) * header.height;
    if (header.headerSize + 2 * samples > size) return VOALGO_ERR_INVALID_PARAM;

    out->width = static_cast<int>(header.width);
    out->height = static_cast<int>(header.height);
    out->mainWidth = static_cast<int>(header.mainWidth);
    out->mainHeight = static_cast<int>(header.mainHeight);
    out->disparity.resize(samples);
    const uint8_t* data = image->plane[0] + header.headerSize;
    float scale = 1.0f / header.disparityScale;
    for (size_t i = 0; i < samples; ++i) {
        uint16_t v = static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        out->disparity[i] = v == 0 ? -1.0f : v * scale;
    }
    return VOALGO_OK;
}

}  // namespace voalgo
