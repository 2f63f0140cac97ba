#include "semi_global.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "algo_parallel.h"

namespace voalgo {

namespace {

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
// previous pixel's path costs along the path direction, whose lowest is
// minPrevious; returns the lowest of the new ones, for the next step. previous and
// current hold disparities + 2 entries, the first and last far, so the end
// disparities need no test. The path costs stay within [0, census cost + p2]: their
// lowest is at most a census cost.
template <int kFixed, typename Lane>
inline Lane AggregateStep(const uint8_t* __restrict cost, const Lane* __restrict previous,
                          Lane minPrevious, Lane* __restrict current, int count, Lane p1, Lane p2) {
    const int disparities = kFixed != 0 ? kFixed : count;
    const Lane jump = static_cast<Lane>(minPrevious + p2);
    Lane lowest = std::numeric_limits<Lane>::max();
    for (int d = 1; d <= disparities; ++d) {
        const Lane near = std::min(previous[d - 1], previous[d + 1]);
        const Lane best = std::min(previous[d], std::min(static_cast<Lane>(near + p1), jump));
        const Lane value = static_cast<Lane>(cost[d - 1] + best - minPrevious);
        current[d] = value;
        lowest = std::min(lowest, value);
    }
    return lowest;
}

// The first costs of a path; returns their lowest.
template <int kFixed, typename Lane>
inline Lane StartPath(const uint8_t* cost, Lane* current, int count, Lane far) {
    const int disparities = kFixed != 0 ? kFixed : count;
    current[0] = current[disparities + 1] = far;
    Lane lowest = std::numeric_limits<Lane>::max();
    for (int d = 1; d <= disparities; ++d) {
        current[d] = cost[d - 1];
        lowest = std::min(lowest, current[d]);
    }
    return lowest;
}

// The sums of two paths kept going down a stripe for the way back up: in byte lanes
// their halves, rounded (a byte holds them, and the memory the pass moves halves;
// the lost bit is well below the smaller penalty), else the sums themselves.
template <typename Lane>
inline Lane Keep(Lane a, Lane b) {
    if (sizeof(Lane) == 1) return static_cast<Lane>((a + b + 1) >> 1);
    return static_cast<Lane>(a + b);
}
template <typename Lane>
inline PathCost Kept(Lane kept) {
    return static_cast<PathCost>(sizeof(Lane) == 1 ? 2 * kept : kept);
}

// out = a + b, as kept (both paths hold the padded entries 1..disparities).
template <int kFixed, typename Lane>
inline void SumPaths(const Lane* __restrict a, const Lane* __restrict b, Lane* __restrict out,
                     int count) {
    const int disparities = kFixed != 0 ? kFixed : count;
    for (int d = 0; d < disparities; ++d) out[d] = Keep(a[d + 1], b[d + 1]);
}

// out = kept + a + b (both paths padded as above).
template <int kFixed, typename Lane>
inline void AddPaths(const Lane* __restrict kept, const Lane* __restrict a,
                     const Lane* __restrict b, PathCost* __restrict out, int count) {
    const int disparities = kFixed != 0 ? kFixed : count;
    for (int d = 0; d < disparities; ++d)
        out[d] = static_cast<PathCost>(Kept(kept[d]) + a[d + 1] + b[d + 1]);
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

// Sub-pixel minimum of a cost curve around its integer minimum best.
float Refine(const PathCost* costs, int best, int disparities) {
    if (best <= 0 || best >= disparities - 1) return static_cast<float>(best);
    float left = costs[best - 1];
    float centre = costs[best];
    float right = costs[best + 1];
    // Equiangular: two lines of opposite slopes through the three costs.
    float rise = std::max(left, right) - centre;
    if (rise <= 0) return static_cast<float>(best);
    return best + std::clamp(0.5f * (left - right) / rise, -0.5f, 0.5f);
}

// Lines a stripe's vertical paths start outside it: by then they have settled.
constexpr int kWarmUpLines = 8;

// How sure a minimum is: its margin to the lowest cost away from it (more than one
// disparity off), against the minimum itself, as 1 (a tie) to 255 (unique).
template <int kFixed>
inline uint8_t Confidence(const PathCost* costs, int best, int count) {
    const int disparities = kFixed != 0 ? kFixed : count;
    PathCost other = std::numeric_limits<PathCost>::max();
    for (int d = 0; d < best - 1; ++d) other = std::min(other, costs[d]);
    for (int d = best + 2; d < disparities; ++d) other = std::min(other, costs[d]);
    const float margin = static_cast<float>(other - costs[best]);
    const float ratio = margin / (costs[best] + 16.0f);
    return static_cast<uint8_t>(std::clamp(255.0f * ratio / (ratio + 0.1f), 1.0f, 255.0f));
}

// Winner-takes-all on the four-path sums of line y, for the main view and for the
// aux view from the same sums: keeps only the main disparities the aux view agrees
// with (sub-pixel, in matching pixels from disparity 0, with their confidence; -1
// and 0 elsewhere). auxCost and auxBest hold mw entries of scratch.
template <int kFixed>
void DecideLine(const PathCost* sums, int y, int mw, int first, int D,
                const std::vector<uint8_t>& auxValid, int tolerance, PathCost* auxCost,
                PathCost* auxBest, float* disparity, uint8_t* confidence) {
    if (kFixed != 0) D = kFixed;
    const size_t row = static_cast<size_t>(y) * mw;
    // The aux view's best disparity per aux column, kept reversed (entry mw - 1 - xa)
    // so that columns x - first - d for rising d lie forward in memory. Aux column xa
    // meets main column xa + first + d; visiting d in rising order keeps the smallest
    // d among equal costs.
    std::fill(auxCost, auxCost + mw, std::numeric_limits<PathCost>::max());
    for (int x = first; x < mw; ++x) {
        const PathCost* s = &sums[static_cast<size_t>(x) * D];
        PathCost* __restrict columnCost = &auxCost[mw - 1 - x + first];  // [d]: aux column x - first - d
        PathCost* __restrict columnBest = &auxBest[mw - 1 - x + first];
        for (int d = 0, reach = std::min(D, x - first + 1); d < reach; ++d) {
            bool better = s[d] < columnCost[d];
            columnCost[d] = better ? s[d] : columnCost[d];
            columnBest[d] = better ? static_cast<PathCost>(d) : columnBest[d];
        }
    }
    for (int x = first; x < mw; ++x) {
        const PathCost* s = &sums[static_cast<size_t>(x) * D];
        int best = ArgMin<kFixed>(s, D);
        int xa = x - first - best;
        if (xa < 0 || !auxValid[row + xa]) continue;
        if (std::abs(auxBest[mw - 1 - xa] - best) > tolerance) continue;
        disparity[row + x] = first + Refine(s, best, D);
        confidence[row + x] = Confidence<kFixed>(s, best, D);
    }
}

// Semi-global matching along four paths, the image in stripes of lines, one per
// thread. Going down a stripe, the left-right and top-down path costs of every
// pixel are summed and kept; going back up, the right-left and bottom-up ones
// complete the sums of a line, and the line is decided at once. The two paths of a
// pass are independent chains, which the processor overlaps. A stripe's vertical
// paths start kWarmUpLines beyond it. (Three paths, all going down, would need no
// keeping, but leave outlines ragged.)
template <int kFixed, typename Lane>
void MatchLines(const CensusCosts& costs, const std::vector<uint8_t>& auxValid, int mw, int mh,
                int D, const StereoConfig& config, std::vector<float>* disparity,
                std::vector<uint8_t>* confidence) {
    if (kFixed != 0) D = kFixed;
    const Lane p1 = static_cast<Lane>(config.penaltySmall);
    const Lane p2 = static_cast<Lane>(std::max(config.penaltyLarge, config.penaltySmall));
    const Lane far = FarCost(p1);
    const size_t slot = static_cast<size_t>(D) + 2;
    const size_t lineSize = static_cast<size_t>(mw) * D;
    ParallelFor(mh, config.threads, [&](int begin, int end) {
        const int first = std::max(0, begin - kWarmUpLines);
        const int last = std::min(mh, end + kWarmUpLines);
        // Written before read: left uninitialised, as clearing them costs a pass over
        // memory as large as the aggregation's own.
        std::unique_ptr<Lane[]> down(new Lane[static_cast<size_t>(end - begin) * lineSize]);
        std::unique_ptr<PathCost[]> sums(new PathCost[lineSize]);
        // The costs of lines [first, end), worked out going down and read again going
        // up (a census cost is dearer than the memory it takes); the lines below the
        // stripe are worked out going up.
        std::unique_ptr<uint8_t[]> stripeCosts(
            new uint8_t[static_cast<size_t>(end - first) * lineSize]);
        std::unique_ptr<uint8_t[]> below(new uint8_t[lineSize]);
        std::vector<Lane> horizontal(2 * slot, far);
        std::vector<Lane> vertical(2 * mw * slot, far);
        std::vector<PathCost> auxCost(mw), auxBest(mw);
        // The lowest path cost of every vertical slot, kept beside it.
        std::vector<Lane> verticalLowest(2 * mw);
        for (int pass = 0; pass < 2; ++pass) {
            const bool goingDown = pass == 0;
            Lane* verticalPrevious = vertical.data();
            Lane* verticalCurrent = vertical.data() + mw * slot;
            Lane* lowestPrevious = verticalLowest.data();
            Lane* lowestCurrent = verticalLowest.data() + mw;
            const int from = goingDown ? first : last - 1;
            const int to = goingDown ? end : begin - 1;
            for (int y = from; y != to; y += goingDown ? 1 : -1) {
                uint8_t* cost = y < end ? &stripeCosts[static_cast<size_t>(y - first) * lineSize]
                                        : below.get();
                if (goingDown || y >= end) costs.Line<kFixed>(y, 0, mw, cost);
                const bool inside = y >= begin && y < end;
                Lane* stored = inside ? &down[static_cast<size_t>(y - begin) * lineSize] : nullptr;
                Lane* horizontalPrevious = horizontal.data();
                Lane* horizontalCurrent = horizontal.data() + slot;
                Lane horizontalLowest = 0;
                for (int i = 0; i < mw; ++i) {
                    const int x = goingDown ? i : mw - 1 - i;
                    const size_t at = static_cast<size_t>(x) * D;
                    const uint8_t* c = &cost[at];
                    Lane* v = &verticalCurrent[x * slot];
                    lowestCurrent[x] =
                        y == from ? StartPath<kFixed>(c, v, D, far)
                                  : AggregateStep<kFixed>(c, &verticalPrevious[x * slot],
                                                          lowestPrevious[x], v, D, p1, p2);
                    if (!inside) continue;
                    horizontalLowest =
                        i == 0 ? StartPath<kFixed>(c, horizontalCurrent, D, far)
                               : AggregateStep<kFixed>(c, horizontalPrevious, horizontalLowest,
                                                       horizontalCurrent, D, p1, p2);
                    if (goingDown)
                        SumPaths<kFixed>(horizontalCurrent, v, &stored[at], D);
                    else
                        AddPaths<kFixed>(&stored[at], horizontalCurrent, v, &sums[at], D);
                    std::swap(horizontalPrevious, horizontalCurrent);
                }
                std::swap(verticalPrevious, verticalCurrent);
                std::swap(lowestPrevious, lowestCurrent);
                if (inside && !goingDown)
                    DecideLine<kFixed>(sums.get(), y, mw, costs.first(), D, auxValid,
                                       config.lrTolerance, auxCost.data(), auxBest.data(),
                                       disparity->data(), confidence->data());
            }
        }
    });
}

// The common disparity counts with their loops unrolled; any other as it comes.
template <typename Lane>
void MatchWithLanes(const CensusCosts& costs, const std::vector<uint8_t>& auxValid, int mw, int mh,
                    int D, const StereoConfig& config, std::vector<float>* disparity,
                    std::vector<uint8_t>* confidence) {
    switch (D) {
        case 16:
            MatchLines<16, Lane>(costs, auxValid, mw, mh, D, config, disparity, confidence);
            break;
        case 32:
            MatchLines<32, Lane>(costs, auxValid, mw, mh, D, config, disparity, confidence);
            break;
        case 48:
            MatchLines<48, Lane>(costs, auxValid, mw, mh, D, config, disparity, confidence);
            break;
        case 64:
            MatchLines<64, Lane>(costs, auxValid, mw, mh, D, config, disparity, confidence);
            break;
        default:
            MatchLines<0, Lane>(costs, auxValid, mw, mh, D, config, disparity, confidence);
            break;
    }
}

}  // namespace

void MatchSemiGlobal(const CensusCosts& costs, const std::vector<uint8_t>& auxValid, int width,
                     int height, const StereoConfig& config, std::vector<float>* disparity,
                     std::vector<uint8_t>* confidence) {
    const int D = costs.disparities();
    disparity->assign(static_cast<size_t>(width) * height, -1.0f);
    confidence->assign(disparity->size(), 0);
    if (PathsFitBytes(config.penaltySmall, std::max(config.penaltyLarge, config.penaltySmall)))
        MatchWithLanes<uint8_t>(costs, auxValid, width, height, D, config, disparity, confidence);
    else
        MatchWithLanes<PathCost>(costs, auxValid, width, height, D, config, disparity, confidence);
}

}  // namespace voalgo
