#include <math.h>

#include <algorithm>

#include "warp_parts.h"

namespace voalgo {

namespace {

// At 100 each cheek comes in by this share of the face's width: the face narrows
// by twice it.
constexpr float kSlimPerSide = 0.04f;
// The eyes are spared within this many times their radii.
constexpr float kEyeReach = 2.2f;

// Averages of radius r along values, the ends repeated.
void Soften(std::vector<float>* values, int r) {
    const int n = static_cast<int>(values->size());
    if (n == 0 || r <= 0) return;
    std::vector<float> out(values->size());
    for (int i = 0; i < n; ++i) {
        float sum = 0;
        for (int k = -r; k <= r; ++k) sum += (*values)[std::clamp(i + k, 0, n - 1)];
        out[i] = sum / (2 * r + 1);
    }
    *values = out;
}

// values at position v, where entry k sits at (k + 0.5) * step.
float Interpolate(const std::vector<float>& values, int step, float v) {
    const float at = v / static_cast<float>(step) - 0.5f;
    const int n = static_cast<int>(values.size());
    const int k = std::clamp(static_cast<int>(floorf(at)), 0, n - 1);
    const int next = std::min(k + 1, n - 1);
    const float t = std::clamp(at - static_cast<float>(k), 0.0f, 1.0f);
    return values[k] + t * (values[next] - values[k]);
}

}  // namespace

CheekSlim::CheekSlim(const FaceFeatures& f, const FaceScale& face, float level)
    : step(f.jawStep), axis(face.axis), width(face.width), left(f.jawLeft), right(f.jawRight) {
    const float H = face.height;
    const int n = static_cast<int>(left.size());
    int first = -1, last = -1;
    for (int k = 0; k < n; ++k)
        if (left[k] >= 0) {
            if (first < 0) first = k;
            last = k;
        }
    if (last <= first) return;
    // Gaps filled across, the ends held, the outline softened along the face.
    for (int k = 0, previous = -1; k < n; ++k) {
        if (left[k] < 0) continue;
        for (int g = previous + 1; previous >= 0 && g < k; ++g) {
            const float t = static_cast<float>(g - previous) / static_cast<float>(k - previous);
            left[g] = left[previous] + t * (left[k] - left[previous]);
            right[g] = right[previous] + t * (right[k] - right[previous]);
        }
        previous = k;
    }
    for (int k = 0; k < n; ++k) {
        const int held = std::clamp(k, first, last);
        left[k] = left[held];
        right[k] = right[held];
    }
    const int soft = std::max(1, static_cast<int>(0.02f * H / step));
    Soften(&left, soft);
    Soften(&right, soft);
    // Each line of the outline comes in by the same share of its distance from the
    // axis, so that the face keeps its shape, narrower; the share grows from
    // nothing at the temples to the whole by the cheeks, and ends below the chin,
    // or by the box's bottom when the face reaches it.
    const float top = static_cast<float>(first * step);
    const float end = static_cast<float>((last + 1) * step);
    // A long ramp, over the temples, keeps the outline's curve; the eyes are
    // spared it.
    start = std::max(0.0f, top - 0.2f * H);
    cheek = std::clamp(f.cheekLine, top + 0.12f * H, end);
    fadeTo = std::min(end + 0.05f * H, H);
    fadeFrom = std::max(cheek, std::min(end, fadeTo - 0.1f * H));
    share = 2 * kSlimPerSide * level;
    // The most each line may move: a share of the room on either side of it,
    // softened along the face but never past 1.5 times its own (a slope of 0.6).
    pullLeft.assign(n, 0);
    pullRight.assign(n, 0);
    for (int k = 0; k < n; ++k) {
        pullLeft[k] = std::max(0.0f, kRoomShare * std::min(left[k], axis - left[k]));
        pullRight[k] = std::max(0.0f, kRoomShare * std::min(width - right[k], right[k] - axis));
    }
    const std::vector<float> roomLeft = pullLeft, roomRight = pullRight;
    Soften(&pullLeft, soft);
    Soften(&pullRight, soft);
    for (int k = 0; k < n; ++k) {
        pullLeft[k] = std::min(pullLeft[k], 1.5f * roomLeft[k]);
        pullRight[k] = std::min(pullRight[k], 1.5f * roomRight[k]);
    }
    if (f.eyes.found)
        for (const FeatureEllipse& e : f.eye)
            eye[eyes++] = {e.cu, e.cv, kEyeReach * e.ru, kEyeReach * e.rv};
    on = share > 0;
}

// Purely across: the map is one-to-one as long as it keeps growing along u, which
// the room limits see to (the eyes' share falls over a span far wider than the
// pull near them).
void CheekSlim::Source(float u, float v, float* su) const {
    float along = share * SmoothStep(start, cheek, v) * (1 - SmoothStep(fadeFrom, fadeTo, v));
    for (int i = 0; i < eyes; ++i) {
        const float du = (u - eye[i].cu) / eye[i].ru, dv = (v - eye[i].cv) / eye[i].rv;
        along *= SmoothStep(0.8f, 1.2f, sqrtf(du * du + dv * dv));
    }
    if (along <= 0) return;
    if (u >= axis) {
        const float edge = Interpolate(right, step, v);
        const float pull = std::min(along * (edge - axis), Interpolate(pullRight, step, v));
        const float phi = u <= edge ? SmoothStep(axis, edge, u) : 1 - SmoothStep(edge, width, u);
        *su = u + pull * phi;
    } else {
        const float edge = Interpolate(left, step, v);
        const float pull = std::min(along * (axis - edge), Interpolate(pullLeft, step, v));
        const float phi = u >= edge ? 1 - SmoothStep(edge, axis, u) : SmoothStep(0, edge, u);
        *su = u - pull * phi;
    }
}

}  // namespace voalgo
