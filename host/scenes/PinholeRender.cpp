// The cameras' own pictures: four rays a pixel through the pinhole.
#include <math.h>

#include "LightBins.h"
#include "SceneRender.h"

namespace capbokeh {
namespace scenes {

namespace {

// A rotated grid of four samples inside the pixel.
constexpr double kSamples[4][2] = {
    {-0.125, -0.375}, {0.375, -0.125}, {0.125, 0.375}, {-0.375, 0.125}};

// Files each light under the pixels its disc can touch, so that a pixel in RenderPinhole tests
// just the lights near it. Lights that project rejects are left out of the bins.
LightBins BinLights(const Scene& scene, const CameraView& view) {
    LightBins bins(int(view.size.width), int(view.size.height));
    for (size_t i = 0; i < scene.lights.size(); ++i) {
        const PointLight& light = scene.lights[i];
        double x, y;
        if (!view.project(light.centre, &x, &y)) continue;
        // The disc's radius in pixels, by similar triangles: 3200 px of focal length, a 10 mm
        // radius and 4000 mm of depth give 8. The bin takes 10.8, since LightCover still returns
        // something half a pixel beyond the rim.
        const double reach = view.focalPx * light.radiusMm / (light.centre.z - view.position.z);
        bins.add(int(i), x, y, reach * 1.1 + 2);
    }
    return bins;
}

// The share of a sample's area a light's disc covers, 0 when the surface hides it.
float LightCover(const PointLight& light, const Ray& ray, double surfaceZ, double pixelMm) {
    if (light.centre.z >= surfaceZ) return 0;
    const Vec3 p = ray.at(light.centre.z);
    const double dx = p.x - light.centre.x, dy = p.y - light.centre.y;
    const double distance = sqrt(dx * dx + dy * dy);
    // A linear ramp one pixel wide centred on the rim: 0.5 on it, 1 from half a pixel inside, 0
    // from half a pixel outside.
    return Clamp01(float((light.radiusMm - distance) / pixelMm + 0.5));
}

}  // namespace

// Traces the scene once per pixel and derives every exposure from that one linear colour. The
// result holds one picture per entry of exposures, in the same order; the extras are filled in the
// same pass, each only when its pointer is set.
std::vector<Picture> RenderPinhole(const Scene& scene, const CameraView& view,
                                   const std::vector<int>& exposures,
                                   const PinholeExtras& extras) {
    const int width = int(view.size.width), height = int(view.size.height);
    std::vector<Picture> pictures;
    std::vector<float> gains;
    for (int ev : exposures) {
        pictures.emplace_back(width, height, 3);
        gains.push_back(ExposureGain(ev) * view.exposureRatio);
    }
    const LightBins bins = BinLights(scene, view);
    // Four samples share a pixel, so each stands for a square half a pixel wide.
    const double footprint = 0.5 * view.pixelAngle();

    ForRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            Rgb sum;
            int onSubject = 0;
            const std::vector<int>& lights = bins.at(x, y);
            for (const auto& s : kSamples) {
                const Ray ray = view.ray(x + s[0], y + s[1]);
                const SurfaceHit hit = scene.trace(ray);
                Rgb colour = scene.shade(hit, footprint);
                for (int index : lights) {
                    const PointLight& light = scene.lights[size_t(index)];
                    const float cover = LightCover(light, ray, hit.point.z,
                                                   view.pixelAngle() * light.centre.z);
                    if (cover > 0) colour = Mix(colour, light.radiance, cover);
                }
                sum = sum + colour;
                // A negative object index means that no surface was hit, so it must be tested
                // before indexing.
                onSubject += hit.object >= 0 && scene.objects[size_t(hit.object)]->subject;
            }
            // The 0.25 averages the four samples. Exposure gain stays out, because HdrTone needs
            // the colour without it.
            const Rgb linear = sum * (0.25f * view.falloff(x, y)) * view.colourGain;
            for (size_t e = 0; e < pictures.size(); ++e) {
                uint8_t* out = pictures[e].row(y) + 3 * x;
                const float channels[3] = {linear.r, linear.g, linear.b};
                for (int c = 0; c < 3; ++c)
                    out[c] = Record(view, channels[c] * gains[e], x, y, c, int(e));
            }
            if (extras.truth || extras.mask) {
                // The pixel's centre gives its disparity, and counts for the mask too, so
                // that a pixel all subject has the subject's disparity.
                const SurfaceHit centre = scene.trace(view.ray(x, y));
                // In main picture terms, 3200 px of focal length, a 14 mm baseline and 1000 mm of
                // depth give 44.8 px, stored in sixteenths as 717. The clamp keeps 0 out of the
                // map.
                const double disparity = view.focalPx * extras.baselineMm / centre.point.z;
                if (extras.truth)
                    extras.truth->at(x, y) = uint16_t(std::clamp(lrint(disparity * 16), 1l, 65535l));
                onSubject += centre.object >= 0 && scene.objects[size_t(centre.object)]->subject;
                // Five hits are possible, four samples and the centre, so three on the subject
                // give 153 and all five 255.
                if (extras.mask) extras.mask->row(y)[x] = uint8_t((onSubject * 255 + 2) / 5);
            }
            if (extras.hdrTruth) HdrTone(linear, extras.hdrTruth->row(y) + 3 * x);
        }
    });
    return pictures;
}

// Compresses luminance alone and scales the three channels alike, which keeps their ratios. A
// linear luminance of 1 lands on kMidGreyGain and passes unchanged; above it a logarithm takes
// over, reaching 1 at an input of 16, and brighter input is held there.
void HdrTone(Rgb linear, uint8_t* out) {
    constexpr float kWhite = 16 * kMidGreyGain;
    constexpr float kKnee = 0.12f;  // the slope stays 1 where compression starts
    const Rgb x = linear * kMidGreyGain;
    const float luma = Luminance(x);
    float mapped = luma;
    if (luma > kMidGreyGain)
        mapped = kMidGreyGain + (1 - kMidGreyGain) * logf(1 + (luma - kMidGreyGain) / kKnee) /
                                    logf(1 + (kWhite - kMidGreyGain) / kKnee);
    // Near black the ratio would divide by almost zero, so the colour passes unscaled.
    const float scale = luma > 1e-6f ? std::min(mapped, 1.0f) / luma : 1.0f;
    const ToneCurve& tone = Tone();
    out[0] = uint8_t(lrintf(tone(x.r * scale)));
    out[1] = uint8_t(lrintf(tone(x.g * scale)));
    out[2] = uint8_t(lrintf(tone(x.b * scale)));
}

}  // namespace scenes
}  // namespace capbokeh
