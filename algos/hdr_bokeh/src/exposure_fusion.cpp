#include "exposure_fusion.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#include "algo_image.h"
#include "algo_parallel.h"

namespace voalgo {

namespace {

constexpr int kLowFactor = 8;

Gray LowLuma(const FusionPicture& frame, int width, int height, int lw, int lh, int threads) {
    Gray low;
    low.Resize(lw, lh);
    ResizePlane(PlaneView{frame.luma, width, height, static_cast<size_t>(frame.lumaPitch)}, &low,
                threads);
    return low;
}

void GaussianBlur(std::vector<float>* values, int w, int h, float sigma) {
    int r = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<float> kernel(2 * r + 1);
    float total = 0;
    for (int i = -r; i <= r; ++i) total += kernel[i + r] = std::exp(-(i * i) / (2 * sigma * sigma));
    for (float& k : kernel) k /= total;
    std::vector<float> tmp(values->size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int k = -r; k <= r; ++k)
                s += kernel[k + r] *
                     (*values)[static_cast<size_t>(y) * w + std::clamp(x + k, 0, w - 1)];
            tmp[static_cast<size_t>(y) * w + x] = s;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int k = -r; k <= r; ++k)
                s += kernel[k + r] * tmp[static_cast<size_t>(std::clamp(y + k, 0, h - 1)) * w + x];
            (*values)[static_cast<size_t>(y) * w + x] = s;
        }
}

// Maps reference luma to the luma frame shows at the same places (for finding
// what moved between the shots); monotonic, gaps interpolated.
std::vector<float> LumaMapping(const Gray& reference, const Gray& frame) {
    std::vector<double> sum(256, 0.0);
    std::vector<int> count(256, 0);
    for (size_t i = 0; i < reference.pixels.size(); ++i) {
        sum[reference.pixels[i]] += frame.pixels[i];
        ++count[reference.pixels[i]];
    }
    std::vector<float> map(256, -1.0f);
    for (int v = 0; v < 256; ++v)
        if (count[v] > 0) map[v] = static_cast<float>(sum[v] / count[v]);
    int previous = -1;
    for (int v = 0; v < 256; ++v) {
        if (map[v] < 0) continue;
        if (previous < 0) {
            for (int k = 0; k < v; ++k) map[k] = map[v];
        } else {
            for (int k = previous + 1; k < v; ++k)
                map[k] = map[previous] + (map[v] - map[previous]) * (k - previous) / (v - previous);
        }
        previous = v;
    }
    if (previous < 0) {
        for (int v = 0; v < 256; ++v) map[v] = static_cast<float>(v);
        return map;
    }
    for (int k = previous + 1; k < 256; ++k) map[k] = map[previous];
    for (int v = 1; v < 256; ++v) map[v] = std::max(map[v], map[v - 1]);
    return map;
}

}  // namespace

float SceneSimilarity(const std::vector<FusionPicture>& frames, int width, int height,
                      int reference, int threads) {
    int lw = std::max(1, std::min(64, width));
    int lh = std::max(1, static_cast<int>(static_cast<int64_t>(height) * lw / width));
    std::vector<Gray> low;
    for (const FusionPicture& frame : frames)
        low.push_back(LowLuma(frame, width, height, lw, lh, threads));
    auto normalised = [](const Gray& g) {
        double mean = 0;
        for (uint8_t v : g.pixels) mean += v;
        mean /= g.pixels.size();
        double var = 0;
        for (uint8_t v : g.pixels) var += (v - mean) * (v - mean);
        double sd = std::sqrt(var / g.pixels.size());
        std::vector<float> out(g.pixels.size());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = sd < 1e-3 ? 0.0f : static_cast<float>((g.pixels[i] - mean) / sd);
        return out;
    };
    std::vector<float> ref = normalised(low[reference]);
    float lowest = 1.0f;
    for (size_t f = 0; f < low.size(); ++f) {
        if (static_cast<int>(f) == reference) continue;
        std::vector<float> other = normalised(low[f]);
        double dot = 0;
        for (size_t i = 0; i < ref.size(); ++i) dot += ref[i] * other[i];
        lowest = std::min(lowest, static_cast<float>(dot / ref.size()));
    }
    return lowest;
}

void FuseExposures(const std::vector<FusionPicture>& frames, int width, int height,
                   const FusionSettings& s, const FusionPicture& output) {
    const int n = static_cast<int>(frames.size());
    const int threads = std::max(1, s.threads);
    const int lw = std::max(1, (width + kLowFactor - 1) / kLowFactor);
    const int lh = std::max(1, (height + kLowFactor - 1) / kLowFactor);
    const float spread2 = 2 * s.spread * s.spread;

    float exposed[256];
    for (int v = 0; v < 256; ++v) {
        float d = v / 255.0f - 0.5f;
        exposed[v] = std::exp(-d * d / spread2);
    }

    // Coarse weights: well exposed and detailed regions, smoothed so that the blend
    // follows regions rather than single pixels.
    std::vector<Gray> low;
    for (const FusionPicture& frame : frames)
        low.push_back(LowLuma(frame, width, height, lw, lh, threads));
    std::vector<std::vector<float>> weights(n, std::vector<float>(static_cast<size_t>(lw) * lh));
    for (int f = 0; f < n; ++f) {
        const Gray& g = low[f];
        for (int y = 0; y < lh; ++y)
            for (int x = 0; x < lw; ++x) {
                int c = g.Row(y)[x];
                int lap = 4 * c - g.Row(std::max(y - 1, 0))[x] - g.Row(std::min(y + 1, lh - 1))[x] -
                          g.Row(y)[std::max(x - 1, 0)] - g.Row(y)[std::min(x + 1, lw - 1)];
                float contrast = std::abs(lap) / 255.0f + 0.05f;
                weights[f][static_cast<size_t>(y) * lw + x] =
                    exposed[c] * std::pow(contrast, s.detailExponent) + 1e-4f;
            }
    }
    // Faces take the frame that shows them nearest mid grey.
    for (const FaceBox& face : s.faces) {
        int x0 = std::clamp(face.left / kLowFactor, 0, lw - 1);
        int x1 = std::clamp((face.right + kLowFactor - 1) / kLowFactor, x0 + 1, lw);
        int y0 = std::clamp(face.top / kLowFactor, 0, lh - 1);
        int y1 = std::clamp((face.bottom + kLowFactor - 1) / kLowFactor, y0 + 1, lh);
        for (int f = 0; f < n; ++f) {
            double mean = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) mean += low[f].Row(y)[x];
            mean /= (x1 - x0) * (y1 - y0);
            float d = static_cast<float>(mean / 255.0 - 0.5);
            float preference = std::exp(-d * d / (2 * 0.1f * 0.1f));
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    weights[f][static_cast<size_t>(y) * lw + x] *= 0.2f + preference;
        }
    }
    ParallelFor(n, threads, [&](int begin, int end) {
        for (int f = begin; f < end; ++f) GaussianBlur(&weights[f], lw, lh, 2.0f);
    });

    std::vector<std::vector<float>> mapping(n);
    if (s.deghost > 0)
        for (int f = 0; f < n; ++f) mapping[f] = LumaMapping(low[s.reference], low[f]);
    const float ghostThreshold = 64.0f - 50.0f * s.deghost;

    // Where each column falls on the coarse weight grid, shared by every line.
    struct Column {
        int first, second;
        float share;
    };
    std::vector<Column> columns(width);
    for (int x = 0; x < width; ++x) {
        float lx = std::clamp((x + 0.5f) / kLowFactor - 0.5f, 0.0f, lw - 1.0f);
        int first = static_cast<int>(lx);
        columns[x] = {first, std::min(first + 1, lw - 1), lx - first};
    }

    // Each output pixel reads only the frames' pixels at its own place, so the
    // output may be one of the frames.
    ParallelFor(height / 2, threads, [&](int begin, int end) {
        std::vector<float> w(n);
        // Per frame, the coarse weights interpolated to the current line.
        std::vector<float> lineWeights(static_cast<size_t>(n) * lw);
        // Per frame and chroma sample, the summed share of its four luma pixels.
        std::vector<float> chromaSum(static_cast<size_t>(n) * (width / 2));
        for (int cy = begin; cy < end; ++cy) {
            std::fill(chromaSum.begin(), chromaSum.end(), 0.0f);
            for (int line = 0; line < 2; ++line) {
                int y = 2 * cy + line;
                float ly = std::clamp((y + 0.5f) / kLowFactor - 0.5f, 0.0f, lh - 1.0f);
                int y0 = static_cast<int>(ly);
                int y1 = std::min(y0 + 1, lh - 1);
                float fy = ly - y0;
                for (int f = 0; f < n; ++f) {
                    const float* top = &weights[f][static_cast<size_t>(y0) * lw];
                    const float* bottom = &weights[f][static_cast<size_t>(y1) * lw];
                    float* line = &lineWeights[static_cast<size_t>(f) * lw];
                    for (int i = 0; i < lw; ++i) line[i] = top[i] + (bottom[i] - top[i]) * fy;
                }
                uint8_t* out = output.luma + static_cast<size_t>(y) * output.lumaPitch;
                for (int x = 0; x < width; ++x) {
                    const Column& column = columns[x];
                    int ref = frames[s.reference]
                                  .luma[static_cast<size_t>(y) * frames[s.reference].lumaPitch + x];
                    float total = 0, value = 0;
                    for (int f = 0; f < n; ++f) {
                        int v = frames[f].luma[static_cast<size_t>(y) * frames[f].lumaPitch + x];
                        const float* line = &lineWeights[static_cast<size_t>(f) * lw];
                        float coarse = line[column.first] +
                                       (line[column.second] - line[column.first]) * column.share;
                        float wf = coarse * (exposed[v] + 0.05f);
                        // Where the reference is clipped it cannot tell what moved.
                        if (s.deghost > 0 && f != s.reference && ref >= 8 && ref <= 247 &&
                            std::abs(v - mapping[f][ref]) > ghostThreshold)
                            wf *= 0.02f;
                        w[f] = wf;
                        total += wf;
                        value += wf * v;
                    }
                    for (int f = 0; f < n; ++f)
                        chromaSum[static_cast<size_t>(f) * (width / 2) + x / 2] += w[f] / total;
                    out[x] = static_cast<uint8_t>(std::clamp(value / total + 0.5f, 0.0f, 255.0f));
                }
            }
            uint8_t* out = output.chroma + static_cast<size_t>(cy) * output.chromaPitch;
            for (int cx = 0; cx < width / 2; ++cx) {
                float cb = 0, cr = 0, total = 0;
                for (int f = 0; f < n; ++f) {
                    float wf = chromaSum[static_cast<size_t>(f) * (width / 2) + cx];
                    const uint8_t* in =
                        frames[f].chroma + static_cast<size_t>(cy) * frames[f].chromaPitch + 2 * cx;
                    cb += wf * in[frames[f].cbFirst ? 0 : 1];
                    cr += wf * in[frames[f].cbFirst ? 1 : 0];
                    total += wf;
                }
                cb = 128 + (cb / total - 128) * s.saturation;
                cr = 128 + (cr / total - 128) * s.saturation;
                uint8_t outCb = static_cast<uint8_t>(std::clamp(cb + 0.5f, 0.0f, 255.0f));
                uint8_t outCr = static_cast<uint8_t>(std::clamp(cr + 0.5f, 0.0f, 255.0f));
                out[2 * cx + (output.cbFirst ? 0 : 1)] = outCb;
                out[2 * cx + (output.cbFirst ? 1 : 0)] = outCr;
            }
        }
    });
}

void CopyPicture(const FusionPicture& from, int width, int height, const FusionPicture& to) {
    if (from.luma != to.luma)
        for (int y = 0; y < height; ++y)
            memmove(to.luma + static_cast<size_t>(y) * to.lumaPitch,
                    from.luma + static_cast<size_t>(y) * from.lumaPitch, width);
    for (int y = 0; y < height / 2; ++y) {
        const uint8_t* in = from.chroma + static_cast<size_t>(y) * from.chromaPitch;
        uint8_t* out = to.chroma + static_cast<size_t>(y) * to.chromaPitch;
        if (from.cbFirst == to.cbFirst) {
            if (in != out) memmove(out, in, width);
            continue;
        }
        for (int x = 0; x < width; x += 2) {
            uint8_t a = in[x], b = in[x + 1];
            out[x] = b;
            out[x + 1] = a;
        }
    }
}

}  // namespace voalgo
