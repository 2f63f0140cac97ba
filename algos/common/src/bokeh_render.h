// Depth-dependent lens blur of an NV12/NV21 picture, shared by the bokeh and MD
// bokeh libraries.
#pragma once

#include "AlgoMultiCams.h"
#include "depth_map.h"
#include "lens_model.h"

namespace voalgo {

struct BokehSettings {
    float maxRadius = 15.0f;  // blur radius of the farthest background, output pixels
    // Disparities below are in pixels of a 1000-pixel-wide image, so that one
    // tuning serves every capture size.
    float focusTolerance = 1.0f;  // around the focus depth, kept sharp
    float transition = 6.0f;      // over which blur grows to maxRadius
    float nearStrength = 0.5f;    // blur of things nearer than the focus, relative
    int focusX = 0;               // focus point, output pixels
    int focusY = 0;
    AlgoMultiCams::VoFaceRect face{};  // kept sharp when width and height are not 0
    float blurSourceShare = 1.0f;      // share of the blur source in the blurred layers
    bool lite = false;                 // coarser working resolution
    int threads = 4;
};

// Renders source into output (same size; either may be NV12 or NV21; they may be the
// same pixels). The blurred layers are taken from blurSource when it is not null (an
// NV12/NV21 frame of the same scene, any size), mixed with source by
// settings.blurSourceShare, else from source alone. The caller has
// checked every image with CheckYuvImage.
void RenderBokeh(const AlgoMultiCams::VoImage& source, const AlgoMultiCams::VoImage* blurSource,
                 const DepthMap& depth, const BokehSettings& settings,
                 const AlgoMultiCams::VoImage& output);

}  // namespace voalgo
