// portrait.jpg as a portrait photo, checked with a reader written elsewhere
// (exiftool): the input's EXIF and the capture's f-number, the depth and the
// unblurred picture in the GDepth and GImage fields.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "ImageFiles.h"
#include "PortraitFile.h"
#include "host_test_support.h"

using namespace capbokeh;
using capbokeh_test::CaptureFiles;
using capbokeh_test::ProgramResult;
using capbokeh_test::RunCapbokeh;
using capbokeh_test::TempDir;

namespace {

using capbokeh_test::Exiftool;
using capbokeh_test::kExiftool;

// A field's bytes as exiftool extracts them.
std::vector<uint8_t> ExiftoolBinary(const std::string& path, const std::string& tag) {
    ProgramResult r = capbokeh_test::RunProgram({kExiftool, "-b", "-" + tag, path});
    EXPECT_EQ(r.status, 0) << r.err;
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

class PortraitFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(kExiftool))
            GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    }
};

// A camera's EXIF, written by exiftool.
void AddExif(const std::string& path) {
    ProgramResult r = capbokeh_test::RunProgram(
        {kExiftool, "-q", "-overwrite_original", "-Make=TestMaker", "-Model=Dual 7",
         "-Orientation#=6", "-DateTimeOriginal=2024:05:01 10:20:30", "-FNumber=1.8", path});
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(PortraitFileTest, ThePortraitCarriesTheInputsExifTheFNumberAndItsDepth) {
    CaptureFiles files;
    // The first main frame as a JPEG from a camera, with its EXIF.
    const std::string main = files.dir / "main_camera.jpg";
    WriteJpeg(main, ReadPicture(files.mains[0]));
    AddExif(main);
    TempDir out;
    std::vector<std::string> arguments = files.runArguments(out.path());
    for (std::string& a : arguments)
        if (a == files.mains[0]) a = main;
    ProgramResult r = RunCapbokeh(arguments);
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string portrait = out / "portrait.jpg";
    const nlohmann::json tags = Exiftool(portrait);
    EXPECT_EQ(tags.value("IFD0:Make", ""), "TestMaker");
    EXPECT_EQ(tags.value("IFD0:Model", ""), "Dual 7");
    EXPECT_EQ(tags.value("IFD0:Orientation", 0), 6);
    EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", ""), "2024:05:01 10:20:30");
    EXPECT_DOUBLE_EQ(tags.value("ExifIFD:FNumber", 0.0), 2.8);  // the capture's, not the file's
    EXPECT_EQ(tags.value("XMP-GDepth:Format", ""), "RangeInverse");
    EXPECT_EQ(tags.value("XMP-GDepth:Mime", ""), "image/png");
    EXPECT_EQ(tags.value("XMP-GImage:ImageMimeType", ""), "image/jpeg");
    EXPECT_GT(tags.value("XMP-GDepth:Far", 0.0), tags.value("XMP-GDepth:Near", 0.0));

    // The stand-in's map: left half unknown (stored as far), right half 2.5 pixels,
    // the only known depth, hence the nearest.
    const Picture depth =
        DecodePng(ExiftoolBinary(portrait, "XMP-GDepth:DepthImage"), "the extracted depth");
    ASSERT_EQ(depth.channels, 1);
    EXPECT_EQ(depth.pixels[size_t(depth.height / 2) * depth.width], 255);
    EXPECT_EQ(depth.pixels[size_t(depth.height / 2) * depth.width + depth.width - 1], 0);
    const Picture original =
        DecodeJpeg(ExiftoolBinary(portrait, "XMP-GImage:ImageData"), "the extracted picture");
    // The picture the blur was rendered from: the aux output.
    EXPECT_GT(capbokeh_test::Psnr(original, ReadPicture(out / "aux.jpg")), 30);
}

TEST_F(PortraitFileTest, WithoutExifTheCaptureGivesTheDateAndOrientation) {
    struct Case {
        int orientation;
        int exifOrientation;
    };
    for (const Case& c : {Case{0, 1}, Case{90, 6}, Case{270, 8}}) {
        CaptureFiles files;  // PNG frames: no EXIF
        capbokeh_test::WriteFile(files.capture, R"({"fNumber": 1.4, "iso": 400, "orientation": )" +
                                                    std::to_string(c.orientation) + "}");
        TempDir out;
        ProgramResult r = RunCapbokeh(files.runArguments(out.path()));
        ASSERT_EQ(r.status, 0) << r.err;
        const nlohmann::json tags = Exiftool(out / "portrait.jpg");
        EXPECT_EQ(tags.value("IFD0:Orientation", 0), c.exifOrientation) << c.orientation;
        EXPECT_DOUBLE_EQ(tags.value("ExifIFD:FNumber", 0.0), 1.4);
        EXPECT_EQ(tags.value("ExifIFD:ISO", 0), 400);
        // Written now: this year's date.
        const std::string date = tags.value("ExifIFD:DateTimeOriginal", "");
        const time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        EXPECT_EQ(date.substr(0, 5), std::to_string(1900 + local.tm_year) + ":") << date;
    }
    // For outputs that repeat byte for byte, SOURCE_DATE_EPOCH gives the date, in UTC.
    CaptureFiles files;
    TempDir out;
    ProgramResult r =
        RunCapbokeh(files.runArguments(out.path()), {{"SOURCE_DATE_EPOCH", "1700000000"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Exiftool(out / "portrait.jpg").value("ExifIFD:DateTimeOriginal", ""),
              "2023:11:14 22:13:20");
}

// The stored distances come from the calibration the plugin read, or without
// one from a nominal phone camera (focal length 0.65 of the width, 12 mm baseline).
TEST_F(PortraitFileTest, TheDistancesComeFromTheCalibrationOrANominalCamera) {
    const struct {
        std::string what;
        std::string capture;
        double disparityMetres;  // on the 64-pixel-wide picture
    } cases[] = {
        {"no calibration", R"({"fNumber": 2.8})", 0.65 * 64 * 0.012},
        {"the rig's calibration", R"({"fNumber": 2.8, "rig": {"baselineMm": 9.5, "focalPx": 250}})",
         250 * 0.0095},
    };
    for (const auto& c : cases) {
        CaptureFiles files;
        capbokeh_test::WriteFile(files.capture, c.capture);
        TempDir out, empty;
        std::vector<std::string> arguments = files.runArguments(out.path());
        // An empty sysroot: no calibration but the one a rig writes (into out/sysroot).
        if (c.capture.find("rig") == std::string::npos)
            arguments.insert(arguments.end(), {"--sysroot", empty.path()});
        ProgramResult r = RunCapbokeh(arguments);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        const nlohmann::json tags = Exiftool(out / "portrait.jpg");
        EXPECT_NEAR(tags.value("XMP-Capbokeh:DisparityMetres", 0.0), c.disparityMetres, 1e-5)
            << c.what;
        // The stand-in's one known disparity, 2.5 pixels, is the nearest.
        EXPECT_NEAR(tags.value("XMP-GDepth:Near", 0.0), c.disparityMetres / 2.5, 1e-5) << c.what;
    }
}

TEST(PortraitDepthTest, TheStoredDepthGivesTheDisparityBack) {
    // Disparities from 2 to 40 main pixels, one unknown sample.
    Picture16 disparity(64, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 64; ++x) disparity.at(x, y) = uint16_t(16 * (2 + x * 38 / 63));
    disparity.at(5, 1) = 0;
    const double disparityMetres = 24.0;
    PortraitDepth depth = DepthForPortrait(disparity, disparityMetres, 64, 4);
    EXPECT_DOUBLE_EQ(depth.nearMetres, disparityMetres / 40);
    EXPECT_DOUBLE_EQ(depth.farMetres, disparityMetres / 2);
    const std::vector<float> back = DisparityOf(depth);
    for (int x = 0; x < 64; ++x) {
        const float want = 2 + x * 38 / 63;
        // 8 bits over 38 pixels of disparity: within 38 / 255 / 2.
        EXPECT_NEAR(back[size_t(64 * 2 + x)], want, 0.08) << x;
    }
    EXPECT_FLOAT_EQ(back[size_t(64 + 5)], 2.0f);  // unknown is stored as the farthest
}

}  // namespace
