// The face-shape settings as one backward map in upright pixels of the face box:
// each output point shows the source point Source() gives, through the parts of
// each setting in turn (see warp_parts.h). Each part is one-to-one, so their
// composition is too.
#pragma once

#include "beauty_levels.h"
#include "face_features.h"
#include "warp_parts.h"

namespace voalgo {

class ShapeWarp {
public:
    ShapeWarp(const FaceFeatures& features, const BeautyLevels& levels);

    // false when no part moves anything.
    bool Moves() const { return mMoves; }
    void Source(float u, float v, float* su, float* sv) const;

private:
    bool mMoves = false;
    EyeMagnify mEyes[2];
    CheekSlim mSlim;
    NoseNarrow mNose;
    VerticalShift mChin, mHairline;
};

}  // namespace voalgo
