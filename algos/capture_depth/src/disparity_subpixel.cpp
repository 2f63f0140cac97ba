#include "disparity_subpixel.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "algo_parallel.h"

namespace voalgo {

namespace {

// Window of the fit: (2 * kRadius + 1)^2 matching pixels.
constexpr int kRadius = 3;
constexpr int kSteps = 1;
// The fit moves a sample at most this far from the matched disparity (matching
// pixels), a step at most kMaxStep; the vertical residual stays within kMaxVertical.
constexpr float kMaxMove = 1.0f;
constexpr float kMaxStep = 0.5f;
constexpr float kMaxVertical = 1.5f;
// A window counts as one surface when its matched disparities spread less than
// this (standard deviation, matching pixels), and as textured when its horizontal
// gradients reach this mean square (levels per pixel, squared) beside the vertical.
constexpr float kOneSurfaceSpread = 0.6f;
constexpr float kTextured = 1.0f;
// Share of the window that must be known and seen by the aux.
constexpr float kWindowCover = 0.8f;

using Plane = std::vector<float>;

// Window sums streamed down the grid, a band of lines per thread: fill(y, values)
// writes the kChannels values of line y (channel c at values[c * w + x]); use(y,
// sums) then gets their sums over the (2 * radius + 1)^2 window around each
// sample, the outside of the grid counting as 0. Only 2 * radius + 1 lines of sums
// are kept, so the passes stay in the cache.
template <int kChannels, int radius, typename Fill, typename Use>
void StreamWindowSums(int w, int h, int threads, const Fill& fill, const Use& use) {
    constexpr int window = 2 * radius + 1;
    const size_t line = static_cast<size_t>(kChannels) * w;
    // Each channel's values with radius zeros either side, so the sums across need
    // no edge tests.
    const size_t padded = static_cast<size_t>(w) + 2 * radius;
    ParallelFor(h, threads, [&](int begin, int end) {
        std::vector<float> values(line), ring(window * line), sums(line, 0.0f);
        std::vector<float> wide(padded, 0.0f);
        const int low = std::max(0, begin - radius);
        int next = low;
        for (int y = begin; y < end; ++y) {
            const int leave = y - radius - 1;
            if (leave >= low) {
                const float* __restrict gone = &ring[static_cast<size_t>(leave % window) * line];
                float* __restrict total = sums.data();
                for (size_t k = 0; k < line; ++k) total[k] -= gone[k];
            }
            for (; next <= std::min(h - 1, y + radius); ++next) {
                fill(next, values.data());
                float* across = &ring[static_cast<size_t>(next % window) * line];
                for (int c = 0; c < kChannels; ++c) {
                    std::copy_n(&values[static_cast<size_t>(c) * w], w, wide.begin() + radius);
                    const float* __restrict v = wide.data();
                    float* __restrict out = &across[static_cast<size_t>(c) * w];
                    for (int x = 0; x < w; ++x) {
                        float t = 0.0f;
                        for (int k = 0; k < window; ++k) t += v[x + k];
                        out[x] = t;
                    }
                }
                float* __restrict total = sums.data();
                for (size_t k = 0; k < line; ++k) total[k] += across[k];
            }
            use(y, sums.data());
        }
    });
}

// g less mid grey, smoothed by the binomial 1 4 6 4 1 along both axes (edges
// repeated).
Plane Smoothed(const Gray& g, int threads) {
    const int w = g.width, h = g.height;
    Plane across(static_cast<size_t>(w) * h), out(across.size());
    auto at = [](int i, int size) { return std::clamp(i, 0, size - 1); };
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const uint8_t* row = g.Row(y);
            float* line = &across[static_cast<size_t>(y) * w];
            for (int x = 0; x < w; ++x)
                line[x] = (row[at(x - 2, w)] + 4 * row[at(x - 1, w)] + 6 * row[x] +
                           4 * row[at(x + 1, w)] + row[at(x + 2, w)]) / 16.0f - 128.0f;
        }
    });
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float* r[5];
            for (int k = 0; k < 5; ++k) r[k] = &across[static_cast<size_t>(at(y + k - 2, h)) * w];
            float* line = &out[static_cast<size_t>(y) * w];
            for (int x = 0; x < w; ++x)
                line[x] = (r[0][x] + 4 * r[1][x] + 6 * r[2][x] + 4 * r[3][x] + r[4][x]) / 16.0f;
        }
    });
    return out;
}

// The window sums the fit needs; M main, A aux and G its gradients at each sample's
// current correspondence, all less mid grey.
enum Sum { kN, kM, kA, kGx, kGy, kMM, kAA, kGxGx, kGyGy, kGxGy, kGxM, kGxA, kGyM, kGyA, kSums };

}  // namespace

void RefineSubpixel(const Gray& main, const Gray& aux, const std::vector<uint8_t>& auxValid,
                    int threads, std::vector<float>* disparity) {
    const int w = main.width, h = main.height;
    const size_t n = static_cast<size_t>(w) * h;
    if (w < 2 * kRadius + 3 || h < 2 * kRadius + 3) return;
    const Plane matched = *disparity;
    const float window = static_cast<float>((2 * kRadius + 1) * (2 * kRadius + 1));

    // Where the fit may move a sample: one surface, fully known, judged on the
    // matched disparities once.
    std::vector<uint8_t> movable(n, 0);
    StreamWindowSums<3, kRadius>(
        w, h, threads,
        [&](int y, float* values) {
            const float* row = &matched[static_cast<size_t>(y) * w];
            for (int x = 0; x < w; ++x) {
                const bool known = row[x] >= 0;
                values[x] = known ? 1.0f : 0.0f;
                values[w + x] = known ? row[x] : 0.0f;
                values[2 * w + x] = known ? row[x] * row[x] : 0.0f;
            }
        },
        [&](int y, const float* sums) {
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                const float count = sums[x];
                if (matched[i] < 0 || count < kWindowCover * window) continue;
                const float mean = sums[w + x] / count;
                const float spread = sums[2 * w + x] / count - mean * mean;
                movable[i] = spread <= kOneSurfaceSpread * kOneSurfaceSpread ? 1 : 0;
            }
        });

    // Both pictures smoothed alike, less mid grey: the fit samples the aux between
    // pixels, where interpolating the finest detail would pull it towards them.
    const Plane m = Smoothed(main, threads), a = Smoothed(aux, threads);
    Plane gx(n), gy(n);
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float* row = &a[static_cast<size_t>(y) * w];
            const float* up = &a[static_cast<size_t>(std::max(0, y - 1)) * w];
            const float* down = &a[static_cast<size_t>(std::min(h - 1, y + 1)) * w];
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                gx[i] = 0.5f * (row[std::min(w - 1, x + 1)] - row[std::max(0, x - 1)]);
                gy[i] = 0.5f * (down[x] - up[x]);
            }
        }
    });

    // Each step reads the disparities and vertical residuals of the last.
    Plane current = matched, vertical(n, 0.0f);
    Plane nextDisparity = matched, nextVertical(n, 0.0f);
    for (int step = 0; step < kSteps; ++step) {
        StreamWindowSums<kSums, kRadius>(
            w, h, threads,
            [&](int y, float* values) {
                // Each sample's values at its current correspondence.
                const float* mainRow = &m[static_cast<size_t>(y) * w];
                for (int x = 0; x < w; ++x) {
                    const size_t i = static_cast<size_t>(y) * w + x;
                    const float ax = x - current[i], ay = y + vertical[i];
                    const int x0 = static_cast<int>(std::floor(ax));
                    const int y0 = static_cast<int>(std::floor(ay));
                    const bool inside = current[i] >= 0 && x0 >= 0 && y0 >= 0 && x0 + 1 < w &&
                                        y0 + 1 < h && auxValid[static_cast<size_t>(y0) * w + x0] &&
                                        auxValid[static_cast<size_t>(y0 + 1) * w + x0 + 1];
                    if (!inside) {
                        for (int c = 0; c < kSums; ++c) values[static_cast<size_t>(c) * w + x] = 0.0f;
                        continue;
                    }
                    const float fx = ax - x0, fy = ay - y0;
                    const size_t j = static_cast<size_t>(y0) * w + x0;
                    auto sample = [&](const Plane& p) {
                        const float top = p[j] + fx * (p[j + 1] - p[j]);
                        const float bottom = p[j + w] + fx * (p[j + w + 1] - p[j + w]);
                        return top + fy * (bottom - top);
                    };
                    const float A = sample(a), Gx = sample(gx), Gy = sample(gy);
                    const float M = mainRow[x];
                    const float at[kSums] = {1.0f,    M,       A,       Gx,      Gy,
                                             M * M,   A * A,   Gx * Gx, Gy * Gy, Gx * Gy,
                                             Gx * M,  Gx * A,  Gy * M,  Gy * A};
                    for (int c = 0; c < kSums; ++c) values[static_cast<size_t>(c) * w + x] = at[c];
                }
            },
            [&](int y, const float* sums) {
                // Per window: M - mean ~ contrast * (A - mean + u Gx + v Gy), solved
                // for the aux shift (u, v) after the contrast from the two spreads.
                for (int x = 0; x < w; ++x) {
                    const size_t i = static_cast<size_t>(y) * w + x;
                    nextDisparity[i] = current[i];
                    nextVertical[i] = vertical[i];
                    auto sum = [&](Sum k) { return sums[static_cast<size_t>(k) * w + x]; };
                    const float count = sum(kN);
                    if (!movable[i] || count < kWindowCover * window) continue;
                    const float inv = 1.0f / count;
                    auto centred = [&](Sum pq, Sum p, Sum q) { return sum(pq) - sum(p) * sum(q) * inv; };
                    const float mm = centred(kMM, kM, kM), aa = centred(kAA, kA, kA);
                    const float xx = centred(kGxGx, kGx, kGx), yy = centred(kGyGy, kGy, kGy);
                    const float xy = centred(kGxGy, kGx, kGy);
                    if (mm <= 0 || aa <= 0) continue;
                    const float contrast = std::sqrt(mm / aa);
                    // The right-hand sides: gradients against (M / contrast - A).
                    const float bx = centred(kGxM, kGx, kM) / contrast - centred(kGxA, kGx, kA);
                    const float by = centred(kGyM, kGy, kM) / contrast - centred(kGyA, kGy, kA);
                    // The vertical term held back: a window without vertical texture
                    // must not turn its horizontal fit.
                    const float yyr = yy + 0.1f * xx + count;
                    const float det = xx * yyr - xy * xy;
                    if (det <= 0 || xx - xy * xy / yyr < kTextured * count) continue;
                    const float u = (yyr * bx - xy * by) / det;
                    const float v = (xx * by - xy * bx) / det;
                    // The aux point moves right by u: the disparity falls by u.
                    const float moved = current[i] - std::clamp(u, -kMaxStep, kMaxStep);
                    nextDisparity[i] = std::clamp(moved, std::max(0.0f, matched[i] - kMaxMove),
                                                  matched[i] + kMaxMove);
                    nextVertical[i] = std::clamp(vertical[i] + std::clamp(v, -kMaxStep, kMaxStep),
                                                 -kMaxVertical, kMaxVertical);
                }
            });
        std::swap(current, nextDisparity);
        std::swap(vertical, nextVertical);
    }
    *disparity = current;
}

}  // namespace voalgo
