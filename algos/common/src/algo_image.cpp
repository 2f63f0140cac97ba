/*
 * Validates callers' YUV records and resamples 8-bit planes and float grids. ResizePlane chooses
 * the method: bilinear when either side grows, otherwise block averages whose sum type depends on
 * the block height. Both resizers split the destination rows through ParallelFor, and each row is
 * written by the slice that owns it, so the pixel writes need no lock. LumaOf takes a record as it
 * stands, so CheckYuvImage belongs before it.
 */
#include "algo_image.h"

#include <algorithm>
#include <cmath>

#include "algo_parallel.h"

namespace voalgo {

using AlgoMultiCams::VoImage;

int CheckYuvImage(const VoImage* image) {
    if (image == nullptr) return AlgoMultiCams::VOALGO_ERR_INVALID_PARAM;
    if (image->format != AlgoMultiCams::VO_IMAGE_FORMAT_NV12 &&
        image->format != AlgoMultiCams::VO_IMAGE_FORMAT_NV21)
        return AlgoMultiCams::VOALGO_ERR_UNSUPPORTED;
    if (image->width == 0 || image->height == 0 || image->planeCount < 2)
        return AlgoMultiCams::VOALGO_ERR_INVALID_PARAM;
    // Chroma has one pair per 2x2 luma block, so an odd side would leave a partial block.
    if ((image->width & 1) != 0 || (image->height & 1) != 0)
        return AlgoMultiCams::VOALGO_ERR_UNSUPPORTED;
    if (image->plane[0] == nullptr || image->plane[1] == nullptr)
        return AlgoMultiCams::VOALGO_ERR_INVALID_PARAM;
    // One minimum stride fits both planes: a chroma line holds width / 2 pairs of two bytes, which
    // is width bytes again.
    for (int p = 0; p < 2; ++p) {
        if (image->stride[p] < image->width || (image->stride[p] & 1) != 0)
            return AlgoMultiCams::VOALGO_ERR_INVALID_PARAM;
    }
    if (image->sliceHeight[0] < image->height || image->sliceHeight[1] < image->height / 2)
        return AlgoMultiCams::VOALGO_ERR_INVALID_PARAM;
    return AlgoMultiCams::VOALGO_OK;
}

size_t PlaneCapacity(const VoImage& image, size_t reserved) {
    // The lines the storage holds, however many the image claims.
    const uint32_t lines = std::min(image.height, image.sliceHeight[0]);
    size_t bytes = static_cast<size_t>(image.stride[0]) * lines;
    // Compared before subtracting, as the unsigned difference would wrap. With stride 100, height
    // 60 and slice height 50 there are 5000 bytes: 64 reserved leaves 4936, 6000 reserved gives 0.
    return bytes > reserved ? bytes - reserved : 0;
}

// The view borrows the caller's pixels and is valid only as long as they are.
PlaneView LumaOf(const VoImage& image) {
    return PlaneView{image.plane[0], static_cast<int>(image.width), static_cast<int>(image.height),
                     image.stride[0]};
}

namespace {

void ResizeBilinear(const PlaneView& src, Gray* dst, int threads) {
    float sx = static_cast<float>(src.width) / dst->width;
    float sy = static_cast<float>(src.height) / dst->height;
    ParallelFor(dst->height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            // Maps pixel centres to pixel centres, then clamps to the plane. Going from 2 to 4
            // lines, sy is 0.5 and the rows land on -0.25, 0.25, 0.75 and 1.25, clamped to 0,
            // 0.25, 0.75 and 1.
            float fy = std::clamp((y + 0.5f) * sy - 0.5f, 0.0f, src.height - 1.0f);
            int y0 = static_cast<int>(fy);
            // On the last source line both rows are the same, so nothing past the plane is read.
            int y1 = std::min(y0 + 1, src.height - 1);
            float wy = fy - y0;
            uint8_t* out = dst->Row(y);
            for (int x = 0; x < dst->width; ++x) {
                float fx = std::clamp((x + 0.5f) * sx - 0.5f, 0.0f, src.width - 1.0f);
                int x0 = static_cast<int>(fx);
                int x1 = std::min(x0 + 1, src.width - 1);
                float wx = fx - x0;
                float top = src.Row(y0)[x0] * (1 - wx) + src.Row(y0)[x1] * wx;
                float bottom = src.Row(y1)[x0] * (1 - wx) + src.Row(y1)[x1] * wx;
                out[x] = static_cast<uint8_t>(top * (1 - wy) + bottom * wy + 0.5f);
            }
        }
    });
}

}  // namespace

namespace {

// Area-averaging resize with the block's lines summed per source column in Sum
// lanes first (a plain vectorised add), then the columns of each block.
template <typename Sum>
void ResizeByArea(const PlaneView& src, Gray* dst, int threads) {
    // Block edges, one more than there are columns. Going from 10 to 4 gives 0, 2, 5, 7, 10:
    // neighbours share an edge, so each source column is counted once. The 64-bit product avoids
    // overflow.
    std::vector<int> xs(dst->width + 1);
    for (int x = 0; x <= dst->width; ++x)
        xs[x] = static_cast<int>(static_cast<int64_t>(x) * src.width / dst->width);
    ParallelFor(dst->height, threads, [&](int begin, int end) {
        // Allocated inside the slice so that threads never share sums.
        std::vector<Sum> columns(src.width);
        for (int y = begin; y < end; ++y) {
            int y0 = static_cast<int>(static_cast<int64_t>(y) * src.height / dst->height);
            int y1 = static_cast<int>(static_cast<int64_t>(y + 1) * src.height / dst->height);
            y1 = std::max(y1, y0 + 1);
            // Restricted: the byte reads could otherwise alias the sums, which keeps the
            // loops from vectorising.
            Sum* __restrict sums = columns.data();
            const uint8_t* __restrict first = src.Row(y0);
            // Assigns instead of adding, which also clears the previous block's sums.
            for (int sx = 0; sx < src.width; ++sx) sums[sx] = first[sx];
            for (int sy = y0 + 1; sy < y1; ++sy) {
                const uint8_t* __restrict row = src.Row(sy);
                for (int sx = 0; sx < src.width; ++sx)
                    sums[sx] = static_cast<Sum>(sums[sx] + row[sx]);
            }
            uint8_t* out = dst->Row(y);
            for (int x = 0; x < dst->width; ++x) {
                uint32_t sum = 0;
                for (int sx = xs[x]; sx < xs[x + 1]; ++sx) sum += sums[sx];
                uint32_t n = static_cast<uint32_t>((xs[x + 1] - xs[x]) * (y1 - y0));
                // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3.
                out[x] = static_cast<uint8_t>((sum + n / 2) / std::max(n, 1u));
            }
        }
    });
}

}  // namespace

void ResizePlane(const PlaneView& src, Gray* dst, int threads) {
    if (dst->width <= 0 || dst->height <= 0) return;
    // One growing side is enough for bilinear, even if the other shrinks. Equal sizes go on to the
    // area path, where each block is one pixel and the result is a copy.
    if (dst->width > src.width || dst->height > src.height) {
        ResizeBilinear(src, dst, threads);
        return;
    }
    // 16-bit column sums hold up to 257 lines of 255.
    const int blockLines = (src.height + dst->height - 1) / dst->height + 1;
    // blockLines is the rounded-up ratio plus one, an upper bound on a block's height. 3000 lines
    // to 750 give 5 and use 16 bits; 3000 to 10 give 301 and need 32. The limit is exact: 257 *
    // 255 = 65535.
    if (blockLines <= 257)
        ResizeByArea<uint16_t>(src, dst, threads);
    else
        ResizeByArea<uint32_t>(src, dst, threads);
}

float SampleBilinear(const float* grid, int width, int height, float x, float y) {
    x = std::clamp(x, 0.0f, width - 1.0f);
    y = std::clamp(y, 0.0f, height - 1.0f);
    int x0 = static_cast<int>(x);
    int y0 = static_cast<int>(y);
    int x1 = std::min(x0 + 1, width - 1);
    int y1 = std::min(y0 + 1, height - 1);
    float wx = x - x0;
    float wy = y - y0;
    const float* r0 = grid + static_cast<size_t>(y0) * width;
    const float* r1 = grid + static_cast<size_t>(y1) * width;
    float top = r0[x0] + (r0[x1] - r0[x0]) * wx;
    float bottom = r1[x0] + (r1[x1] - r1[x0]) * wx;
    return top + (bottom - top) * wy;
}

}  // namespace voalgo
