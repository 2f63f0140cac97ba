// bench_quality: the reference libraries (and the comparators beside them) on every
// built-in scene, against what only the scene knows: its true disparity, its ideal
// portrait and its HDR target. One set of tables a scene; --json FILE writes the same
// figures for a later run to compare.
//
//   bench_quality [--size WxH] [--scene NAME ...] [--aux-offset PX] [--aux-roll DEG]
//                 [--depth-only] [--pictures DIR] [--json FILE]
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ImageFiles.h"
#include "QualityAreas.h"
#include "SyntheticScene.h"
#include "scenes/SceneCatalog.h"

namespace {

const char kUsage[] =
    "usage: bench_quality [--size WxH] [--scene NAME ...] [--aux-offset PX] [--aux-roll DEG]\n"
    "                     [--depth-only] [--pictures DIR] [--json FILE]\n"
    "  --size WxH        picture size of the scenes (default 4000x3000)\n"
    "  --scene NAME      score this scene (repeatable; default every scene)\n"
    "  --aux-offset PX   the aux camera this much lower (main pixels at 4000 wide)\n"
    "                    instead of each scene's own offset\n"
    "  --aux-roll DEG    the aux camera rolled this much instead of each scene's own roll\n"
    "  --depth-only      score the depth alone (no ideal portrait, bokeh, highlights, HDR)\n"
    "  --pictures DIR    write pictures to look at (the depth maps and where they are wrong)\n"
    "  --json FILE       also write the figures as JSON\n";

int Usage(const std::string& message) {
    fprintf(stderr, "bench_quality: %s\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    capbokeh::Size size{4000, 3000};
    std::vector<std::string> names;
    std::string jsonPath;
    capbokeh::SceneOptions options;
    bool depthOnly = false;
    std::string picturesDir;
    auto number = [](const char* text, double* value) {
        char* end = nullptr;
        *value = strtod(text, &end);
        return end != text && *end == '\0' && std::isfinite(*value);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-h" || arg == "--help") {
            fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--size" && hasValue) {
            if (!capbokeh::ParseSize(argv[++i], &size.width, &size.height))
                return Usage(std::string("--size: \"") + argv[i] + "\" is not a size WxH");
        } else if (arg == "--scene" && hasValue) {
            names.push_back(argv[++i]);
            if (!capbokeh::scenes::FindScene(names.back()))
                return Usage("--scene: \"" + names.back() + "\" is not a scene");
        } else if ((arg == "--aux-offset" || arg == "--aux-roll") && hasValue) {
            double value = 0;
            if (!number(argv[++i], &value))
                return Usage(arg + ": \"" + argv[i] + "\" is not a number");
            (arg == "--aux-offset" ? options.auxOffsetPx : options.auxRollDeg) = value;
        } else if (arg == "--pictures" && hasValue) {
            picturesDir = argv[++i];
        } else if (arg == "--depth-only") {
            depthOnly = true;
        } else if (arg == "--json" && hasValue) {
            jsonPath = argv[++i];
        } else {
            return Usage("unexpected argument \"" + arg + "\"");
        }
    }
    if (names.empty())
        for (const auto& entry : capbokeh::scenes::SceneCatalog()) names.push_back(entry.name);

    nlohmann::json root;
    root["size"] = std::to_string(size.width) + "x" + std::to_string(size.height);
    if (options.auxOffsetPx) root["auxOffsetPx"] = *options.auxOffsetPx;
    if (options.auxRollDeg) root["auxRollDeg"] = *options.auxRollDeg;
    options.main = size;
    options.ideal = !depthOnly;
    root["scenes"] = nlohmann::json::object();
    for (const std::string& name : names) {
        quality::SceneData scene;
        try {
            options.scene = name;
            scene = quality::LoadScene(options);
            scene.picturesDir = picturesDir;
        } catch (const std::exception& error) {
            fprintf(stderr, "bench_quality: %s\n", error.what());
            return 1;
        }
        printf("== %s %ux%u ==\n\n", name.c_str(), size.width, size.height);
        nlohmann::json figures = nlohmann::json::object();
        quality::Table times("time of each stage, ms", "stage", {"ms"});
        times.row("render frames", {scene.renderMs});
        if (!depthOnly) times.row("render ideal", {scene.idealMs});
        quality::ScoreDepth(scene, &figures, &times);
        if (!depthOnly) {
            quality::ScoreBokeh(scene, &figures, &times);
            quality::ScoreHighlights(scene, &figures);
            quality::ScoreHdr(scene, &figures, &times);
        }
        times.print(stdout);
        figures["time"] = times.json();
        root["scenes"][name] = figures;
        fflush(stdout);
    }
    if (!jsonPath.empty()) {
        std::ofstream out(jsonPath, std::ios::binary | std::ios::trunc);
        out << root.dump(2) << "\n";
        out.flush();
        if (!out) {
            fprintf(stderr, "bench_quality: cannot write %s: %s\n", jsonPath.c_str(), strerror(errno));
            return 1;
        }
    }
    return 0;
}
