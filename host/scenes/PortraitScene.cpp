// A person in a garden at 1 m: lawn and a path receding to the horizon, a hedge,
// a wall and two rows of trees behind, clouds, and a leafy branch near the camera
// over the person's shoulder.
#include "Backdrops.h"
#include "SceneCatalog.h"

namespace capbokeh {
namespace scenes {

SceneSetup BuildPortrait(bool handheld) {
    SceneSetup s;
    PersonLook look;
    look.headX = 0;
    look.headY = -200;
    look.distanceMm = 1000;
    look.illuminant = {1.0f, 0.96f, 0.9f};
    s.person = look;
    AddPerson(&s.scene, look);
    constexpr double kGround = 1400;
    s.scene.objects.push_back(Branch(450, 330, 150, 75, 10, 0.8f, 17));
    s.scene.objects.push_back(Foliage(3500, -3200, -450, -350, 120, kGround, 0.9f, 401));
    s.scene.objects.push_back(Wall(7000, -9000, 12000, -250, kGround, 0.9f, 411));
    s.scene.objects.push_back(Foliage(15000, -30000, 30000, -4500, 1500, kGround, 0.8f, 421));
    s.scene.objects.push_back(Foliage(40000, -90000, 90000, -13000, 4000, kGround, 0.7f, 431));
    s.scene.objects.push_back(Lawn(kGround, 0.9f));
    if (handheld) s.scene.objects.push_back(MovingBall(2500, -700, 300, 110, 3000));
    s.scene.sky = CloudySky(1.5f);

    s.rig.verticalOffsetPx = 2.2;
    s.rig.rollDeg = 0.18;
    s.rig.auxExposureRatio = 0.9;
    s.rig.auxGainR = 1.06;
    s.rig.auxGainB = 0.93;
    s.rig.mainVignetting = 0.8;
    s.rig.auxVignetting = 0.7;
    s.rig.noiseSigmaIso100 = 0.9;
    s.iso = 100;
    s.fNumber = 1.4;
    s.focusMm = PersonEyesDistance(look);
    s.focusPoint = {look.headX, look.headY + 8, s.focusMm};
    s.focusRegionMm = 35;
    return s;
}

}  // namespace scenes
}  // namespace capbokeh
