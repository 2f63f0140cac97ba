// Pictures for the reference libraries' tests: owned NV12/NV21 buffers behind
// AlgoMultiCams::VoImage records, and synthetic scenes.
#pragma once

#include <stdint.h>
#include <string.h>

#include <cmath>
#include <random>
#include <vector>

#include "AlgoMultiCams.h"
#include "VoalgoCaptureDepth.h"

namespace algo_test {

// An owned picture: stride and slice height may exceed the size, as host buffers do.
struct TestImage {
    std::vector<uint8_t> luma;
    std::vector<uint8_t> chroma;
    AlgoMultiCams::VoImage image{};

    TestImage(int width, int height,
              uint32_t format = AlgoMultiCams::VO_IMAGE_FORMAT_NV12, int padding = 0) {
        int stride = width + padding;
        int slice = height + (padding > 0 ? 2 : 0);
        luma.assign(static_cast<size_t>(stride) * slice, 0);
        chroma.assign(static_cast<size_t>(stride) * (slice / 2), 128);
        image.format = format;
        image.width = static_cast<uint32_t>(width);
        image.height = static_cast<uint32_t>(height);
        image.planeCount = 2;
        image.stride[0] = image.stride[1] = static_cast<uint32_t>(stride);
        image.sliceHeight[0] = image.sliceHeight[1] = static_cast<uint32_t>(slice);
        image.plane[0] = luma.data();
        image.plane[1] = chroma.data();
    }
    TestImage(const TestImage& other) : luma(other.luma), chroma(other.chroma), image(other.image) {
        image.plane[0] = luma.data();
        image.plane[1] = chroma.data();
    }
    TestImage& operator=(const TestImage&) = delete;

    int width() const { return static_cast<int>(image.width); }
    int height() const { return static_cast<int>(image.height); }
    uint8_t& Y(int x, int y) { return luma[static_cast<size_t>(y) * image.stride[0] + x]; }
    uint8_t Y(int x, int y) const { return luma[static_cast<size_t>(y) * image.stride[0] + x]; }
    // Chroma byte k (0 or 1) of the sample covering (x, y).
    uint8_t& C(int x, int y, int k) {
        return chroma[static_cast<size_t>(y / 2) * image.stride[1] + (x / 2) * 2 + k];
    }
};

// A fixed random texture: blocks of a few pixels with fine grain, so it survives
// being matched at reduced resolution.
class Texture {
public:
    explicit Texture(uint32_t seed, int size = 4096) : mValues(static_cast<size_t>(size) * 64) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> value(30, 225);
        for (auto& v : mValues) v = static_cast<uint8_t>(value(random));
        mSize = size;
    }
    // Texture value at (x, y); blocks of 4 x 4 pixels, repeating every 64 lines.
    uint8_t At(int x, int y) const {
        int bx = ((x % mSize) + mSize) % mSize / 4;
        int by = ((y % 256) + 256) % 256 / 4;
        return mValues[static_cast<size_t>(by) * mSize + bx];
    }

private:
    std::vector<uint8_t> mValues;
    int mSize;
};

// A box subject in front of a far background, as the two cameras see it.
struct StereoScene {
    int width = 640;
    int height = 480;
    float backgroundDisparity = 6;  // main pixels
    float subjectDisparity = 20;
    int subjectLeft = 220;
    int subjectTop = 120;
    int subjectRight = 420;  // exclusive
    int subjectBottom = 360;

    bool InSubject(int x, int y) const {
        return x >= subjectLeft && x < subjectRight && y >= subjectTop && y < subjectBottom;
    }
    // Luma of the main view.
    uint8_t Main(const Texture& background, const Texture& subject, int x, int y) const {
        return InSubject(x, y) ? subject.At(x - subjectLeft, y) : background.At(x, y);
    }
    // Luma of the aux view at aux column xa: the main point x appears at x - disparity.
    uint8_t Aux(const Texture& background, const Texture& subject, float xa, int y) const {
        float xs = xa + subjectDisparity;
        if (y >= subjectTop && y < subjectBottom && xs >= subjectLeft && xs < subjectRight)
            return subject.At(static_cast<int>(std::floor(xs)) - subjectLeft, y);
        return background.At(static_cast<int>(std::floor(xa + backgroundDisparity)), y);
    }
};

// The depth output as the caller hands it: a Y16 image with the caller's header
// reserved ahead of the plane the depth library writes and the blur libraries read.
struct DepthOutput {
    std::vector<uint8_t> bytes;
    AlgoMultiCams::VoImage image{};
    int32_t size = -1;

    DepthOutput(int width, int height, uint8_t fill = 0xA5) {
        bytes.assign(2 * static_cast<size_t>(width) * height, fill);
        image.format = AlgoMultiCams::VO_IMAGE_FORMAT_Y16;
        image.width = static_cast<uint32_t>(width);
        image.height = static_cast<uint32_t>(height);
        image.planeCount = 1;
        image.stride[0] = 2 * static_cast<uint32_t>(width);
        image.sliceHeight[0] = static_cast<uint32_t>(height);
        image.plane[0] = bytes.data() + VOALGO_DEPTH_RESERVED_BYTES;
    }
    VoDepthMapHeader header() const {
        VoDepthMapHeader h;
        memcpy(&h, image.plane[0], sizeof(h));
        return h;
    }
    // Disparity in main pixels at map sample (x, y); 0 where unknown.
    float Disparity(int x, int y) const {
        VoDepthMapHeader h = header();
        const uint8_t* s =
            image.plane[0] + h.headerSize + 2 * (static_cast<size_t>(y) * h.width + x);
        return static_cast<float>(s[0] | (s[1] << 8)) / h.disparityScale;
    }
    // Writes a map of width x height samples covering a mainWidth x mainHeight image,
    // disparity(main x, main y) per sample, as the depth library would.
    template <typename Disparity>
    void Write(int width, int height, int mainWidth, int mainHeight, const Disparity& disparity) {
        VoDepthMapHeader h{};
        h.magic = VOALGO_DEPTH_MAP_MAGIC;
        h.version = VOALGO_DEPTH_MAP_VERSION;
        h.headerSize = sizeof(h);
        h.width = static_cast<uint32_t>(width);
        h.height = static_cast<uint32_t>(height);
        h.disparityScale = VOALGO_DEPTH_MAP_SCALE;
        h.mainWidth = static_cast<uint32_t>(mainWidth);
        h.mainHeight = static_cast<uint32_t>(mainHeight);
        memcpy(image.plane[0], &h, sizeof(h));
        uint8_t* samples = image.plane[0] + sizeof(h);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                float d = disparity((x + 0.5f) * mainWidth / width, (y + 0.5f) * mainHeight / height);
                auto v = static_cast<uint16_t>(std::lround(d * VOALGO_DEPTH_MAP_SCALE));
                size_t i = static_cast<size_t>(y) * width + x;
                samples[2 * i] = static_cast<uint8_t>(v & 0xFF);
                samples[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
        size = static_cast<int32_t>(sizeof(h) + 2 * static_cast<size_t>(width) * height);
    }
};

}  // namespace algo_test
