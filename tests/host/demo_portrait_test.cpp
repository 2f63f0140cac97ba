// capbokeh demo through the real plugin and reference libraries: the
// portrait's background loses its detail while the person keeps theirs.
#include <gtest/gtest.h>

#include <filesystem>

#include "ImageFiles.h"
#include "SyntheticScene.h"
#include "host_test_support.h"

using namespace capbokeh;

namespace {

// Detail of a region: mean squared Laplacian of the luma, over the pixels of
// the truth code whose whole neighbourhood (margin) carries that code.
double Detail(const Picture& picture, const Picture16& truth, uint16_t code, int margin) {
    double sum = 0;
    size_t n = 0;
    auto luma = [&](int x, int y) {
        const uint8_t* p = picture.row(y) + 3 * x;
        return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    };
    for (int y = margin; y < truth.height - margin; y += 2) {
        for (int x = margin; x < truth.width - margin; x += 2) {
            bool inside = true;
            for (int d = -margin; d <= margin && inside; d += margin)
                for (int e = -margin; e <= margin && inside; e += margin)
                    inside = truth.at(x + d, y + e) == code;
            if (!inside) continue;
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
        capbokeh_test::RunCapbokeh({"demo", "--out", out.path(), "--size", "640x480"});
    if (r.status != 0 && r.err.find("request path not built") != std::string::npos)
        GTEST_SKIP() << "the plugin's request path is not built yet";
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"input.jpg", "portrait.jpg", "aux.jpg", "depth.png", "disparity.png",
                             "truth.png", "summary.txt", "offline.log", "capture.json"})
        EXPECT_TRUE(std::filesystem::exists(out / name)) << name;
    const std::string summary = capbokeh_test::ReadFile(out / "summary.txt");
    EXPECT_NE(summary.find("ret:0}"), std::string::npos) << summary;

    const Picture16 truth = ReadPng16(out / "truth.png");
    const Picture input = ReadPicture(out / "input.jpg");
    const Picture portrait = ReadPicture(out / "portrait.jpg");
    ASSERT_EQ(portrait.width, 640);
    ASSERT_EQ(portrait.height, 480);
    const uint16_t person = TruthCode(640 / 40.0), wall = TruthCode(640 / 320.0);
    const double wallKept = Detail(portrait, truth, wall, 32) / Detail(input, truth, wall, 32);
    const double personKept =
        Detail(portrait, truth, person, 16) / Detail(input, truth, person, 16);
    EXPECT_LE(wallKept, 0.5) << "background detail left";
    EXPECT_GE(personKept, 0.6) << "subject detail kept";

    // The map puts the person in front of the wall.
    const Picture16 disparity = ReadPng16(out / "disparity.png");
    ASSERT_EQ(disparity.width, 640);
    EXPECT_GT(disparity.at(320, 360), disparity.at(40, 360));
}

}  // namespace
