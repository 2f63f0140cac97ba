// Census transform of the matching-grid luma and the matching costs between the
// main and the aux view that semi-global matching aggregates.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "algo_image.h"

namespace voalgo {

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

// 5x5 census of every pixel (24 bits: is the neighbour darker than the centre).
std::vector<uint32_t> Census(const Gray& image, int threads);

// Matching costs worked out line by line where they are needed, instead of a
// stored cost volume: the aggregation passes are bound by memory, not by these.
class CensusCosts {
public:
    // Census of both views; auxValid marks the aux pixels the aux camera covers. The
    // costs cover the disparities [first, first + disparities).
    CensusCosts(const Gray& main, const Gray& aux, const std::vector<uint8_t>& auxValid,
                int first, int disparities, int threads);

    int first() const { return first_; }
    int disparities() const { return disparities_; }

    // Costs of main columns [begin, end) of line y, disparities consecutive per column
    // from first(). kFixed, when not 0, is the disparity count known while compiling.
    template <int kFixed>
    void Line(int y, int begin, int end, uint8_t* cost) const {
        const int D = kFixed != 0 ? kFixed : disparities_;
        const size_t row = static_cast<size_t>(y) * width_;
        for (int x = begin; x < end; ++x, cost += D) {
            uint8_t* __restrict out = cost;
            // Aux columns left of 0 do not exist.
            const int reach = std::min(D, x - first_ + 1);
            if (reach <= 0) {
                std::fill(out, out + D, kInvalidCost);
                continue;
            }
            const uint32_t bits = main_[row + x];
            // [d]: aux column x - first - d. Restricted, as byte stores may otherwise
            // alias them.
            const size_t at = row + width_ - 1 - x + first_;
            const uint32_t* __restrict other = &auxReversed_[at];
            const uint8_t* __restrict seen = &auxSeenReversed_[at];
            for (int d = 0; d < reach; ++d) {
                const uint8_t bitsApart = CountBits(bits ^ other[d]);
                out[d] = seen[d] ? bitsApart : kInvalidCost;
            }
            for (int d = reach; d < D; ++d) out[d] = kInvalidCost;
        }
    }

private:
    int width_;
    int first_;
    int disparities_;
    std::vector<uint32_t> main_;
    std::vector<uint32_t> auxReversed_;
    std::vector<uint8_t> auxSeenReversed_;
};

}  // namespace voalgo
