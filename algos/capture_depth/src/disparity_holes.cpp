#include "disparity_holes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "algo_parallel.h"
#include "depth_map.h"

namespace voalgo {

namespace {

// Known samples in a row, within this many matching pixels of each other, that
// count as settled: no chance agreement of the left-right check.
constexpr int kSettledRun = 4;
constexpr float kSettledSpread = 1.0f;

// First column of a settled run on the line, -1 when there is none.
int FirstSettled(const float* line, int w) {
    for (int x = 0; x + kSettledRun <= w; ++x) {
        float low = std::numeric_limits<float>::max(), high = -1.0f;
        int k = 0;
        for (; k < kSettledRun && line[x + k] >= 0; ++k) {
            low = std::min(low, line[x + k]);
            high = std::max(high, line[x + k]);
        }
        if (k == kSettledRun && high - low <= kSettledSpread) return x;
    }
    return -1;
}

}  // namespace

void DropSpeckles(std::vector<float>* disparity, std::vector<uint8_t>* confidence, int w, int h,
                  int threads) {
    constexpr float kStep = 1.0f;
    const size_t smallest = std::max<size_t>(16, static_cast<size_t>(w) * h / 4000);
    float* d = disparity->data();
    std::vector<uint8_t> visited(disparity->size(), 0);
    // Bands of lines, one per thread; a patch reaching a band's edge is left alone.
    // The samples are dropped once every band is done, as the bands read across
    // their edges.
    std::vector<int> dropped;
    std::mutex listing;
    ParallelFor(h, threads, [&](int begin, int end) {
        std::vector<int> region, pending, drop;
        const int low = begin * w, high = end * w;
        for (int start = low; start < high; ++start) {
            if (visited[start] || d[start] < 0) continue;
            region.clear();
            pending.assign(1, start);
            visited[start] = 1;
            bool open = false;
            while (!pending.empty()) {
                const int i = pending.back();
                pending.pop_back();
                region.push_back(i);
                const int x = i % w;
                const int around[4] = {x > 0 ? i - 1 : -1, x + 1 < w ? i + 1 : -1, i - w, i + w};
                for (int k = 0; k < 4; ++k) {
                    const int j = around[k];
                    if (j < 0 || j >= w * h || d[j] < 0 || std::fabs(d[j] - d[i]) > kStep) continue;
                    if (j < low || j >= high) {
                        open = true;  // joined to another band's samples
                        continue;
                    }
                    if (visited[j]) continue;
                    visited[j] = 1;
                    pending.push_back(j);
                }
            }
            if (open || region.size() >= smallest) continue;
            drop.insert(drop.end(), region.begin(), region.end());
        }
        std::lock_guard<std::mutex> lock(listing);
        dropped.insert(dropped.end(), drop.begin(), drop.end());
    });
    for (int i : dropped) {
        d[i] = -1.0f;
        (*confidence)[i] = 0;
    }
}

void MarkOcclusions(std::vector<float>* disparity, std::vector<uint8_t>* confidence,
                    const std::vector<uint8_t>& auxValid, int w, int h, int threads) {
    ParallelFor(h, threads, [&](int begin, int end) {
        std::vector<float> decided(w), filled(w);
        for (int y = begin; y < end; ++y) {
            const size_t row = static_cast<size_t>(y) * w;
            float* line = disparity->data() + row;
            uint8_t* sure = confidence->data() + row;
            const uint8_t* seen = auxValid.data() + row;
            std::copy(line, line + w, decided.begin());
            std::copy(line, line + w, filled.begin());
            FillFromBackground(&filled, w, 1);
            // Right to left: the leftmost aux column a known point to the right lands
            // on. A point landing there or further right is hidden behind it.
            float reach = std::numeric_limits<float>::max();
            for (int x = w - 1; x >= 0; --x) {
                if (decided[x] >= 0) {
                    reach = std::min(reach, x - decided[x]);
                    continue;
                }
                const float d = filled[x];
                if (d < 0) continue;  // nothing known on the line
                const float at = x - d;
                const int column = static_cast<int>(std::lround(at));
                const bool hidden = at >= reach - 0.25f || column < 0 || column >= w || !seen[column];
                if (hidden) continue;
                line[x] = d;
                sure[x] = kFilledConfidence;
            }
            // The strip along the left edge, as wide as the disparity beside it.
            const int settled = FirstSettled(decided.data(), w);
            if (settled > 0) {
                const float d = decided[settled];
                for (int x = 0; x < settled && x < d - 0.5f; ++x) {
                    line[x] = -1.0f;
                    sure[x] = 0;
                }
            }
        }
    });
}

}  // namespace voalgo
