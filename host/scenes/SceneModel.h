// A scene as the cameras see it: surfaces at known distances, small bright lights
// and a sky at infinity. Rays start at a point in millimetres and run with a
// direction whose z is 1, so a ray reaches depth Z at origin + dir * (Z - origin.z).
#pragma once

#include <limits>
#include <memory>
#include <vector>

#include "SceneMath.h"

namespace capbokeh {
namespace scenes {

struct Ray {
    Vec3 origin;
    Vec3 dir;  // dir.z == 1
    Vec3 at(double z) const {
        return {origin.x + dir.x * (z - origin.z), origin.y + dir.y * (z - origin.z), z};
    }
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct SurfaceHit {
    Vec3 point;       // where the ray meets the surface (z = kInfinity for the sky)
    Vec3 dir;         // of the ray
    int object = -1;  // index into Scene::objects, -1 the sky
};

class SceneObject {
  public:
    virtual ~SceneObject() = default;
    // The nearest point of the surface on ray nearer than maxZ, if any.
    virtual bool intersect(const Ray& ray, double maxZ, Vec3* point) const = 0;
    // Linear radiance at a point of the surface; footprintMm is the size of the
    // area the ray stands for there.
    virtual Rgb shade(const SurfaceHit& hit, double footprintMm) const = 0;
    // Moves the object for the frame taken at this time (s); most stay still.
    virtual void setTime(double) {}
    bool subject = false;  // part of the subject the camera focuses on (mask.png)
};

// A small bright light: a disc facing the camera.
struct PointLight {
    Vec3 centre;
    double radiusMm = 10;
    Rgb radiance;
};

class Sky {
  public:
    virtual ~Sky() = default;
    // Radiance seen along direction dir (dir.z == 1); footprint in radians.
    virtual Rgb shade(const Vec3& dir, double footprint) const = 0;
};

struct Scene {
    std::vector<std::unique_ptr<SceneObject>> objects;
    std::vector<PointLight> lights;
    std::unique_ptr<Sky> sky;

    // The nearest surface along ray (the sky when none).
    SurfaceHit trace(const Ray& ray) const;
    // Radiance of the surface or sky a trace found; footprint in radians per unit
    // of depth (the ray's spread).
    Rgb shade(const SurfaceHit& hit, double footprint) const;
    // Whether any surface lies on the ray nearer than z.
    bool blocked(const Ray& ray, double z) const;
    void setTime(double seconds);
};

// A surface that stands across the view at depth baseZ and bulges towards the
// camera by relief(x, y) (mm, >= 0) inside its outline.
class ReliefSurface : public SceneObject {
  public:
    bool intersect(const Ray& ray, double maxZ, Vec3* point) const override;

  protected:
    // Signed distance to the outline in the plane z = baseZ, mm, negative inside.
    virtual double outline(double x, double y) const = 0;
    virtual double relief(double, double) const { return 0; }
    // The surface normal from the relief (unit, towards the camera: z < 0).
    Vec3 normal(double x, double y) const;

    double baseZ = 1000;
    double maxRelief = 0;
    // Bounds of the outline in the plane z = baseZ (mm).
    double left = -1e9, right = 1e9, top = -1e9, bottom = 1e9;
};

// The ground: the plane y = height below the camera.
class GroundPlane : public SceneObject {
  public:
    explicit GroundPlane(double heightMm) : mHeight(heightMm) {}
    bool intersect(const Ray& ray, double maxZ, Vec3* point) const override;

  protected:
    // The footprint on the ground grows as the ray grazes it.
    static double GroundFootprint(const SurfaceHit& hit, double footprintMm);
    double mHeight;
};

// Lambert shading for a normal under one directional light plus ambient light.
float Lambert(const Vec3& normal, const Vec3& towardsLight, float ambient);

}  // namespace scenes
}  // namespace capbokeh
