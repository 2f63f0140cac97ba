#include "stereo_matcher.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo_parallel.h"

namespace voalgo {

namespace {

constexpr uint8_t kInvalidCost = 24;  // a 5x5 census differs in at most 24 bits

// Set bits of a census difference; plain bit arithmetic, as the library is built for
// processors without a popcount instruction.
inline uint8_t CountBits(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return static_cast<uint8_t>((v * 0x01010101u) >> 24);
}

// The aux luma resampled onto the main image's matching grid; valid marks the
// pixels the aux actually covers.
void PlaceAux(const PlaneView& aux, const AuxPlacement& placement, int mainWidth, int mainHeight,
              const Gray& mainSmall, int threads, Gray* out, std::vector<uint8_t>* valid) {
    const int mw = mainSmall.width;
    const int mh = mainSmall.height;
    float f = static_cast<float>(mainWidth) / mw;
    float fy = static_cast<float>(mainHeight) / mh;
    float kx = static_cast<float>(mainWidth) / aux.width * placement.scale;
    float ky = static_cast<float>(mainHeight) / aux.height * placement.scale;
    // Bring the aux to the matching scale first so that sampling does not alias.
    Gray auxMid;
    int midW = std::max(1, static_cast<int>(std::lround(aux.width * kx / f)));
    int midH = std::max(1, static_cast<int>(std::lround(aux.height * ky / fy)));
    auxMid.Resize(midW, midH);
    ResizePlane(aux, &auxMid, threads);
    float rx = static_cast<float>(midW) / aux.width;
    float ry = static_cast<float>(midH) / aux.height;

    out->Resize(mw, mh);
    valid->assign(static_cast<size_t>(mw) * mh, 0);
    ParallelFor(mh, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float ay = ((y + 0.5f) * fy - placement.offsetY) / ky * ry - 0.5f;
            for (int x = 0; x < mw; ++x) {
                float ax = ((x + 0.5f) * f - placement.offsetX) / kx * rx - 0.5f;
                bool inside = ax >= -0.5f && ay >= -0.5f && ax <= midW - 0.5f && ay <= midH - 0.5f;
                float cx = std::clamp(ax, 0.0f, midW - 1.0f);
                float cy = std::clamp(ay, 0.0f, midH - 1.0f);
                int x0 = static_cast<int>(cx);
                int y0 = static_cast<int>(cy);
                int x1 = std::min(x0 + 1, midW - 1);
                int y1 = std::min(y0 + 1, midH - 1);
                float wx = cx - x0;
                float wy = cy - y0;
                float top = auxMid.Row(y0)[x0] * (1 - wx) + auxMid.Row(y0)[x1] * wx;
                float bottom = auxMid.Row(y1)[x0] * (1 - wx) + auxMid.Row(y1)[x1] * wx;
                out->Row(y)[x] = static_cast<uint8_t>(top * (1 - wy) + bottom * wy + 0.5f);
                (*valid)[static_cast<size_t>(y) * mw + x] = inside ? 1 : 0;
            }
        }
    });
}

void Mirror(Gray* image) {
    for (int y = 0; y < image->height; ++y)
        std::reverse(image->Row(y), image->Row(y) + image->width);
}

std::vector<uint32_t> Census(const Gray& image, int threads) {
    const int w = image.width;
    const int h = image.height;
    std::vector<uint32_t> census(static_cast<size_t>(w) * h, 0);
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t centre = image.Row(y)[x];
                uint32_t bits = 0;
                for (int dy = -2; dy <= 2; ++dy) {
                    const uint8_t* row = image.Row(std::clamp(y + dy, 0, h - 1));
                    for (int dx = -2; dx <= 2; ++dx) {
                        if (dx == 0 && dy == 0) continue;
                        bits = (bits << 1) | (row[std::clamp(x + dx, 0, w - 1)] < centre ? 1u : 0u);
                    }
                }
                census[static_cast<size_t>(y) * w + x] = bits;
            }
        }
    });
    return census;
}

// Path costs stay far below 2^14 (census cost + larger penalty), so 16-bit signed
// lanes hold them and their four-path sum, and the loops vectorise.
using PathCost = int16_t;
constexpr PathCost kFarCost = 0x3FFF;

// One step of semi-global aggregation: the path cost at this pixel from the
// previous pixel's path costs along the path direction, added into sum. previous
// and current hold disparities + 2 entries, the first and last kFarCost, so the
// end disparities need no test.
inline void AggregateStep(const uint8_t* cost, const PathCost* previous, PathCost* current,
                          PathCost* sum, int disparities, PathCost p1, PathCost p2) {
    PathCost minPrevious = kFarCost;
    for (int d = 1; d <= disparities; ++d) minPrevious = std::min(minPrevious, previous[d]);
    const PathCost jump = static_cast<PathCost>(minPrevious + p2);
    for (int d = 1; d <= disparities; ++d) {
        PathCost near = std::min(previous[d - 1], previous[d + 1]);
        PathCost best = std::min(previous[d], std::min(static_cast<PathCost>(near + p1), jump));
        PathCost value = static_cast<PathCost>(cost[d - 1] + best - minPrevious);
        current[d] = value;
        sum[d - 1] = static_cast<PathCost>(sum[d - 1] + value);
    }
}

inline void StartPath(const uint8_t* cost, PathCost* current, PathCost* sum, int disparities) {
    current[0] = current[disparities + 1] = kFarCost;
    for (int d = 1; d <= disparities; ++d) {
        current[d] = cost[d - 1];
        sum[d - 1] = static_cast<PathCost>(sum[d - 1] + cost[d - 1]);
    }
}

// Sums the path costs of the four axis paths into sum (width x height x disparities).
void AggregateCosts(const std::vector<uint8_t>& cost, int w, int h, int disparities,
                    const StereoConfig& config, std::vector<PathCost>* sum) {
    const PathCost p1 = static_cast<PathCost>(config.penaltySmall);
    const PathCost p2 = static_cast<PathCost>(std::max(config.penaltyLarge, config.penaltySmall));
    const size_t D = static_cast<size_t>(disparities);
    const size_t slot = D + 2;
    sum->assign(static_cast<size_t>(w) * h * D, 0);
    // Left-right and right-left along each line.
    ParallelFor(h, config.threads, [&](int begin, int end) {
        std::vector<PathCost> previous(slot, kFarCost), current(slot, kFarCost);
        for (int y = begin; y < end; ++y) {
            for (int direction = 0; direction < 2; ++direction) {
                for (int i = 0; i < w; ++i) {
                    int x = direction == 0 ? i : w - 1 - i;
                    size_t at = (static_cast<size_t>(y) * w + x) * D;
                    if (i == 0)
                        StartPath(&cost[at], current.data(), &(*sum)[at], disparities);
                    else
                        AggregateStep(&cost[at], previous.data(), current.data(), &(*sum)[at],
                                      disparities, p1, p2);
                    std::swap(previous, current);
                }
            }
        }
    });
    // Top-down and bottom-up, a band of columns per thread.
    ParallelFor(w, config.threads, [&](int begin, int end) {
        const size_t band = static_cast<size_t>(end - begin);
        std::vector<PathCost> previous(band * slot, kFarCost), current(band * slot, kFarCost);
        for (int direction = 0; direction < 2; ++direction) {
            for (int i = 0; i < h; ++i) {
                int y = direction == 0 ? i : h - 1 - i;
                for (int x = begin; x < end; ++x) {
                    size_t at = (static_cast<size_t>(y) * w + x) * D;
                    PathCost* cur = &current[(x - begin) * slot];
                    if (i == 0)
                        StartPath(&cost[at], cur, &(*sum)[at], disparities);
                    else
                        AggregateStep(&cost[at], &previous[(x - begin) * slot], cur, &(*sum)[at],
                                      disparities, p1, p2);
                }
                std::swap(previous, current);
            }
        }
    });
}

// First disparity of the lowest cost.
inline int ArgMin(const PathCost* costs, int disparities) {
    PathCost lowest = costs[0];
    for (int d = 1; d < disparities; ++d) lowest = std::min(lowest, costs[d]);
    int d = 0;
    while (costs[d] != lowest) ++d;
    return d;
}

// Median of nine values by a fixed exchange network.
inline float Median9(float* p) {
    auto order = [p](int a, int b) {
        float low = std::min(p[a], p[b]);
        p[b] = std::max(p[a], p[b]);
        p[a] = low;
    };
    order(1, 2), order(4, 5), order(7, 8), order(0, 1), order(3, 4), order(6, 7);
    order(1, 2), order(4, 5), order(7, 8), order(0, 3), order(5, 8), order(4, 7);
    order(3, 6), order(1, 4), order(2, 5), order(4, 7), order(4, 2), order(6, 4);
    order(4, 2);
    return p[4];
}

// Sub-pixel minimum of a cost curve around its integer minimum best.
float Refine(const PathCost* costs, int best, int disparities) {
    if (best <= 0 || best >= disparities - 1) return static_cast<float>(best);
    float left = costs[best - 1];
    float centre = costs[best];
    float right = costs[best + 1];
    float denominator = left - 2 * centre + right;
    if (denominator <= 0) return static_cast<float>(best);
    return best + std::clamp(0.5f * (left - right) / denominator, -0.5f, 0.5f);
}

void MedianFilter3(std::vector<float>* values, int w, int h, int threads) {
    const std::vector<float> source = *values;
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            for (int x = 0; x < w; ++x) {
                float window[9];
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        int sx = x + dx;
                        int sy = y + dy;
                        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                        float v = source[static_cast<size_t>(sy) * w + sx];
                        if (v >= 0) window[n++] = v;
                    }
                }
                float& out = (*values)[static_cast<size_t>(y) * w + x];
                if (out < 0 || n < 5) continue;  // keep holes and sparse outliers for filling
                std::nth_element(window, window + n / 2, window + n);
                out = window[n / 2];
            }
        }
    });
}

// Fills unknown runs of one line (stepping by step) with the farther of the two
// known neighbours: the gaps are mostly occluded background.
void FillLine(float* values, int count, size_t step) {
    int i = 0;
    while (i < count) {
        if (values[i * step] >= 0) {
            ++i;
            continue;
        }
        int start = i;
        while (i < count && values[i * step] < 0) ++i;
        float left = start > 0 ? values[(start - 1) * step] : -1.0f;
        float right = i < count ? values[i * step] : -1.0f;
        float fill = (left >= 0 && right >= 0) ? std::min(left, right) : std::max(left, right);
        if (fill < 0) continue;
        for (int k = start; k < i; ++k) values[k * step] = fill;
    }
}

void FillHoles(std::vector<float>* values, int w, int h) {
    for (int y = 0; y < h; ++y) FillLine(values->data() + static_cast<size_t>(y) * w, w, 1);
    for (int x = 0; x < w; ++x) FillLine(values->data() + x, h, static_cast<size_t>(w));
}

// Joint bilateral upsampling of low (matching grid) onto the guide's grid.
void Upsample(const std::vector<float>& low, const Gray& lowGuide, const Gray& guide,
              float toMainPixels, int threads, DisparityMap* out) {
    const int lw = lowGuide.width;
    const int lh = lowGuide.height;
    out->width = guide.width;
    out->height = guide.height;
    out->disparity.assign(static_cast<size_t>(guide.width) * guide.height, -1.0f);
    float sx = static_cast<float>(lw) / guide.width;
    float sy = static_cast<float>(lh) / guide.height;
    float rangeWeight[256];
    for (int i = 0; i < 256; ++i) rangeWeight[i] = std::exp(-(i * i) / (2.0f * 12.0f * 12.0f));
    // The spatial weight exp(-(dx^2 + dy^2) / 2) splits into a column and a line
    // factor: four of each per position, worked out once per column and per line.
    struct Taps {
        int first;  // first of the four matching-grid samples
        float weight[4];
    };
    auto taps = [](int count, float scale, int gridSize) {
        std::vector<Taps> all(count);
        for (int i = 0; i < count; ++i) {
            float at = (i + 0.5f) * scale - 0.5f;
            Taps& t = all[i];
            t.first = static_cast<int>(std::floor(at)) - 1;
            for (int k = 0; k < 4; ++k) {
                int q = t.first + k;
                float d = q - at;
                t.weight[k] = q < 0 || q >= gridSize ? 0.0f : std::exp(-0.5f * d * d);
            }
        }
        return all;
    };
    const std::vector<Taps> columns = taps(guide.width, sx, lw);
    const std::vector<Taps> lines = taps(guide.height, sy, lh);
    ParallelFor(guide.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const Taps& ty = lines[y];
            for (int x = 0; x < guide.width; ++x) {
                const Taps& tx = columns[x];
                int g = guide.Row(y)[x];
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
                        float v = values[qx];
                        if (v < 0) continue;
                        float w =
                            ty.weight[j] * tx.weight[i] * rangeWeight[std::abs(g - shades[qx])];
                        total += w * v;
                        weight += w;
                    }
                }
                if (weight > 1e-6f)
                    out->disparity[static_cast<size_t>(y) * guide.width + x] =
                        total / weight * toMainPixels;
            }
        }
    });
}

// Lowest and highest known value within radius of every sample (separable: rows,
// then columns); low > high where nothing is known.
void WindowRange(const std::vector<float>& values, int w, int h, int radius, int threads,
                 std::vector<float>* low, std::vector<float>* high) {
    std::vector<float> rowLow(values.size()), rowHigh(values.size());
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float* row = &values[static_cast<size_t>(y) * w];
            for (int x = 0; x < w; ++x) {
                float lo = std::numeric_limits<float>::max(), hi = -1.0f;
                for (int q = std::max(0, x - radius); q <= std::min(w - 1, x + radius); ++q) {
                    if (row[q] < 0) continue;
                    lo = std::min(lo, row[q]);
                    hi = std::max(hi, row[q]);
                }
                rowLow[static_cast<size_t>(y) * w + x] = lo;
                rowHigh[static_cast<size_t>(y) * w + x] = hi;
            }
        }
    });
    low->assign(values.size(), 0.0f);
    high->assign(values.size(), 0.0f);
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            for (int x = 0; x < w; ++x) {
                float lo = std::numeric_limits<float>::max(), hi = -1.0f;
                for (int q = std::max(0, y - radius); q <= std::min(h - 1, y + radius); ++q) {
                    lo = std::min(lo, rowLow[static_cast<size_t>(q) * w + x]);
                    hi = std::max(hi, rowHigh[static_cast<size_t>(q) * w + x]);
                }
                (*low)[static_cast<size_t>(y) * w + x] = lo;
                (*high)[static_cast<size_t>(y) * w + x] = hi;
            }
        }
    });
}

// Matching windows blur a depth jump into a ramp a few matching pixels wide. Near a
// jump (the values within radius spread more than jump), each sample takes the side,
// near or far, whose settled samples (the outer tenths of the spread, not the ramp)
// look most like it in the guide, and that side's weighted mean: the outline moves
// onto the picture's own edge.
void SnapEdges(const Gray& guide, int radius, float jump, int threads, DisparityMap* map) {
    const int w = map->width;
    const int h = map->height;
    const std::vector<float> source = map->disparity;
    std::vector<float> low, high;
    WindowRange(source, w, h, radius, threads, &low, &high);
    float rangeWeight[256];
    for (int i = 0; i < 256; ++i) rangeWeight[i] = std::exp(-(i * i) / (2.0f * 10.0f * 10.0f));
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const int y0 = std::max(0, y - radius), y1 = std::min(h - 1, y + radius);
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                if (high[i] < 0 || high[i] - low[i] <= jump) continue;
                const float farTop = low[i] + 0.1f * (high[i] - low[i]);
                const float nearBottom = high[i] - 0.1f * (high[i] - low[i]);
                const int x0 = std::max(0, x - radius), x1 = std::min(w - 1, x + radius);
                const int g = guide.Row(y)[x];
                float weight[2] = {0, 0}, total[2] = {0, 0};
                for (int qy = y0; qy <= y1; ++qy) {
                    const float* row = &source[static_cast<size_t>(qy) * w];
                    const uint8_t* shade = guide.Row(qy);
                    for (int qx = x0; qx <= x1; ++qx) {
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
        }
    });
}

}  // namespace

void ComputeDisparity(const PlaneView& main, const PlaneView& aux, const AuxPlacement& placement,
                      const StereoConfig& config, int mapWidth, int mapHeight, DisparityMap* out) {
    const int mw = std::max(8, std::min(config.matchWidth, main.width));
    const int mh = std::max(
        8, static_cast<int>(std::lround(static_cast<double>(main.height) * mw / main.width)));
    const int D = std::max(2, std::min(config.maxDisparity, mw / 2));
    const int threads = std::max(1, config.threads);

    Gray mainSmall, auxSmall;
    mainSmall.Resize(mw, mh);
    ResizePlane(main, &mainSmall, threads);
    std::vector<uint8_t> auxValid;
    PlaceAux(aux, placement, main.width, main.height, mainSmall, threads, &auxSmall, &auxValid);
    if (config.mirrored) {
        Mirror(&mainSmall);
        Mirror(&auxSmall);
        for (int y = 0; y < mh; ++y)
            std::reverse(auxValid.begin() + static_cast<size_t>(y) * mw,
                         auxValid.begin() + static_cast<size_t>(y + 1) * mw);
    }

    std::vector<uint32_t> censusMain = Census(mainSmall, threads);
    std::vector<uint32_t> censusAux = Census(auxSmall, threads);
    std::vector<uint8_t> cost(static_cast<size_t>(mw) * mh * D);
    ParallelFor(mh, threads, [&](int begin, int end) {
        // The aux line reversed, so that aux columns x - d for rising d lie forward
        // in memory and the loop over d vectorises.
        std::vector<uint32_t> auxBits(mw);
        std::vector<uint8_t> auxSeen(mw);
        for (int y = begin; y < end; ++y) {
            const size_t row = static_cast<size_t>(y) * mw;
            for (int x = 0; x < mw; ++x) {
                auxBits[mw - 1 - x] = censusAux[row + x];
                auxSeen[mw - 1 - x] = auxValid[row + x];
            }
            for (int x = 0; x < mw; ++x) {
                uint8_t* c = &cost[(row + x) * D];
                const uint32_t bits = censusMain[row + x];
                const uint32_t* other = &auxBits[mw - 1 - x];  // other[d]: aux column x - d
                const uint8_t* seen = &auxSeen[mw - 1 - x];
                const int reach = std::min(D, x + 1);  // aux columns left of 0 do not exist
                for (int d = 0; d < reach; ++d)
                    c[d] = seen[d] ? CountBits(bits ^ other[d]) : kInvalidCost;
                for (int d = reach; d < D; ++d) c[d] = kInvalidCost;
            }
        }
    });
    std::vector<PathCost> sum;
    AggregateCosts(cost, mw, mh, D, config, &sum);
    cost.clear();
    cost.shrink_to_fit();

    // Winner-takes-all for the main view, and for the aux view from the same sums,
    // then keep only the main disparities the aux view agrees with.
    std::vector<float> disparity(static_cast<size_t>(mw) * mh, -1.0f);
    ParallelFor(mh, threads, [&](int begin, int end) {
        // The aux view's best disparity per aux column, kept reversed (entry
        // mw - 1 - xa) so that columns x - d for rising d lie forward in memory.
        std::vector<PathCost> auxCost(mw), auxBest(mw);
        for (int y = begin; y < end; ++y) {
            const size_t row = static_cast<size_t>(y) * mw;
            // Aux column xa meets main column xa + d. Visiting d in rising order per
            // column keeps the smallest d among equal costs.
            std::fill(auxCost.begin(), auxCost.end(), std::numeric_limits<PathCost>::max());
            for (int x = 0; x < mw; ++x) {
                const PathCost* s = &sum[(row + x) * D];
                PathCost* columnCost = &auxCost[mw - 1 - x];  // [d]: aux column x - d
                PathCost* columnBest = &auxBest[mw - 1 - x];
                for (int d = 0, reach = std::min(D, x + 1); d < reach; ++d) {
                    bool better = s[d] < columnCost[d];
                    columnCost[d] = better ? s[d] : columnCost[d];
                    columnBest[d] = better ? static_cast<PathCost>(d) : columnBest[d];
                }
            }
            for (int x = 0; x < mw; ++x) {
                const PathCost* s = &sum[(row + x) * D];
                int best = ArgMin(s, D);
                int xa = x - best;
                if (xa < 0 || !auxValid[row + xa]) continue;
                if (std::abs(auxBest[mw - 1 - xa] - best) > config.lrTolerance) continue;
                disparity[row + x] = Refine(s, best, D);
            }
        }
    });
    sum.clear();
    sum.shrink_to_fit();

    MedianFilter3(&disparity, mw, mh, threads);
    FillHoles(&disparity, mw, mh);
    if (config.mirrored) {
        for (int y = 0; y < mh; ++y)
            std::reverse(disparity.begin() + static_cast<size_t>(y) * mw,
                         disparity.begin() + static_cast<size_t>(y + 1) * mw);
        Mirror(&mainSmall);
    }

    Gray guide;
    guide.Resize(mapWidth, mapHeight);
    ResizePlane(main, &guide, threads);
    Upsample(disparity, mainSmall, guide, static_cast<float>(main.width) / mw, threads, out);
    // The window reaches past the ramp on either side: six matching pixels.
    const int radius = std::max(1, static_cast<int>(std::lround(6.0 * mapWidth / mw)));
    const float jump = 4.0f * main.width / 1000.0f;  // main pixels, as the map holds
    SnapEdges(guide, radius, jump, threads, out);
}

}  // namespace voalgo
