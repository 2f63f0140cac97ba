#include "disparity_range.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "area_resample.h"
#include "census_costs.h"
#include "disparity_holes.h"
#include "semi_global.h"

namespace voalgo {

namespace {

// The coarse pass searches about this many disparities of its own.
constexpr int kCoarseDisparities = 24;
// Below this the fine pass searches all: a coarse pass would not save much.
constexpr int kNarrowFrom = 32;
// A disparity counts as present when this share of the coarse samples holds it:
// a small subject, not a chance match.
constexpr float kPresentShare = 0.0005f;
// Too few coarse samples known to go by.
constexpr float kTooFewKnown = 0.05f;

// Luma steps below this between a pixel's neighbours across, all around it, are
// flat: noise and shading, nothing to match on.
constexpr int kFlatStep = 4;

bool Textured(const Gray& image, int x, int y) {
    for (int qy = std::max(0, y - 1); qy <= std::min(image.height - 1, y + 1); ++qy) {
        const uint8_t* row = image.Row(qy);
        const int left = row[std::max(0, x - 1)], right = row[std::min(image.width - 1, x + 1)];
        if (std::abs(right - left) >= kFlatStep) return true;
    }
    return false;
}

}  // namespace

SearchRange FindSearchRange(const Gray& main, const Gray& aux, const std::vector<uint8_t>& auxValid,
                            int limit, const StereoConfig& config) {
    SearchRange whole{0, limit};
    if (limit < kNarrowFrom) return whole;
    const int step = std::max(2, (limit + kCoarseDisparities - 1) / kCoarseDisparities);
    const int cw = main.width / step;
    const int ch = main.height / step;
    if (cw < 16 || ch < 8) return whole;
    const int threads = std::max(1, config.threads);
    Gray coarseMain, coarseAux;
    coarseMain.Resize(cw, ch);
    coarseAux.Resize(cw, ch);
    ResampleByArea(PlaneView{main.pixels.data(), main.width, main.height,
                          static_cast<size_t>(main.width)},
                &coarseMain, threads);
    ResampleByArea(PlaneView{aux.pixels.data(), aux.width, aux.height, static_cast<size_t>(aux.width)},
                &coarseAux, threads);
    // A coarse aux pixel is seen when its block's centre is.
    std::vector<uint8_t> coarseValid(static_cast<size_t>(cw) * ch);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
            coarseValid[static_cast<size_t>(y) * cw + x] =
                auxValid[static_cast<size_t>(std::min(main.height - 1, y * step + step / 2)) *
                             main.width +
                         std::min(main.width - 1, x * step + step / 2)];
    const int count = std::min(cw - 1, limit / step + 2);
    std::vector<float> disparity;
    std::vector<uint8_t> confidence;
    MatchSemiGlobal(CensusCosts(coarseMain, coarseAux, coarseValid, 0, count, threads), coarseValid,
                    cw, ch, config, &disparity, &confidence);

    // Chance matches make small patches, or larger ones where the picture is flat
    // (a sky fits any disparity): neither tells what the scene holds.
    DropSpeckles(&disparity, &confidence, cw, ch, threads);
    std::vector<int> histogram(static_cast<size_t>(count) + 1, 0);
    int known = 0;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const float d = disparity[static_cast<size_t>(y) * cw + x];
            if (d < 0) continue;
            ++known;
            if (Textured(coarseMain, x, y))
                ++histogram[std::clamp(static_cast<int>(std::lround(d)), 0, count)];
        }
    if (known < kTooFewKnown * cw * ch) return whole;
    const int present = std::max(2, static_cast<int>(kPresentShare * cw * ch));
    int low = -1, high = -1;
    for (int d = 0; d <= count; ++d)
        if (histogram[d] >= present) {
            if (low < 0) low = d;
            high = d;
        }
    if (low < 0) return whole;
    // A coarse step is step matching pixels; a coarse match may be a step off.
    const int margin = step + 2;
    return SearchRange{std::max(0, low * step - margin), std::min(limit, high * step + margin)};
}

}  // namespace voalgo
