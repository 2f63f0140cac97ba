#include <algorithm>

#include "warp_parts.h"

namespace voalgo {

namespace {

// At 100 the hairline comes down by this share of the face's height.
constexpr float kHairlineShift = 0.04f;

}  // namespace

// From the box's top down to the brows, across the forehead.
VerticalShift HairlineShift(const FaceFeatures& f, const FaceScale& face, float level,
                            const EyeMagnify (&eyes)[2]) {
    VerticalShift s;
    s.axis = face.axis;
    s.from = 0;
    s.at = f.hairlineLine;
    if (f.brows.found)
        s.to = std::min(f.brow[0].cv - f.brow[0].rv, f.brow[1].cv - f.brow[1].rv);
    else if (f.eyes.found)
        s.to = std::min(f.eye[0].cv, f.eye[1].cv) - 0.08f * face.height;
    else
        s.to = s.at + 0.2f * face.height;
    // Clear of the eyes' magnification, so that the two never stretch one place.
    for (const EyeMagnify& m : eyes)
        if (m.on) s.to = std::min(s.to, m.cv - m.rv);
    s.Limit(kHairlineShift * face.faceHeight * level);
    s.far = std::min(0.6f * face.across(), face.toSide);
    s.near = std::min(0.3f * face.across(), 0.5f * s.far);
    s.on = s.amount > 0 && s.far > 0;
    return s;
}

}  // namespace voalgo
