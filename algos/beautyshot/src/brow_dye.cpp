#include <algorithm>

#include "colour_features.h"

namespace voalgo {

namespace {

// At 100 the brows keep this share of their light: darker, the same colour, each
// hair as distinct as before.
constexpr float kKeptAtFull = 0.6f;
// A brow's region about the ellipse found: full over its middle, fading out by its
// ends and a little above and below; no further, so that the hair by the temples,
// as dark as a brow, keeps its shade.
constexpr float kReachAlong = 1.1f, kReachAcross = 2.0f, kFullShare = 0.5f;

// How much of the dye a pixel of this luma takes inside a brow's region: the
// brow's hairs all of it, the skin between and around them (shaded as it may be
// by the hair nearby) none.
float DarkShare(const FaceFeatures& f, float luma) {
    return SmoothStep(0.4f * f.browDarkness, 0.75f * f.browDarkness, f.skinLuma - luma);
}

// The share of the dye at upright point (u, v) by its place.
float RegionShare(const FaceFeatures& f, float u, float v) {
    float share = 0;
    for (const FeatureEllipse& e : f.brow) {
        const float du = (u - e.cu) / (kReachAlong * e.ru), dv = (v - e.cv) / (kReachAcross * e.rv);
        share = std::max(share, 1 - SmoothStep(kFullShare, 1.0f, du * du + dv * dv));
    }
    return share;
}

}  // namespace

void DyeBrows(const SkinPicture& picture, const FaceFrame& frame, const FaceFeatures& f,
              float strength) {
    if (!f.brows.found || strength <= 0 || f.browDarkness <= 0) return;
    const float dye = (1 - kKeptAtFull) * strength;
    // The brows' regions, as a rectangle of the picture inside the box.
    SkinBox box = frame.box();
    float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
    for (const FeatureEllipse& e : f.brow)
        for (int corner = 0; corner < 4; ++corner) {
            float x, y;
            frame.ToPicture(e.cu + (corner & 1 ? kReachAlong : -kReachAlong) * e.ru,
                            e.cv + (corner & 2 ? kReachAcross : -kReachAcross) * e.rv, &x, &y);
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    box = {std::max(box.left, static_cast<int>(left) - 1),
           std::max(box.top, static_cast<int>(top) - 1),
           std::min(box.right, static_cast<int>(right) + 2),
           std::min(box.bottom, static_cast<int>(bottom) + 2)};
    // The chroma darkens with its block's luma, so that the brows keep their colour;
    // read before the luma darkens.
    for (int cy = (box.top + 1) / 2; cy < box.bottom / 2; ++cy) {
        uint8_t* line = picture.chroma + static_cast<size_t>(cy) * picture.chromaPitch;
        const uint8_t* luma = picture.luma + static_cast<size_t>(2 * cy) * picture.lumaPitch;
        for (int cx = (box.left + 1) / 2; cx < box.right / 2; ++cx) {
            float u, v;
            frame.ToUpright(2.0f * cx + 1, 2.0f * cy + 1, &u, &v);
            const float region = RegionShare(f, u, v);
            if (region <= 0) continue;
            const uint8_t* block = luma + 2 * cx;
            const float mean = 0.25f * (block[0] + block[1] + block[picture.lumaPitch] +
                                        block[picture.lumaPitch + 1]);
            const float w = region * DarkShare(f, mean);
            for (int k = 0; k < 2 && w > 0; ++k)
                line[2 * cx + k] = ToByte(128 + (line[2 * cx + k] - 128) * (1 - dye * w));
        }
    }
    for (int y = box.top; y < box.bottom; ++y) {
        uint8_t* line = picture.luma + static_cast<size_t>(y) * picture.lumaPitch;
        for (int x = box.left; x < box.right; ++x) {
            float u, v;
            frame.ToUpright(x + 0.5f, y + 0.5f, &u, &v);
            const float region = RegionShare(f, u, v);
            if (region <= 0) continue;
            const float w = region * DarkShare(f, line[x]);
            if (w > 0) line[x] = ToByte(line[x] * (1 - dye * w));
        }
    }
}

}  // namespace voalgo
