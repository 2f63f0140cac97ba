/*
 * Brings the blurred layers from linear light to Y, Cb and Cr planes on the working grid, then
 * interpolates those planes up to full size and blends them with the source. EncodeLayers comes
 * first, since Composite takes the grid's size and scale from its result. Composite works in steps
 * of two luma lines and the one chroma line they share, so each parallel slice writes rows of its
 * own. The curve is thus applied once per working pixel, and an output pixel costs only
 * interpolation and blending.
 */
#include "bokeh_composite.h"

#include <algorithm>
#include <cmath>

#include "algo_parallel.h"

namespace voalgo {

namespace {

// Where an output coordinate falls on the working grid: the two neighbours and the
// share of the second.
struct GridStep {
    int first;
    int second;
    float share;
};

// Working pixel i has its centre at (i + 0.5) * scale, hence the half taken off. With scale 4,
// centre 5.5 gives 0.875: first 0, second 1, share 0.875. The clamp holds the border value outside
// the outermost centres, and at the last cell second equals first, so no read leaves the grid.
GridStep StepAt(float centre, int scale, int gridSize) {
    const float at = std::clamp(centre / scale - 0.5f, 0.0f, gridSize - 1.0f);
    const int first = static_cast<int>(at);
    return GridStep{first, std::min(first + 1, gridSize - 1), at - first};
}

// Output pixel i of a line, its centre at (i + 0.5) * pitch output pixels.
std::vector<GridStep> Steps(int count, float pitch, int scale, int gridSize) {
    std::vector<GridStep> steps(count);
    for (int i = 0; i < count; ++i) steps[i] = StepAt((i + 0.5f) * pitch, scale, gridSize);
    return steps;
}

// The half rounds to nearest, and the clamp comes before the cast because converting a float
// outside the byte's range is undefined.
inline uint8_t ToByte(float v) {
    return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

}  // namespace

EncodedLayers EncodeLayers(const Scratch<Sample>& far, const Scratch<Sample>* near,
                           const LightCurve& light, int width, int height, int scale,
                           int threads) {
    EncodedLayers out;
    out.width = width;
    out.height = height;
    out.scale = scale;
    out.hasNear = near != nullptr;
    const size_t n = static_cast<size_t>(width) * height;
    // Sized before the work is split, so that the slices only fill separate rows.
    for (auto& c : out.far) c.resize(n);
    if (out.hasNear)
        for (auto& c : out.near) c.resize(n);
    ParallelFor(height, threads, [&](int begin, int end) {
        for (size_t i = static_cast<size_t>(begin) * width; i < static_cast<size_t>(end) * width;
             ++i) {
            const Sample& f = far[i];
            YuvFromRgb(light.Encode(Rgb{f.v[0], f.v[1], f.v[2]}), &out.far[0][i], &out.far[1][i],
                       &out.far[2][i]);
            if (!out.hasNear) continue;
            const Sample& q = (*near)[i];
            // Only the stored cover is clamped; the colour below is divided by the raw weight. A
            // sum of 0.6 at weight 1.2 therefore becomes colour 0.5 at cover 1.
            const float cover = std::clamp(q.v[3], 0.0f, 1.0f);
            float y = 0, cb = 128, cr = 128;
            // Below this weight the division would blow up, so black with neutral chroma stands
            // in, scaled to almost nothing by the cover.
            if (q.v[3] > 1e-5f) {
                const float inverse = 1.0f / q.v[3];
                YuvFromRgb(light.Encode(Rgb{q.v[0] * inverse, q.v[1] * inverse, q.v[2] * inverse}),
                           &y, &cb, &cr);
            }
            // Stored multiplied by the cover, so that interpolating towards an empty cell fades
            // the layer out without pulling in that cell's placeholder colour.
            out.near[0][i] = y * cover;
            out.near[1][i] = cb * cover;
            out.near[2][i] = cr * cover;
            out.near[3][i] = cover;
        }
    });
    return out;
}

void Composite(const AlgoMultiCams::VoImage& source, const EncodedLayers& layers,
               const Scratch<uint8_t>& sharp, const Grain& grain,
               const AlgoMultiCams::VoImage& output, int threads) {
    const int W = static_cast<int>(source.width);
    const int H = static_cast<int>(source.height);
    const int w = layers.width;
    const int h = layers.height;
    const int s = layers.scale;
    const std::vector<GridStep> lumaColumns = Steps(W, 1.0f, s, w);
    // A chroma pixel spans two luma columns, so number 3 has its centre at 7 output pixels.
    const std::vector<GridStep> chromaColumns = Steps(W / 2, 2.0f, s, w);
    // Position of Cb within a chroma pair; Cr sits at one minus it. Source and output each have
    // their own, so their orders may differ.
    const int inFirst = source.format == AlgoMultiCams::VO_IMAGE_FORMAT_NV12 ? 0 : 1;
    const int outFirst = output.format == AlgoMultiCams::VO_IMAGE_FORMAT_NV12 ? 0 : 1;
    const bool hasNear = layers.hasNear;
    const bool grainy = !grain.empty();
    // A working line at an output line's height, for each channel wanted.
    auto between = [&](const Scratch<float>& grid, const GridStep& gy, float* line) {
        const float* r0 = grid.data() + static_cast<size_t>(gy.first) * w;
        const float* r1 = grid.data() + static_cast<size_t>(gy.second) * w;
        for (int i = 0; i < w; ++i) line[i] = r0[i] + (r1[i] - r0[i]) * gy.share;
    };
    // The vertical step has already been done for the whole line by between, which leaves one
    // horizontal step per pixel.
    auto along = [](const float* line, const GridStep& gx) {
        return line[gx.first] + (line[gx.second] - line[gx.first]) * gx.share;
    };
    ParallelFor(H / 2, threads, [&](int begin, int end) {
        // Far Y, Cb, Cr; near Y, Cb, Cr, cover.
        std::vector<float> lines(static_cast<size_t>(w) * 7);
        float* far[3] = {&lines[0], &lines[w], &lines[2 * w]};
        float* near[4] = {&lines[3 * w], &lines[4 * w], &lines[5 * w], &lines[6 * w]};
        for (int cy = begin; cy < end; ++cy) {
            for (int line = 0; line < 2; ++line) {
                const int y = 2 * cy + line;
                const uint8_t* in = source.plane[0] + static_cast<size_t>(y) * source.stride[0];
                uint8_t* out = output.plane[0] + static_cast<size_t>(y) * output.stride[0];
                const uint8_t* keep = sharp.data() + static_cast<size_t>(y) * W;
                const GridStep gy = StepAt(y + 0.5f, s, h);
                between(layers.far[0], gy, far[0]);
                if (hasNear) {
                    between(layers.near[0], gy, near[0]);
                    between(layers.near[3], gy, near[3]);
                }
                for (int x = 0; x < W; ++x) {
                    // With a share of 1 and nothing in front, the blend and the grain would both
                    // add nothing, so the copy gives the same result without interpolating.
                    if (keep[x] == 255 && !hasNear) {
                        out[x] = in[x];
                        continue;
                    }
                    const GridStep& gx = lumaColumns[x];
                    const float k = keep[x] * (1.0f / 255.0f);
                    float v = in[x] * k + along(far[0], gx) * (1.0f - k);
                    float own = k;  // the source's share, its grain with it
                    if (hasNear) {
                        // The near luma is already multiplied by its cover, so only what lies
                        // behind is scaled. Source 100 at share 0.8 over far 50 gives 90; near 60
                        // at cover 0.5 makes it 60 + 45 = 105. The source's own share falls to
                        // 0.4, so the grain is laid on at 0.6.
                        const float behind = 1.0f - along(near[3], gx);
                        v = along(near[0], gx) + behind * v;
                        own *= behind;
                    }
                    if (grainy) v += (1.0f - own) * grain.At(x, y);
                    out[x] = ToByte(v);
                }
            }
            const uint8_t* in = source.plane[1] + static_cast<size_t>(cy) * source.stride[1];
            uint8_t* out = output.plane[1] + static_cast<size_t>(cy) * output.stride[1];
            const uint8_t* keep0 = sharp.data() + static_cast<size_t>(2 * cy) * W;
            const uint8_t* keep1 = keep0 + W;
            // The chroma line's centre lies on the border between its two luma lines, at 2 * cy +
            // 1.
            const GridStep gy = StepAt(2.0f * cy + 1.0f, s, h);
            between(layers.far[1], gy, far[1]);
            between(layers.far[2], gy, far[2]);
            if (hasNear)
                for (int c = 1; c < 4; ++c) between(layers.near[c], gy, near[c]);
            for (int cx = 0; cx < W / 2; ++cx) {
                // Both values are read before either is written, which an in-place run needs when
                // the two formats order the pair differently.
                float cb = in[2 * cx + inFirst];
                float cr = in[2 * cx + 1 - inFirst];
                // Sum of the four luma pixels' sharp bytes, 0 to 1020: two sharp and two blurred
                // pixels give 510, a share of one half.
                const int k = keep0[2 * cx] + keep0[2 * cx + 1] + keep1[2 * cx] + keep1[2 * cx + 1];
                if (k != 4 * 255 || hasNear) {
                    const GridStep& gx = chromaColumns[cx];
                    const float share = k * (1.0f / (4 * 255.0f));
                    cb = cb * share + along(far[1], gx) * (1.0f - share);
                    cr = cr * share + along(far[2], gx) * (1.0f - share);
                    if (hasNear) {
                        // Holds what the near layer lets through, one minus its cover, like behind
                        // in the luma loop.
                        const float cover = 1.0f - along(near[3], gx);
                        cb = along(near[1], gx) + cover * cb;
                        cr = along(near[2], gx) + cover * cr;
                    }
                }
                out[2 * cx + outFirst] = ToByte(cb);
                out[2 * cx + 1 - outFirst] = ToByte(cr);
            }
        }
    });
}

}  // namespace voalgo
