// A flower at 25 cm filling the picture, its stem and leaves just behind, a hedge
// at 90 cm and trees beyond: disparities many times those of a portrait.
#include "Backdrops.h"
#include "SceneCatalog.h"

namespace capbokeh {
namespace scenes {

namespace {

constexpr double kFlowerX = 10, kFlowerY = -5;
constexpr double kPetalMm = 85, kHeartMm = 17;

// A flower modelled as a height field: outline() cuts the shape, relief() raises it towards the
// camera and shade() colours it, all measured from (kFlowerX, kFlowerY).
class Flower : public ReliefSurface {
  public:
    explicit Flower(double frontMm) {
        subject = true;
        // Must match the peak of relief(), 2 + 12 at the centre, so that the nearest point lies at
        // frontMm.
        maxRelief = 14;
        baseZ = frontMm + maxRelief;
        left = kFlowerX - kPetalMm - 2;
        right = kFlowerX + kPetalMm + 2;
        top = kFlowerY - kPetalMm - 2;
        bottom = kFlowerY + kPetalMm + 2;
    }

    Rgb shade(const SurfaceHit& hit, double footprint) const override {
        const double px = hit.point.x - kFlowerX, py = hit.point.y - kFlowerY;
        const double r = hypot(px, py);
        const float lit = Lambert(normal(hit.point.x, hit.point.y), {-0.4, -0.6, -0.7}, 0.4f);
        if (r < kHeartMm) {
            // Seeds: a fine speckle of orange and brown.
            float seeds = Fbm(px, py, footprint, 611, 0.9, 4, 0.6f);
            return Mix({0.85f, 0.55f, 0.05f}, {0.35f, 0.18f, 0.03f}, Clamp01(0.5f + seeds)) * lit;
        }
        const double theta = atan2(py, px);
        // Noise runs fast around the flower and slowly outwards, which draws veins along the
        // petals: at r = 50, 1 mm sideways is 0.8 noise units but 1 mm outwards only 0.08. The
        // footprint is converted to the same angular units.
        float veins = Fbm(theta * 40, r * 0.08, footprint / std::max(1.0, r) * 40, 621, 1.0, 5, 0.6f);
        Rgb petal = Mix({0.78f, 0.16f, 0.42f}, {0.95f, 0.62f, 0.78f}, float(r / kPetalMm));
        return petal * ((0.8f + 0.35f * veins) * lit);
    }

  protected:
    // Negative inside, positive outside; taking the minimum over the heart and both rings of
    // petals unites them.
    double outline(double x, double y) const override {
        const double px = x - kFlowerX, py = y - kFlowerY;
        const double r = hypot(px, py), theta = atan2(py, px);
        double d = r - kHeartMm;
        for (int ring = 0; ring < 2; ++ring) {
            const int petals = 8;
            const double length = ring ? kPetalMm * 0.82 : kPetalMm;
            // The shorter inner ring is turned by half a step, 22.5 degrees, so its petals show in
            // the gaps of the outer one.
            const double offset = ring ? M_PI / petals : 0.0;
            const double step = 2 * M_PI / petals;
            // Index of the nearest petal axis, which lets one petal's formula serve all eight: in
            // the outer ring 50 degrees gives k = 1 and delta = 5 degrees.
            const double k = floor((theta - offset) / step + 0.5);
            const double delta = theta - offset - k * step;
            const double along = r * cos(delta), lateral = fabs(r * sin(delta));
            const double t = std::clamp(along / length, 0.0, 1.0);
            // Half-width is zero at the centre and the tip and widest near t = 0.52, about 12.6 mm
            // for an outer petal; the noise makes the edge uneven.
            const double half = length * 0.24 * sqrt(t) * (1 - t * t * t) +
                                1.5 * ValueNoise(theta * 30, ring, 631);
            d = std::min(d, std::max(lateral - half, along - length));
        }
        return d;
    }

    double relief(double x, double y) const override {
        const double r = hypot(x - kFlowerX, y - kFlowerY);
        // A dome falling from 14 at the centre to 2 at its rim, where the petals start at 2.4.
        if (r < kHeartMm) return 2 + 12 * (1 - (r / kHeartMm) * (r / kHeartMm));
        return 2 + 10 * (r / kPetalMm) * (r / kPetalMm);  // cupped: tips nearer
    }
};

}  // namespace

SceneSetup BuildCloseup(bool handheld) {
    SceneSetup s;
    constexpr double kFront = 248;
    s.scene.objects.push_back(std::make_unique<Flower>(kFront));
    // Behind the flower's base plane at 262 mm; the stem's upper end falls behind the heart, so it
    // seems to grow from it.
    s.scene.objects.push_back(Branch(275, 40, 400, 12, 10, 0.8f, 641));
    s.scene.objects.push_back(Foliage(900, -2000, 2000, -150, 60, 350, 0.8f, 651));
    s.scene.objects.push_back(Foliage(6000, -20000, 20000, -2500, 800, 350, 0.7f, 661));
    s.scene.objects.push_back(Lawn(350, 0.8f));
    if (handheld) s.scene.objects.push_back(MovingBall(700, -120, 60, 30, 800));
    s.scene.sky = CloudySky(1.5f);

    s.rig.verticalOffsetPx = 1.5;
    s.rig.rollDeg = -0.12;
    s.rig.auxExposureRatio = 0.92;
    s.rig.auxGainR = 1.04;
    s.rig.auxGainB = 0.95;
    s.rig.mainVignetting = 0.8;
    s.rig.auxVignetting = 0.7;
    s.rig.noiseSigmaIso100 = 0.9;
    s.iso = 200;
    s.fNumber = 2.0;
    // With the front at 248 mm this is 250 mm, the depth of the outer petal tips (262 - 12).
    s.focusMm = kFront + 2;
    s.focusPoint = {kFlowerX, kFlowerY, s.focusMm};
    // Smaller than the heart's 17 mm radius, so the region around the focus point stays on the
    // heart.
    s.focusRegionMm = 12;
    return s;
}

}  // namespace scenes
}  // namespace capbokeh
