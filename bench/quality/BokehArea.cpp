// Bokeh: each method's portrait against ideal.jpg, the scene's own render through
// an ideal lens. PSNR and SSIM of the luma over the whole picture and over the
// 16-pixel band either side of the subject's outline; the detail kept (high-frequency
// energy over the ideal's: 1 is right, above 1 too sharp, below 1 too soft) in the far
// background, in the background within 64 pixels of the outline, inside the face box
// outside the subject, and in the subject. The input row is the unblurred picture.
#include <functional>

#include "QualityAreas.h"
#include "QualityMetrics.h"
#include "VoalgoCaptureBokeh.h"
#include "VoalgoCaptureMdbokeh.h"
#include "calibration_blob.h"

namespace quality {

namespace {

using capbokeh::Picture;

Picture Unblurred(SceneData& s) {
    return capbokeh::YuvToPicture(s.main());
}

// The bokeh library on the depth library's map, as the plugin runs it.
Picture LibraryBokeh(SceneData& s) {
    static const std::string json = ParamFile("dualcam_bokeh_params_pro.json");
    AlgoBokehLaunchParams launch{};
    launch.jsonPath = json.c_str();
    launch.mainWidth = s.width();
    launch.mainHeight = s.height();
    void* handle = nullptr;
    if (VoalgoCaptureBokehLaunch(&handle, launch) != AlgoMultiCams::VOALGO_OK) return {};
    HostImage output(capbokeh::kFormatNV12, uint32_t(s.width()), uint32_t(s.height()));
    AlgoMultiCams::VoImage source = ToVoImage(s.main()), out = ToVoImage(output);
    AlgoMultiCams::VoImage depth = ToVoImage(s.libraryDepth);
    depth.plane[0] += VOALGO_DEPTH_RESERVED_BYTES;
    AlgoBokehInitParams init{};
    init.blurLevel = s.blurLevel;
    init.focusX = s.focusX;
    init.focusY = s.focusY;
    init.faceRect = s.face;
    int result = VoalgoCaptureBokehInit(&handle, init);
    AlgoBokehEffectParams effect{&source, &depth, s.libraryDepthSize, &out};
    if (result == AlgoMultiCams::VOALGO_OK) result = VoalgoCaptureBokehProc(&handle, effect);
    VoalgoCaptureBokehDeinit(&handle);
    VoalgoCaptureBokehDestory(&handle);
    return result == AlgoMultiCams::VOALGO_OK ? capbokeh::YuvToPicture(output) : Picture();
}

// The MD bokeh library, the aux frame (brought to main's size) as its MD frame.
Picture LibraryMdBokeh(SceneData& s) {
    static const std::string json = ParamFile("dualcam_mdbokeh_params_pro.json");
    VoMdCalibration calibration = voalgo::BuildMdCalibration("bwt", 0.5f, 1.0f);
    AlgoMdbokehLaunchParams launch{};
    launch.jsonPath = json.c_str();
    launch.mainWidth = s.width();
    launch.mainHeight = s.height();
    launch.calibData = &calibration;
    launch.calibSize = sizeof(calibration);
    void* handle = nullptr;
    if (VoalgoCaptureMdbokehLaunch(&handle, launch) != AlgoMultiCams::VOALGO_OK) return {};
    HostImage mdFrame = capbokeh::PictureToYuv(capbokeh::Resize(s.capture.aux, s.width(), s.height()));
    HostImage output(capbokeh::kFormatNV12, uint32_t(s.width()), uint32_t(s.height()));
    AlgoMultiCams::VoImage source = ToVoImage(s.main()), md = ToVoImage(mdFrame),
                           out = ToVoImage(output);
    AlgoMultiCams::VoImage depth = ToVoImage(s.libraryDepth);
    depth.plane[0] += VOALGO_DEPTH_RESERVED_BYTES;
    AlgoMdbokehInitParams init{};
    init.blurLevel = s.blurLevel;
    init.focusX = s.focusX;
    init.focusY = s.focusY;
    init.faceRect = s.face;
    int result = VoalgoCaptureMdbokehInit(&handle, init);
    AlgoMdbokehEffectParams effect{&source, &depth, &md, s.libraryDepthSize, 0, 0, &out};
    if (result == AlgoMultiCams::VOALGO_OK) result = VoalgoCaptureMdbokehProc(&handle, effect);
    VoalgoCaptureMdbokehDeinit(&handle);
    VoalgoCaptureMdbokehDestory(&handle);
    return result == AlgoMultiCams::VOALGO_OK ? capbokeh::YuvToPicture(output) : Picture();
}

struct BokehMethod {
    const char* name;
    std::function<Picture(SceneData&)> run;
};

// The methods compared; a comparator adds its entry here.
std::vector<BokehMethod> Methods() {
    return {
        {"input", Unblurred},
        {"capture_bokeh", LibraryBokeh},
        {"capture_mdbokeh", LibraryMdBokeh},
    };
}

}  // namespace

void ScoreBokeh(SceneData& s, nlohmann::json* json, Table* times) {
    const Luma ideal = LumaOf(*s.capture.ideal);
    const Regions& r = s.regions;
    Table table("portrait against ideal.jpg: PSNR (dB) and SSIM of the luma; detail kept (1 = the ideal's)",
                "method", {"psnr", "ssim", "psnr_band", "ssim_band", "kept_far", "kept_near64",
                           "kept_face_bg", "kept_subject"});
    auto kept = [&](const Luma& l, const Region& region) {
        return HighFrequency(l, region) / HighFrequency(ideal, region);
    };
    for (const BokehMethod& method : Methods()) {
        const auto start = std::chrono::steady_clock::now();
        Picture portrait = method.run(s);
        times->row(std::string("bokeh ") + method.name, {MillisecondsSince(start)});
        if (portrait.pixels.empty()) {
            table.row(std::string(method.name) + " (failed)", {});
            continue;
        }
        const Luma l = LumaOf(portrait);
        table.row(method.name, {Psnr(l, ideal, r.all), Ssim(l, ideal, r.all),
                                Psnr(l, ideal, r.outline), Ssim(l, ideal, r.outline),
                                kept(l, r.farBackground), kept(l, r.nearBackground),
                                kept(l, r.faceBackground), kept(l, r.subject)});
        s.portraits[method.name] = std::move(portrait);
    }
    table.print(stdout);
    (*json)["bokeh"] = table.json();
}

}  // namespace quality
