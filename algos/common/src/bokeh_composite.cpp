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

inline float Bilinear(const std::vector<float>& grid, int w, const GridStep& gx,
                      const GridStep& gy) {
    const float* r0 = grid.data() + static_cast<size_t>(gy.first) * w;
    const float* r1 = grid.data() + static_cast<size_t>(gy.second) * w;
    const float top = r0[gx.first] + (r0[gx.second] - r0[gx.first]) * gx.share;
    const float bottom = r1[gx.first] + (r1[gx.second] - r1[gx.first]) * gx.share;
    return top + (bottom - top) * gy.share;
}

inline uint8_t ToByte(float v) {
    return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

}  // namespace

EncodedLayers EncodeLayers(const std::vector<Sample>& far, const std::vector<Sample>* near,
                           const LightCurve& light, int width, int height, int scale,
                           int threads) {
    EncodedLayers out;
    out.width = width;
    out.height = height;
    out.scale = scale;
    out.hasNear = near != nullptr;
    const size_t n = static_cast<size_t>(width) * height;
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
            const float cover = std::clamp(q.v[3], 0.0f, 1.0f);
            float y = 0, cb = 128, cr = 128;
            if (q.v[3] > 1e-5f) {
                const float inverse = 1.0f / q.v[3];
                YuvFromRgb(light.Encode(Rgb{q.v[0] * inverse, q.v[1] * inverse, q.v[2] * inverse}),
                           &y, &cb, &cr);
            }
            out.near[0][i] = y * cover;
            out.near[1][i] = cb * cover;
            out.near[2][i] = cr * cover;
            out.near[3][i] = cover;
        }
    });
    return out;
}

void Composite(const AlgoMultiCams::VoImage& source, const EncodedLayers& layers,
               const std::vector<uint8_t>& sharp, const AlgoMultiCams::VoImage& output,
               int threads) {
    const int W = static_cast<int>(source.width);
    const int H = static_cast<int>(source.height);
    const int w = layers.width;
    const int h = layers.height;
    const int s = layers.scale;
    const std::vector<GridStep> lumaColumns = Steps(W, 1.0f, s, w);
    const std::vector<GridStep> chromaColumns = Steps(W / 2, 2.0f, s, w);
    const int inFirst = source.format == AlgoMultiCams::VO_IMAGE_FORMAT_NV12 ? 0 : 1;
    const int outFirst = output.format == AlgoMultiCams::VO_IMAGE_FORMAT_NV12 ? 0 : 1;
    const bool hasNear = layers.hasNear;
    // The layers' value at a grid position over a sharp value with its share.
    auto lay = [&](int channel, float value, float keep, const GridStep& gx, const GridStep& gy) {
        float v = value * keep + Bilinear(layers.far[channel], w, gx, gy) * (1.0f - keep);
        if (hasNear)
            v = Bilinear(layers.near[channel], w, gx, gy) +
                (1.0f - Bilinear(layers.near[3], w, gx, gy)) * v;
        return v;
    };
    ParallelFor(H / 2, threads, [&](int begin, int end) {
        for (int cy = begin; cy < end; ++cy) {
            for (int line = 0; line < 2; ++line) {
                const int y = 2 * cy + line;
                const uint8_t* in = source.plane[0] + static_cast<size_t>(y) * source.stride[0];
                uint8_t* out = output.plane[0] + static_cast<size_t>(y) * output.stride[0];
                const uint8_t* keep = sharp.data() + static_cast<size_t>(y) * W;
                const GridStep gy = StepAt(y + 0.5f, s, h);
                for (int x = 0; x < W; ++x) {
                    if (keep[x] == 255 && !hasNear) {
                        out[x] = in[x];
                        continue;
                    }
                    out[x] = ToByte(lay(0, in[x], keep[x] * (1.0f / 255.0f), lumaColumns[x], gy));
                }
            }
            const uint8_t* in = source.plane[1] + static_cast<size_t>(cy) * source.stride[1];
            uint8_t* out = output.plane[1] + static_cast<size_t>(cy) * output.stride[1];
            const uint8_t* keep0 = sharp.data() + static_cast<size_t>(2 * cy) * W;
            const uint8_t* keep1 = keep0 + W;
            const GridStep gy = StepAt(2.0f * cy + 1.0f, s, h);
            for (int cx = 0; cx < W / 2; ++cx) {
                float cb = in[2 * cx + inFirst];
                float cr = in[2 * cx + 1 - inFirst];
                const int k = keep0[2 * cx] + keep0[2 * cx + 1] + keep1[2 * cx] + keep1[2 * cx + 1];
                if (k != 4 * 255 || hasNear) {
                    const float share = k * (1.0f / (4 * 255.0f));
                    cb = lay(1, cb, share, chromaColumns[cx], gy);
                    cr = lay(2, cr, share, chromaColumns[cx], gy);
                }
                out[2 * cx + outFirst] = ToByte(cb);
                out[2 * cx + 1 - outFirst] = ToByte(cr);
            }
        }
    });
}

}  // namespace voalgo
