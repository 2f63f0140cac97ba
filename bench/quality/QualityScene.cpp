/*
 * Renders a synthetic scene and gathers in one SceneData what the areas read: converted frames,
 * calibration, focus point, blur level and region masks. Rendering comes first because the rest is
 * derived from the capture. The masks come from the scene's own subject mask and true disparity,
 * not from an estimate under test.
 */
#include "QualityScene.h"

#include <chrono>

#include <VoalgoLensModel.h>

#include "Calibration.h"
#include "QualityMetrics.h"

namespace quality {

std::string ParamFile(const std::string& name) {
    return std::string(CAPBOKEH_SOURCE_DIR) + "/algos/data/vendor/etc/camera/" + name;
}

// Any format other than Y16 is labelled NV12, so pass only these two. NV12 chroma has half the
// rows at the same stride: 3000 luma rows go with 1500.
AlgoMultiCams::VoImage ToVoImage(HostImage& image) {
    AlgoMultiCams::VoImage out{};
    out.format = image.format() == capbokeh::kFormatY16 ? AlgoMultiCams::VO_IMAGE_FORMAT_Y16
                                                        : AlgoMultiCams::VO_IMAGE_FORMAT_NV12;
    out.width = image.width();
    out.height = image.height();
    out.planeCount = image.planeCount();
    for (uint32_t p = 0; p < out.planeCount; ++p) {
        out.stride[p] = image.stride();
        out.sliceHeight[p] = p == 0 ? image.sliceHeight() : image.sliceHeight() / 2;
        out.plane[p] = image.plane(p);
    }
    return out;
}

namespace {

float RadiusAtLevel0() {
    // The bokeh tuning's "maxRadius", as the demo reads it; 60 without the file.
    return ReadJsonNumber(ParamFile("dualcam_bokeh_params_pro.json"), "maxRadius", 60.0);
}

// The masks overlap by design: a background pixel 10 from the outline is in outline and
// nearBackground. One beyond 64 whose disparity is not low enough is in neither nearBackground nor
// farBackground.
Regions MakeRegions(const capbokeh::SyntheticCapture& c) {
    const int w = c.truth.width, h = c.truth.height;
    const size_t n = size_t(w) * h;
    Regions r;
    r.all.assign(n, 1);
    r.subject.resize(n);
    r.background.resize(n);
    for (size_t i = 0; i < n; ++i) {
        r.subject[i] = c.mask.pixels[i] >= 128;
        r.background[i] = !r.subject[i];
    }
    const std::vector<float> distance = OutlineDistance(r.subject, w, h);
    const double focus = c.rig.disparityAt(c.lens.focusMm);
    r.outline.resize(n);
    r.nearBackground.resize(n);
    r.farBackground.resize(n);
    r.faceBackground.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        r.outline[i] = distance[i] <= 16;
        r.nearBackground[i] = r.background[i] && distance[i] <= 64;
        // Stored disparity is divided by 16 to match disparityAt: with a focus disparity of 40 the
        // limit is 10, so stored values below 160 pass.
        r.farBackground[i] =
            r.background[i] && distance[i] > 64 && c.truth.pixels[i] / 16.0 < focus * 0.25;
    }
    const capbokeh::Rect& f = c.face;
    // A face of zero width leaves the mask empty. Otherwise the rectangle must lie inside the
    // picture, as i is used unclamped.
    for (int y = f.top; y < f.top + f.height && f.width > 0; ++y)
        for (int x = f.left; x < f.left + f.width; ++x) {
            const size_t i = size_t(y) * w + x;
            r.faceBackground[i] = r.background[i];
        }
    return r;
}

}  // namespace

SceneData LoadScene(const std::string& name, capbokeh::Size size, bool handheld, bool ideal) {
    capbokeh::SceneOptions options;
    options.scene = name;
    options.main = size;
    options.handheld = handheld;
    options.ideal = ideal;
    return LoadScene(options);
}

SceneData LoadScene(capbokeh::SceneOptions options) {
    SceneData s;
    s.name = options.scene;
    s.handheld = options.handheld;
    // Replaces whatever the caller set, which is why options is taken by value.
    options.radiusAtLevel0 = RadiusAtLevel0();
    s.capture = capbokeh::RenderScene(options);
    s.renderMs = s.capture.framesSeconds * 1000;
    s.idealMs = s.capture.idealSeconds * 1000;
    for (const capbokeh::Picture& frame : s.capture.mains)
        s.frames.push_back(capbokeh::PictureToYuv(frame));
    s.aux = capbokeh::PictureToYuv(s.capture.aux);
    const auto blob = capbokeh::CalibrationBlob(s.capture.rig.description, s.capture.rig.main,
                                                s.capture.rig.aux);
    s.calibration.assign(blob.begin(), blob.end());
    // A focus region set by the scene wins over the face; the centre is rounded down, so left 100
    // and width 51 give 125.
    const capbokeh::Rect focus = s.capture.capture.focusRegion.value_or(s.capture.face);
    s.focusX = focus.left + focus.width / 2;
    s.focusY = focus.top + focus.height / 2;
    const capbokeh::Rect& f = s.capture.face;
    s.face = {f.left, f.top, f.width, f.height, 0};
    s.blurLevel = VoalgoBlurLevelForFNumber(float(s.capture.capture.fNumber));
    s.regions = MakeRegions(s.capture);
    return s;
}

}  // namespace quality
