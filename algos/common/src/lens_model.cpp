#include "lens_model.h"

#include <VoalgoLensModel.h>

namespace voalgo {

// The plugin's own f-number table, one copy for the plugin, the libraries and the scenes.
float RadiusForLevel(int blurLevel, float radiusAtLevel0, int imageWidth) {
    return VoalgoRadiusForLevel(blurLevel, radiusAtLevel0, imageWidth);
}

}  // namespace voalgo
