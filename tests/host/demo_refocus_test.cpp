// The demo's portrait through the real plugin and libraries, as a photo app and
// a user meet it: exiftool finds its depth and picture, refocus moves the focus,
// and an MD-mode capture gives its portrait and depth without a false failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "CaptureDescription.h"
#include "ImageFiles.h"
#include "host_test_support.h"

using namespace capbokeh;
using capbokeh_test::Exiftool;
using capbokeh_test::ProgramResult;
using capbokeh_test::RunCapbokeh;
using capbokeh_test::TempDir;

namespace {

// Mean squared Laplacian of the luma in the square of side 2 * half around (cx, cy).
double Sharpness(const Picture& picture, int cx, int cy, int half) {
    auto luma = [&](int x, int y) {
        const uint8_t* p = picture.row(y) + picture.channels * x;
        return picture.channels == 1 ? p[0] : 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    };
    double sum = 0;
    int n = 0;
    for (int y = cy - half; y < cy + half; ++y)
        for (int x = cx - half; x < cx + half; ++x, ++n) {
            const double l =
                4 * luma(x, y) - luma(x - 1, y) - luma(x + 1, y) - luma(x, y - 1) - luma(x, y + 1);
            sum += l * l;
        }
    return sum / n;
}

// Centre of the square of side 2 * half most covered by what lies well in front of
// the subject (a quarter nearer or more); false when no square is half covered.
bool NearSquare(const Picture16& truth, int subjectCode, int half, int* cx, int* cy) {
    int best = 0;
    for (int y = half + 1; y + half + 1 < truth.height; y += half / 2)
        for (int x = half + 1; x + half + 1 < truth.width; x += half / 2) {
            int near = 0;
            for (int v = y - half; v < y + half; v += 4)
                for (int u = x - half; u < x + half; u += 4) near += truth.at(u, v) * 4 > subjectCode * 5;
            if (near > best) best = near, *cx = x, *cy = y;
        }
    const int samples = (2 * half / 4) * (2 * half / 4);
    return 2 * best >= samples;
}

class DemoRefocusTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        sDemo = new TempDir;
        sResult = RunCapbokeh({"demo", "--quiet", "--out", sDemo->path(), "--size", "640x480",
                               "--save-inputs"});
    }
    static void TearDownTestSuite() {
        delete sDemo;
        sDemo = nullptr;
    }
    void SetUp() override {
        const std::filesystem::path lib =
            std::filesystem::path(CAPBOKEH_PLUGIN_PATH).parent_path();
        for (const char* library : {"libvophone_capture_depth.so", "libvophone_capture_bokeh.so",
                                    "libvophone_capture_mdbokeh.so"})
            if (!std::filesystem::exists(lib / library)) GTEST_SKIP() << library << " is not built";
        if (!std::filesystem::exists(capbokeh_test::kExiftool))
            GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
        ASSERT_EQ(sResult.status, 0) << sResult.out << sResult.err;
    }
    static std::string demo(const std::string& name) { return *sDemo / name; }
    // The lens's blur of a point at infinity at f/1.4 (the capture's, blur level 3) as
    // a share of the width, under the demo sysroot's bokeh tuning.
    static double BlurAtF14() {
        std::ifstream params(demo("sysroot/vendor/etc/camera/dualcam_bokeh_params_pro.json"));
        return nlohmann::json::parse(params).at("maxRadius").get<double>() / 4000 / 1.4;
    }
    void ExiftoolReadsTheDepthThePictureTheDateAndTheFNumber();
    void RefocusInFrontSharpensItAndBlursThePerson();
    void AnMdCaptureGivesItsPortraitAndDepthWithoutAFailure();

    static TempDir* sDemo;
    static ProgramResult sResult;
};

TempDir* DemoRefocusTest::sDemo = nullptr;
ProgramResult DemoRefocusTest::sResult;

void DemoRefocusTest::ExiftoolReadsTheDepthThePictureTheDateAndTheFNumber() {
    const nlohmann::json tags = Exiftool(demo("portrait.jpg"));
    EXPECT_EQ(tags.value("XMP-GDepth:Format", ""), "RangeInverse");
    EXPECT_EQ(tags.value("XMP-GDepth:Units", ""), "m");
    // The range spans the scene's: nearest and farthest from the true disparities.
    const Picture16 truth = ReadPng16(demo("truth.png"));
    uint16_t nearest = 0, farthest = 65535;
    for (uint16_t d : truth.pixels)
        if (d != 0) nearest = std::max(nearest, d), farthest = std::min(farthest, d);
    const double metres = tags.value("XMP-Capbokeh:DisparityMetres", 0.0);
    ASSERT_GT(metres, 0);
    EXPECT_NEAR(tags.value("XMP-GDepth:Near", 0.0), metres * 16 / nearest, 0.1 * metres * 16 / nearest);
    EXPECT_GT(tags.value("XMP-GDepth:Far", 0.0), 0.8 * metres * 16 / farthest);
    for (const char* binary : {"XMP-GDepth:DepthImage", "XMP-GImage:ImageData"})
        EXPECT_EQ(tags.value(binary, "").rfind("(Binary data ", 0), 0u) << binary << tags.dump();
    EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", "").size(), 19u);
    EXPECT_DOUBLE_EQ(tags.value("ExifIFD:FNumber", 0.0), 1.4);
    // The blur of a point at infinity, a share of the width: the lens's at f/1.4
    // (the plugin's blur level 3) under the demo sysroot's bokeh tuning.
    EXPECT_NEAR(tags.value("XMP-GFocus:BlurAtInfinity", 0.0), BlurAtF14(), 1e-6);
    EXPECT_EQ(tags.value("File:ImageWidth", 0), 640);
}

void DemoRefocusTest::RefocusInFrontSharpensItAndBlursThePerson() {
    const Picture16 truth = ReadPng16(demo("truth.png"));
    const CaptureDescription capture = ReadCapture(demo("capture.json"));
    ASSERT_FALSE(capture.faces.empty());
    const Rect face = capture.faces.front();
    const int faceX = face.left + face.width / 2, faceY = face.top + face.height / 2;
    const int half = 20;
    int nearX = 0, nearY = 0;
    ASSERT_TRUE(NearSquare(truth, truth.at(faceX, faceY), half, &nearX, &nearY));
    // The farthest corner of the picture's upper half, for the depth of field.
    const int farX = half + 1, farY = half + 1;

    TempDir inFront, stopped;
    ProgramResult r = RunCapbokeh({"refocus", "--quiet", "--in", demo("portrait.jpg"), "--out",
                                   inFront.path(), "--fnumber", "2", "--focus",
                                   std::to_string(nearX) + "," + std::to_string(nearY)});
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunCapbokeh({"refocus", "--quiet", "--in", demo("portrait.jpg"), "--out", stopped.path(),
                     "--fnumber", "16"});
    ASSERT_EQ(r.status, 0) << r.err;

    // The picture the blur was rendered from (HDR-fused): the sharp reference.
    const Picture input = ReadPicture(demo("aux.jpg"));
    const Picture portrait = ReadPicture(demo("portrait.jpg"));
    const Picture refocused = ReadPicture(inFront / "portrait.jpg");
    const Picture atF16 = ReadPicture(stopped / "portrait.jpg");
    const double near[] = {Sharpness(input, nearX, nearY, half), Sharpness(portrait, nearX, nearY, half),
                           Sharpness(refocused, nearX, nearY, half)};
    const double person[] = {Sharpness(input, faceX, faceY, half), Sharpness(portrait, faceX, faceY, half),
                             Sharpness(refocused, faceX, faceY, half)};
    const double far[] = {Sharpness(portrait, farX, farY, half), Sharpness(atF16, farX, farY, half)};
    const std::string shown = "in front at " + std::to_string(nearX) + "," + std::to_string(nearY) +
                              ": " + std::to_string(near[0]) + " " + std::to_string(near[1]) +
                              " " + std::to_string(near[2]) + ", face " + std::to_string(person[0]) +
                              " " + std::to_string(person[1]) + " " + std::to_string(person[2]) +
                              ", far f/1.4 " + std::to_string(far[0]) + " f/16 " +
                              std::to_string(far[1]);
    RecordProperty("sharpness", shown);
    // The portrait: the face sharp, what is in front of it soft.
    EXPECT_LT(near[1], 0.5 * near[0]) << shown;
    EXPECT_GT(person[1], 0.6 * person[0]) << shown;
    // Focused in front: that comes back, the face goes soft.
    EXPECT_GT(near[2], 2 * near[1]) << shown;
    EXPECT_GT(near[2], 0.5 * near[0]) << shown;
    EXPECT_LT(person[2], 0.5 * person[1]) << shown;
    // At f/16 the background keeps far more of its detail than at f/1.4.
    EXPECT_GT(far[1], 1.5 * far[0]) << shown;
}

void DemoRefocusTest::AnMdCaptureGivesItsPortraitAndDepthWithoutAFailure() {
    CaptureDescription capture = ReadCapture(demo("capture.json"));
    capture.mdMode = 1;
    TempDir dir, out;
    WriteCapture(dir / "md.json", capture);
    std::vector<std::string> arguments = {"run", "--quiet", "--out", out.path(), "--capture",
                                          dir / "md.json", "--sysroot", demo("sysroot"),
                                          "--aux", demo("inputs/aux_" + std::to_string(capture.auxSize->width) + "x" +
                                               std::to_string(capture.auxSize->height) + ".nv12"),
                                          "--md", demo("inputs/main1_640x480.nv12"),
                                          "--logcat", dir / "logcat.txt"};
    for (int i = 1; i <= 3; ++i)
        arguments.insert(arguments.end(),
                         {"--main", demo("inputs/main" + std::to_string(i) + "_640x480.nv12")});
    ProgramResult r = RunCapbokeh(arguments);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::string summary = capbokeh_test::ReadFile(out / "summary.txt");
    EXPECT_EQ(capbokeh_test::SummaryField(summary, "mdMode"), "1") << summary;
    EXPECT_EQ(capbokeh_test::SummaryField(summary, "ret"), "0") << summary;
    // The map behind the cleared header: the person in front of the wall.
    const Picture16 disparity = ReadPng16(out / "disparity.png");
    const Rect face = capture.faces.front();
    EXPECT_GT(disparity.at(face.left + face.width / 2, face.top + face.height / 2),
              disparity.at(20, 20));
    // The cleared header's blur level is the summary's.
    EXPECT_NEAR(Exiftool(out / "portrait.jpg").value("XMP-GFocus:BlurAtInfinity", 0.0), BlurAtF14(),
                1e-6);
    // And the portrait is blurred.
    EXPECT_LT(capbokeh_test::Psnr(ReadPicture(out / "portrait.jpg"), ReadPicture(out / "input.jpg")),
              40);
}

// One test: a single run of the real plugin, which under the sanitizers takes
// seconds, serves all three.
TEST_F(DemoRefocusTest, TheDemoPortraitIsAPortraitPhoto) {
    {
        SCOPED_TRACE("exiftool");
        ExiftoolReadsTheDepthThePictureTheDateAndTheFNumber();
    }
    {
        SCOPED_TRACE("refocus");
        RefocusInFrontSharpensItAndBlursThePerson();
    }
    {
        SCOPED_TRACE("MD mode");
        AnMdCaptureGivesItsPortraitAndDepthWithoutAFailure();
    }
}

}  // namespace
