// The parts of the face-shape map, one per setting. Each is a backward map of
// upright points of the face box (an output point shows the source point it gives):
// one-to-one, as its displacement never falls faster than the distance it spans;
// still at the box's rim; moving only where its feature was found.
#pragma once

#include <vector>

#include "beauty_levels.h"
#include "face_features.h"

namespace voalgo {

// A smooth step's slope is at most 1.5 / its span: a displacement of at most this
// share of the span it falls over keeps the map's slope above 0.4.
constexpr float kRoomShare = 0.4f;

// What the parts read of the face as a whole.
struct FaceScale {
    explicit FaceScale(const FaceFeatures& f);
    float width, height;  // of the upright box
    float axis;           // u of the face's symmetry axis
    float toSide;         // from the axis to the box's nearer side
    float faceWidth;      // at the cheeks; 0 when the outline was not found
    float faceHeight;     // hairline to chin (without the hairline, judged from the eyes)
    float across() const { return faceWidth > 0 ? faceWidth : 0.7f * width; }
};

// An eye magnified by 1 / scale within the inner share of an ellipse about it,
// fading out at the ellipse's outline.
struct EyeMagnify {
    EyeMagnify() = default;
    EyeMagnify(const FeatureEllipse& eye, const FaceScale& face, float level);
    void Source(float* u, float* v) const;
    bool on = false;
    float cu = 0, cv = 0, ru = 0, rv = 0, inner = 0, scale = 1;
};

// The outline drawn in towards the axis by share of its distance from it, from
// start to full at cheek, fading from fadeFrom to fadeTo; per band of the jaw's
// lines its place and the most it may move. The eyes, inside their ellipses
// (centre and radii), keep their shape.
struct CheekSlim {
    CheekSlim() = default;
    CheekSlim(const FaceFeatures& f, const FaceScale& face, float level);
    void Source(float u, float v, float* su) const;
    bool on = false;
    int step = 1;
    float axis = 0, width = 0;
    float start = 0, cheek = 0, fadeFrom = 0, fadeTo = 0, share = 0;
    std::vector<float> left, right, pullLeft, pullRight;
    int eyes = 0;
    FeatureEllipse eye[2];
};

// The nose's width scaled towards the axis, fully from topFull to bottomFull.
struct NoseNarrow {
    NoseNarrow() = default;
    NoseNarrow(const FaceFeatures& f, const FaceScale& face, float level);
    void Source(float* u, float v) const;
    bool on = false;
    float axis = 0, inner = 0, radius = 0, scale = 1;  // of the source offset
    float top = 0, topFull = 0, bottomFull = 0, bottom = 0;
};

// A vertical shift by amount of the line at, full as far as the line moves, fading
// to nothing at from and to, and across the face from near to far off the axis.
struct VerticalShift {
    void Limit(float wanted);  // sets amount, within the room from and to leave
    void Source(float u, float* v) const;
    bool on = false;
    float axis = 0, from = 0, at = 0, to = 0, amount = 0, near = 0, far = 0;
};

// The chin lengthened (level above 0.5) or shortened (below).
VerticalShift ChinShift(const FaceFeatures& f, const FaceScale& face, float level);
// The hairline lowered; its fade ends above the eyes' magnification.
VerticalShift HairlineShift(const FaceFeatures& f, const FaceScale& face, float level,
                            const EyeMagnify (&eyes)[2]);

}  // namespace voalgo
