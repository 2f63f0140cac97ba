// Pixel access shared by the reference libraries: checks of the callers' image
// records, 8-bit planes and resampling.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "AlgoMultiCams.h"

namespace voalgo {

// VOALGO_OK when image describes a usable NV12/NV21 picture: non-null, both planes
// present, even non-zero size, even strides of at least the width, slice heights
// covering the lines. Otherwise the reason as a VoAlgoResult.
int CheckYuvImage(const AlgoMultiCams::VoImage* image);

// Bytes plane 0 of image can hold, given reserved bytes kept ahead of it by the
// caller: stride * (height, at most the slice height) - reserved, 0 when that
// is not positive.
size_t PlaneCapacity(const AlgoMultiCams::VoImage& image, size_t reserved);

// An owned 8-bit plane.
struct Gray {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    void Resize(int w, int h) {
        width = w;
        height = h;
        pixels.assign(static_cast<size_t>(w) * h, 0);
    }
    uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * width; }
    const uint8_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * width; }
};

// A borrowed 8-bit plane of the caller.
struct PlaneView {
    const uint8_t* data;
    int width;
    int height;
    size_t stride;
    const uint8_t* Row(int y) const { return data + static_cast<size_t>(y) * stride; }
};

PlaneView LumaOf(const AlgoMultiCams::VoImage& image);

// Area-averaging resize of src into dst (dst->width x dst->height set by the caller
// via Resize); upscaling falls back to bilinear interpolation.
void ResizePlane(const PlaneView& src, Gray* dst, int threads);

// Bilinear sample of a float grid at (x, y), clamped to its edges.
float SampleBilinear(const float* grid, int width, int height, float x, float y);

}  // namespace voalgo
