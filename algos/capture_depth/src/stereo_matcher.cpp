// Disparity between the main and aux luma: both brought onto one matching grid,
// matched there over the disparities the scene holds, and the result brought onto
// the map grid.
#include "stereo_matcher.h"

#include <algorithm>
#include <cmath>

#include "algo_parallel.h"
#include "area_resample.h"
#include "census_costs.h"
#include "disparity_holes.h"
#include "disparity_range.h"
#include "disparity_refine.h"
#include "disparity_subpixel.h"
#include "semi_global.h"

namespace voalgo {

namespace {

// The aux luma rectified onto the main image's matching grid: every grid pixel takes
// the aux pixel that sees the same point at infinity. valid marks the pixels the aux
// actually covers.
void PlaceAux(const PlaneView& aux, const AuxPlacement& placement, int mainWidth, int mainHeight,
              const Gray& mainSmall, int threads, Gray* out, std::vector<uint8_t>* valid) {
    const int mw = mainSmall.width;
    const int mh = mainSmall.height;
    const float calibWidth = placement.calibWidth > 0 ? placement.calibWidth : mainWidth;
    const float calibHeight = placement.calibHeight > 0 ? placement.calibHeight : mainHeight;
    // Grid pixel to calibration-size main pixel.
    const float gx = calibWidth / mw;
    const float gy = calibHeight / mh;
    // Calibration-size main pixels per aux pixel.
    const float kx = placement.scale * calibWidth / aux.width;
    const float ky = placement.scale * calibHeight / aux.height;
    // Bring the aux to the matching scale first so that sampling does not alias.
    Gray auxMid;
    const int midW = std::max(1, static_cast<int>(std::lround(aux.width * kx / gx)));
    const int midH = std::max(1, static_cast<int>(std::lround(aux.height * ky / gy)));
    auxMid.Resize(midW, midH);
    ResampleByArea(aux, &auxMid, threads);
    const float rx = static_cast<float>(midW) / aux.width;
    const float ry = static_cast<float>(midH) / aux.height;
    // a = (R(-roll) * (m - c) + c - offset) / k.
    const double roll = placement.rollDeg * 3.14159265358979323846 / 180.0;
    const float cosRoll = static_cast<float>(std::cos(roll));
    const float sinRoll = static_cast<float>(std::sin(roll));
    const float cx = 0.5f * calibWidth;
    const float cy = 0.5f * calibHeight;

    out->Resize(mw, mh);
    valid->assign(static_cast<size_t>(mw) * mh, 0);
    ParallelFor(mh, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            // Pixel indices, centres at whole numbers, as the calibration states them.
            const float my = (y + 0.5f) * gy - 0.5f - cy;
            uint8_t* row = out->Row(y);
            uint8_t* seen = valid->data() + static_cast<size_t>(y) * mw;
            for (int x = 0; x < mw; ++x) {
                const float mx = (x + 0.5f) * gx - 0.5f - cx;
                const float qx = cosRoll * mx + sinRoll * my + cx - placement.offsetX;
                const float qy = -sinRoll * mx + cosRoll * my + cy - placement.offsetY;
                // Aux pixel index, then auxMid's.
                const float ax = (qx / kx + 0.5f) * rx - 0.5f;
                const float ay = (qy / ky + 0.5f) * ry - 0.5f;
                const bool inside =
                    ax >= -0.5f && ay >= -0.5f && ax <= midW - 0.5f && ay <= midH - 0.5f;
                const float sx = std::clamp(ax, 0.0f, midW - 1.0f);
                const float sy = std::clamp(ay, 0.0f, midH - 1.0f);
                const int x0 = static_cast<int>(sx);
                const int y0 = static_cast<int>(sy);
                const int x1 = std::min(x0 + 1, midW - 1);
                const int y1 = std::min(y0 + 1, midH - 1);
                const float wx = sx - x0;
                const float wy = sy - y0;
                const float top = auxMid.Row(y0)[x0] * (1 - wx) + auxMid.Row(y0)[x1] * wx;
                const float bottom = auxMid.Row(y1)[x0] * (1 - wx) + auxMid.Row(y1)[x1] * wx;
                row[x] = static_cast<uint8_t>(top * (1 - wy) + bottom * wy + 0.5f);
                seen[x] = inside ? 1 : 0;
            }
        }
    });
}

void Mirror(Gray* image) {
    for (int y = 0; y < image->height; ++y)
        std::reverse(image->Row(y), image->Row(y) + image->width);
}

template <typename T>
void MirrorLines(std::vector<T>* values, int w, int h) {
    for (int y = 0; y < h; ++y)
        std::reverse(values->begin() + static_cast<size_t>(y) * w,
                     values->begin() + static_cast<size_t>(y + 1) * w);
}

// Disparity counts are searched in whole vectors of sixteen.
int RoundedCount(int count) { return (count + 15) / 16 * 16; }

// Share of the known samples at the range's top (or its bottom when that is not 0):
// the scene reaches past what was searched.
float PressingShare(const std::vector<float>& disparity, const SearchRange& range) {
    size_t known = 0, pressing = 0;
    for (float d : disparity) {
        if (d < 0) continue;
        ++known;
        if (d > range.last - 1.0f || (range.first > 0 && d < range.first + 1.0f)) ++pressing;
    }
    return known == 0 ? 0.0f : static_cast<float>(pressing) / known;
}

// More known samples than this at the searched range's ends widen it once.
constexpr float kWidenShare = 0.01f;
// Confidences up to this tell little: filled in, or a near tie of costs.
constexpr uint8_t kWeakConfidence = 12;

}  // namespace

void ComputeDisparity(const PlaneView& main, const PlaneView& aux, const StereoRig& rig,
                      const StereoConfig& config, int mapWidth, int mapHeight, DisparityMap* out,
                      MatchReport* report) {
    const int mw = std::max(8, std::min(config.matchWidth, main.width));
    const int mh = std::max(
        8, static_cast<int>(std::lround(static_cast<double>(main.height) * mw / main.width)));
    const int threads = std::max(1, config.threads);

    Gray mainSmall, auxSmall;
    mainSmall.Resize(mw, mh);
    ResampleByArea(main, &mainSmall, threads);
    std::vector<uint8_t> auxValid;
    PlaceAux(aux, rig.placement, main.width, main.height, mainSmall, threads, &auxSmall, &auxValid);
    if (config.mirrored) {
        Mirror(&mainSmall);
        Mirror(&auxSmall);
        MirrorLines(&auxValid, mw, mh);
    }

    // The nearest point the rig focuses on bounds the search; without one, a share of
    // the width does. Either way the grid must leave something to match.
    int limit = rig.nearestDisparity > 0
                    ? static_cast<int>(std::ceil(rig.nearestDisparity * mw / main.width)) + 2
                    : static_cast<int>(std::ceil(config.searchShare * mw));
    if (config.maxDisparity > 0) limit = std::min(limit, config.maxDisparity - 1);
    limit = std::clamp(limit, 1, mw - 8);
    SearchRange range = FindSearchRange(mainSmall, auxSmall, auxValid, limit, config);

    std::vector<float> disparity;
    std::vector<uint8_t> confidence;
    float pressing = 0.0f;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Whole vectors where the limit leaves room, reaching down where it does not.
        const int count = std::min(RoundedCount(range.last - range.first + 1), limit + 1);
        range.first = std::min(range.first, limit + 1 - count);
        range.last = range.first + count - 1;
        MatchSemiGlobal(CensusCosts(mainSmall, auxSmall, auxValid, range.first, count, threads),
                        auxValid, mw, mh, config, &disparity, &confidence);
        pressing = PressingShare(disparity, range);
        // The coarse pass missed part of the scene: once more over a wider range.
        const bool roomAbove = range.last < limit, roomBelow = range.first > 0;
        if (pressing <= kWidenShare || !(roomAbove || roomBelow)) break;
        const int widen = std::max(8, (range.last - range.first + 1) / 2);
        range = SearchRange{std::max(0, range.first - widen), std::min(limit, range.last + widen)};
    }

    RefineSubpixel(mainSmall, auxSmall, auxValid, threads, &disparity);
    DropSpeckles(&disparity, &confidence, mw, mh, threads);
    MarkOcclusions(&disparity, &confidence, auxValid, mw, mh, threads);
    MedianFilter3(&disparity, mw, mh, threads);
    size_t unsure = 0;
    for (uint8_t c : confidence) unsure += c <= kWeakConfidence;
    if (report != nullptr) {
        report->matchWidth = mw;
        report->searchedMin = range.first;
        report->searchedMax = range.last;
        report->rangeLimit = limit;
        report->unsureShare = static_cast<float>(unsure) / confidence.size();
        report->pressingShare = pressing;
    }
    if (config.mirrored) {
        MirrorLines(&disparity, mw, mh);
        MirrorLines(&confidence, mw, mh);
        Mirror(&mainSmall);
    }

    Gray guide;
    guide.Resize(mapWidth, mapHeight);
    ResampleByArea(main, &guide, threads);
    Upsample(disparity, mainSmall, guide, static_cast<float>(main.width) / mw, threads, out);
    // The window reaches past the ramp on either side: six matching pixels.
    const int radius = std::max(1, static_cast<int>(std::lround(6.0 * mapWidth / mw)));
    const float jump = 4.0f * main.width / 1000.0f;  // main pixels, as the map holds
    SnapEdges(guide, radius, jump, threads, out);
    // Unknown and confidence as the grid sample each map sample lies in says.
    out->confidence.resize(out->disparity.size());
    ParallelFor(mapHeight, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const int gy = std::min(mh - 1, static_cast<int>(static_cast<int64_t>(y) * mh / mapHeight));
            for (int x = 0; x < mapWidth; ++x) {
                const int gx = std::min(mw - 1, static_cast<int>(static_cast<int64_t>(x) * mw / mapWidth));
                const size_t g = static_cast<size_t>(gy) * mw + gx;
                const size_t i = static_cast<size_t>(y) * mapWidth + x;
                const bool known = disparity[g] >= 0 && out->disparity[i] >= 0;
                if (!known) out->disparity[i] = -1.0f;
                out->confidence[i] = known ? std::max<uint8_t>(1, confidence[g]) : 0;
            }
        }
    });
}

}  // namespace voalgo
