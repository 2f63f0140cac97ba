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

// A view, not a copy: the plane pointers lead into the HostImage, which must outlive the result,
// and what the library writes lands there. Formats other than Y16 are labelled NV12, so pass no
// third kind.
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

// Share of the pixels pick chooses whose estimate is within 1.5 px of the truth.
template <typename Pick>
double Agreement(const Picture16& estimate, const Picture16& truth, Pick pick) {
    // The border of 24 also protects the pick functions below, which look 24 pixels to each side
    // without a bounds check: x = 24 reaches column 0, x = width - 25 reaches the last column.
    size_t near = 0, total = 0;
    for (int y = 24; y < truth.height - 24; y += 2) {
        for (int x = 24; x < truth.width - 24; x += 2) {
            if (!pick(x, y)) continue;
            ++total;
            // Codes are sixteenths of a pixel, so 24 is 1.5 px. An estimate of 0 is a miss even
            // where the truth is close to 0, yet it stays in the total.
            near += estimate.at(x, y) != 0 && abs(int(estimate.at(x, y)) - int(truth.at(x, y))) <= 24;
        }
    }
    // With nothing picked the share is 0, which fails the test instead of dividing by zero.
    return total ? double(near) / double(total) : 0;
}

TEST(SceneDepthTest, TheReferenceDepthLibrarySeesThePortraitSceneRoughly) {
    SceneOptions options;
    options.main = {960, 720};
    options.hdr = false;
    options.ideal = false;
    SyntheticCapture scene = RenderScene(options);
    HostImage main = PictureToYuv(scene.mains.front());
    HostImage aux = PictureToYuv(scene.aux);
    HostImage depth(kFormatY16, 960, 720, kStrideAlign, kSliceAlign, 960 * 2 + 1);
    // Launch is given a bare pointer into this buffer, so it must stay alive while the handle is
    // used.
    auto calibration = CalibrationBlob(scene.rig.description, scene.rig.main, scene.rig.aux);

    AlgoDepthLaunchParams launch{};
    launch.calibData = calibration.data();
    launch.calibLength = int32_t(calibration.size());
    launch.jsonPath = "/nonexistent/dualcam_depth_params_pro.json";  // the library's defaults
    launch.mainWidth = 960;
    launch.mainHeight = 720;
    launch.auxWidth = int32_t(scene.rig.aux.width);
    launch.auxHeight = int32_t(scene.rig.aux.height);
    launch.enable = 1;
    void* handle = nullptr;
    // ASSERT here, as nothing below works without a handle. Init and Proc use EXPECT, so that the
    // handle is still released when they fail.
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
    // Holds addresses: Proc fills the depth image and size, and size is then copied into the
    // header.
    AlgoDepthParams params{&depthImage, &size};
    EXPECT_EQ(VoalgoCaptureDepthProc(&handle, params), 0);
    EXPECT_GT(size, 0);
    VoalgoCaptureDepthDeinit(&handle);
    VoalgoCaptureDepthDestory(&handle);

    // The plugin's header, as its depth stage writes it after a run.
    const uint32_t header[5] = {128, VOALGO_DEPTH_RESERVED_BYTES, 0, 0, 0};
    // Only the view's pointer was moved, so plane(0) is still the start of the buffer. The five
    // words fill bytes 0 to 19 and the map's size goes to byte 148.
    memcpy(depth.plane(0), header, sizeof(header));
    memcpy(depth.plane(0) + 148, &size, sizeof(size));
    // Brought to the main picture's size, so that the estimate and the truth share coordinates.
    Picture16 estimate = DisparityPicture(ReadDepthOutput(depth), 960, 720);

    // The subject well inside its outline, and the background far behind it.
    const double focus = scene.rig.disparityAt(scene.lens.focusMm);
    auto subject = [&](int x, int y) {
        // Nine points, 24 pixels apart, must all be fully subject; anti-aliased outline pixels are
        // below 255 and rule the place out.
        for (int d = -24; d <= 24; d += 24)
            for (int e = -24; e <= 24; e += 24)
                if (scene.mask.row(y + e)[x + d] != 255) return false;
        return true;
    };
    auto far = [&](int x, int y) {
        // Small disparity means far away. With a focus disparity of 20 px, all nine points must be
        // at 6 px or less.
        for (int d = -24; d <= 24; d += 24)
            for (int e = -24; e <= 24; e += 24)
                if (scene.truth.at(x + d, y + e) / 16.0 > focus * 0.3) return false;
        return true;
    };
    // Measured apart, so that a good background cannot hide a subject the library got wrong.
    const double onSubject = Agreement(estimate, scene.truth, subject);
    const double behind = Agreement(estimate, scene.truth, far);
    printf("subject %.3f far %.3f\n", onSubject, behind);
    EXPECT_GT(onSubject, 0.5);
    EXPECT_GT(behind, 0.5);
}

}  // namespace
