#include "SceneModel.h"

namespace capbokeh {
namespace scenes {

SurfaceHit Scene::trace(const Ray& ray) const {
    SurfaceHit hit;
    hit.dir = ray.dir;
    hit.point = {0, 0, kInfinity};
    double nearest = kInfinity;
    for (size_t i = 0; i < objects.size(); ++i) {
        Vec3 point;
        if (objects[i]->intersect(ray, nearest, &point) && point.z < nearest) {
            nearest = point.z;
            hit.point = point;
            hit.object = int(i);
        }
    }
    return hit;
}

Rgb Scene::shade(const SurfaceHit& hit, double footprint) const {
    if (hit.object < 0) return sky ? sky->shade(hit.dir, footprint) : Rgb{};
    return objects[size_t(hit.object)]->shade(hit, footprint * hit.point.z);
}

bool Scene::blocked(const Ray& ray, double z) const {
    for (const auto& object : objects) {
        Vec3 point;
        if (object->intersect(ray, z, &point) && point.z < z) return true;
    }
    return false;
}

void Scene::setTime(double seconds) {
    for (auto& object : objects) object->setTime(seconds);
}

bool ReliefSurface::intersect(const Ray& ray, double maxZ, Vec3* point) const {
    const double front = baseZ - maxRelief;
    if (front >= maxZ || front <= ray.origin.z) return false;
    // Quick test on the bounds, widened by how far the ray moves across the relief.
    Vec3 p = ray.at(baseZ);
    const double slack = maxRelief * std::max(fabs(ray.dir.x), fabs(ray.dir.y)) + 1e-6;
    if (p.x < left - slack || p.x > right + slack || p.y < top - slack || p.y > bottom + slack)
        return false;
    // The outline bounds how far the point can lie from it (distances are at most
    // true distances), so points well outside need no relief.
    if (maxRelief > 0) {
        if (outline(p.x, p.y) > slack) return false;
        // The relief is gentle against the ray's slope: the fixed point converges.
        double z = baseZ - relief(p.x, p.y);
        for (int k = 0; k < 3; ++k) {
            p = ray.at(z);
            z = baseZ - relief(p.x, p.y);
        }
        p = ray.at(z);
    }
    if (p.z >= maxZ || outline(p.x, p.y) >= 0) return false;
    *point = p;
    return true;
}

Vec3 ReliefSurface::normal(double x, double y) const {
    const double h = 0.5;
    double gx = (relief(x + h, y) - relief(x - h, y)) / (2 * h);
    double gy = (relief(x, y + h) - relief(x, y - h)) / (2 * h);
    // Surface z = baseZ - relief(x, y): the normal facing the camera is (-gx, -gy, -1).
    double nx = -gx, ny = -gy, nz = -1;
    double n = sqrt(nx * nx + ny * ny + nz * nz);
    return {nx / n, ny / n, nz / n};
}

bool GroundPlane::intersect(const Ray& ray, double maxZ, Vec3* point) const {
    if (ray.dir.y <= 1e-9) return false;
    const double z = ray.origin.z + (mHeight - ray.origin.y) / ray.dir.y;
    if (z <= ray.origin.z || z >= maxZ) return false;
    *point = ray.at(z);
    return true;
}

double GroundPlane::GroundFootprint(const SurfaceHit& hit, double footprintMm) {
    const double length = sqrt(hit.dir.x * hit.dir.x + hit.dir.y * hit.dir.y + 1);
    return footprintMm * std::min(50.0, length / std::max(1e-3, hit.dir.y)) * 0.5;
}

float Lambert(const Vec3& n, const Vec3& l, float ambient) {
    double d = n.x * l.x + n.y * l.y + n.z * l.z;
    return ambient + (1 - ambient) * float(std::max(0.0, d));
}

}  // namespace scenes
}  // namespace capbokeh
