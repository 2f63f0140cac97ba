// A person from the waist up: head with a face (brows, eyes, a nose, lips, a
// hairline, ears, cheeks and jaw in relief), neck, shoulders in a woven shirt, and
// loose strands of hair around the head. Several scenes place one.
#pragma once

#include <memory>

#include "CameraModel.h"
#include "SceneModel.h"

namespace capbokeh {
namespace scenes {

struct PersonLook {
    double headX = 0;      // centre of the head, mm
    double headY = -200;
    double distanceMm = 1000;  // of the face's front (the nose tip is nearer)
    Vec3 light{-0.45, -0.5, -0.74};  // towards the main light
    float ambient = 0.35f;
    Rgb illuminant{1, 1, 1};  // colour and strength of the light on the person
    bool looseHair = true;
};

// Where the face's features lie in the main picture, in pixels.
struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;
};
struct FaceFeatures {
    Box face;  // as a face detector reports it: from above the hairline to below the chin,
               // a little beyond the cheeks
    Box leftEye, rightEye;  // as seen: left is the person's right eye
    Box leftIris, rightIris;
    Box leftBrow, rightBrow;
    Box nose;
    Box mouth;
    double hairlineY = 0;  // top of the forehead at the face's middle
    double chinY = 0;
};

// Adds the person (and its loose hair) to scene as subject surfaces.
void AddPerson(Scene* scene, const PersonLook& look);
// The true positions of the person's features in view.
FaceFeatures PersonFeatures(const PersonLook& look, const CameraView& view);
// Distance of the face's front at the eyes (where the camera focuses).
double PersonEyesDistance(const PersonLook& look);

}  // namespace scenes
}  // namespace capbokeh
