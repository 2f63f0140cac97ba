// The features of one face, located from the picture's own content, in upright
// pixels of its box (see FaceFrame). A feature not found with confidence stays
// unfound and its settings leave the face unchanged.
#pragma once

#include <vector>

#include "face_frame.h"
#include "skin_smoothing.h"

namespace voalgo {

struct FeatureEllipse {
    float cu = 0, cv = 0;  // centre
    float ru = 0, rv = 0;  // half width, half height
};

struct Found {
    bool found = false;
    float confidence = 0;  // 0..1
};

struct FaceFeatures {
    int width = 0, height = 0;  // of the upright box
    // The skin's colour, from the middle of the face.
    float skinLuma = 0, skinCb = 0, skinCr = 0;
    float chromaSpread = 0;  // typical distance of skin chroma from its middle
    Found centre;
    float centreLine = 0;  // u of the face's symmetry axis
    Found eyes;
    FeatureEllipse eye[2];  // the face's left (smaller u) first
    Found brows;
    FeatureEllipse brow[2];
    float browDarkness = 0;  // skin luma minus brow luma
    Found nose;
    float noseHalfWidth = 0, noseTop = 0, noseBottom = 0;
    Found mouth;
    FeatureEllipse lips;
    float lipScore = 0;  // typical redness of the lips over the skin (see LipScore)
    Found jaw;
    // u of the face's outline on the lines [k * jawStep, (k + 1) * jawStep), -1 unknown.
    std::vector<float> jawLeft, jawRight;
    int jawStep = 1;
    float cheekLine = 0;  // v where the cheeks are widest
    float cheekWidth = 0;
    Found chin;
    float chinLine = 0;  // v of the chin's lowest point
    Found hairline;
    float hairlineLine = 0;  // v where the forehead meets the hair
};

// How much redder than the skin a colour is, in chroma levels: lips score high,
// skin near 0.
inline float LipScore(float cb, float cr, float skinCb, float skinCr) {
    return (cr - skinCr) - 0.5f * (cb - skinCb);
}

// Locates the features inside frame's box of the picture. false when working memory
// cannot be had.
bool LocateFeatures(const SkinPicture& picture, const FaceFrame& frame, FaceFeatures* features);

}  // namespace voalgo
