#include "face_warps.h"

#include <math.h>

#include <algorithm>

namespace voalgo {

namespace {

// At 100: the eye grows by this factor, each cheek comes in by this share of the
// face's width (the face narrows by twice it), the nose narrows by this share, the chin moves by this share of the
// face's height either way, the hairline comes down by this share.
constexpr float kEyeGrowth = 0.15f;
constexpr float kSlimPerSide = 0.04f;
constexpr float kNoseNarrowing = 0.10f;
constexpr float kChinShift = 0.05f;
constexpr float kHairlineShift = 0.04f;
// A smooth step's slope is at most 1.5 / its span: a displacement of at most this
// share of the span it falls over keeps the map's slope above 0.4.
constexpr float kRoomShare = 0.4f;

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

// The moved line lands inside the plateau, where the whole amount applies.
float ShapeWarp::Shift::Weight(float u, float v, float axis) const {
    const float rise = at - std::max(0.0f, -amount), fall = at + std::max(0.0f, amount);
    const float along = v <= rise ? SmoothStep(from, rise, v) : 1 - SmoothStep(fall, to, v);
    return along * (1 - SmoothStep(near, far, fabsf(u - axis)));
}

// A fall of a over span s - a keeps the slope within bounds when a <= k (s - a).
void ShapeWarp::Shift::Limit(float wanted) {
    const float share = kRoomShare / (1 + kRoomShare);
    const float room = share * (wanted >= 0 ? to - at : at - from);
    const float other = kRoomShare * (wanted >= 0 ? at - from : to - at);
    const float most = std::max(0.0f, std::min(room, other));
    amount = std::clamp(wanted, -most, most);
}

ShapeWarp::ShapeWarp(const FaceFeatures& f, const BeautyLevels& levels)
    : mWidth(static_cast<float>(f.width)), mHeight(static_cast<float>(f.height)),
      mAxis(f.centreLine) {
    const float W = mWidth, H = mHeight;
    const float toSide = std::min(mAxis, W - mAxis);
    const float faceWidth = f.jaw.found ? f.cheekWidth : 0.0f;
    const float faceTop = f.hairline.found ? f.hairlineLine : 0.0f;
    const float faceHeight = (f.chin.found ? f.chinLine : H) - faceTop;

    if (f.eyes.found && levels.enlargeEye > 0) {
        for (int i = 0; i < 2; ++i) {
            const FeatureEllipse& e = f.eye[i];
            Magnify& m = mEyes[i];
            m.cu = e.cu, m.cv = e.cv;
            m.ru = std::min(2.2f * e.ru, std::min(e.cu, W - e.cu));
            m.rv = std::min(2.2f * e.rv, std::min(e.cv, H - e.cv));
            m.inner = 0.6f;
            m.scale = 1 / (1 + kEyeGrowth * levels.enlargeEye);
            m.on = m.ru > 2 && m.rv > 2;
        }
    }

    if (f.jaw.found && f.centre.found && levels.slimFace > 0) {
        Slim& s = mSlim;
        s.step = f.jawStep;
        s.left = f.jawLeft;
        s.right = f.jawRight;
        const int n = static_cast<int>(s.left.size());
        int first = -1, last = -1;
        for (int k = 0; k < n; ++k)
            if (s.left[k] >= 0) {
                if (first < 0) first = k;
                last = k;
            }
        // Gaps filled across, the ends held, the outline softened along the face.
        for (int k = 0, previous = -1; k < n; ++k) {
            if (s.left[k] < 0) continue;
            for (int g = previous + 1; previous >= 0 && g < k; ++g) {
                const float t = static_cast<float>(g - previous) / static_cast<float>(k - previous);
                s.left[g] = s.left[previous] + t * (s.left[k] - s.left[previous]);
                s.right[g] = s.right[previous] + t * (s.right[k] - s.right[previous]);
            }
            previous = k;
        }
        for (int k = 0; k < n; ++k) {
            const int held = std::clamp(k, first, last);
            s.left[k] = s.left[held];
            s.right[k] = s.right[held];
        }
        const int soft = std::max(1, static_cast<int>(0.02f * H / s.step));
        Soften(&s.left, soft);
        Soften(&s.right, soft);
        // Each line of the outline comes in by the same share of its distance from the
        // axis, so that the face keeps its shape, narrower; the share grows from
        // nothing at the temples to the whole by the cheeks, and ends below the chin.
        const float top = first * s.step;
        const float end = (last + 1) * s.step;
        const float start = std::max(0.0f, top - 0.05f * H);
        const float cheek = std::clamp(f.cheekLine, top + 0.12f * H, end);
        const float share = 2 * kSlimPerSide * levels.slimFace;
        // Done below the chin, or by the box's bottom when the face reaches it.
        const float fadeTo = std::min(end + 0.05f * H, H);
        const float fadeFrom = std::max(cheek, std::min(end, fadeTo - 0.1f * H));
        s.pullLeft.assign(n, 0);
        s.pullRight.assign(n, 0);
        s.start = start, s.cheek = cheek, s.fadeFrom = fadeFrom, s.fadeTo = fadeTo;
        s.share = share;
        // The most each line may move: a share of the room on either side of it.
        for (int k = 0; k < n; ++k) {
            const float left = s.left[k], right = s.right[k];
            s.pullLeft[k] = std::max(0.0f, kRoomShare * std::min(left, mAxis - left));
            s.pullRight[k] = std::max(0.0f, kRoomShare * std::min(W - right, right - mAxis));
        }
        // Softened along the face, never past 1.5 times a line's own room (a slope
        // of 0.6 at most).
        const std::vector<float> roomLeft = s.pullLeft, roomRight = s.pullRight;
        Soften(&s.pullLeft, soft);
        Soften(&s.pullRight, soft);
        for (int k = 0; k < n; ++k) {
            s.pullLeft[k] = std::min(s.pullLeft[k], 1.5f * roomLeft[k]);
            s.pullRight[k] = std::min(s.pullRight[k], 1.5f * roomRight[k]);
        }
        s.on = share > 0 && last > first;
    }

    if (f.nose.found && levels.nose > 0) {
        Narrow& m = mNose;
        m.radius = std::min(2.2f * f.noseHalfWidth, toSide);
        m.inner = std::min(1.1f * f.noseHalfWidth, 0.5f * m.radius);
        m.scale = 1 / (1 - kNoseNarrowing * levels.nose);
        const float length = f.noseBottom - f.noseTop;
        m.top = f.noseTop;
        m.topFull = f.noseTop + 0.4f * length;
        m.bottomFull = f.noseBottom;
        m.bottom = f.noseBottom + 0.25f * length;
        if (f.mouth.found) m.bottom = std::min(m.bottom, f.lips.cv - f.lips.rv);
        m.bottom = std::max(m.bottom, m.bottomFull + 1);
        m.on = m.radius > 2 && length > 2;
    }

    const float across = faceWidth > 0 ? faceWidth : 0.7f * W;
    if (f.chin.found && levels.chin != 0.5f) {
        Shift& s = mChin;
        s.at = f.chinLine;
        s.from = f.mouth.found ? f.lips.cv : std::max(0.0f, s.at - 0.25f * faceHeight);
        s.to = H;
        s.Limit((levels.chin - 0.5f) * 2 * kChinShift * faceHeight);
        s.far = std::min(0.55f * across, toSide);
        s.near = std::min(0.25f * across, 0.5f * s.far);
        s.on = s.amount != 0 && s.far > 0;
    }

    if (f.hairline.found && levels.hairline > 0) {
        Shift& s = mHairline;
        s.from = 0;
        s.at = f.hairlineLine;
        if (f.brows.found)
            s.to = std::min(f.brow[0].cv - f.brow[0].rv, f.brow[1].cv - f.brow[1].rv);
        else if (f.eyes.found)
            s.to = std::min(f.eye[0].cv, f.eye[1].cv) - 0.08f * H;
        else
            s.to = s.at + 0.2f * H;
        // Clear of the eyes' magnification, so that the two never stretch one place.
        for (const Magnify& m : mEyes)
            if (m.on) s.to = std::min(s.to, m.cv - m.rv);
        s.Limit(kHairlineShift * faceHeight * levels.hairline);
        s.far = std::min(0.6f * across, toSide);
        s.near = std::min(0.3f * across, 0.5f * s.far);
        s.on = s.amount > 0 && s.far > 0;
    }

    mMoves = mEyes[0].on || mEyes[1].on || mSlim.on || mNose.on || mChin.on || mHairline.on;
}

void ShapeWarp::SlimSource(float u, float v, float* su) const {
    const Slim& s = mSlim;
    const float along = s.share * SmoothStep(s.start, s.cheek, v) * (1 - SmoothStep(s.fadeFrom, s.fadeTo, v));
    if (along <= 0) return;
    if (u >= mAxis) {
        const float right = Interpolate(s.right, s.step, v);
        const float pull = std::min(along * (right - mAxis), Interpolate(s.pullRight, s.step, v));
        const float phi = u <= right ? SmoothStep(mAxis, right, u) : 1 - SmoothStep(right, mWidth, u);
        *su = u + pull * phi;
    } else {
        const float left = Interpolate(s.left, s.step, v);
        const float pull = std::min(along * (mAxis - left), Interpolate(s.pullLeft, s.step, v));
        const float phi = u >= left ? 1 - SmoothStep(left, mAxis, u) : SmoothStep(0, left, u);
        *su = u - pull * phi;
    }
}

void ShapeWarp::Source(float u, float v, float* su, float* sv) const {
    if (mHairline.on) v -= mHairline.amount * mHairline.Weight(u, v, mAxis);
    if (mChin.on) v -= mChin.amount * mChin.Weight(u, v, mAxis);
    if (mSlim.on) SlimSource(u, v, &u);
    if (mNose.on && v > mNose.top && v < mNose.bottom) {
        const Narrow& m = mNose;
        const float along = SmoothStep(m.top, m.topFull, v) * (1 - SmoothStep(m.bottomFull, m.bottom, v));
        const float r = fabsf(u - mAxis);
        if (r < m.radius) {
            const float scale = 1 + (m.scale - 1) * (1 - SmoothStep(m.inner, m.radius, r));
            u = mAxis + (u - mAxis) * (1 + (scale - 1) * along);
        }
    }
    for (const Magnify& m : mEyes) {
        if (!m.on) continue;
        const float du = u - m.cu, dv = v - m.cv;
        const float r = sqrtf((du / m.ru) * (du / m.ru) + (dv / m.rv) * (dv / m.rv));
        if (r >= 1) continue;
        const float scale = 1 - (1 - m.scale) * (1 - SmoothStep(m.inner, 1, r));
        u = m.cu + du * scale;
        v = m.cv + dv * scale;
    }
    *su = u;
    *sv = v;
}

}  // namespace voalgo
