// bench_quality: the reference libraries (and the comparators beside them) on every
// built-in scene, against what only the scene knows: its true disparity, its ideal
// portrait and its HDR target. One set of tables a scene; --json FILE writes the same
// figures for a later run to compare.
//
//   bench_quality [--size WxH] [--scene NAME ...] [--handheld] [--aux-offset PX]
//                 [--aux-roll DEG] [--area NAME ...] [--json FILE] [--pictures DIR]
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ImageFiles.h"
#include "QualityAreas.h"
#include "SyntheticScene.h"
#include "scenes/SceneCatalog.h"

namespace {

const char kUsage[] =
    "usage: bench_quality [--size WxH] [--scene NAME ...] [--handheld] [--aux-offset PX]\n"
    "                     [--aux-roll DEG] [--area NAME ...] [--json FILE] [--pictures DIR]\n"
    "  --size WxH      picture size of the scenes (default 4000x3000)\n"
    "  --scene NAME    score this scene (repeatable; default every scene)\n"
    "  --handheld      shake the later frames and move a ball between them\n"
    "  --aux-offset PX the aux camera this much lower (main pixels at 4000 wide)\n"
    "                  instead of each scene's own offset\n"
    "  --aux-roll DEG  the aux camera rolled this much instead of each scene's own roll\n"
    "  --area NAME     score only this area: depth, bokeh, highlights, hdr (repeatable;\n"
    "                  default all; bokeh and highlights need depth and the ideal)\n"
    "  --json FILE     also write the figures as JSON\n"
    "  --pictures DIR  write the pictures the areas make into DIR\n";

// Serves both as the list --area is checked against and as the default set when none is given.
// main compares the same spellings again when it runs each area, so a new area needs its name here
// and a call there.
const char* const kAreas[] = {"depth", "bokeh", "highlights", "hdr"};

// Gives back 2, so that a bad command line can end main with this call's result and differ from
// the 1 of a scene that fails to load or a JSON file that cannot be written.
int Usage(const std::string& message) {
    fprintf(stderr, "bench_quality: %s\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

// Checks the whole command line before any scene renders, adds the areas that others depend on,
// then loads, scores and prints one scene at a time. The JSON gathers in root and is written once
// after the last scene, so a scene that fails to load ends the run before the file is opened.
int main(int argc, char** argv) {
    capbokeh::Size size{4000, 3000};
    std::vector<std::string> names, areas;
    std::string jsonPath, picturesDir;
    bool handheld = false;
    // Empty means the option was not given, which keeps each scene's own value; a given 0 is an
    // override like any other number.
    std::optional<double> auxOffsetPx, auxRollDeg;
    auto number = [](const char* text, std::optional<double>* value) {
        char* end = nullptr;
        const double v = strtod(text, &end);
        // The whole text has to be one finite number: "" leaves end at text, "12px" stops at the
        // p, and "inf" or "nan" parse but are refused here. *value then stays as it was.
        if (end == text || *end != '\0' || !std::isfinite(v)) return false;
        *value = v;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last matches no branch that reads one and ends as
        // an unexpected argument, so argv[++i] stays below argc.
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
        } else if (arg == "--handheld") {
            handheld = true;
        } else if ((arg == "--aux-offset" || arg == "--aux-roll") && hasValue) {
            if (!number(argv[++i], arg == "--aux-offset" ? &auxOffsetPx : &auxRollDeg))
                return Usage(arg + ": \"" + argv[i] + "\" is not a number");
        } else if (arg == "--area" && hasValue) {
            areas.push_back(argv[++i]);
            if (std::find(std::begin(kAreas), std::end(kAreas), areas.back()) == std::end(kAreas))
                return Usage("--area: \"" + areas.back() + "\" is not an area");
        } else if (arg == "--json" && hasValue) {
            jsonPath = argv[++i];
        } else if (arg == "--pictures" && hasValue) {
            picturesDir = argv[++i];
        } else {
            return Usage("unexpected argument \"" + arg + "\"");
        }
    }
    if (names.empty())
        for (const auto& entry : capbokeh::scenes::SceneCatalog()) names.push_back(entry.name);
    if (areas.empty()) areas.assign(std::begin(kAreas), std::end(kAreas));
    // Captures areas by reference, so it also sees the entries pushed just below.
    auto scored = [&](const char* area) {
        return std::find(areas.begin(), areas.end(), area) != areas.end();
    };
    // The bokeh area blurs with the depth library's map; highlights read its portraits.
    if (scored("highlights") && !scored("bokeh")) areas.push_back("bokeh");
    // Has to follow the highlights check: "--area highlights" alone first adds bokeh, which then
    // adds depth here. The order inside areas does not matter, as the scoring calls below run in a
    // fixed order.
    if (scored("bokeh") && !scored("depth")) areas.push_back("depth");

    nlohmann::json root;
    root["size"] = std::to_string(size.width) + "x" + std::to_string(size.height);
    root["handheld"] = handheld;
    if (auxOffsetPx) root["auxOffsetPx"] = *auxOffsetPx;
    if (auxRollDeg) root["auxRollDeg"] = *auxRollDeg;
    root["scenes"] = nlohmann::json::object();
    for (const std::string& name : names) {
        quality::SceneData scene;
        try {
            capbokeh::SceneOptions options;
            options.scene = name;
            options.main = size;
            options.handheld = handheld;
            // Highlights reads the ideal too but needs no test of its own, because asking for it
            // has already put bokeh into areas.
            options.ideal = scored("bokeh");
            options.auxOffsetPx = auxOffsetPx;
            options.auxRollDeg = auxRollDeg;
            scene = quality::LoadScene(options);
        } catch (const std::exception& error) {
            fprintf(stderr, "bench_quality: %s\n", error.what());
            return 1;
        }
        scene.picturesDir = picturesDir;
        printf("== %s%s %ux%u ==\n\n", name.c_str(), handheld ? " hand-held" : "", size.width,
               size.height);
        nlohmann::json figures = nlohmann::json::object();
        // Starts with the two render times, then is handed to the areas that add their own rows,
        // which is why it is printed and stored only after the last of them.
        quality::Table times("time of each stage, ms", "stage", {"ms"});
        times.row("render frames", {scene.renderMs});
        times.row("render ideal", {scene.idealMs});
        if (scored("depth")) quality::ScoreDepth(scene, &figures, &times);
        if (scored("bokeh")) quality::ScoreBokeh(scene, &figures, &times);
        if (scored("highlights")) quality::ScoreHighlights(scene, &figures);
        if (scored("hdr")) quality::ScoreHdr(scene, &figures, &times);
        times.print(stdout);
        figures["time"] = times.json();
        // Keyed by name, so a scene given twice is scored and printed twice but keeps only its
        // last figures here.
        root["scenes"][name] = figures;
        // Standard output to a pipe or file is buffered in blocks; this shows a scene's tables
        // before the next render starts.
        fflush(stdout);
    }
    if (!jsonPath.empty()) {
        std::ofstream out(jsonPath, std::ios::binary | std::ios::trunc);
        out << root.dump(2) << "\n";
        // Pushes the buffered text out first, so the one test below catches a failed open and a
        // failed write alike.
        out.flush();
        if (!out) {
            fprintf(stderr, "bench_quality: cannot write %s: %s\n", jsonPath.c_str(), strerror(errno));
            return 1;
        }
    }
    return 0;
}
