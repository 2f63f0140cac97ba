#include <algorithm>

#include "colour_features.h"

namespace voalgo {

namespace {

// At 100: the lips' chroma grows by this factor and gains this much red.
constexpr float kSaturation = 0.5f;
constexpr float kRedden = 6.0f;

}  // namespace

void ColourLips(const SkinPicture& picture, const FaceFrame& frame, const FaceFeatures& f,
                float strength) {
    if (!f.mouth.found || strength <= 0 || f.lipScore <= 0) return;
    // A colour counts as lips as far as it is redder than the skin; the skin's own
    // spread of chroma never does.
    const float low = std::max(0.35f * f.lipScore, 2 * f.chromaSpread + 2);
    const float high = std::max(0.75f * f.lipScore, low + 2);
    if (low >= f.lipScore) return;
    const FeatureEllipse& e = f.lips;
    const float ru = 1.4f * e.ru, rv = 1.8f * e.rv;  // room for lips the blob missed
    const SkinBox& box = frame.box();
    const int cbAt = picture.cbFirst ? 0 : 1;
    for (int cy = (box.top + 1) / 2; cy < box.bottom / 2; ++cy) {
        uint8_t* line = picture.chroma + static_cast<size_t>(cy) * picture.chromaPitch;
        for (int cx = (box.left + 1) / 2; cx < box.right / 2; ++cx) {
            float u, v;
            frame.ToUpright(2.0f * cx + 1, 2.0f * cy + 1, &u, &v);
            const float du = (u - e.cu) / ru, dv = (v - e.cv) / rv;
            const float reach = du * du + dv * dv;
            if (reach >= 1) continue;
            uint8_t* c = line + 2 * cx;
            const float cb = c[cbAt], cr = c[1 - cbAt];
            const float w = strength * (1 - SmoothStep(0.6f, 1.0f, reach)) *
                            SmoothStep(low, high, LipScore(cb, cr, f.skinCb, f.skinCr));
            if (w <= 0) continue;
            const float gain = 1 + kSaturation * w;
            c[cbAt] = ToByte(128 + (cb - 128) * gain - 0.25f * kRedden * w);
            c[1 - cbAt] = ToByte(128 + (cr - 128) * gain + kRedden * w);
        }
    }
}

}  // namespace voalgo
