// Host buffers and the conversions between pictures and NV12/NV21.
#include <gtest/gtest.h>

#include "HostError.h"
#include "HostImage.h"
#include "host_test_support.h"

using namespace capbokeh;

namespace {

// A one-colour RGB picture, used as input and as the expected result of a resize.
Picture Solid(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    Picture picture(width, height, 3);
    for (size_t i = 0; i < picture.pixels.size(); i += 3) {
        picture.pixels[i] = r;
        picture.pixels[i + 1] = g;
        picture.pixels[i + 2] = b;
    }
    return picture;
}

TEST(HostImageTest, BuffersArePaddedAndPlanesFollowEachOther) {
    // The width of 100 is padded to 128 and the 30 lines to 32, so the chroma plane has 16 lines
    // of 128 bytes.
    HostImage nv12(kFormatNV12, 100, 30);
    EXPECT_EQ(nv12.stride(), 128u);
    EXPECT_EQ(nv12.sliceHeight(), 32u);
    EXPECT_EQ(nv12.planeCount(), 2u);
    // The second plane starts after the padded 32 lines, at byte 4096, not after the 30 visible
    // ones.
    EXPECT_EQ(nv12.plane(1), nv12.plane(0) + 128 * 32);
    EXPECT_EQ(nv12.planeSize(1), 128u * 16);
    HostImage y16(kFormatY16, 100, 30);
    EXPECT_EQ(y16.stride(), 256u);  // two bytes a sample
    EXPECT_EQ(y16.planeCount(), 1u);
    EXPECT_EQ(y16.plane(1), nullptr);
}

// 4:2:0 chroma covers blocks of 2x2 pixels, so both sides must be even and not zero. Y16 has no
// chroma, and 101x31 is accepted.
TEST(HostImageTest, OddOrEmptySizesAreRefused) {
    EXPECT_THROW(HostImage(kFormatNV12, 101, 30), HostError);
    EXPECT_THROW(HostImage(kFormatNV21, 100, 31), HostError);
    EXPECT_THROW(HostImage(kFormatNV12, 0, 30), HostError);
    EXPECT_NO_THROW(HostImage(kFormatY16, 101, 31));
}

struct Colour {
    uint8_t r, g, b;
    uint8_t y, u, v;  // full-range BT.601
};

TEST(HostImageTest, ColoursBecomeTheirFullRangeYuv) {
    // Red shows the arithmetic: Y is 0.299 * 255 = 76, U is 128 - 0.169 * 255 = 85, and V is 128 +
    // 0.5 * 255 = 255.5, which has to be held at 255 instead of wrapping round.
    const Colour cases[] = {
        {0, 0, 0, 0, 128, 128},   {255, 255, 255, 255, 128, 128}, {255, 0, 0, 76, 85, 255},
        {0, 255, 0, 150, 44, 21}, {0, 0, 255, 29, 255, 107},      {128, 128, 128, 128, 128, 128},
    };
    for (const Colour& c : cases) {
        for (HostFormat format : {kFormatNV12, kFormatNV21}) {
            HostImage image = PictureToYuv(Solid(4, 2, c.r, c.g, c.b), format);
            // The 4x2 picture has one chroma line of two pairs, and bytes 2 and 3 are the second
            // pair. NV12 stores U first and NV21 stores V first, hence the swapped index in the
            // checks.
            const uint8_t* chroma = image.line(1, 0);
            const bool nv12 = format == kFormatNV12;
            EXPECT_EQ(image.line(0, 1)[3], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
            EXPECT_EQ(chroma[2 + (nv12 ? 0 : 1)], c.u)
                << int(c.r) << "," << int(c.g) << "," << int(c.b);
            EXPECT_EQ(chroma[2 + (nv12 ? 1 : 0)], c.v)
                << int(c.r) << "," << int(c.g) << "," << int(c.b);
        }
    }
}

TEST(HostImageTest, GrayPicturesKeepTheirLevelsAndGetNeutralChroma) {
    Picture gray = capbokeh_test::NoisePicture(20, 10, 1, 4);
    HostImage image = PictureToYuv(gray);
    EXPECT_EQ(YuvLuma(image).pixels, gray.pixels);
    // Five chroma lines of 20 bytes belong to the 20x10 picture; 128 in both components means no
    // colour.
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 20; ++x) EXPECT_EQ(image.line(1, y)[x], 128);
}

TEST(HostImageTest, PicturesSurviveTheTripThroughYuv) {
    Picture picture = capbokeh_test::NoisePicture(64, 32, 3, 8);
    for (HostFormat format : {kFormatNV12, kFormatNV21}) {
        Picture back = YuvToPicture(PictureToYuv(picture, format));
        // The trip cannot be exact, because four pixels share one chroma pair and values are
        // rounded, so closeness is measured in dB.
        EXPECT_GT(capbokeh_test::Psnr(picture, back), 35.0) << format;
    }
}

TEST(HostImageTest, Nv21BecomesNv12WithTheSamePicture) {
    Picture picture = capbokeh_test::NoisePicture(32, 16, 3, 2);
    HostImage nv21 = PictureToYuv(picture, kFormatNV21);
    HostImage nv12 = ToNv12(nv21);
    EXPECT_EQ(nv12.format(), kFormatNV12);
    // Only the order of the chroma bytes differs between the formats, so the pictures must match
    // exactly and not just closely. The next check compares against a direct conversion to NV12.
    EXPECT_EQ(YuvToPicture(nv12).pixels, YuvToPicture(nv21).pixels);
    EXPECT_EQ(YuvToPicture(nv12).pixels, YuvToPicture(PictureToYuv(picture, kFormatNV12)).pixels);
}

TEST(HostImageTest, ResizeAveragesWhenShrinkingAndKeepsFlatAreasFlat) {
    Picture picture(4, 2, 1);
    picture.pixels = {0, 10, 20, 30, 40, 50, 60, 70};
    // The first block holds 0, 10, 40 and 50 with mean 25, the second 20, 30, 60 and 70 with mean
    // 45.
    Picture half = Resize(picture, 2, 1);
    EXPECT_EQ(half.pixels, (std::vector<uint8_t>{25, 45}));  // means of 2x2 blocks

    Picture flat = Solid(30, 20, 10, 200, 90);
    // One size shrinks both sides, one grows both, and 30x9 keeps the width and shrinks only the
    // height. Weights that did not add up to one would shift the flat colour.
    for (auto size : {std::pair{7, 5}, std::pair{61, 41}, std::pair{30, 9}}) {
        Picture resized = Resize(flat, size.first, size.second);
        ASSERT_EQ(resized.width, size.first);
        ASSERT_EQ(resized.height, size.second);
        EXPECT_EQ(resized.pixels, Solid(size.first, size.second, 10, 200, 90).pixels);
    }
}

TEST(HostImageTest, ResizeGrowsRampsSmoothly) {
    Picture ramp(2, 1, 1);
    ramp.pixels = {0, 200};
    Picture grown = Resize(ramp, 4, 1);
    // The new pixel centres fall at -0.25, 0.25, 0.75 and 1.25 of the old ones: the ends clamp to
    // 0 and 200, and the inner two take a quarter and three quarters of 200.
    EXPECT_EQ(grown.pixels, (std::vector<uint8_t>{0, 50, 150, 200}));
}

}  // namespace
