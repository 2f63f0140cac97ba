// The eight settings of one Process call, each 0..1 (the feature level / 100).
#pragma once

#include <stdint.h>

namespace voalgo {

struct BeautyLevels {
    float skinSmooth = 0, enlargeEye = 0, slimFace = 0, nose = 0;
    float chin = 0.5f;  // 0.5 keeps the chin; above lengthens, below shortens
    float lips = 0, hairline = 0, eyeBrowDye = 0;
};

// 0 at or below a, 1 at or above b, smooth between (its slope at most 1.5 / (b - a)).
inline float SmoothStep(float a, float b, float x) {
    if (x <= a) return 0;
    if (x >= b) return 1;
    const float t = (x - a) / (b - a);
    return t * t * (3 - 2 * t);
}

// A sample value rounded into a byte.
inline uint8_t ToByte(float value) {
    return static_cast<uint8_t>(value <= -0.5f ? 0.0f : value >= 254.5f ? 255.0f : value + 0.5f);
}

}  // namespace voalgo
