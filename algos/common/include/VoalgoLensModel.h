// The lens the portrait imitates, shared by the plugin, the bokeh libraries and the
// scenes that judge them: the f-number of each blur level, and the circle of
// confusion they give.
#pragma once

#include <math.h>

// Level 0 is f/1.0 (strongest blur), 24 is f/16.
inline constexpr int kVoalgoBlurLevels = 25;
inline constexpr float kVoalgoBlurLevelFNumbers[kVoalgoBlurLevels] = {
    1.0f, 1.1f, 1.2f, 1.4f, 1.6f, 1.8f, 2.0f, 2.2f,  2.5f,  2.8f,  3.2f,  3.5f, 4.0f,
    4.5f, 5.0f, 5.6f, 6.3f, 7.1f, 8.0f, 9.0f, 10.0f, 11.0f, 13.0f, 14.0f, 16.0f};
// The level of an f-number the table does not hold.
inline constexpr int kVoalgoDefaultBlurLevel = 11;

inline int VoalgoBlurLevelForFNumber(float fNumber) {
    for (int level = 0; level < kVoalgoBlurLevels; ++level)
        if (kVoalgoBlurLevelFNumbers[level] == fNumber) return level;
    return kVoalgoDefaultBlurLevel;
}

// Radius, in pixels of an image imageWidth wide, of the disc a point at infinity
// spreads into at blurLevel; radiusAtLevel0 is level 0's on a 4000-pixel-wide
// image. Levels outside the table give 0.
inline float VoalgoRadiusForLevel(int blurLevel, float radiusAtLevel0, int imageWidth) {
    if (blurLevel < 0 || blurLevel >= kVoalgoBlurLevels) return 0.0f;
    return radiusAtLevel0 * static_cast<float>(imageWidth) / 4000.0f /
           kVoalgoBlurLevelFNumbers[blurLevel];
}

// Radius of the disc of a point at distanceMm with the lens focused at focusMm,
// radiusAtInfinity that of a point at infinity: r = R_inf * |1 - focus / distance|.
inline double VoalgoBlurRadiusAt(double radiusAtInfinity, double focusMm, double distanceMm) {
    if (!(distanceMm < INFINITY)) return radiusAtInfinity;
    return radiusAtInfinity * fabs(1.0 - focusMm / distanceMm);
}

// The same in disparities (d = baseline * focal / distance, focusDisparity at the
// focus), signed: R_inf * (d - d_f) / d_f, positive in front of the focus, negative
// behind it; 0 when the focus is not a positive disparity. Nearer points (d > 2 d_f)
// spread wider than the far background.
inline float VoalgoSignedBlurRadius(float disparity, float focusDisparity, float radiusAtInfinity) {
    return focusDisparity > 0.0f ? radiusAtInfinity * (disparity - focusDisparity) / focusDisparity
                                 : 0.0f;
}
