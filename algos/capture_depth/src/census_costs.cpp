#include "census_costs.h"

#include "algo_parallel.h"

namespace voalgo {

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

CensusCosts::CensusCosts(const Gray& main, const Gray& aux, const std::vector<uint8_t>& auxValid,
                         int first, int disparities, int threads)
    : width_(main.width), first_(first), disparities_(disparities), main_(Census(main, threads)) {
    // The aux lines reversed, so that aux columns x - d for rising d lie forward
    // in memory and the loop over d vectorises.
    auxReversed_ = Census(aux, threads);
    auxSeenReversed_ = auxValid;
    ParallelFor(main.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const size_t row = static_cast<size_t>(y) * width_;
            std::reverse(auxReversed_.begin() + row, auxReversed_.begin() + row + width_);
            std::reverse(auxSeenReversed_.begin() + row, auxSeenReversed_.begin() + row + width_);
        }
    });
}

}  // namespace voalgo
