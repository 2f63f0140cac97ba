// What each frame's luma says about the scene in the reference frame's terms, and how
// much each frame counts at a pixel: the reference wherever it is well exposed, a
// darker frame only where the reference nears clipping, a brighter one only where
// the reference is crushed.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "hdr_planes.h"

namespace voalgo {

// log of the reference luma that a frame's luma stands for; beyond 255 in the
// highlights a darker frame holds, below 1 in the shadows a brighter one holds.
struct ExposureMap {
    float logLuma[256];

    float At(float v) const {
        const float c = std::clamp(v, 0.0f, 255.0f);
        const int i = std::min(static_cast<int>(c), 254);
        return logLuma[i] + (c - i) * (logLuma[i + 1] - logLuma[i]);
    }
};

// The reference's own: log of its luma.
ExposureMap ReferenceMap();

// Learnt from the reference and a frame aligned to it (same grid), extended past
// the luma they share along the trend of its ends; evSteps (the frame's EV minus
// the reference's) gives the map when they share too little.
ExposureMap LearnMap(const FloatPlane& reference, const FloatPlane& brightest,
                     const FloatPlane& frame, int evSteps);

enum class FrameRole { Reference, Darker, Brighter };

// Weights of the frames at a pixel, from the reference's luma, the reference's
// brightest colour channel there (a clipped channel makes its luma untrue before
// the luma itself clips) and each frame's own luma.
class FrameWeights {
  public:
    // margin: levels over which the reference gives way before a channel clips (and
    // above black before it is crushed).
    explicit FrameWeights(float margin);

    // Shares a darker and a brighter frame may take (0..1) where the reference shows
    // this brightest channel and luma.
    float NeedDarker(float brightest) const { return Lookup(mNeedDarker, brightest); }
    float NeedBrighter(float luma) const { return Lookup(mNeedBrighter, luma); }
    float Need(FrameRole role, float brightest, float luma) const {
        return role == FrameRole::Darker ? NeedDarker(brightest) : NeedBrighter(luma);
    }
    // Weight of the reference: small but never 0, so that a pixel no other frame can
    // tell keeps the reference.
    static float Reference(float needDarker, float needBrighter) {
        return std::max(0.0f, 1 - needDarker - needBrighter) + 1e-3f;
    }
    // How well a frame other than the reference shows its own luma v.
    float Own(float v) const { return Lookup(mOwn, v); }
    // Brightest channel below which no darker frame is needed.
    float DarkerFrom() const { return mDarkerFrom; }

  private:
    // Nearest whole level: the tables change little from one level to the next.
    static float Lookup(const float* table, float v) {
        return table[static_cast<int>(std::clamp(v, 0.0f, 255.0f) + 0.5f) & 255];
    }
    float mNeedDarker[256];
    float mNeedBrighter[256];
    float mOwn[256];
    float mDarkerFrom;
};

// Per chroma sample: how far its brightest colour channel lies above its luma.
inline float ChannelLift(float cb, float cr) {
    return std::max({1.402f * cr, -0.344f * cb - 0.714f * cr, 1.772f * cb});
}

// The reference's brightest channel on the analysis grid (factor x factor blocks):
// the highest of its chroma samples' in the block.
FloatPlane ShrinkBrightest(const FusionPicture& frame, int width, int height, int factor,
                           int threads);

// The scene in log reference luma on the grid of the analysis planes, from the
// reference's luma and brightest channel, the other frames' planes aligned to it,
// their maps and roles, and their ghost masks (1 where the frame must not count).
FloatPlane MergeLogLuma(const FloatPlane& reference, const FloatPlane& brightest,
                        const std::vector<const FloatPlane*>& frames,
                        const std::vector<ExposureMap>& maps, const std::vector<FrameRole>& roles,
                        const std::vector<const FloatPlane*>& ghosts, const FrameWeights& weights,
                        int threads);

}  // namespace voalgo
