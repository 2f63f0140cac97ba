// Lens blur of an NV12/NV21 picture by its depth map, shared by the bokeh and MD
// bokeh libraries. The stages: the focus depth and each depth's blur radius
// (bokeh_focus), the outline at full resolution (bokeh_matte), the picture in
// linear light with its highlights boosted, split into the layers behind and in
// front of the focus (bokeh_light, bokeh_highlights, bokeh_feed), the disc blur of
// each layer (bokeh_layers), and the layers laid over the sharp picture with the
// picture's grain (bokeh_grain, bokeh_composite).
#pragma once

#include "AlgoMultiCams.h"
#include "depth_map.h"

namespace voalgo {

struct BokehSettings {
    float maxRadius = 15.0f;  // blur radius of a point at infinity, output pixels
    float focusTolerance = 0.0f;  // radius below which a point stays sharp, output pixels
    // Gain on the linear light of a small clipped highlight; broad clipped areas
    // get less, as wide as their disc none.
    float highlightBoost = 6.0f;
    float grain = 1.0f;  // share of the picture's own grain laid over the blur
    int focusX = 0;               // focus point, output pixels
    int focusY = 0;
    // The face sets the focus without a focus point and keeps what lies at its
    // depth sharp; none when width or height is 0.
    AlgoMultiCams::VoFaceRect face{};
    float blurSourceShare = 1.0f;  // share of the blur source in the blurred background
    bool lite = false;             // coarser working resolution
    int threads = 4;
};

// Renders source into output (same size; either may be NV12 or NV21; they may be the
// same pixels). The blurred background takes settings.blurSourceShare of blurSource
// when it is not null (an NV12/NV21 frame of the same scene, any size). The caller
// has checked every image with CheckYuvImage.
void RenderBokeh(const AlgoMultiCams::VoImage& source, const AlgoMultiCams::VoImage* blurSource,
                 const DepthMap& depth, const BokehSettings& settings,
                 const AlgoMultiCams::VoImage& output);

}  // namespace voalgo
