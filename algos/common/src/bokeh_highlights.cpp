#include "bokeh_highlights.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "algo_parallel.h"

namespace voalgo {

namespace {

// Clip share from which a pixel makes its cell part of a clipped blob.
constexpr float kClippedFrom = 0.5f;
// Blobs up to this share of their disc's radius get the whole boost, those as wide
// as the disc none; between, the boost fades.
constexpr float kWholeBoostUpTo = 0.5f;
// Linear light of a blob's surroundings up to which it gets the whole boost, and
// from which none: a light in the dark is far brighter than the clip point, a
// clipped speck on a sunlit wall only just over it.
constexpr float kDarkSurround = 0.1f;
constexpr float kBrightSurround = 0.5f;

int Root(std::vector<int>& parent, int i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

HighlightGain::HighlightGain(const AlgoMultiCams::VoImage& picture, const LightCurve& light,
                             float boost, float discRadius, int cell, int threads)
    : mLight(light), mCell(std::max(1, cell)) {
    const int W = static_cast<int>(picture.width);
    const int H = static_cast<int>(picture.height);
    if (boost <= 1.0f || discRadius <= 0.0f || W <= 0 || H <= 0) return;
    const int w = (W + mCell - 1) / mCell;
    const int h = (H + mCell - 1) / mCell;
    mCellsWide = w;
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<uint8_t> clipped(n, 0);
    std::vector<float> brightness(n, 0.0f);  // mean linear luma per cell
    const int cbAt = picture.format == AlgoMultiCams::VO_IMAGE_FORMAT_NV12 ? 0 : 1;
    // Brightness from every other line and column: enough for a cell's mean.
    ParallelFor(h, threads, [&](int begin, int end) {
        std::vector<int> lift(W / 2 + 1);
        for (int cy = begin; cy < end; ++cy) {
            uint8_t* row = clipped.data() + static_cast<size_t>(cy) * w;
            float* sum = brightness.data() + static_cast<size_t>(cy) * w;
            std::vector<int> counted(w, 0);
            const int y1 = std::min(H, (cy + 1) * mCell);
            for (int y = cy * mCell; y < y1; ++y) {
                const uint8_t* luma = picture.plane[0] + static_cast<size_t>(y) * picture.stride[0];
                const uint8_t* chroma =
                    picture.plane[1] + static_cast<size_t>(y / 2) * picture.stride[1];
                for (int x = 0; x + 1 < W; x += 2)
                    lift[x / 2] = light.ChromaLift(chroma[x + cbAt], chroma[x + 1 - cbAt]);
                for (int x = 0; x < W; ++x)
                    if (light.ClipShareLifted(luma[x] + lift[x / 2]) >= kClippedFrom)
                        row[x / mCell] = 1;
                if ((y - cy * mCell) % 2 != 0 && y1 - cy * mCell > 1) continue;
                for (int x = 0; x < W; x += 2) {
                    sum[x / mCell] += light.Decode(luma[x]);
                    ++counted[x / mCell];
                }
            }
            for (int cx = 0; cx < w; ++cx) sum[cx] /= static_cast<float>(std::max(1, counted[cx]));
        }
    });
    if (std::find(clipped.begin(), clipped.end(), 1) == clipped.end()) return;
    // Blobs: clipped cells joined with their eight neighbours.
    std::vector<int> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    auto join = [&](int a, int b) {
        a = Root(parent, a);
        b = Root(parent, b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = y * w + x;
            if (!clipped[i]) continue;
            if (x > 0 && clipped[i - 1]) join(i, i - 1);
            if (y == 0) continue;
            for (int dx = -1; dx <= 1; ++dx)
                if (x + dx >= 0 && x + dx < w && clipped[i - w + dx]) join(i, i - w + dx);
        }
    std::vector<int> cells(n, 0);
    for (size_t i = 0; i < n; ++i)
        if (clipped[i]) {
            parent[i] = Root(parent, static_cast<int>(i));  // flat from here on
            ++cells[parent[i]];
        }
    // How small each blob is against its disc; those as wide get no boost and
    // need no look at their surroundings (a sky).
    const float cellArea = static_cast<float>(mCell) * mCell;
    std::vector<float> small(n, 0.0f);
    bool anySmall = false;
    for (size_t i = 0; i < n; ++i) {
        if (!clipped[i]) continue;
        const float radius = std::sqrt(cells[parent[i]] * cellArea / static_cast<float>(M_PI));
        small[i] = std::clamp((discRadius - radius) / ((1.0f - kWholeBoostUpTo) * discRadius), 0.0f,
                              1.0f);
        anySmall = anySmall || small[i] > 0;
    }
    if (!anySmall) return;
    // The surroundings: the mean brightness of the cells that do not clip within
    // the disc's reach, from running sums over the cells (lines, then columns).
    const size_t stride = static_cast<size_t>(w) + 1;
    std::vector<double> litSum(stride * (h + 1), 0.0), litCount(stride * (h + 1), 0.0);
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            double sum = 0, count = 0;
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                if (!clipped[i]) {
                    sum += brightness[i];
                    count += 1;
                }
                litSum[(y + 1) * stride + x + 1] = sum;
                litCount[(y + 1) * stride + x + 1] = count;
            }
        }
    });
    ParallelFor(w, threads, [&](int begin, int end) {
        for (int y = 1; y < h; ++y)
            for (int x = begin + 1; x <= end; ++x) {
                litSum[(y + 1) * stride + x] += litSum[y * stride + x];
                litCount[(y + 1) * stride + x] += litCount[y * stride + x];
            }
    });
    const int reach = std::max(1, static_cast<int>(std::ceil(discRadius / mCell)));
    auto surround = [&](int x, int y) {
        const int x0 = std::max(0, x - reach), x1 = std::min(w, x + reach + 1);
        const int y0 = std::max(0, y - reach), y1 = std::min(h, y + reach + 1);
        auto box = [&](const std::vector<double>& v) {
            return v[y1 * stride + x1] - v[y0 * stride + x1] - v[y1 * stride + x0] + v[y0 * stride + x0];
        };
        const double count = box(litCount);
        return count > 0 ? static_cast<float>(box(litSum) / count) : 1.0f;
    };
    mGain.assign(n, 1.0f);
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                if (small[i] <= 0) continue;
                const float dark = std::clamp(
                    (kBrightSurround - surround(x, y)) / (kBrightSurround - kDarkSurround), 0.0f, 1.0f);
                mGain[i] = 1.0f + (boost - 1.0f) * small[i] * dark;
            }
    });
}

}  // namespace voalgo
