#include "warp_field.h"

#include <math.h>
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
          mValues(2 * static_cast<size_t>(mCols) * mRows),
          mMoves(static_cast<size_t>(mCols) * mRows) {}

    explicit operator bool() const { return mValues && mMoves; }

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
        // A cell moves when any of its corners does.
        uint8_t* moves = mMoves.data();
        for (int j = 0; j + 1 < mRows; ++j)
            for (int i = 0; i + 1 < mCols; ++i) {
                const float* a = mValues.data() + 2 * (static_cast<size_t>(j) * mCols + i);
                const float* b = a + 2 * mCols;
                moves[static_cast<size_t>(j) * mCols + i] = a[0] != 0 || a[1] != 0 || a[2] != 0 ||
                                                            a[3] != 0 || b[0] != 0 || b[1] != 0 ||
                                                            b[2] != 0 || b[3] != 0;
            }
    }

    // The displacement at upright point (u, v) inside the box; false where nothing
    // moves.
    bool At(float u, float v, float* du, float* dv) const {
        const float gu = u * mPerStep, gv = v * mPerStep;
        const int i = std::min(static_cast<int>(gu), mCols - 2);
        const int j = std::min(static_cast<int>(gv), mRows - 2);
        if (!mMoves.data()[static_cast<size_t>(j) * mCols + i]) return false;
        const float tu = gu - i, tv = gv - j;
        const float* a = mValues.data() + 2 * (static_cast<size_t>(j) * mCols + i);
        const float* b = a + 2 * mCols;
        for (int k = 0; k < 2; ++k) {
            const float top = a[k] + tu * (a[k + 2] - a[k]);
            const float bottom = b[k] + tu * (b[k + 2] - b[k]);
            (k == 0 ? *du : *dv) = top + tv * (bottom - top);
        }
        return true;
    }

private:
    int mStep;
    float mPerStep;
    int mCols, mRows;
    Buffer<float> mValues;
    Buffer<uint8_t> mMoves;  // per cell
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

// The luma window sampled through Catmull-Rom at (x, y), the edges repeated.
float SampleCubic(const Window& window, float x, float y) {
    x = std::clamp(x - window.left, 0.0f, static_cast<float>(window.width - 1));
    y = std::clamp(y - window.top, 0.0f, static_cast<float>(window.height - 1));
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    float wx[4], wy[4];
    CubicWeights(x - x0, wx);
    CubicWeights(y - y0, wy);
    if (x0 >= 1 && y0 >= 1 && x0 + 2 < window.width && y0 + 2 < window.height) {
        // All four lines and columns inside: the common case, without the repeats.
        const uint8_t* row = window.data + static_cast<size_t>(y0 - 1) * window.width + x0 - 1;
        float sum = 0;
        for (int j = 0; j < 4; ++j, row += window.width)
            sum += wy[j] * (wx[0] * row[0] + wx[1] * row[1] + wx[2] * row[2] + wx[3] * row[3]);
        return sum;
    }
    int columns[4];
    for (int k = 0; k < 4; ++k) columns[k] = std::clamp(x0 - 1 + k, 0, window.width - 1);
    float sum = 0;
    for (int j = 0; j < 4; ++j) {
        const uint8_t* row =
            window.data +
            static_cast<size_t>(std::clamp(y0 - 1 + j, 0, window.height - 1)) * window.width;
        sum += wy[j] * (wx[0] * row[columns[0]] + wx[1] * row[columns[1]] +
                        wx[2] * row[columns[2]] + wx[3] * row[columns[3]]);
    }
    return sum;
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

    // The source point of picture point (x, y), continuous.
    auto source = [&](float x, float y, float* sx, float* sy) {
        float u, v, du, dv;
        frame.ToUpright(x, y, &u, &v);
        if (!grid.At(u, v, &du, &dv) || (du == 0 && dv == 0)) return false;
        frame.ToPicture(u + du, v + dv, sx, sy);
        return true;
    };
    // Bands of lines, many more than threads: the moving part of the face lies
    // unevenly along it, and a thread done early takes the next band.
    const int bands = std::min(h, 8 * threads);
    auto band = [&](int count, int i, int* begin, int* end) {
        *begin = static_cast<int>(static_cast<long>(count) * i / bands);
        *end = static_cast<int>(static_cast<long>(count) * (i + 1) / bands);
    };
    ForEachBand(bands, threads, [&](int i) {
        int begin, end;
        band(h, i, &begin, &end);
        for (int y = box.top + begin; y < box.top + end; ++y) {
            uint8_t* out = picture.luma + static_cast<size_t>(y) * picture.lumaPitch;
            for (int x = box.left; x < box.right; ++x) {
                float sx, sy;
                if (source(x + 0.5f, y + 0.5f, &sx, &sy))
                    out[x] = ToByte(SampleCubic(lumaWindow, sx - 0.5f, sy - 0.5f));
            }
        }
    });
    ForEachBand(bands, threads, [&](int i) {
        int begin, end;
        band(ch, i, &begin, &end);
        for (int cy = cTop + begin; cy < cTop + end; ++cy) {
            uint8_t* out = picture.chroma + static_cast<size_t>(cy) * picture.chromaPitch;
            for (int cx = cLeft; cx < cRight; ++cx) {
                float sx, sy;
                if (!source(2.0f * cx + 1, 2.0f * cy + 1, &sx, &sy)) continue;
                for (int k = 0; k < 2; ++k)
                    out[2 * cx + k] =
                        ToByte(chromaWindow.Sample(0.5f * sx - 0.5f, 0.5f * sy - 0.5f, k));
            }
        }
    });
    return true;
}

}  // namespace voalgo
