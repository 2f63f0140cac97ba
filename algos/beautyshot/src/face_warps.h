// The face-shape settings as one backward map in upright pixels of the face box:
// each output point shows the source point Source() gives. Every part is one-to-one
// (its displacement never falls faster than the distance it spans), fades to
// nothing before the box's rim, and moves only where its feature was found.
#pragma once

#include <vector>

#include "beauty_levels.h"
#include "face_features.h"

namespace voalgo {

class ShapeWarp {
  public:
    ShapeWarp(const FaceFeatures& features, const BeautyLevels& levels);

    // false when no part moves anything.
    bool Moves() const { return mMoves; }
    void Source(float u, float v, float* su, float* sv) const;

  private:
    // A magnification by 1 / scale within the inner share of an ellipse of radii
    // ru, rv about the centre, fading out at its outline.
    struct Magnify {
        bool on = false;
        float cu = 0, cv = 0, ru = 0, rv = 0, inner = 0, scale = 1;
    };
    // The outline drawn in towards the axis by share of its distance from it, from
    // start to full at cheek, fading from fadeFrom to fadeTo; per band of the jaw's
    // lines its place and the most it may move.
    struct Slim {
        bool on = false;
        int step = 1;
        float start = 0, cheek = 0, fadeFrom = 0, fadeTo = 0, share = 0;
        std::vector<float> left, right, pullLeft, pullRight;
    };
    // The nose's width scaled towards the axis between top and bottom.
    struct Narrow {
        bool on = false;
        float inner = 0, radius = 0, scale = 1;  // of the source offset
        float top = 0, topFull = 0, bottomFull = 0, bottom = 0;
    };
    // A vertical shift by amount of the line at, full as far as the line moves,
    // fading to nothing at from and to, and across the face from near to far off the
    // axis.
    struct Shift {
        bool on = false;
        float from = 0, at = 0, to = 0, amount = 0, near = 0, far = 0;
        void Limit(float wanted);  // sets amount, within the room from and to leave
        float Weight(float u, float v, float axis) const;
    };

    void SlimSource(float u, float v, float* su) const;

    float mWidth, mHeight, mAxis;
    bool mMoves = false;
    Magnify mEyes[2];
    Slim mSlim;
    Narrow mNose;
    Shift mChin, mHairline;
};

}  // namespace voalgo
