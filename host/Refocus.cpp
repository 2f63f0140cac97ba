/*
 * Blurs a finished portrait anew, with another focus point or f-number, from the unblurred picture
 * and depth map embedded in it. RunRefocus checks the options, reads the portrait, settles focus
 * and blur level, and has Render drive the bokeh library through launch, init, process, deinit and
 * destroy. Render hands over YUV images and a depth map rebuilt in the depth library's byte
 * layout. The result is written with the same unblurred picture and the updated depth, so it can
 * be refocused again without blur piling up.
 */
#include "Refocus.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <VoalgoCaptureBokeh.h>
#include <VoalgoCaptureDepth.h>
#include <VoalgoLensModel.h>

#include <filesystem>

#include "HostImage.h"
#include "LensBlur.h"
#include "OutputFolder.h"
#include "PortraitFile.h"
#include "Progress.h"
#include "Session.h"

namespace capbokeh {

namespace fs = std::filesystem;

namespace {

const char kBokehParams[] = "/vendor/etc/camera/dualcam_bokeh_params_pro.json";

// Describes the image's planes without copying pixels: the result points into image, which must
// outlive it. Both formats have a full-size luma plane and one interleaved chroma plane with the
// same stride and half the rows, so 3000 luma rows go with 1500 chroma rows.
AlgoMultiCams::VoImage VoImageOf(HostImage& image) {
    AlgoMultiCams::VoImage out;
    memset(&out, 0, sizeof(out));
    out.format = image.format() == kFormatNV21 ? AlgoMultiCams::VO_IMAGE_FORMAT_NV21
                                               : AlgoMultiCams::VO_IMAGE_FORMAT_NV12;
    out.width = image.width();
    out.height = image.height();
    out.planeCount = 2;
    for (uint32_t p = 0; p < 2; ++p) {
        out.stride[p] = image.stride();
        out.sliceHeight[p] = p == 0 ? image.sliceHeight() : image.sliceHeight() / 2;
        out.plane[p] = image.plane(p);
    }
    return out;
}

// The depth library's map of the stored depth, as the bokeh library reads it.
std::vector<uint8_t> DepthMapBytes(const PortraitDepth& depth, int pictureWidth,
                                   int pictureHeight) {
    VoDepthMapHeader header{};
    header.magic = VOALGO_DEPTH_MAP_MAGIC;
    header.version = VOALGO_DEPTH_MAP_VERSION;
    header.headerSize = sizeof(VoDepthMapHeader);
    header.width = uint32_t(depth.map.width);
    header.height = uint32_t(depth.map.height);
    header.disparityScale = VOALGO_DEPTH_MAP_SCALE;
    header.mainWidth = uint32_t(pictureWidth);
    header.mainHeight = uint32_t(pictureHeight);
    const std::vector<float> disparity = DisparityOf(depth);
    std::vector<uint8_t> bytes(sizeof(header) + 2 * disparity.size());
    memcpy(bytes.data(), &header, sizeof(header));
    for (size_t i = 0; i < disparity.size(); ++i) {
        // Zero stands for unknown disparity, so a known but tiny one is raised to 1; the upper
        // bound keeps large ones from wrapping in 16 bits.
        const long sample =
            std::clamp(lround(disparity[i] * VOALGO_DEPTH_MAP_SCALE), 1l, 65535l);
        // Low byte first: a sample of 300 is stored as 44, 1.
        bytes[sizeof(header) + 2 * i] = uint8_t(sample);
        bytes[sizeof(header) + 2 * i + 1] = uint8_t(sample >> 8);
    }
    return bytes;
}

// Runs one capture through the bokeh library; throws HostError naming the failed call.
Picture Render(const Picture& original, const PortraitDepth& depth, int blurLevel, int focusX,
               int focusY) {
    HostImage source = PictureToYuv(ToRgb(original));
    HostImage output(kFormatNV12, source.width(), source.height());
    AlgoMultiCams::VoImage sourceImage = VoImageOf(source), outputImage = VoImageOf(output);

    std::vector<uint8_t> map = DepthMapBytes(depth, original.width, original.height);
    // The size of header and samples alone is kept for depthSize below, since the resize adds the
    // reserved tail. The resize must also come before map.data() is taken, as it may move the
    // buffer.
    const size_t mapBytes = map.size();
    map.resize(mapBytes + VOALGO_DEPTH_RESERVED_BYTES);  // the room the library expects
    AlgoMultiCams::VoImage depthImage;
    memset(&depthImage, 0, sizeof(depthImage));
    depthImage.format = AlgoMultiCams::VO_IMAGE_FORMAT_Y16;
    // The whole buffer, header and tail included, passes as a single row of 16-bit pixels: the
    // width counts samples, the stride bytes.
    depthImage.width = uint32_t(map.size() / 2);
    depthImage.height = 1;
    depthImage.planeCount = 1;
    depthImage.stride[0] = uint32_t(map.size());
    depthImage.sliceHeight[0] = 1;
    depthImage.plane[0] = map.data();

    AlgoBokehLaunchParams launch;
    memset(&launch, 0, sizeof(launch));
    launch.jsonPath = kBokehParams;
    launch.mainWidth = original.width;
    launch.mainHeight = original.height;
    // Integer division keeps one decimal of the aspect ratio: 4000x3000 gives 13 and 1920x1080
    // gives 17, while an upright 3000x4000 gives 7 and falls to OTHER.
    const int ratio = 10 * original.width / original.height;
    launch.Scale = ratio == 13   ? AlgoMultiCams::ALGO_CAPTURE_FRAME_4_3
                   : ratio == 17 ? AlgoMultiCams::ALGO_CAPTURE_FRAME_16_9
                                 : AlgoMultiCams::ALGO_CAPTURE_FRAME_OTHER;
    launch.zoomRatio = 1;
    void* handle = nullptr;
    int result = VoalgoCaptureBokehLaunch(&handle, launch);
    if (result != 0 || handle == nullptr)
        throw HostError("the bokeh library did not launch (" + std::to_string(result) + ")");
    AlgoBokehInitParams init;
    memset(&init, 0, sizeof(init));
    init.blurLevel = blurLevel;
    init.iso = 100;
    init.focusX = focusX;
    init.focusY = focusY;
    result = VoalgoCaptureBokehInit(&handle, init);
    if (result == 0) {
        AlgoBokehEffectParams effect;
        memset(&effect, 0, sizeof(effect));
        effect.sourceImage = &sourceImage;
        effect.depthImage = &depthImage;
        effect.depthSize = int32_t(mapBytes);
        effect.outputImage = &outputImage;
        result = VoalgoCaptureBokehProc(&handle, effect);
        // Only a successful init is undone here. The return value isn't stored, so result still
        // holds the outcome of the processing call.
        VoalgoCaptureBokehDeinit(&handle);
    }
    // Destroyed before result is tested, so the handle is released on the throwing path too.
    VoalgoCaptureBokehDestory(&handle);
    if (result != 0)
        throw HostError("the bokeh library refused the portrait (" + std::to_string(result) + ")");
    return YuvToPicture(output);
}

}  // namespace

// Finds the level whose stop equals fNumber, or throws a UsageError listing the stops. The
// comparison is made in float because a double 2.8 differs from a float 2.8 widened to double.
int BlurLevelOf(double fNumber) {
    for (int level = 0; level < kVoalgoBlurLevels; ++level)
        if (kVoalgoBlurLevelFNumbers[level] == float(fNumber)) return level;
    std::string stops;
    for (float stop : kVoalgoBlurLevelFNumbers) {
        char text[16];
        snprintf(text, sizeof(text), " %g", double(stop));
        stops += text;
    }
    char given[32];
    snprintf(given, sizeof(given), "%g", fNumber);
    throw UsageError("--fnumber: " + std::string(given) + " is not one of the lens's stops:" +
                     stops);
}

int RunRefocus(const Options& options, std::ostream& results, std::ostream& errors) {
    const fs::path in = fs::absolute(options.in);
    // The input is needed until the end: WritePortrait takes its EXIF from there, after
    // clearPrevious has run on the output folder.
    if (fs::absolute(options.out) == in.parent_path())
        throw UsageError("refocus: --out must be another folder than the portrait's");
    const double fNumber = options.fNumber.value_or(0);
    if (options.fNumber) BlurLevelOf(fNumber);  // refused before any work

    Progress progress(errors, StandardErrorIsTerminal(), options.quiet);
    progress.phase("reading " + in.string());
    PortraitContents portrait = ReadPortrait(in.string());
    if (!portrait.original || !portrait.depth)
        throw HostError(in.string() +
                        " holds no embedded depth map and picture: only a portrait that carries "
                        "them (GDepth and GImage) can be refocused");
    const Picture& original = *portrait.original;
    PortraitDepth depth = *portrait.depth;
    if (options.focus) {
        // Valid coordinates run from 0 to size minus one: in a picture 4000 wide, x 3999 passes
        // and 4000 is refused.
        if (options.focus->x < 0 || options.focus->y < 0 || options.focus->x >= original.width ||
            options.focus->y >= original.height)
            throw UsageError("--focus: " + std::to_string(options.focus->x) + "," +
                             std::to_string(options.focus->y) + " lies outside the " +
                             std::to_string(original.width) + "x" +
                             std::to_string(original.height) + " picture");
        depth.focusX = options.focus->x;
        depth.focusY = options.focus->y;
    }
    OutputFolder folder(options.out);
    const std::string sysroot = options.sysroot.empty() ? DefaultSysroot() : options.sysroot;
    // Set before Render launches the library, replacing any value already in the environment; with
    // no sysroot the variable is left as it was.
    if (!sysroot.empty()) setenv("CAPBOKEH_SYSROOT", fs::absolute(sysroot).c_str(), 1);
    const float radiusAtLevel0 = BokehRadiusAtLevel0(sysroot);
    // Without --fnumber the stored blur is kept: the one rendered, which the EXIF
    // f-number gives only where it is a stop of the lens.
    const int level = options.fNumber             ? BlurLevelOf(fNumber)
                      : depth.blurAtInfinity > 0 ? BlurLevelForBlurAtInfinity(depth.blurAtInfinity,
                                                                               radiusAtLevel0)
                                                 : VoalgoBlurLevelForFNumber(float(portrait.fNumber));
    const double applied = kVoalgoBlurLevelFNumbers[level];
    // Recomputed from the chosen level so that the stored blur matches the new rendering; a later
    // run without --fnumber looks at this value first.
    depth.blurAtInfinity = BlurAtInfinity(level, radiusAtLevel0);
    char lens[64];
    snprintf(lens, sizeof(lens), "rendering, focus at %d,%d, f/%g", depth.focusX, depth.focusY,
             applied);
    progress.phase(lens);
    // Rendering precedes clearPrevious, so a failure in the library throws before that call is
    // reached.
    Picture refocused = Render(original, depth, level, depth.focusX, depth.focusY);

    progress.phase("writing the portrait");
    folder.clearPrevious();
    PortraitExtras extras;
    extras.exifSource = in.string();
    extras.fNumber = applied;
    extras.original = original;
    extras.depth = depth;
    folder.write("portrait.jpg",
                 [&](const std::string& path) { WritePortrait(path, refocused, extras); });
    // Clears the progress line before the result is printed, as results may share the terminal.
    progress.end();
    results << "capbokeh: done; in " << folder.path() << ": portrait.jpg" << std::endl;
    return 0;
}

}  // namespace capbokeh
