#include "disparity_refine.h"

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "algo_parallel.h"

namespace voalgo {

namespace {

// Median of nine values by a fixed exchange network, branch-free so that a loop
// over pixels vectorises.
inline float Median9(float p0, float p1, float p2, float p3, float p4, float p5, float p6, float p7,
                     float p8) {
    auto order = [](float& a, float& b) {
        const float low = std::min(a, b);
        b = std::max(a, b);
        a = low;
    };
    order(p1, p2), order(p4, p5), order(p7, p8), order(p0, p1), order(p3, p4), order(p6, p7);
    order(p1, p2), order(p4, p5), order(p7, p8), order(p0, p3), order(p5, p8), order(p4, p7);
    order(p3, p6), order(p1, p4), order(p2, p5), order(p4, p7), order(p4, p2), order(p6, p4);
    order(p4, p2);
    return p4;
}

// Where a map sample reads the matching grid: four samples from first along one
// direction, with the spatial weights exp(-d^2 / 2) of their distances d (0 for
// samples outside the grid). The 2-D weight is the product of a column's and a
// line's.
struct Taps {
    int first;  // lies in [-2, gridSize - 2]
    float weight[4];
};

std::vector<Taps> TapsFor(int count, int gridSize) {
    const float scale = static_cast<float>(gridSize) / count;
    std::vector<Taps> all(count);
    for (int i = 0; i < count; ++i) {
        const float at = (i + 0.5f) * scale - 0.5f;
        Taps& t = all[i];
        t.first = static_cast<int>(std::floor(at)) - 1;
        for (int k = 0; k < 4; ++k) {
            const int q = t.first + k;
            const float d = q - at;
            t.weight[k] = q < 0 || q >= gridSize ? 0.0f : std::exp(-0.5f * d * d);
        }
    }
    return all;
}

// The spread below which 4x4 samples count as one surface with matching noise,
// in matching pixels; a depth jump spreads them much further.
constexpr float kOneSurface = 0.6f;

// For every 4x4 block of the grid (w x h, negative = unknown), whether all its
// samples inside the grid are known and within kOneSurface of each other. Indexed
// by the block's first column + 2 and first line + 2, as Taps give them.
std::vector<uint8_t> OneSurfaceBlocks(const std::vector<float>& values, int w, int h, int threads) {
    const int fw = w + 2, fh = h + 2;
    std::vector<uint8_t> flat(static_cast<size_t>(fw) * fh);
    // Unknown samples spread without bound; samples outside the grid weigh
    // nothing and do not count. Padded by two before and one after, the four
    // samples from first lie at [first + 2, first + 5] of a line.
    constexpr float kFar = std::numeric_limits<float>::max();
    std::vector<float> rowLow(static_cast<size_t>(fw) * fh, kFar);
    std::vector<float> rowHigh(rowLow.size(), -kFar);
    ParallelFor(h, threads, [&](int begin, int end) {
        std::vector<float> forLow(w + 5, kFar), forHigh(w + 5, -kFar);
        for (int y = begin; y < end; ++y) {
            const float* line = &values[static_cast<size_t>(y) * w];
            for (int q = 0; q < w; ++q) {
                forLow[q + 2] = line[q] < 0 ? -kFar : line[q];
                forHigh[q + 2] = line[q] < 0 ? kFar : line[q];
            }
            const float* __restrict a = forLow.data();
            const float* __restrict b = forHigh.data();
            float* __restrict lo = &rowLow[static_cast<size_t>(y + 2) * fw];
            float* __restrict hi = &rowHigh[static_cast<size_t>(y + 2) * fw];
            for (int f = 0; f < fw; ++f) {
                lo[f] = std::min(std::min(a[f], a[f + 1]), std::min(a[f + 2], a[f + 3]));
                hi[f] = std::max(std::max(b[f], b[f + 1]), std::max(b[f + 2], b[f + 3]));
            }
        }
    });
    // Down the columns, the lines padded the same way.
    rowLow.resize(static_cast<size_t>(fw) * (fh + 3), kFar);
    rowHigh.resize(rowLow.size(), -kFar);
    ParallelFor(fh, threads, [&](int begin, int end) {
        for (int f = begin; f < end; ++f) {
            const float* a[4];
            const float* b[4];
            for (int k = 0; k < 4; ++k) {
                a[k] = &rowLow[static_cast<size_t>(f + k) * fw];
                b[k] = &rowHigh[static_cast<size_t>(f + k) * fw];
            }
            uint8_t* __restrict out = &flat[static_cast<size_t>(f) * fw];
            for (int x = 0; x < fw; ++x) {
                const float lo = std::min(std::min(a[0][x], a[1][x]), std::min(a[2][x], a[3][x]));
                const float hi = std::max(std::max(b[0][x], b[1][x]), std::max(b[2][x], b[3][x]));
                out[x] = hi - lo <= kOneSurface ? 1 : 0;
            }
        }
    });
    return flat;
}

// In place: values holds count + window - 1 lines of width floats; afterwards its
// first count lines hold pick (the lower or the higher) of every run of window
// lines. By doubling: picks over runs of 1, 2, 4 ... lines, then two overlapping
// runs, about log2(window) passes over the lines instead of window.
template <typename Pick>
void PickOverRuns(float* values, int count, int window, int width, const Pick& pick) {
    const size_t line = static_cast<size_t>(width);
    int run = 1;
    int lines = count + window - 1;
    while (2 * run <= window) {
        lines -= run;
        for (size_t i = 0, n = static_cast<size_t>(lines) * line; i < n; ++i)
            values[i] = pick(values[i], values[i + run * line]);
        run *= 2;
    }
    for (size_t i = 0, n = static_cast<size_t>(count) * line; i < n; ++i)
        values[i] = pick(values[i], values[i + (window - run) * line]);
}

// Lowest and highest known value within radius of every sample (separable: rows,
// then columns); low > high where nothing is known.
void WindowRange(const std::vector<float>& values, int w, int h, int radius, int threads,
                 std::vector<float>* low, std::vector<float>* high) {
    constexpr float kNone = std::numeric_limits<float>::max();
    const int window = 2 * radius + 1;
    auto lower = [](float a, float b) { return std::min(a, b); };
    auto higher = [](float a, float b) { return std::max(a, b); };
    std::vector<float> rowLow(values.size()), rowHigh(values.size());
    ParallelFor(h, threads, [&](int begin, int end) {
        // The line with radius unknown samples on either side: unknown is kNone for
        // the lowest value and -1 for the highest.
        std::vector<float> lo(w + 2 * radius), hi(w + 2 * radius);
        for (int y = begin; y < end; ++y) {
            const float* row = &values[static_cast<size_t>(y) * w];
            std::fill(lo.begin(), lo.end(), kNone);
            std::fill(hi.begin(), hi.end(), -1.0f);
            for (int x = 0; x < w; ++x) {
                lo[radius + x] = row[x] < 0 ? kNone : row[x];
                hi[radius + x] = row[x] < 0 ? -1.0f : row[x];
            }
            PickOverRuns(lo.data(), w, window, 1, lower);
            PickOverRuns(hi.data(), w, window, 1, higher);
            std::copy(lo.begin(), lo.begin() + w, rowLow.begin() + static_cast<size_t>(y) * w);
            std::copy(hi.begin(), hi.begin() + w, rowHigh.begin() + static_cast<size_t>(y) * w);
        }
    });
    low->resize(values.size());
    high->resize(values.size());
    ParallelFor(h, threads, [&](int begin, int end) {
        // The band's lines with radius lines above and below, unknown past the edges.
        const int lines = end - begin + 2 * radius;
        std::vector<float> lo(static_cast<size_t>(lines) * w), hi(lo.size());
        for (int k = 0; k < lines; ++k) {
            const int q = begin - radius + k;
            float* l = &lo[static_cast<size_t>(k) * w];
            float* g = &hi[static_cast<size_t>(k) * w];
            if (q < 0 || q >= h) {
                std::fill(l, l + w, kNone);
                std::fill(g, g + w, -1.0f);
            } else {
                std::copy_n(&rowLow[static_cast<size_t>(q) * w], w, l);
                std::copy_n(&rowHigh[static_cast<size_t>(q) * w], w, g);
            }
        }
        PickOverRuns(lo.data(), end - begin, window, w, lower);
        PickOverRuns(hi.data(), end - begin, window, w, higher);
        const size_t n = static_cast<size_t>(end - begin) * w;
        std::copy_n(lo.begin(), n, low->begin() + static_cast<size_t>(begin) * w);
        std::copy_n(hi.begin(), n, high->begin() + static_cast<size_t>(begin) * w);
    });
}

}  // namespace

void MedianFilter3(std::vector<float>* values, int w, int h, int threads) {
    const std::vector<float> source = *values;
    ParallelFor(h, threads, [&](int begin, int end) {
        std::vector<uint8_t> done(w);
        for (int y = begin; y < end; ++y) {
            std::fill(done.begin(), done.end(), 0);
            float* __restrict out = &(*values)[static_cast<size_t>(y) * w];
            const float* row = &source[static_cast<size_t>(y) * w];
            if (y > 0 && y < h - 1 && w >= 3) {
                // Inner pixels whose nine samples are all known, all at once.
                const float* __restrict a = row - w;
                const float* __restrict b = row;
                const float* __restrict c = row + w;
                uint8_t* __restrict known = done.data();
                for (int x = 1; x < w - 1; ++x) {
                    const float median = Median9(a[x - 1], a[x], a[x + 1], b[x - 1], b[x], b[x + 1],
                                                 c[x - 1], c[x], c[x + 1]);
                    const float lowest =
                        std::min(std::min(std::min(a[x - 1], a[x]), std::min(a[x + 1], b[x - 1])),
                                 std::min(std::min(b[x + 1], c[x - 1]), std::min(c[x], c[x + 1])));
                    const bool all = lowest >= 0 && b[x] >= 0;
                    out[x] = all ? median : out[x];
                    known[x] = all ? 1 : 0;
                }
            }
            // The rest: border pixels and pixels next to unknown ones.
            for (int x = 0; x < w; ++x) {
                if (row[x] < 0 || done[x]) continue;  // holes stay for filling
                float window[9];
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    const int sy = y + dy;
                    if (sy < 0 || sy >= h) continue;
                    const float* line = &source[static_cast<size_t>(sy) * w];
                    for (int sx = std::max(0, x - 1); sx <= std::min(w - 1, x + 1); ++sx)
                        if (line[sx] >= 0) window[n++] = line[sx];
                }
                if (n >= 5) {  // sparse outliers stay for filling
                    std::nth_element(window, window + n / 2, window + n);
                    out[x] = window[n / 2];
                }
            }
        }
    });
}

void Upsample(const std::vector<float>& low, const Gray& lowGuide, const Gray& guide,
              float toMainPixels, int threads, DisparityMap* out) {
    const int lw = lowGuide.width;
    const int lh = lowGuide.height;
    const int W = guide.width;
    out->width = W;
    out->height = guide.height;
    out->disparity.resize(static_cast<size_t>(W) * guide.height);
    float rangeWeight[256];
    for (int i = 0; i < 256; ++i) rangeWeight[i] = std::exp(-(i * i) / (2.0f * 12.0f * 12.0f));
    const std::vector<Taps> columns = TapsFor(W, lw);
    const std::vector<Taps> lines = TapsFor(guide.height, lh);
    // On one surface any weighting gives about the same, so the spatial weights
    // alone do there, without the guide; and they are separable: along the lines
    // of the grid first, for every map column, then down the columns. Taps outside
    // the grid weigh nothing, so their clamped reads do no harm.
    const std::vector<uint8_t> oneSurface = OneSurfaceBlocks(low, lw, lh, threads);
    const int fw = lw + 2;
    auto normalised = [](const Taps& t, float* weight) {
        const float sum = t.weight[0] + t.weight[1] + t.weight[2] + t.weight[3];
        for (int k = 0; k < 4; ++k) weight[k] = t.weight[k] / sum;
    };
    std::vector<float> columnWeights(static_cast<size_t>(W) * 4);
    for (int x = 0; x < W; ++x) normalised(columns[x], &columnWeights[static_cast<size_t>(x) * 4]);
    std::vector<float> alongLines(static_cast<size_t>(lh) * W);
    ParallelFor(lh, threads, [&](int begin, int end) {
        for (int qy = begin; qy < end; ++qy) {
            const float* values = &low[static_cast<size_t>(qy) * lw];
            float* __restrict line = &alongLines[static_cast<size_t>(qy) * W];
            for (int x = 0; x < W; ++x) {
                const float* weight = &columnWeights[static_cast<size_t>(x) * 4];
                float total = 0.0f;
                for (int i = 0; i < 4; ++i)
                    total += weight[i] * values[std::clamp(columns[x].first + i, 0, lw - 1)];
                line[x] = total;
            }
        }
    });
    ParallelFor(guide.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const Taps& ty = lines[y];
            float spatial[4];
            normalised(ty, spatial);
            const float* rows[4];
            for (int j = 0; j < 4; ++j)
                rows[j] = &alongLines[static_cast<size_t>(std::clamp(ty.first + j, 0, lh - 1)) * W];
            float* __restrict result = &out->disparity[static_cast<size_t>(y) * W];
            for (int x = 0; x < W; ++x)
                result[x] = (spatial[0] * rows[0][x] + spatial[1] * rows[1][x] +
                             spatial[2] * rows[2][x] + spatial[3] * rows[3][x]) *
                            toMainPixels;
            // Across jumps and unknown samples, the guide's weights as well.
            const uint8_t* blocks = &oneSurface[static_cast<size_t>(ty.first + 2) * fw];
            for (int x = 0; x < W; ++x) {
                const Taps& tx = columns[x];
                if (blocks[tx.first + 2]) continue;
                const int g = guide.Row(y)[x];
                float total = 0.0f;
                float weight = 0.0f;
                for (int j = 0; j < 4; ++j) {
                    if (ty.weight[j] == 0.0f) continue;
                    const int qy = ty.first + j;
                    const float* values = &low[static_cast<size_t>(qy) * lw];
                    const uint8_t* shades = lowGuide.Row(qy);
                    for (int i = 0; i < 4; ++i) {
                        if (tx.weight[i] == 0.0f) continue;
                        const int qx = tx.first + i;
                        const float v = values[qx];
                        if (v < 0) continue;
                        const float w =
                            ty.weight[j] * tx.weight[i] * rangeWeight[std::abs(g - shades[qx])];
                        total += w * v;
                        weight += w;
                    }
                }
                result[x] = weight > 1e-6f ? total / weight * toMainPixels : -1.0f;
            }
        }
    });
}

// Matching windows blur a depth jump into a ramp a few matching pixels wide. Near a
// jump (the values within radius spread more than jump), each sample takes the side,
// near or far, whose settled samples (the outer tenths of the spread, not the ramp)
// look most like it in the guide, and that side's weighted mean: the outline moves
// onto the picture's own edge. Unknown samples stay unknown.
void SnapEdges(const Gray& guide, int radius, float jump, int threads, DisparityMap* map) {
    const int w = map->width;
    const int h = map->height;
    const std::vector<float> source = map->disparity;
    std::vector<float> low, high;
    WindowRange(source, w, h, radius, threads, &low, &high);
    // The samples near a jump, listed first so that the threads share them evenly:
    // they gather along the subject's outline, in a few bands of lines. Each is
    // worked out from source alone, so their order does not matter.
    std::vector<int> near;
    std::mutex listing;
    ParallelFor(h, threads, [&](int begin, int end) {
        std::vector<int> found;
        for (int i = begin * w, last = end * w; i < last; ++i)
            if (source[i] >= 0 && high[i] - low[i] > jump) found.push_back(i);
        std::lock_guard<std::mutex> lock(listing);
        near.insert(near.end(), found.begin(), found.end());
    });
    float rangeWeight[256];
    for (int i = 0; i < 256; ++i) rangeWeight[i] = std::exp(-(i * i) / (2.0f * 10.0f * 10.0f));
    // Every other sample of a wide window tells the two sides apart as well.
    const int step = radius >= 4 ? 2 : 1;
    const int reach = radius / step * step;
    ParallelFor(static_cast<int>(near.size()), threads, [&](int begin, int end) {
        for (int k = begin; k < end; ++k) {
            const int i = near[k];
            const int y = i / w, x = i % w;
            const float farTop = low[i] + 0.1f * (high[i] - low[i]);
            const float nearBottom = high[i] - 0.1f * (high[i] - low[i]);
            const int g = guide.Row(y)[x];
            float weight[2] = {0, 0}, total[2] = {0, 0};
            for (int qy = y - reach; qy <= y + reach; qy += step) {
                if (qy < 0 || qy >= h) continue;
                const float* row = &source[static_cast<size_t>(qy) * w];
                const uint8_t* shade = guide.Row(qy);
                for (int qx = x - reach; qx <= x + reach; qx += step) {
                    if (qx < 0 || qx >= w) continue;
                    float v = row[qx];
                    int side = v >= nearBottom ? 1 : (v >= 0 && v <= farTop ? 0 : -1);
                    if (side < 0) continue;
                    float wq = rangeWeight[std::abs(g - shade[qx])];
                    weight[side] += wq;
                    total[side] += wq * v;
                }
            }
            int side = weight[1] > weight[0] ? 1 : 0;
            if (weight[side] > 0) map->disparity[i] = total[side] / weight[side];
        }
    });
}

}  // namespace voalgo
