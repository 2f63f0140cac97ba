/*
 * Chooses the disparity in focus and that of the face as medians over small patches, then turns
 * each known depth sample into a signed blur radius. FindFocus runs first and its result goes into
 * CocMap, which returns all zeros when no positive focus was found. Negative disparities mean
 * unknown throughout: they are left out of the medians and stay sharp in the map. Rectangles and
 * radii are in output pixels, so both steps scale between the output and the depth grid.
 */
#include "bokeh_focus.h"

#include <algorithm>
#include <cmath>

#include "algo_parallel.h"
#include <VoalgoLensModel.h>

namespace voalgo {

namespace {

bool HasFace(const FocusInput& in) {
    return in.face.width > 0 && in.face.height > 0;
}

// Median of the known disparities inside a rectangle of output pixels; -1 if none.
float MedianIn(const DepthMap& depth, const FocusInput& in, float left, float top, float right,
               float bottom) {
    const float sx = static_cast<float>(depth.width) / in.outputWidth;
    const float sy = static_cast<float>(depth.height) / in.outputHeight;
    // Clamped with x0 as the lower limit of x1, so even a tiny rectangle, or one outside the
    // picture, covers at least one sample.
    const int x0 = std::clamp(static_cast<int>(left * sx), 0, depth.width - 1);
    const int x1 = std::clamp(static_cast<int>(right * sx), x0, depth.width - 1);
    const int y0 = std::clamp(static_cast<int>(top * sy), 0, depth.height - 1);
    const int y1 = std::clamp(static_cast<int>(bottom * sy), y0, depth.height - 1);
    std::vector<float> known;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            float d = depth.disparity[static_cast<size_t>(y) * depth.width + x];
            if (d >= 0) known.push_back(d);
        }
    if (known.empty()) return -1.0f;
    // With an even count this is the upper of the two middle values, 3 for {1, 2, 3, 4}, so the
    // result is a disparity that occurs in the map.
    auto middle = known.begin() + known.size() / 2;
    std::nth_element(known.begin(), middle, known.end());
    return *middle;
}

// The middle of the face box: half its width, the upper middle of its height
// (forehead to mouth), clear of the background in the box's corners.
float FaceDepth(const DepthMap& depth, const FocusInput& in) {
    const AlgoMultiCams::VoFaceRect& f = in.face;
    return MedianIn(depth, in, f.left + 0.25f * f.width, f.top + 0.2f * f.height,
                    f.left + 0.75f * f.width, f.top + 0.75f * f.height);
}

}  // namespace

FocusDepths FindFocus(const DepthMap& depth, const FocusInput& in) {
    FocusDepths out;
    if (depth.width <= 0 || depth.height <= 0 || in.outputWidth <= 0 || in.outputHeight <= 0)
        return out;
    if (HasFace(in)) out.face = FaceDepth(depth, in);
    // Zero counts as no point, so the default focus of 0, 0 falls through to the face.
    const bool pointInside = in.focusX > 0 && in.focusY > 0 && in.focusX < in.outputWidth &&
                             in.focusY < in.outputHeight;
    if (pointInside) {
        // Half the patch's side: 60 for a 4000 x 3000 output, and at least 2 for tiny ones.
        const float patch = std::max(2, std::min(in.outputWidth, in.outputHeight) / 50);
        out.focus = MedianIn(depth, in, in.focusX - patch, in.focusY - patch, in.focusX + patch,
                             in.focusY + patch);
    }
    // A median of 0 is passed over like -1, since CocMap needs a positive focus.
    if (out.focus <= 0) out.focus = out.face;
    if (out.focus <= 0) {
        const float patch = std::min(in.outputWidth, in.outputHeight) / 10.0f;
        out.focus = MedianIn(depth, in, in.outputWidth / 2 - patch, in.outputHeight / 2 - patch,
                             in.outputWidth / 2 + patch, in.outputHeight / 2 + patch);
    }
    return out;
}

std::vector<float> CocMap(const DepthMap& depth, const FocusDepths& focus, const FocusInput& in,
                          int threads) {
    // Starts at 0, which means sharp, so samples skipped below need no write.
    std::vector<float> coc(depth.disparity.size(), 0.0f);
    if (focus.focus <= 0 || in.farRadius <= 0) return coc;
    const bool face = HasFace(in) && focus.face > 0;
    const float sx = static_cast<float>(in.outputWidth) / depth.width;
    const float sy = static_cast<float>(in.outputHeight) / depth.height;
    // The face's protection fades out over a margin around its box.
    const float margin = face ? 0.15f * std::max(in.face.width, in.face.height) : 1.0f;
    ParallelFor(depth.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float py = (y + 0.5f) * sy;
            for (int x = 0; x < depth.width; ++x) {
                const size_t i = static_cast<size_t>(y) * depth.width + x;
                const float d = depth.disparity[i];
                if (d < 0) continue;  // unknown: left sharp
                float r = VoalgoSignedBlurRadius(d, focus.focus, in.farRadius);
                if (face) {
                    const float px = (x + 0.5f) * sx;
                    // Largest overshoot past one of the four sides, 0 within the box.
                    const float outside =
                        std::max({in.face.left - px, px - (in.face.left + in.face.width),
                                  in.face.top - py, py - (in.face.top + in.face.height), 0.0f});
                    // A 400 x 300 box has a margin of 60 pixels, so 15 pixels outside it still
                    // leaves 0.75 of the protection.
                    const float inside = 1.0f - std::min(outside / margin, 1.0f);
                    const float own = VoalgoSignedBlurRadius(d, focus.face, in.farRadius);
                    // The radius moves only towards a smaller one, so the face's depth can sharpen
                    // a sample but not blur it further. With r = -8, own = -2 and inside = 0.75 it
                    // becomes -3.5.
                    if (inside > 0 && std::abs(own) < std::abs(r)) r += (own - r) * inside;
                }
                // The tolerance comes off the size and the sign is put back after: -3.5 with
                // tolerance 0.5 gives -3, and smaller radii than the tolerance end at 0.
                const float sharp = std::max(0.0f, std::abs(r) - in.tolerance);
                coc[i] = r < 0 ? -sharp : sharp;
            }
        }
    });
    return coc;
}

}  // namespace voalgo
