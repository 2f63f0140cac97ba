/*
 * Implements the scenes' repeatable noise and their outline distances. Hash feeds Uniform,
 * Gaussian and the lattice values; ValueNoise blends four of those, and Fbm sums ValueNoise at
 * doubling frequencies. Nothing keeps state, so a result depends on the arguments alone, whatever
 * the order of calls.
 */
#include "SceneMath.h"

namespace capbokeh {
namespace scenes {

uint32_t Hash(int64_t x, int64_t y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x27d4eb2du ^ uint32_t(y) * 0x165667b1u ^ seed * 0x9e3779b1u;
    // Brings in the upper halves, which the casts above drop.
    h ^= uint32_t(uint64_t(x) >> 32) * 0x85ebca6bu ^ uint32_t(uint64_t(y) >> 32);
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 13;
    return h;
}

float Uniform(int64_t x, int64_t y, uint32_t seed) {
    // Keeps 24 bits, which a float holds exactly, so the result cannot round up to 1.
    return float(Hash(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

float Gaussian(int64_t x, int64_t y, uint32_t seed) {
    // Box-Muller on two fixed uniforms.
    float a = Uniform(x, y, seed) + 1e-7f, b = Uniform(x, y, seed ^ 0x5bd1e995u);
    return sqrtf(-2.0f * logf(a)) * cosf(6.2831853f * b);
}

namespace {
float Lattice(int64_t x, int64_t y, uint32_t seed) {
    return float(Hash(x, y, seed) >> 8) * (2.0f / 16777216.0f) - 1.0f;
}
}  // namespace

float ValueNoise(double x, double y, uint32_t seed) {
    // Floor, not truncation, keeps cells even below zero: -0.25 falls in cell -1 at fraction 0.75.
    double fx = floor(x), fy = floor(y);
    int64_t ix = int64_t(fx), iy = int64_t(fy);
    float tx = float(x - fx), ty = float(y - fy);
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    float a = Lattice(ix, iy, seed), b = Lattice(ix + 1, iy, seed);
    float c = Lattice(ix, iy + 1, seed), d = Lattice(ix + 1, iy + 1, seed);
    float top = a + (b - a) * tx, bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
}

float Fbm(double x, double y, double footprint, uint32_t seed, double baseCells, int octaves,
          float gain) {
    float sum = 0, amplitude = 1, norm = 0;
    double cells = baseCells;
    for (int k = 0; k < octaves; ++k) {
        // An octave counts fully up to a quarter cell per footprint and vanishes at half a cell.
        float fade = Clamp01(float((0.5 - cells * footprint) / 0.25));
        if (fade > 0) sum += amplitude * fade * ValueNoise(x * cells, y * cells, seed + uint32_t(k));
        // Faded octaves still count here, so losing detail does not raise the contrast of the
        // rest. At least one octave is needed, or this stays zero.
        norm += amplitude;
        amplitude *= gain;
        cells *= 2;
    }
    return sum / norm;
}

double Ellipse(double x, double y, double cx, double cy, double rx, double ry) {
    double u = (x - cx) / rx, v = (y - cy) / ry;
    // Scaled by the smaller radius: radii 80 and 108 give -80 at the centre.
    return (sqrt(u * u + v * v) - 1.0) * std::min(rx, ry);
}

double RoundedBox(double x, double y, double cx, double cy, double hx, double hy, double r) {
    // The half sizes include the rounding: the box shrinks by r here and grows back below.
    double qx = fabs(x - cx) - hx + r, qy = fabs(y - cy) - hy + r;
    double outside =
        sqrt(std::max(qx, 0.0) * std::max(qx, 0.0) + std::max(qy, 0.0) * std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - r;
}

double Capsule(double x, double y, double ax, double ay, double bx, double by, double halfWidth) {
    double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
    // The floor on the divisor lets a segment of zero length act as a disc.
    double t = std::clamp((px * dx + py * dy) / std::max(1e-12, dx * dx + dy * dy), 0.0, 1.0);
    double ex = px - dx * t, ey = py - dy * t;
    return sqrt(ex * ex + ey * ey) - halfWidth;
}

}  // namespace scenes
}  // namespace capbokeh
