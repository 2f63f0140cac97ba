/*
 * Reduces pictures to luma planes and computes the numbers the areas compare them by. The plane
 * scores walk a region mask laid out row by row like the plane, and give NaN when no pixel or
 * window counts, which the report prints as a dash. Both planes of a comparison must have the same
 * size, since only the first one's size sets the loops. Colours take another path, from sRGB
 * through CIELAB to the CIEDE2000 difference. No state is kept between calls.
 */
#include "QualityMetrics.h"

#include <math.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

namespace quality {

Luma LumaOf(const capbokeh::Picture& p) {
    Luma l;
    l.width = p.width;
    l.height = p.height;
    l.values.resize(size_t(p.width) * p.height);
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* row = p.row(y);
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* px = row + p.channels * x;
            // A one-channel picture is taken as luma already; otherwise the first three channels
            // are weighted as red, green and blue, so pure red (255, 0, 0) gives 0.299 x 255 =
            // 76.2.
            l.values[size_t(y) * p.width + x] =
                p.channels == 1 ? px[0] : 0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2];
        }
    }
    return l;
}

Luma LumaOf(const capbokeh::HostImage& image) {
    Luma l;
    l.width = int(image.width());
    l.height = int(image.height());
    l.values.resize(size_t(l.width) * l.height);
    for (int y = 0; y < l.height; ++y) {
        const uint8_t* row = image.line(0, uint32_t(y));
        for (int x = 0; x < l.width; ++x) l.values[size_t(y) * l.width + x] = row[x];
    }
    return l;
}

namespace {
bool In(const std::vector<uint8_t>& region, size_t i) {
    return region.empty() || region[i];
}
}  // namespace

double Psnr(const Luma& a, const Luma& b, const std::vector<uint8_t>& region) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.values.size(); ++i) {
        if (!In(region, i)) continue;
        const double d = double(a.values[i]) - b.values[i];
        sum += d * d;
        ++n;
    }
    // Both tests guard the division below: no counted pixel gives NaN, identical pixels give
    // infinity. A mean squared error of 1 gives 10 log10(65025), about 48.1 dB.
    if (n == 0) return NAN;
    if (sum == 0) return INFINITY;
    return 10 * log10(255.0 * 255.0 / (sum / double(n)));
}

double Ssim(const Luma& a, const Luma& b, const std::vector<uint8_t>& region) {
    // These come to 6.5025 and 58.5225. They keep the ratio defined for black or flat windows,
    // where the other terms vanish; two equal flat windows score exactly 1.
    constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0;
    size_t n = 0;
    // Only whole windows count: a width of 10 uses x = 0 alone, and a plane under 8 pixels on
    // either side has no window and returns NaN.
    for (int y = 0; y + 8 <= a.height; y += 4)
        for (int x = 0; x + 8 <= a.width; x += 4) {
            if (!In(region, size_t(y + 4) * a.width + x + 4)) continue;
            double ma = 0, mb = 0, va = 0, vb = 0, cov = 0;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i) {
                    const double p = a.at(x + i, y + j), q = b.at(x + i, y + j);
                    ma += p;
                    mb += q;
                    va += p * p;
                    vb += q * q;
                    cov += p * q;
                }
            ma /= 64;
            mb /= 64;
            // Mean of squares minus square of the mean, so ma and mb must already be divided by 64
            // here.
            va = va / 64 - ma * ma;
            vb = vb / 64 - mb * mb;
            cov = cov / 64 - ma * mb;
            sum += ((2 * ma * mb + c1) * (2 * cov + c2)) /
                   ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++n;
        }
    return n ? sum / double(n) : NAN;
}

double HighFrequency(const Luma& l, const std::vector<uint8_t>& region) {
    double sum = 0;
    size_t n = 0;
    for (int y = 1; y + 1 < l.height; ++y)
        for (int x = 1; x + 1 < l.width; ++x) {
            if (!In(region, size_t(y) * l.width + x)) continue;
            // Zero on flat areas and even ramps. A lone pixel 10 above a flat surround gives 40 at
            // itself and -10 at each of its four neighbours. The loops leave out the border, where
            // a neighbour is missing.
            const double lap = 4.0 * l.at(x, y) - l.at(x - 1, y) - l.at(x + 1, y) -
                               l.at(x, y - 1) - l.at(x, y + 1);
            sum += lap * lap;
            ++n;
        }
    return n ? sum / double(n) : NAN;
}

// Seeds 0 at the pixels on both sides that touch the outline, then spreads distances in two
// sweeps, counting 3 for a straight step and 4 for a diagonal one. Without an outline there is no
// seed and the values stay huge, about 3.3e8.
std::vector<float> OutlineDistance(const std::vector<uint8_t>& subject, int w, int h) {
    std::vector<float> d(size_t(w) * h, 1e9f);
    auto at = [&](int x, int y) -> float& { return d[size_t(y) * w + x]; };
    auto same = [&](int x, int y, int xx, int yy) {
        return subject[size_t(y) * w + x] == subject[size_t(yy) * w + xx];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x > 0 && !same(x, y, x - 1, y)) || (x + 1 < w && !same(x, y, x + 1, y)) ||
                (y > 0 && !same(x, y, x, y - 1)) || (y + 1 < h && !same(x, y, x, y + 1)))
                at(x, y) = 0;
    // Going down and right, a pixel looks only at neighbours this sweep has already settled; the
    // sweep after it runs backwards with the mirrored four, so distances also spread up and left.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float& v = at(x, y);
            if (x > 0) v = std::min(v, at(x - 1, y) + 3);
            if (y > 0) v = std::min(v, at(x, y - 1) + 3);
            if (x > 0 && y > 0) v = std::min(v, at(x - 1, y - 1) + 4);
            if (x + 1 < w && y > 0) v = std::min(v, at(x + 1, y - 1) + 4);
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            float& v = at(x, y);
            if (x + 1 < w) v = std::min(v, at(x + 1, y) + 3);
            if (y + 1 < h) v = std::min(v, at(x, y + 1) + 3);
            if (x + 1 < w && y + 1 < h) v = std::min(v, at(x + 1, y + 1) + 4);
            if (x > 0 && y + 1 < h) v = std::min(v, at(x - 1, y + 1) + 4);
        }
    // Brings the step weights back to pixels: two straight steps are 6 / 3 = 2, one diagonal is 4
    // / 3 = 1.33.
    for (float& v : d) v /= 3;
    return d;
}

double Linear(double level) {
    return pow(std::max(0.0, level) / 255.0, 2.2);
}

namespace {

// Uses the piecewise sRGB curve, not the plain 2.2 power of Linear. X and Z are divided by the D65
// white, so white lands at L 100 with a and b close to 0.
void ToLab(const uint8_t* rgb, double* lab) {
    auto lin = [](double c) {
        c /= 255.0;
        return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
    };
    const double r = lin(rgb[0]), g = lin(rgb[1]), b = lin(rgb[2]);
    const double X = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double Y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double Z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    auto f = [](double t) { return t > 0.008856 ? cbrt(t) : 7.787 * t + 16.0 / 116; };
    lab[0] = 116 * f(Y) - 16;
    lab[1] = 500 * (f(X) - f(Y));
    lab[2] = 200 * (f(Y) - f(Z));
}

double Degrees(double radians) {
    return radians * 180 / M_PI;
}
double Radians(double degrees) {
    return degrees * M_PI / 180;
}

}  // namespace

double Ciede2000(const uint8_t* rgbA, const uint8_t* rgbB) {
    double a[3], b[3];
    ToLab(rgbA, a);
    ToLab(rgbB, b);
    return Ciede2000Lab(a, b);
}

double Ciede2000Lab(const double* a, const double* b) {
    const double c1 = hypot(a[1], a[2]), c2 = hypot(b[1], b[2]);
    const double cMean = (c1 + c2) / 2;
    // Near 0.5 for greyish pairs and near 0 for vivid ones, so a is stretched by up to half only
    // at low chroma.
    const double g = 0.5 * (1 - sqrt(pow(cMean, 7) / (pow(cMean, 7) + pow(25.0, 7))));
    const double a1 = a[1] * (1 + g), a2 = b[1] * (1 + g);
    const double cp1 = hypot(a1, a[2]), cp2 = hypot(a2, b[2]);
    auto hue = [](double y, double x) {
        if (x == 0 && y == 0) return 0.0;
        double h = Degrees(atan2(y, x));
        return h < 0 ? h + 360 : h;
    };
    const double hp1 = hue(a[2], a1), hp2 = hue(b[2], a2);
    const double dL = b[0] - a[0], dC = cp2 - cp1;
    double dh = 0;
    if (cp1 * cp2 != 0) {
        dh = hp2 - hp1;
        // Takes the short way round the hue circle: from 350 to 10 degrees, -340 becomes 20.
        if (dh > 180) dh -= 360;
        if (dh < -180) dh += 360;
    }
    const double dH = 2 * sqrt(cp1 * cp2) * sin(Radians(dh / 2));
    const double lMean = (a[0] + b[0]) / 2, cpMean = (cp1 + cp2) / 2;
    double hMean = hp1 + hp2;
    // A grey has no hue and reports 0, so the sum is then the other colour's hue and must not be
    // halved. Hues over 180 apart average across 0: 350 and 10 give (360 - 360) / 2 = 0, not 180.
    if (cp1 * cp2 != 0) {
        if (fabs(hp1 - hp2) <= 180)
            hMean /= 2;
        else
            hMean = hMean < 360 ? (hMean + 360) / 2 : (hMean - 360) / 2;
    }
    const double t = 1 - 0.17 * cos(Radians(hMean - 30)) + 0.24 * cos(Radians(2 * hMean)) +
                     0.32 * cos(Radians(3 * hMean + 6)) - 0.20 * cos(Radians(4 * hMean - 63));
    const double dTheta = 30 * exp(-pow((hMean - 275) / 25, 2));
    const double rc = 2 * sqrt(pow(cpMean, 7) / (pow(cpMean, 7) + pow(25.0, 7)));
    const double sl = 1 + 0.015 * pow(lMean - 50, 2) / sqrt(20 + pow(lMean - 50, 2));
    const double sc = 1 + 0.045 * cpMean, sh = 1 + 0.015 * cpMean * t;
    // Couples the chroma and hue differences; it matters mainly for vivid colours with a mean hue
    // near 275, the blues.
    const double rt = -sin(Radians(2 * dTheta)) * rc;
    return sqrt(pow(dL / sl, 2) + pow(dC / sc, 2) + pow(dH / sh, 2) + rt * (dC / sc) * (dH / sh));
}

double ReadJsonNumber(const std::string& path, const char* field, double fallback) {
    std::ifstream in(path);
    if (!in) return fallback;
    // With exceptions turned off, malformed text yields a discarded value that is no object, so it
    // ends in fallback as well.
    const nlohmann::json root = nlohmann::json::parse(in, nullptr, false);
    if (root.is_object() && root.contains(field) && root[field].is_number())
        return root[field].get<double>();
    return fallback;
}

}  // namespace quality
