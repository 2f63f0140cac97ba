#include "stereo_matcher.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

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
        ParallelFor(main.height, threads, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                const size_t row = static_cast<size_t>(y) * width_;
                std::reverse(auxReversed_.begin() + row, auxReversed_.begin() + row + width_);
                std::reverse(auxSeenReversed_.begin() + row,
                             auxSeenReversed_.begin() + row + width_);
            }
        });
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

// The four-path sums stay far below 2^14 (4 x (census cost + larger penalty)), so
// 16-bit signed lanes hold them and the loops vectorise.
using PathCost = int16_t;

// A path cost itself is at most the census cost plus the larger penalty: with small
// penalties it fits a byte, twice as many lanes per vector; otherwise a PathCost.
// Lanes beyond the ends of the disparities hold a far cost, larger than any path
// cost even with the smaller penalty added, and still within the lane.
constexpr PathCost kFarCost = 0x3FFF;

inline bool PathsFitBytes(int p1, int p2) { return kInvalidCost + p1 + p2 <= 255; }

template <typename Lane>
inline Lane FarCost(Lane p1) {
    return sizeof(Lane) == 1 ? static_cast<Lane>(255 - p1) : static_cast<Lane>(kFarCost);
}

// One step of semi-global aggregation: the path cost at this pixel from the
// previous pixel's path costs along the path direction. previous and current hold
// disparities + 2 entries, the first and last far, so the end disparities need no
// test. The path costs stay within [0, census cost + p2]: their lowest is at most a
// census cost.
template <int kFixed, typename Lane>
inline void AggregateStep(const uint8_t* cost, const Lane* previous, Lane* current, int count,
                          Lane p1, Lane p2) {
    const int disparities = kFixed != 0 ? kFixed : count;
    Lane minPrevious = std::numeric_limits<Lane>::max();
    for (int d = 1; d <= disparities; ++d) minPrevious = std::min(minPrevious, previous[d]);
    const Lane jump = static_cast<Lane>(minPrevious + p2);
    for (int d = 1; d <= disparities; ++d) {
        Lane near = std::min(previous[d - 1], previous[d + 1]);
        Lane best = std::min(previous[d], std::min(static_cast<Lane>(near + p1), jump));
        current[d] = static_cast<Lane>(cost[d - 1] + best - minPrevious);
    }
}

template <int kFixed, typename Lane>
inline void StartPath(const uint8_t* cost, Lane* current, int count, Lane far) {
    const int disparities = kFixed != 0 ? kFixed : count;
    current[0] = current[disparities + 1] = far;
    for (int d = 1; d <= disparities; ++d) current[d] = cost[d - 1];
}

// out = a + b (both paths hold the padded entries 1..disparities).
template <int kFixed, typename Lane>
inline void SumPaths(const Lane* a, const Lane* b, PathCost* out, int count) {
    const int disparities = kFixed != 0 ? kFixed : count;
    for (int d = 0; d < disparities; ++d) out[d] = static_cast<PathCost>(a[d + 1] + b[d + 1]);
}

// out = base + a + b (both paths padded as above).
template <int kFixed, typename Lane>
inline void AddPaths(const PathCost* base, const Lane* a, const Lane* b, PathCost* out,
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

// Median of nine values by a fixed exchange network, branch-free so that a loop
// over pixels vectorises.
inline float Median9(float p0, float p1, float p2, float p3, float p4, float p5, float p6,
                     float p7, float p8) {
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
constexpr int kWarmUpLines = 16;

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
template <int kFixed, typename Lane>
void MatchLines(const CensusCosts& costs, const std::vector<uint8_t>& auxValid, int mw, int mh,
                int D, const StereoConfig& config, std::vector<float>* disparity) {
    if (kFixed != 0) D = kFixed;
    const Lane p1 = static_cast<Lane>(config.penaltySmall);
    const Lane p2 = static_cast<Lane>(std::max(config.penaltyLarge, config.penaltySmall));
    const Lane far = FarCost(p1);
    const size_t slot = static_cast<size_t>(D) + 2;
    const size_t lineSize = static_cast<size_t>(mw) * D;
    ParallelFor(mh, config.threads, [&](int begin, int end) {
        const int first = std::max(0, begin - kWarmUpLines);
        const int last = std::min(mh, end + kWarmUpLines);
        std::vector<PathCost> down(static_cast<size_t>(end - begin) * lineSize);
        std::vector<PathCost> sums(lineSize);
        // The costs of lines [first, end), worked out going down and read again going
        // up; the lines below the stripe are worked out going up.
        std::vector<uint8_t> stripeCosts(static_cast<size_t>(end - first) * lineSize);
        std::vector<uint8_t> below(lineSize);
        std::vector<Lane> horizontal(2 * slot, far);
        std::vector<Lane> vertical(2 * mw * slot, far);
        std::vector<PathCost> auxCost(mw), auxBest(mw);
        for (int pass = 0; pass < 2; ++pass) {
            const bool goingDown = pass == 0;
            Lane* verticalPrevious = vertical.data();
            Lane* verticalCurrent = vertical.data() + mw * slot;
            const int from = goingDown ? first : last - 1;
            const int to = goingDown ? end : begin - 1;
            for (int y = from; y != to; y += goingDown ? 1 : -1) {
                uint8_t* cost = y < end ? &stripeCosts[static_cast<size_t>(y - first) * lineSize]
                                        : below.data();
                if (goingDown || y >= end) costs.Line<kFixed>(y, 0, mw, cost);
                const bool inside = y >= begin && y < end;
                PathCost* stored =
                    inside ? &down[static_cast<size_t>(y - begin) * lineSize] : nullptr;
                Lane* horizontalPrevious = horizontal.data();
                Lane* horizontalCurrent = horizontal.data() + slot;
                for (int i = 0; i < mw; ++i) {
                    const int x = goingDown ? i : mw - 1 - i;
                    const size_t at = static_cast<size_t>(x) * D;
                    const uint8_t* c = &cost[at];
                    Lane* v = &verticalCurrent[x * slot];
                    if (y == from)
                        StartPath<kFixed>(c, v, D, far);
                    else
                        AggregateStep<kFixed>(c, &verticalPrevious[x * slot], v, D, p1, p2);
                    if (!inside) continue;
                    if (i == 0)
                        StartPath<kFixed>(c, horizontalCurrent, D, far);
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

// The common disparity counts with their loops unrolled; any other as it comes.
template <typename Lane>
void MatchWithLanes(const CensusCosts& costs, const std::vector<uint8_t>& auxValid, int mw,
                    int mh, int D, const StereoConfig& config, std::vector<float>* disparity) {
    switch (D) {
        case 16: MatchLines<16, Lane>(costs, auxValid, mw, mh, D, config, disparity); break;
        case 32: MatchLines<32, Lane>(costs, auxValid, mw, mh, D, config, disparity); break;
        case 48: MatchLines<48, Lane>(costs, auxValid, mw, mh, D, config, disparity); break;
        case 64: MatchLines<64, Lane>(costs, auxValid, mw, mh, D, config, disparity); break;
        default: MatchLines<0, Lane>(costs, auxValid, mw, mh, D, config, disparity); break;
    }
}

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
                    const float median = Median9(a[x - 1], a[x], a[x + 1], b[x - 1], b[x],
                                                 b[x + 1], c[x - 1], c[x], c[x + 1]);
                    const float lowest = std::min(
                        std::min(std::min(a[x - 1], a[x]), std::min(a[x + 1], b[x - 1])),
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

void FillHoles(std::vector<float>* values, int w, int h, int threads) {
    float* data = values->data();
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) FillLine(data + static_cast<size_t>(y) * w, w, 1);
    });
    ParallelFor(w, threads, [&](int begin, int end) {
        for (int x = begin; x < end; ++x) FillLine(data + x, h, static_cast<size_t>(w));
    });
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
    // Where the 4x4 samples of a position are all known and agree to within a tenth
    // of a matching pixel, any weighting gives about the same: the spatial weights
    // alone do, without the guide. flat is indexed by the first sample + 2 in each
    // direction (the first sample lies between -2 and the grid's size - 2).
    const int fw = lw + 2, fh = lh + 2;
    std::vector<uint8_t> flat(static_cast<size_t>(fw) * fh);
    {
        // Unknown samples spread without bound; samples outside the grid weigh
        // nothing and do not count. Padded by two before and one after, the four
        // samples from first lie at [first + 2, first + 5] of a line.
        constexpr float kFar = std::numeric_limits<float>::max();
        std::vector<float> rowLow(static_cast<size_t>(fw) * fh, kFar);
        std::vector<float> rowHigh(rowLow.size(), -kFar);
        ParallelFor(lh, threads, [&](int begin, int end) {
            std::vector<float> forLow(lw + 5, kFar), forHigh(lw + 5, -kFar);
            for (int y = begin; y < end; ++y) {
                const float* values = &low[static_cast<size_t>(y) * lw];
                for (int q = 0; q < lw; ++q) {
                    forLow[q + 2] = values[q] < 0 ? -kFar : values[q];
                    forHigh[q + 2] = values[q] < 0 ? kFar : values[q];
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
        // The lines of rowLow and rowHigh are padded the same way: two before, one
        // after (the last line of flat reaches one past them, kept unknown-free).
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
                    const float lo =
                        std::min(std::min(a[0][x], a[1][x]), std::min(a[2][x], a[3][x]));
                    const float hi =
                        std::max(std::max(b[0][x], b[1][x]), std::max(b[2][x], b[3][x]));
                    out[x] = hi - lo <= 0.6f ? 1 : 0;
                }
            }
        });
    }
    // The spatial weights alone are separable: along the lines of the matching grid
    // first, for every map column, then down the columns. Taps outside the grid
    // weigh nothing, so their clamped reads do no harm.
    auto normalised = [](const Taps& t, float* weight) {
        const float sum = t.weight[0] + t.weight[1] + t.weight[2] + t.weight[3];
        for (int k = 0; k < 4; ++k) weight[k] = t.weight[k] / sum;
    };
    const int W = guide.width;
    std::vector<float> columnWeights(static_cast<size_t>(W) * 4);
    for (int x = 0; x < W; ++x) normalised(columns[x], &columnWeights[static_cast<size_t>(x) * 4]);
    std::vector<float> alongLines(static_cast<size_t>(lh) * W);
    ParallelFor(lh, threads, [&](int begin, int end) {
        for (int qy = begin; qy < end; ++qy) {
            const float* values = &low[static_cast<size_t>(qy) * lw];
            float* __restrict out = &alongLines[static_cast<size_t>(qy) * W];
            for (int x = 0; x < W; ++x) {
                const float* weight = &columnWeights[static_cast<size_t>(x) * 4];
                float total = 0.0f;
                for (int i = 0; i < 4; ++i)
                    total += weight[i] * values[std::clamp(columns[x].first + i, 0, lw - 1)];
                out[x] = total;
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
            const float scale = toMainPixels;
            for (int x = 0; x < W; ++x)
                result[x] = (spatial[0] * rows[0][x] + spatial[1] * rows[1][x] +
                             spatial[2] * rows[2][x] + spatial[3] * rows[3][x]) *
                            scale;
            // Near jumps and unknown samples, the guide's weights as well.
            const uint8_t* flatLine = &flat[static_cast<size_t>(ty.first + 2) * fw];
            for (int x = 0; x < W; ++x) {
                const Taps& tx = columns[x];
                if (flatLine[tx.first + 2]) continue;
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
                result[x] = weight > 1e-6f ? total / weight * toMainPixels : -1.0f;
            }
        }
    });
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
    // they gather along the subject's outline, in a few bands of lines. Each is
    // worked out from source alone, so their order does not matter.
    std::vector<int> near;
    std::mutex listing;
    ParallelFor(h, threads, [&](int begin, int end) {
        std::vector<int> found;
        for (int i = begin * w, last = end * w; i < last; ++i)
            if (high[i] >= 0 && high[i] - low[i] > jump) found.push_back(i);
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
        if (PathsFitBytes(config.penaltySmall, std::max(config.penaltyLarge, config.penaltySmall)))
            MatchWithLanes<uint8_t>(costs, auxValid, mw, mh, D, config, &disparity);
        else
            MatchWithLanes<PathCost>(costs, auxValid, mw, mh, D, config, &disparity);
    }

    MedianFilter3(&disparity, mw, mh, threads);
    FillHoles(&disparity, mw, mh, threads);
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
