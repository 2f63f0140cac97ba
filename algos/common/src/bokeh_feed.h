// The picture split into the lens's layers at working resolution: what lies behind
// the focus and what lies in front of it, each in linear light with its blur
// radius, and per output pixel how much of it stays sharp.
#pragma once

#include <stdint.h>

#include <vector>

#include "AlgoMultiCams.h"
#include "bokeh_highlights.h"
#include "bokeh_layers.h"
#include "bokeh_matte.h"

namespace voalgo {

struct LayerFeeds {
    int scale = 1;  // output pixels per working pixel, each way
    Feed far;       // behind the focus: weighted colour sums (a weighted mean blurs it)
    Feed near;      // in front: colour and cover per working pixel's area
    std::vector<float> farRadius;   // working pixels; 0 where nothing lies behind
    std::vector<float> nearRadius;  // working pixels; 0 where nothing lies in front
    std::vector<float> farCover;    // share of each block behind the focus
    std::vector<uint8_t> blurred;   // 1 where some output pixel is not wholly sharp
    bool anyNear = false;
    // Per output pixel, 255 where it stays sharp, 0 where it is wholly blurred.
    Scratch<uint8_t> sharp;
};

// Splits picture (NV12/NV21) by the radius field onto a grid of scale x scale
// blocks, in linear light with its highlights boosted. sharpUpTo: the radius
// (output pixels) up to which a pixel fades from sharp into its layer.
void SplitLayers(const AlgoMultiCams::VoImage& picture, const CocField& field,
                 const HighlightGain& light, int scale, float sharpUpTo, int threads,
                 LayerFeeds* out);

// Mixes share of picture (any size, NV12/NV21; light: its highlights) into the far
// layer, where blocks lie wholly behind the focus; less where they meet the subject.
void MixIntoFar(const AlgoMultiCams::VoImage& picture, const HighlightGain& light, float share,
                int threads, LayerFeeds* feeds);

}  // namespace voalgo
