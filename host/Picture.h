// 8-bit pictures as people and files see them: gray (1 channel) or RGB (3).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace capbokeh {

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 3;             // 1 gray, 3 RGB
    std::vector<uint8_t> pixels;  // rows packed, channels interleaved

    Picture() = default;
    Picture(int w, int h, int c) : width(w), height(h), channels(c), pixels(size_t(w) * h * c) {}

    uint8_t* row(int y) { return pixels.data() + size_t(y) * width * channels; }
    const uint8_t* row(int y) const { return pixels.data() + size_t(y) * width * channels; }
};

// 16-bit gray samples, the disparity maps for tools.
struct Picture16 {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> pixels;

    Picture16() = default;
    Picture16(int w, int h) : width(w), height(h), pixels(size_t(w) * h) {}

    uint16_t& at(int x, int y) { return pixels[size_t(y) * width + x]; }
    uint16_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

// The same picture with three channels (gray is repeated).
Picture ToRgb(const Picture& picture);

// Resamples to width x height: area averaging when shrinking, bilinear when growing.
Picture Resize(const Picture& picture, int width, int height);

}  // namespace capbokeh
