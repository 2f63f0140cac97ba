/*
 * Turns a frame's 8-bit luma into a small float plane, and derives half-size or smoothed planes
 * from such planes. Each function returns a new plane and leaves its input untouched. Work is
 * split by output rows, so workers share their input but write separate rows.
 */
#include "hdr_planes.h"

#include "algo_parallel.h"

namespace voalgo {

FloatPlane ShrinkLuma(const FusionPicture& frame, int width, int height, int factor, int threads) {
    FloatPlane out;
    // Division drops partial blocks: a width of 4003 at factor 4 gives 1000 columns, and the last
    // 3 pixels go unread.
    out.Resize(std::max(1, width / factor), std::max(1, height / factor));
    const float scale = 1.0f / (factor * factor);
    // Whole blocks only, unless the frame is smaller than one.
    const int wide = std::min(factor, width), tall = std::min(factor, height);
    ParallelFor(out.height, threads, [&](int begin, int end) {
        // One row of integer sums per worker call, cleared for each output row; sums stay exact
        // until the final scaling.
        std::vector<int> sums(out.width);
        for (int y = begin; y < end; ++y) {
            std::fill(sums.begin(), sums.end(), 0);
            for (int k = 0; k < tall; ++k) {
                const uint8_t* in = frame.luma + static_cast<size_t>(y * factor + k) * frame.lumaPitch;
                if (factor == 4 && wide == 4) {
                    for (int x = 0; x < out.width; ++x)
                        sums[x] += in[4 * x] + in[4 * x + 1] + in[4 * x + 2] + in[4 * x + 3];
                    continue;
                }
                for (int x = 0; x < out.width; ++x)
                    for (int i = 0; i < wide; ++i) sums[x] += in[x * factor + i];
            }
            float* row = out.Row(y);
            // A frame smaller than a block is divided by the pixels really summed: 3 wide and 8
            // tall at factor 4 gives 1 / 12, not 1 / 16.
            const float s = factor == wide && factor == tall ? scale : 1.0f / (wide * tall);
            for (int x = 0; x < out.width; ++x) row[x] = sums[x] * s;
        }
    });
    return out;
}

FloatPlane Halve(const FloatPlane& plane, int threads) {
    FloatPlane out;
    out.Resize(std::max(1, plane.width / 2), std::max(1, plane.height / 2));
    ParallelFor(out.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            // The clamp acts only on a plane one sample high, whose row then counts twice; with 5
            // rows the output has 2 and row 4 is left out.
            const float* a = plane.Row(std::min(2 * y, plane.height - 1));
            const float* b = plane.Row(std::min(2 * y + 1, plane.height - 1));
            float* row = out.Row(y);
            for (int x = 0; x < out.width; ++x) {
                const int x0 = std::min(2 * x, plane.width - 1);
                const int x1 = std::min(2 * x + 1, plane.width - 1);
                row[x] = 0.25f * (a[x0] + a[x1] + b[x0] + b[x1]);
            }
        }
    });
    return out;
}

FloatPlane Blur(const FloatPlane& in, int threads) {
    FloatPlane across = in, out = in;
    const int w = in.width, h = in.height;
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float* row = in.Row(y);
            float* o = across.Row(y);
            // Repeating the edge keeps the weights' sum at 1: the first sample becomes (3 * row[0]
            // + row[1]) / 4.
            for (int x = 0; x < w; ++x)
                o[x] = 0.25f * (row[std::max(x - 1, 0)] + 2 * row[x] + row[std::min(x + 1, w - 1)]);
        }
    });
    // Needs the first pass finished for all rows, since the rows above and below may come from
    // another worker.
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float* up = across.Row(std::max(y - 1, 0));
            const float* row = across.Row(y);
            const float* down = across.Row(std::min(y + 1, h - 1));
            float* o = out.Row(y);
            for (int x = 0; x < w; ++x) o[x] = 0.25f * (up[x] + 2 * row[x] + down[x]);
        }
    });
    return out;
}

}  // namespace voalgo
