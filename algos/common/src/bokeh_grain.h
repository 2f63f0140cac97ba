// The picture's own grain, laid back over what the blur smoothed. A lens blurs the
// scene before the sensor adds its noise, so a real photograph's blurred background
// is as grainy as its sharp subject; a blur of the noisy picture is not, and looks
// painted beside the subject. The grain is the picture's finest residual, kept
// where it is as small as the picture's noise and dropped where it is larger
// (edges and texture, which the blur is there to remove).
#pragma once

#include <stdint.h>

#include "AlgoMultiCams.h"
#include "bokeh_layers.h"

namespace voalgo {

struct Grain {
    int width = 0;
    float sigma = 0.0f;     // the picture's luma noise, 8-bit levels
    Scratch<int8_t> luma;   // per pixel, quarter levels; empty when the picture shows no noise
    float At(int x, int y) const { return 0.25f * luma[static_cast<size_t>(y) * width + x]; }
    bool empty() const { return luma.empty(); }
};

// The noise of picture's luma (NV12/NV21), estimated from its flattest parts.
float LumaNoise(const AlgoMultiCams::VoImage& picture, int threads);

// The grain of picture's luma, share of it (0..1); empty when share or the noise is 0.
Grain GrainOf(const AlgoMultiCams::VoImage& picture, float share, int threads);

}  // namespace voalgo
