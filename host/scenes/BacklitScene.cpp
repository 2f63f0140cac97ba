// A person in shade against a bright sky, a sunlit wall and sunlit lawn that clip
// at EV 0, with a hedge in deep shadow beside them that only EV +2 shows.
#include "Backdrops.h"
#include "SceneCatalog.h"

namespace capbokeh {
namespace scenes {

SceneSetup BuildBacklit(bool handheld) {
    SceneSetup s;
    PersonLook look;
    look.headX = 120;
    look.headY = -170;
    look.distanceMm = 1200;
    look.light = {0.3, -0.6, 0.74};  // the sun is behind: the front sees sky light only
    look.ambient = 1.0f;
    look.illuminant = {0.30f, 0.31f, 0.35f};
    s.person = look;
    AddPerson(&s.scene, look);
    constexpr double kGround = 1450;
    s.scene.objects.push_back(Foliage(2600, -3000, -500, -700, 150, kGround, 0.06f, 701));
    s.scene.objects.push_back(Wall(18000, -4000, 30000, -2500, kGround, 5.0f, 711));
    s.scene.objects.push_back(Foliage(30000, -60000, -3000, -9000, 2500, kGround, 1.2f, 721));
    s.scene.objects.push_back(Lawn(kGround, 7.0f, 5000, 0.05f));
    if (handheld) s.scene.objects.push_back(MovingBall(4000, 1200, 200, 120, 4000));
    s.scene.sky = CloudySky(6.0f);

    s.rig.verticalOffsetPx = 3.0;
    s.rig.rollDeg = 0.3;
    s.rig.auxExposureRatio = 1.1;
    s.rig.auxGainR = 0.95;
    s.rig.auxGainB = 1.08;
    s.rig.mainVignetting = 0.78;
    s.rig.auxVignetting = 0.68;
    s.rig.noiseSigmaIso100 = 0.9;
    s.iso = 100;
    s.fNumber = 2.0;
    s.focusMm = PersonEyesDistance(look);
    s.focusPoint = {look.headX, look.headY + 8, s.focusMm};
    s.focusRegionMm = 35;
    s.hdrTarget = true;
    return s;
}

}  // namespace scenes
}  // namespace capbokeh
