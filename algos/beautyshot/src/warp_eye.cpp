#include <math.h>

#include <algorithm>

#include "warp_parts.h"

namespace voalgo {

namespace {

// At 100 the eye grows by this factor.
constexpr float kEyeGrowth = 0.15f;
// The magnified ellipse's radii over the eye's; its inner share is magnified whole,
// room for the eye grown.
constexpr float kReach = 2.2f;
constexpr float kInner = 0.6f;

}  // namespace

EyeMagnify::EyeMagnify(const FeatureEllipse& e, const FaceScale& face, float level)
    : cu(e.cu), cv(e.cv), inner(kInner), scale(1 / (1 + kEyeGrowth * level)) {
    ru = std::min(kReach * e.ru, std::min(e.cu, face.width - e.cu));
    rv = std::min(kReach * e.rv, std::min(e.cv, face.height - e.cv));
    on = ru > 2 && rv > 2;
}

// Along each ray from the centre the source distance r * s(r) only grows, as s
// does: the magnification is one-to-one.
void EyeMagnify::Source(float* u, float* v) const {
    const float du = *u - cu, dv = *v - cv;
    const float r = sqrtf((du / ru) * (du / ru) + (dv / rv) * (dv / rv));
    if (r >= 1) return;
    const float s = 1 - (1 - scale) * (1 - SmoothStep(inner, 1, r));
    *u = cu + du * s;
    *v = cv + dv * s;
}

}  // namespace voalgo
