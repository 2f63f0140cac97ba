// Light as the lens sees it: the picture's transfer curve undone before the blur
// and applied again after it, clipped highlights boosted on the way in so that
// bright points keep their energy as discs.
#pragma once

#include <stdint.h>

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
    // highlightBoost: the gain on linear light of a fully clipped pixel; pixels
    // nearing the clip point get part of it.
    explicit LightCurve(float highlightBoost);

    // Linear light of an encoded pixel (8-bit luma and chroma), boosted where it is
    // clipped white (a saturated colour is not).
    Rgb Linear(int y, int cb, int cr) const {
        const float gain = mBoost[y];
        return Rgb{mDecode[Clamp(y + mCrToR[cr])] * gain,
                   mDecode[Clamp(y + mCbToG[cb] + mCrToG[cr])] * gain,
                   mDecode[Clamp(y + mCbToB[cb])] * gain};
    }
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
    float mBoost[256];  // by the pixel's luma
    float mEncode[kEncodeSteps + 1];
};

}  // namespace voalgo
