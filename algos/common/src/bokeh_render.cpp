/*
 * Renders a picture with depth-dependent blur. The depth map is filled and turned into a signed
 * blur radius per map sample, from which the picture is split into far, near and sharp parts on a
 * coarser working grid. The far and near parts are disc-blurred separately, encoded and composited
 * with the full-size source into the output. If hardly any radius is left, the source is copied
 * instead. The order matters because output may share memory with source, so whatever is read from
 * the source has to be taken before the composite writes.
 */
#include "bokeh_render.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "algo_parallel.h"
#include "bokeh_composite.h"
#include "bokeh_feed.h"
#include "bokeh_focus.h"
#include "bokeh_grain.h"
#include "bokeh_highlights.h"
#include "bokeh_layers.h"
#include "bokeh_light.h"
#include "bokeh_matte.h"

namespace voalgo {

using AlgoMultiCams::VoImage;

namespace {

// Copies source into output (the chroma order of output) unless they are the same.
void CopyPicture(const VoImage& source, const VoImage& output) {
    const int W = static_cast<int>(source.width);
    const bool swap = source.format != output.format;
    for (uint32_t y = 0; y < source.height; ++y) {
        const uint8_t* in = source.plane[0] + static_cast<size_t>(y) * source.stride[0];
        uint8_t* out = output.plane[0] + static_cast<size_t>(y) * output.stride[0];
        // Equal row pointers mean the picture is already in place; memmove also copes with rows
        // that partly overlap.
        if (in != out) memmove(out, in, W);
    }
    // Chroma has half the lines, but each line is still W bytes: one interleaved pair for every
    // two pixels.
    for (uint32_t y = 0; y < source.height / 2; ++y) {
        const uint8_t* in = source.plane[1] + static_cast<size_t>(y) * source.stride[1];
        uint8_t* out = output.plane[1] + static_cast<size_t>(y) * output.stride[1];
        if (!swap) {
            if (in != out) memmove(out, in, W);
            continue;
        }
        // Both bytes are read before either is written, so the swap also works when in and out are
        // the same row.
        for (int x = 0; x < W; x += 2) {
            const uint8_t first = in[x];
            const uint8_t second = in[x + 1];
            out[x] = second;
            out[x + 1] = first;
        }
    }
}

}  // namespace

// A null blurSource is allowed and leaves the far layer built from source alone.
void RenderBokeh(const VoImage& source, const VoImage* blurSource, const DepthMap& depth,
                 const BokehSettings& settings, const VoImage& output) {
    const int W = static_cast<int>(source.width);
    const int H = static_cast<int>(source.height);
    const int threads = std::max(1, settings.threads);

    // Unknown depth lies where the aux camera could not see: beside the subject, so
    // it takes the background's depth, never the subject's.
    DepthMap filled = depth;
    FillFromBackground(&filled, threads);
    FocusInput focusInput;
    focusInput.farRadius = settings.maxRadius;
    focusInput.tolerance = settings.focusTolerance;
    focusInput.focusX = settings.focusX;
    focusInput.focusY = settings.focusY;
    focusInput.face = settings.face;
    focusInput.outputWidth = W;
    focusInput.outputHeight = H;
    const FocusDepths focus = FindFocus(filled, focusInput);
    const std::vector<float> coc = CocMap(filled, focus, focusInput, threads);
    // Radii are signed, so the largest size is the greater of the negated minimum and the maximum:
    // -6 and 2.5 give 6. An empty map gives 0 and ends in the plain copy below, so later steps can
    // rely on samples being there.
    const float largest = coc.empty() ? 0.0f
                                      : std::max(-*std::min_element(coc.begin(), coc.end()),
                                                 *std::max_element(coc.begin(), coc.end()));
    if (largest < 0.25f) {
        CopyPicture(source, output);
        return;
    }

    // Working resolution: coarse enough to blur cheaply, fine enough that the
    // background's radius still spans several working pixels.
    const int coarse = std::max(1, (W + 999) / 1000) * (settings.lite ? 2 : 1);
    // With W = 4000 coarse is 4, or 8 in lite mode. A maxRadius of 24 then gives scale 3 (24 / 8),
    // or 4 in lite mode (24 / 5, cut down); a radius of 6 would give 0 and is raised to 1.
    const int scale =
        std::clamp(static_cast<int>(settings.maxRadius / (settings.lite ? 5.0f : 8.0f)), 1, coarse);
    const LightCurve light;
    const float sharpUpTo = std::max(1.5f, 0.75f * scale);
    // The field copies coc but keeps a reference to source, whose pixels must stay unchanged while
    // the field is in use.
    const CocField field(coc, filled.width, filled.height, source, 2.0f * sharpUpTo, threads);
    LayerFeeds feeds;
    SplitLayers(source, field,
                HighlightGain(source, light, settings.highlightBoost, settings.maxRadius, scale,
                              threads),
                scale, sharpUpTo, threads, &feeds);
    if (blurSource != nullptr) {
        // Radius and scale are in source pixels, so they shrink with a narrower blurSource: at
        // half the width, radius 24 becomes 12 and scale 3 becomes 2 (1.5 rounded).
        const float across = static_cast<float>(blurSource->width) / W;
        MixIntoFar(*blurSource,
                   HighlightGain(*blurSource, light, settings.highlightBoost,
                                 settings.maxRadius * across,
                                 std::max(1, static_cast<int>(std::lround(scale * across))), threads),
                   std::clamp(settings.blurSourceShare, 0.0f, 1.0f), threads, &feeds);
    }
    const int w = feeds.far.width;
    const int h = feeds.far.height;

    // Where any output pixel blurs, and the blocks around it the composite reads.
    std::vector<uint8_t> wanted(feeds.blurred.size());
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < w; ++x) {
                // Marks go into a separate array, so a block spreads to its direct neighbours only
                // and threads never read what others write.
                uint8_t any = 0;
                for (int yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
                    for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx)
                        any |= feeds.blurred[static_cast<size_t>(yy) * w + xx];
                wanted[static_cast<size_t>(y) * w + x] = any;
            }
    });

    // Behind the sharp subject the background is drawn with the radius around it.
    std::vector<float> farRadius = feeds.farRadius;
    FillRadius(&farRadius, w, h, threads);
    // Taken after the fill, so the bound covers the filled-in radii too.
    const float farMost = *std::max_element(farRadius.begin(), farRadius.end());
    const Scratch<Sample> far =
        DiscBlur(feeds.far, farRadius, wanted, farMost, DiscMean::kByWeight, threads);

    Scratch<Sample> near;
    if (feeds.anyNear) {
        const float nearMost = *std::max_element(feeds.nearRadius.begin(), feeds.nearRadius.end());
        const std::vector<float> reach = SpreadRadius(
            feeds.nearRadius, w, h, static_cast<int>(std::ceil(nearMost)), threads);
        std::vector<uint8_t> covered(reach.size());
        // The mask comes from the spread radius, not the near layer's own, so the blur can run out
        // past the edges of near things.
        for (size_t i = 0; i < reach.size(); ++i) covered[i] = reach[i] > 0 ? 1 : 0;
        near = DiscBlur(feeds.near, reach, covered, nearMost, DiscMean::kByArea, threads);
    }
    const EncodedLayers layers =
        EncodeLayers(far, feeds.anyNear ? &near : nullptr, light, w, h, scale, threads);
    // Taken before the composite, which may write over the source.
    const Grain grain = GrainOf(source, std::clamp(settings.grain, 0.0f, 1.0f), threads);
    Composite(source, layers, feeds.sharp, grain, output, threads);
}

}  // namespace voalgo
