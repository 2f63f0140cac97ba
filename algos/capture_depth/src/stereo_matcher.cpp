// Disparity between the main and aux luma: both brought onto one matching grid,
// matched there, and the result brought onto the map grid.
#include "stereo_matcher.h"

#include <algorithm>
#include <cmath>

#include "algo_parallel.h"
#include "census_costs.h"
#include "depth_map.h"
#include "disparity_refine.h"
#include "semi_global.h"

namespace voalgo {

namespace {

// The aux luma resampled onto the main image's matching grid; valid marks the
// pixels the aux actually covers.
void PlaceAux(const PlaneView& aux, const AuxPlacement& placement, int mainWidth, int mainHeight,
              const Gray& mainSmall, int threads, Gray* out, std::vector<uint8_t>* valid) {
    const int mw = mainSmall.width;
    const int mh = mainSmall.height;
    float f = static_cast<float>(mainWidth) / mw;
    float fy = static_cast<float>(mainHeight) / mh;
    float kx = static_cast<float>(mainWidth) / aux.width * placement.scale;
    float ky = static_cast<float>(mainHeight) / aux.height * placement.scale;
    // Bring the aux to the matching scale first so that sampling does not alias.
    Gray auxMid;
    int midW = std::max(1, static_cast<int>(std::lround(aux.width * kx / f)));
    int midH = std::max(1, static_cast<int>(std::lround(aux.height * ky / fy)));
    auxMid.Resize(midW, midH);
    ResizePlane(aux, &auxMid, threads);
    float rx = static_cast<float>(midW) / aux.width;
    float ry = static_cast<float>(midH) / aux.height;

    out->Resize(mw, mh);
    valid->assign(static_cast<size_t>(mw) * mh, 0);
    ParallelFor(mh, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float ay = ((y + 0.5f) * fy - placement.offsetY) / ky * ry - 0.5f;
            for (int x = 0; x < mw; ++x) {
                float ax = ((x + 0.5f) * f - placement.offsetX) / kx * rx - 0.5f;
                bool inside = ax >= -0.5f && ay >= -0.5f && ax <= midW - 0.5f && ay <= midH - 0.5f;
                float cx = std::clamp(ax, 0.0f, midW - 1.0f);
                float cy = std::clamp(ay, 0.0f, midH - 1.0f);
                int x0 = static_cast<int>(cx);
                int y0 = static_cast<int>(cy);
                int x1 = std::min(x0 + 1, midW - 1);
                int y1 = std::min(y0 + 1, midH - 1);
                float wx = cx - x0;
                float wy = cy - y0;
                float top = auxMid.Row(y0)[x0] * (1 - wx) + auxMid.Row(y0)[x1] * wx;
                float bottom = auxMid.Row(y1)[x0] * (1 - wx) + auxMid.Row(y1)[x1] * wx;
                out->Row(y)[x] = static_cast<uint8_t>(top * (1 - wy) + bottom * wy + 0.5f);
                (*valid)[static_cast<size_t>(y) * mw + x] = inside ? 1 : 0;
            }
        }
    });
}

void Mirror(Gray* image) {
    for (int y = 0; y < image->height; ++y)
        std::reverse(image->Row(y), image->Row(y) + image->width);
}

}  // namespace

void ComputeDisparity(const PlaneView& main, const PlaneView& aux, const AuxPlacement& placement,
                      const StereoConfig& config, int mapWidth, int mapHeight, DisparityMap* out) {
    const int mw = std::max(8, std::min(config.matchWidth, main.width));
    const int mh = std::max(
        8, static_cast<int>(std::lround(static_cast<double>(main.height) * mw / main.width)));
    const int D = std::max(2, std::min(config.maxDisparity, mw / 2));
    const int threads = std::max(1, config.threads);

    Gray mainSmall, auxSmall;
    mainSmall.Resize(mw, mh);
    ResizePlane(main, &mainSmall, threads);
    std::vector<uint8_t> auxValid;
    PlaceAux(aux, placement, main.width, main.height, mainSmall, threads, &auxSmall, &auxValid);
    if (config.mirrored) {
        Mirror(&mainSmall);
        Mirror(&auxSmall);
        for (int y = 0; y < mh; ++y)
            std::reverse(auxValid.begin() + static_cast<size_t>(y) * mw,
                         auxValid.begin() + static_cast<size_t>(y + 1) * mw);
    }

    std::vector<float> disparity(static_cast<size_t>(mw) * mh, -1.0f);
    MatchSemiGlobal(CensusCosts(mainSmall, auxSmall, auxValid, D, threads), auxValid, mw, mh,
                    config, &disparity);

    MedianFilter3(&disparity, mw, mh, threads);
    FillFromBackground(&disparity, mw, mh, threads);
    if (config.mirrored) {
        for (int y = 0; y < mh; ++y)
            std::reverse(disparity.begin() + static_cast<size_t>(y) * mw,
                         disparity.begin() + static_cast<size_t>(y + 1) * mw);
        Mirror(&mainSmall);
    }

    Gray guide;
    guide.Resize(mapWidth, mapHeight);
    ResizePlane(main, &guide, threads);
    Upsample(disparity, mainSmall, guide, static_cast<float>(main.width) / mw, threads, out);
    // The window reaches past the ramp on either side: six matching pixels.
    const int radius = std::max(1, static_cast<int>(std::lround(6.0 * mapWidth / mw)));
    const float jump = 4.0f * main.width / 1000.0f;  // main pixels, as the map holds
    SnapEdges(guide, radius, jump, threads, out);
}

}  // namespace voalgo
