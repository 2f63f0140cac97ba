/*
 * Gathers the picture into blocks, summing linear light into a far and a near grid with mean
 * radii, and writes one sharpness byte per output pixel. SplitLayers classifies each block first
 * and works out radii per pixel only where a block is mixed. MixIntoFar then blends a second
 * picture's colours into the far grid; it relies on the weights and farCover left by SplitLayers,
 * so it has to run after it. Both go through block rows in parallel, with sums held per slice and
 * results written to the slice's own rows.
 */
#include "bokeh_feed.h"

#include <algorithm>
#include <cmath>

#include "algo_parallel.h"

namespace voalgo {

namespace {

// Weight every pixel carries in the far layer even when it is not behind the
// focus: a disc with nothing behind the focus still has a colour, and where
// anything is behind, that alone counts.
constexpr float kFarFloor = 1e-3f;

// How much of a pixel stays sharp at radius a: all up to a quarter pixel, none from
// sharpUpTo, smoothly between.
inline float SharpShare(float a, float sharpUpTo) {
    // A smoothstep turned upside down: with sharpUpTo 2, radius 1.125 gives t = 0.5 and a share of
    // 0.5. sharpUpTo must be above 0.25, which SplitLayers ensures.
    const float t = std::clamp((a - 0.25f) / (sharpUpTo - 0.25f), 0.0f, 1.0f);
    return 1.0f - t * t * (3.0f - 2.0f * t);
}

// Adds weight times linear light, and the weight, to a sample.
inline void AddLight(Sample* s, const Rgb& lin, float weight) {
    s->v[0] += weight * lin.r;
    s->v[1] += weight * lin.g;
    s->v[2] += weight * lin.b;
    s->v[3] += weight;
}

}  // namespace

void SplitLayers(const AlgoMultiCams::VoImage& picture, const CocField& field,
                 const HighlightGain& light, int scale, float sharpUpTo, int threads,
                 LayerFeeds* out) {
    const int W = static_cast<int>(picture.width);
    const int H = static_cast<int>(picture.height);
    const int s = std::max(1, scale);
    // Rounded up, so the last block of a line or column may be smaller: 10 pixels at scale 4 make
    // blocks of 4, 4 and 2.
    const int w = (W + s - 1) / s;
    const int h = (H + s - 1) / s;
    const size_t n = static_cast<size_t>(w) * h;
    out->scale = s;
    out->far = Feed{w, h, Scratch<Sample>(n)};
    out->near = Feed{w, h, Scratch<Sample>(n)};
    out->farRadius.assign(n, 0.0f);
    out->nearRadius.assign(n, 0.0f);
    out->farCover.assign(n, 0.0f);
    out->blurred.assign(n, 0);
    out->sharp.resize(static_cast<size_t>(W) * H);
    const int cbAt = picture.format == AlgoMultiCams::VO_IMAGE_FORMAT_NV12 ? 0 : 1;
    // Keeps the fade at least a quarter pixel wide, so SharpShare does not divide by zero.
    const float upTo = std::max(sharpUpTo, 0.5f);
    ParallelFor(h, threads, [&](int begin, int end) {
        std::vector<float> coc(W);
        std::vector<Sample> far(w), near(w);
        std::vector<float> farWeight(w), farSum(w), nearWeight(w), nearSum(w), count(w);
        std::vector<uint8_t> blurred(w);
        std::vector<CocField::Kind> kind(w);
        std::vector<float> uniformRadius(w);
        for (int by = begin; by < end; ++by) {
            std::fill(far.begin(), far.end(), Sample{{0, 0, 0, 0}});
            std::fill(near.begin(), near.end(), Sample{{0, 0, 0, 0}});
            for (auto* v : {&farWeight, &farSum, &nearWeight, &nearSum, &count})
                std::fill(v->begin(), v->end(), 0.0f);
            std::fill(blurred.begin(), blurred.end(), 0);
            const int y0 = by * s;
            const int y1 = std::min(H, y0 + s);
            // Blocks wholly sharp or wholly blurred behind need no radius per pixel.
            for (int bx = 0; bx < w; ++bx)
                kind[bx] = field.Classify(bx * s, std::min(W, bx * s + s), y0, y1, upTo,
                                          &uniformRadius[bx]);
            for (int y = y0; y < y1; ++y) {
                const uint8_t* luma = picture.plane[0] + static_cast<size_t>(y) * picture.stride[0];
                const uint8_t* chroma =
                    picture.plane[1] + static_cast<size_t>(y / 2) * picture.stride[1];
                uint8_t* sharp = out->sharp.data() + static_cast<size_t>(y) * W;
                for (int bx = 0; bx < w; ++bx) {
                    const int x0 = bx * s;
                    const int x1 = std::min(W, x0 + s);
                    Sample& f = far[bx];
                    // Adds up to the pixels really inside the block, fewer at the right and bottom
                    // edges, and is at least 1 when the sums are divided by it.
                    count[bx] += x1 - x0;
                    // Asked once per block and line at its left pixel and used for all pixels of
                    // that stretch, whereas MixIntoFar asks for every pixel.
                    const float blob = light.Blob(x0, y);
                    if (kind[bx] == CocField::Kind::kSharp) {
                        // Only the floor's colour: the block's middle pixel stands for it.
                        const int xm = (x0 + x1) / 2;
                        // Clearing the lowest bit finds the chroma pair that two columns share:
                        // column 7 reads bytes 6 and 7, and cbAt tells which of them is Cb.
                        const Rgb lin = light.Linear(luma[xm], chroma[(xm & ~1) + cbAt],
                                                     chroma[(xm & ~1) + 1 - cbAt], blob);
                        // Weighted by the stretch's width, so one reading counts as much as the
                        // floor of all its pixels would: 0.004 for four.
                        AddLight(&f, lin, kFarFloor * (x1 - x0));
                        std::fill(sharp + x0, sharp + x1, 255);
                        continue;
                    }
                    if (kind[bx] == CocField::Kind::kBehind) {
                        for (int x = x0; x < x1; ++x)
                            AddLight(&f, light.Linear(luma[x], chroma[(x & ~1) + cbAt],
                                                      chroma[(x & ~1) + 1 - cbAt], blob),
                                     1.0f + kFarFloor);
                        // Each pixel counts fully as behind, at the block's one radius: four
                        // pixels at radius 6 add 4 to the weight and 24 to the sum, so the mean
                        // stays 6.
                        const float n1 = static_cast<float>(x1 - x0);
                        farWeight[bx] += n1;
                        farSum[bx] += n1 * uniformRadius[bx];
                        std::fill(sharp + x0, sharp + x1, 0);
                        blurred[bx] = 1;
                        continue;
                    }
                    // Filled by picture column, as coc[x] below reads it, not from the start of
                    // the block.
                    field.Line(y, x0, x1, coc.data());
                    for (int x = x0; x < x1; ++x) {
                        const float c = coc[x];
                        const float a = std::abs(c);
                        const float keep = SharpShare(a, upTo);
                        sharp[x] = static_cast<uint8_t>(keep * 255.0f + 0.5f);
                        const Rgb lin = light.Linear(luma[x], chroma[(x & ~1) + cbAt],
                                                     chroma[(x & ~1) + 1 - cbAt], blob);
                        const float spread = 1.0f - keep;
                        // The sign picks the layer: negative lies behind the focus, positive in
                        // front. A pixel goes into a layer only by the share that is not sharp.
                        const float behind = c < 0 ? spread : 0.0f;
                        const float front = c > 0 ? spread : 0.0f;
                        // Pixels in front or in focus still add the floor here, so the far layer
                        // has a colour beneath them.
                        AddLight(&f, lin, behind + kFarFloor);
                        farWeight[bx] += behind;
                        farSum[bx] += behind * a;
                        if (front > 0) {
                            AddLight(&near[bx], lin, front);
                            nearWeight[bx] += front;
                            nearSum[bx] += front * a;
                        }
                        // Judged by the rounded byte, the one Composite reads, so a keep of 0.999
                        // rounds to 255 and leaves the block unmarked.
                        if (sharp[x] < 255) blurred[bx] = 1;
                    }
                }
            }
            for (int bx = 0; bx < w; ++bx) {
                const size_t i = static_cast<size_t>(by) * w + bx;
                // The far sums stay undivided, because the later weighted mean needs their
                // weights. The near sums below are divided by the block's area, which turns the
                // weight into a cover: 8 of 16 pixels wholly in front give 0.5.
                out->far.pixels[i] = far[bx];
                out->farCover[i] = farWeight[bx] / count[bx];
                // Mean radius weighted by how far each pixel is blurred, then divided by the scale
                // to get working pixels: 24 / 4 at scale 4 gives 1.5. Without weight it is 0,
                // which also avoids dividing by zero.
                out->farRadius[i] = farWeight[bx] > 0 ? farSum[bx] / farWeight[bx] / s : 0.0f;
                for (int c = 0; c < 4; ++c) out->near.pixels[i].v[c] = near[bx].v[c] / count[bx];
                out->nearRadius[i] = nearWeight[bx] > 0 ? nearSum[bx] / nearWeight[bx] / s : 0.0f;
                out->blurred[i] = blurred[bx];
            }
        }
    });
    out->anyNear = std::any_of(out->nearRadius.begin(), out->nearRadius.end(),
                               [](float r) { return r > 0; });
}

void MixIntoFar(const AlgoMultiCams::VoImage& picture, const HighlightGain& light, float share,
                int threads, LayerFeeds* feeds) {
    const int pw = static_cast<int>(picture.width);
    const int ph = static_cast<int>(picture.height);
    const int w = feeds->far.width;
    const int h = feeds->far.height;
    if (share <= 0 || pw <= 0 || ph <= 0) return;
    const int cbAt = picture.format == AlgoMultiCams::VO_IMAGE_FORMAT_NV12 ? 0 : 1;
    // The pixels of picture each block covers: at least one, shared where the
    // picture is the smaller.
    auto range = [](int block, int blocks, int size) {
        // The 64-bit product keeps large sizes from overflowing. For 100 blocks over 250 pixels,
        // block 1 covers pixels 2 to 4; over 50 pixels, blocks 2 and 3 both take pixel 1.
        const int first = std::min(size - 1, static_cast<int>(static_cast<int64_t>(block) * size / blocks));
        const int last = static_cast<int>(static_cast<int64_t>(block + 1) * size / blocks);
        return std::pair<int, int>{first, std::max(first + 1, last)};
    };
    ParallelFor(h, threads, [&](int begin, int end) {
        std::vector<Sample> mean(w);
        for (int by = begin; by < end; ++by) {
            std::fill(mean.begin(), mean.end(), Sample{{0, 0, 0, 0}});
            const auto [y0, y1] = range(by, h, ph);
            for (int y = y0; y < y1; ++y) {
                const uint8_t* luma = picture.plane[0] + static_cast<size_t>(y) * picture.stride[0];
                const uint8_t* chroma =
                    picture.plane[1] + static_cast<size_t>(y / 2) * picture.stride[1];
                for (int bx = 0; bx < w; ++bx) {
                    const auto [x0, x1] = range(bx, w, pw);
                    Sample& m = mean[bx];
                    for (int x = x0; x < x1; ++x)
                        AddLight(&m, light.Linear(luma[x], chroma[(x & ~1) + cbAt],
                                                  chroma[(x & ~1) + 1 - cbAt], light.Blob(x, y)),
                                 1.0f);
                }
            }
            for (int bx = 0; bx < w; ++bx) {
                const size_t i = static_cast<size_t>(by) * w + bx;
                Sample& f = feeds->far.pixels[i];
                if (mean[bx].v[3] <= 0 || f.v[3] <= 0) continue;
                // Premultiplied: the other picture's mean colour carries the block's weight.
                const float mix = share * feeds->farCover[i];
                for (int c = 0; c < 3; ++c)
                    f.v[c] = (1 - mix) * f.v[c] + mix * f.v[3] * mean[bx].v[c] / mean[bx].v[3];
            }
        }
    });
}

}  // namespace voalgo
