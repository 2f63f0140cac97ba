// The two cameras of a scene: where they sit, how their pixels map to rays (the
// same mapping the calibration file states, so the depth library can undo it), and
// what they do to light (exposure, white balance, vignetting, noise, tone).
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "CaptureDescription.h"
#include "SceneModel.h"

namespace capbokeh {
namespace scenes {

// An affine map of pixel positions: out = [a b; c d] * in + (tx, ty).
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    void apply(double x, double y, double* ox, double* oy) const {
        *ox = a * x + b * y + tx;
        *oy = c * x + d * y + ty;
    }
    Affine inverse() const;
};

// One camera as a renderer needs it. Pixel positions are column and line with
// pixel centres on whole numbers.
struct CameraView {
    Size size;
    Vec3 position;        // mm, main camera at the origin
    double focalPx = 1;   // of the main camera: directions are in its pixels
    double cx = 0, cy = 0;  // main pixel of the optical axis
    Affine toMain;        // pixel -> main pixel seeing the same point at infinity
    Affine fromMain;

    // Colour of light as the sensor records it, before the exposure's gain.
    Rgb colourGain{1, 1, 1};
    float exposureRatio = 1;
    float vignetting = 1;   // corner brightness over centre
    float noiseSigma = 0;   // 8-bit levels at this capture's ISO
    uint32_t noiseSeed = 1;

    Ray ray(double x, double y) const;
    // Pixel position of a point; false when it is behind the camera.
    bool project(const Vec3& point, double* x, double* y) const;
    // Light falloff towards the corners at a pixel.
    float falloff(double x, double y) const;
    double pixelAngle() const { return 1.0 / focalPx; }
};

// The rig of a capture at its picture sizes; every description field is set.
struct StereoRig {
    Size main;
    Size aux;
    RigDescription description;
    int iso = 100;

    double focalPx() const { return *description.focalPx; }
    double baselineMm() const { return *description.baselineMm; }
    double disparityAt(double distanceMm) const { return focalPx() * baselineMm() / distanceMm; }
};

// How a main frame differs from the first by the hand's shake: a shift in main
// pixels and a roll about the picture's centre.
struct FramePose {
    double shiftX = 0, shiftY = 0;
    double rollDeg = 0;
};

CameraView MainView(const StereoRig& rig, const FramePose& pose, uint32_t noiseSeed);
CameraView AuxView(const StereoRig& rig, uint32_t noiseSeed);

// Linear light to 8-bit with a display gamma, as the camera's output: values of 1
// and above clip.
class ToneCurve {
  public:
    ToneCurve();
    float operator()(float linear) const {
        int i = int(linear * kSteps + 0.5f);
        return mTable[size_t(std::clamp(i, 0, kSteps))];
    }

  private:
    static constexpr int kSteps = 8192;
    std::array<float, kSteps + 1> mTable;
};
const ToneCurve& Tone();

// What the sensor records of linear light at a pixel's channel c (0..2) in frame
// (an exposure index): the tone curve, then the view's noise, as an 8-bit level.
uint8_t Record(const CameraView& view, float linear, int x, int y, int c, int frame);

// Linear level of mid grey at EV 0, and the gain of an exposure of ev stops.
constexpr float kMidGreyGain = 0.5f;
float ExposureGain(int ev);

// Runs rows [0, rows) of work on the machine's threads, a row at a time.
void ForRows(int rows, const std::function<void(int)>& work);

}  // namespace scenes
}  // namespace capbokeh
