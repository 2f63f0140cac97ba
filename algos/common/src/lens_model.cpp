#include "lens_model.h"

namespace voalgo {

namespace {

// The f-number of each blur level.
const float kFNumbers[25] = {1.0f, 1.1f, 1.2f,  1.4f,  1.6f,  1.8f,  2.0f, 2.2f, 2.5f,
                             2.8f, 3.2f, 3.5f,  4.0f,  4.5f,  5.0f,  5.6f, 6.3f, 7.1f,
                             8.0f, 9.0f, 10.0f, 11.0f, 13.0f, 14.0f, 16.0f};

}  // namespace

float RadiusForLevel(int blurLevel, float radiusAtLevel0, int imageWidth) {
    if (blurLevel < 0 || blurLevel > 24) return 0.0f;
    return radiusAtLevel0 * imageWidth / 4000.0f / kFNumbers[blurLevel];
}

}  // namespace voalgo
