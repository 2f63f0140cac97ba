#include "area_resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "algo_parallel.h"

namespace voalgo {

namespace {

// The source pixels each output pixel covers along one axis, and their weights:
// taps weights per output pixel from first, zero past its span.
struct Spans {
    int taps = 0;
    std::vector<int> first;
    std::vector<float> weight;
};

Spans SpansFor(int sourceSize, int size) {
    const double ratio = static_cast<double>(sourceSize) / size;
    Spans s;
    s.taps = static_cast<int>(std::ceil(ratio)) + 1;
    s.first.resize(size);
    s.weight.assign(static_cast<size_t>(size) * s.taps, 0.0f);
    for (int x = 0; x < size; ++x) {
        const double begin = x * ratio, end = std::min<double>(sourceSize, (x + 1) * ratio);
        // The span's taps stay inside the source: a span ending at the last pixel
        // starts early enough.
        const int first = std::min(static_cast<int>(std::floor(begin)), sourceSize - s.taps);
        s.first[x] = std::max(0, first);
        for (int k = 0; k < s.taps; ++k) {
            const int i = s.first[x] + k;
            if (i >= sourceSize) break;
            const double cover = std::min<double>(end, i + 1) - std::max<double>(begin, i);
            s.weight[static_cast<size_t>(x) * s.taps + k] =
                static_cast<float>(std::max(0.0, cover) / (end - begin));
        }
    }
    return s;
}

}  // namespace

void ResampleByArea(const PlaneView& src, Gray* dst, int threads) {
    const int w = dst->width, h = dst->height;
    if (w <= 0 || h <= 0) return;
    // Upsizing is interpolated; whole ratios are whole boxes, which the shared
    // resize averages exactly.
    if (w > src.width || h > src.height || (src.width % w == 0 && src.height % h == 0)) {
        ResizePlane(src, dst, threads);
        return;
    }
    const Spans columns = SpansFor(src.width, w);
    const Spans lines = SpansFor(src.height, h);
    ParallelFor(h, threads, [&](int begin, int end) {
        // Padded, so the taps of the last columns read zeros past a tiny source.
        std::vector<float> sum(static_cast<size_t>(src.width) + columns.taps);
        for (int y = begin; y < end; ++y) {
            // The covered source lines weighed into one, then across the columns.
            std::fill(sum.begin(), sum.end(), 0.0f);
            for (int k = 0; k < lines.taps; ++k) {
                const float wk = lines.weight[static_cast<size_t>(y) * lines.taps + k];
                if (wk == 0.0f) continue;
                const uint8_t* __restrict row = src.Row(lines.first[y] + k);
                float* __restrict out = sum.data();
                for (int sx = 0; sx < src.width; ++sx) out[sx] += wk * row[sx];
            }
            uint8_t* out = dst->Row(y);
            for (int x = 0; x < w; ++x) {
                const float* weight = &columns.weight[static_cast<size_t>(x) * columns.taps];
                const float* value = &sum[columns.first[x]];
                float total = 0.0f;
                for (int k = 0; k < columns.taps; ++k) total += weight[k] * value[k];
                out[x] = static_cast<uint8_t>(std::min(total + 0.5f, 255.0f));
            }
        }
    });
}

}  // namespace voalgo
