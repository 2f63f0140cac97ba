/*
 * Builds the backward map that reshapes a face, from the features that were found and the levels
 * asked for. The constructor builds a part only when its feature was found and its level asks for
 * a change; Source() then passes a point through the parts that are on.
 */
#include "face_warps.h"

#include <algorithm>

namespace voalgo {

namespace {

// Hairline to chin; without the hairline, from the eyes, which sit a little under
// half way down a face; the box's own height when neither is known.
float FaceHeight(const FaceFeatures& f) {
    const float chin = f.chin.found ? f.chinLine : static_cast<float>(f.height);
    if (f.hairline.found) return chin - f.hairlineLine;
    // With the chin at 200 and the eyes at 134, 66 / 0.55 gives 120; the cap at chin keeps the
    // estimated top inside the box.
    if (f.eyes.found) return std::min(chin, (chin - 0.5f * (f.eye[0].cv + f.eye[1].cv)) / 0.55f);
    return chin;
}

}  // namespace

FaceScale::FaceScale(const FaceFeatures& f)
    : width(static_cast<float>(f.width)),
      height(static_cast<float>(f.height)),
      axis(f.centreLine),
      toSide(std::min(axis, width - axis)),
      faceWidth(f.jaw.found ? f.cheekWidth : 0.0f),
      faceHeight(FaceHeight(f)) {}

ShapeWarp::ShapeWarp(const FaceFeatures& f, const BeautyLevels& levels) {
    const FaceScale face(f);
    if (f.eyes.found && levels.enlargeEye > 0)
        for (int i = 0; i < 2; ++i) mEyes[i] = EyeMagnify(f.eye[i], face, levels.enlargeEye);
    if (f.jaw.found && f.centre.found && levels.slimFace > 0)
        mSlim = CheekSlim(f, face, levels.slimFace);
    if (f.nose.found && levels.nose > 0) mNose = NoseNarrow(f, face, levels.nose);
    if (f.chin.found && levels.chin != 0.5f) mChin = ChinShift(f, face, levels.chin);
    // Takes mEyes, so the eyes must be built first.
    if (f.hairline.found && levels.hairline > 0)
        mHairline = HairlineShift(f, face, levels.hairline, mEyes);
    mMoves = mEyes[0].on || mEyes[1].on || mSlim.on || mNose.on || mChin.on || mHairline.on;
}

// The eyes come last in this backward map, so they act on the source picture first.
void ShapeWarp::Source(float u, float v, float* su, float* sv) const {
    if (mHairline.on) mHairline.Source(u, &v);
    if (mChin.on) mChin.Source(u, &v);
    if (mSlim.on) mSlim.Source(u, v, &u);
    if (mNose.on) mNose.Source(&u, v);
    for (const EyeMagnify& eye : mEyes)
        if (eye.on) eye.Source(&u, &v);
    *su = u;
    *sv = v;
}

}  // namespace voalgo
