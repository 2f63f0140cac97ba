#include "stereo_matcher.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo_parallel.h"

namespace voalgo {

namespace {

constexpr uint8_t kInvalidCost = 24;  // a 5x5 census differs in at most 24 bits

// Set bits of a census difference; plain bit arithmetic, as the library is built for
// processors without a popcount instruction. Shifts and adds only, so that the loop
// over disparities vectorises on any SIMD unit.
inline uint8_t CountBits(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    v = v + (v >> 8);
    v = v + (v >> 16);
    return static_cast<uint8_t>(v & 0x3F);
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

// 5x5 census of every pixel (24 bits: is the neighbour darker than the centre).
// The image is read through a copy with two replicated pixels on every side, so
// the inner loop has no edge tests.
std::vector<uint32_t> Census(const Gray& image, int threads) {
    const int w = image.width;
    const int h = image.height;
    const int pw = w + 4;
    std::vector<uint8_t> padded(static_cast<size_t>(pw) * (h + 4));
    for (int y = -2; y < h + 2; ++y) {
        const uint8_t* source = image.Row(std::clamp(y, 0, h - 1));
        uint8_t* line = &padded[static_cast<size_t>(y + 2) * pw];
        line[0] = line[1] = source[0];
        std::copy(source, source + w, line + 2);
        line[w + 2] = line[w + 3] = source[w - 1];
    }
    std::vector<uint32_t> census(static_cast<size_t>(w) * h);
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const uint8_t* rows[5];
            for (int k = 0; k < 5; ++k) rows[k] = &padded[static_cast<size_t>(y + k) * pw];
            uint32_t* out = &census[static_cast<size_t>(y) * w];
            for (int x = 0; x < w; ++x) {
                const uint8_t centre = rows[2][x + 2];
                uint32_t bits = 0;
                for (int k = 0; k < 5; ++k) {
                    for (int dx = 0; dx < 5; ++dx) {
                        if (k == 2 && dx == 2) continue;
                        bits = (bits << 1) | (rows[k][x + dx] < centre ? 1u : 0u);
                    }
                }
                out[x] = bits;
            }
        }
    });
    return census;
}

// Matching costs worked out line by line where they are needed, instead of a
// stored cost volume: the aggregation passes are bound by memory, not by these.
class CensusCosts {
public:
    CensusCosts(const Gray& main, const Gray& aux, const std::vector<uint8_t>& auxValid,
                int disparities, int threads)
        : width_(main.width), disparities_(disparities), main_(Census(main, threads)) {
        // The aux lines reversed, so that aux columns x - d for rising d lie forward
        // in memory and the loop over d vectorises.
        auxReversed_ = Census(aux, threads);
        auxSeenReversed_ = auxValid;
        for (int y = 0; y < main.height; ++y) {
            const size_t row = static_cast<size_t>(y) * width_;
            std::reverse(auxReversed_.begin() + row, auxReversed_.begin() + row + width_);
            std::reverse(auxSeenReversed_.begin() + row, auxSeenReversed_.begin() + row + width_);
        }
    }

    // Costs of main columns [begin, end) of line y, disparities consecutive per column.
    // kFixed, when not 0, is the disparity count known while compiling.
    template <int kFixed>
    void Line(int y, int begin, int end, uint8_t* cost) const {
        const int D = kFixed != 0 ? kFixed : disparities_;
        const size_t row = static_cast<size_t>(y) * width_;
        for (int x = begin; x < end; ++x, cost += D) {
            const uint32_t bits = main_[row + x];
            // [d]: aux column x - d. Restricted, as byte stores may otherwise alias them.
            const uint32_t* __restrict other = &auxReversed_[row + width_ - 1 - x];
            const uint8_t* __restrict seen = &auxSeenReversed_[row + width_ - 1 - x];
            uint8_t* __restrict out = cost;
            const int reach = std::min(D, x + 1);  // aux columns left of 0 do not exist
            for (int d = 0; d < reach; ++d) {
                const uint8_t bitsApart = CountBits(bits ^ other[d]);
                out[d] = seen[d] ? bitsApart : kInvalidCost;
            }
            for (int d = reach; d < D; ++d) out[d] = kInvalidCost;
        }
    }

private:
    int width_;
    int disparities_;
    std::vector<uint32_t> main_;
    std::vector<uint32_t> auxReversed_;
    std::vector<uint8_t> auxSeenReversed_;
};

// Path costs stay far below 2^14 (census cost + larger penalty), so 16-bit signed
// lanes hold them and their four-path sum, and the loops vectorise.
using PathCost = int16_t;
constexpr PathCost kFarCost = 0x3FFF;

// One step of semi-global aggregation: the path cost at this pixel from the
// previous pixel's path costs along the path direction. previous and current hold
// disparities + 2 entries, the first and last kFarCost, so the end disparities
// need no test.
template <int kFixed>
inline void AggregateStep(const uint8_t* cost, const PathCost* previous, PathCost* current,
                          int count, PathCost p1, PathCost p2) {
    const int disparities = kFixed != 0 ? kFixed : count;
    PathCost minPrevious = kFarCost;
    for (int d = 1; d <= disparities; ++d) minPrevious = std::min(minPrevious, previous[d]);
    const PathCost jump = static_cast<PathCost>(minPrevious + p2);
    for (int d = 1; d <= disparities; ++d) {
        PathCost near = std::min(previous[d - 1], previous[d + 1]);
        PathCost best = std::min(previous[d], std::min(static_cast<PathCost>(near + p1), jump));
        current[d] = static_cast<PathCost>(cost[d - 1] + best - minPrevious);
    }
}

template <int kFixed>
inline void StartPath(const uint8_t* cost, PathCost* current, int count) {
    const int disparities = kFixed != 0 ? kFixed : count;
    current[0] = current[disparities + 1] = kFarCost;
    for (int d = 1; d <= disparities; ++d) current[d] = cost[d - 1];
}

// out = a + b (both paths hold the padded entries 1..disparities).
template <int kFixed>
inline void SumPaths(const PathCost* a, const PathCost* b, PathCost* out, int count) {
    const int disparities = kFixed != 0 ? kFixed : count;
    for (int d = 0; d < disparities; ++d) out[d] = static_cast<PathCost>(a[d + 1] + b[d + 1]);
}

// out = base + a + b (both paths padded as above).
template <int kFixed>
inline void AddPaths(const PathCost* base, const PathCost* a, const PathCost* b, PathCost* out,
                     int count) {
    const int disparities = kFixed != 0 ? kFixed : count;
    for (int d = 0; d < disparities; ++d)
        out[d] = static_cast<PathCost>(base[d] + a[d + 1] + b[d + 1]);
}

// First disparity of the lowest cost.
template <int kFixed>
inline int ArgMin(const PathCost* costs, int count) {
    const int disparities = kFixed != 0 ? kFixed : count;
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

// Lines a stripe's vertical paths start outside it: by then they have settled.
constexpr int kWarmUpLines = 24;

// Winner-takes-all on the four-path sums of line y, for the main view and for the
// aux view from the same sums: keeps only the main disparities the aux view agrees
// with (sub-pixel, in matching pixels; -1 elsewhere). auxCost and auxBest hold mw
// entries of scratch.
template <int kFixed>
void DecideLine(const PathCost* sums, int y, int mw, int D, const std::vector<uint8_t>& auxValid,
                int tolerance, PathCost* auxCost, PathCost* auxBest, float* disparity) {
    if (kFixed != 0) D = kFixed;
    const size_t row = static_cast<size_t>(y) * mw;
    // The aux view's best disparity per aux column, kept reversed (entry mw - 1 - xa)
    // so that columns x - d for rising d lie forward in memory. Aux column xa meets
    // main column xa + d; visiting d in rising order keeps the smallest d among
    // equal costs.
    std::fill(auxCost, auxCost + mw, std::numeric_limits<PathCost>::max());
    for (int x = 0; x < mw; ++x) {
        const PathCost* s = &sums[static_cast<size_t>(x) * D];
        PathCost* columnCost = &auxCost[mw - 1 - x];  // [d]: aux column x - d
        PathCost* columnBest = &auxBest[mw - 1 - x];
        for (int d = 0, reach = std::min(D, x + 1); d < reach; ++d) {
            bool better = s[d] < columnCost[d];
            columnCost[d] = better ? s[d] : columnCost[d];
            columnBest[d] = better ? static_cast<PathCost>(d) : columnBest[d];
        }
    }
    for (int x = 0; x < mw; ++x) {
        const PathCost* s = &sums[static_cast<size_t>(x) * D];
        int best = ArgMin<kFixed>(s, D);
        int xa = x - best;
        if (xa < 0 || !auxValid[row + xa]) continue;
        if (std::abs(auxBest[mw - 1 - xa] - best) > tolerance) continue;
        disparity[row + x] = Refine(s, best, D);
    }
}

// Semi-global matching along four paths, the image in stripes of lines, one per
// thread. Going down a stripe, the left-right and top-down path costs of every
// pixel are summed; going back up, the right-left and bottom-up ones complete the
// sums of a line, and the line is decided at once. The two paths of a pass are
// independent chains, which the processor overlaps. A stripe's vertical paths
// start kWarmUpLines beyond it.
template <int kFixed>
void MatchLines(const CensusCosts& costs, const std::vector<uint8_t>& auxValid, int mw, int mh,
                int D, const StereoConfig& config, std::vector<float>* disparity) {
    if (kFixed != 0) D = kFixed;
    const PathCost p1 = static_cast<PathCost>(config.penaltySmall);
    const PathCost p2 = static_cast<PathCost>(std::max(config.penaltyLarge, config.penaltySmall));
    const size_t slot = static_cast<size_t>(D) + 2;
    const size_t lineSize = static_cast<size_t>(mw) * D;
    ParallelFor(mh, config.threads, [&](int begin, int end) {
        const int first = std::max(0, begin - kWarmUpLines);
        const int last = std::min(mh, end + kWarmUpLines);
        std::vector<PathCost> down(static_cast<size_t>(end - begin) * lineSize);
        std::vector<PathCost> sums(lineSize);
        std::vector<uint8_t> cost(lineSize);
        std::vector<PathCost> horizontal(2 * slot, kFarCost);
        std::vector<PathCost> vertical(2 * mw * slot, kFarCost);
        std::vector<PathCost> auxCost(mw), auxBest(mw);
        for (int pass = 0; pass < 2; ++pass) {
            const bool goingDown = pass == 0;
            PathCost* verticalPrevious = vertical.data();
            PathCost* verticalCurrent = vertical.data() + mw * slot;
            const int from = goingDown ? first : last - 1;
            const int to = goingDown ? end : begin - 1;
            for (int y = from; y != to; y += goingDown ? 1 : -1) {
                costs.Line<kFixed>(y, 0, mw, cost.data());
                const bool inside = y >= begin && y < end;
                PathCost* stored =
                    inside ? &down[static_cast<size_t>(y - begin) * lineSize] : nullptr;
                PathCost* horizontalPrevious = horizontal.data();
                PathCost* horizontalCurrent = horizontal.data() + slot;
                for (int i = 0; i < mw; ++i) {
                    const int x = goingDown ? i : mw - 1 - i;
                    const size_t at = static_cast<size_t>(x) * D;
                    const uint8_t* c = &cost[at];
                    PathCost* v = &verticalCurrent[x * slot];
                    if (y == from)
                        StartPath<kFixed>(c, v, D);
                    else
                        AggregateStep<kFixed>(c, &verticalPrevious[x * slot], v, D, p1, p2);
                    if (!inside) continue;
                    if (i == 0)
                        StartPath<kFixed>(c, horizontalCurrent, D);
                    else
                        AggregateStep<kFixed>(c, horizontalPrevious, horizontalCurrent, D, p1, p2);
                    if (goingDown)
                        SumPaths<kFixed>(horizontalCurrent, v, &stored[at], D);
                    else
                        AddPaths<kFixed>(&stored[at], horizontalCurrent, v, &sums[at], D);
                    std::swap(horizontalPrevious, horizontalCurrent);
                }
                std::swap(verticalPrevious, verticalCurrent);
                if (inside && !goingDown)
                    DecideLine<kFixed>(sums.data(), y, mw, D, auxValid, config.lrTolerance,
                                       auxCost.data(), auxBest.data(), disparity->data());
            }
        }
    });
}

void MedianFilter3(std::vector<float>* values, int w, int h, int threads) {
    const std::vector<float> source = *values;
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            for (int x = 0; x < w; ++x) {
                float& out = (*values)[static_cast<size_t>(y) * w + x];
                if (out < 0) continue;  // holes stay for filling
                float window[9];
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    const int sy = y + dy;
                    if (sy < 0 || sy >= h) continue;
                    const float* row = &source[static_cast<size_t>(sy) * w];
                    for (int sx = std::max(0, x - 1); sx <= std::min(w - 1, x + 1); ++sx)
                        if (row[sx] >= 0) window[n++] = row[sx];
                }
                if (n == 9) {
                    out = Median9(window);
                } else if (n >= 5) {  // sparse outliers stay for filling
                    std::nth_element(window, window + n / 2, window + n);
                    out = window[n / 2];
                }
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
// then columns); low > high where nothing is known. Both passes run along whole
// lines, one window offset at a time, so they vectorise.
void WindowRange(const std::vector<float>& values, int w, int h, int radius, int threads,
                 std::vector<float>* low, std::vector<float>* high) {
    constexpr float kNone = std::numeric_limits<float>::max();
    std::vector<float> rowLow(values.size()), rowHigh(values.size());
    ParallelFor(h, threads, [&](int begin, int end) {
        // The line with radius unknown samples on either side: unknown is kNone for
        // the lowest value and -1 for the highest.
        std::vector<float> forLow(w + 2 * radius, kNone), forHigh(w + 2 * radius, -1.0f);
        for (int y = begin; y < end; ++y) {
            const float* row = &values[static_cast<size_t>(y) * w];
            for (int x = 0; x < w; ++x) {
                forLow[radius + x] = row[x] < 0 ? kNone : row[x];
                forHigh[radius + x] = row[x] < 0 ? -1.0f : row[x];
            }
            float* lo = &rowLow[static_cast<size_t>(y) * w];
            float* hi = &rowHigh[static_cast<size_t>(y) * w];
            std::fill(lo, lo + w, kNone);
            std::fill(hi, hi + w, -1.0f);
            for (int offset = 0; offset <= 2 * radius; ++offset) {
                const float* a = &forLow[offset];
                const float* b = &forHigh[offset];
                for (int x = 0; x < w; ++x) {
                    lo[x] = std::min(lo[x], a[x]);
                    hi[x] = std::max(hi[x], b[x]);
                }
            }
        }
    });
    low->assign(values.size(), kNone);
    high->assign(values.size(), -1.0f);
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float* lo = &(*low)[static_cast<size_t>(y) * w];
            float* hi = &(*high)[static_cast<size_t>(y) * w];
            for (int q = std::max(0, y - radius); q <= std::min(h - 1, y + radius); ++q) {
                const float* a = &rowLow[static_cast<size_t>(q) * w];
                const float* b = &rowHigh[static_cast<size_t>(q) * w];
                for (int x = 0; x < w; ++x) {
                    lo[x] = std::min(lo[x], a[x]);
                    hi[x] = std::max(hi[x], b[x]);
                }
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
    // The samples near a jump, listed first so that the threads share them evenly:
    // they gather along the subject's outline, in a few bands of lines.
    std::vector<int> near;
    for (int i = 0, n = w * h; i < n; ++i)
        if (high[i] >= 0 && high[i] - low[i] > jump) near.push_back(i);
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

    std::vector<float> disparity(static_cast<size_t>(mw) * mh, -1.0f);
    {
        const CensusCosts costs(mainSmall, auxSmall, auxValid, D, threads);
        // The common counts with their loops unrolled; any other as it comes.
        switch (D) {
            case 16: MatchLines<16>(costs, auxValid, mw, mh, D, config, &disparity); break;
            case 32: MatchLines<32>(costs, auxValid, mw, mh, D, config, &disparity); break;
            case 48: MatchLines<48>(costs, auxValid, mw, mh, D, config, &disparity); break;
            case 64: MatchLines<64>(costs, auxValid, mw, mh, D, config, &disparity); break;
            default: MatchLines<0>(costs, auxValid, mw, mh, D, config, &disparity); break;
        }
    }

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
