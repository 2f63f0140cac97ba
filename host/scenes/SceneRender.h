// Pictures of a scene: what a camera records through its pinhole (the inputs, the
// truth and the mask), and what an ideal thin lens would have recorded (ideal.jpg).
#pragma once

#include <vector>

#include "CameraModel.h"
#include "Picture.h"

namespace capbokeh {
namespace scenes {

// What a pinhole render writes beside its frames; null members are skipped.
struct PinholeExtras {
    Picture16* truth = nullptr;  // disparity x16 against a camera baselineMm to the right
    double baselineMm = 0;
    Picture* mask = nullptr;     // share of the pixel on the subject, 0..255 (gray)
    Picture* hdrTruth = nullptr; // the radiance at EV 0, tone-mapped as HdrTone does
};

// One picture per exposure (EV), with noise, vignetting and the view's colour.
std::vector<Picture> RenderPinhole(const Scene& scene, const CameraView& view,
                                   const std::vector<int>& exposures, const PinholeExtras& extras);

// The thin lens of the main camera: focused at focusMm, a point at infinity
// spreading into a disc of radiusAtInfinityPx.
struct ThinLens {
    double focusMm = 1000;
    double radiusAtInfinityPx = 10;
    // Circle of confusion of a point at distance z, in pixels.
    double radiusAt(double z) const;
    // The aperture's radius in mm on the lens plane.
    double apertureMm(double focalPx) const { return radiusAtInfinityPx * focusMm / focalPx; }
};

struct IdealOptions {
    int minRays = 16;   // per pixel, where everything it sees is in focus
    int maxRays = 65;   // where blur, an outline or texture needs more
};

// The EV 0 picture through lens, with the view's sensor noise (that of the EV 0
// frame): every ray traced through a point of the aperture into the scene, the
// lights spread analytically into their discs.
Picture RenderIdeal(const Scene& scene, const CameraView& view, const ThinLens& lens,
                    const IdealOptions& options = {});

// truth_hdr.png's tone map of a linear radiance at EV 0 (0.5 is mid grey): below
// mid grey the luma is kept, above it is compressed logarithmically so that 16
// times mid grey reaches white; colours keep their ratios, then the display gamma.
void HdrTone(Rgb linear, uint8_t* out);

}  // namespace scenes
}  // namespace capbokeh
