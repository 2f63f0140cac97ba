// A face drawn into an NV12 picture for the face beauty library's tests and bench:
// skin with grain, hair with a hairline, textured brows, eyes with whites and iris,
// a nose with shaded sides, red lips, a jaw and chin, on a plain background; in
// any of the four rotations, with every feature's true place known. And the
// measures of each setting, read from a picture the way one would by eye.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace beauty_test {

// An NV12 picture's planes, borrowed.
struct Planes {
    uint8_t* luma;
    uint8_t* chroma;  // Cb, Cr pairs
    int pitch;        // of both planes
    int width, height;
    uint8_t& Y(int x, int y) const { return luma[static_cast<size_t>(y) * pitch + x]; }
    uint8_t* C(int x, int y) const {
        return chroma + static_cast<size_t>(y / 2) * pitch + (x & ~1);
    }
};

struct Colour {
    double y, cb, cr;
};

// Colours of the drawing; chroma carries no grain, so that measures can read it.
constexpr Colour kSkin{170, 112, 150};
constexpr Colour kBackground{112, 140, 118};
constexpr Colour kHair{52, 122, 136};
constexpr Colour kBrow{72, 121, 137};
constexpr Colour kWhite{215, 128, 128};
constexpr Colour kIris{40, 128, 128};
constexpr Colour kLips{122, 116, 172};
constexpr Colour kNeck{120, 113, 148};  // the skin in the shadow under the chin
constexpr double kNoseShade = 30;       // luma the nose's sides lose
constexpr double kGrain = 6;            // luma grain, either way

// The face's layout as shares of its upright box: u across from the face's left, v
// down from its top.
struct Layout {
    double faceCu = 0.5, faceCv = 0.52, faceRu = 0.32, faceRv = 0.38;  // skin oval
    double hairline = 0.24;  // v of the hairline on the axis; hair above it
    double eyeDu = 0.14, eyeV = 0.44, eyeRu = 0.065, eyeRv = 0.028, irisR = 0.024;
    double browDu = 0.145, browV = 0.362, browRu = 0.08, browRv = 0.016;
    double noseHalf = 0.05, noseTop = 0.5, noseBottom = 0.64, noseShadeHalf = 0.008;
    double lipsV = 0.73, lipsRu = 0.1, lipsRv = 0.03;
    bool eyes = true, brows = true, nose = true, lips = true, hair = true, neck = false;
    Colour background = kBackground;
    double chin() const { return faceCv + faceRv; }
    // v where the face's outline is widest: its middle line.
    double cheekV() const { return faceCv; }
};

// Where the face is: its box in picture pixels and the picture's rotation (the
// clockwise turn that stands the picture upright).
struct Placement {
    int left, top, width, height;  // the box, as in the picture
    int rotation;
    int uprightWidth() const { return rotation % 180 == 0 ? width : height; }
    int uprightHeight() const { return rotation % 180 == 0 ? height : width; }
    // Upright point (u, v) in pixels of the box to picture point, continuous.
    void ToPicture(double u, double v, double* x, double* y) const {
        switch (rotation) {
            case 90:
                *x = left + v, *y = top + height - u;
                break;
            case 180:
                *x = left + width - u, *y = top + height - v;
                break;
            case 270:
                *x = left + width - v, *y = top + u;
                break;
            default:
                *x = left + u, *y = top + v;
                break;
        }
    }
    void ToUpright(double x, double y, double* u, double* v) const {
        const double dx = x - left, dy = y - top;
        switch (rotation) {
            case 90:
                *u = height - dy, *v = dx;
                break;
            case 180:
                *u = width - dx, *v = height - dy;
                break;
            case 270:
                *u = dy, *v = width - dx;
                break;
            default:
                *u = dx, *v = dy;
                break;
        }
    }
};

// A box of picture pixels, right and bottom exclusive.
struct Box {
    int left, top, right, bottom;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The box of upright shares [a0, a1] x [b0, b1] of a placed face, in the picture.
inline Box PictureBox(const Placement& at, double a0, double b0, double a1, double b1) {
    double x0, y0, x1, y1;
    at.ToPicture(a0 * at.uprightWidth(), b0 * at.uprightHeight(), &x0, &y0);
    at.ToPicture(a1 * at.uprightWidth(), b1 * at.uprightHeight(), &x1, &y1);
    return {static_cast<int>(std::lround(std::min(x0, x1))),
            static_cast<int>(std::lround(std::min(y0, y1))),
            static_cast<int>(std::lround(std::max(x0, x1))),
            static_cast<int>(std::lround(std::max(y0, y1)))};
}

inline double Inside(double a, double b, double ca, double cb, double ra, double rb) {
    const double x = (a - ca) / ra, y = (b - cb) / rb;
    return x * x + y * y;
}

// The box a face detector reports for the face: from a little above the hairline
// to a little below the chin, a little beyond the cheeks; margin of the face's
// height above and below, sides of its width on either side.
inline Box DetectedFace(const Placement& at, const Layout& l, double margin = 0.12,
                        double sides = 0.1) {
    const double up = margin * (l.chin() - l.hairline), across = sides * 2 * l.faceRu;
    return PictureBox(at, l.faceCu - l.faceRu - across, l.hairline - up,
                      l.faceCu + l.faceRu + across, l.chin() + up);
}

// The colour at upright shares (a, b) of the box, aspect = box width / height.
inline Colour Shade(const Layout& l, double a, double b, double aspect) {
    const double face = Inside(a, b, l.faceCu, l.faceCv, l.faceRu, l.faceRv);
    const double head = Inside(a, b, l.faceCu, l.faceCv - 0.06, l.faceRu + 0.04, l.faceRv + 0.08);
    const double side = (a - l.faceCu) / l.faceRu;
    const double hairline = l.hairline + 0.08 * side * side;
    if (l.hair && head < 1 && b < hairline) {
        const double strands = 0.5 + 0.5 * std::sin(a * 260 + 3 * std::sin(b * 40));
        return {kHair.y + 14 * strands, kHair.cb, kHair.cr};
    }
    if (face >= 1) {
        if (l.neck && std::abs(a - l.faceCu) < 0.45 * l.faceRu && b > l.faceCv) return kNeck;
        return l.background;
    }
    for (int s : {-1, 1}) {
        const double ec = l.faceCu + s * l.eyeDu;
        if (l.eyes && Inside(a, b, ec, l.eyeV, l.eyeRu, l.eyeRv) < 1) {
            const double du = (a - ec) * aspect, dv = b - l.eyeV;
            return du * du + dv * dv < l.irisR * l.irisR ? kIris : kWhite;
        }
        const double bc = l.faceCu + s * l.browDu;
        if (l.brows && Inside(a, b, bc, l.browV, l.browRu, l.browRv) < 1) {
            // Hairs across the brow: texture the dye must keep.
            const double hairs = 0.5 + 0.5 * std::sin(a * 420 + b * 90);
            return {kBrow.y + 24 * hairs, kBrow.cb, kBrow.cr};
        }
    }
    if (l.lips && Inside(a, b, l.faceCu, l.lipsV, l.lipsRu, l.lipsRv) < 1) return kLips;
    Colour c = kSkin;
    if (l.nose && b > l.noseTop && b < l.noseBottom)
        for (int s : {-1, 1}) {
            const double d = std::abs(a - (l.faceCu + s * l.noseHalf)) / l.noseShadeHalf;
            if (d < 1) c.y -= kNoseShade * (1 - d * d);
        }
    return c;
}

inline uint8_t Byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Grain fixed to the upright pixel, so that a rotated drawing is the same drawing.
inline double Grain(long i, long j) {
    uint32_t h = static_cast<uint32_t>(i * 73856093L) ^ static_cast<uint32_t>(j * 19349663L);
    h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
    return (static_cast<double>(h % 1001) / 500.0 - 1.0) * kGrain;
}

// Draws the face over the whole picture (the background and hair go on past the box).
inline void DrawFace(const Planes& p, const Placement& at, const Layout& l) {
    const double uw = at.uprightWidth(), uh = at.uprightHeight(), aspect = uw / uh;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            double u, v;
            at.ToUpright(x + 0.5, y + 0.5, &u, &v);
            const Colour c = Shade(l, u / uw, v / uh, aspect);
            p.Y(x, y) = Byte(c.y + Grain(std::lround(std::floor(u)), std::lround(std::floor(v))));
            if ((x & 1) == 0 && (y & 1) == 0) {
                at.ToUpright(x + 1.0, y + 1.0, &u, &v);
                const Colour k = Shade(l, u / uw, v / uh, aspect);
                p.C(x, y)[0] = Byte(k.cb);
                p.C(x, y)[1] = Byte(k.cr);
            }
        }
}

// Reads a picture at upright points of a placed face.
class Reader {
public:
    Reader(const Planes& p, const Placement& at) : p(p), at(at) {}
    double uw() const { return at.uprightWidth(); }
    double uh() const { return at.uprightHeight(); }
    // Luma and chroma at upright shares (a, b) of the box.
    double Y(double a, double b) const {
        int x, y;
        Pixel(a, b, &x, &y);
        return p.Y(x, y);
    }
    double Cb(double a, double b) const { return Chroma(a, b, 0); }
    double Cr(double a, double b) const { return Chroma(a, b, 1); }

private:
    void Pixel(double a, double b, int* x, int* y) const {
        double fx, fy;
        at.ToPicture(a * uw(), b * uh(), &fx, &fy);
        *x = std::clamp(static_cast<int>(std::floor(fx)), 0, p.width - 1);
        *y = std::clamp(static_cast<int>(std::floor(fy)), 0, p.height - 1);
    }
    double Chroma(double a, double b, int k) const {
        int x, y;
        Pixel(a, b, &x, &y);
        return p.C(x, y)[k];
    }
    const Planes& p;
    Placement at;
};

// Where, stepping from `from` to `to` (shares), value(t) first crosses level; the
// share at the crossing, interpolated; `to` when it never does.
template <typename Value>
double Crossing(double from, double to, int steps, double level, const Value& value) {
    double previous = value(from);
    for (int i = 1; i <= steps; ++i) {
        const double t = from + (to - from) * i / steps;
        const double now = value(t);
        if ((previous - level) * (now - level) <= 0 && previous != now) {
            const double back = (now - level) / (now - previous);
            return t - back * (to - from) / steps;
        }
        previous = now;
    }
    return to;
}

// The measures of each setting on a picture of a placed face, as shares of the
// box's upright width (across) or height (down).
struct Measures {
    double eyeWidth = 0, eyeArea = 0;  // mean of both eyes; area in share of box area
    double cheekWidth = 0;             // the face's width on its middle line
    double noseWidth = 0;              // between the middles of the nose's shaded sides
    double chinLength = 0;             // from the lips' middle down to the chin's edge
    double lipSaturation = 0;          // mean chroma distance from grey on the lips
    double lipSkinChange = 0;          // mean chroma change on the skin around the lips
    double hairline = 0;               // v of the hairline on the axis
    double browLuma = 0;               // mean luma on the brows
    double browTexture = 0;            // the deviation of that luma over its mean
    double skinGrain = 0;              // mean luma step between neighbours on a cheek
};

// The eyes' whites and iris are grey, the skin is not: an eye's edge is where the
// chroma crosses halfway from the one to the other.
constexpr double kEyeEdgeCr = 0.5 * (kWhite.cr + kSkin.cr);

inline bool EyeColour(double cb, double cr) { return std::abs(cb - 128) < 8 && cr < kEyeEdgeCr; }

inline Measures Measure(const Reader& r, const Layout& l) {
    Measures m;
    const double du = 1 / r.uw(), dv = 1 / r.uh();
    const double skinLevel = 0.5 * (kSkin.cr + l.background.cr);
    for (int s : {-1, 1}) {
        const double ec = l.faceCu + s * l.eyeDu;
        // The eye's extent along its middle line, and its pixels around it (clear of
        // the brows).
        auto cr = [&](double a) { return r.Cr(a, l.eyeV); };
        m.eyeWidth += 0.5 * (Crossing(ec, ec + 2.5 * l.eyeRu, 800, kEyeEdgeCr, cr) -
                             Crossing(ec, ec - 2.5 * l.eyeRu, 800, kEyeEdgeCr, cr));
        double area = 0;
        for (double b = l.eyeV - 2 * l.eyeRv; b < l.eyeV + 2 * l.eyeRv; b += dv)
            for (double a = ec - 2 * l.eyeRu; a < ec + 2 * l.eyeRu; a += du)
                area += EyeColour(r.Cb(a, b), r.Cr(a, b)) ? du * dv : 0;
        m.eyeArea += 0.5 * area;
    }
    const double cv = l.cheekV();
    auto cheekCr = [&](double a) { return r.Cr(a, cv); };
    m.cheekWidth = Crossing(l.faceCu, 1, 2000, skinLevel, cheekCr) -
                   Crossing(l.faceCu, 0, 2000, skinLevel, cheekCr);
    // The darkest line of each shaded side, as the centroid of its darkness.
    const double noseB = 0.5 * (l.noseTop + l.noseBottom);
    for (int s : {-1, 1}) {
        const double centre = l.faceCu + s * l.noseHalf;
        double sum = 0, weight = 0;
        for (double a = centre - 3 * l.noseShadeHalf; a <= centre + 3 * l.noseShadeHalf; a += du) {
            double dark = 0;
            for (double b = noseB - 0.02; b <= noseB + 0.02; b += dv)
                dark += std::max(0.0, kSkin.y - 8 - r.Y(a, b));
            sum += a * dark;
            weight += dark;
        }
        m.noseWidth += s * (weight > 0 ? sum / weight : centre);
    }
    // The chin's edge: the skin's chroma giving way to the background's, or the skin's
    // luma to the neck's shadow.
    const double belowLips = l.lipsV + 2 * l.lipsRv;
    m.chinLength = (l.neck ? Crossing(belowLips, 1, 2000, 0.5 * (kSkin.y + kNeck.y),
                                      [&](double b) { return r.Y(l.faceCu, b); })
                           : Crossing(belowLips, 1, 2000, skinLevel,
                                      [&](double b) { return r.Cr(l.faceCu, b); })) -
                   l.lipsV;
    double saturation = 0, n = 0, change = 0, ring = 0;
    for (double b = l.lipsV - 2 * l.lipsRv; b < l.lipsV + 2 * l.lipsRv; b += 2 * dv)
        for (double a = l.faceCu - 1.6 * l.lipsRu; a < l.faceCu + 1.6 * l.lipsRu; a += 2 * du) {
            const double reach = Inside(a, b, l.faceCu, l.lipsV, l.lipsRu, l.lipsRv);
            if (reach < 0.6) {
                saturation += std::hypot(r.Cb(a, b) - 128, r.Cr(a, b) - 128);
                ++n;
            } else if (reach > 1.5 && Inside(a, b, l.faceCu, l.faceCv, l.faceRu, l.faceRv) < 0.9) {
                change += std::abs(r.Cb(a, b) - kSkin.cb) + std::abs(r.Cr(a, b) - kSkin.cr);
                ++ring;
            }
        }
    m.lipSaturation = n > 0 ? saturation / n : 0;
    m.lipSkinChange = ring > 0 ? change / ring : 0;
    m.hairline = Crossing(l.browV - 2 * l.browRv, 0, 2000, 0.5 * (kSkin.y + kHair.y),
                          [&](double b) { return r.Y(l.faceCu, b); });
    double sum = 0, squares = 0, count = 0;
    for (int s : {-1, 1})
        for (double b = l.browV - l.browRv; b < l.browV + l.browRv; b += dv)
            for (double a = l.faceCu + s * l.browDu - l.browRu;
                 a < l.faceCu + s * l.browDu + l.browRu; a += du)
                if (Inside(a, b, l.faceCu + s * l.browDu, l.browV, l.browRu, l.browRv) < 0.5) {
                    const double y = r.Y(a, b);
                    sum += y, squares += y * y, ++count;
                }
    double steps = 0, stepCount = 0;
    for (double b = 0.56; b < 0.64; b += dv)
        for (double a = l.faceCu - 0.2; a < l.faceCu - 0.1; a += du, ++stepCount)
            steps += std::abs(r.Y(a + du, b) - r.Y(a, b));
    m.skinGrain = steps / stepCount;
    m.browLuma = count > 0 ? sum / count : 0;
    const double deviation =
        count > 0 ? std::sqrt(std::max(0.0, squares / count - m.browLuma * m.browLuma)) : 0;
    m.browTexture = m.browLuma > 0 ? deviation / m.browLuma : 0;
    return m;
}

}  // namespace beauty_test
