#include "hdr_tone.h"

#include <cmath>

#include "algo_parallel.h"

namespace voalgo {

namespace {

// The highlight curve, in light (display gamma undone, 1 = white): mid grey, the
// light that reaches white, and how soon the compression bends (slope 1 at mid grey).
constexpr float kGamma = 2.2f;
constexpr float kMidGrey = 0.5f, kWhite = 16 * kMidGrey, kShoulder = 0.12f;
// Spread of the gain map's range weights, in log luma: texture lies within it,
// the step at a strong edge far beyond.
constexpr float kRangeSigma = 0.35f;
// Log lumas of a grid cell's corners within this of each other weigh alike.
constexpr float kAlike = 0.1f;
// Edge-keeping smoothing of the log luma: radius as a share of the smaller side, and
// the spread of log luma within which neighbours count as texture of one area.
constexpr float kBaseRadiusShare = 1.0f / 20;  // of the half-fine grid
constexpr float kBaseRangeSigma = 0.35f;
constexpr int kBaseRangeSteps = 512;
// Windows this wide and wider are sampled every other neighbour.
constexpr int kDenseRadius = 8;
constexpr float kBaseRangeScale = 128;  // table steps per log unit

// One pass of a bilateral filter along lines (across = false) or columns: neighbours
// within radius count by distance and by how alike their log luma is, so that the
// two sides of a strong edge do not mix while texture is smoothed away.
FloatPlane BilateralPass(const FloatPlane& in, int radius, const std::vector<float>& spatial,
                         const float* range, bool across, int threads) {
    // A wide window is sampled every other neighbour: its weights change little
    // from one to the next, and the cost halves.
    const int stride = radius >= kDenseRadius ? 2 : 1;
    FloatPlane out;
    out.Resize(in.width, in.height);
    const int w = in.width, h = in.height;
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < w; ++x) {
                const float centre = in.At(x, y);
                float sum = 0, total = 0;
                for (int k = -radius + (radius % stride); k <= radius; k += stride) {
                    const int sx = across ? std::clamp(x + k, 0, w - 1) : x;
                    const int sy = across ? y : std::clamp(y + k, 0, h - 1);
                    const float v = in.At(sx, sy);
                    const int d = std::min(static_cast<int>(std::abs(v - centre) * kBaseRangeScale),
                                           kBaseRangeSteps - 1);
                    const float weight = spatial[k + radius] * range[d];
                    sum += weight * v;
                    total += weight;
                }
                out.Row(y)[x] = sum / total;
            }
    });
    return out;
}

// Wide areas of a log luma plane: texture smoothed away, strong edges kept.
FloatPlane EdgeKeepingSmooth(const FloatPlane& in, int radius, int threads) {
    std::vector<float> spatial(2 * radius + 1);
    for (int k = -radius; k <= radius; ++k) {
        const float d = static_cast<float>(k) / (0.5f * radius);
        spatial[k + radius] = std::exp(-0.5f * d * d);
    }
    float range[kBaseRangeSteps];
    for (int i = 0; i < kBaseRangeSteps; ++i) {
        const float d = i / kBaseRangeScale / kBaseRangeSigma;
        range[i] = std::exp(-0.5f * d * d) + 1e-6f;
    }
    FloatPlane out = in;
    for (int pass = 0; pass < 2; ++pass) {
        out = BilateralPass(out, radius, spatial, range, true, threads);
        out = BilateralPass(out, radius, spatial, range, false, threads);
    }
    return out;
}

}  // namespace

ToneCurve::ToneCurve(const ToneSettings& s) {
    for (int i = 0; i <= kSteps; ++i) {
        const float l = kLowest + (kHighest - kLowest) * i / kSteps;
        const float v = std::exp(l);
        const float light = std::pow(v / 255, kGamma);
        float t = v;
        if (s.compress && light > kMidGrey) {
            const float m = kMidGrey + (1 - kMidGrey) * std::log1p((light - kMidGrey) / kShoulder) /
                                           std::log1p((kWhite - kMidGrey) / kShoulder);
            t = 255 * std::pow(std::min(m, 1.0f), 1 / kGamma);
        }
        mGain[i] = t == v ? 0.0f : std::log(t) - l;  // exactly 0 where the tone stays
    }
}

float ToneCurve::Gain(float logLuma) const {
    const float p = (std::clamp(logLuma, kLowest, kHighest) - kLowest) * (kSteps / (kHighest - kLowest));
    const int i = std::min(static_cast<int>(p), kSteps - 1);
    return mGain[i] + (p - i) * (mGain[i + 1] - mGain[i]);
}

FloatPlane GainMap(const FloatPlane& logLuma, const ToneSettings& settings, int threads) {
    // The wide areas are worked out on a grid half as fine, then brought back to this
    // one following its edges.
    const FloatPlane coarse = Halve(logLuma, threads);
    const int radius = std::max(
        2, static_cast<int>(std::min(coarse.width, coarse.height) * kBaseRadiusShare + 0.5f));
    const FloatPlane coarseBase = EdgeKeepingSmooth(coarse, radius, threads);
    const GainSampler upsample(coarseBase, coarse, threads);
    const float share = std::clamp(settings.detailShare, 0.0f, 1.0f);
    const ToneCurve curve(settings);
    FloatPlane gain;
    gain.Resize(logLuma.width, logLuma.height);
    ParallelFor(gain.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < gain.width; ++x) {
                GridSpot spot{};
                auto at = [](float v, int size, int* a, int* b, float* f) {
                    v = std::clamp((v - 0.5f) * 0.5f, 0.0f, static_cast<float>(size - 1));
                    *a = std::min(static_cast<int>(v), size - 1);
                    *b = std::min(*a + 1, size - 1);
                    *f = v - *a;
                };
                at(static_cast<float>(x), coarse.width, &spot.x0, &spot.x1, &spot.fx);
                at(static_cast<float>(y), coarse.height, &spot.y0, &spot.y1, &spot.fy);
                const float l = logLuma.At(x, y);
                const float base = share * upsample.At(spot, l) + (1 - share) * l;
                gain.Row(y)[x] = curve.Gain(base);
            }
    });
    return gain;
}

GainSampler::GainSampler(const FloatPlane& gain, const FloatPlane& logLuma, int threads)
    : mGain(gain), mLog(logLuma), mKind(gain.values.size(), kEdge) {
    for (int i = 0; i < kRangeSteps; ++i) {
        const float d = i / kRangeScale;
        mRange[i] = std::exp(-d * d / (2 * kRangeSigma * kRangeSigma)) + 1e-6f;
    }
    ParallelFor(gain.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const int y1 = std::min(y + 1, gain.height - 1);
            const float* a = gain.Row(y);
            const float* b = gain.Row(y1);
            const float* la = logLuma.Row(y);
            const float* lb = logLuma.Row(y1);
            for (int x = 0; x < gain.width; ++x) {
                const int x1 = std::min(x + 1, gain.width - 1);
                uint8_t& kind = mKind[static_cast<size_t>(y) * gain.width + x];
                const float high = std::max({la[x], la[x1], lb[x], lb[x1]});
                const float low = std::min({la[x], la[x1], lb[x], lb[x1]});
                if (a[x] == 0 && a[x1] == 0 && b[x] == 0 && b[x1] == 0)
                    kind = kFlat;
                else if (high - low < kAlike)
                    kind = kSmooth;
            }
        }
    });
}

OutputLuma::OutputLuma() {
    for (int i = 0; i <= kSteps; ++i) mTable[i] = Shoulder(std::exp(kLowest + i / kScale));
}

}  // namespace voalgo
