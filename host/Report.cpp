/*
 * Turns the files a run left in its folder into one HTML string and writes it. WriteReport drives
 * everything: it reads pictures, maps and logs back from disk, has the helpers recolour or shrink
 * them, and embeds them as base64 data URIs, so the page refers to no other file. The helpers
 * share no state, only constants. The input and the portrait are required; a missing summary or
 * missing times leave a note in the page, and the other sections are left out when their files are
 * absent. Nothing is written until the whole page has been built in memory.
 */
#include "Report.h"

#include <errno.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "DepthOutput.h"
#include "ImageFiles.h"
#include "PortraitFile.h"

namespace capbokeh {

namespace fs = std::filesystem;

namespace {

// Pictures are shown at most this wide: the page stays light and loads fast.
constexpr int kShownWidth = 1600;
// Depth errors at or above this many main pixels are the hottest colour.
constexpr double kHottestErrorPixels = 2.0;

// Channels run from 0 to 255 but stay fractional, so that Blend can interpolate and Put rounds
// just once.
struct Rgb {
    double r, g, b;
};

// Picks a colour along evenly spaced stops, t running from 0 at the first to 1 at the last. With 5
// stops, t = 0.6 scales to 2.4: stop 2 plus 0.4 of the way to stop 3. It needs at least two stops.
Rgb Blend(const Rgb* stops, int count, double t) {
    t = std::clamp(t, 0.0, 1.0) * (count - 1);
    // Capped at the last segment: t = 1 gives the segment's end (f = 1) instead of reading a stop
    // past the array.
    const int i = std::min(count - 2, int(t));
    const double f = t - i;
    return {stops[i].r + f * (stops[i + 1].r - stops[i].r),
            stops[i].g + f * (stops[i + 1].g - stops[i].g),
            stops[i].b + f * (stops[i + 1].b - stops[i].b)};
}

// The index counts pixels, not bytes, and the picture must have three channels. There is no
// clamping here; a blend of stops within 0 to 255 stays within that range.
void Put(Picture* picture, size_t i, Rgb c) {
    picture->pixels[3 * i] = uint8_t(lround(c.r));
    picture->pixels[3 * i + 1] = uint8_t(lround(c.g));
    picture->pixels[3 * i + 2] = uint8_t(lround(c.b));
}

// Far is deep blue, near is warm yellow; unknown is black.
Picture DepthColours(const Picture& depth) {
    static const Rgb kStops[] = {
        {30, 20, 90}, {40, 90, 170}, {40, 170, 160}, {150, 210, 80}, {250, 230, 60}};
    Picture out(depth.width, depth.height, 3);
    // Dividing by the channel count gives the number of pixels, and just the first channel is
    // read, so grey and RGB depth pictures both work.
    for (size_t i = 0; i < depth.pixels.size() / depth.channels; ++i) {
        const uint8_t v = depth.pixels[i * depth.channels];
        // 0 is reserved for unknown and bypasses the scale. A value of 204 gives t = 0.8, position
        // 3.2 on the stops, and so the colour (170, 214, 76).
        Put(&out, i, v == 0 ? Rgb{0, 0, 0} : Blend(kStops, 5, v / 255.0));
    }
    return out;
}

// The figures have different denominators: the mean and withinOnePixel cover samples known in both
// maps, unknown covers all that the truth knows. With 100 truth samples, 20 of them missing from
// the map and 60 within a pixel, withinOnePixel is 60/80 = 0.75 and unknown is 0.2.
struct DepthError {
    Picture heat;
    double meanPixels = 0;
    double withinOnePixel = 0;  // share of the known samples
    double unknown = 0;         // share of the truth's known samples the map left unknown
};

// |disparity - truth| in main pixels: black is exact, red and then white are wrong,
// grey is unknown in the map.
DepthError ErrorAgainstTruth(const Picture16& disparity, const Picture16& truth) {
    static const Rgb kStops[] = {{10, 10, 30}, {40, 120, 200}, {240, 200, 40}, {230, 40, 30}};
    DepthError error;
    error.heat = Picture(truth.width, truth.height, 3);
    size_t known = 0, within = 0, missing = 0, total = 0;
    double sum = 0;
    // One index serves both maps, so they must have the same size; WriteReport compares the sizes
    // before it calls.
    for (size_t i = 0; i < truth.pixels.size(); ++i) {
        // Where the truth itself has no value there is nothing to compare: the pixel turns white
        // and enters none of the counts.
        if (truth.pixels[i] == 0) {
            Put(&error.heat, i, {255, 255, 255});
            continue;
        }
        ++total;
        if (disparity.pixels[i] == 0) {
            ++missing;
            Put(&error.heat, i, {128, 128, 128});
            continue;
        }
        // Both maps store disparity multiplied by kDisparityScale; dividing the difference by it
        // gives main pixels.
        const double e =
            fabs(double(disparity.pixels[i]) - truth.pixels[i]) / double(kDisparityScale);
        ++known;
        sum += e;
        within += e <= 1.0;
        // An error of 1 px is half of the hottest value, t = 0.5, which falls midway between blue
        // and yellow: (140, 160, 120). From 2 px upwards Blend clamps to red.
        Put(&error.heat, i, Blend(kStops, 4, e / kHottestErrorPixels));
    }
    // With no sample known in both maps the figures stay 0 rather than becoming 0/0.
    if (known) {
        error.meanPixels = sum / double(known);
        error.withinOnePixel = double(within) / double(known);
    }
    if (total) error.unknown = double(missing) / double(total);
    return error;
}

// Shrinks to the page's width and keeps the proportions, 4000x3000 becoming 1600x1200; narrower
// pictures are never enlarged. The height is held at 1 or more so that a very flat picture keeps a
// row.
Picture Shown(Picture picture) {
    if (picture.width <= kShownWidth) return picture;
    const int height = std::max(1, int(lround(double(picture.height) * kShownWidth / picture.width)));
    return Resize(picture, kShownWidth, height);
}

std::string JpegUri(const Picture& picture) {
    return "data:image/jpeg;base64," + Base64(EncodeJpeg(ToRgb(Shown(picture)), 88));
}
// PNG is lossless, so the colours of the depth and error maps reach the page as computed, apart
// from the resampling in Shown.
std::string PngUri(const Picture& picture) {
    return "data:image/png;base64," + Base64(EncodePng(Shown(picture)));
}

// Covers element text and double-quoted attributes; a single quote passes through unchanged. Text
// read from files goes through here before it enters the page.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// A file that is missing or cannot be opened reads as an empty string, not an error; the summary
// and Times rely on that.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes a share from 0 to 1: 0.756 becomes "75.6%".
std::string Percent(double share) {
    char text[16];
    snprintf(text, sizeof(text), "%.1f%%", 100 * share);
    return text;
}

std::string Fixed(double value, int digits) {
    char text[32];
    snprintf(text, sizeof(text), "%.*f", digits, value);
    return text;
}

// Timings the log lines carry: the program's phases and the plugin's detectors.
std::vector<std::pair<std::string, std::string>> Times(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> times;
    std::istringstream run(ReadText(folder + "/run.log"));
    // The first group is greedy, so the split falls at the last " in N ms" of a line. "capbokeh:
    // request 1/1 (object 1, frame 1): processRequest 0 in 850 ms, ret:0" gives the time "850 ms"
    // and, with the tail joined on, the name "request 1/1 (object 1, frame 1): processRequest 0,
    // ret:0". RequestLine in Session.cpp must keep that shape.
    static const std::regex kPhase(R"(^capbokeh: (.*) in ([0-9]+ ms)(.*)$)");
    for (std::string line; std::getline(run, line);) {
        std::smatch m;
        if (std::regex_match(line, m, kPhase)) times.push_back({m[1].str() + m[3].str(), m[2]});
    }
    std::istringstream offline(ReadText(folder + "/offline.log"));
    // These two are searched for within a line, since log lines may carry a prefix. The detector's
    // name is the last bracketed text, and trailing white space is allowed.
    static const std::regex kDetector(R"(PERFORMANCE END.*ACTUAL\[([0-9.]+)\].*\[([^\]]*)\]\s*$)");
    static const std::regex kTimeout(
        R"(PERFORMANCE TIME OUT ERROR.*FORECAST\[([0-9]+)\]EXCEED\[([0-9]+)\]MS\[([^\]]*)\])");
    for (std::string line; std::getline(offline, line);) {
        std::smatch m;
        if (std::regex_search(line, m, kDetector)) {
            times.push_back({m[2], m[1].str() + " ms"});
        } else if (std::regex_search(line, m, kTimeout)) {
            // FORECAST[30]EXCEED[45]MS[name] becomes the row "name (over its 30 ms forecast)" with
            // the time "45 ms".
            times.push_back({m[3].str() + " (over its " + m[1].str() + " ms forecast)",
                             m[2].str() + " ms"});
        }
    }
    return times;
}

// The portrait lies exactly over the input and is clipped from the left. The 50% here equals the
// slider's starting value, so the page looks right before the script runs.
const char kStyle[] = R"(
body { font: 15px/1.4 system-ui, sans-serif; margin: 24px; background: #f4f4f2; color: #222; }
h1 { font-size: 22px; margin: 0 0 4px; } h2 { font-size: 17px; margin: 28px 0 8px; }
.pair { display: flex; gap: 16px; flex-wrap: wrap; } .pair figure { flex: 1 1 420px; margin: 0; }
img { max-width: 100%; display: block; } figcaption { color: #555; font-size: 13px; }
.slider { position: relative; display: inline-block; max-width: 100%; }
.slider img { width: 100%; } figure { margin: 0; }
.slider .after { position: absolute; top: 0; left: 0; clip-path: inset(0 0 0 50%); }
.slider input { width: 100%; }
code, pre { background: #e8e8e4; padding: 2px 4px; } pre { padding: 8px; overflow-x: auto; }
table { border-collapse: collapse; } td, th { padding: 2px 12px 2px 0; text-align: left; }
.legend { height: 12px; max-width: 420px; }
)";

// The slider's value becomes the left inset of the portrait: at 30 it shows from 30% of the width
// rightwards. After loading, the body's data-images attribute holds how many images were decoded.
const char kScript[] = R"(
const slider = document.getElementById('slider');
const after = document.querySelector('.slider .after');
function place() { after.style.clipPath = 'inset(0 0 0 ' + slider.value + '%)'; }
slider.addEventListener('input', place);
place();
window.addEventListener('load', () => {
  const shown = Array.from(document.images).filter(i => i.complete && i.naturalWidth > 0);
  document.body.dataset.images = String(shown.length);
});
)";

}  // namespace

void WriteReport(OutputFolder& folder) {
    const std::string dir = folder.path();
    auto has = [&](const char* name) { return fs::exists(folder / name); };
    if (!has("input.jpg") || !has("portrait.jpg"))
        throw HostError(dir + " holds no input.jpg and portrait.jpg: run demo or run into it first");
    const Picture input = ReadPicture(folder / "input.jpg");
    const Picture portrait = ReadJpeg(folder / "portrait.jpg");

    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         << "<title>capbokeh report</title><style>" << kStyle << "</style></head><body>\n";
    page << "<h1>capbokeh portrait</h1><p>" << Escaped(dir) << "</p>\n";

    // summary.txt can hold a line per request; the page shows the first one.
    std::istringstream summaries(ReadText(folder / "summary.txt"));
    std::string summary;
    std::getline(summaries, summary);
    page << "<h2>Summary</h2><p><code>"
         << Escaped(summary.empty() ? "no summary came back" : summary) << "</code></p>\n";

    page << "<h2>Input and portrait</h2><div class=\"slider\"><img class=\"before\" alt=\"input\" "
         << "src=\"" << JpegUri(input) << "\"><img class=\"after\" alt=\"portrait\" src=\""
         << JpegUri(portrait) << "\"><input id=\"slider\" type=\"range\" min=\"0\" max=\"100\" "
         << "value=\"50\" aria-label=\"input left, portrait right\"></div>"
         << "<p>Left of the line the input, right of it the portrait.</p>\n";

    std::optional<Picture16> disparity;
    if (has("disparity.png")) disparity = ReadPng16(folder / "disparity.png");
    if (has("depth.png")) {
        page << "<h2>Depth</h2><figure><img alt=\"depth map\" src=\""
             << PngUri(DepthColours(ReadPng(folder / "depth.png"))) << "\">"
             << "<figcaption>Near is yellow, far is blue, unknown is black.</figcaption>"
             << "</figure>\n";
    }
    if (disparity && has("truth.png")) {
        const Picture16 truth = ReadPng16(folder / "truth.png");
        // Maps of different sizes cannot be compared sample by sample, so the section is left out.
        if (truth.width == disparity->width && truth.height == disparity->height) {
            const DepthError error = ErrorAgainstTruth(*disparity, truth);
            page << "<h2>Depth error against the truth</h2><figure><img alt=\"depth error\" src=\""
                 << PngUri(error.heat) << "\"><figcaption>|disparity &minus; truth| in main pixels: "
                 << "black 0, blue, yellow, red " << Fixed(kHottestErrorPixels, 0)
                 << " or more; grey unknown. Mean " << Fixed(error.meanPixels, 2) << " px, "
                 << Percent(error.withinOnePixel) << " within 1 px, " << Percent(error.unknown)
                 << " unknown.</figcaption></figure>\n";
        }
    }
    if (has("ideal.jpg")) {
        page << "<h2>Portrait and the ideal lens</h2><div class=\"pair\"><figure><img "
             << "alt=\"portrait\" src=\"" << JpegUri(portrait)
             << "\"><figcaption>portrait</figcaption></figure><figure><img alt=\"ideal\" src=\""
             << JpegUri(ReadPicture(folder / "ideal.jpg"))
             << "\"><figcaption>the ideal thin lens</figcaption></figure></div>\n";
    }

    const auto times = Times(dir);
    page << "<h2>Times</h2>";
    if (times.empty()) {
        page << "<p>No times in run.log or offline.log.</p>\n";
    } else {
        page << "<table>";
        for (const auto& [what, time] : times)
            page << "<tr><td>" << Escaped(what) << "</td><td>" << Escaped(time) << "</td></tr>";
        page << "</table>\n";
    }
    if (has("capture.json")) {
        std::string capture = ReadText(folder / "capture.json");
        try {
            // Indents the JSON for reading. If it does not parse, the assignment never happens and
            // the text is shown as it was read.
            capture = nlohmann::json::parse(capture).dump(2);
        } catch (const nlohmann::json::exception&) {
        }
        page << "<h2>Capture</h2><pre>" << Escaped(capture) << "</pre>\n";
    }
    // The script comes last in the body because it looks up the slider and the portrait as soon as
    // it runs.
    page << "<script>" << kScript << "</script></body></html>\n";

    const std::string html = page.str();
    folder.write("report.html", [&](const std::string& path) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << html;
        // Flushing before the test brings a full disk to light here, where it can still be thrown,
        // and not in the destructor.
        out.flush();
        if (!out) throw HostError("cannot write " + path + ": " + strerror(errno));
    });
}

}  // namespace capbokeh
