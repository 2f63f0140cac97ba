// The thin lens every blur here follows, and the pictures are judged by: a point
// at disparity d, with the focus at disparity focus, spreads into a disc of radius
// farRadius * |d - focus| / focus (farRadius: the radius of a point at infinity).
// Nearer points (d > 2 * focus) spread wider than the far background.
#pragma once

namespace voalgo {

// The radius of a point at infinity, in pixels of an image imageWidth wide, at blur
// level blurLevel (0: f/1.0, strongest, .. 24: f/16), given radiusAtLevel0 for a
// 4000-pixel-wide image at level 0. Levels outside 0..24 give 0.
float RadiusForLevel(int blurLevel, float radiusAtLevel0, int imageWidth);

// The signed radius of a point at disparity d: positive in front of the focus,
// negative behind it; 0 when the focus is not a positive disparity.
inline float SignedCocRadius(float d, float focus, float farRadius) {
    return focus > 0.0f ? farRadius * (d - focus) / focus : 0.0f;
}

}  // namespace voalgo
