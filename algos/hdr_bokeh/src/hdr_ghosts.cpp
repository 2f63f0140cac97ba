#include "hdr_ghosts.h"

#include "algo_parallel.h"

namespace voalgo {

namespace {

// Where the reference is clipped, it still says the scene is at least this bright;
// where it is crushed, at most this dark.
constexpr float kClipped = 250, kClippedBound = 215;
constexpr float kCrushed = 6, kCrushedBound = 14;
// Samples a mark spreads to on each side, then how far it fades.
constexpr int kGrow = 3;
// At an edge of the reference a slight misalignment changes much: the allowed
// difference grows by this share of the log luma's spread around the sample.
constexpr float kEdgeAllowance = 0.6f;

// Largest value within radius, first along lines then along columns.
FloatPlane Grow(const FloatPlane& in, int radius, int threads) {
    FloatPlane across = in, out = in;
    ParallelFor(in.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < in.width; ++x) {
                float m = 0;
                for (int k = std::max(0, x - radius); k <= std::min(in.width - 1, x + radius); ++k)
                    m = std::max(m, in.At(k, y));
                across.Row(y)[x] = m;
            }
    });
    ParallelFor(in.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < in.width; ++x) {
                float m = 0;
                for (int k = std::max(0, y - radius); k <= std::min(in.height - 1, y + radius); ++k)
                    m = std::max(m, across.At(x, k));
                out.Row(y)[x] = m;
            }
    });
    return out;
}

}  // namespace

FloatPlane GhostMask(const FloatPlane& reference, const FloatPlane& brightest,
                     const FloatPlane& frame, const ExposureMap& map, float strictness,
                     int threads) {
    // Allowed difference in log luma: noise and the map's error stay below it.
    const float allowed = 0.3f - 0.2f * std::clamp(strictness, 0.0f, 1.0f);
    const float crushedBound = std::log(kCrushedBound);
    const ExposureMap own = ReferenceMap();
    const int w = reference.width, h = reference.height;
    FloatPlane marks;
    marks.Resize(reference.width, reference.height);
    ParallelFor(reference.height, threads, [&](int begin, int end) {
        for (size_t i = static_cast<size_t>(begin) * reference.width;
             i < static_cast<size_t>(end) * reference.width; ++i) {
            const float r = reference.values[i], v = frame.values[i];
            if (v < 3 || v > 252) continue;  // the frame tells nothing there
            const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
            float high = r, low = r;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const float n = reference.At(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1));
                    high = std::max(high, n);
                    low = std::min(low, n);
                }
            const float edge = kEdgeAllowance * (own.At(high) - own.At(low));
            const float said = map.At(v);
            bool moved;
            if (brightest.values[i] >= kClipped)  // the scene is at least as bright as shown
                moved = said < own.At(std::min(r, kClippedBound)) - allowed - edge;
            else if (r <= kCrushed)
                moved = said > crushedBound + edge;
            else  // rounding to whole levels weighs more in the shadows
                moved = std::abs(said - own.At(r)) > allowed + edge + 2.0f / r;
            marks.values[i] = moved ? 1.0f : 0.0f;
        }
    });
    return Blur(Blur(Grow(marks, kGrow, threads), threads), threads);
}

namespace {

// Spreads values (weight 1 where known, 0 where not) into the unknown places: halved
// with their weights until small, then brought back, each place keeping its own
// value as far as its weight goes.
FloatPlane PushPull(const FloatPlane& values, const FloatPlane& weights) {
    if (values.width <= 2 || values.height <= 2) {
        double sum = 0, total = 0;
        for (size_t i = 0; i < values.values.size(); ++i) {
            sum += values.values[i] * weights.values[i];
            total += weights.values[i];
        }
        FloatPlane out = values;
        const float mean = total > 0 ? static_cast<float>(sum / total) : 0.0f;
        for (size_t i = 0; i < out.values.size(); ++i)
            out.values[i] = weights.values[i] * values.values[i] + (1 - weights.values[i]) * mean;
        return out;
    }
    FloatPlane coarseValues, coarseWeights;
    const int w = (values.width + 1) / 2, h = (values.height + 1) / 2;
    coarseValues.Resize(w, h);
    coarseWeights.Resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0, total = 0;
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    const int sx = std::min(2 * x + i, values.width - 1);
                    const int sy = std::min(2 * y + j, values.height - 1);
                    sum += values.At(sx, sy) * weights.At(sx, sy);
                    total += weights.At(sx, sy);
                }
            coarseValues.Row(y)[x] = total > 0 ? sum / total : 0;
            coarseWeights.Row(y)[x] = std::min(1.0f, total);
        }
    const FloatPlane coarse = PushPull(coarseValues, coarseWeights);
    FloatPlane out = values;
    for (int y = 0; y < values.height; ++y)
        for (int x = 0; x < values.width; ++x) {
            const float known = weights.At(x, y);
            const float around = coarse.Sample((x - 0.5f) * 0.5f, (y - 0.5f) * 0.5f);
            out.Row(y)[x] = known * values.At(x, y) + (1 - known) * around;
        }
    return out;
}

}  // namespace

float LostHighlights::Filled(float x, float y, float l) const {
    const float h = hole.Sample(x, y);
    if (h <= 0) return l;
    return l + h * std::max(0.0f, fill.Sample(x, y) - l);
}

LostHighlights FindLostHighlights(const FloatPlane& logLuma, const FloatPlane& need,
                                  const FloatPlane& ghost, int threads) {
    LostHighlights lost;
    lost.hole = need;
    bool any = false;
    for (size_t i = 0; i < need.values.size(); ++i) {
        lost.hole.values[i] = need.values[i] * ghost.values[i];
        any = any || lost.hole.values[i] > 0;
    }
    if (!any) {
        lost.fill = logLuma;
        return lost;
    }
    // Filled from highlights only: what lies beside them (the object itself where the
    // reference shows it) says nothing about the light behind.
    FloatPlane known = lost.hole;
    for (size_t i = 0; i < known.values.size(); ++i)
        known.values[i] = lost.hole.values[i] <= 0.01f && need.values[i] >= 0.5f ? 1.0f : 0.0f;
    lost.fill = PushPull(logLuma, known);
    (void)threads;
    return lost;
}

}  // namespace voalgo
