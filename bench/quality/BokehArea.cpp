// Bokeh: each method's portrait against ideal.jpg, the scene's own render through
// an ideal lens. PSNR and SSIM of the luma over the whole picture and over the
// 16-pixel band either side of the subject's outline; the detail kept (high-frequency
// energy over the ideal's: 1 is right, above 1 too sharp, below 1 too soft) in the far
// background, in the background within 64 pixels of the outline, inside the face box
// outside the subject, and in the subject. The input row is the unblurred picture;
// plain_disc_quarter is the speed comparator (a plain disc blur of the level's
// radius at a quarter of the resolution), timed against the library in turns.
// With BENCH_QUALITY_PICTURES naming a folder, each portrait is written there as
// SCENE_METHOD.jpg, to be looked at beside the ideal.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <VoalgoLensModel.h>

#include "ImageFiles.h"
#include "PlainDiscBlur.h"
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

// The depth library's map as the blur libraries take it: past the reserved header.
AlgoMultiCams::VoImage LibraryDepth(SceneData& s) {
    AlgoMultiCams::VoImage depth = ToVoImage(s.libraryDepth);
    depth.plane[0] += VOALGO_DEPTH_RESERVED_BYTES;
    return depth;
}

// A blur library's init record for the scene's capture.
template <typename Init>
Init CaptureInit(const SceneData& s) {
    Init init{};
    init.blurLevel = s.blurLevel;
    init.focusX = s.focusX;
    init.focusY = s.focusY;
    init.faceRect = s.face;
    return init;
}

// The bokeh library on the depth library's map, as the plugin runs it: launched
// once, then a capture per Render.
class LibraryBokehRun {
  public:
    explicit LibraryBokehRun(SceneData& s) : mScene(s) {
        static const std::string json = ParamFile("dualcam_bokeh_params_pro.json");
        mLaunch.jsonPath = json.c_str();
        mLaunch.mainWidth = s.width();
        mLaunch.mainHeight = s.height();
        if (VoalgoCaptureBokehLaunch(&mHandle, mLaunch) != AlgoMultiCams::VOALGO_OK) mHandle = nullptr;
    }
    ~LibraryBokehRun() {
        if (mHandle != nullptr) VoalgoCaptureBokehDestory(&mHandle);
    }
    LibraryBokehRun(const LibraryBokehRun&) = delete;
    LibraryBokehRun& operator=(const LibraryBokehRun&) = delete;

    // Init, Proc and Deinit into output (NV12, the scene's size); false on failure.
    bool Render(HostImage& output) {
        if (mHandle == nullptr) return false;
        AlgoMultiCams::VoImage source = ToVoImage(mScene.main()), out = ToVoImage(output);
        AlgoMultiCams::VoImage depth = LibraryDepth(mScene);
        AlgoBokehInitParams init = CaptureInit<AlgoBokehInitParams>(mScene);
        int result = VoalgoCaptureBokehInit(&mHandle, init);
        AlgoBokehEffectParams effect{&source, &depth, mScene.libraryDepthSize, &out};
        if (result == AlgoMultiCams::VOALGO_OK) result = VoalgoCaptureBokehProc(&mHandle, effect);
        VoalgoCaptureBokehDeinit(&mHandle);
        return result == AlgoMultiCams::VOALGO_OK;
    }

  private:
    SceneData& mScene;
    AlgoBokehLaunchParams mLaunch{};
    void* mHandle = nullptr;
};

Picture LibraryBokeh(SceneData& s) {
    LibraryBokehRun run(s);
    HostImage output(capbokeh::kFormatNV12, uint32_t(s.width()), uint32_t(s.height()));
    return run.Render(output) ? capbokeh::YuvToPicture(output) : Picture();
}

// The comparator's radius: the level's radius at infinity, as the library takes it.
float PlainDiscRadius(const SceneData& s) {
    const double atLevel0 =
        ReadJsonNumber(ParamFile("dualcam_bokeh_params_pro.json"), "maxRadius", 60.0);
    return VoalgoRadiusForLevel(s.blurLevel, float(atLevel0), s.width());
}

// The bokeh library's default thread count, so that the two compare like for like.
constexpr int kComparatorThreads = 4;

void RenderPlainDisc(SceneData& s, HostImage& output) {
    AlgoMultiCams::VoImage out = ToVoImage(output);
    bench::PlainDiscBlurQuarter(ToVoImage(s.main()), out, PlainDiscRadius(s), kComparatorThreads);
}

Picture PlainDiscQuarter(SceneData& s) {
    HostImage output(capbokeh::kFormatNV12, uint32_t(s.width()), uint32_t(s.height()));
    RenderPlainDisc(s, output);
    return capbokeh::YuvToPicture(output);
}

// Milliseconds of the library's capture (init, proc, deinit; launched before) and of
// the comparator, each the median of runs taken in turns so that both see the same
// load of the machine.
void TimeAgainstComparator(SceneData& s, nlohmann::json* json) {
    constexpr int kRuns = 5;
    LibraryBokehRun run(s);
    HostImage output(capbokeh::kFormatNV12, uint32_t(s.width()), uint32_t(s.height()));
    std::vector<double> library, plain;
    for (int i = 0; i < kRuns; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (!run.Render(output)) return;
        library.push_back(MillisecondsSince(start));
        start = std::chrono::steady_clock::now();
        RenderPlainDisc(s, output);
        plain.push_back(MillisecondsSince(start));
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const double l = median(library), p = median(plain);
    Table table("bokeh time against a plain disc blur of the same radius at a quarter of the "
                "resolution (median of " + std::to_string(kRuns) + " runs in turns)",
                "method", {"ms", "ratio"});
    table.row("capture_bokeh", {l, l / p});
    table.row("plain_disc_quarter", {p, 1.0});
    table.print(stdout);
    (*json)["bokeh_speed"] = table.json();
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
    AlgoMultiCams::VoImage depth = LibraryDepth(s);
    AlgoMdbokehInitParams init = CaptureInit<AlgoMdbokehInitParams>(s);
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
        {"plain_disc_quarter", PlainDiscQuarter},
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
    if (const char* folder = getenv("BENCH_QUALITY_PICTURES"))
        capbokeh::WriteJpeg(std::string(folder) + "/" + s.name + "_ideal.jpg", *s.capture.ideal, 95);
    for (const BokehMethod& method : Methods()) {
        const auto start = std::chrono::steady_clock::now();
        Picture portrait = method.run(s);
        times->row(std::string("bokeh ") + method.name, {MillisecondsSince(start)});
        if (portrait.pixels.empty()) {
            table.row(std::string(method.name) + " (failed)", {});
            continue;
        }
        if (const char* folder = getenv("BENCH_QUALITY_PICTURES"))
            capbokeh::WriteJpeg(std::string(folder) + "/" + s.name + "_" + method.name + ".jpg",
                                portrait, 95);
        const Luma l = LumaOf(portrait);
        table.row(method.name, {Psnr(l, ideal, r.all), Ssim(l, ideal, r.all),
                                Psnr(l, ideal, r.outline), Ssim(l, ideal, r.outline),
                                kept(l, r.farBackground), kept(l, r.nearBackground),
                                kept(l, r.faceBackground), kept(l, r.subject)});
        s.portraits[method.name] = std::move(portrait);
    }
    table.print(stdout);
    (*json)["bokeh"] = table.json();
    TimeAgainstComparator(s, json);
}

}  // namespace quality
