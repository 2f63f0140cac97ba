// The ideal picture: a thin lens, many rays a pixel through points of its aperture.
#include <math.h>

#include <VoalgoLensModel.h>

#include "LightBins.h"
#include "SceneRender.h"

namespace capbokeh {
namespace scenes {

double ThinLens::radiusAt(double z) const {
    return VoalgoBlurRadiusAt(radiusAtInfinityPx, focusMm, z);
}

namespace {

// A point of the unit square onto the unit disc, strata kept (concentric mapping).
void ToDisc(double u, double v, double* x, double* y) {
    const double a = 2 * u - 1, b = 2 * v - 1;
    if (a == 0 && b == 0) {
        *x = *y = 0;
        return;
    }
    double r, t;
    if (fabs(a) > fabs(b)) {
        r = a;
        t = M_PI / 4 * (b / a);
    } else {
        r = b;
        t = M_PI / 2 - M_PI / 4 * (a / b);
    }
    *x = r * cos(t);
    *y = r * sin(t);
}

struct Tracer {
    const Scene& scene;
    const CameraView& view;
    const ThinLens& lens;
    double aperture;

    // grid x grid rays through strata of the aperture, each at a random spot of
    // the pixel; adds their radiance and returns the largest blur radius they met,
    // with whether they all met the same surface.
    double trace(int x, int y, int grid, uint32_t seed, Rgb* sum, bool* oneSurface,
                 float* lowest, float* highest) const {
        double largest = 0;
        int first = -2;
        *oneSurface = true;
        for (int j = 0; j < grid; ++j) {
            for (int i = 0; i < grid; ++i) {
                const int k = j * grid + i;
                const double jx = Uniform(x, int64_t(y) * 4096 + k, seed) - 0.5;
                const double jy = Uniform(x, int64_t(y) * 4096 + k, seed + 1) - 0.5;
                const double u = (i + Uniform(x, int64_t(y) * 4096 + k, seed + 2)) / grid;
                const double v = (j + Uniform(x, int64_t(y) * 4096 + k, seed + 3)) / grid;
                double lx, ly;
                ToDisc(u, v, &lx, &ly);
                const Vec3 d = view.ray(x + jx, y + jy).dir;
                Ray ray;
                ray.origin = {lx * aperture, ly * aperture, 0};
                ray.dir = {d.x - ray.origin.x / lens.focusMm, d.y - ray.origin.y / lens.focusMm, 1};
                const SurfaceHit hit = scene.trace(ray);
                const double radius = lens.radiusAt(hit.point.z);
                largest = std::max(largest, radius);
                if (first == -2) first = hit.object;
                *oneSurface = *oneSurface && hit.object == first;
                const Rgb radiance = scene.shade(hit, std::max(0.5, radius * 0.3) * view.pixelAngle());
                *sum = *sum + radiance;
                const float luma = Luminance(radiance);
                *lowest = std::min(*lowest, luma);
                *highest = std::max(*highest, luma);
            }
        }
        return largest;
    }
};

}  // namespace

Picture RenderIdeal(const Scene& scene, const CameraView& view, const ThinLens& lens,
                    const IdealOptions& options) {
    const int width = int(view.size.width), height = int(view.size.height);
    Picture picture(width, height, 3);
    const double aperture = lens.apertureMm(view.focalPx);
    const Tracer tracer{scene, view, lens, aperture};

    // Every light spreads into its own disc around where the pinhole sees it.
    struct LightDisc {
        double x, y;     // centre, pixels
        double radius;   // of the disc, pixels
        double share;    // of the light's radiance a pixel of the disc receives
    };
    std::vector<LightDisc> discs(scene.lights.size());
    LightBins bins(width, height);
    for (size_t i = 0; i < scene.lights.size(); ++i) {
        const PointLight& light = scene.lights[i];
        LightDisc& disc = discs[i];
        if (!view.project(light.centre, &disc.x, &disc.y)) continue;
        const double own = view.focalPx * light.radiusMm / light.centre.z;
        disc.radius = std::max(own, lens.radiusAt(light.centre.z));
        disc.share = (own / disc.radius) * (own / disc.radius);
        bins.add(int(i), disc.x, disc.y, disc.radius + 2);
    }
    const int firstGrid = std::max(1, int(lrint(sqrt(double(options.minRays)))));
    const int moreGrid = std::max(1, int(lrint(sqrt(double(options.maxRays - options.minRays)))));
    const float gain = ExposureGain(0);

    ForRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            Rgb sum;
            bool oneSurface = false;
            float lowest = 1e30f, highest = 0;
            const double largest =
                tracer.trace(x, y, firstGrid, 101, &sum, &oneSurface, &lowest, &highest);
            int rays = firstGrid * firstGrid;
            // More rays where the first ones disagree: outlines seen sharp or through
            // blur, strong texture; an even blurred area or an in-focus one is done.
            // Judged as the eye sees it, after the display gamma, so that shadows count.
            const float spread = powf(highest * kMidGreyGain, 1 / 2.2f) -
                                 powf(lowest * kMidGreyGain, 1 / 2.2f);
            const bool even = spread < 0.03f;
            if (!even && (!oneSurface || largest > 1.0)) {
                tracer.trace(x, y, moreGrid, 211, &sum, &oneSurface, &lowest, &highest);
                rays += moreGrid * moreGrid;
            }
            Rgb colour = sum * (1.0f / float(rays));
            for (int index : bins.at(x, y)) {
                const PointLight& light = scene.lights[size_t(index)];
                const LightDisc& disc = discs[size_t(index)];
                const double dx = x - disc.x, dy = y - disc.y;
                const float cover = Clamp01(float(disc.radius - sqrt(dx * dx + dy * dy) + 0.5));
                if (cover <= 0) continue;
                // The one aperture point from which this pixel sees the light's centre.
                const double spread = view.focalPx * (1.0 / lens.focusMm - 1.0 / light.centre.z);
                Ray ray;
                if (fabs(spread) * aperture > 0.5) {
                    double lx = dx / spread, ly = dy / spread;
                    const double r = sqrt(lx * lx + ly * ly);
                    if (r > aperture) lx *= aperture / r, ly *= aperture / r;
                    ray.origin = {lx, ly, 0};
                }
                const Vec3& p = light.centre;
                ray.dir = {(p.x - ray.origin.x) / p.z, (p.y - ray.origin.y) / p.z, 1};
                if (scene.blocked(ray, p.z - 1e-3 * p.z)) continue;
                colour = Mix(colour, light.radiance, cover * float(disc.share));
            }
            const Rgb linear = colour * (gain * view.falloff(x, y)) * view.colourGain;
            // With the EV 0 frame's own noise: in focus the two agree but for the lens.
            uint8_t* out = picture.row(y) + 3 * x;
            out[0] = Record(view, linear.r, x, y, 0, 0);
            out[1] = Record(view, linear.g, x, y, 1, 0);
            out[2] = Record(view, linear.b, x, y, 2, 0);
        }
    });
    return picture;
}

}  // namespace scenes
}  // namespace capbokeh
