#include "skin_smoothing.h"

#include <algorithm>

#include "mpbase_buffer.h"

namespace voalgo {

namespace {

// Sums of radius r along a line of n, the ends repeated: out[x] = in[x - r] + ... +
// in[x + r]. pad holds n + 2r + 1 values.
template <typename T>
void LineSums(const T* in, T* out, T* pad, int n, int r) {
    std::fill(pad, pad + r, in[0]);
    std::copy(in, in + n, pad + r);
    std::fill(pad + r + n, pad + n + 2 * r + 1, in[n - 1]);
    T sum = 0;
    for (int i = 0; i < 2 * r + 1; ++i) sum += pad[i];
    for (int x = 0; x < n; ++x) {
        out[x] = sum;
        sum += pad[x + 2 * r + 1] - pad[x];
    }
}

// Running sums down the columns of a w x h grid, the first and last lines repeated:
// column[x] covers lines y - r .. y + r. Start(y) and then Next() once per line.
template <typename T>
class ColumnSums {
  public:
    ColumnSums(T* column, int w, int h, int r) : mColumn(column), mW(w), mH(h), mR(r) {}
    const T* column() const { return mColumn; }
    template <typename Line>
    void Start(const Line& line, int y) {
        std::fill(mColumn, mColumn + mW, T(0));
        for (int i = y - mR; i <= y + mR; ++i) Add(line(std::clamp(i, 0, mH - 1)), T(1));
        mY = y;
    }
    template <typename Line>
    void Next(const Line& line) {
        Add(line(std::min(mY + mR + 1, mH - 1)), T(1));
        Add(line(std::max(mY - mR, 0)), T(-1));
        ++mY;
    }

  private:
    template <typename Row>
    void Add(const Row* row, T sign) {
        for (int x = 0; x < mW; ++x) mColumn[x] += sign * static_cast<T>(row[x]);
    }
    T* mColumn;
    int mW, mH, mR, mY = 0;
};

}  // namespace

bool SmoothSkin(const SkinPicture& source, const SkinPicture& destination, int width, int height,
                const SkinBox& box, float strength, bool wideTones) {
    const int w = box.right - box.left;
    const int h = box.bottom - box.top;
    if (w <= 0 || h <= 0 || strength <= 0) return true;
    // Self-guided filter: flat where the skin varies little, edges (eyes, lips,
    // hair) kept where it varies much. A window's gain rises with the square of its
    // variance against sigma^4, a sharp turn: grain well under sigma goes, a step
    // well over two sigma (the deviation across it is half the step) stays.
    const int r = std::clamp(std::min(w, h) / 50, 2, 16);
    const float sigma = 2.0f + 8.0f * strength;  // luma levels
    const float sigma4 = sigma * sigma * sigma * sigma;
    // The filter reads the picture around the box (two windows deep) so that the
    // box's rim is filtered like its middle; only the box is written.
    const SkinBox area{std::max(0, box.left - 2 * r), std::max(0, box.top - 2 * r),
                       std::min(width, box.right + 2 * r), std::min(height, box.bottom + 2 * r)};
    const int aw = area.right - area.left;
    const int ah = area.bottom - area.top;
    const int left = box.left - area.left;  // of the box in the area
    const int top = box.top - area.top;
    const size_t n = static_cast<size_t>(aw) * ah;
    const size_t line = static_cast<size_t>(aw) + 2 * r + 1;
    Buffer<float> a(n), b(n), floats(7 * line);
    Buffer<int32_t> ints(6 * line);
    if (!a || !b || !floats || !ints) return false;
    const float perWindow = 1.0f / static_cast<float>((2 * r + 1) * (2 * r + 1));

    // Window sums of the luma and of its square, exact in integers.
    auto luma = [&](int y) {
        return source.luma + static_cast<size_t>(area.top + y) * source.lumaPitch + area.left;
    };
    int32_t* lineSquare = ints.data();
    auto squared = [&](int y) {
        const uint8_t* in = luma(y);
        for (int x = 0; x < aw; ++x) lineSquare[x] = in[x] * in[x];
        return lineSquare;
    };
    int32_t* rowSum = lineSquare + line;
    int32_t* rowSquare = rowSum + line;
    int32_t* intPad = rowSquare + line;
    ColumnSums<int32_t> sums(intPad + line, aw, ah, r);
    ColumnSums<int32_t> squares(intPad + 2 * line, aw, ah, r);
    sums.Start(luma, 0);
    squares.Start(squared, 0);
    for (int y = 0; y < ah; ++y) {
        LineSums(sums.column(), rowSum, intPad, aw, r);
        LineSums(squares.column(), rowSquare, intPad, aw, r);
        float* ay = a.data() + static_cast<size_t>(y) * aw;
        float* by = b.data() + static_cast<size_t>(y) * aw;
        for (int x = 0; x < aw; ++x) {
            float m = rowSum[x] * perWindow;
            float variance = std::max(0.0f, rowSquare[x] * perWindow - m * m);
            float gain = variance * variance / (variance * variance + sigma4);
            ay[x] = gain;
            by[x] = m - gain * m;
        }
        if (y + 1 < ah) {
            sums.Next(luma);
            squares.Next(squared);
        }
    }

    // The strength fades in over the box's rim, so that no seam shows where the
    // smoothed skin meets the skin around the box.
    const float rim = static_cast<float>(std::max(1, std::min(w, h) / 16));
    auto fade = [rim](int inside, int size) {
        return std::min(1.0f, (std::min(inside, size - 1 - inside) + 1) / rim);
    };
    float* columnFade = floats.data() + 6 * line;
    for (int x = 0; x < w; ++x) columnFade[x] = strength * fade(x, w);

    // The window means of a and b give the smoothed luma.
    auto lineA = [&](int y) { return a.data() + static_cast<size_t>(y) * aw; };
    auto lineB = [&](int y) { return b.data() + static_cast<size_t>(y) * aw; };
    float* rowA = floats.data();
    float* rowB = rowA + line;
    float* floatPad = rowB + line;
    ColumnSums<float> sumsA(floatPad + line, aw, ah, r);
    ColumnSums<float> sumsB(floatPad + 2 * line, aw, ah, r);
    float* weight = floatPad + 3 * line;  // of each pixel of the box's line
    const int cbAt = source.cbFirst ? 0 : 1;
    sumsA.Start(lineA, top);
    sumsB.Start(lineB, top);
    for (int y = 0; y < h; ++y) {
        LineSums(sumsA.column(), rowA, floatPad, aw, r);
        LineSums(sumsB.column(), rowB, floatPad, aw, r);
        const uint8_t* in = luma(top + y) + left;
        const uint8_t* chroma =
            source.chroma + static_cast<size_t>((box.top + y) / 2) * source.chromaPitch;
        const float rowFade = fade(y, h);
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = chroma + ((box.left + x) & ~1);
            bool skin = IsSkin(c[cbAt], c[1 - cbAt], wideTones);
            weight[x] = skin ? std::min(columnFade[x], strength * rowFade) : 0.0f;
        }
        uint8_t* out =
            destination.luma + static_cast<size_t>(box.top + y) * destination.lumaPitch + box.left;
        const float* meanA = rowA + left;
        const float* meanB = rowB + left;
        for (int x = 0; x < w; ++x) {
            float original = in[x];
            float smooth = (meanA[x] * original + meanB[x]) * perWindow;
            float value = original + weight[x] * (smooth - original) + 0.5f;
            out[x] = static_cast<uint8_t>(std::min(std::max(value, 0.0f), 255.0f));
        }
        if (y + 1 < h) {
            sumsA.Next(lineA);
            sumsB.Next(lineB);
        }
    }
    return true;
}

}  // namespace voalgo
