// The built-in scenes by name, and what each sets up: its surfaces and lights,
// the two cameras, and the capture's settings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CaptureDescription.h"
#include "Person.h"
#include "SceneModel.h"

namespace capbokeh {
namespace scenes {

inline RigDescription SharedModule() {
    RigDescription rig;
    rig.baselineMm = 14;
    rig.nearestMm = 100;
    return rig;
}

struct SceneSetup {
    Scene scene;
    // The cameras, at a main picture 4000 pixels wide (pixel figures scale with it);
    // focal lengths as a share of each picture's width. The module the scenes share:
    // a wider aux camera of fewer pixels, 14 mm to the right; each scene sets the
    // rest of rig, as each module drifts and meters differently.
    double mainFocalPerWidth = 0.8;
    double auxFocalPerWidth = 0.74;
    double auxWidthShare = 0.816;  // the aux picture's own width over main's
    RigDescription rig = SharedModule();  // all fields but the focal lengths
    int iso = 100;
    double fNumber = 2.0;
    double focusMm = 1000;        // where the lens focuses
    std::optional<PersonLook> person;  // gives the face and its features
    Vec3 focusPoint;              // centre of the autofocus region
    double focusRegionMm = 30;    // its half size there
    bool hdrTarget = false;       // writes truth_hdr.png
};

struct SceneEntry {
    const char* name;
    const char* about;  // one line on what it tests
    // handheld: the main frames after the first are shaken and a ball moves.
    SceneSetup (*build)(bool handheld);
};

const std::vector<SceneEntry>& SceneCatalog();
// Null when no scene has that name.
const SceneEntry* FindScene(const std::string& name);

SceneSetup BuildPortrait(bool handheld);
SceneSetup BuildNight(bool handheld);
SceneSetup BuildCloseup(bool handheld);
SceneSetup BuildBacklit(bool handheld);

}  // namespace scenes
}  // namespace capbokeh
