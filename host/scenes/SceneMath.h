// Small value types and pattern functions the scenes are built from: points in
// millimetres (camera axes: x right, y down, z forward), linear-light colours,
// outline distances and lattice noise.
#pragma once

#include <math.h>
#include <stdint.h>

#include <algorithm>

namespace capbokeh {
namespace scenes {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

struct Rgb {
    float r = 0, g = 0, b = 0;
};

inline Rgb operator+(Rgb a, Rgb b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}
inline Rgb operator*(Rgb a, float s) {
    return {a.r * s, a.g * s, a.b * s};
}
inline Rgb operator*(Rgb a, Rgb b) {
    return {a.r * b.r, a.g * b.g, a.b * b.b};
}
inline Rgb Mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
inline float Luminance(Rgb c) {
    return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
}

inline float Clamp01(float x) {
    return std::min(1.0f, std::max(0.0f, x));
}
inline float Smooth(float e0, float e1, float x) {
    float t = Clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

uint32_t Hash(int64_t x, int64_t y, uint32_t seed);
// A uniform number in [0, 1) and a normal one, both fixed by (x, y, seed).
float Uniform(int64_t x, int64_t y, uint32_t seed);
float Gaussian(int64_t x, int64_t y, uint32_t seed);

// Smoothly interpolated lattice noise in [-1, 1]; never periodic, so stereo
// matching has one answer.
float ValueNoise(double x, double y, uint32_t seed);

// Octaves of noise from baseCells cells per unit of (x, y); footprint is the size,
// in the same unit, of the area one sample stands for: octaves finer than it fade
// out, so no sampling rate aliases and blurred rays cost less.
float Fbm(double x, double y, double footprint, uint32_t seed, double baseCells, int octaves,
          float gain);

// Signed distances, negative inside, in the unit of the arguments.
double Ellipse(double x, double y, double cx, double cy, double rx, double ry);
double RoundedBox(double x, double y, double cx, double cy, double hx, double hy, double r);
// Distance to the segment a-b, minus its half width.
double Capsule(double x, double y, double ax, double ay, double bx, double by, double halfWidth);

}  // namespace scenes
}  // namespace capbokeh
