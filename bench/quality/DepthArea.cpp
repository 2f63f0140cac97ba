// Depth: the share of pixels whose disparity is more than 1, 2 and 4 main pixels
// off the scene's truth (holes count as wrong), over the whole picture, the
// subject, the background and a 16-pixel band either side of the subject's outline.
// Methods: the depth library, and StereoSGBM on the rectified pair when OpenCV is at
// hand (bench only, never the libraries or the tests).
#include <string.h>

#include <cmath>
#include <functional>

#include "DepthOutput.h"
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
Picture16 LibraryDepth(SceneData& s) {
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
    if (result != AlgoMultiCams::VOALGO_OK || s.libraryDepthSize <= 0) return {};
    const capbokeh::DepthOutput map =
        capbokeh::ReadDepthMap(depth.plane[0], size_t(s.libraryDepthSize));
    s.libraryDisparity = capbokeh::DisparityPicture(map, uint32_t(s.width()), uint32_t(s.height()));
    return s.libraryDisparity;
}

#ifdef CAPBOKEH_BENCH_OPENCV
// StereoSGBM on the pair rectified by the calibration (the aux picture brought onto
// main's rows at infinity), at the depth library's matching width and range.
Picture16 StereoSgbm(SceneData& s) {
    const std::string params = ParamFile("dualcam_depth_params_pro.json");
    const int matchWidth = int(ReadJsonNumber(params, "matchWidth", 480));
    const int range = int(ReadJsonNumber(params, "maxDisparity", 64));
    const int matchHeight = matchWidth * s.height() / s.width();
    VoDepthCalibration c;
    memcpy(&c, s.calibration.data(), sizeof(c));
    const double k = c.auxScale * c.calibWidth / s.aux.width(), t = c.auxRollDeg * M_PI / 180;
    const double cx = c.calibWidth / 2.0, cy = c.calibHeight / 2.0;
    cv::Mat auxLuma(int(s.aux.height()), int(s.aux.width()), CV_8UC1, s.aux.plane(0), s.aux.stride());
    cv::Mat mapX(s.height(), s.width(), CV_32FC1), mapY(s.height(), s.width(), CV_32FC1);
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) {
            const double mx = x - cx, my = y - cy;
            const double ux = cos(t) * mx + sin(t) * my, uy = -sin(t) * mx + cos(t) * my;
            mapX.at<float>(y, x) = float((ux + cx - c.auxOffsetX) / k);
            mapY.at<float>(y, x) = float((uy + cy - c.auxOffsetY) / k);
        }
    cv::Mat rectified;
    cv::remap(auxLuma, rectified, mapX, mapY, cv::INTER_LINEAR);
    cv::Mat mainLuma(s.height(), s.width(), CV_8UC1, s.main().plane(0), s.main().stride());
    cv::Mat left, right, disparity;
    cv::resize(mainLuma, left, cv::Size(matchWidth, matchHeight), 0, 0, cv::INTER_AREA);
    cv::resize(rectified, right, cv::Size(matchWidth, matchHeight), 0, 0, cv::INTER_AREA);
    cv::setNumThreads(8);
    cv::Ptr<cv::StereoSGBM> sgbm = cv::StereoSGBM::create(0, 16 * ((range + 15) / 16), 5, 8 * 25,
                                                          32 * 25, 1, 0, 5, 100, 1,
                                                          cv::StereoSGBM::MODE_SGBM_3WAY);
    sgbm->compute(left, right, disparity);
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

struct DepthMethod {
    const char* name;
    std::function<Picture16(SceneData&)> run;
};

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
    for (const DepthMethod& method : Methods()) {
        const auto start = std::chrono::steady_clock::now();
        const Picture16 estimate = method.run(s);
        times->row(std::string("depth ") + method.name, {MillisecondsSince(start)});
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
