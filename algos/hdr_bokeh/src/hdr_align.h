// Alignment of a hand-held bracket: where each frame shows what the reference frame
// shows at a pixel, as an affine map (shift, roll, slight scale and shear).
#pragma once

#include <vector>

#include "hdr_planes.h"

namespace voalgo {

// Position in a frame of the reference position (x, y), both in full-size pixels,
// turned about the picture's centre.
struct FrameWarp {
    float m00 = 1, m01 = 0, m10 = 0, m11 = 1;
    float tx = 0, ty = 0;
    float cx = 0, cy = 0;

    float X(float x, float y) const { return m00 * (x - cx) + m01 * (y - cy) + cx + tx; }
    float Y(float x, float y) const { return m10 * (x - cx) + m11 * (y - cy) + cy + ty; }
};

// Frames shrunk for analysis: level 0 is 1 / factor of the full size, each next level
// half the one before.
struct FramePyramid {
    int factor = 4;
    std::vector<FloatPlane> levels;
};

FramePyramid BuildPyramid(const FusionPicture& frame, int width, int height, int threads);

// A level of the reference smoothed as frames are compared with it, and how far each
// of its samples counts (clipped and crushed ones not at all).
struct ReferenceLevel {
    FloatPlane luma, trust;
};

// The reference's pyramid (kept alive by the caller) prepared once for every frame.
struct AlignmentReference {
    const FramePyramid* pyramid = nullptr;
    std::vector<ReferenceLevel> levels;
};

AlignmentReference PrepareReference(const FramePyramid& pyramid, int threads);

// How frame lies against the reference, both seen through their pyramids; identity
// when nothing better is found. Exposure differences and clipped areas do not count.
FrameWarp AlignFrame(const AlignmentReference& reference, const FramePyramid& frame, int width,
                     int height, int threads);

// A level of frame resampled onto the reference's grid of that level.
FloatPlane WarpLevel(const FloatPlane& frame, const FrameWarp& warp, int factor, int threads);

}  // namespace voalgo
