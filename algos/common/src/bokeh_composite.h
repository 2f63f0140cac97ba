// The blurred layers brought back to the picture's transfer curve and laid over
// the sharp picture at full resolution: the background under the sharp subject by
// the outline's share, what lies in front over both by its cover.
#pragma once

#include <stdint.h>

#include <vector>

#include "AlgoMultiCams.h"
#include "bokeh_grain.h"
#include "bokeh_layers.h"
#include "bokeh_light.h"

namespace voalgo {

struct EncodedLayers {
    int width = 0;
    int height = 0;
    int scale = 1;
    Scratch<float> far[3];   // Y, Cb, Cr of the blurred background
    Scratch<float> near[4];  // Y, Cb, Cr premultiplied by the cover, and the cover
    bool hasNear = false;
};

// far: blurred by weight (colour in linear light); near: blurred by area
// (premultiplied), or null when nothing lies in front.
EncodedLayers EncodeLayers(const Scratch<Sample>& far, const Scratch<Sample>* near,
                           const LightCurve& light, int width, int height, int scale,
                           int threads);

// output = near over (sharp share of source + the rest of far), with grain laid
// over the luma as far as it is not the source's own; source and output may be the
// same pixels. sharp: 0..255 per output pixel.
void Composite(const AlgoMultiCams::VoImage& source, const EncodedLayers& layers,
               const Scratch<uint8_t>& sharp, const Grain& grain,
               const AlgoMultiCams::VoImage& output, int threads);

}  // namespace voalgo
