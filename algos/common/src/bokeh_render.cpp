#include "bokeh_render.h"

#include <VoalgoLensModel.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "algo_image.h"
#include "algo_parallel.h"

namespace voalgo {

using AlgoMultiCams::VoImage;

namespace {

constexpr int kLayers = 4;

// A float picture at working resolution: luma and both chroma channels.
struct Planar {
    int width = 0;
    int height = 0;
    std::vector<float> channel[3];
    void Resize(int w, int h) {
        width = w;
        height = h;
        for (auto& c : channel) c.assign(static_cast<size_t>(w) * h, 0.0f);
    }
};

bool CbFirst(const VoImage& image) {
    return image.format == AlgoMultiCams::VO_IMAGE_FORMAT_NV12;
}

// The picture brought to w x h: luma by area averaging, chroma split and resized.
void ToPlanar(const VoImage& image, int w, int h, int threads, Planar* out) {
    out->Resize(w, h);
    Gray luma;
    luma.Resize(w, h);
    ResizePlane(LumaOf(image), &luma, threads);
    int cw = static_cast<int>(image.width / 2);
    int ch = static_cast<int>(image.height / 2);
    Gray cb, cr;
    cb.Resize(cw, ch);
    cr.Resize(cw, ch);
    const int first = CbFirst(image) ? 0 : 1;
    ParallelFor(ch, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const uint8_t* row = image.plane[1] + static_cast<size_t>(y) * image.stride[1];
            uint8_t* cbRow = cb.Row(y);
            uint8_t* crRow = cr.Row(y);
            for (int x = 0; x < cw; ++x) {
                cbRow[x] = row[2 * x + first];
                crRow[x] = row[2 * x + 1 - first];
            }
        }
    });
    Gray cbWork, crWork;
    cbWork.Resize(w, h);
    crWork.Resize(w, h);
    ResizePlane(PlaneView{cb.pixels.data(), cw, ch, static_cast<size_t>(cw)}, &cbWork, threads);
    ResizePlane(PlaneView{cr.pixels.data(), cw, ch, static_cast<size_t>(cw)}, &crWork, threads);
    for (size_t i = 0; i < luma.pixels.size(); ++i) {
        out->channel[0][i] = luma.pixels[i];
        out->channel[1][i] = cbWork.pixels[i];
        out->channel[2][i] = crWork.pixels[i];
    }
}

float Median(std::vector<float>* values) {
    if (values->empty()) return -1.0f;
    auto middle = values->begin() + values->size() / 2;
    std::nth_element(values->begin(), middle, values->end());
    return *middle;
}

// Median of the known disparities inside a rectangle of output pixels.
float DepthIn(const DepthMap& depth, int outW, int outH, int left, int top, int right, int bottom) {
    float sx = static_cast<float>(depth.width) / outW;
    float sy = static_cast<float>(depth.height) / outH;
    int x0 = std::clamp(static_cast<int>(left * sx), 0, depth.width - 1);
    int x1 = std::clamp(static_cast<int>(right * sx), x0, depth.width - 1);
    int y0 = std::clamp(static_cast<int>(top * sy), 0, depth.height - 1);
    int y1 = std::clamp(static_cast<int>(bottom * sy), y0, depth.height - 1);
    std::vector<float> known;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            float d = depth.disparity[static_cast<size_t>(y) * depth.width + x];
            if (d >= 0) known.push_back(d);
        }
    return Median(&known);
}

bool HasFace(const BokehSettings& s) {
    return s.face.width > 0 && s.face.height > 0;
}

// Blur radius per depth sample, in output pixels.
std::vector<float> RadiusMap(const DepthMap& depth, const BokehSettings& s, int outW, int outH) {
    int patch = std::max(2, std::min(outW, outH) / 50);
    bool focusInside = s.focusX > 0 && s.focusY > 0 && s.focusX < outW && s.focusY < outH;
    int fx = focusInside ? s.focusX : (HasFace(s) ? s.face.left + s.face.width / 2 : outW / 2);
    int fy = focusInside ? s.focusY : (HasFace(s) ? s.face.top + s.face.height / 2 : outH / 2);
    // The focus point's depth is the one kept sharp; the face's stands in when the
    // map knows nothing at the point. The face itself is kept sharp below anyway.
    float focus = DepthIn(depth, outW, outH, fx - patch, fy - patch, fx + patch, fy + patch);
    if (focus < 0 && HasFace(s))
        focus = DepthIn(depth, outW, outH, s.face.left, s.face.top, s.face.left + s.face.width,
                        s.face.top + s.face.height);
    float lowest = focus;
    float highest = focus;
    std::vector<float> radius(depth.disparity.size(), 0.0f);
    if (lowest < 0) return radius;  // nothing known at the subject: leave all sharp
    float perUnit = outW / 1000.0f;
    float transition = std::max(s.transition * perUnit, 1e-3f);
    lowest -= s.focusTolerance * perUnit;
    highest += s.focusTolerance * perUnit;
    float sx = static_cast<float>(outW) / depth.width;
    float sy = static_cast<float>(outH) / depth.height;
    // The face stays sharp wherever the map puts it; a margin around it too, except
    // where the map puts the pixel clearly behind: the background beside the head.
    float marginX = s.face.width * 0.15f;
    float marginY = s.face.height * 0.15f;
    // Two samples past the box: the interpolation between samples stays off the face.
    float guard = 2.0f * std::max(sx, sy);
    ParallelFor(depth.height, s.threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            for (int x = 0; x < depth.width; ++x) {
                size_t i = static_cast<size_t>(y) * depth.width + x;
                float d = depth.disparity[i];
                if (d < 0) continue;
                float behind = d < lowest ? (lowest - d) / transition : 0.0f;
                float amount = behind;
                if (d > highest) amount = (d - highest) / transition * s.nearStrength;
                float r = s.maxRadius * std::min(amount, 1.0f);
                if (HasFace(s)) {
                    float px = (x + 0.5f) * sx;
                    float py = (y + 0.5f) * sy;
                    float outside = std::max({s.face.left - px, px - (s.face.left + s.face.width),
                                              s.face.top - py, py - (s.face.top + s.face.height)});
                    if (outside < guard || (behind < 1.0f && outside < std::max(marginX, marginY)))
                        r = 0;
                }
                radius[i] = r;
            }
        }
    });
    return radius;
}

// Luma, Cb, Cr and a weight; premultiplied by the weight while blurring.
struct Sample {
    float v[4];
};

// Running sums along each line of the weighted picture, width + 1 per line (the
// first 0), so any run of a line sums in two reads.
std::vector<Sample> LineSums(const Planar& picture, const std::vector<float>& weight, int threads) {
    const int w = picture.width;
    const size_t stride = static_cast<size_t>(w) + 1;
    std::vector<Sample> sums(stride * picture.height);
    ParallelFor(picture.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            Sample* line = &sums[y * stride];
            const size_t row = static_cast<size_t>(y) * w;
            double total[4] = {0, 0, 0, 0};  // doubles: long lines stay exact
            line[0] = Sample{{0, 0, 0, 0}};
            for (int x = 0; x < w; ++x) {
                float wq = weight[row + x];
                for (int c = 0; c < 3; ++c) total[c] += picture.channel[c][row + x] * wq;
                total[3] += wq;
                for (int c = 0; c < 4; ++c) line[x + 1].v[c] = static_cast<float>(total[c]);
            }
        }
    });
    return sums;
}

// A lens spreads an out-of-focus point into a disc: each layer pixel is the weighted
// mean over a disc of radius, summed line by line from the running sums. The weight
// normalises, so the picture's border and pixels kept out of the blur count for nothing.
// Only the pixels needed marks are worked out (the others stay 0).
void DiscLayer(const std::vector<Sample>& sums, int w, int h, float radius,
               const std::vector<uint8_t>& needed, int threads, std::vector<Sample>* layer) {
    const size_t stride = static_cast<size_t>(w) + 1;
    // Line dy of the disc covers x - e .. x + e with e = sqrt(radius^2 - dy^2): the
    // whole pixels out to floor(e) and a share of the next ones, so small radii blur
    // a little rather than not at all or a whole pixel. The lines just past the
    // radius count with the share of it they reach.
    struct DiscLine {
        int dy;
        int half;
        float edge;
        float weight;
    };
    std::vector<DiscLine> disc;
    const int reach = static_cast<int>(std::floor(radius));
    for (int dy = -reach - 1; dy <= reach + 1; ++dy) {
        bool inside = std::abs(dy) <= reach;
        float weight = inside ? 1.0f : radius - reach;
        if (weight <= 0.0f) continue;
        float e = inside ? std::sqrt(std::max(0.0f, radius * radius - dy * dy)) : 0.0f;
        int half = static_cast<int>(std::floor(e));
        disc.push_back({dy, half, e - half, weight});
    }
    layer->resize(static_cast<size_t>(w) * h);
    ParallelFor(h, threads, [&](int begin, int end) {
        std::vector<float> acc(static_cast<size_t>(w) * 4);
        std::vector<std::pair<int, int>> runs;
        for (int y = begin; y < end; ++y) {
            const uint8_t* want = &needed[static_cast<size_t>(y) * w];
            runs.clear();
            for (int x = 0; x < w;) {
                if (!want[x]) {
                    ++x;
                    continue;
                }
                int start = x;
                while (x < w && want[x]) ++x;
                runs.emplace_back(start, x);
            }
            if (runs.empty()) continue;
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (const DiscLine& d : disc) {
                int sy = y + d.dy;
                if (sy < 0 || sy >= h) continue;
                const float* line = sums[sy * stride].v;
                const int hw = d.half;
                const float edge = d.edge;
                const float weight = d.weight;
                // The value of pixel i from the sums; nothing outside the line.
                auto value = [&](int i, int c) {
                    return i < 0 || i >= w ? 0.0f : line[4 * (i + 1) + c] - line[4 * i + c];
                };
                auto clipped = [&](int x) {
                    const float* right = line + 4 * std::min(w, x + hw + 1);
                    const float* left = line + 4 * std::max(0, x - hw);
                    for (int c = 0; c < 4; ++c)
                        acc[4 * x + c] +=
                            weight * (right[c] - left[c] +
                                      edge * (value(x + hw + 1, c) + value(x - hw - 1, c)));
                };
                // Pixels whose disc line is clipped by the line's ends on either side;
                // between them plain differences of sums that the compiler vectorises.
                const int inner0 = std::min(w, hw + 1);
                const int inner1 = std::max(inner0, w - hw - 1);
                const float* right = line + 4 * (hw + 1);
                const float* left = line - 4 * hw;
                const float* past = line + 4 * (hw + 2);
                const float* before = line - 4 * (hw + 1);
                float* a = acc.data();
                for (auto [r0, r1] : runs) {
                    const int m0 = std::clamp(inner0, r0, r1);
                    const int m1 = std::clamp(inner1, m0, r1);
                    for (int x = r0; x < m0; ++x) clipped(x);
                    for (int i = 4 * m0; i < 4 * m1; ++i)
                        a[i] += weight * (right[i] - left[i] +
                                          edge * (past[i] - right[i] + left[i] - before[i]));
                    for (int x = m1; x < r1; ++x) clipped(x);
                }
            }
            Sample* out = &(*layer)[static_cast<size_t>(y) * w];
            for (auto [r0, r1] : runs)
                for (int x = r0; x < r1; ++x) {
                    float norm = 1.0f / std::max(acc[4 * x + 3], 1e-4f);
                    for (int c = 0; c < 3; ++c) out[x].v[c] = acc[4 * x + c] * norm;
                    out[x].v[3] = 1.0f;
                }
        }
    });
}

// Halo-free layers: each blurs only the pixels that blur themselves, so a sharp
// subject does not bleed into the background around it. A layer is worked out only
// where a pixel's radius mixes it in (layer k, radius (k + 1) * layerStep, for
// radii from k to k + 2 steps; the first also under one step, the last at full).
void BlurLayers(const Planar& picture, const std::vector<float>& feedRadius,
                const std::vector<float>& drawRadius, float layerStep, int threads,
                std::vector<Sample> layers[kLayers]) {
    std::vector<float> weight(feedRadius.size());
    // Pixels on the subject's rim carry a fraction of the blur; they count in
    // proportion, so the rim does not spread either.
    float full = layerStep * kLayers * 0.5f;
    for (size_t i = 0; i < weight.size(); ++i)
        weight[i] = std::clamp(feedRadius[i] / full, 0.02f, 1.0f);
    std::vector<Sample> sums = LineSums(picture, weight, threads);
    std::vector<uint8_t> needed(drawRadius.size());
    for (int k = 0; k < kLayers; ++k) {
        for (size_t i = 0; i < needed.size(); ++i) {
            float t = std::min(drawRadius[i] / layerStep, static_cast<float>(kLayers));
            needed[i] = (k == kLayers - 1 ? t >= k : t < k + 2 && (k == 0 || t >= k)) ? 1 : 0;
        }
        DiscLayer(sums, picture.width, picture.height, layerStep * (k + 1), needed, threads,
                  &layers[k]);
    }
}

// Where an output coordinate falls on the working grid: the two neighbours and the
// share of the second.
struct GridStep {
    int first;
    int second;
    float share;
};

std::vector<GridStep> GridSteps(int count, float scale, int gridSize, float offset) {
    std::vector<GridStep> steps(count);
    for (int i = 0; i < count; ++i) {
        float at = std::clamp((i + offset) / scale - 0.5f, 0.0f, gridSize - 1.0f);
        int first = static_cast<int>(at);
        steps[i] = {first, std::min(first + 1, gridSize - 1), at - first};
    }
    return steps;
}

inline uint8_t ToByte(float v) {
    return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

}  // namespace

float RadiusForLevel(int blurLevel, float radiusAtLevel0, int imageWidth) {
    return VoalgoRadiusForLevel(blurLevel, radiusAtLevel0, imageWidth);
}

void RenderBokeh(const VoImage& source, const VoImage* blurSource, const DepthMap& depth,
                 const BokehSettings& settings, const VoImage& output) {
    const int W = static_cast<int>(source.width);
    const int H = static_cast<int>(source.height);
    const int threads = std::max(1, settings.threads);

    // Working resolution: coarse enough to blur cheaply, fine enough that the
    // largest radius still spans several working pixels.
    int coarse = std::max(1, (W + 999) / 1000) * (settings.lite ? 2 : 1);
    int scale = std::clamp(static_cast<int>(settings.maxRadius / 6.0f), 1, coarse);
    int w = std::max(1, W / scale);
    int h = std::max(1, H / scale);
    float workRadiusMax = settings.maxRadius / scale;

    std::vector<float> radius = RadiusMap(depth, settings, W, H);
    // Per working pixel the radius it is drawn with, and the smallest radius of the
    // depth samples around it: a pixel that touches the sharp subject does not feed
    // the blur.
    std::vector<float> drawRadius(static_cast<size_t>(w) * h);
    std::vector<float> feedRadius(drawRadius.size());
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float my = std::clamp((y + 0.5f) * depth.height / h - 0.5f, 0.0f, depth.height - 1.0f);
            int y0 = static_cast<int>(my);
            int y1 = std::min(y0 + 1, depth.height - 1);
            for (int x = 0; x < w; ++x) {
                float mx =
                    std::clamp((x + 0.5f) * depth.width / w - 0.5f, 0.0f, depth.width - 1.0f);
                int x0 = static_cast<int>(mx);
                int x1 = std::min(x0 + 1, depth.width - 1);
                auto at = [&](int sx, int sy) {
                    return radius[static_cast<size_t>(sy) * depth.width + sx];
                };
                size_t i = static_cast<size_t>(y) * w + x;
                feedRadius[i] = std::min({at(x0, y0), at(x1, y0), at(x0, y1), at(x1, y1)}) / scale;
                drawRadius[i] =
                    SampleBilinear(radius.data(), depth.width, depth.height, mx, my) / scale;
            }
        }
    });

    Planar picture;
    float share = blurSource != nullptr ? std::clamp(settings.blurSourceShare, 0.0f, 1.0f) : 0.0f;
    ToPlanar(share > 0.0f ? *blurSource : source, w, h, threads, &picture);
    if (share > 0.0f && share < 1.0f) {
        Planar own;
        ToPlanar(source, w, h, threads, &own);
        for (int c = 0; c < 3; ++c)
            for (size_t i = 0; i < own.channel[c].size(); ++i)
                picture.channel[c][i] =
                    share * picture.channel[c][i] + (1 - share) * own.channel[c][i];
    }
    std::vector<Sample> layers[kLayers];
    const float layerStep = workRadiusMax / kLayers;
    const bool blurs = workRadiusMax >= 0.25f;
    if (blurs) BlurLayers(picture, feedRadius, drawRadius, layerStep, threads, layers);

    // Per working pixel, the blurred colour its radius asks for (between the two
    // layers around it) and how much of it replaces the sharp picture (the first
    // layer fades in over the first step).
    std::vector<Sample> blurred;
    if (blurs) {
        blurred.resize(drawRadius.size());
        ParallelFor(h, threads, [&](int begin, int end) {
            for (size_t i = static_cast<size_t>(begin) * w; i < static_cast<size_t>(end) * w; ++i) {
                float t = std::min(drawRadius[i] / layerStep, static_cast<float>(kLayers));
                Sample& out = blurred[i];
                if (t < 1.0f) {
                    out = layers[0][i];
                    out.v[3] = t;
                    continue;
                }
                if (t >= kLayers) {
                    out = layers[kLayers - 1][i];
                    continue;
                }
                int k = std::min(static_cast<int>(t), kLayers - 1);
                float frac = t - k;
                const Sample& low = layers[k - 1][i];
                const Sample& high = layers[std::min(k, kLayers - 1)][i];
                for (int c = 0; c < 3; ++c) out.v[c] = low.v[c] + (high.v[c] - low.v[c]) * frac;
                out.v[3] = 1.0f;
            }
        });
    }

    // Each output pixel reads only its own source pixel, so source and output may alias.
    const std::vector<GridStep> lumaColumns = GridSteps(W, scale, w, 0.5f);
    const std::vector<GridStep> chromaColumns = GridSteps(W / 2, scale / 2.0f, w, 0.5f);
    // The blurred colour at an output position and its share; false where none.
    auto sample = [&](const GridStep& gx, const GridStep& gy, Sample* out) {
        const Sample& a = blurred[static_cast<size_t>(gy.first) * w + gx.first];
        const Sample& b = blurred[static_cast<size_t>(gy.first) * w + gx.second];
        const Sample& c = blurred[static_cast<size_t>(gy.second) * w + gx.first];
        const Sample& d = blurred[static_cast<size_t>(gy.second) * w + gx.second];
        const float most = std::max({a.v[3], b.v[3], c.v[3], d.v[3]});
        if (most < 0.01f) return false;
        for (int k = 0; k < 4; ++k) {
            float top = a.v[k] + (b.v[k] - a.v[k]) * gx.share;
            float bottom = c.v[k] + (d.v[k] - c.v[k]) * gx.share;
            out->v[k] = top + (bottom - top) * gy.share;
        }
        // Across the outline of a sharp region the share would ramp over a working
        // pixel, laying blurred background on the subject's rim and leaving a sharp
        // ring of background: the ramp is narrowed to a quarter around its middle.
        if (most - std::min({a.v[3], b.v[3], c.v[3], d.v[3]}) > 0.5f)
            out->v[3] = std::clamp((out->v[3] - 0.75f) * 4.0f + 0.5f, 0.0f, 1.0f);
        return true;
    };
    const int inFirst = CbFirst(source) ? 0 : 1;
    const int outFirst = CbFirst(output) ? 0 : 1;
    ParallelFor(H / 2, threads, [&](int begin, int end) {
        for (int cy = begin; cy < end; ++cy) {
            for (int line = 0; line < 2; ++line) {
                int y = 2 * cy + line;
                const uint8_t* in = source.plane[0] + static_cast<size_t>(y) * source.stride[0];
                uint8_t* out = output.plane[0] + static_cast<size_t>(y) * output.stride[0];
                const GridStep gy = GridSteps(1, scale, h, y + 0.5f)[0];
                for (int x = 0; x < W; ++x) {
                    Sample b;
                    out[x] = blurs && sample(lumaColumns[x], gy, &b)
                                 ? ToByte(in[x] + (b.v[0] - in[x]) * b.v[3])
                                 : in[x];
                }
            }
            const uint8_t* in = source.plane[1] + static_cast<size_t>(cy) * source.stride[1];
            uint8_t* out = output.plane[1] + static_cast<size_t>(cy) * output.stride[1];
            const GridStep gy = GridSteps(1, scale / 2.0f, h, cy + 0.5f)[0];
            for (int cx = 0; cx < W / 2; ++cx) {
                uint8_t cb = in[2 * cx + inFirst];
                uint8_t cr = in[2 * cx + 1 - inFirst];
                Sample b;
                if (blurs && sample(chromaColumns[cx], gy, &b)) {
                    cb = ToByte(cb + (b.v[1] - cb) * b.v[3]);
                    cr = ToByte(cr + (b.v[2] - cr) * b.v[3]);
                }
                out[2 * cx + outFirst] = cb;
                out[2 * cx + 1 - outFirst] = cr;
            }
        }
    });
}

}  // namespace voalgo
