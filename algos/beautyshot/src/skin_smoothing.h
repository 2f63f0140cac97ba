// Edge-preserving skin smoothing of an NV12/NV21 picture's luma.
#pragma once

#include <stdint.h>

#include <vector>

namespace voalgo {

struct SkinPicture {
    uint8_t* luma;
    uint8_t* chroma;
    int lumaPitch;
    int chromaPitch;
    bool cbFirst;
};

struct SkinBox {
    int left, top, right, bottom;  // right and bottom exclusive
};

// Chroma ranges of skin in Cb/Cr; wideTones widens them (darker skin tones).
inline bool IsSkin(int cb, int cr, bool wideTones) {
    int crLow = wideTones ? 128 : 135;
    return cb >= 77 && cb <= 127 && cr >= crLow && cr <= 175;
}

// Smooths the skin inside box (within both width x height pictures) of source into
// destination (may be the same picture) with strength 0..1; nothing outside the box
// changes. Working memory comes from libmpbase; false when it cannot be had, the
// destination then untouched.
bool SmoothSkin(const SkinPicture& source, const SkinPicture& destination, int width, int height,
                const SkinBox& box, float strength, bool wideTones);

}  // namespace voalgo
