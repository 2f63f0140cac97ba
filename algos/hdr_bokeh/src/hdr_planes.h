// Float planes the fusion analyses the frames on, and the frames as the caller lays
// them out.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <vector>

namespace voalgo {

struct FusionPicture {
    uint8_t* luma;
    uint8_t* chroma;  // interleaved, half the lines
    int lumaPitch;
    int chromaPitch;
    bool cbFirst;  // NV12 order
};

struct FloatPlane {
    int width = 0;
    int height = 0;
    std::vector<float> values;

    void Resize(int w, int h) {
        width = w;
        height = h;
        values.assign(static_cast<size_t>(w) * h, 0.0f);
    }
    float* Row(int y) { return values.data() + static_cast<size_t>(y) * width; }
    const float* Row(int y) const { return values.data() + static_cast<size_t>(y) * width; }
    float At(int x, int y) const { return Row(y)[x]; }
    // Bilinear value at (x, y) in sample positions, edges repeated.
    float Sample(float x, float y) const {
        x = std::clamp(x, 0.0f, static_cast<float>(width - 1));
        y = std::clamp(y, 0.0f, static_cast<float>(height - 1));
        const int x0 = std::min(static_cast<int>(x), width - 2 < 0 ? 0 : width - 2);
        const int y0 = std::min(static_cast<int>(y), height - 2 < 0 ? 0 : height - 2);
        const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
        const float fx = x - x0, fy = y - y0;
        const float top = At(x0, y0) + fx * (At(x1, y0) - At(x0, y0));
        const float bottom = At(x0, y1) + fx * (At(x1, y1) - At(x0, y1));
        return top + fy * (bottom - top);
    }
};

// Luma of a frame averaged over factor x factor blocks (the last partial blocks dropped).
FloatPlane ShrinkLuma(const FusionPicture& frame, int width, int height, int factor, int threads);

// A plane smoothed by (1 2 1) / 4 both ways, edges repeated.
FloatPlane Blur(const FloatPlane& plane, int threads);

// A plane averaged over 2 x 2 blocks.
FloatPlane Halve(const FloatPlane& plane, int threads);

// Bilinear luma of a frame at (x, y) in pixels, edges repeated.
inline float SampleLuma(const FusionPicture& frame, int width, int height, float x, float y) {
    int x0, y0;
    if (x >= 0 && y >= 0 && x < width - 1 && y < height - 1) {
        x0 = static_cast<int>(x);  // inside: no clamping
        y0 = static_cast<int>(y);
    } else {
        x = std::clamp(x, 0.0f, static_cast<float>(width - 1));
        y = std::clamp(y, 0.0f, static_cast<float>(height - 1));
        x0 = std::min(static_cast<int>(x), width - 2);
        y0 = std::min(static_cast<int>(y), height - 2);
    }
    const float fx = x - x0, fy = y - y0;
    const uint8_t* r0 = frame.luma + static_cast<size_t>(y0) * frame.lumaPitch + x0;
    const uint8_t* r1 = r0 + frame.lumaPitch;
    const float top = r0[0] + fx * (r0[1] - r0[0]);
    const float bottom = r1[0] + fx * (r1[1] - r1[0]);
    return top + fy * (bottom - top);
}

// Luma of a frame at (x, y) in pixels through a cubic (Catmull-Rom) kernel, edges
// repeated: a frame resampled between its pixels keeps its fine detail and its
// grain, where bilinear weights would soften both.
inline float SampleLumaSharp(const FusionPicture& frame, int width, int height, float x, float y) {
    if (!(x >= 1 && y >= 1 && x < width - 2 && y < height - 2))
        return SampleLuma(frame, width, height, x, y);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const float fx = x - x0, fy = y - y0;
    auto weights = [](float t, float* w) {
        constexpr float a = -1.0f;  // a little sharper than Catmull-Rom: makes up for the resampling
        auto near = [](float d) { return ((a + 2) * d - (a + 3)) * d * d + 1; };
        auto far = [](float d) { return ((a * d - 5 * a) * d + 8 * a) * d - 4 * a; };
        w[0] = far(1 + t);
        w[1] = near(t);
        w[2] = near(1 - t);
        w[3] = far(2 - t);
    };
    float wx[4], wy[4];
    weights(fx, wx);
    weights(fy, wy);
    const uint8_t* row = frame.luma + static_cast<size_t>(y0 - 1) * frame.lumaPitch + x0 - 1;
    float sum = 0;
    for (int j = 0; j < 4; ++j, row += frame.lumaPitch)
        sum += wy[j] * (wx[0] * row[0] + wx[1] * row[1] + wx[2] * row[2] + wx[3] * row[3]);
    return std::clamp(sum, 0.0f, 255.0f);
}

}  // namespace voalgo
