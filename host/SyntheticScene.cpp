/*
 * Turns a catalogue scene and its options into a complete capture: main frames, an aux frame, the
 * camera description and the ground truth. The scene is built first, option overrides go into its
 * rig, and only then are sizes checked, focal lengths derived in pixels and frames rendered.
 * Truth, mask, face, focus region, light spots and the ideal portrait are all taken from the
 * unshaken view of the first main frame at time 0, so they line up with one another. Errors in the
 * request leave as HostError before rendering begins.
 */
#include "SyntheticScene.h"

#include <math.h>

#include <chrono>

#include <VoalgoLensModel.h>

#include "HostError.h"
#include "scenes/SceneCatalog.h"

namespace capbokeh {

namespace {

// Even sides are required because the pictures are later halved for 4:2:0 chroma. The text in why
// goes straight after the size in the message, to explain a size the user did not type.
void CheckSize(Size size, const std::string& which, const std::string& why = "") {
    if (size.width < 64 || size.height < 48 || size.width > 16384 || size.height > 16384 ||
        size.width % 2 != 0 || size.height % 2 != 0)
        throw HostError("scene " + which + " size " + std::to_string(size.width) + "x" +
                        std::to_string(size.height) + why +
                        " is not supported: even sizes from 64x48 to 16384x16384");
}

int RoundEven(double value) {
    return int(lround(value / 2)) * 2;
}

// Edges are rounded to even pixels and clipped to the picture, and a box that shrinks to nothing
// still gets 2 pixels a side.
Rect ToRect(const scenes::Box& box, Size size) {
    int left = std::max(0, RoundEven(box.left)), top = std::max(0, RoundEven(box.top));
    int right = std::min(int(size.width), RoundEven(box.right));
    int bottom = std::min(int(size.height), RoundEven(box.bottom));
    return {left, top, std::max(2, right - left), std::max(2, bottom - top)};
}

// The scene states focal lengths as a share of picture width and the vertical offset in pixels at
// 4000 wide, so both are scaled here: an offset of 12 becomes 6 at 2000 wide.
StereoRig RigAt(const scenes::SceneSetup& setup, Size main, Size aux, int iso) {
    StereoRig rig;
    rig.main = main;
    rig.aux = aux;
    rig.iso = iso;
    rig.description = setup.rig;
    const double scale = main.width / 4000.0;
    rig.description.focalPx = setup.mainFocalPerWidth * main.width;
    rig.description.auxFocalPx = setup.auxFocalPerWidth * aux.width;
    rig.description.verticalOffsetPx = setup.rig.verticalOffsetPx.value_or(0) * scale;
    // Runs after the derived fields are filled in, so what it catches is a value the scene itself
    // left out.
    for (const RigField& field : kRigFields)
        if (!(rig.description.*(field.member))) throw HostError("scene rig lacks " + std::string(field.name));
    return rig;
}

// The hand's shake between frames: up to 16 pixels at 4000 wide and a fifth of a degree.
scenes::FramePose ShakeOf(size_t frame, double width) {
    const double s = width / 4000.0;
    // The first frame stays unshaken because truth and mask are rendered with it.
    if (frame == 0) return {};
    if (frame == 1) return {11 * s, -7 * s, 0.2};
    return {-16 * s, 9 * s, -0.15};
}

// Hand-held frame k is taken at k * 0.05 s, so three exposures fall at 0, 0.05 and 0.1 s.
constexpr double kFrameSeconds = 0.05;

}  // namespace

// Sixteenths of a pixel, kept within 1..65535 so that 0 is never written: 10.3 gives 164.8 and is
// stored as 165. The bounds are long because std::clamp needs the same type that lround returns.
uint16_t TruthCode(double disparity) {
    return uint16_t(std::clamp(lround(disparity * 16), 1l, 65535l));
}

std::string SceneListText() {
    std::string text;
    for (const scenes::SceneEntry& entry : scenes::SceneCatalog())
        text += std::string(entry.name) + ": " + entry.about + "\n";
    return text;
}

namespace {

// Returns the catalogue's own entry, not a copy; an unknown name fails with the list of valid
// ones.
const scenes::SceneEntry& SceneNamed(const std::string& name) {
    const scenes::SceneEntry* entry = scenes::FindScene(name);
    if (!entry) {
        std::string names;
        for (const scenes::SceneEntry& e : scenes::SceneCatalog())
            names += std::string(names.empty() ? "" : ", ") + e.name;
        throw HostError("unknown scene \"" + name + "\" (" + names + ")");
    }
    return *entry;
}

// The scene's own aux camera: a share of the main picture's size.
Size AuxShareOf(Size main, const scenes::SceneSetup& setup) {
    // The width share applies to both sides, which keeps the main picture's shape up to even
    // rounding: 4000x3000 with a share of 0.5 gives 2000x1500.
    return {uint32_t(RoundEven(main.width * setup.auxWidthShare)),
            uint32_t(RoundEven(main.height * setup.auxWidthShare))};
}

}  // namespace

void CheckSceneSizes(const SceneOptions& options) {
    CheckSize(options.main, "main");
    if (options.aux) {
        CheckSize(*options.aux, "aux");
        return;
    }
    // The scene is built here just to learn its aux share. A valid main size can still give too
    // small an aux: 64x48 at a share of 0.5 gives 32x24, which is refused with the scene and main
    // size named.
    const Size aux = AuxShareOf(options.main, SceneNamed(options.scene).build(options.handheld));
    CheckSize(aux, "aux", " (the " + options.scene + " scene's aux camera at main " +
                              std::to_string(options.main.width) + "x" +
                              std::to_string(options.main.height) + ")");
}

SyntheticCapture RenderScene(const SceneOptions& options) {
    const scenes::SceneEntry* entry = &SceneNamed(options.scene);
    scenes::SceneSetup setup = entry->build(options.handheld);
    // Overrides must come before RigAt, which scales the offset from 4000 wide to the real width.
    if (options.auxOffsetPx) setup.rig.verticalOffsetPx = *options.auxOffsetPx;
    if (options.auxRollDeg) setup.rig.rollDeg = *options.auxRollDeg;
    const Size main = options.main;
    const Size aux = options.aux.value_or(AuxShareOf(main, setup));
    CheckSceneSizes(options);

    SyntheticCapture out;
    out.scene = entry->name;
    out.rig = RigAt(setup, main, aux, setup.iso);
    // Must precede the copy into c.rig below, so that the renderer and the capture description
    // agree on the noise.
    if (!options.noise) out.rig.description.noiseSigmaIso100 = 0.0;
    CaptureDescription& c = out.capture;
    c.fNumber = setup.fNumber;
    c.iso = setup.iso;
    c.afState = 4;  // focused-locked: the focus point stays on the subject
    c.hdrEnabled = options.hdr;
    // EV 0 has to stay first: the truth pictures belong to frame 0, and mains follows this order.
    c.exposures = options.hdr ? std::vector<int>{0, -2, 2} : std::vector<int>{0};
    c.activeArray = Rect{0, 0, int(main.width), int(main.height)};
    c.focusDistanceCm = int(lround(setup.focusMm / 10));
    c.laserDistanceMm = int(lround(setup.focusMm));
    c.mainSize = main;
    c.auxSize = aux;
    c.rig = out.rig.description;

    // The same arguments the hand-held loop builds for k = 0, so everything projected through this
    // view also fits the first frame there.
    const scenes::CameraView first = scenes::MainView(out.rig, {}, 1);
    if (setup.person) {
        out.features = scenes::PersonFeatures(*setup.person, first);
        out.face = ToRect(out.features->face, main);
        c.faces = {out.face};
    }
    const scenes::Vec3& p = setup.focusPoint;
    const double r = setup.focusRegionMm;
    // Two opposite corners of a square around the focus point, at its depth, are projected to get
    // the region; focusRegionMm is half the side.
    scenes::Box focus;
    first.project({p.x - r, p.y - r, p.z}, &focus.left, &focus.top);
    first.project({p.x + r, p.y + r, p.z}, &focus.right, &focus.bottom);
    c.focusRegion = ToRect(focus, main);

    const auto start = std::chrono::steady_clock::now();
    // The main frames, each at its own moment and, hand-held, its own pose.
    out.truth = Picture16(int(main.width), int(main.height));
    out.mask = Picture(int(main.width), int(main.height), 1);
    if (setup.hdrTarget) out.truthHdr = Picture(int(main.width), int(main.height), 3);
    // Hand-held frames differ in time and pose, so each needs its own render call; otherwise one
    // call makes all exposures from a single view.
    if (options.handheld) {
        for (size_t k = 0; k < c.exposures.size(); ++k) {
            setup.scene.setTime(kFrameSeconds * double(k));
            scenes::PinholeExtras extras;
            // Later frames get empty extras, or they would overwrite the truth of frame 0.
            if (k == 0) extras = {&out.truth, out.rig.baselineMm(), &out.mask, out.truthHdr ? &*out.truthHdr : nullptr};
            const scenes::CameraView view =
                scenes::MainView(out.rig, ShakeOf(k, main.width), uint32_t(1 + k));
            out.mains.push_back(
                std::move(scenes::RenderPinhole(setup.scene, view, {c.exposures[k]}, extras).front()));
        }
        // Back to the first frame's moment. Without this the aux frame and the ideal would show a
        // moving object where the last exposure left it.
        setup.scene.setTime(0);
    } else {
        scenes::PinholeExtras extras{&out.truth, out.rig.baselineMm(), &out.mask,
                                     out.truthHdr ? &*out.truthHdr : nullptr};
        out.mains = scenes::RenderPinhole(setup.scene, first, c.exposures, extras);
    }
    out.aux = std::move(
        scenes::RenderPinhole(setup.scene, scenes::AuxView(out.rig, 101), {0}, {}).front());

    out.lens.focusMm = setup.focusMm;
    out.lens.radiusAtInfinityPx = VoalgoRadiusForLevel(
        VoalgoBlurLevelForFNumber(float(setup.fNumber)), options.radiusAtLevel0, int(main.width));
    const auto framesDone = std::chrono::steady_clock::now();
    for (const scenes::PointLight& light : setup.scene.lights) {
        LightSpot spot;
        // Lights that cannot be projected or whose centre falls outside the picture are left out.
        if (!first.project(light.centre, &spot.x, &spot.y) || spot.x < 0 || spot.y < 0 ||
            spot.x > main.width - 1 || spot.y > main.height - 1)
            continue;
        spot.distanceMm = light.centre.z;
        // Pinhole size of the light: 10 mm at 6000 mm with a focal length of 3000 pixels gives 5
        // pixels. The disc below is never smaller than this.
        spot.ownRadius = first.focalPx * light.radiusMm / light.centre.z;
        spot.discRadius = std::max(spot.ownRadius, out.lens.radiusAt(light.centre.z));
        // The factor 2 brings luminance to LightSpot's scale, so 0.5 in the scene is stored as 1.
        spot.radiance = scenes::Luminance(light.radiance) * 2;
        out.lights.push_back(spot);
    }
    if (options.ideal) out.ideal = scenes::RenderIdeal(setup.scene, first, out.lens);
    out.framesSeconds = std::chrono::duration<double>(framesDone - start).count();
    out.idealSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - framesDone).count();
    return out;
}

}  // namespace capbokeh
