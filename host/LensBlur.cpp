/*
 * Turns blur levels into blur sizes and back. The radius at level 0 comes from a JSON file, or is
 * 60 when that is unusable; dividing a level's radius by the 4000-pixel reference width gives the
 * share, and the inverse tries every level.
 */
#include "LensBlur.h"

#include <math.h>

#include <fstream>

#include <VoalgoLensModel.h>
#include <nlohmann/json.hpp>

namespace capbokeh {

namespace {

const char kBokehParams[] = "/vendor/etc/camera/dualcam_bokeh_params_pro.json";
// The bokeh library's own default and bounds for "maxRadius".
constexpr float kDefaultRadiusAtLevel0 = 60.0f;
constexpr float kLargestRadiusAtLevel0 = 500.0f;
constexpr int kReferenceWidth = 4000;

}  // namespace

float BokehRadiusAtLevel0(const std::string& sysroot) {
    std::ifstream in(sysroot + kBokehParams);
    if (!in) return kDefaultRadiusAtLevel0;
    // With exceptions turned off, bad JSON parses to a discarded value, which fails is_object()
    // below.
    const nlohmann::json root = nlohmann::json::parse(in, nullptr, false);
    if (!root.is_object() || !root.contains("maxRadius") || !root["maxRadius"].is_number())
        return kDefaultRadiusAtLevel0;
    const double radius = root["maxRadius"].get<double>();
    return radius >= 0 && radius <= kLargestRadiusAtLevel0 ? float(radius) : kDefaultRadiusAtLevel0;
}

double BlurAtInfinity(int blurLevel, float radiusAtLevel0) {
    return double(VoalgoRadiusForLevel(blurLevel, radiusAtLevel0, kReferenceWidth)) /
           kReferenceWidth;
}

int BlurLevelForBlurAtInfinity(double share, float radiusAtLevel0) {
    int best = 0;
    double bestGap = INFINITY;
    for (int level = 0; level < kVoalgoBlurLevels; ++level) {
        // Stops are spaced by ratio: compare them on a log scale.
        const double gap = fabs(log(BlurAtInfinity(level, radiusAtLevel0) / share));
        // The strict comparison keeps the lower level on a tie, as when levels giving 0.01 and
        // 0.04 meet a share of 0.02.
        if (gap < bestGap) bestGap = gap, best = level;
    }
    return best;
}

}  // namespace capbokeh
