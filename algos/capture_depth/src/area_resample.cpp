#include "area_resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "algo_parallel.h"

namespace voalgo {

namespace {

// The source pixels one output pixel covers along one axis and their weights.
struct Span {
    int first = 0;
    std::vector<float> weight;
};

std::vector<Span> SpansFor(int sourceSize, int size) {
    const double ratio = static_cast<double>(sourceSize) / size;
    std::vector<Span> spans(size);
    for (int x = 0; x < size; ++x) {
        const double begin = x * ratio, end = std::min<double>(sourceSize, (x + 1) * ratio);
        Span& s = spans[x];
        s.first = static_cast<int>(std::floor(begin));
        const int last = std::min(sourceSize - 1, static_cast<int>(std::ceil(end)) - 1);
        for (int i = s.first; i <= last; ++i) {
            const double cover = std::min<double>(end, i + 1) - std::max<double>(begin, i);
            s.weight.push_back(static_cast<float>(std::max(0.0, cover) / (end - begin)));
        }
    }
    return spans;
}

}  // namespace

void ResampleByArea(const PlaneView& src, Gray* dst, int threads) {
    const int w = dst->width, h = dst->height;
    if (w <= 0 || h <= 0) return;
    if (w > src.width || h > src.height) {
        ResizePlane(src, dst, threads);  // upsizing: interpolated
        return;
    }
    const std::vector<Span> columns = SpansFor(src.width, w);
    const std::vector<Span> lines = SpansFor(src.height, h);
    ParallelFor(h, threads, [&](int begin, int end) {
        std::vector<float> sum(src.width);
        for (int y = begin; y < end; ++y) {
            // The covered source lines weighed into one, then across the columns.
            const Span& ly = lines[y];
            std::fill(sum.begin(), sum.end(), 0.0f);
            for (size_t k = 0; k < ly.weight.size(); ++k) {
                const uint8_t* __restrict row = src.Row(ly.first + static_cast<int>(k));
                const float wk = ly.weight[k];
                float* __restrict out = sum.data();
                for (int sx = 0; sx < src.width; ++sx) out[sx] += wk * row[sx];
            }
            uint8_t* out = dst->Row(y);
            for (int x = 0; x < w; ++x) {
                const Span& cx = columns[x];
                float total = 0.0f;
                for (size_t k = 0; k < cx.weight.size(); ++k) total += cx.weight[k] * sum[cx.first + k];
                out[x] = static_cast<uint8_t>(std::clamp(total + 0.5f, 0.0f, 255.0f));
            }
        }
    });
}

}  // namespace voalgo
