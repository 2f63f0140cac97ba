/*
 * Turns a parameter file into a tuning, and the tuning plus one capture's blur level, focus point
 * and face into the renderer's settings. BokehCaptureFault checks the level and face apart from
 * that; CaptureSettings does not repeat the check.
 */
#include "bokeh_tuning.h"

#include <VoalgoLensModel.h>

namespace voalgo {

BokehTuning ReadBokehTuning(const ParamFile& file) {
    BokehTuning tuning;
    tuning.radiusAtLevel0 = file.Float("maxRadius", 60.0f, 0.0f, 500.0f);
    tuning.toleranceAt4000 = file.Float("focusTolerance", 1.0f, 0.0f, 100.0f);
    tuning.settings.highlightBoost = file.Float("highlightBoost", 6.0f, 1.0f, 100.0f);
    tuning.settings.grain = file.Float("grain", 1.0f, 0.0f, 1.0f);
    tuning.settings.threads = file.Int("threads", 4, 1, 64);
    return tuning;
}

const char* BokehCaptureFault(int blurLevel, const AlgoMultiCams::VoFaceRect& face) {
    if (blurLevel < 0 || blurLevel > 24) return "blur level";
    // A width or height of 0 passes, as it means no face.
    if (face.width < 0 || face.height < 0) return "face";
    return nullptr;
}

BokehSettings CaptureSettings(const BokehTuning& tuning, float radiusScale, int blurLevel,
                              int focusX, int focusY, const AlgoMultiCams::VoFaceRect& face,
                              int outputWidth) {
    BokehSettings settings = tuning.settings;
    settings.maxRadius =
        radiusScale * VoalgoRadiusForLevel(blurLevel, tuning.radiusAtLevel0, outputWidth);
    // Linear in the width: a tolerance of 1.0 on an output 2000 wide becomes 0.5 pixels.
    settings.focusTolerance = tuning.toleranceAt4000 * outputWidth / 4000.0f;
    settings.focusX = focusX;
    settings.focusY = focusY;
    settings.face = face;
    return settings;
}

}  // namespace voalgo
