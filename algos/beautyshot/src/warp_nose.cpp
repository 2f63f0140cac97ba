#include <math.h>

#include <algorithm>

#include "warp_parts.h"

namespace voalgo {

namespace {

// At 100 the nose narrows by this share.
constexpr float kNoseNarrowing = 0.10f;

}  // namespace

NoseNarrow::NoseNarrow(const FaceFeatures& f, const FaceScale& face, float level)
    : axis(face.axis), scale(1 / (1 - kNoseNarrowing * level)) {
    radius = std::min(3.0f * f.noseHalfWidth, face.toSide);
    inner = std::min(1.6f * f.noseHalfWidth, 0.55f * radius);
    const float length = f.noseBottom - f.noseTop;
    top = f.noseTop;
    topFull = f.noseTop + 0.4f * length;
    bottomFull = f.noseBottom;
    bottom = f.noseBottom + 0.25f * length;
    if (f.mouth.found)
        bottom = std::min(bottom, f.lips.cv - f.lips.rv);  // the mouth keeps its width
    bottom = std::max(bottom, bottomFull + 1);
    on = radius > 2 && length > 2;
}

// The offset's scale falls from 1 / (1 - narrowing) to 1 over twice the inner
// width: the source offset still grows with the offset.
void NoseNarrow::Source(float* u, float v) const {
    if (v <= top || v >= bottom) return;
    const float r = fabsf(*u - axis);
    if (r >= radius) return;
    const float along = SmoothStep(top, topFull, v) * (1 - SmoothStep(bottomFull, bottom, v));
    const float s = 1 + (scale - 1) * (1 - SmoothStep(inner, radius, r));
    *u = axis + (*u - axis) * (1 + (s - 1) * along);
}

}  // namespace voalgo
