// Light as the lens sees it: the picture's transfer curve undone before the blur
// and applied again after it; how far a pixel clips, for the highlights' boost
// (bokeh_highlights).
#pragma once

#include <stdint.h>

#include <algorithm>

#include "AlgoMultiCams.h"

namespace voalgo {

struct Rgb {
    float r, g, b;
};

// Full-range BT.601: the encoded luma and chroma (0..255) of an encoded RGB pixel.
inline void YuvFromRgb(const Rgb& c, float* y, float* cb, float* cr) {
    *y = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
    *cb = 128.0f + 0.564f * (c.b - *y);
    *cr = 128.0f + 0.713f * (c.r - *y);
}

// Tables between the encoded 8-bit values and linear light (1 is the encoded white).
class LightCurve {
  public:
    LightCurve();

    // Linear light of an encoded pixel (8-bit luma and chroma).
    Rgb Linear(int y, int cb, int cr) const {
        return Rgb{mDecode[Clamp(y + mCrToR[cr])], mDecode[Clamp(y + mCbToG[cb] + mCrToG[cr])],
                   mDecode[Clamp(y + mCbToB[cb])]};
    }
    // Linear light of an encoded level.
    float Decode(int level) const { return mDecode[level]; }
    // How far an encoded pixel clips, 0..1, by its brightest channel: a saturated
    // light clips in one channel only.
    float ClipShare(int y, int cb, int cr) const { return mClip[Clamp(y + ChromaLift(cb, cr))]; }
    // What the chroma adds to the luma in the brightest channel, and the clip share
    // of a luma so lifted: one lift serves the four pixels of a chroma sample.
    int ChromaLift(int cb, int cr) const {
        return std::max({mCrToR[cr], mCbToG[cb] + mCrToG[cr], mCbToB[cb]});
    }
    float ClipShareLifted(int liftedLuma) const { return mClip[Clamp(liftedLuma)]; }
    // Encoded value (0..255) of linear light, clipped at white.
    float Encode(float linear) const;
    Rgb Encode(const Rgb& linear) const {
        return Rgb{Encode(linear.r), Encode(linear.g), Encode(linear.b)};
    }

  private:
    static int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

    static constexpr int kEncodeSteps = 16384;
    // The chroma's share of each encoded channel, rounded to levels.
    int mCrToR[256];
    int mCbToG[256];
    int mCrToG[256];
    int mCbToB[256];
    float mDecode[256];
    float mClip[256];  // clip share by the brightest channel
    float mEncode[kEncodeSteps + 1];
};

}  // namespace voalgo
