#include "bokeh_layers.h"

#include <stdint.h>

#include <algorithm>
#include <cmath>

#include "algo_parallel.h"

namespace voalgo {

namespace {

constexpr int kLayers = 4;
// A layer k (radius k + 1 steps) gathers from pixels of at least k - this steps.
constexpr float kGatherSlack = 0.5f;

// Running sums along each line of the feed, width + 1 per line (the first 0), so
// any run of a line sums in two reads.
Scratch<Sample> LineSums(const Feed& feed, int threads) {
    const int w = feed.width;
    const size_t stride = static_cast<size_t>(w) + 1;
    Scratch<Sample> sums(stride * feed.height);
    ParallelFor(feed.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            Sample* line = &sums[y * stride];
            const Sample* in = &feed.pixels[static_cast<size_t>(y) * w];
            double total[4] = {0, 0, 0, 0};  // doubles: long lines stay exact
            line[0] = Sample{{0, 0, 0, 0}};
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 4; ++c) {
                    total[c] += in[x].v[c];
                    line[x + 1].v[c] = static_cast<float>(total[c]);
                }
            }
        }
    });
    return sums;
}

// One layer: the disc of radius around each pixel with a share, summed line by
// line from the running sums, added into out with that share. Line dy of the disc covers
// x - e .. x + e with e = sqrt(radius^2 - dy^2): the whole pixels out to floor(e)
// and a share of the next ones, so small radii blur a little rather than not at
// all or a whole pixel; the lines just past the radius count with the share of it
// they reach.
// Which two layers each pixel mixes: layer first (-1: the feed itself; -2: none)
// with 1 - frac and the next with frac.
struct LayerMix {
    Scratch<int8_t> first;
    Scratch<float> frac;
    float Share(size_t i, int layer) const {
        return layer == first[i] ? 1.0f - frac[i] : layer == first[i] + 1 ? frac[i] : 0.0f;
    }
};

void DiscLayer(const Scratch<Sample>& sums, int w, int h, int layer, float radius,
               const LayerMix& mix, DiscMean mean, int threads, Scratch<Sample>* out) {
    const size_t stride = static_cast<size_t>(w) + 1;
    struct DiscLine {
        int dy;
        int half;
        float edge;
        float weight;
    };
    std::vector<DiscLine> disc;
    const int reach = static_cast<int>(std::floor(radius));
    for (int dy = -reach - 1; dy <= reach + 1; ++dy) {
        bool inside = std::abs(dy) <= reach;
        float weight = inside ? 1.0f : radius - reach;
        if (weight <= 0.0f) continue;
        float e = inside ? std::sqrt(std::max(0.0f, radius * radius - dy * dy)) : 0.0f;
        int half = static_cast<int>(std::floor(e));
        disc.push_back({dy, half, e - half, weight});
    }
    ParallelFor(h, threads, [&](int begin, int end) {
        std::vector<float> acc(static_cast<size_t>(w) * 4);
        std::vector<float> area(w);
        std::vector<float> shares(w);
        std::vector<std::pair<int, int>> runs;
        for (int y = begin; y < end; ++y) {
            float* want = &shares[0];
            for (int x = 0; x < w; ++x) want[x] = mix.Share(static_cast<size_t>(y) * w + x, layer);
            runs.clear();
            for (int x = 0; x < w;) {
                if (want[x] <= 0) {
                    ++x;
                    continue;
                }
                int start = x;
                while (x < w && want[x] > 0) ++x;
                runs.emplace_back(start, x);
            }
            if (runs.empty()) continue;
            std::fill(acc.begin(), acc.end(), 0.0f);
            std::fill(area.begin(), area.end(), 0.0f);
            for (const DiscLine& d : disc) {
                int sy = y + d.dy;
                if (sy < 0 || sy >= h) continue;
                const float* line = sums[sy * stride].v;
                const int hw = d.half;
                const float edge = d.edge;
                const float weight = d.weight;
                auto value = [&](int i, int c) {
                    return i < 0 || i >= w ? 0.0f : line[4 * (i + 1) + c] - line[4 * i + c];
                };
                auto clipped = [&](int x) {
                    const int r = std::min(w, x + hw + 1);
                    const int l = std::max(0, x - hw);
                    const float* right = line + 4 * r;
                    const float* left = line + 4 * l;
                    for (int c = 0; c < 4; ++c)
                        acc[4 * x + c] +=
                            weight * (right[c] - left[c] +
                                      edge * (value(x + hw + 1, c) + value(x - hw - 1, c)));
                    area[x] += weight * ((r - l) + edge * ((x + hw + 1 < w) + (x - hw - 1 >= 0)));
                };
                // Pixels whose disc line is clipped by the line's ends on either side;
                // between them plain differences of sums that the compiler vectorises.
                const int inner0 = std::min(w, hw + 1);
                const int inner1 = std::max(inner0, w - hw - 1);
                const float* right = line + 4 * (hw + 1);
                const float* left = line - 4 * hw;
                const float* past = line + 4 * (hw + 2);
                const float* before = line - 4 * (hw + 1);
                const float full = weight * (2 * hw + 1 + 2 * edge);
                float* a = acc.data();
                for (auto [r0, r1] : runs) {
                    const int m0 = std::clamp(inner0, r0, r1);
                    const int m1 = std::clamp(inner1, m0, r1);
                    for (int x = r0; x < m0; ++x) clipped(x);
                    for (int i = 4 * m0; i < 4 * m1; ++i)
                        a[i] += weight * (right[i] - left[i] +
                                          edge * (past[i] - right[i] + left[i] - before[i]));
                    for (int x = m0; x < m1; ++x) area[x] += full;
                    for (int x = m1; x < r1; ++x) clipped(x);
                }
            }
            Sample* o = &(*out)[static_cast<size_t>(y) * w];
            for (auto [r0, r1] : runs)
                for (int x = r0; x < r1; ++x) {
                    if (mean == DiscMean::kByWeight) {
                        const float total = acc[4 * x + 3];
                        const float norm = total > 0 ? want[x] / total : 0.0f;
                        for (int c = 0; c < 3; ++c) o[x].v[c] += acc[4 * x + c] * norm;
                        o[x].v[3] += total > 0 ? want[x] : 0.0f;
                    } else {
                        const float norm = want[x] / std::max(area[x], 1e-6f);
                        for (int c = 0; c < 4; ++c) o[x].v[c] += acc[4 * x + c] * norm;
                    }
                }
        }
    });
}

}  // namespace

Scratch<Sample> DiscBlur(const Feed& feed, const std::vector<float>& radius,
                             const std::vector<uint8_t>& wanted, float maxRadius, DiscMean mean,
                             int threads) {
    const int w = feed.width;
    const int h = feed.height;
    const size_t n = static_cast<size_t>(w) * h;
    const float step = std::max(maxRadius, 1e-3f) / kLayers;
    // Layer k has radius (k + 1) * step; a pixel at t = radius / step mixes the feed
    // itself and layer 0 under 1, layers t - 1 and t between, the last from kLayers.
    auto stepOf = [&](size_t i) { return std::min(radius[i] / step, static_cast<float>(kLayers)); };
    auto blurs = [&](size_t i) { return wanted[i] && radius[i] > 0 && maxRadius >= 0.05f; };
    Scratch<Sample> out(n);
    ParallelFor(h, threads, [&](int begin, int end) {
        for (size_t i = static_cast<size_t>(begin) * w; i < static_cast<size_t>(end) * w; ++i) {
            Sample own = feed.pixels[i];
            if (mean == DiscMean::kByWeight) {
                const float total = own.v[3];
                const float norm = total > 0 ? 1.0f / total : 0.0f;
                for (int c = 0; c < 3; ++c) own.v[c] *= norm;
                own.v[3] = total > 0 ? 1.0f : 0.0f;
            }
            const float keep = !blurs(i) ? 1.0f : std::max(0.0f, 1.0f - stepOf(i));
            for (int c = 0; c < 4; ++c) out[i].v[c] = own.v[c] * keep;
        }
    });
    if (maxRadius < 0.05f) return out;
    Scratch<Sample> sums = LineSums(feed, threads);
    LayerMix mix{Scratch<int8_t>(n), Scratch<float>(n)};
    std::vector<uint8_t> used(static_cast<size_t>(h) * (kLayers + 1), 0);
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (size_t i = static_cast<size_t>(y) * w; i < static_cast<size_t>(y + 1) * w; ++i) {
                int8_t first = -2;
                float frac = 0.0f;
                if (blurs(i)) {
                    const float t = stepOf(i);
                    if (t >= kLayers) {
                        first = kLayers - 1;
                    } else {
                        first = static_cast<int8_t>(static_cast<int>(t) - 1);
                        frac = t - std::floor(t);
                    }
                    if (first >= 0) used[static_cast<size_t>(y) * (kLayers + 1) + first] = 1;
                    if (frac > 0) used[static_cast<size_t>(y) * (kLayers + 1) + first + 1] = 1;
                }
                mix.first[i] = first;
                mix.frac[i] = frac;
            }
    });
    for (int k = 0; k < kLayers; ++k) {
        bool any = false;
        for (int y = 0; y < h && !any; ++y) any = used[static_cast<size_t>(y) * (kLayers + 1) + k] != 0;
        if (!any) continue;
        if (mean == DiscMean::kByWeight && k > 0) {
            // A wide disc gathers only from what spreads about as wide itself: a
            // nearly sharp thing in front of a far wall (a shoulder before a hedge)
            // does not spread over the wall by the wall's radius.
            Feed wide{w, h, Scratch<Sample>(n)};
            const float least = k - kGatherSlack;
            ParallelFor(h, threads, [&](int begin, int end) {
                for (size_t i = static_cast<size_t>(begin) * w; i < static_cast<size_t>(end) * w; ++i)
                    wide.pixels[i] = radius[i] / step >= least ? feed.pixels[i] : Sample{{0, 0, 0, 0}};
            });
            DiscLayer(LineSums(wide, threads), w, h, k, step * (k + 1), mix, mean, threads, &out);
            continue;
        }
        DiscLayer(sums, w, h, k, step * (k + 1), mix, mean, threads, &out);
    }
    if (mean == DiscMean::kByWeight) {
        // Where a layer found nothing wide enough to gather, the others make up its share.
        ParallelFor(h, threads, [&](int begin, int end) {
            for (size_t i = static_cast<size_t>(begin) * w; i < static_cast<size_t>(end) * w; ++i) {
                const float share = out[i].v[3];
                if (share <= 0.0f || share >= 1.0f) continue;
                for (int c = 0; c < 3; ++c) out[i].v[c] /= share;
                out[i].v[3] = 1.0f;
            }
        });
    }
    return out;
}

}  // namespace voalgo

namespace voalgo {

namespace {

// Fills the zero runs of count values step apart from the larger of their ends.
void FillRuns(float* v, int count, size_t step) {
    int last = -1;  // index of the last value above 0
    for (int i = 0; i <= count; ++i) {
        if (i < count && v[i * step] <= 0) continue;
        if (i - last > 1) {
            const float left = last >= 0 ? v[last * step] : 0.0f;
            const float right = i < count ? v[i * step] : 0.0f;
            const float fill = std::max(left, right);
            for (int k = last + 1; k < i; ++k) v[k * step] = fill;
        }
        last = i;
    }
}

}  // namespace

void FillRadius(std::vector<float>* radius, int width, int height, int threads) {
    float* r = radius->data();
    ParallelFor(height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) FillRuns(r + static_cast<size_t>(y) * width, width, 1);
    });
    ParallelFor(width, threads, [&](int begin, int end) {
        for (int x = begin; x < end; ++x) FillRuns(r + x, height, width);
    });
}

std::vector<float> SpreadRadius(const std::vector<float>& radius, int width, int height,
                                int reach, int threads) {
    std::vector<float> rows(radius.size()), out(radius.size());
    ParallelFor(height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float* in = radius.data() + static_cast<size_t>(y) * width;
            float* o = rows.data() + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                float m = 0.0f;
                for (int k = std::max(0, x - reach); k <= std::min(width - 1, x + reach); ++k)
                    m = std::max(m, in[k]);
                o[x] = m;
            }
        }
    });
    ParallelFor(height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float* o = out.data() + static_cast<size_t>(y) * width;
            std::fill(o, o + width, 0.0f);
            for (int k = std::max(0, y - reach); k <= std::min(height - 1, y + reach); ++k) {
                const float* in = rows.data() + static_cast<size_t>(k) * width;
                for (int x = 0; x < width; ++x) o[x] = std::max(o[x], in[x]);
            }
        }
    });
    return out;
}

}  // namespace voalgo
