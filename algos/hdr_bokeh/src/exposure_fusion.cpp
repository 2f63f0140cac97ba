#include "exposure_fusion.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "algo_image.h"
#include "algo_parallel.h"

namespace voalgo {

namespace {

// The luma mapping for deghosting is learnt on pictures reduced this many times.
constexpr int kLowFactor = 8;
// The pyramid stops at the first level whose smaller side is at most this. A coarser
// top shares the weights over such wide areas that a dark subject against a bright
// sky takes the darker frames the sky wants.
constexpr int kTopSide = 64;
// Keeps the weights of a pixel clipped in every frame from all being 0.
constexpr float kWeightFloor = 1e-6f;
// |Laplacian| of 8-bit luma is at most this.
constexpr int kMaxLaplacian = 4 * 255;
// Bounds how far a frame's chroma is amplified where it is nearly black.
constexpr float kMaxChromaGain = 4.0f;
// A frame's colour is trusted less and less within this many levels of a channel
// clipping at 255 and of black.
constexpr float kColourMargin = 32.0f;

Gray LowLuma(const FusionPicture& frame, int width, int height, int lw, int lh, int threads) {
    Gray low;
    low.Resize(lw, lh);
    ResizePlane(PlaneView{frame.luma, width, height, static_cast<size_t>(frame.lumaPitch)}, &low,
                threads);
    return low;
}

// Maps reference luma to the luma frame shows at the same places (for finding
// what moved between the shots); monotonic, gaps interpolated.
std::vector<float> LumaMapping(const Gray& reference, const Gray& frame) {
    std::vector<double> sum(256, 0.0);
    std::vector<int> count(256, 0);
    for (size_t i = 0; i < reference.pixels.size(); ++i) {
        sum[reference.pixels[i]] += frame.pixels[i];
        ++count[reference.pixels[i]];
    }
    std::vector<float> map(256, -1.0f);
    for (int v = 0; v < 256; ++v)
        if (count[v] > 0) map[v] = static_cast<float>(sum[v] / count[v]);
    int previous = -1;
    for (int v = 0; v < 256; ++v) {
        if (map[v] < 0) continue;
        if (previous < 0) {
            for (int k = 0; k < v; ++k) map[k] = map[v];
        } else {
            for (int k = previous + 1; k < v; ++k)
                map[k] = map[previous] + (map[v] - map[previous]) * (k - previous) / (v - previous);
        }
        previous = v;
    }
    if (previous < 0) {
        for (int v = 0; v < 256; ++v) map[v] = static_cast<float>(v);
        return map;
    }
    for (int k = previous + 1; k < 256; ++k) map[k] = map[previous];
    for (int v = 1; v < 256; ++v) map[v] = std::max(map[v], map[v - 1]);
    return map;
}

// How far a frame's colour can be trusted at a sample of luma and chroma (centred on 0):
// not where its brightest channel nears 255, as clipping takes the colour towards grey,
// nor where its luma nears 0, as the chroma is mostly rounding there.
float ColourTrust(float luma, int cb, int cr) {
    const float brightest = luma + std::max({1.402f * cr, -0.344f * cb - 0.714f * cr, 1.772f * cb});
    return std::clamp((255 - brightest) / kColourMargin, 0.0f, 1.0f) *
           std::clamp(luma / kColourMargin, 0.0f, 1.0f);
}

// One plane of a pyramid. Its samples start unset: every pass writes a plane whole
// before it is read, and the threads that write it first also map its pages.
struct Level {
    int width = 0;
    int height = 0;
    std::unique_ptr<float[]> values;

    void Resize(int w, int h) {
        if (static_cast<int64_t>(w) * h != static_cast<int64_t>(width) * height || !values)
            values.reset(new float[static_cast<size_t>(w) * h]);
        width = w;
        height = h;
    }
    float* Row(int y) { return values.get() + static_cast<size_t>(y) * width; }
    const float* Row(int y) const { return values.get() + static_cast<size_t>(y) * width; }
};

// Halves a plane (pitch samples between lines) with the binomial kernel (1 4 6 4 1) / 16
// both ways, edges repeated.
template <typename Sample>
void Reduce(const Sample* from, int pitch, int width, int height, Level* to, int threads) {
    to->Resize((width + 1) / 2, (height + 1) / 2);
    ParallelFor(to->height, threads, [&](int begin, int end) {
        // The five lines summed per column, with two repeated columns on each side.
        std::vector<float> columns(static_cast<size_t>(width) + 4);
        float* c = columns.data() + 2;
        for (int y = begin; y < end; ++y) {
            const Sample* r[5];
            for (int k = 0; k < 5; ++k)
                r[k] = from + static_cast<size_t>(std::clamp(2 * y + k - 2, 0, height - 1)) * pitch;
            for (int x = 0; x < width; ++x)
                c[x] = static_cast<float>(r[0][x] + r[4][x]) +
                       4.0f * static_cast<float>(r[1][x] + r[3][x]) + 6.0f * r[2][x];
            c[-2] = c[-1] = c[0];
            c[width] = c[width + 1] = c[width - 1];
            float* out = to->Row(y);
            for (int x = 0; x < to->width; ++x)
                out[x] = (c[2 * x - 2] + c[2 * x + 2] + 4.0f * (c[2 * x - 1] + c[2 * x + 1]) +
                          6.0f * c[2 * x]) *
                         (1.0f / 256);
        }
    });
}

void Reduce(const Level& from, Level* to, int threads) {
    Reduce(from.values.get(), from.width, from.width, from.height, to, threads);
}

// Line y of from brought to twice its size (width wide), the inverse step of Reduce:
// even places weigh (1 6 1) / 8, odd ones (1 1) / 2, edges repeated. scratch holds
// from.width values.
void ExpandRow(const Level& from, int y, int width, float* out, float* scratch) {
    const int i = y / 2;
    const float* here = from.Row(i);
    const float* next = from.Row(std::min(i + 1, from.height - 1));
    if (y % 2 == 0) {
        const float* previous = from.Row(std::max(i - 1, 0));
        for (int x = 0; x < from.width; ++x)
            scratch[x] = (previous[x] + 6.0f * here[x] + next[x]) * (1.0f / 8);
    } else {
        for (int x = 0; x < from.width; ++x) scratch[x] = (here[x] + next[x]) * 0.5f;
    }
    // Interior samples first, then the two ends, whose neighbours are repeated.
    const int last = from.width - 1;
    for (int j = 1; j < last; ++j) {
        out[2 * j] = (scratch[j - 1] + 6.0f * scratch[j] + scratch[j + 1]) * (1.0f / 8);
        out[2 * j + 1] = (scratch[j] + scratch[j + 1]) * 0.5f;
    }
    for (int j : {0, last}) {
        const float left = scratch[std::max(j - 1, 0)];
        const float right = scratch[std::min(j + 1, last)];
        out[2 * j] = (left + 6.0f * scratch[j] + right) * (1.0f / 8);
        if (2 * j + 1 < width) out[2 * j + 1] = (scratch[j] + right) * 0.5f;
    }
}

// The frames' weights on level 1 of their luma pyramids (half the frame size): well
// exposed and detailed places count most, a frame that disagrees with the reference
// counts little, and in a face the frame that shows it nearest mid grey counts most.
class ExposureWeights {
  public:
    ExposureWeights(const std::vector<FusionPicture>& frames, int width, int height,
                    const std::vector<Level>& levels, const FusionSettings& s)
        : mLevels(levels), mSettings(s) {
        const float spread2 = 2 * s.spread * s.spread;
        for (int v = 0; v < 256; ++v) {
            float d = v / 255.0f - 0.5f;
            mExposed[v] = std::exp(-d * d / spread2);
        }
        for (int lap = 0; lap <= kMaxLaplacian; ++lap)
            mDetail[lap] = std::pow(lap / 255.0f + 0.05f, s.detailExponent);
        const int n = static_cast<int>(frames.size());
        if (s.deghost > 0) {
            const int lw = std::max(1, (width + kLowFactor - 1) / kLowFactor);
            const int lh = std::max(1, (height + kLowFactor - 1) / kLowFactor);
            Gray reference = LowLuma(frames[s.reference], width, height, lw, lh, s.threads);
            mMapping.resize(n);
            for (int f = 0; f < n; ++f)
                mMapping[f] =
                    LumaMapping(reference, LowLuma(frames[f], width, height, lw, lh, s.threads));
        }
        for (const FaceBox& box : s.faces) {
            Face face{{box.left / 2, box.top / 2, (box.right + 1) / 2, (box.bottom + 1) / 2},
                      std::vector<float>(n)};
            for (int f = 0; f < n; ++f) {
                double mean = 0;
                for (int y = face.box.top; y < face.box.bottom; ++y)
                    for (int x = face.box.left; x < face.box.right; ++x)
                        mean += levels[f].Row(y)[x];
                mean /= static_cast<double>(face.box.right - face.box.left) *
                        (face.box.bottom - face.box.top);
                float d = static_cast<float>(mean / 255.0 - 0.5);
                face.factor[f] = 0.2f + std::exp(-d * d / (2 * 0.1f * 0.1f));
            }
            mFaces.push_back(face);
        }
    }

    // The weights of frame f along line y of its level.
    void Row(int f, int y, float* out) const {
        const Level& level = mLevels[f];
        const int width = level.width;
        const float* up = level.Row(std::max(y - 1, 0));
        const float* here = level.Row(y);
        const float* down = level.Row(std::min(y + 1, level.height - 1));
        auto weight = [&](int x, float lap) {
            int detail = std::min(static_cast<int>(std::abs(lap) + 0.5f), kMaxLaplacian);
            return mExposed[static_cast<int>(here[x] + 0.5f)] * mDetail[detail] + kWeightFloor;
        };
        const int last = width - 1;
        out[0] = weight(0, 3 * here[0] - up[0] - down[0] - here[std::min(1, last)]);
        for (int x = 1; x < last; ++x)
            out[x] = weight(x, 4 * here[x] - up[x] - down[x] - here[x - 1] - here[x + 1]);
        if (last > 0)
            out[last] = weight(last, 3 * here[last] - up[last] - down[last] - here[last - 1]);
        if (!mMapping.empty() && f != mSettings.reference) {
            // Where the reference is clipped it cannot tell what moved.
            const float* reference = mLevels[mSettings.reference].Row(y);
            const std::vector<float>& mapping = mMapping[f];
            const float threshold = 64.0f - 50.0f * mSettings.deghost;
            for (int x = 0; x < width; ++x) {
                int ref = static_cast<int>(reference[x] + 0.5f);
                if (ref >= 8 && ref <= 247 && std::abs(here[x] - mapping[ref]) > threshold)
                    out[x] *= 0.02f;
            }
        }
        for (const Face& face : mFaces) {
            if (y < face.box.top || y >= face.box.bottom) continue;
            for (int x = face.box.left; x < face.box.right; ++x) out[x] *= face.factor[f];
        }
    }

  private:
    struct Face {
        FaceBox box;                // on the level
        std::vector<float> factor;  // per frame
    };

    const std::vector<Level>& mLevels;
    const FusionSettings& mSettings;
    float mExposed[256];
    float mDetail[kMaxLaplacian + 1];          // by |Laplacian| of the luma
    std::vector<std::vector<float>> mMapping;  // per frame, when deghosting
    std::vector<Face> mFaces;
};

// into += share * (image - Expand(coarser)): one band of a frame's Laplacian pyramid,
// weighed; first sets into instead.
void AddBand(const Level& image, const Level& coarser, const Level& share, bool first, Level* into,
             int threads) {
    ParallelFor(into->height, threads, [&](int begin, int end) {
        std::vector<float> expanded(into->width), scratch(coarser.width);
        for (int y = begin; y < end; ++y) {
            ExpandRow(coarser, y, into->width, expanded.data(), scratch.data());
            const float* in = image.Row(y);
            const float* w = share.Row(y);
            float* out = into->Row(y);
            if (first) {
                for (int x = 0; x < into->width; ++x) out[x] = w[x] * (in[x] - expanded[x]);
            } else {
                for (int x = 0; x < into->width; ++x) out[x] += w[x] * (in[x] - expanded[x]);
            }
        }
    });
}

}  // namespace

float SceneSimilarity(const std::vector<FusionPicture>& frames, int width, int height,
                      int reference, int threads) {
    int lw = std::max(1, std::min(64, width));
    int lh = std::max(1, static_cast<int>(static_cast<int64_t>(height) * lw / width));
    std::vector<Gray> low;
    for (const FusionPicture& frame : frames)
        low.push_back(LowLuma(frame, width, height, lw, lh, threads));
    auto normalised = [](const Gray& g) {
        double mean = 0;
        for (uint8_t v : g.pixels) mean += v;
        mean /= g.pixels.size();
        double var = 0;
        for (uint8_t v : g.pixels) var += (v - mean) * (v - mean);
        double sd = std::sqrt(var / g.pixels.size());
        std::vector<float> out(g.pixels.size());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = sd < 1e-3 ? 0.0f : static_cast<float>((g.pixels[i] - mean) / sd);
        return out;
    };
    std::vector<float> ref = normalised(low[reference]);
    float lowest = 1.0f;
    for (size_t f = 0; f < low.size(); ++f) {
        if (static_cast<int>(f) == reference) continue;
        std::vector<float> other = normalised(low[f]);
        double dot = 0;
        for (size_t i = 0; i < ref.size(); ++i) dot += ref[i] * other[i];
        lowest = std::min(lowest, static_cast<float>(dot / ref.size()));
    }
    return lowest;
}

void FuseExposures(const std::vector<FusionPicture>& frames, int width, int height,
                   const FusionSettings& s, const FusionPicture& output) {
    const int n = static_cast<int>(frames.size());
    const int threads = std::max(1, s.threads);

    // Luma: each frame's Laplacian pyramid weighed by the Gaussian pyramid of its share
    // of the weights, so that the shares change no faster than each band of detail does.
    // The shares are judged on level 1 and brought to level 0 by the pyramid's own
    // expansion; level 0 is worked out line by line at the end.
    int levels = 2;
    for (int w = (width + 1) / 2, h = (height + 1) / 2; std::min(w, h) > kTopSide;
         w = (w + 1) / 2, h = (h + 1) / 2)
        ++levels;
    std::vector<Level> base(n), baseShare(n);  // level 1 of each frame's luma and share
    for (int f = 0; f < n; ++f) {
        Reduce(frames[f].luma, frames[f].lumaPitch, width, height, &base[f], threads);
        baseShare[f].Resize(base[f].width, base[f].height);
    }
    const ExposureWeights weights(frames, width, height, base, s);
    ParallelFor(base[0].height, threads, [&](int begin, int end) {
        std::vector<float> total(base[0].width);
        for (int y = begin; y < end; ++y) {
            std::fill(total.begin(), total.end(), 0.0f);
            for (int f = 0; f < n; ++f) {
                float* row = baseShare[f].Row(y);
                weights.Row(f, y, row);
                for (size_t x = 0; x < total.size(); ++x) total[x] += row[x];
            }
            for (float& t : total) t = 1.0f / t;
            for (int f = 0; f < n; ++f) {
                float* row = baseShare[f].Row(y);
                for (size_t x = 0; x < total.size(); ++x) row[x] *= total[x];
            }
        }
    });

    std::vector<Level> sum(levels), image(levels), share(levels);
    for (int k = 1, w = base[0].width, h = base[0].height; k < levels;
         ++k, w = (w + 1) / 2, h = (h + 1) / 2)
        sum[k].Resize(w, h);
    for (int f = 0; f < n; ++f) {
        const Level* g = &base[f];
        const Level* w = &baseShare[f];
        for (int k = 1; k + 1 < levels; ++k) {
            Reduce(*g, &image[k + 1], threads);
            Reduce(*w, &share[k + 1], threads);
            AddBand(*g, image[k + 1], *w, f == 0, &sum[k], threads);
            g = &image[k + 1];
            w = &share[k + 1];
        }
        Level& top = sum[levels - 1];
        for (int y = 0; y < top.height; ++y)
            for (int x = 0; x < top.width; ++x)
                top.Row(y)[x] = (f == 0 ? 0.0f : top.Row(y)[x]) + w->Row(y)[x] * g->Row(y)[x];
    }
    for (int k = levels - 2; k >= 1; --k) {
        Level& into = sum[k];
        ParallelFor(into.height, threads, [&](int begin, int end) {
            std::vector<float> expanded(into.width), scratch(sum[k + 1].width);
            for (int y = begin; y < end; ++y) {
                ExpandRow(sum[k + 1], y, into.width, expanded.data(), scratch.data());
                float* out = into.Row(y);
                for (int x = 0; x < into.width; ++x) out[x] += expanded[x];
            }
        });
    }

    // Level 0 of the luma and the chroma, two lines at a time. Chroma takes the same
    // shares, each frame's chroma scaled by the gain the fusion gave its luma there, so
    // that a colour keeps its saturation against its luma. A pair of lines reads only the
    // frames' samples on those lines, and writes the output's last: output may be one of
    // the frames.
    ParallelFor(height / 2, threads, [&](int begin, int end) {
        std::vector<float> fused(2 * static_cast<size_t>(width)), expandedImage(width);
        std::vector<float> expandedShare(width);
        std::vector<float> scratch(base[0].width);
        const int half = width / 2;
        std::vector<float> luma(half), cb(half), cr(half), total(half);
        for (int cy = begin; cy < end; ++cy) {
            for (int line = 0; line < 2; ++line) {
                const int y = 2 * cy + line;
                float* sum0 = &fused[static_cast<size_t>(line) * width];
                ExpandRow(sum[1], y, width, sum0, scratch.data());
                for (int f = 0; f < n; ++f) {
                    ExpandRow(base[f], y, width, expandedImage.data(), scratch.data());
                    ExpandRow(baseShare[f], y, width, expandedShare.data(), scratch.data());
                    const uint8_t* in =
                        frames[f].luma + static_cast<size_t>(y) * frames[f].lumaPitch;
                    for (int x = 0; x < width; ++x)
                        sum0[x] += expandedShare[x] * (in[x] - expandedImage[x]);
                }
                for (int x = 0; x < width; ++x) sum0[x] = std::clamp(sum0[x], 0.0f, 255.0f);
            }
            // Frame by frame over the line of chroma samples, so that the loops vectorise.
            const float* fusedTop = fused.data();
            const float* fusedBottom = fusedTop + width;
            for (int cx = 0; cx < half; ++cx)
                luma[cx] = 0.25f * (fusedTop[2 * cx] + fusedTop[2 * cx + 1] + fusedBottom[2 * cx] +
                                    fusedBottom[2 * cx + 1]);
            std::fill(cb.begin(), cb.end(), 0.0f);
            std::fill(cr.begin(), cr.end(), 0.0f);
            std::fill(total.begin(), total.end(), 0.0f);
            for (int f = 0; f < n; ++f) {
                const FusionPicture& frame = frames[f];
                const uint8_t* top = frame.luma + static_cast<size_t>(2 * cy) * frame.lumaPitch;
                const uint8_t* bottom = top + frame.lumaPitch;
                const uint8_t* in = frame.chroma + static_cast<size_t>(cy) * frame.chromaPitch;
                const int cbAt = frame.cbFirst ? 0 : 1;
                const float* frameShare = baseShare[f].Row(cy);
                for (int cx = 0; cx < half; ++cx) {
                    float own = 0.25f * (top[2 * cx] + top[2 * cx + 1] + bottom[2 * cx] +
                                         bottom[2 * cx + 1]);
                    int inCb = in[2 * cx + cbAt] - 128;
                    int inCr = in[2 * cx + 1 - cbAt] - 128;
                    float w = frameShare[cx] * (ColourTrust(own, inCb, inCr) + kWeightFloor);
                    float gain = std::min(kMaxChromaGain, (luma[cx] + 1) / (own + 1));
                    cb[cx] += w * gain * inCb;
                    cr[cx] += w * gain * inCr;
                    total[cx] += w;
                }
            }
            uint8_t* out = output.chroma + static_cast<size_t>(cy) * output.chromaPitch;
            const int cbAt = output.cbFirst ? 0 : 1;
            for (int cx = 0; cx < half; ++cx) {
                float scale = s.saturation / total[cx];
                out[2 * cx + cbAt] =
                    static_cast<uint8_t>(std::clamp(128.5f + cb[cx] * scale, 0.0f, 255.0f));
                out[2 * cx + 1 - cbAt] =
                    static_cast<uint8_t>(std::clamp(128.5f + cr[cx] * scale, 0.0f, 255.0f));
            }
            for (int line = 0; line < 2; ++line) {
                const float* in = &fused[static_cast<size_t>(line) * width];
                uint8_t* luma = output.luma + static_cast<size_t>(2 * cy + line) * output.lumaPitch;
                for (int x = 0; x < width; ++x) luma[x] = static_cast<uint8_t>(in[x] + 0.5f);
            }
        }
    });
}

void CopyPicture(const FusionPicture& from, int width, int height, const FusionPicture& to) {
    if (from.luma != to.luma)
        for (int y = 0; y < height; ++y)
            memmove(to.luma + static_cast<size_t>(y) * to.lumaPitch,
                    from.luma + static_cast<size_t>(y) * from.lumaPitch, width);
    for (int y = 0; y < height / 2; ++y) {
        const uint8_t* in = from.chroma + static_cast<size_t>(y) * from.chromaPitch;
        uint8_t* out = to.chroma + static_cast<size_t>(y) * to.chromaPitch;
        if (from.cbFirst == to.cbFirst) {
            if (in != out) memmove(out, in, width);
            continue;
        }
        for (int x = 0; x < width; x += 2) {
            uint8_t a = in[x], b = in[x + 1];
            out[x] = b;
            out[x + 1] = a;
        }
    }
}

}  // namespace voalgo
