// The pieces scenes stand their subjects in front of: skies, grounds, walls of
// foliage or buildings, a near branch, a ball that moves between frames.
#pragma once

#include <memory>

#include "SceneModel.h"

namespace capbokeh {
namespace scenes {

// Blue sky with clouds, brighter towards the horizon; brightness scales it all.
std::unique_ptr<Sky> CloudySky(float brightness);
// A dusk sky: deep blue above, a warm glow at the horizon.
std::unique_ptr<Sky> DuskSky(float brightness);

// Ground heightMm below the camera: grass and a paved path, lit by brightness;
// nearer than shadowMm it lies in shade, lit by shadowBrightness.
std::unique_ptr<SceneObject> Lawn(double heightMm, float brightness, double shadowMm = 0,
                                  float shadowBrightness = 0);
// A street: asphalt with lane marks and kerbs, dim.
std::unique_ptr<SceneObject> Street(double heightMm, float brightness);

// A band of foliage (hedge or trees) at distanceMm, from x0 to x1 (mm), its top at
// topMm with a ragged edge of roughness mm, standing on the ground at groundMm.
std::unique_ptr<SceneObject> Foliage(double distanceMm, double x0, double x1, double topMm,
                                     double roughness, double groundMm, float brightness,
                                     uint32_t seed);
// A plain rendered wall with a few stones, at distanceMm.
std::unique_ptr<SceneObject> Wall(double distanceMm, double x0, double x1, double topMm,
                                  double groundMm, float brightness, uint32_t seed);
// A building's facade; its windows are lights the caller adds (see FacadeWindows).
std::unique_ptr<SceneObject> Facade(double distanceMm, double x0, double x1, double topMm,
                                    double groundMm, float brightness, uint32_t seed);

// A leafy branch entering from the picture's side at distanceMm: a stem from
// (x0, y0) to (x1, y1) with leaves along it (mm at that distance).
std::unique_ptr<SceneObject> Branch(double distanceMm, double x0, double y0, double x1, double y1,
                                    float brightness, uint32_t seed);

// A ball of radiusMm at distanceMm that crosses speedMmPerS from x0 at time 0.
std::unique_ptr<SceneObject> MovingBall(double distanceMm, double x0, double y0, double radiusMm,
                                        double speedMmPerS);

}  // namespace scenes
}  // namespace capbokeh
