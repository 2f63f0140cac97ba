// The built-in capture: a textured person with a face standing in front of a
// far textured wall, seen by a main camera and an aux camera to its right on
// a horizontal baseline (rectified: the same rows, disparity along x only).
#pragma once

#include <vector>

#include "CaptureDescription.h"
#include "Picture.h"

namespace capbokeh {

// The two cameras and the two planes of the scene. Disparities are in main pixels.
struct StereoRig {
    double mainFocalPx = 0;   // focal length in main pixels
    double auxFocalPx = 0;    // in aux pixels (both cameras see the same field)
    double baselineMm = 0;    // aux sits this far to the right of main
    double subjectMm = 0;     // distance of the person
    double backgroundMm = 0;  // distance of the wall
    Size main;
    Size aux;

    double disparityAt(double distanceMm) const { return mainFocalPx * baselineMm / distanceMm; }
};

struct SyntheticCapture {
    StereoRig rig;
    std::vector<Picture> mains;  // one per exposure of capture.exposures, EV 0 first
    Picture aux;                 // EV 0
    // True disparity of every main pixel, x16 (the encoding of disparity.png).
    Picture16 truth;
    Rect face;                   // in main pixels
    CaptureDescription capture;  // face, focus region, exposures, sizes
};

// Disparity codes of the two planes in the truth map.
uint16_t TruthCode(double disparity);

struct SceneOptions {
    Size main{4000, 3000};
    Size aux{4000, 3000};
    bool hdr = true;  // three exposures (EV 0, -2, +2) and HDR on; otherwise one
};

// Renders the capture; sizes must be even and at least 64x48.
SyntheticCapture RenderScene(const SceneOptions& options);

}  // namespace capbokeh
