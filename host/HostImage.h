// Image buffers in the host's layout: the memory an ImageParams record points at.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "Picture.h"

namespace capbokeh {

// Format codes of the host's buffers (the runtime's image format values).
enum HostFormat : uint32_t {
    kFormatNV21 = 17,
    kFormatNV12 = 35,
    kFormatY16 = 0x20363159,
};

// Line and plane padding of the buffers the host allocates, as a camera HAL pads them.
constexpr uint32_t kStrideAlign = 64;
constexpr uint32_t kSliceAlign = 16;

class HostImage {
  public:
    HostImage() = default;
    // A zeroed buffer; NV12/NV21 need even sizes. The stride is in bytes, at
    // least minStride, rounded up to strideAlign.
    HostImage(HostFormat format, uint32_t width, uint32_t height,
              uint32_t strideAlign = kStrideAlign, uint32_t sliceAlign = kSliceAlign,
              uint32_t minStride = 0);

    HostFormat format() const { return mFormat; }
    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    uint32_t stride() const { return mStride; }
    uint32_t sliceHeight() const { return mSliceHeight; }
    uint32_t planeCount() const { return mFormat == kFormatY16 ? 1 : 2; }
    size_t planeSize(uint32_t plane) const;

    uint8_t* plane(uint32_t index);
    const uint8_t* plane(uint32_t index) const;
    // Lines of plane 0 and (for NV12/NV21) of the interleaved chroma plane.
    uint8_t* line(uint32_t plane, uint32_t y) { return this->plane(plane) + size_t(y) * mStride; }
    const uint8_t* line(uint32_t plane, uint32_t y) const {
        return this->plane(plane) + size_t(y) * mStride;
    }

    bool empty() const { return mStorage.empty(); }

  private:
    HostFormat mFormat = kFormatNV12;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mStride = 0;
    uint32_t mSliceHeight = 0;
    std::vector<uint8_t> mStorage;
};

// Full-range BT.601 (the JPEG colour space) both ways; chroma is averaged over 2x2.
HostImage PictureToYuv(const Picture& picture, HostFormat format = kFormatNV12);
Picture YuvToPicture(const HostImage& image);
// The luma plane alone, as a gray picture.
Picture YuvLuma(const HostImage& image);
// The same samples as NV12 (NV21 has its chroma pairs the other way round).
HostImage ToNv12(const HostImage& image);

}  // namespace capbokeh
