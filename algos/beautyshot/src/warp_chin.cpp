#include <algorithm>

#include "warp_parts.h"

namespace voalgo {

namespace {

// At 0 and 100 the chin moves by this share of the face's height.
constexpr float kChinShift = 0.05f;

}  // namespace

// From the lips down into the neck, across the lower face.
VerticalShift ChinShift(const FaceFeatures& f, const FaceScale& face, float level) {
    VerticalShift s;
    s.axis = face.axis;
    s.at = f.chinLine;
    s.from = f.mouth.found ? f.lips.cv : std::max(0.0f, s.at - 0.25f * face.faceHeight);
    // The neck below takes the stretch; the collar further down stays.
    s.to = std::min(face.height, s.at + 0.3f * face.faceHeight);
    s.Limit((level - 0.5f) * 2 * kChinShift * face.faceHeight);
    s.far = std::min(0.55f * face.across(), face.toSide);
    s.near = std::min(0.25f * face.across(), 0.5f * s.far);
    s.on = s.amount != 0 && s.far > 0;
    return s;
}

}  // namespace voalgo
