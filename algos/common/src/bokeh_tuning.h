// What the bokeh and MD bokeh libraries share around the renderer: the tuning their
// parameter files give, the check of a capture's blur level and face, and the
// settings of one capture.
#pragma once

#include "AlgoMultiCams.h"
#include "algo_params.h"
#include "bokeh_render.h"

namespace voalgo {

struct BokehTuning {
    float radiusAtLevel0 = 60.0f;  // blur radius at level 0, 4000 pixels wide
    float toleranceAt4000 = 1.0f;  // radius kept sharp, 4000 pixels wide
    BokehSettings settings;        // highlights and threads; no capture yet
};

// "maxRadius", "focusTolerance", "highlightBoost", "grain" and "threads" of file, defaults
// where it has none.
BokehTuning ReadBokehTuning(const ParamFile& file);

// Why a capture's blur level or face cannot be used; null when they can.
const char* BokehCaptureFault(int blurLevel, const AlgoMultiCams::VoFaceRect& face);

// The settings of one capture on an output outputWidth wide, the level's radius
// scaled by radiusScale.
BokehSettings CaptureSettings(const BokehTuning& tuning, float radiusScale, int blurLevel,
                              int focusX, int focusY, const AlgoMultiCams::VoFaceRect& face,
                              int outputWidth);

}  // namespace voalgo
