/*
 * Holds padded image buffers and converts between them and packed pictures. The constructor checks
 * size and format, works out the stride and slice height, and puts the planes back to back in one
 * zeroed vector; plane() and line() find their way by those two numbers. The converters go row by
 * row through line(), because padding can make the stride wider than the row. NV12 and NV21 share
 * the colour code and differ in which byte of a chroma pair is U.
 */
#include "HostImage.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "HostError.h"

namespace capbokeh {

namespace {

// Rounds up to a multiple of align: 1000 at 64 gives 1063 / 64 * 64 = 1024. An align of 0 or 1
// leaves the value alone, which also avoids dividing by zero.
uint32_t AlignUp(uint32_t value, uint32_t align) {
    return align <= 1 ? value : (value + align - 1) / align * align;
}

uint8_t Clamp8(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// Fixed point with 16 fraction bits, rounded.
constexpr int kShift = 16;
constexpr int kHalf = 1 << (kShift - 1);
// Adding a half and truncating rounds to nearest for positive values, so callers pass positive
// coefficients and put the minus sign outside.
constexpr int Fixed(double value) {
    return static_cast<int>(value * (1 << kShift) + 0.5);
}

bool IsYuv(HostFormat format) {
    return format == kFormatNV12 || format == kFormatNV21;
}

}  // namespace

HostImage::HostImage(HostFormat format, uint32_t width, uint32_t height, uint32_t strideAlign,
                     uint32_t sliceAlign, uint32_t minStride)
    : mFormat(format), mWidth(width), mHeight(height) {
    if (width == 0 || height == 0)
        throw HostError("image size " + std::to_string(width) + "x" + std::to_string(height) +
                        " is empty");
    if (IsYuv(format) && (width % 2 != 0 || height % 2 != 0))
        throw HostError("image size " + std::to_string(width) + "x" + std::to_string(height) +
                        " is not supported: YUV 4:2:0 needs an even width and height");
    if (!IsYuv(format) && format != kFormatY16)
        throw HostError("image format " + std::to_string(format) + " is not supported");
    // Y16 takes two bytes a sample. An interleaved chroma line has as many bytes as a luma line,
    // so both planes share one stride.
    uint32_t lineBytes = format == kFormatY16 ? width * 2 : width;
    mStride = AlignUp(std::max(lineBytes, minStride), strideAlign);
    mSliceHeight = AlignUp(height, std::max<uint32_t>(sliceAlign, IsYuv(format) ? 2 : 1));
    mStorage.assign(planeSize(0) + (planeCount() > 1 ? planeSize(1) : 0), 0);
}

size_t HostImage::planeSize(uint32_t index) const {
    if (index == 0) return size_t(mStride) * mSliceHeight;
    if (index == 1 && planeCount() > 1) return size_t(mStride) * (mSliceHeight / 2);
    return 0;
}

uint8_t* HostImage::plane(uint32_t index) {
    if (index >= planeCount() || mStorage.empty()) return nullptr;
    return mStorage.data() + (index == 0 ? 0 : planeSize(0));
}

const uint8_t* HostImage::plane(uint32_t index) const {
    return const_cast<HostImage*>(this)->plane(index);
}

HostImage PictureToYuv(const Picture& source, HostFormat format) {
    if (!IsYuv(format)) throw HostError("only NV12 and NV21 are made from pictures");
    Picture rgb = ToRgb(source);
    // The constructor refuses an odd size, so the loops below can read row y + 1 and column x + 1
    // without a bounds check.
    HostImage image(format, rgb.width, rgb.height);
    const int uFirst = format == kFormatNV12 ? 0 : 1;
    for (int y = 0; y < rgb.height; y += 2) {
        const uint8_t* rows[2] = {rgb.row(y), rgb.row(y + 1)};
        uint8_t* luma[2] = {image.line(0, y), image.line(0, y + 1)};
        uint8_t* chroma = image.line(1, y / 2);
        for (int x = 0; x < rgb.width; x += 2) {
            int sumR = 0, sumG = 0, sumB = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const uint8_t* p = rows[dy] + (x + dx) * 3;
                    // The coefficients are 19595 + 38470 + 7471 = 65536, so white stays exactly
                    // 255 and no clamp is needed.
                    luma[dy][x + dx] = static_cast<uint8_t>(
                        (Fixed(0.299) * p[0] + Fixed(0.587) * p[1] + Fixed(0.114) * p[2] + kHalf) >>
                        kShift);
                    sumR += p[0];
                    sumG += p[1];
                    sumB += p[2];
                }
            }
            // Sums of four pixels: one more shift of two bits averages them.
            int cb = (-Fixed(0.168736) * sumR - Fixed(0.331264) * sumG + Fixed(0.5) * sumB +
                      (kHalf << 2)) >>
                     (kShift + 2);
            int cr = (Fixed(0.5) * sumR - Fixed(0.418688) * sumG - Fixed(0.081312) * sumB +
                      (kHalf << 2)) >>
                     (kShift + 2);
            // Four pure blue pixels give 32768 * 1020 plus the rounding term, shifted by 18, which
            // is 128; adding 128 makes 256, hence the clamp. For gray the coefficients cancel and
            // leave 128.
            chroma[x + uFirst] = Clamp8(cb + 128);
            chroma[x + 1 - uFirst] = Clamp8(cr + 128);
        }
    }
    return image;
}

Picture YuvToPicture(const HostImage& image) {
    if (!IsYuv(image.format())) throw HostError("only NV12 and NV21 images become pictures");
    Picture rgb(image.width(), image.height(), 3);
    const int uFirst = image.format() == kFormatNV12 ? 0 : 1;
    for (uint32_t y = 0; y < image.height(); ++y) {
        const uint8_t* luma = image.line(0, y);
        const uint8_t* chroma = image.line(1, y / 2);
        uint8_t* out = rgb.row(y);
        for (uint32_t x = 0; x < image.width(); ++x) {
            int l = luma[x] << kShift;
            // Clearing the low bit of x finds the shared chroma pair: columns 6 and 7 both read
            // bytes 6 and 7.
            int u = chroma[(x & ~1u) + uFirst] - 128;
            int v = chroma[(x & ~1u) + 1 - uFirst] - 128;
            out[3 * x + 0] = Clamp8((l + Fixed(1.402) * v + kHalf) >> kShift);
            out[3 * x + 1] =
                Clamp8((l - Fixed(0.344136) * u - Fixed(0.714136) * v + kHalf) >> kShift);
            out[3 * x + 2] = Clamp8((l + Fixed(1.772) * u + kHalf) >> kShift);
        }
    }
    return rgb;
}

Picture YuvLuma(const HostImage& image) {
    if (!IsYuv(image.format())) throw HostError("only NV12 and NV21 images have a luma plane");
    Picture gray(image.width(), image.height(), 1);
    for (uint32_t y = 0; y < image.height(); ++y)
        memcpy(gray.row(y), image.line(0, y), image.width());
    return gray;
}

HostImage ToNv12(const HostImage& image) {
    // An NV12 input is returned with its own padding; an NV21 one gets a new buffer with the
    // default padding.
    if (image.format() == kFormatNV12) return image;
    if (image.format() != kFormatNV21) throw HostError("only NV21 images become NV12");
    HostImage nv12(kFormatNV12, image.width(), image.height());
    for (uint32_t y = 0; y < image.height(); ++y)
        memcpy(nv12.line(0, y), image.line(0, y), image.width());
    for (uint32_t y = 0; y < image.height() / 2; ++y) {
        const uint8_t* in = image.line(1, y);
        uint8_t* out = nv12.line(1, y);
        for (uint32_t x = 0; x < image.width(); x += 2) {
            out[x] = in[x + 1];
            out[x + 1] = in[x];
        }
    }
    return nv12;
}

}  // namespace capbokeh
