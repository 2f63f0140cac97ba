// Picture files: JPEG and PNG round trips, raw 4:2:0 files and the messages of bad files.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>

#include "HostError.h"
#include "ImageFiles.h"
#include "host_test_support.h"

using namespace capbokeh;
using capbokeh_test::Psnr;
using capbokeh_test::TempDir;

namespace {

// The HostError text of call, or "" when it did not throw.
template <class Call>
std::string ErrorOf(Call call) {
    try {
        call();
    } catch (const HostError& error) {
        return error.what();
    }
    return "";
}

TEST(ImageFilesTest, PngRoundTripsGrayAndRgbExactly) {
    TempDir dir;
    for (int channels : {1, 3}) {
        Picture picture = capbokeh_test::NoisePicture(37, 23, channels, 5);
        WritePng(dir / "p.png", picture);
        Picture back = ReadPicture(dir / "p.png");
        EXPECT_EQ(back.width, 37);
        EXPECT_EQ(back.height, 23);
        EXPECT_EQ(back.channels, channels);
        EXPECT_EQ(back.pixels, picture.pixels) << channels << " channels";
    }
}

TEST(ImageFilesTest, JpegRoundTripKeepsSizeChannelsAndMostOfThePicture) {
    TempDir dir;
    for (int channels : {1, 3}) {
        Picture picture = capbokeh_test::NoisePicture(64, 48, channels, 9);
        WriteJpeg(dir / "p.jpg", picture, 95);
        Picture back = ReadPicture(dir / "p.jpg");
        ASSERT_EQ(back.width, 64);
        ASSERT_EQ(back.height, 48);
        ASSERT_EQ(back.channels, channels);
        EXPECT_GT(Psnr(picture, back), 32.0) << channels << " channels";
    }
}

TEST(ImageFilesTest, SixteenBitPngKeepsEverySample) {
    TempDir dir;
    Picture16 map(5, 3);
    for (size_t i = 0; i < map.pixels.size(); ++i) map.pixels[i] = uint16_t(i * 4099 + 1);
    map.pixels[7] = 0;
    map.pixels[8] = 65535;
    WritePng16(dir / "d.png", map);
    Picture16 back = ReadPng16(dir / "d.png");
    EXPECT_EQ(back.width, 5);
    EXPECT_EQ(back.height, 3);
    EXPECT_EQ(back.pixels, map.pixels);
}

TEST(ImageFilesTest, RawFilesRoundTripWithoutPadding) {
    TempDir dir;
    HostImage image = PictureToYuv(capbokeh_test::NoisePicture(66, 20, 3, 3));
    ASSERT_GT(image.stride(), image.width());  // the buffer is padded, the file is not
    WriteYuv(dir / "f.nv12", image);
    EXPECT_EQ(std::ifstream(dir / "f.nv12", std::ios::ate | std::ios::binary).tellg(),
              66 * 20 * 3 / 2);
    HostImage back = ReadYuv(dir / "f.nv12", 66, 20, kFormatNV12);
    for (uint32_t y = 0; y < 20; ++y)
        EXPECT_EQ(0, memcmp(back.line(0, y), image.line(0, y), 66)) << "luma line " << y;
    for (uint32_t y = 0; y < 10; ++y)
        EXPECT_EQ(0, memcmp(back.line(1, y), image.line(1, y), 66)) << "chroma line " << y;
}

struct BadFile {
    const char* name;
    std::string content;   // written to dir/name unless empty
    std::string expected;  // message, with DIR standing for the folder
};

TEST(ImageFilesTest, BadPictureFilesNameTheFileAndTheFault) {
    TempDir dir;
    WriteJpeg(dir / "good.jpg", capbokeh_test::NoisePicture(64, 64, 3, 1));
    const std::string jpeg = capbokeh_test::ReadFile(dir / "good.jpg");
    Picture16 deep(4, 4);
    WritePng16(dir / "deep.png", deep);
    const std::vector<BadFile> cases = {
        {"missing.jpg", "", "cannot open DIR/missing.jpg: No such file or directory"},
        {"text.jpg", "hello, not a picture", "cannot read DIR/text.jpg: not a JPEG or PNG file"},
        {"empty.png", std::string(), "cannot read DIR/empty.png: not a JPEG or PNG file"},
        {"deep.png", "",
         "cannot read PNG DIR/deep.png: 16 bits per sample (8-bit gray or RGB expected)"},
        {"cut.jpg", jpeg.substr(0, jpeg.size() / 2),
         "cannot read JPEG DIR/cut.jpg: Premature end of JPEG file"},
        {"", "", "cannot read DIR: it is a folder, not a file"},
    };
    capbokeh_test::WriteFile(dir / "empty.png", "");
    for (const BadFile& c : cases) {
        if (!c.content.empty()) capbokeh_test::WriteFile(dir / c.name, c.content);
        std::string path = std::string(c.name).empty() ? dir.path() : dir / c.name;
        std::string expected = c.expected;
        expected.replace(expected.find("DIR"), 3, dir.path());
        EXPECT_EQ(ErrorOf([&] { ReadPicture(path); }), expected) << c.name;
    }
}

TEST(ImageFilesTest, BadRawFilesNameTheFileAndTheFault) {
    TempDir dir;
    capbokeh_test::WriteFile(dir / "short.yuv", std::string(100, 'x'));
    EXPECT_EQ(ErrorOf([&] { ReadYuv(dir / "short.yuv", 8, 8, kFormatNV12); }),
              "raw file " + (dir / "short.yuv") + " holds 100 bytes, but 8x8 4:2:0 needs 96");
    EXPECT_EQ(ErrorOf([&] { ReadYuv(dir / "short.yuv", 9, 8, kFormatNV12); }),
              "raw file " + (dir / "short.yuv") +
                  ": size 9x8 is not supported: YUV 4:2:0 needs an even width and height");
    EXPECT_EQ(ErrorOf([&] { ReadYuv(dir / "none.yuv", 8, 8, kFormatNV12); }),
              "cannot open " + (dir / "none.yuv") + ": No such file or directory");
}

struct InputName {
    std::string argument;
    bool raw;
    uint32_t width, height;
    HostFormat format;
    std::string path;
};

TEST(ImageFilesTest, InputNamesGiveKindSizeAndFormat) {
    const std::vector<InputName> cases = {
        {"shot.jpg", false, 0, 0, kFormatNV12, "shot.jpg"},
        {"dir/x.png", false, 0, 0, kFormatNV12, "dir/x.png"},
        {"main_4000x3000.nv12", true, 4000, 3000, kFormatNV12, "main_4000x3000.nv12"},
        {"cap/aux-1600x1200.yuv", true, 1600, 1200, kFormatNV12, "cap/aux-1600x1200.yuv"},
        {"frame.NV21", true, 64, 48, kFormatNV21, "frame.NV21"},  // size from @ below
        {"p_640x480.nv21.yuv", true, 640, 480, kFormatNV21, "p_640x480.nv21.yuv"},
        {"4000x3000/raw.yuv@320x240", true, 320, 240, kFormatNV12, "4000x3000/raw.yuv"},
    };
    for (InputName c : cases) {
        std::string argument = c.argument == "frame.NV21" ? "frame.NV21@64x48" : c.argument;
        InputFile input = ParseInputFile(argument);
        EXPECT_EQ(input.path, c.path) << argument;
        EXPECT_EQ(input.raw, c.raw) << argument;
        EXPECT_EQ(input.width, c.width) << argument;
        EXPECT_EQ(input.height, c.height) << argument;
        if (c.raw) {
            EXPECT_EQ(input.format, c.format) << argument;
        }
    }
}

TEST(ImageFilesTest, InputNamesWithoutAUsableSizeAreRefused) {
    EXPECT_EQ(ErrorOf([] { ParseInputFile("frame.yuv"); }),
              "input frame.yuv: the size of a raw file is not known (write FILE@WxH or put WxH in "
              "its name)");
    EXPECT_EQ(ErrorOf([] { ParseInputFile("frame.yuv@big"); }),
              "input frame.yuv@big: size \"big\" is not WxH");
    EXPECT_EQ(ErrorOf([] { ParseInputFile("shot.jpg@64x48"); }),
              "input shot.jpg@64x48: a size is given only for raw .yuv files");
}

TEST(ImageFilesTest, SizesParseOnlyAsPositiveWxH) {
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(ParseSize("1600x1200", &w, &h));
    EXPECT_EQ(w, 1600u);
    EXPECT_EQ(h, 1200u);
    for (const char* bad :
         {"", "1600", "0x10", "10x0", "-4x4", "4x4x4", "ax4", "16 00x12", "1234567x2"})
        EXPECT_FALSE(ParseSize(bad, &w, &h)) << bad;
}

}  // namespace
