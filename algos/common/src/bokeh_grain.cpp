#include "bokeh_grain.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "algo_parallel.h"

namespace voalgo {

namespace {

// Blocks the noise is estimated over, and the share of the flattest ones it is
// read from: textured blocks overstate it, the flattest few understate it.
constexpr int kBlock = 32;
constexpr float kFlattestShare = 0.2f;
// Blocks this near black or white are clipped and show no noise.
constexpr int kDarkest = 8;
constexpr int kBrightest = 247;
// Noise below this (levels) is not worth laying back.
constexpr float kLeastNoise = 0.25f;
// The residual is kept whole up to this many sigmas and fades out by twice that.
constexpr float kKeepUpTo = 2.0f;

// The second difference across both axes (1 -2 1 by 1 -2 1) at (x, y): flat areas
// and straight ramps give 0, white noise of sigma s gives 6 s in spread.
inline int Cross(const uint8_t* up, const uint8_t* at, const uint8_t* down, int x) {
    auto line = [x](const uint8_t* row) { return row[x - 1] - 2 * row[x] + row[x + 1]; };
    return line(up) - 2 * line(at) + line(down);
}

}  // namespace

float LumaNoise(const AlgoMultiCams::VoImage& picture, int threads) {
    const int W = static_cast<int>(picture.width);
    const int H = static_cast<int>(picture.height);
    const int bw = (W - 2) / kBlock, bh = (H - 2) / kBlock;
    if (bw <= 0 || bh <= 0) return 0.0f;
    // Per block, the median of |cross| over every other pixel: texture at a few
    // edges does not move a median.
    std::vector<float> spread(static_cast<size_t>(bw) * bh, -1.0f);
    ParallelFor(bh, threads, [&](int begin, int end) {
        std::vector<int> values;
        for (int by = begin; by < end; ++by)
            for (int bx = 0; bx < bw; ++bx) {
                values.clear();
                int sum = 0, count = 0;
                for (int y = 1 + by * kBlock; y < 1 + (by + 1) * kBlock; y += 2) {
                    const uint8_t* at = picture.plane[0] + static_cast<size_t>(y) * picture.stride[0];
                    const uint8_t* up = at - picture.stride[0];
                    const uint8_t* down = at + picture.stride[0];
                    for (int x = 1 + bx * kBlock; x < 1 + (bx + 1) * kBlock; x += 2) {
                        values.push_back(std::abs(Cross(up, at, down, x)));
                        sum += at[x];
                        ++count;
                    }
                }
                const int mean = sum / std::max(1, count);
                if (mean < kDarkest || mean > kBrightest) continue;
                auto middle = values.begin() + values.size() / 2;
                std::nth_element(values.begin(), middle, values.end());
                // |N(0, 6 s)| has its median at 0.6745 * 6 s.
                spread[static_cast<size_t>(by) * bw + bx] = *middle / (6.0f * 0.6745f);
            }
    });
    spread.erase(std::remove(spread.begin(), spread.end(), -1.0f), spread.end());
    if (spread.empty()) return 0.0f;
    auto at = spread.begin() + static_cast<size_t>(kFlattestShare * (spread.size() - 1));
    std::nth_element(spread.begin(), at, spread.end());
    return *at;
}

Grain GrainOf(const AlgoMultiCams::VoImage& picture, float share, int threads) {
    Grain grain;
    if (share <= 0.0f) return grain;
    const float sigma = LumaNoise(picture, threads);
    if (sigma < kLeastNoise) return grain;
    const int W = static_cast<int>(picture.width);
    const int H = static_cast<int>(picture.height);
    grain.width = W;
    grain.sigma = sigma;
    grain.luma.resize(static_cast<size_t>(W) * H);
    // The residual against the 3 x 3 mean has 8/9 of the noise's variance.
    const float keep = kKeepUpTo * sigma * std::sqrt(8.0f / 9.0f);
    ParallelFor(H, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const size_t stride = picture.stride[0];
            const uint8_t* at = picture.plane[0] + static_cast<size_t>(y) * stride;
            const uint8_t* up = y > 0 ? at - stride : at;
            const uint8_t* down = y + 1 < H ? at + stride : at;
            int8_t* out = grain.luma.data() + static_cast<size_t>(y) * W;
            for (int x = 0; x < W; ++x) {
                const int l = x > 0 ? x - 1 : x, r = x + 1 < W ? x + 1 : x;
                const int sum = up[l] + up[x] + up[r] + at[l] + at[x] + at[r] + down[l] +
                                down[x] + down[r];
                const float residual = at[x] - sum * (1.0f / 9.0f);
                const float size = std::abs(residual);
                const float fade = std::clamp(2.0f - size / keep, 0.0f, 1.0f);
                out[x] = static_cast<int8_t>(
                    std::lround(std::clamp(4.0f * share * fade * residual, -127.0f, 127.0f)));
            }
        }
    });
    return grain;
}

}  // namespace voalgo
