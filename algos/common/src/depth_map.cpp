/*
 * Turns the packed depth image into floats in two separate steps. ReadDepthMap checks the header
 * and every offset against the plane before it decodes samples, with unknown ones becoming -1.
 * FillFromBackground then closes the unknown runs along the rows and after that down the columns,
 * sharing FillLine, which differs only in its step. At can look up a map before or after the
 * filling.
 */
#include "depth_map.h"

#include <string.h>

#include <algorithm>

#include "VoalgoCaptureDepth.h"
#include "algo_image.h"
#include "algo_parallel.h"

namespace voalgo {

using namespace AlgoMultiCams;

namespace {

// Fills the unknown runs of one line of count values, step apart, from the farther
// of the known values at their ends.
void FillLine(float* values, int count, size_t step) {
    int i = 0;
    while (i < count) {
        if (values[i * step] >= 0) {
            ++i;
            continue;
        }
        const int start = i;
        while (i < count && values[i * step] < 0) ++i;
        const float left = start > 0 ? values[(start - 1) * step] : -1.0f;
        const float right = i < count ? values[i * step] : -1.0f;
        // With both ends known the smaller wins: 3 and 8 give 3. With one end missing its -1 loses
        // to the known value, so -1 and 8 give 8.
        const float fill = (left >= 0 && right >= 0) ? std::min(left, right) : std::max(left, right);
        // Neither end is known, so the whole line is unknown and stays so.
        if (fill < 0) continue;
        for (int k = start; k < i; ++k) values[k * step] = fill;
    }
}

}  // namespace

float DepthMap::At(int x, int y) const {
    if (width <= 0 || height <= 0 || mainWidth <= 0 || mainHeight <= 0) return -1.0f;
    // The product is taken in 64 bits so it cannot overflow. With 1000 samples for 4000 pixels, x
    // = 2002 reads sample 500; positions outside the picture read the edge sample.
    int mx =
        std::clamp(static_cast<int>(static_cast<int64_t>(x) * width / mainWidth), 0, width - 1);
    int my =
        std::clamp(static_cast<int>(static_cast<int64_t>(y) * height / mainHeight), 0, height - 1);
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
    const bool known =
        header.version == VOALGO_DEPTH_MAP_VERSION || header.version == VOALGO_DEPTH_MAP_VERSION_V1;
    if (header.magic != VOALGO_DEPTH_MAP_MAGIC || !known ||
        header.headerSize < sizeof(VoDepthMapHeader) || header.disparityScale == 0 ||
        header.width == 0 || header.height == 0 || header.mainWidth == 0 ||
        header.mainHeight == 0 || header.width > 65536 || header.height > 65536)
        return VOALGO_ERR_UNSUPPORTED;
    // Sides of up to 65536 can give 2^32 samples, too many for 32 bits.
    uint64_t samples = static_cast<uint64_t>(header.width) * header.height;
    if (header.headerSize + 2 * samples > size) return VOALGO_ERR_INVALID_PARAM;
    // A version 1 map's last header word is reserved, whatever it holds.
    const uint64_t confidenceAt =
        header.version == VOALGO_DEPTH_MAP_VERSION_V1 ? 0 : header.confidenceOffset;
    if (confidenceAt != 0 &&
        (confidenceAt < header.headerSize + 2 * samples || confidenceAt + samples > size))
        return VOALGO_ERR_INVALID_PARAM;

    // Nothing is written to out before this point, so a refused map leaves it as it was.
    out->width = static_cast<int>(header.width);
    out->height = static_cast<int>(header.height);
    out->mainWidth = static_cast<int>(header.mainWidth);
    out->mainHeight = static_cast<int>(header.mainHeight);
    out->disparity.resize(samples);
    const uint8_t* data = image->plane[0] + header.headerSize;
    float scale = 1.0f / header.disparityScale;
    for (size_t i = 0; i < samples; ++i) {
        // Samples are little-endian and put together bytewise, so the data needs no alignment.
        // With a disparityScale of 16, a stored 40 becomes 2.5.
        uint16_t v = static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        out->disparity[i] = v == 0 ? -1.0f : v * scale;
    }
    if (confidenceAt != 0) {
        const uint8_t* confidence = image->plane[0] + confidenceAt;
        out->confidence.assign(confidence, confidence + samples);
    } else {
        // A reused DepthMap must not keep the confidences of an earlier map.
        out->confidence.clear();
    }
    return VOALGO_OK;
}

void FillFromBackground(std::vector<float>* disparity, int width, int height, int threads) {
    if (width <= 0 || height <= 0 ||
        disparity->size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return;
    float* data = disparity->data();
    ParallelFor(height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) FillLine(data + static_cast<size_t>(y) * width, width, 1);
    });
    // After the row pass each row is either fully known or wholly unknown, so this pass fills
    // whole rows from the nearest known rows above and below. Run first, it would fill holes from
    // above and below instead of from the sides.
    ParallelFor(width, threads, [&](int begin, int end) {
        for (int x = begin; x < end; ++x) FillLine(data + x, height, static_cast<size_t>(width));
    });
}

void FillFromBackground(DepthMap* map, int threads) {
    FillFromBackground(&map->disparity, map->width, map->height, threads);
}

}  // namespace voalgo
