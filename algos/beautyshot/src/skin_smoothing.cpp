#include "skin_smoothing.h"

#include <algorithm>
#include <cmath>

#include "mpbase.h"

namespace voalgo {

namespace {

// Chroma ranges of skin in Cb/Cr.
bool IsSkin(int cb, int cr, bool wideTones) {
    int crLow = wideTones ? 128 : 135;
    return cb >= 77 && cb <= 127 && cr >= crLow && cr <= 175;
}

void Chroma(const SkinPicture& p, int x, int y, int* cb, int* cr) {
    const uint8_t* c = p.chroma + static_cast<size_t>(y / 2) * p.chromaPitch + (x / 2) * 2;
    *cb = c[p.cbFirst ? 0 : 1];
    *cr = c[p.cbFirst ? 1 : 0];
}

// A float buffer from libmpbase, released on scope exit.
class Buffer {
  public:
    explicit Buffer(size_t count)
        : mData(static_cast<float*>(MPBase_Alloc(count * sizeof(float)))) {}
    ~Buffer() { MPBase_Free(mData); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    float* data() const { return mData; }
    explicit operator bool() const { return mData != nullptr; }

  private:
    float* mData;
};

// Box mean of radius r over a w x h grid, through a running sum per direction.
void BoxMean(const float* in, float* out, float* scratch, int w, int h, int r) {
    for (int y = 0; y < h; ++y) {
        const float* row = in + static_cast<size_t>(y) * w;
        float* dst = scratch + static_cast<size_t>(y) * w;
        double sum = 0;
        for (int i = -r; i <= r; ++i) sum += row[std::clamp(i, 0, w - 1)];
        for (int x = 0; x < w; ++x) {
            dst[x] = static_cast<float>(sum / (2 * r + 1));
            sum += row[std::min(x + r + 1, w - 1)] - row[std::max(x - r, 0)];
        }
    }
    for (int x = 0; x < w; ++x) {
        double sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += scratch[static_cast<size_t>(std::clamp(i, 0, h - 1)) * w + x];
        for (int y = 0; y < h; ++y) {
            out[static_cast<size_t>(y) * w + x] = static_cast<float>(sum / (2 * r + 1));
            sum += scratch[static_cast<size_t>(std::min(y + r + 1, h - 1)) * w + x] -
                   scratch[static_cast<size_t>(std::max(y - r, 0)) * w + x];
        }
    }
}

}  // namespace

bool FindSkin(const SkinPicture& picture, int width, int height, bool wideTones, SkinBox* box) {
    int left = width, top = height, right = 0, bottom = 0;
    long skin = 0, total = 0;
    for (int y = 0; y < height; y += 4) {
        for (int x = 0; x < width; x += 4, ++total) {
            int cb, cr;
            Chroma(picture, x, y, &cb, &cr);
            if (!IsSkin(cb, cr, wideTones)) continue;
            ++skin;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x + 4);
            bottom = std::max(bottom, y + 4);
        }
    }
    if (skin * 500 < total) return false;  // under 0.2 %: no face to speak of
    *box = SkinBox{left, top, std::min(right, width), std::min(bottom, height)};
    return true;
}

bool SmoothSkin(const SkinPicture& source, const SkinPicture& destination, const SkinBox& box,
                float strength, bool wideTones) {
    const int w = box.right - box.left;
    const int h = box.bottom - box.top;
    if (w <= 0 || h <= 0 || strength <= 0) return true;
    const size_t n = static_cast<size_t>(w) * h;
    Buffer guide(n), mean(n), square(n), a(n), b(n), scratch(n);
    if (!guide || !mean || !square || !a || !b || !scratch) return false;

    // Self-guided filter: flat where the skin varies little, edges (eyes, lips,
    // hair) kept where it varies much.
    const int r = std::max(2, std::min(w, h) / 30);
    const float eps = std::pow((0.02f + 0.08f * strength) * 255.0f, 2.0f);
    for (int y = 0; y < h; ++y) {
        const uint8_t* in =
            source.luma + static_cast<size_t>(box.top + y) * source.lumaPitch + box.left;
        for (int x = 0; x < w; ++x) {
            float v = in[x];
            guide.data()[static_cast<size_t>(y) * w + x] = v;
            square.data()[static_cast<size_t>(y) * w + x] = v * v;
        }
    }
    BoxMean(guide.data(), mean.data(), scratch.data(), w, h, r);
    BoxMean(square.data(), square.data(), scratch.data(), w, h, r);
    for (size_t i = 0; i < n; ++i) {
        float m = mean.data()[i];
        float variance = std::max(0.0f, square.data()[i] - m * m);
        float gain = variance / (variance + eps);
        a.data()[i] = gain;
        b.data()[i] = m - gain * m;
    }
    BoxMean(a.data(), a.data(), scratch.data(), w, h, r);
    BoxMean(b.data(), b.data(), scratch.data(), w, h, r);

    for (int y = 0; y < h; ++y) {
        uint8_t* out =
            destination.luma + static_cast<size_t>(box.top + y) * destination.lumaPitch + box.left;
        for (int x = 0; x < w; ++x) {
            size_t i = static_cast<size_t>(y) * w + x;
            float original = guide.data()[i];
            float smooth = a.data()[i] * original + b.data()[i];
            int cb, cr;
            Chroma(source, box.left + x, box.top + y, &cb, &cr);
            float mask = IsSkin(cb, cr, wideTones) ? strength : 0.0f;
            out[x] = static_cast<uint8_t>(
                std::clamp(original + mask * (smooth - original) + 0.5f, 0.0f, 255.0f));
        }
    }
    return true;
}

}  // namespace voalgo
