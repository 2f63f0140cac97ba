// Highlights: what each portrait makes of the scene's small bright lights, against
// the ideal that spreads each into a flat disc. Over the lights whose disc lies in
// the picture, off the subject and clear of the other discs: how flat the disc is
// (the spread, standard deviation over mean, of the luma inside 80% of its radius;
// 0 is flat) and how much of the light's energy survives (linear light inside the
// disc above the ring around it, over the ideal's; clipping loses it).
#include <math.h>

#include "QualityAreas.h"
#include "QualityMetrics.h"

namespace quality {

namespace {

struct DiscFigures {
    double flatness = 0;  // mean over the lights
    double energy = 0;    // sum over the lights, linear light x pixels
};

bool Measurable(const SceneData& s, size_t index) {
    const capbokeh::LightSpot& l = s.capture.lights[index];
    const double r = l.discRadius;
    if (r < 3 || l.x - r - 8 < 0 || l.y - r - 8 < 0 || l.x + r + 8 >= s.width() ||
        l.y + r + 8 >= s.height())
        return false;
    for (size_t j = 0; j < s.capture.lights.size(); ++j) {
        const capbokeh::LightSpot& o = s.capture.lights[j];
        if (j != index && hypot(o.x - l.x, o.y - l.y) < r + o.discRadius + 8) return false;
    }
    for (int y = int(l.y - r - 6); y <= int(l.y + r + 6); ++y)
        for (int x = int(l.x - r - 6); x <= int(l.x + r + 6); ++x)
            if (s.capture.mask.pixels[size_t(y) * s.width() + x] > 0) return false;
    return true;
}

DiscFigures Measure(const SceneData& s, const Luma& luma, const std::vector<size_t>& lights) {
    DiscFigures f;
    for (size_t index : lights) {
        const capbokeh::LightSpot& l = s.capture.lights[index];
        const double r = l.discRadius;
        double sum = 0, sum2 = 0, inner = 0, light = 0, ring = 0;
        size_t ringCount = 0, lightCount = 0;
        for (int y = int(l.y - r - 6); y <= int(l.y + r + 6); ++y)
            for (int x = int(l.x - r - 6); x <= int(l.x + r + 6); ++x) {
                const double d = hypot(x - l.x, y - l.y), v = luma.at(x, y);
                if (d <= 0.8 * r) {
                    sum += v;
                    sum2 += v * v;
                    ++inner;
                }
                if (d <= r + 2) {
                    light += Linear(v);
                    ++lightCount;
                } else if (d >= r + 3 && d <= r + 6) {
                    ring += Linear(v);
                    ++ringCount;
                }
            }
        const double mean = sum / inner;
        f.flatness += sqrt(std::max(0.0, sum2 / inner - mean * mean)) / std::max(1.0, mean);
        f.energy += light - double(lightCount) * (ringCount ? ring / double(ringCount) : 0);
    }
    if (!lights.empty()) f.flatness /= double(lights.size());
    return f;
}

}  // namespace

void ScoreHighlights(SceneData& s, nlohmann::json* json) {
    std::vector<size_t> lights;
    for (size_t i = 0; i < s.capture.lights.size(); ++i)
        if (Measurable(s, i)) lights.push_back(i);
    if (lights.empty()) return;
    Table table("highlights: " + std::to_string(lights.size()) +
                    " lights; disc flatness (spread of luma inside 80% of the radius, 0 flat) and energy kept against the ideal",
                "method", {"flatness", "energy_kept"});
    const DiscFigures ideal = Measure(s, LumaOf(*s.capture.ideal), lights);
    table.row("ideal", {ideal.flatness, 1.0});
    for (const auto& [name, portrait] : s.portraits) {
        const DiscFigures f = Measure(s, LumaOf(portrait), lights);
        table.row(name, {f.flatness, ideal.energy > 0 ? f.energy / ideal.energy : NAN});
    }
    table.print(stdout);
    (*json)["highlights"] = table.json();
}

}  // namespace quality
