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

    // The displacement at upright point (u, v) inside the box.
    void At(float u, float v, float* du, float* dv) const {
        const float gu = u / mStep, gv = v / mStep;
        const int i = std::min(static_cast<int>(gu), mCols - 2);
        const int j = std::min(static_cast<int>(gv), mRows - 2);
        const float tu = gu - i, tv = gv - j;
        const float* a = mValues.data() + 2 * (static_cast<size_t>(j) * mCols + i);
        const float* b = a + 2 * mCols;
        for (int k = 0; k < 2; ++k) {
            const float top = a[k] + tu * (a[k + 2] - a[k]);
            const float bottom = b[k] + tu * (b[k + 2] - b[k]);
            (k == 0 ? *du : *dv) = top + tv * (bottom - top);
        }
    }

  private:
    int mStep, mCols, mRows;
    Buffer<float> mValues;
};

// A copy of one plane's window, sampled bilinearly within it.
struct Window {
    const uint8_t* data;
    int left, top, width, height, channels;
    // Channel k at continuous sample position (x, y) of the plane (centres at integers).
    float Sample(float x, float y, int k) const {
        x = std::clamp(x - left, 0.0f, static_cast<float>(width - 1));
        y = std::clamp(y - top, 0.0f, static_cast<float>(height - 1));
        const int x0 = std::min(static_cast<int>(x), width - 2 < 0 ? 0 : width - 2);
        const int y0 = std::min(static_cast<int>(y), height - 2 < 0 ? 0 : height - 2);
        const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
        const float tx = x - x0, ty = y - y0;
        const uint8_t* r0 = data + static_cast<size_t>(y0) * width * channels;
        const uint8_t* r1 = data + static_cast<size_t>(y1) * width * channels;
        const float top = r0[x0 * channels + k] + tx * (r0[x1 * channels + k] - r0[x0 * channels + k]);
        const float bottom =
            r1[x0 * channels + k] + tx * (r1[x1 * channels + k] - r1[x0 * channels + k]);
        return top + ty * (bottom - top);
    }
};

uint8_t ToByte(float value) {
    return static_cast<uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

}  // namespace

bool WarpFaceBox(const SkinPicture& picture, const FaceFrame& frame, const ShapeWarp& warp,
                 int threads) {
    if (!warp.Moves()) return true;
    const SkinBox& box = frame.box();
    const int w = box.right - box.left, h = box.bottom - box.top;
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
        grid.At(u, v, &du, &dv);
        if (du == 0 && dv == 0) return false;
        frame.ToPicture(u + du, v + dv, sx, sy);
        return true;
    };
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = box.top + begin; y < box.top + end; ++y) {
            uint8_t* out = picture.luma + static_cast<size_t>(y) * picture.lumaPitch;
            for (int x = box.left; x < box.right; ++x) {
                float sx, sy;
                if (source(x + 0.5f, y + 0.5f, &sx, &sy))
                    out[x] = ToByte(lumaWindow.Sample(sx - 0.5f, sy - 0.5f, 0));
            }
        }
    });
    ParallelFor(ch, threads, [&](int begin, int end) {
        for (int cy = cTop + begin; cy < cTop + end; ++cy) {
            uint8_t* out = picture.chroma + static_cast<size_t>(cy) * picture.chromaPitch;
            for (int cx = cLeft; cx < cRight; ++cx) {
                float sx, sy;
                if (!source(2.0f * cx + 1, 2.0f * cy + 1, &sx, &sy)) continue;
                for (int k = 0; k < 2; ++k)
                    out[2 * cx + k] = ToByte(chromaWindow.Sample(0.5f * sx - 0.5f, 0.5f * sy - 0.5f, k));
            }
        }
    });
    return true;
}

}  // namespace voalgo
