/*
 * Turns each frame's luma into the log of the reference luma it stands for, then blends the frames
 * on the analysis grid. LearnMap builds such a table from pixels the two frames share, falling
 * back on EvMap when too few levels qualify, while ReferenceMap is the plain log. FrameWeights
 * tabulates how far the reference needs help and how well another frame shows its own luma.
 * MergeLogLuma combines tables, weights and ghost masks into one weighted mean per pixel, reading
 * the reference's need for a darker frame from the plane ShrinkBrightest makes.
 */
#include "hdr_weights.h"

#include "algo_parallel.h"
#include "hdr_planes.h"

namespace voalgo {

namespace {

// Reference luma trusted when learning a map: not clipped, not crushed.
constexpr float kTrustLow = 12, kTrustHigh = 240;
// A frame's own luma outside this tells nothing.
constexpr float kOwnLow = 3, kOwnHigh = 252;
// Samples a bin of a map needs, and bins a map needs, to be learnt.
constexpr double kBinSamples = 8;
// Distinct frame levels, not pixels: one large even area fills a single bin and cannot carry a map
// by itself.
constexpr int kMapBins = 12;
// A reference channel above this is taken as clipped.
constexpr float kChannelClip = 248;
// Display gamma the EV fallback assumes.
constexpr float kGamma = 2.2f;

// The edges must differ, as their distance is the divisor. The result leaves 0 and reaches 1 with
// zero slope, so a weight built on it shows no kink; a quarter of the way gives 0.156.
float SmoothStep(float edge0, float edge1, float v) {
    const float t = std::clamp((v - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// The floor of 0.5 keeps level 0 finite at log 0.5, still below level 1, whose log is 0.
float LogOf(float v) { return std::log(std::max(v, 0.5f)); }

// An exposure step doubles the light, which the display gamma turns into a shift of log 2 / 2.2 in
// log luma. For evSteps -2 the offset is +0.63, so luma 100 of the darker frame stands for about
// 188 in the reference.
ExposureMap EvMap(int evSteps) {
    ExposureMap map;
    const float offset = -evSteps * std::log(2.0f) / kGamma;
    for (int v = 0; v < 256; ++v) map.logLuma[v] = LogOf(static_cast<float>(v)) + offset;
    return map;
}

// Least-squares line logLuma = a + b * log v over the bins [from, to] with samples.
void FitLine(const std::vector<double>& level, const std::vector<double>& count, int from, int to,
             double* a, double* b) {
    // Weighted sums of the normal equations; a level with many samples pulls the line more than a
    // sparse one.
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int v = from; v <= to; ++v) {
        if (count[v] <= 0) continue;
        const double x = LogOf(static_cast<float>(v)), y = level[v], w = count[v];
        sw += w, sx += w * x, sy += w * y, sxx += w * x * x, sxy += w * x * y;
    }
    // The determinant is near 0 when only one level in the range has samples; the slope is then 1,
    // a pure exposure shift. Otherwise it is held to 0.6..1.6, so a noisy end can neither flatten
    // nor reverse the extension.
    const double d = sw * sxx - sx * sx;
    *b = d > 1e-9 ? std::clamp((sw * sxy - sx * sy) / d, 0.6, 1.6) : 1.0;
    *a = sw > 0 ? (sy - *b * sx) / sw : 0.0;
}

}  // namespace

ExposureMap ReferenceMap() { return EvMap(0); }

// All three planes must share one grid, since a single index reads the same pixel in each.
ExposureMap LearnMap(const FloatPlane& reference, const FloatPlane& brightest,
                     const FloatPlane& frame, int evSteps) {
    // Joint histogram of frame luma against reference luma, then per frame level the
    // median reference luma: what moved or sits on an edge does not pull it, and a
    // level whose median the reference clips or crushes is left out.
    std::vector<uint32_t> joint(256 * 256, 0);
    for (size_t i = 0; i < reference.values.size(); ++i) {
        const float r = reference.values[i], f = frame.values[i];
        if (f < kOwnLow || f > kOwnHigh) continue;
        // A clipped channel makes the luma untrue: such a sample counts as clipped.
        const size_t at = brightest.values[i] > kChannelClip ? 255 : static_cast<size_t>(r + 0.5f);
        // Rows are frame levels, columns reference levels. Clipped samples go to column 255
        // instead of being dropped: dropping them would leave only the darker survivors and pull
        // the median down, whereas now a mostly clipped row gets median 255 and is rejected below.
        ++joint[static_cast<size_t>(f + 0.5f) * 256 + at];
    }
    const ExposureMap own = EvMap(0);
    std::vector<double> level(256, 0.0), count(256, 0.0);
    for (int v = 0; v < 256; ++v) {
        const uint32_t* row = &joint[static_cast<size_t>(v) * 256];
        uint64_t n = 0;
        for (int r = 0; r < 256; ++r) n += row[r];
        if (n < kBinSamples) continue;
        // Walks up until at least half the samples are covered. With 4 samples at 100, 3 at 101
        // and 3 at 102, n is 10: 2 * 4 falls short, 2 * 7 does not, so the median is 101.
        uint64_t seen = 0;
        int median = 0;
        while (median < 255 && 2 * (seen + row[median]) < n) seen += row[median++];
        if (median < kTrustLow || median > kTrustHigh) continue;
        level[v] = own.logLuma[median];
        count[v] = static_cast<double>(n);
    }
    std::vector<int> bins;
    for (int v = 0; v < 256; ++v)
        if (count[v] > 0) bins.push_back(v);
    // Also guarantees that bins is not empty for front() and back() further down.
    if (static_cast<int>(bins.size()) < kMapBins) return EvMap(evSteps);
    // Never falling: pool adjacent bins that fall, weighed by their samples.
    struct Pool {
        double value, weight;
        int first, last;
    };
    std::vector<Pool> pools;
    for (int v : bins) {
        pools.push_back({level[v], count[v], v, v});
        // A merge lowers the pool below, which may then fall under its own predecessor, hence a
        // loop and not a single test. Levels 4.0 with weight 10 and 3.7 with weight 20 become one
        // pool of 3.8 with weight 30.
        while (pools.size() > 1 && pools[pools.size() - 2].value > pools.back().value) {
            Pool top = pools.back();
            pools.pop_back();
            Pool& below = pools.back();
            below.value = (below.value * below.weight + top.value * top.weight) /
                          (below.weight + top.weight);
            below.weight += top.weight;
            below.last = top.last;
        }
    }
    for (const Pool& pool : pools)
        for (int v = pool.first; v <= pool.last; ++v)
            if (count[v] > 0) level[v] = pool.value;
    const int low = bins.front(), high = bins.back();
    // Starts out unset; the three stretches that follow, low to high, above high and below low,
    // together fill all 256 entries.
    ExposureMap map;
    int last = -1;
    for (int v : bins) {
        // Gaps between learnt levels are filled linearly; the first bin has no left neighbour,
        // which the test on last skips.
        for (int k = last + 1; k < v && last >= 0; ++k)
            map.logLuma[k] = static_cast<float>(level[last] + (level[v] - level[last]) * (k - last) / (v - last));
        map.logLuma[v] = static_cast<float>(level[v]);
        last = v;
    }
    // Outside the shared range: along the lines through its lowest and highest quarters.
    const int quarter = std::max(4, (high - low) / 4);
    double a, b;
    // Only the slope is used: the extension starts from the map's own value at the end bin, so
    // there is no step where learnt and extended parts meet.
    FitLine(level, count, std::max(low, high - quarter), high, &a, &b);
    for (int v = high + 1; v < 256; ++v)
        map.logLuma[v] = map.logLuma[high] +
                         static_cast<float>(b * (LogOf(static_cast<float>(v)) - LogOf(static_cast<float>(high))));
    FitLine(level, count, low, std::min(high, low + quarter), &a, &b);
    for (int v = low - 1; v >= 0; --v)
        map.logLuma[v] = map.logLuma[low] -
                         static_cast<float>(b * (LogOf(static_cast<float>(low)) - LogOf(static_cast<float>(v))));
    return map;
}

FrameWeights::FrameWeights(float margin) {
    // A margin of 0 would make both edges of a SmoothStep equal and divide by 0. With margin 20
    // the darker frame's share is 0 up to 230, one half at 240 and 1 from 250, and the brighter
    // frame's is 1 up to 6 and 0 from 26.
    margin = std::max(margin, 2.0f);
    mDarkerFrom = 250 - margin;
    for (int v = 0; v < 256; ++v) {
        const float f = static_cast<float>(v);
        mNeedDarker[v] = SmoothStep(mDarkerFrom, 250, f);
        mNeedBrighter[v] = 1 - SmoothStep(6, 6 + margin, f);
        // A frame counts fully from 13 to 240 of its own luma and not at all at 3 and below or 252
        // and above, the limits LearnMap uses for its samples.
        mOwn[v] = SmoothStep(kOwnLow, kOwnLow + 10, f) * (1 - SmoothStep(kOwnHigh - 12, kOwnHigh, f));
    }
}

FloatPlane ShrinkBrightest(const FusionPicture& frame, int width, int height, int factor,
                           int threads) {
    FloatPlane out;
    out.Resize(std::max(1, width / factor), std::max(1, height / factor));
    // Chroma has half the luma resolution, so a factor of 4 means 2 x 2 chroma samples per block.
    const int step = std::max(1, factor / 2);  // chroma samples per block side
    const int cbAt = frame.cbFirst ? 0 : 1;
    ParallelFor(out.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < out.width; ++x) {
                float high = 0;
                for (int j = 0; j < step; ++j)
                    for (int i = 0; i < step; ++i) {
                        const int cx = std::min(x * step + i, width / 2 - 1);
                        const int cy = std::min(y * step + j, height / 2 - 1);
                        const uint8_t* c = frame.chroma + static_cast<size_t>(cy) * frame.chromaPitch + 2 * cx;
                        const uint8_t* l = frame.luma + static_cast<size_t>(2 * cy) * frame.lumaPitch + 2 * cx;
                        const float luma = 0.25f * (l[0] + l[1] + l[frame.lumaPitch] + l[frame.lumaPitch + 1]);
                        // One of the three lifts is at least 0 for any cb and cr, so the result
                        // never lies below the luma. It may pass 255; the weight lookup clamps it.
                        high = std::max(high, luma + ChannelLift(c[cbAt] - 128.0f, c[1 - cbAt] - 128.0f));
                    }
                out.Row(y)[x] = high;
            }
    });
    return out;
}

// The vectors frames, maps, roles and ghosts run in parallel, one entry per frame besides the
// reference, and all planes have the reference's size.
FloatPlane MergeLogLuma(const FloatPlane& reference, const FloatPlane& brightest,
                        const std::vector<const FloatPlane*>& frames,
                        const std::vector<ExposureMap>& maps, const std::vector<FrameRole>& roles,
                        const std::vector<const FloatPlane*>& ghosts, const FrameWeights& weights,
                        int threads) {
    FloatPlane out;
    out.Resize(reference.width, reference.height);
    const ExposureMap own = ReferenceMap();
    ParallelFor(out.height, threads, [&](int begin, int end) {
        for (size_t i = static_cast<size_t>(begin) * out.width;
             i < static_cast<size_t>(end) * out.width; ++i) {
            const float r = reference.values[i], b = brightest.values[i];
            // At least 0.001, so the division below is defined even if all other weights are 0;
            // the reference then stands alone at full strength.
            float w = FrameWeights::Reference(weights.NeedDarker(b), weights.NeedBrighter(r));
            float sum = w * own.At(r);
            for (size_t f = 0; f < frames.size(); ++f) {
                const float v = frames[f]->values[i];
                const float wf = weights.Need(roles[f], b, r) * weights.Own(v) *
                                 (1 - ghosts[f]->values[i]);
                // The mean is taken in log luma. With margin 20, brightest channel 240 and
                // reference luma 200, the reference weighs 0.501; a well-exposed darker frame that
                // maps to 210 weighs 0.5, and the result is the log of about 205.
                sum += wf * maps[f].At(v);
                w += wf;
            }
            out.values[i] = sum / w;
        }
    });
    return out;
}

}  // namespace voalgo
