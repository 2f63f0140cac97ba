#include <math.h>

#include <algorithm>

#include "warp_parts.h"

namespace voalgo {

// The side the line moves away from stretches: a shift of at most kRoomShare of
// its span keeps the map's slope above 0.4. The side it moves into is squeezed
// into its span less the shift: the same share squeezes it to no less than half.
// A line near the box's edge thus moves less, never past the edge.
void VerticalShift::Limit(float wanted) {
    const float most = std::max(0.0f, kRoomShare * std::min(at - from, to - at));
    amount = std::clamp(wanted, -most, most);
}

// The moved line lands inside the plateau, where the whole amount applies.
void VerticalShift::Source(float u, float* v) const {
    const float rise = at - std::max(0.0f, -amount), fall = at + std::max(0.0f, amount);
    const float along = *v <= rise ? SmoothStep(from, rise, *v) : 1 - SmoothStep(fall, to, *v);
    *v -= amount * along * (1 - SmoothStep(near, far, fabsf(u - axis)));
}

}  // namespace voalgo
