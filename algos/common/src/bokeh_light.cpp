#include "bokeh_light.h"

#include <algorithm>
#include <cmath>

namespace voalgo {

namespace {

// The display gamma pictures are encoded with.
constexpr double kGamma = 2.2;
// Encoded level from which a channel counts as clipping, and from which it clips
// wholly: sensor noise keeps a clipped light's pixels a few levels under 255.
constexpr int kClipFrom = 235;
constexpr int kClipAt = 250;

}  // namespace

LightCurve::LightCurve() {
    for (int i = 0; i < 256; ++i) {
        mDecode[i] = static_cast<float>(std::pow(i / 255.0, kGamma));
        const float t =
            std::clamp((i - kClipFrom) / static_cast<float>(kClipAt - kClipFrom), 0.0f, 1.0f);
        mClip[i] = t * t * (3.0f - 2.0f * t);
    }
    for (int c = 0; c < 256; ++c) {
        mCrToR[c] = static_cast<int>(std::lround(1.402f * (c - 128.0f)));
        mCbToG[c] = static_cast<int>(std::lround(-0.344136f * (c - 128.0f)));
        mCrToG[c] = static_cast<int>(std::lround(-0.714136f * (c - 128.0f)));
        mCbToB[c] = static_cast<int>(std::lround(1.772f * (c - 128.0f)));
    }
    for (int i = 0; i <= kEncodeSteps; ++i)
        mEncode[i] = static_cast<float>(255.0 * std::pow(static_cast<double>(i) / kEncodeSteps,
                                                         1.0 / kGamma));
}

float LightCurve::Encode(float linear) const {
    // Linear interpolation between table steps; the curve is steep near black.
    float at = std::clamp(linear, 0.0f, 1.0f) * kEncodeSteps;
    int i = std::min(static_cast<int>(at), kEncodeSteps - 1);
    float f = at - i;
    return mEncode[i] + (mEncode[i + 1] - mEncode[i]) * f;
}

}  // namespace voalgo
