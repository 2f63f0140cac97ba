// capbokeh demo through the real plugin and reference libraries: the
// portrait's background loses its detail while the person keeps theirs.
#include <gtest/gtest.h>

#include <filesystem>

#include "ImageFiles.h"
#include "CaptureDescription.h"
#include "host_test_support.h"

using namespace capbokeh;

namespace {

// Detail of a region: mean squared Laplacian of the luma over the pixels pick
// chooses, 40 pixels or more from the picture's border (pick may look 32 around).
template <typename Pick>
double Detail(const Picture& picture, Pick pick) {
    double sum = 0;
    size_t n = 0;
    auto luma = [&](int x, int y) {
        const uint8_t* p = picture.row(y) + 3 * x;
        return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    };
    for (int y = 40; y < picture.height - 40; y += 2) {
        for (int x = 40; x < picture.width - 40; x += 2) {
            if (!pick(x, y)) continue;
            double laplacian =
                4 * luma(x, y) - luma(x - 1, y) - luma(x + 1, y) - luma(x, y - 1) - luma(x, y + 1);
            sum += laplacian * laplacian;
            ++n;
        }
    }
    return n ? sum / double(n) : 0;
}

TEST(DemoPortraitTest, BackgroundIsBlurredAndThePersonStaysSharp) {
    const std::filesystem::path lib = std::filesystem::path(CAPBOKEH_PLUGIN_PATH).parent_path();
    for (const char* library : {"libvophone_capture_depth.so", "libvophone_capture_bokeh.so"})
        if (!std::filesystem::exists(lib / library)) GTEST_SKIP() << library << " is not built";

    capbokeh_test::TempDir out;
    capbokeh_test::ProgramResult r =
        capbokeh_test::RunCapbokeh({"demo", "--out", out.path(), "--size", "640x480", "--no-ideal"});
    if (r.status != 0 && r.err.find("request path not built") != std::string::npos)
        GTEST_SKIP() << "the plugin's request path is not built yet";
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"input.jpg", "portrait.jpg", "aux.jpg", "depth.png", "disparity.png",
                             "truth.png", "mask.png", "summary.txt", "offline.log",
                             "capture.json"})
        EXPECT_TRUE(std::filesystem::exists(out / name)) << name;
    const std::string summary = capbokeh_test::ReadFile(out / "summary.txt");
    EXPECT_NE(summary.find("ret:0}"), std::string::npos) << summary;

    const Picture16 truth = ReadPng16(out / "truth.png");
    const Picture mask = ReadPicture(out / "mask.png");
    const Picture input = ReadPicture(out / "input.jpg");
    const Picture portrait = ReadPicture(out / "portrait.jpg");
    ASSERT_EQ(portrait.width, 640);
    ASSERT_EQ(portrait.height, 480);
    // The subject well inside its outline; the background far behind it (under a
    // tenth of the subject's disparity) and away from it.
    const Rect face = ReadCapture(out / "capture.json").faces.at(0);
    const int subjectCode = truth.at(face.left + face.width / 2, face.top + face.height / 2);
    auto inside = [&](int x, int y) {
        for (int d = -16; d <= 16; d += 16)
            for (int e = -16; e <= 16; e += 16)
                if (mask.row(y + e)[x + d] != 255) return false;
        return true;
    };
    auto far = [&](int x, int y) {
        for (int d = -32; d <= 32; d += 32)
            for (int e = -32; e <= 32; e += 32)
                if (truth.at(x + d, y + e) * 10 > subjectCode) return false;
        return true;
    };
    const double farKept = Detail(portrait, far) / Detail(input, far);
    const double subjectKept = Detail(portrait, inside) / Detail(input, inside);
    EXPECT_LE(farKept, 0.5) << "background detail left";
    EXPECT_GE(subjectKept, 0.6) << "subject detail kept";

    // The map puts the person in front of the wall.
    const Picture16 disparity = ReadPng16(out / "disparity.png");
    ASSERT_EQ(disparity.width, 640);
    EXPECT_GT(disparity.at(373, 373), disparity.at(53, 133));
}

}  // namespace
