// Depth: the share of pixels whose disparity is more than 1, 2 and 4 main pixels
// off the scene's truth (holes count as wrong), over the whole picture, the
// subject, the background and a 16-pixel band either side of the subject's outline.
// Methods: the depth library, and StereoSGBM on the rectified pair when OpenCV is at
// hand (bench only, never the libraries or the tests).
#include <string.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "DepthOutput.h"
#include "ImageFiles.h"
#include "QualityAreas.h"
#include "QualityMetrics.h"
#include "VoalgoCaptureDepth.h"
#include "calibration_blob.h"

#ifdef CAPBOKEH_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace quality {

namespace {

using capbokeh::Picture16;

// The depth library as the plugin calls it; its map also feeds the bokeh area.
Picture16 LibraryDepth(SceneData& s, double* ms) {
    static const std::string json = ParamFile("dualcam_depth_params_pro.json");
    AlgoDepthLaunchParams launch{};
    launch.jsonPath = json.c_str();
    launch.calibData = s.calibration.data();
    launch.calibLength = int32_t(s.calibration.size());
    launch.mainWidth = s.width();
    launch.mainHeight = s.height();
    launch.auxWidth = int32_t(s.aux.width());
    launch.auxHeight = int32_t(s.aux.height());
    launch.enable = 1;
    void* handle = nullptr;
    s.libraryDepth = HostImage(capbokeh::kFormatY16, uint32_t(s.width()), uint32_t(s.height()));
    AlgoMultiCams::VoImage depth = ToVoImage(s.libraryDepth);
    depth.plane[0] += VOALGO_DEPTH_RESERVED_BYTES;
    const auto start = std::chrono::steady_clock::now();
    if (VoalgoCaptureDepthLaunch(&handle, launch) != AlgoMultiCams::VOALGO_OK) return {};
    AlgoMultiCams::VoImage main = ToVoImage(s.main()), aux = ToVoImage(s.aux);
    AlgoDepthInitParams init{};
    init.mainImage = &main;
    init.auxImage = &aux;
    init.focusX = s.focusX;
    init.focusY = s.focusY;
    init.faceRect = s.face;
    init.blurLevel = s.blurLevel;
    init.iso = s.capture.capture.iso;
    init.focusDistCm = s.capture.capture.focusDistanceCm;
    AlgoDepthParams params{&depth, &s.libraryDepthSize};
    int result = VoalgoCaptureDepthInit(&handle, init);
    if (result == AlgoMultiCams::VOALGO_OK) result = VoalgoCaptureDepthProc(&handle, params);
    VoalgoCaptureDepthDeinit(&handle);
    VoalgoCaptureDepthDestory(&handle);
    *ms = MillisecondsSince(start);
    if (result != AlgoMultiCams::VOALGO_OK || s.libraryDepthSize <= 0) return {};
    const capbokeh::DepthOutput map =
        capbokeh::ReadDepthMap(depth.plane[0], size_t(s.libraryDepthSize));
    s.libraryDisparity = capbokeh::DisparityPicture(map, uint32_t(s.width()), uint32_t(s.height()));
    return s.libraryDisparity;
}

#ifdef CAPBOKEH_BENCH_OPENCV
// What the depth library searches, as it works it out from its parameter file and
// the calibration: the matching width and thread count, and the disparities from 0
// to the nearest point in focus (or a share of the width without one), in matching
// pixels.
struct LibrarySearch {
    int matchWidth, matchHeight, disparities, threads;
};

LibrarySearch SearchOf(const SceneData& s, const VoDepthCalibration& c) {
    const std::string params = ParamFile("dualcam_depth_params_pro.json");
    LibrarySearch out;
    out.matchWidth = std::min(s.width(), int(ReadJsonNumber(params, "matchWidth", 480)));
    out.matchHeight = int(std::lround(double(s.height()) * out.matchWidth / s.width()));
    out.threads = int(ReadJsonNumber(params, "threads", 4));
    const int cap = int(ReadJsonNumber(params, "maxDisparity", 0));
    const double calibWidth = c.calibWidth > 0 ? c.calibWidth : s.width();
    int limit = int(std::ceil(ReadJsonNumber(params, "searchShare", 0.25) * out.matchWidth));
    if (c.nearestMm > 0 && c.baselineMm > 0 && c.focalLengthPx > 0)
        limit = int(std::ceil(c.focalLengthPx * c.baselineMm / c.nearestMm * out.matchWidth /
                              calibWidth)) + 2;
    if (cap > 0) limit = std::min(limit, cap - 1);
    limit = std::clamp(limit, 1, out.matchWidth - 8);
    out.disparities = limit + 1;
    return out;
}

// StereoSGBM (3-way) on the pair rectified by the calibration (the aux picture brought
// onto main's rows at infinity), at the depth library's matching size, range and
// thread count. Timed from the resizes on, as a rig's maps are worked out once.
Picture16 StereoSgbm(SceneData& s, double* ms) {
    VoDepthCalibration c;
    memcpy(&c, s.calibration.data(), sizeof(c));
    const LibrarySearch search = SearchOf(s, c);
    const int matchWidth = search.matchWidth, matchHeight = search.matchHeight;
    const double k = c.auxScale * c.calibWidth / s.aux.width(), t = c.auxRollDeg * M_PI / 180;
    const double cx = c.calibWidth / 2.0, cy = c.calibHeight / 2.0;
    // The aux brought to the matching scale first (no aliasing), then each matching
    // pixel takes the aux pixel that sees the same point at infinity (pixel centres
    // at whole numbers in every grid).
    const double grid = double(c.calibWidth) / matchWidth;
    const cv::Size auxMid(int(std::lround(s.aux.width() * k / grid)),
                          int(std::lround(s.aux.height() * k / grid)));
    const double rx = double(auxMid.width) / s.aux.width(), ry = double(auxMid.height) / s.aux.height();
    cv::Mat mapX(matchHeight, matchWidth, CV_32FC1), mapY(matchHeight, matchWidth, CV_32FC1);
    for (int y = 0; y < matchHeight; ++y)
        for (int x = 0; x < matchWidth; ++x) {
            const double mx = (x + 0.5) * grid - 0.5 - cx, my = (y + 0.5) * grid - 0.5 - cy;
            const double ux = cos(t) * mx + sin(t) * my, uy = -sin(t) * mx + cos(t) * my;
            mapX.at<float>(y, x) = float(((ux + cx - c.auxOffsetX) / k + 0.5) * rx - 0.5);
            mapY.at<float>(y, x) = float(((uy + cy - c.auxOffsetY) / k + 0.5) * ry - 0.5);
        }
    cv::Mat auxLuma(int(s.aux.height()), int(s.aux.width()), CV_8UC1, s.aux.plane(0), s.aux.stride());
    cv::Mat mainLuma(s.height(), s.width(), CV_8UC1, s.main().plane(0), s.main().stride());
    cv::setNumThreads(search.threads);
    const auto start = std::chrono::steady_clock::now();
    cv::Mat left, auxSmall, right, disparity;
    cv::resize(mainLuma, left, cv::Size(matchWidth, matchHeight), 0, 0, cv::INTER_AREA);
    cv::resize(auxLuma, auxSmall, auxMid, 0, 0, cv::INTER_AREA);
    cv::remap(auxSmall, right, mapX, mapY, cv::INTER_LINEAR);
    cv::Ptr<cv::StereoSGBM> sgbm = cv::StereoSGBM::create(
        0, 16 * ((search.disparities + 15) / 16), 5, 8 * 25, 32 * 25, 1, 0, 5, 100, 1,
        cv::StereoSGBM::MODE_SGBM_3WAY);
    sgbm->compute(left, right, disparity);
    *ms = MillisecondsSince(start);
    printf("stereo_sgbm: %d disparities at %dx%d on %d threads\n\n",
           16 * ((search.disparities + 15) / 16), matchWidth, matchHeight, search.threads);
    const double toMain = double(s.width()) / matchWidth;
    Picture16 out(s.width(), s.height());
    for (int y = 0; y < s.height(); ++y) {
        const int16_t* row = disparity.ptr<int16_t>(std::min(matchHeight - 1, y * matchHeight / s.height()));
        for (int x = 0; x < s.width(); ++x) {
            const int16_t d = row[std::min(matchWidth - 1, x * matchWidth / s.width())];
            out.at(x, y) = d <= 0 ? 0 : uint16_t(std::clamp(std::lround(d * toMain), 1l, 65535l));
        }
    }
    return out;
}
#endif

// Pictures to look at: the main picture, the truth and each estimate (near is bright,
// on the truth's scale) and where it is wrong over the dimmed main picture: yellow 1
// to 2 pixels off, red more than 2 too near, cyan more than 2 too far (brighter the
// further off), blue a hole.
void WriteDepthPictures(SceneData& s, const std::string& method, const Picture16& estimate) {
    std::filesystem::create_directories(s.picturesDir);
    const std::string stem = s.picturesDir + "/" + s.name + (s.handheld ? "_handheld" : "") + "-";
    const std::vector<uint16_t>& truth = s.capture.truth.pixels;
    const int top = std::max(16, int(*std::max_element(truth.begin(), truth.end())));
    auto gray = [&](const Picture16& p) {
        capbokeh::Picture out(p.width, p.height, 1);
        for (size_t i = 0; i < p.pixels.size(); ++i)
            out.pixels[i] = uint8_t(std::min(255, int(p.pixels[i]) * 255 / top));
        return out;
    };
    if (method == "capture_depth") {
        capbokeh::WritePng(stem + "truth.png", gray(s.capture.truth));
        capbokeh::WriteJpeg(stem + "main.jpg", s.capture.mains.front());
    }
    capbokeh::WritePng(stem + method + "-disparity.png", gray(estimate));
    capbokeh::Picture error(s.width(), s.height(), 3);
    for (int y = 0; y < s.height(); ++y) {
        const uint8_t* luma = s.main().plane(0) + size_t(y) * s.main().stride();
        for (int x = 0; x < s.width(); ++x) {
            const size_t i = size_t(y) * s.width() + x;
            const int d = estimate.pixels.empty() ? 0 : estimate.pixels[i];
            const int off = d - int(truth[i]);  // sixteenths of a pixel
            const uint8_t base = uint8_t(luma[x] / 3);
            const uint8_t strong = uint8_t(std::clamp(128 + std::abs(off) * 127 / (16 * 8), 0, 255));
            uint8_t rgb[3] = {base, base, base};
            if (d == 0) {
                rgb[0] = rgb[1] = 0, rgb[2] = 255;
            } else if (off > 32) {
                rgb[0] = strong, rgb[1] = rgb[2] = 0;
            } else if (off < -32) {
                rgb[0] = 0, rgb[1] = rgb[2] = strong;
            } else if (std::abs(off) > 16) {
                rgb[0] = rgb[1] = 160, rgb[2] = 0;
            }
            std::copy(rgb, rgb + 3, error.row(y) + 3 * x);
        }
    }
    capbokeh::WritePng(stem + method + "-error.png", error);
}

struct DepthMethod {
    const char* name;
    // Returns the estimate at main size; ms: the time of the method's own work.
    std::function<Picture16(SceneData&, double* ms)> run;
};

constexpr int kTimedRuns = 3;

// The methods compared; a comparator adds its entry here.
std::vector<DepthMethod> Methods() {
    return {
        {"capture_depth", LibraryDepth},
#ifdef CAPBOKEH_BENCH_OPENCV
        {"stereo_sgbm", StereoSgbm},
#endif
    };
}

}  // namespace

void ScoreDepth(SceneData& s, nlohmann::json* json, Table* times) {
    const std::pair<const char*, const Region*> regions[] = {
        {"all", &s.regions.all},
        {"subject", &s.regions.subject},
        {"background", &s.regions.background},
        {"outline band", &s.regions.outline}};
    Table table("depth: share of pixels off by more than 1, 2, 4 main pixels (holes count as wrong), %",
                "method / region", {">1px", ">2px", ">4px", "holes"});
    bool first = true;
    double firstMs = NAN;
    for (const DepthMethod& method : Methods()) {
        // The fastest of a few runs: the machine may be shared.
        double ms = NAN;
        Picture16 estimate;
        for (int run = 0; run < kTimedRuns; ++run) {
            double runMs = NAN;
            estimate = method.run(s, &runMs);
            if (!(ms <= runMs)) ms = runMs;
        }
        times->row(std::string("depth ") + method.name, {ms});
        if (first) firstMs = ms;
        if (!first && firstMs > 0 && ms > 0)
            printf("depth time, %s over %s: %.2f\n\n", Methods().front().name, method.name, firstMs / ms);
        first = false;
        if (!s.picturesDir.empty()) WriteDepthPictures(s, method.name, estimate);
        for (const auto& [name, region] : regions) {
            size_t n = 0, holes = 0, wrong[3] = {0, 0, 0};
            for (size_t i = 0; i < region->size(); ++i) {
                if (!(*region)[i]) continue;
                ++n;
                const int d = estimate.pixels.empty() ? 0 : estimate.pixels[i];
                const int error = std::abs(d - int(s.capture.truth.pixels[i]));
                holes += d == 0;
                for (int k = 0; k < 3; ++k) wrong[k] += d == 0 || error > (16 << k);
            }
            auto pct = [&](size_t part) { return n ? 100.0 * double(part) / double(n) : NAN; };
            table.row(std::string(method.name) + " / " + name,
                      {pct(wrong[0]), pct(wrong[1]), pct(wrong[2]), pct(holes)});
        }
    }
    table.print(stdout);
    (*json)["depth"] = table.json();
}

}  // namespace quality
