/*
 * Maps pixels of both cameras to rays and back, and turns linear light into noisy 8-bit levels.
 * MainView and AuxView each compose an affine map from their own pixels to main pixels and keep
 * its inverse beside it, so ray() and project() must be given a matching pair. Light is multiplied
 * by ExposureGain and falloff() before Record applies the tone curve and noise. ForRows spreads
 * that per-pixel work over threads.
 */
#include "CameraModel.h"

#include <atomic>
#include <thread>

#include "Calibration.h"

namespace capbokeh {
namespace scenes {

Affine Affine::inverse() const {
    const double det = a * d - b * c;
    Affine r;
    r.a = d / det;
    r.b = -b / det;
    r.c = -c / det;
    r.d = a / det;
    // The offset is undone after the linear part, so it goes through the inverted matrix; det must
    // not be zero.
    r.tx = -(r.a * tx + r.b * ty);
    r.ty = -(r.c * tx + r.d * ty);
    return r;
}

Ray CameraView::ray(double x, double y) const {
    double mx, my;
    toMain.apply(x, y, &mx, &my);
    // With z fixed at 1 the direction is not unit length: a step of t along the ray is t mm of
    // depth.
    return {position, {(mx - cx) / focalPx, (my - cy) / focalPx, 1}};
}

bool CameraView::project(const Vec3& p, double* x, double* y) const {
    const double z = p.z - position.z;
    // Also keeps the division by z finite; x and y stay unwritten on false.
    if (z <= 1e-6) return false;
    fromMain.apply(cx + focalPx * (p.x - position.x) / z, cy + focalPx * (p.y - position.y) / z, x,
                   y);
    return true;
}

float CameraView::falloff(double x, double y) const {
    const double hx = (size.width - 1) / 2.0, hy = (size.height - 1) / 2.0;
    // Squared distance from the centre over that of a corner, so 1 at the corner pixels:
    // vignetting 0.78 gives 1 at the centre and 0.78 there.
    const double r2 = ((x - hx) * (x - hx) + (y - hy) * (y - hy)) / (hx * hx + hy * hy);
    return float(1.0 + (vignetting - 1.0) * r2);
}

namespace {

// The rotation the calibration describes, about its centre c = (W / 2, H / 2).
Affine Rotation(double degrees, double centreX, double centreY) {
    const double t = degrees * M_PI / 180.0;
    Affine r;
    r.a = cos(t);
    r.b = -sin(t);
    r.c = sin(t);
    r.d = cos(t);
    r.tx = centreX - (r.a * centreX + r.b * centreY);
    r.ty = centreY - (r.c * centreX + r.d * centreY);
    return r;
}

// Order matters: the result applies first, then second, which is the matrix product second *
// first.
Affine Then(const Affine& first, const Affine& second) {
    Affine r;
    r.a = second.a * first.a + second.b * first.c;
    r.b = second.a * first.b + second.b * first.d;
    r.c = second.c * first.a + second.d * first.c;
    r.d = second.c * first.b + second.d * first.d;
    r.tx = second.a * first.tx + second.b * first.ty + second.tx;
    r.ty = second.c * first.tx + second.d * first.ty + second.ty;
    return r;
}

CameraView BaseView(const StereoRig& rig, Size size) {
    CameraView view;
    view.size = size;
    // Focal length and axis are the main camera's for both views, because toMain runs before they
    // are used.
    view.focalPx = rig.focalPx();
    view.cx = (rig.main.width - 1) / 2.0;
    view.cy = (rig.main.height - 1) / 2.0;
    return view;
}

float NoiseAt(const StereoRig& rig) {
    // Noise grows with the root of the gain: 0.9 at ISO 100 becomes about 1.27 at ISO 200.
    return float(*rig.description.noiseSigmaIso100 * sqrt(rig.iso / 100.0));
}

}  // namespace

CameraView MainView(const StereoRig& rig, const FramePose& pose, uint32_t noiseSeed) {
    CameraView view = BaseView(rig, rig.main);
    Affine shift;
    shift.tx = pose.shiftX;
    shift.ty = pose.shiftY;
    view.toMain = Then(shift, Rotation(pose.rollDeg, rig.main.width / 2.0, rig.main.height / 2.0));
    view.fromMain = view.toMain.inverse();
    view.vignetting = float(*rig.description.mainVignetting);
    view.noiseSigma = NoiseAt(rig);
    view.noiseSeed = noiseSeed;
    return view;
}

CameraView AuxView(const StereoRig& rig, uint32_t noiseSeed) {
    CameraView view = BaseView(rig, rig.aux);
    view.position = {rig.baselineMm(), 0, 0};
    // Exactly the mapping the calibration file states: m = c + R(k a + offset - c).
    const voalgo::CalibrationValues cal = RigCalibration(rig.description, rig.main, rig.aux);
    Affine scale;
    // Main pixels per aux pixel: with auxScale 1 and a calibration twice as wide as the aux
    // picture, one aux pixel spans two.
    scale.a = scale.d = double(cal.auxScale) * cal.calibWidth / rig.aux.width;
    scale.tx = cal.auxOffsetX;
    scale.ty = cal.auxOffsetY;
    view.toMain = Then(scale, Rotation(cal.auxRollDeg, cal.calibWidth / 2.0, cal.calibHeight / 2.0));
    view.fromMain = view.toMain.inverse();
    view.colourGain = {cal.auxGainR, 1.0f, cal.auxGainB};
    view.exposureRatio = cal.auxExposureRatio;
    view.vignetting = cal.auxVignetting;
    view.noiseSigma = NoiseAt(rig);
    view.noiseSeed = noiseSeed;
    return view;
}

ToneCurve::ToneCurve() {
    for (int i = 0; i <= kSteps; ++i)
        mTable[size_t(i)] = float(255.0 * pow(double(i) / kSteps, 1 / 2.2));
}

const ToneCurve& Tone() {
    // Built once on first use; C++ makes that initialisation thread-safe, so ForRows workers may
    // call it.
    static const ToneCurve tone;
    return tone;
}

uint8_t Record(const CameraView& view, float linear, int x, int y, int c, int frame) {
    float value = Tone()(linear);
    if (view.noiseSigma > 0)
        value += view.noiseSigma *
                 Gaussian(x, int64_t(y) * 3 + c, view.noiseSeed + uint32_t(frame) * 7919u);
    // Clamped before narrowing, as noise can push a level below 0 or above 255, which would wrap.
    return uint8_t(std::clamp(lrintf(value), 0l, 255l));
}

float ExposureGain(int ev) {
    return float(pow(2.0, ev)) * kMidGreyGain;
}

void ForRows(int rows, const std::function<void(int)>& work) {
    std::atomic<int> next{0};
    // hardware_concurrency may return 0, hence the lower bound of 1.
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // Each fetch_add hands out a different row, in no fixed order across threads, so work
            // must not write state that rows share.
            for (int row; (row = next.fetch_add(1)) < rows;) work(row);
        });
    // The workers hold references to next and work, so all must finish before this returns.
    for (std::thread& worker : workers) worker.join();
}

}  // namespace scenes
}  // namespace capbokeh
