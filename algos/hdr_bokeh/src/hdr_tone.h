// Tone of the fused picture: the reference's own where it is well exposed; the
// highlights a darker frame adds folded in below white and the shadows a brighter
// frame adds lifted above black, over wide areas only, so that local contrast stays
// as the frames show it; the gain that does so follows the picture's strong edges.
#pragma once

#include <stdint.h>

#include <cmath>
#include <vector>

#include "hdr_planes.h"

namespace voalgo {

struct ToneSettings {
    bool compress = false;  // fold highlights in below white (only with a darker frame)
    float detailShare = 1;  // 0: one curve for all pixels, 1: curve over wide areas only
};

// The curve over wide areas, in log luma: gain(log luma) = log(curve(luma) / luma).
// Luma up to mid grey keeps its tone; above, the light (luma through the display
// gamma) is compressed logarithmically so that 16 times mid grey reaches white.
class ToneCurve {
  public:
    explicit ToneCurve(const ToneSettings& settings);
    float Gain(float logLuma) const;

  private:
    static constexpr int kSteps = 2048;
    static constexpr float kLowest = -1.5f, kHighest = 8.5f;  // log luma range of the table
    float mGain[kSteps + 1];
};

// Final output luma of fused luma o (before rounding): the wide-area curve leaves
// bright detail above white, this folds it in softly.
inline float Shoulder(float o) {
    constexpr float kStart = 240, kRoom = 15;
    return o <= kStart ? o : kStart + kRoom * (1 - std::exp(-(o - kStart) / kRoom));
}

// Log gain on the analysis grid for the merged log luma there.
FloatPlane GainMap(const FloatPlane& logLuma, const ToneSettings& settings, int threads);

// Where a full-size pixel lies on the analysis grid: the four grid samples around it
// and its offsets from the first.
struct GridSpot {
    int x0, x1, y0, y1;
    float fx, fy;
    float Bilinear(const FloatPlane& plane) const {
        const float* a = plane.Row(y0);
        const float* b = plane.Row(y1);
        const float top = a[x0] + fx * (a[x1] - a[x0]);
        const float bottom = b[x0] + fx * (b[x1] - b[x0]);
        return top + fy * (bottom - top);
    }
};

// The gain at a full-size pixel whose merged log luma is l: the grid's nearest four
// gains, each counting less the more its own log luma differs from l, so that the
// gain of one side of an edge does not spill to the other.
class GainSampler {
  public:
    GainSampler(const FloatPlane& gain, const FloatPlane& logLuma, int threads);
    float At(const GridSpot& p, float l) const {
        const float* ga = mGain.Row(p.y0);
        const float* gb = mGain.Row(p.y1);
        if (Kind(p) != kEdge) {
            const float top = ga[p.x0] + p.fx * (ga[p.x1] - ga[p.x0]);
            const float bottom = gb[p.x0] + p.fx * (gb[p.x1] - gb[p.x0]);
            return top + p.fy * (bottom - top);
        }
        const float* la = mLog.Row(p.y0);
        const float* lb = mLog.Row(p.y1);
        const float w00 = (1 - p.fx) * (1 - p.fy) * Range(l - la[p.x0]);
        const float w10 = p.fx * (1 - p.fy) * Range(l - la[p.x1]);
        const float w01 = (1 - p.fx) * p.fy * Range(l - lb[p.x0]);
        const float w11 = p.fx * p.fy * Range(l - lb[p.x1]);
        return (w00 * ga[p.x0] + w10 * ga[p.x1] + w01 * gb[p.x0] + w11 * gb[p.x1]) /
               (w00 + w10 + w01 + w11);
    }
    // True when the four gains around the spot are all 0.
    bool Flat(const GridSpot& p) const { return Kind(p) == kFlat; }

  private:
    // Grid cells: all four gains 0; four log lumas alike (no edge inside: plain
    // bilinear gain); an edge inside.
    static constexpr uint8_t kFlat = 0, kSmooth = 1, kEdge = 2;
    uint8_t Kind(const GridSpot& p) const {
        return mKind[static_cast<size_t>(p.y0) * mGain.width + p.x0];
    }
    float Range(float d) const {
        const int i = static_cast<int>(std::abs(d) * kRangeScale);
        return mRange[std::min(i, kRangeSteps - 1)];
    }
    const FloatPlane& mGain;
    const FloatPlane& mLog;
    std::vector<uint8_t> mKind;  // per grid cell, by its top left sample
    static constexpr int kRangeSteps = 256;
    static constexpr float kRangeScale = 64;  // table steps per log unit
    float mRange[kRangeSteps];
};

// Output luma (before rounding) of a log luma with its gain added: the exponential
// and the shoulder in one table.
class OutputLuma {
  public:
    OutputLuma();
    float At(float logLuma) const {
        const float p = (std::clamp(logLuma, kLowest, kHighest) - kLowest) * kScale;
        const int i = std::min(static_cast<int>(p), kSteps - 1);
        return mTable[i] + (p - i) * (mTable[i + 1] - mTable[i]);
    }

  private:
    static constexpr int kSteps = 2048;  // small enough to stay in the nearest cache
    static constexpr float kLowest = -2.0f, kHighest = 8.0f;
    static constexpr float kScale = kSteps / (kHighest - kLowest);
    float mTable[kSteps + 1];
};

}  // namespace voalgo
