// The built-in captures: a scene of the catalogue (host/scenes) seen by a main
// and an aux camera, with what only a scene knows beside it: the true disparity,
// the subject's mask, the ideal portrait through a thin lens, and for the HDR
// scene the tone-mapped radiance.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CaptureDescription.h"
#include "Picture.h"
#include "scenes/CameraModel.h"
#include "scenes/Person.h"
#include "scenes/SceneRender.h"

namespace capbokeh {

using scenes::StereoRig;

// A small bright light of the scene as the main camera sees it.
struct LightSpot {
    double x = 0, y = 0;     // centre, main pixels
    double ownRadius = 0;    // of the light itself, pixels
    double discRadius = 0;   // of the disc the ideal lens spreads it into
    double distanceMm = 0;
    float radiance = 0;      // luminance, linear (mid grey at EV 0 is 1)
};

struct SyntheticCapture {
    std::string scene;           // its name in the catalogue
    StereoRig rig;
    std::vector<Picture> mains;  // one per exposure of capture.exposures, EV 0 first
    Picture aux;                 // EV 0
    // True disparity of every main pixel, x16 (the encoding of disparity.png).
    Picture16 truth;
    Picture mask;                     // gray: share of the pixel on the subject, 0..255
    std::optional<Picture> ideal;     // the first main frame through the ideal lens
    std::optional<Picture> truthHdr;  // the HDR target, for scenes that have one
    scenes::ThinLens lens;            // the ideal's lens
    Rect face;                        // in main pixels; empty without a face
    std::optional<scenes::FaceFeatures> features;  // true positions of the face's parts
    std::vector<LightSpot> lights;    // those whose centre lies in the main picture
    CaptureDescription capture;       // faces, focus region, exposures, sizes, rig
    double framesSeconds = 0;         // time spent on the cameras' frames
    double idealSeconds = 0;          // and on the ideal portrait
};

// Disparity in main pixels as truth.png encodes it.
uint16_t TruthCode(double disparity);


struct SceneOptions {
    std::string scene = "portrait";
    Size main{4000, 3000};
    std::optional<Size> aux;  // default: the scene's aux camera at its own resolution
    bool hdr = true;          // three exposures (EV 0, -2, +2) and HDR on; otherwise one
    bool handheld = false;    // later frames shaken, a ball moving between frames
    bool ideal = true;        // render ideal.jpg (the slow part)
    bool noise = true;        // sensor noise in the frames
    float radiusAtLevel0 = 60;  // the bokeh tuning's blur radius at level 0, 4000 wide
    // The aux camera's misalignment in place of the scene's own: how much lower it
    // sees a point at infinity (main pixels at 4000 wide) and its roll in degrees.
    std::optional<double> auxOffsetPx;
    std::optional<double> auxRollDeg;
};

// Renders the capture; sizes must be even and at least 64x48. Throws HostError for
// an unknown scene or size.
SyntheticCapture RenderScene(const SceneOptions& options);
// What RenderScene refuses, found without rendering: an unknown scene, or a main or
// aux size (the scene's own aux camera's when none is given) it cannot render.
void CheckSceneSizes(const SceneOptions& options);

// "name: what it tests" lines of every scene.
std::string SceneListText();

}  // namespace capbokeh
