// Picture files: JPEG and PNG round trips, raw 4:2:0 files and the messages of bad files.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>

#include <png.h>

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
    // Only HostError is turned into text; another exception passes through and fails the test. The
    // text is returned as a std::string, because what() points into the exception.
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
        // Odd sides are fine here, since PNG stores whole pixels and no shared chroma. The same
        // file name is written in both rounds, so each write must replace the earlier picture.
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
        // JPEG is lossy even at quality 95, so the picture is compared by its noise ratio instead
        // of byte for byte.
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
    // Both bytes of a sample vary, so swapped bytes would be noticed: index 1 gives 4100, which is
    // 0x1004. The largest, 14 * 4099 + 1 = 57387, still fits in 16 bits.
    for (size_t i = 0; i < map.pixels.size(); ++i) map.pixels[i] = uint16_t(i * 4099 + 1);
    // The two ends of the range are put in by hand, as the formula reaches neither.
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
    // Opened at its end, the stream's position is the file's size: 1320 bytes of luma and 660 of
    // chroma, 1980 in total.
    EXPECT_EQ(std::ifstream(dir / "f.nv12", std::ios::ate | std::ios::binary).tellg(),
              66 * 20 * 3 / 2);
    HostImage back = ReadYuv(dir / "f.nv12", 66, 20, kFormatNV12);
    // Lines are compared one at a time over the 66 visible bytes, because the padding after them
    // is not in the file.
    for (uint32_t y = 0; y < 20; ++y)
        EXPECT_EQ(0, memcmp(back.line(0, y), image.line(0, y), 66)) << "luma line " << y;
    for (uint32_t y = 0; y < 10; ++y)
        EXPECT_EQ(0, memcmp(back.line(1, y), image.line(1, y), 66)) << "chroma line " << y;
}

// A PNG of any colour type and depth, written with libpng: rows hold the
// file's own samples (16-bit ones big-endian), palette and trns as given.
void WriteAnyPng(const std::string& path, int width, int height, int depth, int type,
                 const std::vector<uint8_t>& rows, const std::vector<png_color>& palette = {},
                 const std::vector<uint8_t>& trns = {}) {
    FILE* file = fopen(path.c_str(), "wb");
    // A failed ASSERT leaves only this helper, so the caller goes on; it also requires the helper
    // to return void.
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, depth, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency have to be set before png_write_info, which writes the chunks that
    // precede the pixel data.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!trns.empty()) png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
    png_write_info(png, info);
    // The row length comes from the data itself, so the bytes must divide evenly by the height.
    // Three 2-bit pixels fill one byte, and two rows of them are 2 bytes.
    const size_t rowBytes = rows.size() / height;
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<uint8_t*>(rows.data()) + rowBytes * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(file);
}

// One PNG layout with the bytes that go into the file and the channels and pixels that must come
// out of the reader.
struct PngKind {
    const char* name;
    int depth;
    int type;
    std::vector<uint8_t> rows;  // 3x2 pixels in the file's layout
    int channels;               // of the picture read
    std::vector<uint8_t> pixels;
};

// Every colour type becomes 8-bit gray or RGB with its colours as stored:
// alpha (a channel or a palette's transparency) is dropped, 16-bit samples
// keep their high byte's value, a palette gives its colours.
TEST(ImageFilesTest, PngOfEveryColourTypeReadsAsGrayOrRgb) {
    TempDir dir;
    const std::vector<png_color> palette = {{10, 20, 30}, {200, 100, 50}, {0, 255, 0}};
    // In the 2-bit case 0x1B is 00 01 10 11: the first three pairs are the pixels 0, 1 and 2, and
    // the last pair is padding. Levels are stretched by 85, giving 0, 85 and 170; 0xE4 gives 255,
    // 170 and 85. In the 16-bit cases the bytes 128, 0 read as 128, and 1, 0 as 1.
    const std::vector<PngKind> cases = {
        {"gray+alpha", 8, PNG_COLOR_TYPE_GRAY_ALPHA, {1, 255, 2, 0, 3, 128, 4, 9, 5, 8, 6, 7}, 1,
         {1, 2, 3, 4, 5, 6}},
        {"rgba", 8, PNG_COLOR_TYPE_RGB_ALPHA,
         {1, 2, 3, 0, 4, 5, 6, 255, 7, 8, 9, 1, 10, 11, 12, 2, 13, 14, 15, 3, 16, 17, 18, 4}, 3,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
        {"palette", 8, PNG_COLOR_TYPE_PALETTE, {0, 1, 2, 2, 1, 0}, 3,
         {10, 20, 30, 200, 100, 50, 0, 255, 0, 0, 255, 0, 200, 100, 50, 10, 20, 30}},
        {"16-bit gray", 16, PNG_COLOR_TYPE_GRAY, {0, 0, 255, 255, 128, 0, 1, 0, 2, 0, 3, 0}, 1,
         {0, 255, 128, 1, 2, 3}},
        {"16-bit rgb", 16, PNG_COLOR_TYPE_RGB,
         {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 10, 0, 20, 0, 30, 0,
          40, 0, 50, 0, 60, 0, 70, 0, 80, 0, 90, 0, 100, 0, 110, 0, 120, 0}, 3,
         {0, 0, 0, 255, 255, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}},
        {"16-bit gray+alpha", 16, PNG_COLOR_TYPE_GRAY_ALPHA,
         {9, 0, 0, 0, 8, 0, 255, 255, 7, 0, 1, 1, 6, 0, 2, 2, 5, 0, 3, 3, 4, 0, 4, 4}, 1,
         {9, 8, 7, 6, 5, 4}},
        {"2-bit gray", 2, PNG_COLOR_TYPE_GRAY, {0x1B, 0xE4}, 1, {0, 85, 170, 255, 170, 85}},
    };
    for (const PngKind& c : cases) {
        const std::string path = dir / "p.png";
        // The palette is passed only for the palette type; for the others WriteAnyPng gets an
        // empty one and writes none.
        WriteAnyPng(path, 3, 2, c.depth, c.type, c.rows,
                    c.type == PNG_COLOR_TYPE_PALETTE ? palette : std::vector<png_color>{});
        Picture picture = ReadPicture(path);
        EXPECT_EQ(picture.width, 3) << c.name;
        EXPECT_EQ(picture.height, 2) << c.name;
        EXPECT_EQ(picture.channels, c.channels) << c.name;
        EXPECT_EQ(picture.pixels, c.pixels) << c.name;
        // And as the host's input frame: every picture turns into NV12.
        EXPECT_NO_THROW(PictureToYuv(Resize(picture, 4, 2))) << c.name;
    }
}

// A 16-bit picture (an 8-bit one exported at 16 bits) goes through capbokeh run
// exactly as its 8-bit self: the same frame reaches the plugin and input.jpg.
TEST(ImageFilesTest, ASixteenBitPngRunsAsItsEightBitPicture) {
    capbokeh_test::CaptureFiles files;
    const Picture eight = ReadPicture(files.mains[0]);
    std::vector<uint8_t> rows;
    // Repeating the byte multiplies the sample by 257: 200 becomes 0xC8C8 = 51400, and reducing it
    // to 8 bits gives 200 again.
    for (uint8_t sample : eight.pixels) rows.insert(rows.end(), {sample, sample});  // x 257
    const std::string sixteen = files.dir / "main_16bit.png";
    WriteAnyPng(sixteen, eight.width, eight.height, 16, PNG_COLOR_TYPE_RGB, rows);

    // Each run has its own output folder, so neither can overwrite the pictures of the other.
    TempDir asEight, asSixteen;
    capbokeh_test::ProgramResult r = capbokeh_test::RunCapbokeh(files.runArguments(asEight.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> arguments = files.runArguments(asSixteen.path());
    // Only the first main file is exchanged; the other inputs stay the same, so a difference in
    // the results can come only from the 16-bit file.
    for (std::string& a : arguments)
        if (a == files.mains[0]) a = sixteen;
    r = capbokeh_test::RunCapbokeh(arguments);
    ASSERT_EQ(r.status, 0) << r.err;
    // The bytes of the two files are compared, which works because the same frame encoded with the
    // same settings gives the same file.
    EXPECT_EQ(capbokeh_test::ReadFile(asSixteen / "input.jpg"),
              capbokeh_test::ReadFile(asEight / "input.jpg"));
    // The stand-in copies the first main frame into the portrait.
    EXPECT_EQ(ReadPicture(asSixteen / "portrait.jpg").pixels,
              ReadPicture(asEight / "portrait.jpg").pixels);
}

// A palette with transparency used to come back with four channels in a
// three-channel picture.
TEST(ImageFilesTest, PaletteWithTransparencyReadsAsRgb) {
    TempDir dir;
    const std::vector<png_color> palette = {{10, 20, 30}, {200, 100, 50}};
    // Sixteen pixels of palette entry 1, whose alpha is 128. The result must be the plain colour
    // 200, 100, 50, neither blended nor with an alpha byte behind it.
    WriteAnyPng(dir / "t.png", 4, 4, 8, PNG_COLOR_TYPE_PALETTE, std::vector<uint8_t>(16, 1),
                palette, {0, 128});
    Picture picture = ReadPicture(dir / "t.png");
    ASSERT_EQ(picture.channels, 3);
    // Three channels make 48 bytes; a reader that kept the alpha would produce 64.
    ASSERT_EQ(picture.pixels.size(), 4u * 4 * 3);
    // Red and blue are checked at their places in each pixel. An extra byte per pixel would shift
    // them further with each step, so the fault would show from the second pixel on.
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(picture.pixels[3 * i], 200) << i;
        EXPECT_EQ(picture.pixels[3 * i + 2], 50) << i;
    }
    HostImage frame = PictureToYuv(picture);
    EXPECT_EQ(frame.width(), 4u);
}

TEST(ImageFilesTest, PicturesThatAreNotGrayOrRgbAreRefusedByTheConversion) {
    // The channel count and the amount of data are tested separately: this picture has the 8 bytes
    // that 2x2x2 needs but an unsupported count, while the next has three channels and 5 bytes
    // where 12 are needed.
    Picture twoChannels(2, 2, 2);
    EXPECT_EQ(ErrorOf([&] { ToRgb(twoChannels); }),
              "picture of 2 channels and 8 bytes is not 2x2 gray or RGB");
    Picture shortRgb(2, 2, 3);
    shortRgb.pixels.resize(5);
    EXPECT_EQ(ErrorOf([&] { ToRgb(shortRgb); }),
              "picture of 3 channels and 5 bytes is not 2x2 gray or RGB");
}

// An empty name makes the test read the folder itself, and empty content means that the loop
// creates no file.
struct BadFile {
    const char* name;
    std::string content;   // written to dir/name unless empty
    std::string expected;  // message, with DIR standing for the folder
};

TEST(ImageFilesTest, BadPictureFilesNameTheFileAndTheFault) {
    TempDir dir;
    WriteJpeg(dir / "good.jpg", capbokeh_test::NoisePicture(64, 64, 3, 1));
    const std::string jpeg = capbokeh_test::ReadFile(dir / "good.jpg");
    // missing.jpg has no content and is never written, which gives the open error. cut.jpg keeps
    // the first half of a valid JPEG, so it is recognised as one and fails only when its data runs
    // out.
    const std::vector<BadFile> cases = {
        {"missing.jpg", "", "cannot open DIR/missing.jpg: No such file or directory"},
        {"text.jpg", "hello, not a picture", "cannot read DIR/text.jpg: not a JPEG or PNG file"},
        {"empty.png", std::string(), "cannot read DIR/empty.png: not a JPEG or PNG file"},
        {"cut.jpg", jpeg.substr(0, jpeg.size() / 2),
         "cannot read JPEG DIR/cut.jpg: Premature end of JPEG file"},
        {"", "", "cannot read DIR: it is a folder, not a file"},
    };
    // Written here because the loop skips empty content; without it this case would report a
    // missing file instead of an unreadable one.
    capbokeh_test::WriteFile(dir / "empty.png", "");
    for (const BadFile& c : cases) {
        if (!c.content.empty()) capbokeh_test::WriteFile(dir / c.name, c.content);
        std::string path = std::string(c.name).empty() ? dir.path() : dir / c.name;
        std::string expected = c.expected;
        // The temporary folder's name is known only at run time. Just the first DIR is replaced,
        // so a message may contain it once, and it must contain it.
        expected.replace(expected.find("DIR"), 3, dir.path());
        EXPECT_EQ(ErrorOf([&] { ReadPicture(path); }), expected) << c.name;
    }
}

TEST(ImageFilesTest, BadRawFilesNameTheFileAndTheFault) {
    TempDir dir;
    // 8x8 needs 64 bytes of luma and 32 of chroma, 96 in all. The 100 bytes would be enough to
    // read a frame, but the size has to match exactly, so a file that is too long is refused as
    // well.
    capbokeh_test::WriteFile(dir / "short.yuv", std::string(100, 'x'));
    EXPECT_EQ(ErrorOf([&] { ReadYuv(dir / "short.yuv", 8, 8, kFormatNV12); }),
              "raw file " + (dir / "short.yuv") + " holds 100 bytes, but 8x8 4:2:0 needs 96");
    // The odd width is reported instead of a byte count, since 9x8 has no valid 4:2:0 size to
    // compare the file with.
    EXPECT_EQ(ErrorOf([&] { ReadYuv(dir / "short.yuv", 9, 8, kFormatNV12); }),
              "raw file " + (dir / "short.yuv") +
                  ": size 9x8 is not supported: YUV 4:2:0 needs an even width and height");
    EXPECT_EQ(ErrorOf([&] { ReadYuv(dir / "none.yuv", 8, 8, kFormatNV12); }),
              "cannot open " + (dir / "none.yuv") + ": No such file or directory");
}

// An input argument and what must be read from it; path is what remains once a size after "@" is
// taken off.
struct InputName {
    std::string argument;
    bool raw;
    uint32_t width, height;
    HostFormat format;
    std::string path;
};

TEST(ImageFilesTest, InputNamesGiveKindSizeAndFormat) {
    // The ending decides between picture and raw file, in capitals too, and "nv21" before ".yuv"
    // selects that format. In the last case the size after "@" counts, not the 4000x3000 in the
    // folder's name.
    const std::vector<InputName> cases = {
        {"shot.jpg", false, 0, 0, kFormatNV12, "shot.jpg"},
        {"dir/x.png", false, 0, 0, kFormatNV12, "dir/x.png"},
        {"main_4000x3000.nv12", true, 4000, 3000, kFormatNV12, "main_4000x3000.nv12"},
        {"cap/aux-1600x1200.yuv", true, 1600, 1200, kFormatNV12, "cap/aux-1600x1200.yuv"},
        {"frame.NV21", true, 64, 48, kFormatNV21, "frame.NV21"},  // size from @ below
        {"p_640x480.nv21.yuv", true, 640, 480, kFormatNV21, "p_640x480.nv21.yuv"},
        {"4000x3000/raw.yuv@320x240", true, 320, 240, kFormatNV12, "4000x3000/raw.yuv"},
    };
    // The table gives frame.NV21 without its size, so the argument with "@64x48" is built below,
    // and the expected path is the name alone.
    for (InputName c : cases) {
        std::string argument = c.argument == "frame.NV21" ? "frame.NV21@64x48" : c.argument;
        InputFile input = ParseInputFile(argument);
        EXPECT_EQ(input.path, c.path) << argument;
        EXPECT_EQ(input.raw, c.raw) << argument;
        EXPECT_EQ(input.width, c.width) << argument;
        EXPECT_EQ(input.height, c.height) << argument;
        // The format has a meaning only for raw files, so for a JPEG or PNG it is not compared.
        if (c.raw) {
            EXPECT_EQ(input.format, c.format) << argument;
        }
    }
}

TEST(ImageFilesTest, InputNamesWithoutAUsableSizeAreRefused) {
    // The three refusals differ: a raw file with no size anywhere, a size after "@" that does not
    // parse, and a size given for a file that carries its own.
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
    // The refused texts cover a missing part, a zero on either side, a sign, a third number, a
    // letter, a blank inside a number and a number of seven digits.
    for (const char* bad :
         {"", "1600", "0x10", "10x0", "-4x4", "4x4x4", "ax4", "16 00x12", "1234567x2"})
        EXPECT_FALSE(ParseSize(bad, &w, &h)) << bad;
}

}  // namespace
