// The built-in scene and its calibration file, as the reference depth library
// sees them: the map it computes agrees with the scene's truth.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <VoalgoCaptureDepth.h>

#include "Calibration.h"
#include "DepthOutput.h"
#include "HostImage.h"
#include "SyntheticScene.h"

using namespace capbokeh;

namespace {

AlgoMultiCams::VoImage LibraryImage(HostImage& image) {
    AlgoMultiCams::VoImage out{};
    out.format = image.format() == kFormatY16 ? AlgoMultiCams::VO_IMAGE_FORMAT_Y16
                                              : AlgoMultiCams::VO_IMAGE_FORMAT_NV12;
    out.width = image.width();
    out.height = image.height();
    out.planeCount = image.planeCount();
    for (uint32_t i = 0; i < image.planeCount(); ++i) {
        out.stride[i] = image.stride();
        out.sliceHeight[i] = image.sliceHeight();
        out.plane[i] = image.plane(i);
    }
    return out;
}

// Share of the pixels of one plane (truth code) whose estimate is within 1.5 px,
// away from the outline.
double Agreement(const Picture16& estimate, const Picture16& truth, uint16_t code, int margin) {
    size_t near = 0, total = 0;
    for (int y = margin; y < truth.height - margin; y += 2) {
        for (int x = margin; x < truth.width - margin; x += 2) {
            bool inside = true;
            for (int d = -margin; d <= margin && inside; d += margin)
                for (int e = -margin; e <= margin && inside; e += margin)
                    inside = truth.at(x + d, y + e) == code;
            if (!inside) continue;
            ++total;
            near += estimate.at(x, y) != 0 && abs(int(estimate.at(x, y)) - int(code)) <= 24;
        }
    }
    return total ? double(near) / double(total) : 0;
}

TEST(SceneDepthTest, TheReferenceDepthLibrarySeesTheSceneAsItIs) {
    SyntheticCapture scene = RenderScene({{960, 720}, {960, 720}, false});
    HostImage main = PictureToYuv(scene.mains.front());
    HostImage aux = PictureToYuv(scene.aux);
    HostImage depth(kFormatY16, 960, 720, kStrideAlign, kSliceAlign, 960 * 2 + 1);
    std::vector<uint8_t> calibration = CalibrationBlob(scene.rig);

    AlgoDepthLaunchParams launch{};
    launch.calibData = calibration.data();
    launch.calibLength = int32_t(calibration.size());
    launch.jsonPath = "/nonexistent/dualcam_depth_params_pro.json";  // the library's defaults
    launch.mainWidth = launch.auxWidth = 960;
    launch.mainHeight = launch.auxHeight = 720;
    launch.enable = 1;
    void* handle = nullptr;
    ASSERT_EQ(VoalgoCaptureDepthLaunch(&handle, launch), 0);
    ASSERT_NE(handle, nullptr);

    AlgoMultiCams::VoImage mainImage = LibraryImage(main), auxImage = LibraryImage(aux);
    AlgoMultiCams::VoImage depthImage = LibraryImage(depth);
    depthImage.plane[0] += VOALGO_DEPTH_RESERVED_BYTES;  // as the plugin leaves room for its header
    AlgoDepthInitParams init{};
    init.mainImage = &mainImage;
    init.auxImage = &auxImage;
    init.focusX = scene.face.left + scene.face.width / 2;
    init.focusY = scene.face.top + scene.face.height / 2;
    EXPECT_EQ(VoalgoCaptureDepthInit(&handle, init), 0);
    int32_t size = 0;
    AlgoDepthParams params{&depthImage, &size};
    EXPECT_EQ(VoalgoCaptureDepthProc(&handle, params), 0);
    EXPECT_GT(size, 0);
    VoalgoCaptureDepthDeinit(&handle);
    VoalgoCaptureDepthDestory(&handle);

    // The plugin's header, as its depth stage writes it after a run.
    const uint32_t header[5] = {128, VOALGO_DEPTH_RESERVED_BYTES, 0, 0, 0};
    memcpy(depth.plane(0), header, sizeof(header));
    memcpy(depth.plane(0) + 148, &size, sizeof(size));
    Picture16 estimate = DisparityPicture(ReadDepthOutput(depth), 960, 720);

    const uint16_t subject = TruthCode(scene.rig.disparityAt(scene.rig.subjectMm));
    const uint16_t background = TruthCode(scene.rig.disparityAt(scene.rig.backgroundMm));
    EXPECT_GT(Agreement(estimate, scene.truth, subject, 24), 0.95);
    EXPECT_GT(Agreement(estimate, scene.truth, background, 24), 0.95);
}

}  // namespace
