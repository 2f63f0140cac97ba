#include <math.h>

#include <algorithm>

#include "warp_parts.h"

namespace voalgo {

// A fall of a over the span s - a left past the plateau keeps the slope within
// bounds when a <= kRoomShare (s - a).
void VerticalShift::Limit(float wanted) {
    const float share = kRoomShare / (1 + kRoomShare);
    const float room = share * (wanted >= 0 ? to - at : at - from);
    const float other = kRoomShare * (wanted >= 0 ? at - from : to - at);
    const float most = std::max(0.0f, std::min(room, other));
    amount = std::clamp(wanted, -most, most);
}

// The moved line lands inside the plateau, where the whole amount applies.
void VerticalShift::Source(float u, float* v) const {
    const float rise = at - std::max(0.0f, -amount), fall = at + std::max(0.0f, amount);
    const float along = *v <= rise ? SmoothStep(from, rise, *v) : 1 - SmoothStep(fall, to, *v);
    *v -= amount * along * (1 - SmoothStep(near, far, fabsf(u - axis)));
}

}  // namespace voalgo
