// Clipped highlights and how much brighter than their 255 a lens would show them.
// A small clipped spot is a light far brighter than the clip point, and a lens
// spreads it into a bright disc; a broad clipped area (a sky, a sunlit wall) is
// most likely just over it, and a lens does not make it brighter; so is a clipped
// speck among bright surroundings. So each clipped blob is boosted by its size
// against the disc it spreads into and by how dark its surroundings are.
#pragma once

#include <stdint.h>

#include <vector>

#include "AlgoMultiCams.h"
#include "bokeh_light.h"

namespace voalgo {

class HighlightGain {
  public:
    // Finds the clipped blobs of picture (NV12/NV21) on cells of cell x cell pixels.
    // boost: the gain of a blob well inside its disc; discRadius: the radius, in
    // pixels of picture, of the disc the far background spreads into.
    HighlightGain(const AlgoMultiCams::VoImage& picture, const LightCurve& light, float boost,
                  float discRadius, int cell, int threads);

    // The gain of the blob pixel (x, y) lies in; 1 outside blobs. Constant over
    // each cell.
    float Blob(int x, int y) const {
        return mGain.empty() ? 1.0f
                             : mGain[static_cast<size_t>(y / mCell) * mCellsWide +
                                     static_cast<size_t>(x / mCell)];
    }
    // Linear light of a pixel with its encoded values, in a blob of gain blob:
    // boosted as far as the pixel clips.
    Rgb Linear(int luma, int cb, int cr, float blob) const {
        const Rgb lin = mLight.Linear(luma, cb, cr);
        if (blob <= 1.0f) return lin;
        const float gain = 1.0f + (blob - 1.0f) * mLight.ClipShare(luma, cb, cr);
        return Rgb{lin.r * gain, lin.g * gain, lin.b * gain};
    }

  private:
    const LightCurve& mLight;
    int mCell = 1;
    int mCellsWide = 0;
    std::vector<float> mGain;  // per cell; empty when nothing is boosted
};

}  // namespace voalgo
