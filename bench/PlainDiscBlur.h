// The bokeh stage's comparator, shared by the benches that time the stage: a plain
// disc blur of one radius over the whole NV12/NV21 picture at a quarter of its
// resolution, each channel as it is encoded, brought back to full size. No depth,
// no outline, no linear light: the least a blur of that radius costs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "AlgoMultiCams.h"
#include "algo_image.h"
#include "bokeh_layers.h"

namespace bench {

// Blurs in into out (same size, same format) with a disc of radius full-size pixels.
inline void PlainDiscBlurQuarter(const AlgoMultiCams::VoImage& in, const AlgoMultiCams::VoImage& out,
                                 float radius, int threads) {
    const int W = static_cast<int>(in.width), H = static_cast<int>(in.height);
    const int w = std::max(1, W / 4), h = std::max(1, H / 4);
    voalgo::Gray y, cb, cr, cbHalf, crHalf;
    y.Resize(w, h);
    cb.Resize(w, h);
    cr.Resize(w, h);
    cbHalf.Resize(W / 2, H / 2);
    crHalf.Resize(W / 2, H / 2);
    voalgo::ResizePlane(voalgo::LumaOf(in), &y, threads);
    for (int j = 0; j < H / 2; ++j) {
        const uint8_t* chroma = in.plane[1] + size_t(j) * in.stride[1];
        for (int i = 0; i < W / 2; ++i) {
            cbHalf.Row(j)[i] = chroma[2 * i];
            crHalf.Row(j)[i] = chroma[2 * i + 1];
        }
    }
    voalgo::ResizePlane({cbHalf.pixels.data(), W / 2, H / 2, size_t(W / 2)}, &cb, threads);
    voalgo::ResizePlane({crHalf.pixels.data(), W / 2, H / 2, size_t(W / 2)}, &cr, threads);
    voalgo::Feed feed{w, h, voalgo::Scratch<voalgo::Sample>(size_t(w) * h)};
    for (size_t i = 0; i < feed.pixels.size(); ++i)
        feed.pixels[i] = {{float(y.pixels[i]), float(cb.pixels[i]), float(cr.pixels[i]), 1.0f}};
    const float quarter = radius / 4;
    const voalgo::Scratch<voalgo::Sample> blurred =
        voalgo::DiscBlur(feed, std::vector<float>(feed.pixels.size(), quarter),
                         std::vector<uint8_t>(feed.pixels.size(), 1), quarter,
                         voalgo::DiscMean::kByWeight, threads);
    auto byte = [](float v) { return uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
    for (size_t i = 0; i < blurred.size(); ++i) {
        y.pixels[i] = byte(blurred[i].v[0]);
        cb.pixels[i] = byte(blurred[i].v[1]);
        cr.pixels[i] = byte(blurred[i].v[2]);
    }
    voalgo::Gray full;
    full.Resize(W, H);
    voalgo::ResizePlane({y.pixels.data(), w, h, size_t(w)}, &full, threads);
    for (int j = 0; j < H; ++j)
        std::copy(full.Row(j), full.Row(j) + W, out.plane[0] + size_t(j) * out.stride[0]);
    voalgo::ResizePlane({cb.pixels.data(), w, h, size_t(w)}, &cbHalf, threads);
    voalgo::ResizePlane({cr.pixels.data(), w, h, size_t(w)}, &crHalf, threads);
    for (int j = 0; j < H / 2; ++j) {
        uint8_t* chroma = out.plane[1] + size_t(j) * out.stride[1];
        for (int i = 0; i < W / 2; ++i) {
            chroma[2 * i] = cbHalf.Row(j)[i];
            chroma[2 * i + 1] = crHalf.Row(j)[i];
        }
    }
}

}  // namespace bench
