#include "warp_field.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "algo_parallel.h"
#include "mpbase_buffer.h"

namespace voalgo {

namespace {

// The map's displacement on a grid of upright points every step pixels.
class DisplacementGrid {
public:
    DisplacementGrid(int width, int height)
        : mStep(std::clamp(std::min(width, height) / 96, 2, 8)),
          mPerStep(1.0f / static_cast<float>(mStep)),
          mCols(width / mStep + 2),
          mRows(height / mStep + 2),
          mValues(2 * static_cast<size_t>(mCols) * mRows) {}

    explicit operator bool() const { return static_cast<bool>(mValues); }

    void Fill(const ShapeWarp& warp) {
        float* d = mValues.data();
        for (int j = 0; j < mRows; ++j)
            for (int i = 0; i < mCols; ++i, d += 2) {
                const float u = static_cast<float>(i * mStep), v = static_cast<float>(j * mStep);
                float su, sv;
                warp.Source(u, v, &su, &sv);
                d[0] = su - u;
                d[1] = sv - v;
            }
    }

    // The displacement on the upright line where v (alongU) or u is fixed, at each
    // of the grid's points along it: pairs (du, dv), Points(alongU) of them.
    int Points(bool alongU) const { return alongU ? mCols : mRows; }
    void Line(bool alongU, float fixed, float* line) const {
        const int n = alongU ? mRows : mCols;
        const float g = fixed * mPerStep;
        const int k = std::clamp(static_cast<int>(g), 0, n - 2);
        const float t = g - k;
        const float* values = mValues.data();
        for (int i = 0; i < Points(alongU); ++i) {
            const size_t a =
                alongU ? static_cast<size_t>(k) * mCols + i : static_cast<size_t>(i) * mCols + k;
            const size_t b = a + (alongU ? mCols : 1);
            for (int c = 0; c < 2; ++c)
                line[2 * i + c] = values[2 * a + c] + t * (values[2 * b + c] - values[2 * a + c]);
        }
    }
    float perStep() const { return mPerStep; }

private:
    int mStep;
    float mPerStep;
    int mCols, mRows;
    Buffer<float> mValues;
};

// A copy of one plane's window, sampled bilinearly within it.
struct Window {
    const uint8_t* data;
    int left, top, width, height, channels;
    // Channel k at continuous sample position (x, y) of the plane (centres at integers).
    // The window is at least 2 x 2.
    float Sample(float x, float y, int k) const {
        x = std::clamp(x - left, 0.0f, static_cast<float>(width - 1));
        y = std::clamp(y - top, 0.0f, static_cast<float>(height - 1));
        const int x0 = std::min(static_cast<int>(x), width - 2);
        const int y0 = std::min(static_cast<int>(y), height - 2);
        const float tx = x - x0, ty = y - y0;
        const uint8_t* a = data + (static_cast<size_t>(y0) * width + x0) * channels + k;
        const uint8_t* b = a + static_cast<size_t>(width) * channels;
        const float top = a[0] + tx * (a[channels] - a[0]);
        const float bottom = b[0] + tx * (b[channels] - b[0]);
        return top + ty * (bottom - top);
    }
};

// Catmull-Rom weights of the four samples about a point t (0..1) past the second:
// sharper than bilinear, so that skin and hair keep their fine texture when moved
// by a fraction of a pixel.
void CubicWeights(float t, float* w) {
    const float t2 = t * t, t3 = t2 * t;
    w[0] = 0.5f * (-t3 + 2 * t2 - t);
    w[1] = 0.5f * (3 * t3 - 5 * t2 + 2);
    w[2] = 0.5f * (-3 * t3 + 4 * t2 + t);
    w[3] = 0.5f * (t3 - t2);
}

// The weights in whole numbers summing to kOne, for t in steps of 1 / kSteps: the
// sampling adds integers, the same in whichever order a turned picture visits the
// samples, and a weight for t is the mirror of that for 1 - t.
constexpr int kSteps = 256, kOne = 256;
class CubicTable {
public:
    CubicTable() {
        for (int k = 0; k <= kSteps / 2; ++k) {
            float w[4];
            CubicWeights(static_cast<float>(k) / kSteps, w);
            int16_t* q = mWeights[k];
            q[0] = static_cast<int16_t>(lroundf(w[0] * kOne));
            q[2] = static_cast<int16_t>(lroundf(w[2] * kOne));
            q[3] = static_cast<int16_t>(lroundf(w[3] * kOne));
            q[1] = static_cast<int16_t>(kOne - q[0] - q[2] - q[3]);
            for (int i = 0; i < 4; ++i) mWeights[kSteps - k][3 - i] = q[i];
        }
    }
    const int16_t* operator[](int k) const { return mWeights[k]; }

private:
    int16_t mWeights[kSteps + 1][4];
};

const CubicTable& Cubic() {
    static const CubicTable table;
    return table;
}

// The luma window sampled through Catmull-Rom at (x, y), the edges repeated.
int SampleCubic(const Window& window, const CubicTable& cubic, float x, float y) {
    x = std::clamp(x - window.left, 0.0f, static_cast<float>(window.width - 1));
    y = std::clamp(y - window.top, 0.0f, static_cast<float>(window.height - 1));
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int16_t* wx = cubic[static_cast<int>((x - x0) * kSteps + 0.5f)];
    const int16_t* wy = cubic[static_cast<int>((y - y0) * kSteps + 0.5f)];
    int32_t sum = 0;
    if (x0 >= 1 && y0 >= 1 && x0 + 2 < window.width && y0 + 2 < window.height) {
        // All four lines and columns inside: the common case, without the repeats.
        const uint8_t* row = window.data + static_cast<size_t>(y0 - 1) * window.width + x0 - 1;
        for (int j = 0; j < 4; ++j, row += window.width)
            sum += wy[j] * (wx[0] * row[0] + wx[1] * row[1] + wx[2] * row[2] + wx[3] * row[3]);
    } else {
        int columns[4];
        for (int k = 0; k < 4; ++k) columns[k] = std::clamp(x0 - 1 + k, 0, window.width - 1);
        for (int j = 0; j < 4; ++j) {
            const uint8_t* row =
                window.data +
                static_cast<size_t>(std::clamp(y0 - 1 + j, 0, window.height - 1)) * window.width;
            sum += wy[j] * (wx[0] * row[columns[0]] + wx[1] * row[columns[1]] +
                            wx[2] * row[columns[2]] + wx[3] * row[columns[3]]);
        }
    }
    constexpr int32_t kWhole = kOne * kOne;
    return sum <= 0 ? 0 : std::min(255, (sum + kWhole / 2) / kWhole);
}

// Calls body(i) for each band i of [0, bands) on at most threads threads, each
// thread taking the next band left.
template <typename Body>
void ForEachBand(int bands, int threads, const Body& body) {
    if (bands <= 0) return;
    RunSlices(
        bands, std::min(threads, bands),
        [](const void* context, int i) { (*static_cast<const Body*>(context))(i); }, &body);
}

}  // namespace

bool WarpFaceBox(const SkinPicture& picture, const FaceFrame& frame, const ShapeWarp& warp,
                 int threads) {
    const SkinBox& box = frame.box();
    const int w = box.right - box.left, h = box.bottom - box.top;
    if (!warp.Moves() || w < 4 || h < 4) return true;
    // Chroma samples whose whole 2 x 2 block lies in the box.
    const int cLeft = (box.left + 1) / 2, cRight = box.right / 2;
    const int cTop = (box.top + 1) / 2, cBottom = box.bottom / 2;
    const int cw = std::max(0, cRight - cLeft), ch = std::max(0, cBottom - cTop);
    DisplacementGrid grid(frame.width(), frame.height());
    Buffer<uint8_t> luma(static_cast<size_t>(w) * h), chroma(2 * static_cast<size_t>(cw) * ch + 1);
    if (!grid || !luma || !chroma) return false;
    grid.Fill(warp);
    for (int y = 0; y < h; ++y)
        memcpy(luma.data() + static_cast<size_t>(y) * w,
               picture.luma + static_cast<size_t>(box.top + y) * picture.lumaPitch + box.left, w);
    for (int y = 0; y < ch; ++y)
        memcpy(chroma.data() + 2 * static_cast<size_t>(y) * cw,
               picture.chroma + static_cast<size_t>(cTop + y) * picture.chromaPitch + 2 * cLeft,
               2 * static_cast<size_t>(cw));
    const Window lumaWindow{luma.data(), box.left, box.top, w, h, 1};
    const Window chromaWindow{chroma.data(), cLeft, cTop, cw, ch, 2};
    const CubicTable& cubic = Cubic();

    // Bands of lines, many more than threads: the moving part of the face lies
    // unevenly along it, and a thread done early takes the next band. Each band
    // has room for the map along one line.
    const int bands = std::min(h, 8 * threads);
    const bool alongU = frame.LinesAlongU();
    const int points = grid.Points(alongU);
    Buffer<float> lines(2 * static_cast<size_t>(points) * bands);
    if (!lines) return false;
    auto band = [&](int count, int i, int* begin, int* end) {
        *begin = static_cast<int>(static_cast<long>(count) * i / bands);
        *end = static_cast<int>(static_cast<long>(count) * (i + 1) / bands);
    };
    // Calls take(x, dx, dy) for the n points (x0 + k * spacing, y) of a picture line
    // that move, with their displacement in the picture: the map along the line
    // first, then each point between its grid points.
    auto alongLine = [&](float* line, float x0, float y, int spacing, int n, const auto& take) {
        float u, v;
        frame.ToUpright(x0, y, &u, &v);
        grid.Line(alongU, alongU ? v : u, line);
        const float start = (alongU ? u : v) * grid.perStep();
        const float stride = static_cast<float>(frame.LineStep() * spacing) * grid.perStep();
        for (int k = 0; k < n; ++k) {
            const float g = start + k * stride;
            const int i = std::min(static_cast<int>(g), points - 2);
            const float t = g - i;
            const float* a = line + 2 * i;
            const float d0 = a[0] + t * (a[2] - a[0]), d1 = a[1] + t * (a[3] - a[1]);
            if (d0 == 0 && d1 == 0) continue;
            float dx, dy;
            frame.StepToPicture(d0, d1, &dx, &dy);
            take(k, dx, dy);
        }
    };
    ForEachBand(bands, threads, [&](int i) {
        int begin, end;
        band(h, i, &begin, &end);
        float* line = lines.data() + 2 * static_cast<size_t>(points) * i;
        for (int y = box.top + begin; y < box.top + end; ++y) {
            uint8_t* out = picture.luma + static_cast<size_t>(y) * picture.lumaPitch + box.left;
            alongLine(line, box.left + 0.5f, y + 0.5f, 1, w, [&](int k, float dx, float dy) {
                out[k] =
                    static_cast<uint8_t>(SampleCubic(lumaWindow, cubic, box.left + k + dx, y + dy));
            });
        }
    });
    ForEachBand(bands, threads, [&](int i) {
        int begin, end;
        band(ch, i, &begin, &end);
        float* line = lines.data() + 2 * static_cast<size_t>(points) * i;
        for (int cy = cTop + begin; cy < cTop + end; ++cy) {
            uint8_t* out = picture.chroma + static_cast<size_t>(cy) * picture.chromaPitch;
            alongLine(line, 2.0f * cLeft + 1, 2.0f * cy + 1, 2, cw, [&](int k, float dx, float dy) {
                const int cx = cLeft + k;
                for (int c = 0; c < 2; ++c)
                    out[2 * cx + c] =
                        ToByte(chromaWindow.Sample(cx + 0.5f * dx, cy + 0.5f * dy, c));
            });
        }
    });
    return true;
}

}  // namespace voalgo
