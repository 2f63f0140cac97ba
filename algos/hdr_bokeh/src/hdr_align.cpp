#include "hdr_align.h"

#include <cmath>
#include <limits>

#include "algo_parallel.h"

namespace voalgo {

namespace {

// Luma a level's sample must lie within to count, in the reference and in the frame:
// clipped and crushed areas look alike in no two exposures.
constexpr float kReferenceLow = 8, kReferenceHigh = 245;
constexpr float kFrameLow = 8, kFrameHigh = 250;
// Coarsest level: the smaller side at least this.
constexpr int kCoarsestSide = 24;
constexpr int kMaxLevels = 4;
// Residuals beyond this (luma levels) weigh less: what moved, noise, mismatched tone.
constexpr float kHuber = 8.0f;
// Once the motion is close (the two finest levels, when their samples average at
// least 4 x 4 pixels: finer ones alias too much for it), residuals beyond this many
// times the mean one of the step before (and beyond kOutlier levels) do not count at
// all: what moved between the frames would otherwise still pull the motion its way,
// by up to a pixel at the corners.
constexpr float kOutlier = 5.0f;
constexpr double kOutlierSpread = 3.0;
constexpr int kOutlierBlock = 4;
// Shifts searched on the coarsest level, in full-size pixels.
constexpr int kSearchPixels = 24;
// Rolls beyond this (radians, about 3 degrees) are not a hand's.
constexpr double kMaxRoll = 0.05;
// Rows of a level are summed in this many fixed chunks, so that the sums do not
// depend on the threads.
constexpr int kChunks = 16;
// Reference gradients (levels per sample) below this are left out.
constexpr double kFlat = 0.5;

// How much a sample counts by its luma: fading to 0 towards the ends of its range, so
// that a small change of the motion changes the sum smoothly, not by samples
// entering and leaving it.
float Trust(float v, float low, float high) {
    const float fade = 12;
    return std::clamp((v - low) / fade, 0.0f, 1.0f) * std::clamp((high - v) / fade, 0.0f, 1.0f);
}

// Frame luma mapped to the reference's by matching their histograms: alike wherever
// the two show the same scene, whatever the exposures.
std::vector<float> MatchHistograms(const FloatPlane& reference, const FloatPlane& frame) {
    auto cdf = [](const FloatPlane& plane) {
        std::vector<double> c(257, 0.0);
        for (float v : plane.values) c[static_cast<size_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)) + 1] += 1;
        for (size_t i = 1; i < c.size(); ++i) c[i] += c[i - 1];
        for (double& v : c) v /= std::max(1.0, c.back());
        return c;  // c[v] = share below bin v
    };
    const std::vector<double> ref = cdf(reference), own = cdf(frame);
    std::vector<float> map(256);
    size_t r = 0;
    for (int v = 0; v < 256; ++v) {
        const double middle = 0.5 * (own[v] + own[v + 1]);
        while (r < 255 && ref[r + 1] < middle) ++r;
        const double low = ref[r], high = ref[r + 1];
        const double f = high > low ? (middle - low) / (high - low) : 0.5;
        map[v] = static_cast<float>(r + std::clamp(f, 0.0, 1.0) - 0.5);
    }
    return map;
}

// The frame in the reference's luma.
FloatPlane Remap(const FloatPlane& plane, const std::vector<float>& map, int threads) {
    FloatPlane out = plane;
    ParallelFor(out.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float* row = out.Row(y);
            for (int x = 0; x < out.width; ++x) {
                const float c = std::clamp(row[x], 0.0f, 255.0f);
                const int i = std::min(static_cast<int>(c), 254);
                row[x] = map[i] + (c - i) * (map[i + 1] - map[i]);
            }
        }
    });
    return out;
}

// A frame level in the reference's luma, with its gradients (0 where a neighbour
// does not count).
// Trust of a level's samples, each no more than its neighbours within two samples':
// beside a clipped area a shrunk sample mixes clipped light in, which no exposure
// map turns into the other frame's.
FloatPlane TrustPlane(const FloatPlane& level, float low, float high, int threads) {
    FloatPlane trust = level, across = level;
    for (float& v : trust.values) v = Trust(v, low, high);
    const int w = level.width, h = level.height;
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float* in = trust.Row(y);
            float* out = across.Row(y);
            for (int x = 0; x < w; ++x) {
                float m = in[x];
                for (int k = std::max(0, x - 2); k <= std::min(w - 1, x + 2); ++k) m = std::min(m, in[k]);
                out[x] = m;
            }
        }
    });
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float* out = trust.Row(y);
            for (int x = 0; x < w; ++x) out[x] = across.At(x, y);
            for (int k = std::max(0, y - 2); k <= std::min(h - 1, y + 2); ++k) {
                const float* in = across.Row(k);
                for (int x = 0; x < w; ++x) out[x] = std::min(out[x], in[x]);
            }
        }
    });
    return trust;
}

struct NormalisedLevel {
    FloatPlane luma, gx, gy, trust;
};

NormalisedLevel Normalise(const FloatPlane& level, const std::vector<float>& map, int threads) {
    NormalisedLevel out;
    out.luma = Remap(level, map, threads);
    out.trust = TrustPlane(level, kFrameLow, kFrameHigh, threads);
    out.gx.Resize(level.width, level.height);
    out.gy.Resize(level.width, level.height);
    const FloatPlane& l = out.luma;
    ParallelFor(level.height, threads, [&](int begin, int end) {
        for (int y = std::max(begin, 1); y < std::min(end, level.height - 1); ++y)
            for (int x = 1; x + 1 < level.width; ++x) {
                out.gx.Row(y)[x] = 0.5f * (l.At(x + 1, y) - l.At(x - 1, y));
                out.gy.Row(y)[x] = 0.5f * (l.At(x, y + 1) - l.At(x, y - 1));
            }
    });
    return out;
}

// A rigid motion on a level: shift (level samples) and roll (radians) about the centre.
// Hand-held frames of a bracket differ so; freer maps fit noise on small pictures.
// Beside it, a brightness gain that varies linearly across the picture: the lens's
// falloff to the corners stays with the sensor while the scene moves, and left out
// of the model it pulls the motion towards it.
constexpr int kParams = 6;
struct Params {
    double p[kParams] = {0, 0, 0, 0, 0, 0};  // tx, ty, roll, gain, its slope along x and y
};

struct Sums {
    double h[kParams][kParams] = {};
    double b[kParams] = {};
    double cost = 0;
    double count = 0;
    double absolute = 0;  // trust-weighted sum of |residual| over every sample
};

// A position inside a level (0 <= x <= width - 1, the same for y) and its bilinear
// weights, for sampling several planes of that size there.
struct LevelSpot {
    size_t i00, i01, i10, i11;
    float fx, fy;
    LevelSpot(const FloatPlane& plane, float x, float y) {
        const int x0 = std::min(static_cast<int>(x), std::max(0, plane.width - 2));
        const int y0 = std::min(static_cast<int>(y), std::max(0, plane.height - 2));
        const int x1 = std::min(x0 + 1, plane.width - 1), y1 = std::min(y0 + 1, plane.height - 1);
        fx = x - x0;
        fy = y - y0;
        i00 = static_cast<size_t>(y0) * plane.width + x0;
        i01 = static_cast<size_t>(y0) * plane.width + x1;
        i10 = static_cast<size_t>(y1) * plane.width + x0;
        i11 = static_cast<size_t>(y1) * plane.width + x1;
    }
    float Of(const FloatPlane& plane) const {
        const float* v = plane.values.data();
        const float top = v[i00] + fx * (v[i01] - v[i00]);
        const float bottom = v[i10] + fx * (v[i11] - v[i10]);
        return top + fy * (bottom - top);
    }
};

// One Gauss-Newton step's sums: residual = frame at the warped place - reference,
// linearised with the reference's gradient.

Sums Accumulate(const ReferenceLevel& reference, const NormalisedLevel& level, const Params& q,
                int step, float outlier, int threads) {
    const FloatPlane& ref = reference.luma;
    const FloatPlane& frame = level.luma;
    const float cx = (ref.width - 1) * 0.5f, cy = (ref.height - 1) * 0.5f;
    const double cosine = std::cos(q.p[2]), sine = std::sin(q.p[2]);
    std::vector<Sums> chunk(kChunks);
    const int rows = ref.height - 2;
    ParallelFor(kChunks, threads, [&](int begin, int end) {
        for (int c = begin; c < end; ++c) {
            Sums& s = chunk[c];
            const int y0 = 1 + rows * c / kChunks, y1 = 1 + rows * (c + 1) / kChunks;
            for (int y = y0; y < y1; ++y) {
                if (y % step != 0) continue;
                const float* row = ref.Row(y);
                const float* up = ref.Row(y - 1);
                const float* down = ref.Row(y + 1);
                const double yc = y - cy;
                for (int x = 1 + (y / step) % step; x + 1 < ref.width; x += step) {
                    const double xc = x - cx;
                    const float fx = static_cast<float>(cosine * xc - sine * yc + q.p[0] + cx);
                    const float fy = static_cast<float>(sine * xc + cosine * yc + q.p[1] + cy);
                    if (fx < 0 || fy < 0 || fx > frame.width - 1 || fy > frame.height - 1) continue;
                    const LevelSpot at(frame, fx, fy);
                    const float trust = reference.trust.At(x, y) * at.Of(level.trust);
                    if (trust <= 0.01f) continue;
                    const double xn = xc / ref.width, yn = yc / ref.width;
                    const double lit = row[x] * (1 + q.p[3] + q.p[4] * xn + q.p[5] * yn);
                    const double r = at.Of(frame) - lit;
                    // Both pictures' gradients: converges faster than either, and a place
                    // only one of them shows detail at pulls less towards no motion.
                    const double gx = 0.25 * (row[x + 1] - row[x - 1]) + 0.5 * at.Of(level.gx);
                    const double gy = 0.25 * (down[x] - up[x]) + 0.5 * at.Of(level.gy);
                    // Flat places tell nothing about motion.
                    if (std::abs(gx) + std::abs(gy) < kFlat) continue;
                    s.absolute += trust * std::abs(r);
                    if (std::abs(r) > outlier) continue;
                    const double w = trust * (std::abs(r) <= kHuber ? 1.0 : kHuber / std::abs(r));
                    const double j[kParams] = {gx,
                                               gy,
                                               gx * (-sine * xc - cosine * yc) +
                                                   gy * (cosine * xc - sine * yc),
                                               -row[x],
                                               -row[x] * xn,
                                               -row[x] * yn};
                    for (int a = 0; a < kParams; ++a) {
                        s.b[a] += w * j[a] * r;
                        for (int k = a; k < kParams; ++k) s.h[a][k] += w * j[a] * j[k];
                    }
                    s.cost += w * r * r;
                    s.count += trust;
                }
            }
        }
    });
    Sums total;
    for (const Sums& s : chunk) {
        for (int a = 0; a < kParams; ++a) {
            total.b[a] += s.b[a];
            for (int k = a; k < kParams; ++k) total.h[a][k] += s.h[a][k];
        }
        total.cost += s.cost;
        total.count += s.count;
        total.absolute += s.absolute;
    }
    for (int a = 0; a < kParams; ++a)
        for (int k = 0; k < a; ++k) total.h[a][k] = total.h[k][a];
    return total;
}

// Solves h * x = -b by elimination with pivoting; false when h is singular.
bool Solve(const Sums& s, double* x) {
    double a[kParams][kParams + 1];
    for (int i = 0; i < kParams; ++i) {
        for (int k = 0; k < kParams; ++k) a[i][k] = s.h[i][k];
        a[i][i] *= 1.0 + 1e-6;
        a[i][kParams] = -s.b[i];
    }
    for (int c = 0; c < kParams; ++c) {
        int pivot = c;
        for (int i = c + 1; i < kParams; ++i)
            if (std::abs(a[i][c]) > std::abs(a[pivot][c])) pivot = i;
        if (std::abs(a[pivot][c]) < 1e-9) return false;
        for (int k = 0; k <= kParams; ++k) std::swap(a[c][k], a[pivot][k]);
        for (int i = 0; i < kParams; ++i) {
            if (i == c) continue;
            const double f = a[i][c] / a[c][c];
            for (int k = c; k <= kParams; ++k) a[i][k] -= f * a[c][k];
        }
    }
    for (int i = 0; i < kParams; ++i) x[i] = a[i][kParams] / a[i][i];
    return true;
}

double MeanCost(const ReferenceLevel& ref, const NormalisedLevel& frame, const Params& q,
                int threads) {
    // Every sample counts: left out, a poor fit's largest residuals would flatter it.
    Sums s = Accumulate(ref, frame, q, 1, std::numeric_limits<float>::infinity(), threads);
    return s.count > 0 ? s.cost / s.count : 1e30;
}

// Best whole-sample shift of frame against ref within radius.
Params SearchShift(const ReferenceLevel& reference, const NormalisedLevel& level, int radius) {
    const FloatPlane& ref = reference.luma;
    const FloatPlane& frame = level.luma;
    Params best;
    double bestCost = 1e30;
    const double enough = ref.values.size() / 8.0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            double cost = 0, count = 0;
            for (int y = std::max(0, -dy); y < std::min(ref.height, ref.height - dy); ++y) {
                const float* r = ref.Row(y);
                const float* rt = reference.trust.Row(y);
                const float* f = frame.Row(y + dy);
                const float* t = level.trust.Row(y + dy);
                for (int x = std::max(0, -dx); x < std::min(ref.width, ref.width - dx); ++x) {
                    const float trust = rt[x] * t[x + dx];
                    cost += trust * std::min(std::abs(f[x + dx] - r[x]), 2 * kHuber);
                    count += trust;
                }
            }
            if (count < enough) continue;
            // Ties go to the smaller shift.
            cost = cost / count * (1 + 1e-4 * (dx * dx + dy * dy));
            if (cost < bestCost) {
                bestCost = cost;
                best.p[0] = dx;
                best.p[1] = dy;
            }
        }
    return best;
}

}  // namespace

FramePyramid BuildPyramid(const FusionPicture& frame, int width, int height, int threads) {
    FramePyramid pyramid;
    // Shrunk levels are blurred first, as aliased detail differs between two frames.
    // Large frames are analysed at a quarter of their size, small ones at half, so that
    // enough detail is left to align them.
    const int side = std::min(width, height);
    pyramid.factor = side >= 1000 ? 4 : side >= 4 * kCoarsestSide ? 2 : 1;
    pyramid.levels.push_back(ShrinkLuma(frame, width, height, pyramid.factor, threads));
    while (static_cast<int>(pyramid.levels.size()) < kMaxLevels &&
           std::min(pyramid.levels.back().width, pyramid.levels.back().height) >= 2 * kCoarsestSide)
        pyramid.levels.push_back(Halve(Blur(pyramid.levels.back(), threads), threads));
    return pyramid;
}

AlignmentReference PrepareReference(const FramePyramid& pyramid, int threads) {
    AlignmentReference reference;
    reference.pyramid = &pyramid;
    for (const FloatPlane& level : pyramid.levels) {
        ReferenceLevel prepared{Blur(level, threads), {}};
        prepared.trust = TrustPlane(prepared.luma, kReferenceLow, kReferenceHigh, threads);
        reference.levels.push_back(std::move(prepared));
    }
    return reference;
}

FrameWarp AlignFrame(const AlignmentReference& prepared, const FramePyramid& frame, int width,
                     int height, int threads) {
    const FramePyramid& reference = *prepared.pyramid;
    const std::vector<ReferenceLevel>& references = prepared.levels;
    FrameWarp identity;
    identity.cx = (width - 1) * 0.5f;
    identity.cy = (height - 1) * 0.5f;
    const std::vector<float> map = MatchHistograms(reference.levels[0], frame.levels[0]);
    const int levels = static_cast<int>(reference.levels.size());
    std::vector<NormalisedLevel> normalised;
    for (size_t k = 0; k < frame.levels.size(); ++k)
        normalised.push_back(Normalise(Blur(frame.levels[k], threads), map, threads));
    Params q;
    for (int k = levels - 1; k >= 0; --k) {
        const ReferenceLevel& ref = references[k];
        const int scale = frame.factor << k;
        if (k == levels - 1) {
            q = SearchShift(ref, normalised[k], std::max(1, (kSearchPixels + scale - 1) / scale));
        } else {
            q.p[0] *= 2;
            q.p[1] *= 2;
        }
        // The two finest levels only refine: every other sample of every other line
        // will do, and a few steps.
        const int step = k <= 1 && k < levels - 1 ? 2 : 1;
        const bool cutting = k <= 1 && scale >= kOutlierBlock;
        float outlier = std::numeric_limits<float>::infinity();
        for (int iteration = 0; iteration < (k <= 1 ? 4 : 8); ++iteration) {
            Sums s = Accumulate(ref, normalised[k], q, step, outlier, threads);
            double step[kParams];
            if (s.count < 64 || !Solve(s, step)) break;
            for (int i = 0; i < kParams; ++i) q.p[i] += step[i];
            const bool cut = outlier < std::numeric_limits<float>::infinity();
            if (cutting)
                outlier = static_cast<float>(
                    std::max<double>(kOutlier, kOutlierSpread * s.absolute / s.count));
            // Done once the step is small, the outliers left out where they are.
            if ((cut || !cutting) && std::abs(step[0]) + std::abs(step[1]) < 0.01) break;
        }
    }
    // Keep the result only where it is plausible and fits better than no motion
    // (judged a level up, where it is cheaper and as telling).
    const int judge = std::min(1, levels - 1);
    Params coarse = q;
    coarse.p[0] /= 1 << judge;
    coarse.p[1] /= 1 << judge;
    Params still = coarse;  // the same brightness, no motion
    still.p[0] = still.p[1] = still.p[2] = 0;
    const double shift = std::hypot(q.p[0], q.p[1]) * frame.factor;
    if (!(shift < 0.1 * std::max(width, height)) || !(std::abs(q.p[2]) < kMaxRoll)) return identity;
    if (MeanCost(references[judge], normalised[judge], coarse, threads) >=
        MeanCost(references[judge], normalised[judge], still, threads))
        return identity;
    FrameWarp warp = identity;
    warp.m00 = warp.m11 = static_cast<float>(std::cos(q.p[2]));
    warp.m10 = static_cast<float>(std::sin(q.p[2]));
    warp.m01 = -warp.m10;
    warp.tx = static_cast<float>(q.p[0] * frame.factor);
    warp.ty = static_cast<float>(q.p[1] * frame.factor);
    return warp;
}

FloatPlane WarpLevel(const FloatPlane& frame, const FrameWarp& warp, int factor, int threads) {
    FloatPlane out;
    out.Resize(frame.width, frame.height);
    const float half = (factor - 1) * 0.5f;
    ParallelFor(out.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float* row = out.Row(y);
            const float fy = y * factor + half;
            for (int x = 0; x < out.width; ++x) {
                const float fx = x * factor + half;
                row[x] = frame.Sample((warp.X(fx, fy) - half) / factor,
                                      (warp.Y(fx, fy) - half) / factor);
            }
        }
    });
    return out;
}

}  // namespace voalgo
