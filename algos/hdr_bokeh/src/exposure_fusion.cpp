#include "exposure_fusion.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "algo_image.h"
#include "algo_parallel.h"
#include "hdr_align.h"
#include "hdr_ghosts.h"
#include "hdr_tone.h"
#include "hdr_weights.h"

namespace voalgo {

namespace {

// Bounds how far a frame's chroma is amplified where it is nearly black.
constexpr float kMaxChromaGain = 4.0f;
// A frame's colour is trusted less and less within this many levels of a channel
// clipping at 255 and of black.
constexpr float kColourMargin = 32.0f;
constexpr float kWeightFloor = 1e-6f;
// Log luma by which a darker frame may show a pixel darker than the reference, and a
// brighter one brighter, before it counts less (none at twice as much).
constexpr float kDarkerAllowed = 0.15f, kBrighterAllowed = 0.3f;
// Pairs of lines the full-size pass hands a thread at a time.
constexpr int kLinePairsPerRun = 16;
// Frames besides the reference.
constexpr int kMaxOthers = 2;

// How far a frame's colour can be trusted against clipping (its brightest channel
// nearing 255 takes the colour towards grey) and against black (the chroma is mostly
// rounding there), at a sample of luma and chroma (centred on 0).
float BrightTrust(float luma, float cb, float cr) {
    const float brightest = luma + std::max({1.402f * cr, -0.344f * cb - 0.714f * cr, 1.772f * cb});
    return std::clamp((255 - brightest) / kColourMargin, 0.0f, 1.0f);
}
float DarkTrust(float luma) { return std::clamp(luma / kColourMargin, 0.0f, 1.0f); }

// Chroma scaled down, hue kept, until every channel of (luma, cb, cr) lies in 0..255.
void FitGamut(float luma, float* cb, float* cr) {
    const float r = 1.402f * *cr, g = -0.344f * *cb - 0.714f * *cr, b = 1.772f * *cb;
    const float high = std::max({r, g, b}), low = std::min({r, g, b});
    float scale = 1;
    if (luma + high > 255 && high > 0) scale = std::min(scale, std::max(0.0f, 255 - luma) / high);
    if (luma + low < 0 && low < 0) scale = std::min(scale, std::max(0.0f, luma) / -low);
    *cb *= scale;
    *cr *= scale;
}

// Bilinear chroma of a frame at (x, y) in chroma samples, edges repeated.
void SampleChroma(const FusionPicture& frame, int half, int lines, float x, float y, float* cb,
                  float* cr) {
    x = std::clamp(x, 0.0f, static_cast<float>(half - 1));
    y = std::clamp(y, 0.0f, static_cast<float>(lines - 1));
    const int x0 = std::min(static_cast<int>(x), std::max(0, half - 2));
    const int y0 = std::min(static_cast<int>(y), std::max(0, lines - 2));
    const int x1 = std::min(x0 + 1, half - 1), y1 = std::min(y0 + 1, lines - 1);
    const float fx = x - x0, fy = y - y0;
    const uint8_t* r0 = frame.chroma + static_cast<size_t>(y0) * frame.chromaPitch;
    const uint8_t* r1 = frame.chroma + static_cast<size_t>(y1) * frame.chromaPitch;
    const int cbAt = frame.cbFirst ? 0 : 1;
    for (int k = 0; k < 2; ++k) {
        const int at = k == 0 ? cbAt : 1 - cbAt;
        const float top = r0[2 * x0 + at] + fx * (r0[2 * x1 + at] - r0[2 * x0 + at]);
        const float bottom = r1[2 * x0 + at] + fx * (r1[2 * x1 + at] - r1[2 * x0 + at]);
        (k == 0 ? *cb : *cr) = top + fy * (bottom - top) - 128;
    }
}

// How far a frame's pixel (log luma said, in the reference's terms) agrees with the
// reference's (log luma own, luma v): a darker frame must not show the place darker
// than the reference, which can only have clipped it brighter; a brighter one not
// much brighter than the reference's crushed shadow. What does lies across an edge
// the alignment missed by a little, or moved. The allowance of each role and
// reference luma is worked out once.
class Agreement {
  public:
    Agreement() {
        for (int v = 0; v < 256; ++v) mInverse[v] = 1 / (kBrighterAllowed + 2.0f / (v + 1));
    }
    float operator()(FrameRole role, float said, float own, int v) const {
        const float excess = role == FrameRole::Darker ? (own - said) * (1 / kDarkerAllowed)
                                                       : (said - own) * mInverse[v];
        return std::clamp(2 - excess, 0.0f, 1.0f);
    }

  private:
    float mInverse[256];
};

// Calls body(begin, end) on consecutive runs of at most chunk of [0, count), each run
// claimed by whichever of the threads is free: a slow or busy thread holds up only
// its own run, not a fixed share of the picture.
template <typename Body>
void ParallelChunks(int count, int chunk, int threads, const Body& body) {
    struct Split {
        const Body* body;
        int count, chunk;
    };
    const Split split{&body, count, std::max(1, chunk)};
    RunSlices(
        (count + split.chunk - 1) / split.chunk, threads,
        [](const void* context, int i) {
            const Split& s = *static_cast<const Split*>(context);
            (*s.body)(i * s.chunk, std::min(s.count, (i + 1) * s.chunk));
        },
        &split);
}

// A frame other than the reference, as the fusion uses it.
struct OtherFrame {
    FusionPicture picture;
    FrameRole role;
    FrameWarp warp;
    ExposureMap map;
    FloatPlane ghost;  // on the analysis grid
};

bool Overlaps(const uint8_t* a, size_t aBytes, const uint8_t* b, size_t bBytes) {
    return a < b + bBytes && b < a + aBytes;
}

// A frame's own copy, for a frame whose pixels are also the output's.
struct OwnedFrame {
    std::vector<uint8_t> luma, chroma;
    FusionPicture Copy(const FusionPicture& from, int width, int height) {
        luma.resize(static_cast<size_t>(width) * height);
        chroma.resize(static_cast<size_t>(width) * (height / 2));
        FusionPicture to{luma.data(), chroma.data(), width, width, from.cbFirst};
        CopyPicture(from, width, height, to);
        return to;
    }
};

}  // namespace

float SceneSimilarity(const std::vector<FusionPicture>& frames, int width, int height,
                      int reference, int threads) {
    int lw = std::max(1, std::min(64, width));
    int lh = std::max(1, static_cast<int>(static_cast<int64_t>(height) * lw / width));
    std::vector<Gray> low;
    for (const FusionPicture& frame : frames) {
        Gray g;
        g.Resize(lw, lh);
        ResizePlane(PlaneView{frame.luma, width, height, static_cast<size_t>(frame.lumaPitch)}, &g,
                    threads);
        low.push_back(std::move(g));
    }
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
    const FusionPicture& reference = frames[s.reference];

    // Analysis on shrunk frames: alignment, what each frame's luma stands for, what
    // moved, and the tone over wide areas.
    std::vector<FramePyramid> pyramids;
    for (const FusionPicture& frame : frames)
        pyramids.push_back(BuildPyramid(frame, width, height, threads));
    const FloatPlane& referenceLow = pyramids[s.reference].levels[0];
    const int factor = pyramids[s.reference].factor;
    const FloatPlane brightestLow = ShrinkBrightest(reference, width, height, factor, threads);
    double referenceMean = 0;
    for (float v : referenceLow.values) referenceMean += v;

    const AlignmentReference alignment = PrepareReference(pyramids[s.reference], threads);
    std::vector<OtherFrame> others;
    std::vector<FloatPlane> alignedLow;
    std::vector<OwnedFrame> owned(n);
    const size_t outLuma = static_cast<size_t>(output.lumaPitch) * height;
    const size_t outChroma = static_cast<size_t>(output.chromaPitch) * (height / 2);
    for (int f = 0; f < n; ++f) {
        if (f == s.reference) continue;
        OtherFrame other;
        other.picture = frames[f];
        other.warp = AlignFrame(alignment, pyramids[f], width, height, threads);
        FloatPlane aligned = WarpLevel(pyramids[f].levels[0], other.warp, factor, threads);
        const int ev = static_cast<int>(f) < static_cast<int>(s.ev.size()) ? s.ev[f] : 0;
        const int referenceEv =
            s.reference < static_cast<int>(s.ev.size()) ? s.ev[s.reference] : 0;
        if (ev != referenceEv) {
            other.role = ev < referenceEv ? FrameRole::Darker : FrameRole::Brighter;
        } else {
            double mean = 0;
            for (float v : aligned.values) mean += v;
            other.role = mean < referenceMean ? FrameRole::Darker : FrameRole::Brighter;
        }
        other.map = LearnMap(referenceLow, brightestLow, aligned, ev - referenceEv != 0
                                                        ? ev - referenceEv
                                                        : (other.role == FrameRole::Darker ? -2 : 2));
        other.ghost = GhostMask(referenceLow, brightestLow, aligned, other.map, s.deghost, threads);
        // Rows are read away from the line being written: a frame that is also the
        // output is read from a copy.
        const size_t frameLuma = static_cast<size_t>(frames[f].lumaPitch) * height;
        const size_t frameChroma = static_cast<size_t>(frames[f].chromaPitch) * (height / 2);
        if (Overlaps(frames[f].luma, frameLuma, output.luma, outLuma) ||
            Overlaps(frames[f].chroma, frameChroma, output.chroma, outChroma) ||
            Overlaps(frames[f].luma, frameLuma, output.chroma, outChroma) ||
            Overlaps(frames[f].chroma, frameChroma, output.luma, outLuma))
            other.picture = owned[f].Copy(frames[f], width, height);
        others.push_back(std::move(other));
        alignedLow.push_back(std::move(aligned));
    }

    const FrameWeights weights(s.margin);
    std::vector<const FloatPlane*> lowFrames, ghosts;
    std::vector<ExposureMap> maps;
    std::vector<FrameRole> roles;
    ToneSettings tone;
    tone.detailShare = s.detailShare;
    for (size_t i = 0; i < others.size(); ++i) {
        lowFrames.push_back(&alignedLow[i]);
        ghosts.push_back(&others[i].ghost);
        maps.push_back(others[i].map);
        roles.push_back(others[i].role);
        if (others[i].role == FrameRole::Darker) tone.compress = true;
    }
    FloatPlane logLow =
        MergeLogLuma(referenceLow, brightestLow, lowFrames, maps, roles, ghosts, weights, threads);
    // Highlights the reference clips where the darker frame showed something that moved:
    // filled from the light around them rather than left at the clipped level.
    const OtherFrame* darker = nullptr;
    for (const OtherFrame& o : others)
        if (o.role == FrameRole::Darker && darker == nullptr) darker = &o;
    LostHighlights lost;
    if (darker != nullptr) {
        FloatPlane need = brightestLow;
        for (float& v : need.values) v = weights.NeedDarker(v);
        lost = FindLostHighlights(logLow, need, darker->ghost, threads);
        for (int y = 0; y < logLow.height; ++y)
            for (int x = 0; x < logLow.width; ++x)
                logLow.Row(y)[x] = lost.Filled(static_cast<float>(x), static_cast<float>(y),
                                               logLow.At(x, y));
    }
    const FloatPlane gain = GainMap(logLow, tone, threads);
    const GainSampler gains(gain, logLow, threads);
    const OutputLuma toOutput;
    const ExposureMap referenceMap = ReferenceMap();
    const Agreement agreement;

    // Full size, two lines at a time: each pixel's log luma merged from the frames as
    // their weights say, the gain added, then the colour of each 2 x 2 block from the
    // frames that show it best, scaled to the fused luma. A pair of lines reads the
    // reference only on those lines and writes the output last: the output may be
    // the reference.
    const int gridWidth = gain.width, gridHeight = gain.height;
    auto gridAt = [&](float v, int size, int* a, int* b, float* f) {
        v = std::clamp((v - (factor - 1) * 0.5f) / factor, 0.0f, static_cast<float>(size - 1));
        *a = std::min(static_cast<int>(v), size - 1);
        *b = std::min(*a + 1, size - 1);
        *f = v - *a;
    };
    // Grid columns of every pixel and of every chroma sample, the same on every line.
    std::vector<GridSpot> columns(width), chromaColumns(width / 2);
    for (int x = 0; x < width; ++x)
        gridAt(static_cast<float>(x), gridWidth, &columns[x].x0, &columns[x].x1, &columns[x].fx);
    for (int cx = 0; cx < width / 2; ++cx)
        gridAt(2 * cx + 0.5f, gridWidth, &chromaColumns[cx].x0, &chromaColumns[cx].x1,
               &chromaColumns[cx].fx);
    // Luma the shoulder or a brighter frame changes.
    bool lumaNeedsMore[256];
    for (int v = 0; v < 256; ++v)
        lumaNeedsMore[v] = v > 240 || weights.NeedBrighter(static_cast<float>(v)) > 0;
    const float darkerFrom = weights.DarkerFrom();
    const int half = width / 2, lines = height / 2;
    const int m = static_cast<int>(others.size());
    ParallelChunks(lines, kLinePairsPerRun, threads, [&](int begin, int end) {
        std::vector<float> fused(2 * static_cast<size_t>(width));
        // Per chroma sample: each frame's share of the luma weights (reference last).
        std::vector<float> shares(static_cast<size_t>(m + 1) * half);
        std::vector<float> lift(half);  // the reference's brightest channel over its luma
        // Per chroma sample of the pair of lines: each other frame's ghost mask and the
        // lost highlights, smooth enough on the grid to be taken once for four pixels.
        std::vector<float> ghostAt(static_cast<size_t>(m) * half), holeAt(half), fillAt(half);
        for (int cy = begin; cy < end; ++cy) {
            std::fill(shares.begin(), shares.end(), 0.0f);
            {
                const uint8_t* c = reference.chroma + static_cast<size_t>(cy) * reference.chromaPitch;
                const int at = reference.cbFirst ? 0 : 1;
                for (int cx = 0; cx < half; ++cx)
                    lift[cx] = ChannelLift(c[2 * cx + at] - 128.0f, c[2 * cx + 1 - at] - 128.0f);
                GridSpot block{};
                gridAt(2 * cy + 0.5f, gridHeight, &block.y0, &block.y1, &block.fy);
                for (int cx = 0; cx < half; ++cx) {
                    block.x0 = chromaColumns[cx].x0;
                    block.x1 = chromaColumns[cx].x1;
                    block.fx = chromaColumns[cx].fx;
                    for (int f = 0; f < m; ++f)
                        ghostAt[static_cast<size_t>(f) * half + cx] = block.Bilinear(others[f].ghost);
                    holeAt[cx] = darker != nullptr ? block.Bilinear(lost.hole) : 0.0f;
                    fillAt[cx] = darker != nullptr ? block.Bilinear(lost.fill) : 0.0f;
                }
            }
            for (int line = 0; line < 2; ++line) {
                const int y = 2 * cy + line;
                const uint8_t* in = reference.luma + static_cast<size_t>(y) * reference.lumaPitch;
                float* out = &fused[static_cast<size_t>(line) * width];
                GridSpot spot{};
                gridAt(static_cast<float>(y), gridHeight, &spot.y0, &spot.y1, &spot.fy);
                for (int x = 0; x < width; ++x) {
                    const int iv = in[x];
                    spot.x0 = columns[x].x0;
                    spot.x1 = columns[x].x1;
                    spot.fx = columns[x].fx;
                    float* share = &shares[static_cast<size_t>(x / 2) * (m + 1)];
                    const float brightest = iv + lift[x / 2];
                    if (!lumaNeedsMore[iv] && brightest <= darkerFrom && gains.Flat(spot)) {
                        out[x] = static_cast<float>(iv);
                        share[m] += 1;
                        continue;
                    }
                    const float needDarker = weights.NeedDarker(brightest);
                    const float needBrighter = weights.NeedBrighter(static_cast<float>(iv));
                    const float hole = holeAt[x / 2];
                    if (needDarker <= 0 && needBrighter <= 0) {
                        // The reference alone: only the tone changes.
                        float l = referenceMap.logLuma[iv];
                        if (hole > 0) l += hole * std::max(0.0f, fillAt[x / 2] - l);
                        out[x] = toOutput.At(l + gains.At(spot, l));
                        share[m] += 1;
                        continue;
                    }
                    const float own = FrameWeights::Reference(needDarker, needBrighter);
                    float total = own, sum = own * referenceMap.logLuma[iv];
                    float frameWeight[kMaxOthers] = {};
                    for (int f = 0; f < m; ++f) {
                        const OtherFrame& o = others[f];
                        const float need = o.role == FrameRole::Darker ? needDarker : needBrighter;
                        if (need <= 0) continue;
                        const float ghost = ghostAt[static_cast<size_t>(f) * half + x / 2];
                        if (ghost >= 1) continue;
                        // The darker frame's highlights show their fine detail;
                        // in the shadows a brighter frame lends, bilinear does as
                        // well for a quarter of the taps.
                        const float fx = o.warp.X(x, y), fy = o.warp.Y(x, y);
                        const float fv = o.role == FrameRole::Darker
                                             ? SampleLumaSharp(o.picture, width, height, fx, fy)
                                             : SampleLuma(o.picture, width, height, fx, fy);
                        const float said = o.map.At(fv);
                        const float w = need * weights.Own(fv) * (1 - ghost) *
                                        agreement(o.role, said, referenceMap.logLuma[iv], iv);
                        sum += w * said;
                        total += w;
                        frameWeight[f] = w;
                    }
                    const float inverse = 1 / total;
                    float l = sum * inverse;
                    if (hole > 0) l += hole * std::max(0.0f, fillAt[x / 2] - l);
                    out[x] = toOutput.At(l + gains.At(spot, l));
                    for (int f = 0; f < m; ++f) share[f] += frameWeight[f] * inverse;
                    share[m] += own * inverse;
                }
            }
            const uint8_t* top = reference.luma + static_cast<size_t>(2 * cy) * reference.lumaPitch;
            const uint8_t* bottom = top + reference.lumaPitch;
            const uint8_t* chroma = reference.chroma + static_cast<size_t>(cy) * reference.chromaPitch;
            const int cbAt = reference.cbFirst ? 0 : 1;
            uint8_t* outChromaRow = output.chroma + static_cast<size_t>(cy) * output.chromaPitch;
            const int outCbAt = output.cbFirst ? 0 : 1;
            const float* fusedTop = fused.data();
            const float* fusedBottom = fusedTop + width;
            GridSpot spot{};
            gridAt(2 * cy + 0.5f, gridHeight, &spot.y0, &spot.y1, &spot.fy);
            for (int cx = 0; cx < half; ++cx) {
                const float luma = 0.25f * (fusedTop[2 * cx] + fusedTop[2 * cx + 1] +
                                            fusedBottom[2 * cx] + fusedBottom[2 * cx + 1]);
                const float own = 0.25f * (top[2 * cx] + top[2 * cx + 1] + bottom[2 * cx] +
                                           bottom[2 * cx + 1]);
                const float* share = &shares[static_cast<size_t>(cx) * (m + 1)];
                const float cb0 = chroma[2 * cx + cbAt] - 128.0f;
                const float cr0 = chroma[2 * cx + 1 - cbAt] - 128.0f;
                const float brightTrust = BrightTrust(own, cb0, cr0), darkTrust = DarkTrust(own);
                float w = 0.25f * share[m] * brightTrust * darkTrust + kWeightFloor;
                float gain = std::min(kMaxChromaGain, (luma + 1) / (own + 1));
                float cb = w * gain * cb0, cr = w * gain * cr0, total = w;
                spot.x0 = chromaColumns[cx].x0;
                spot.x1 = chromaColumns[cx].x1;
                spot.fx = chromaColumns[cx].fx;
                for (int f = 0; f < m; ++f) {
                    const OtherFrame& o = others[f];
                    // Besides its share of the luma, a frame may lend its colour where
                    // the reference's own is clipped or drowned in black.
                    const float lend = o.role == FrameRole::Darker ? 1 - brightTrust : 1 - darkTrust;
                    float want = std::max(0.25f * share[f], lend);
                    if (want <= 0) continue;
                    want *= 1 - ghostAt[static_cast<size_t>(f) * half + cx];
                    if (want <= 0) continue;
                    const float px = 2 * cx + 0.5f, py = 2 * cy + 0.5f;
                    const float fx = o.warp.X(px, py), fy = o.warp.Y(px, py);
                    const float fv = SampleLuma(o.picture, width, height, fx, fy);
                    float fcb, fcr;
                    SampleChroma(o.picture, half, lines, (fx - 0.5f) * 0.5f, (fy - 0.5f) * 0.5f,
                                 &fcb, &fcr);
                    const float fw = want * BrightTrust(fv, fcb, fcr) * DarkTrust(fv) *
                                     agreement(o.role, o.map.At(fv), referenceMap.At(own),
                                               static_cast<int>(own));
                    const float fgain = std::min(kMaxChromaGain, (luma + 1) / (fv + 1));
                    cb += fw * fgain * fcb;
                    cr += fw * fgain * fcr;
                    total += fw;
                }
                cb *= s.saturation / total;
                cr *= s.saturation / total;
                FitGamut(luma, &cb, &cr);
                outChromaRow[2 * cx + outCbAt] =
                    static_cast<uint8_t>(std::clamp(128.5f + cb, 0.0f, 255.0f));
                outChromaRow[2 * cx + 1 - outCbAt] =
                    static_cast<uint8_t>(std::clamp(128.5f + cr, 0.0f, 255.0f));
            }
            for (int line = 0; line < 2; ++line) {
                const float* in = &fused[static_cast<size_t>(line) * width];
                uint8_t* out = output.luma + static_cast<size_t>(2 * cy + line) * output.lumaPitch;
                for (int x = 0; x < width; ++x)
                    out[x] = static_cast<uint8_t>(std::clamp(in[x], 0.0f, 255.0f) + 0.5f);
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
