// A person on a street at dusk, lit by a warm lamp: street lamps, lit windows and
// car lights at 5 to 60 m behind, most of them clipping, and deep shadows.
#include "Backdrops.h"
#include "SceneCatalog.h"

namespace capbokeh {
namespace scenes {

SceneSetup BuildNight(bool handheld) {
    SceneSetup s;
    PersonLook look;
    look.headX = -150;
    look.headY = -180;
    look.distanceMm = 1500;
    look.light = {0.6, -0.5, -0.62};
    look.ambient = 0.18f;
    look.illuminant = {0.55f, 0.38f, 0.22f};
    s.person = look;
    AddPerson(&s.scene, look);
    constexpr double kGround = 1500;
    s.scene.objects.push_back(Facade(12000, -16000, -3500, -9000, kGround, 0.10f, 501));
    s.scene.objects.push_back(Facade(26000, -8000, 24000, -16000, kGround, 0.08f, 511));
    s.scene.objects.push_back(Foliage(9000, 4800, 9000, -2500, 600, kGround, 0.04f, 521));
    s.scene.objects.push_back(Street(kGround, 0.12f));
    if (handheld) s.scene.objects.push_back(MovingBall(3000, 400, 500, 110, 3000));
    s.scene.sky = DuskSky(1.0f);

    auto light = [&](double x, double y, double z, double radius, Rgb radiance) {
        s.scene.lights.push_back({{x, y, z}, radius, radiance});
    };
    // Street lamps along both kerbs.
    for (int i = 0; i < 10; ++i) {
        const double z = 5000 + 6000 * i;
        light(-3600, -3200, z, 110, {14, 9, 4});
        light(4400, -3200, z + 3000, 110, {13, 9.5f, 5});
    }
    // Lit windows on the two facades, some bright, some dim.
    for (int facade = 0; facade < 2; ++facade) {
        const double z = facade ? 25900 : 11900;
        const double x0 = facade ? -8000 : -16000, x1 = facade ? 24000 : -3500;
        const double top = facade ? -16000 : -9000;
        for (double y = top + 1500; y < -600; y += 3000) {
            for (double x = x0 + 1000; x < x1 - 500; x += 3000) {
                const float u = Uniform(int64_t(x), int64_t(y) + facade * 100000, 531);
                if (u < 0.25f) continue;  // dark windows
                const float level = 0.6f + 3.5f * Uniform(int64_t(x), int64_t(y), 533);
                light(x + 400, y + 600, z, 130, Rgb{1.0f, 0.75f, 0.42f} * level);
            }
        }
    }
    // Far street lights across the end of the street.
    for (int i = 0; i < 16; ++i)
        light(-9000 + 1300 * i, -2600 - 900 * Uniform(i, 0, 541), 52000 + 6000 * Uniform(i, 1, 541),
              160, Rgb{9, 7, 4} * (0.6f + 0.8f * Uniform(i, 2, 541)));
    // Cars: white headlights coming, red tail lights going.
    for (int i = 0; i < 5; ++i) {
        const double z = 16000 + 9000 * i;
        const double x = i % 2 ? 2400 : -1200;
        const Rgb colour = i % 2 ? Rgb{16, 16, 15} : Rgb{7, 0.4f, 0.25f};
        light(x - 700, kGround - 700, z, 90, colour);
        light(x + 700, kGround - 700, z, 90, colour);
    }

    s.rig.verticalOffsetPx = -2.8;
    s.rig.rollDeg = 0.27;
    s.rig.auxExposureRatio = 0.8;
    s.rig.auxGainR = 1.12;
    s.rig.auxGainB = 0.9;
    s.rig.mainVignetting = 0.72;
    s.rig.auxVignetting = 0.6;
    s.rig.noiseSigmaIso100 = 0.8;
    s.iso = 3200;
    s.fNumber = 1.4;
    s.focusMm = PersonEyesDistance(look);
    s.focusPoint = {look.headX, look.headY + 8, s.focusMm};
    s.focusRegionMm = 40;
    return s;
}

}  // namespace scenes
}  // namespace capbokeh
