#include "bokeh_render.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "algo_image.h"
#include "algo_parallel.h"

namespace voalgo {

using AlgoMultiCams::VoImage;

namespace {

constexpr int kLayers = 4;

const float kFNumbers[25] = {1.0f, 1.1f, 1.2f, 1.4f, 1.6f, 1.8f, 2.0f, 2.2f, 2.5f,
                             2.8f, 3.2f, 3.5f, 4.0f, 4.5f, 5.0f, 5.6f, 6.3f, 7.1f,
                             8.0f, 9.0f, 10.0f, 11.0f, 13.0f, 14.0f, 16.0f};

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

bool CbFirst(const VoImage& image) { return image.format == AlgoMultiCams::VO_IMAGE_FORMAT_NV12; }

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
    bool cbFirst = CbFirst(image);
    for (int y = 0; y < ch; ++y) {
        const uint8_t* row = image.plane[1] + static_cast<size_t>(y) * image.stride[1];
        for (int x = 0; x < cw; ++x) {
            cb.Row(y)[x] = row[2 * x + (cbFirst ? 0 : 1)];
            cr.Row(y)[x] = row[2 * x + (cbFirst ? 1 : 0)];
        }
    }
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

// Running-sum box blur of half-width r along lines (horizontal) or columns.
void BoxPass(std::vector<float>* values, int w, int h, int r, bool horizontal, int threads) {
    int lines = horizontal ? h : w;
    int length = horizontal ? w : h;
    ParallelFor(lines, threads, [&](int begin, int end) {
        std::vector<float> line(length);
        for (int l = begin; l < end; ++l) {
            float* base = values->data() + (horizontal ? static_cast<size_t>(l) * w : l);
            size_t step = horizontal ? 1 : static_cast<size_t>(w);
            for (int i = 0; i < length; ++i) line[i] = base[i * step];
            double sum = 0;
            for (int i = -r; i <= r; ++i) sum += line[std::clamp(i, 0, length - 1)];
            float scale = 1.0f / (2 * r + 1);
            for (int i = 0; i < length; ++i) {
                base[i * step] = static_cast<float>(sum) * scale;
                sum += line[std::min(i + r + 1, length - 1)] - line[std::max(i - r, 0)];
            }
        }
    });
}

// Gaussian of standard deviation sigma along lines or columns, for small sigmas.
void GaussPass(std::vector<float>* values, int w, int h, float sigma, bool horizontal,
               int threads) {
    int r = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<float> kernel(2 * r + 1);
    float total = 0;
    for (int i = -r; i <= r; ++i) total += kernel[i + r] = std::exp(-(i * i) / (2 * sigma * sigma));
    for (float& k : kernel) k /= total;
    int lines = horizontal ? h : w;
    int length = horizontal ? w : h;
    ParallelFor(lines, threads, [&](int begin, int end) {
        std::vector<float> line(length);
        for (int l = begin; l < end; ++l) {
            float* base = values->data() + (horizontal ? static_cast<size_t>(l) * w : l);
            size_t step = horizontal ? 1 : static_cast<size_t>(w);
            for (int i = 0; i < length; ++i) line[i] = base[i * step];
            for (int i = 0; i < length; ++i) {
                float sum = 0;
                for (int k = -r; k <= r; ++k) sum += kernel[k + r] * line[std::clamp(i + k, 0, length - 1)];
                base[i * step] = sum;
            }
        }
    });
}

// A lens blur of radius r spreads like a Gaussian of sigma r / 2: exact for small
// radii, three box passes (same variance) for large ones.
void Blur(std::vector<float>* values, int w, int h, float radius, int threads) {
    float sigma = radius * 0.5f;
    if (sigma < 3.0f) {
        GaussPass(values, w, h, sigma, true, threads);
        GaussPass(values, w, h, sigma, false, threads);
        return;
    }
    // Three passes of half-width b have variance b (b + 1).
    int b = std::max(1, static_cast<int>(std::lround((std::sqrt(1 + 4 * sigma * sigma) - 1) / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        BoxPass(values, w, h, b, true, threads);
        BoxPass(values, w, h, b, false, threads);
    }
}

float Median(std::vector<float>* values) {
    if (values->empty()) return -1.0f;
    auto middle = values->begin() + values->size() / 2;
    std::nth_element(values->begin(), middle, values->end());
    return *middle;
}

// Median of the known disparities inside a rectangle of output pixels.
float DepthIn(const DepthMap& depth, int outW, int outH, int left, int top, int right,
              int bottom) {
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

bool HasFace(const BokehSettings& s) { return s.face.width > 0 && s.face.height > 0; }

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
    // The face and a margin around it stay sharp whatever the map says there.
    float marginX = s.face.width * 0.15f;
    float marginY = s.face.height * 0.15f;
    for (int y = 0; y < depth.height; ++y) {
        for (int x = 0; x < depth.width; ++x) {
            size_t i = static_cast<size_t>(y) * depth.width + x;
            float d = depth.disparity[i];
            if (d < 0) continue;
            float amount = 0.0f;
            if (d < lowest) amount = (lowest - d) / transition;
            if (d > highest) amount = (d - highest) / transition * s.nearStrength;
            float r = s.maxRadius * std::min(amount, 1.0f);
            if (HasFace(s)) {
                float px = (x + 0.5f) * sx;
                float py = (y + 0.5f) * sy;
                float outside = std::max({s.face.left - marginX - px,
                                          px - (s.face.left + s.face.width + marginX),
                                          s.face.top - marginY - py,
                                          py - (s.face.top + s.face.height + marginY)});
                if (outside < 0) r = 0;
            }
            radius[i] = r;
        }
    }
    return radius;
}

// Halo-free layers: each blurs only the pixels that blur themselves, so a sharp
// subject does not bleed into the background around it.
void BlurLayers(const Planar& picture, const std::vector<float>& workRadius, float layerStep,
                int threads, Planar layers[kLayers]) {
    const int w = picture.width;
    const int h = picture.height;
    std::vector<float> weight(workRadius.size());
    // Pixels on the subject's rim carry a fraction of the blur; they count in
    // proportion, so the rim does not spread either.
    float full = layerStep * kLayers * 0.5f;
    for (size_t i = 0; i < weight.size(); ++i)
        weight[i] = std::clamp(workRadius[i] / full, 0.02f, 1.0f);
    for (int k = 0; k < kLayers; ++k) {
        float radius = layerStep * (k + 1);
        std::vector<float> norm = weight;
        Blur(&norm, w, h, radius, threads);
        layers[k].Resize(w, h);
        for (int c = 0; c < 3; ++c) {
            std::vector<float>& out = layers[k].channel[c];
            for (size_t i = 0; i < out.size(); ++i) out[i] = picture.channel[c][i] * weight[i];
            Blur(&out, w, h, radius, threads);
            for (size_t i = 0; i < out.size(); ++i) out[i] /= std::max(norm[i], 1e-4f);
        }
    }
}

inline uint8_t ToByte(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

float RadiusForLevel(int blurLevel, float radiusAtLevel0, int imageWidth) {
    if (blurLevel < 0 || blurLevel > 24) return 0.0f;
    return radiusAtLevel0 * imageWidth / 4000.0f / kFNumbers[blurLevel];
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
    // Per working pixel, the smallest radius of the depth samples around it: a pixel
    // that touches the sharp subject does not feed the blur.
    std::vector<float> workRadius(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        float my = std::clamp((y + 0.5f) * depth.height / h - 0.5f, 0.0f, depth.height - 1.0f);
        int y0 = static_cast<int>(my);
        int y1 = std::min(y0 + 1, depth.height - 1);
        for (int x = 0; x < w; ++x) {
            float mx = std::clamp((x + 0.5f) * depth.width / w - 0.5f, 0.0f, depth.width - 1.0f);
            int x0 = static_cast<int>(mx);
            int x1 = std::min(x0 + 1, depth.width - 1);
            auto at = [&](int sx, int sy) { return radius[static_cast<size_t>(sy) * depth.width + sx]; };
            workRadius[static_cast<size_t>(y) * w + x] =
                std::min({at(x0, y0), at(x1, y0), at(x0, y1), at(x1, y1)}) / scale;
        }
    }

    Planar picture;
    ToPlanar(blurSource != nullptr ? *blurSource : source, w, h, threads, &picture);
    Planar layers[kLayers];
    float layerStep = workRadiusMax / kLayers;
    if (workRadiusMax >= 0.25f) BlurLayers(picture, workRadius, layerStep, threads, layers);

    // Blend, per pixel, the sharp source with the two layers around its radius. Each
    // output pixel reads only its own source pixel, so source and output may alias.
    auto blend = [&](float r, float sharp, int c, float wx, float wy) {
        if (workRadiusMax < 0.25f || r < 0.05f) return sharp;
        float t = std::min(r / layerStep, static_cast<float>(kLayers));
        int k = static_cast<int>(t);
        float frac = t - k;
        auto layer = [&](int index) {
            return index == 0 ? sharp
                              : SampleBilinear(layers[index - 1].channel[c].data(), w, h, wx, wy);
        };
        return k >= kLayers ? layer(kLayers) : layer(k) * (1 - frac) + layer(k + 1) * frac;
    };
    float rx = static_cast<float>(depth.width) / W;
    float ry = static_cast<float>(depth.height) / H;
    ParallelFor(H / 2, threads, [&](int begin, int end) {
        for (int cy = begin; cy < end; ++cy) {
            for (int line = 0; line < 2; ++line) {
                int y = 2 * cy + line;
                const uint8_t* in = source.plane[0] + static_cast<size_t>(y) * source.stride[0];
                uint8_t* out = output.plane[0] + static_cast<size_t>(y) * output.stride[0];
                float wy = (y + 0.5f) / scale - 0.5f;
                for (int x = 0; x < W; ++x) {
                    float r = SampleBilinear(radius.data(), depth.width, depth.height,
                                             (x + 0.5f) * rx - 0.5f, (y + 0.5f) * ry - 0.5f) /
                              scale;
                    out[x] = ToByte(blend(r, in[x], 0, (x + 0.5f) / scale - 0.5f, wy));
                }
            }
            const uint8_t* in = source.plane[1] + static_cast<size_t>(cy) * source.stride[1];
            uint8_t* out = output.plane[1] + static_cast<size_t>(cy) * output.stride[1];
            bool inCbFirst = CbFirst(source);
            bool outCbFirst = CbFirst(output);
            float wy = (2 * cy + 1.0f) / scale - 0.5f;
            for (int cx = 0; cx < W / 2; ++cx) {
                float r = SampleBilinear(radius.data(), depth.width, depth.height,
                                         (2 * cx + 1.0f) * rx - 0.5f, (2 * cy + 1.0f) * ry - 0.5f) /
                          scale;
                float wx = (2 * cx + 1.0f) / scale - 0.5f;
                float cb = in[2 * cx + (inCbFirst ? 0 : 1)];
                float cr = in[2 * cx + (inCbFirst ? 1 : 0)];
                uint8_t outCb = ToByte(blend(r, cb, 1, wx, wy));
                uint8_t outCr = ToByte(blend(r, cr, 2, wx, wy));
                out[2 * cx + (outCbFirst ? 0 : 1)] = outCb;
                out[2 * cx + (outCbFirst ? 1 : 0)] = outCr;
            }
        }
    });
}

}  // namespace voalgo
