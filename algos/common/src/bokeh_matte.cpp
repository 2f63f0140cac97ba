#include "bokeh_matte.h"

#include <algorithm>
#include <cmath>

#include "algo_parallel.h"

namespace voalgo {

namespace {

// Map samples around a pixel that the colour decision looks at: from two before
// to three after the sample the pixel falls in, along both axes.
constexpr int kBefore = 2;
constexpr int kAfter = 3;
// Nearness weight of a sample by its distance in map samples, tabled in quarters.
constexpr float kNearnessSigma = 1.2f;
// Radius difference (output pixels) from which the samples around a pixel are
// taken to straddle an outline.
constexpr float kOutline = 2.0f;
// Colour distance scale of the decision, in 8-bit levels.
constexpr float kColourSigma = 14.0f;
// A jump of radius between neighbouring samples from which they stand on either
// side of an outline.
constexpr float kJump = 3.0f;
// How far (map samples) the depth's outline may stray from the picture's: samples
// this close to an outline are open to correction, those farther are sure.
constexpr int kStray = 14;
// Colour distance (squared levels) a sample's distance (squared samples) counts as.
constexpr float kNearnessCost = 0.5f;
// How much nearer (in squared colour sigmas) the other side's colour must be than
// the own side's for a sample to change sides: where both sides show it, the
// depth's outline stands.
constexpr float kFlipMargin = 2.0f;
// How near (in squared colour sigmas) the other side's colour must be at all.
constexpr float kOtherMatch = 4.0f;
// How far a sample open to correction looks for sure samples, every third one.
constexpr int kLookout = 21;
// Samples farther than this from an edge show the other side's colours.
constexpr int kClear = 4;

}  // namespace

CocField::CocField(const std::vector<float>& coc, int mapWidth, int mapHeight,
                   const AlgoMultiCams::VoImage& picture, float sharpLimit, int threads)
    : mCoc(coc),
      mSharpLimit(sharpLimit),
      mMapWidth(mapWidth),
      mMapHeight(mapHeight),
      mPicture(picture),
      mWidth(static_cast<int>(picture.width)),
      mHeight(static_cast<int>(picture.height)),
      mCbFirst(picture.format == AlgoMultiCams::VO_IMAGE_FORMAT_NV12) {
    for (int k = 0; k < kNearnessSteps; ++k) {
        const float d = k / 4.0f;
        mNearness[k] = std::exp(-d * d / (2.0f * kNearnessSigma * kNearnessSigma));
    }
    const size_t samples = static_cast<size_t>(mapWidth) * mapHeight;
    mGuide.assign(samples, Guide{0, 0, 0});
    mDecide.assign(samples, 0);
    mMiddle.assign(samples, 0.0f);
    mColumns.resize(mWidth);
    for (int x = 0; x < mWidth; ++x) {
        const float u = std::clamp((x + 0.5f) * mapWidth / mWidth - 0.5f, 0.0f, mapWidth - 1.0f);
        const int first = static_cast<int>(u);
        mColumns[x] = Column{first, std::min(first + 1, mapWidth - 1), u - first, u};
    }
    // Mean colour of the pixels each map sample covers, from every second line and
    // column: enough to tell a sample's colour.
    ParallelFor(mapHeight, threads, [&](int begin, int end) {
        for (int my = begin; my < end; ++my) {
            const int y0 = static_cast<int>(static_cast<int64_t>(my) * mHeight / mapHeight);
            const int y1 = std::max(
                y0 + 1, static_cast<int>(static_cast<int64_t>(my + 1) * mHeight / mapHeight));
            for (int mx = 0; mx < mapWidth; ++mx) {
                const int x0 = static_cast<int>(static_cast<int64_t>(mx) * mWidth / mapWidth);
                const int x1 = std::max(
                    x0 + 1, static_cast<int>(static_cast<int64_t>(mx + 1) * mWidth / mapWidth));
                float sy = 0, scb = 0, scr = 0, n = 0;
                for (int y = y0; y < y1; y += 2) {
                    const uint8_t* luma = picture.plane[0] + static_cast<size_t>(y) * picture.stride[0];
                    const uint8_t* chroma =
                        picture.plane[1] + static_cast<size_t>(y / 2) * picture.stride[1];
                    for (int x = x0; x < x1; x += 2, n += 1) {
                        sy += luma[x];
                        scb += chroma[(x & ~1) + (mCbFirst ? 0 : 1)];
                        scr += chroma[(x & ~1) + (mCbFirst ? 1 : 0)];
                    }
                }
                mGuide[static_cast<size_t>(my) * mapWidth + mx] = Guide{sy / n, scb / n, scr / n};
            }
        }
    });
    StraightenOutlines(threads);
    // Spread of the radius over each sample's window, rows first then columns.
    std::vector<float> lo(samples), hi(samples), least(samples);
    ParallelFor(mapHeight, threads, [&](int begin, int end) {
        for (int my = begin; my < end; ++my)
            for (int mx = 0; mx < mapWidth; ++mx) {
                float a = mCoc[static_cast<size_t>(my) * mapWidth + mx], b = a, c = std::abs(a);
                for (int k = std::max(0, mx - kBefore); k <= std::min(mapWidth - 1, mx + kAfter);
                     ++k) {
                    const float v = mCoc[static_cast<size_t>(my) * mapWidth + k];
                    a = std::min(a, v);
                    b = std::max(b, v);
                    c = std::min(c, std::abs(v));
                }
                lo[static_cast<size_t>(my) * mapWidth + mx] = a;
                hi[static_cast<size_t>(my) * mapWidth + mx] = b;
                least[static_cast<size_t>(my) * mapWidth + mx] = c;
            }
    });
    ParallelFor(mapHeight, threads, [&](int begin, int end) {
        for (int my = begin; my < end; ++my)
            for (int mx = 0; mx < mapWidth; ++mx) {
                float a = lo[static_cast<size_t>(my) * mapWidth + mx];
                float b = hi[static_cast<size_t>(my) * mapWidth + mx];
                float c = least[static_cast<size_t>(my) * mapWidth + mx];
                for (int k = std::max(0, my - kBefore); k <= std::min(mapHeight - 1, my + kAfter);
                     ++k) {
                    a = std::min(a, lo[static_cast<size_t>(k) * mapWidth + mx]);
                    b = std::max(b, hi[static_cast<size_t>(k) * mapWidth + mx]);
                    c = std::min(c, least[static_cast<size_t>(k) * mapWidth + mx]);
                }
                // Only where something sharp meets something blurred does the outline
                // show; between two blurs the map's own outline serves.
                mDecide[static_cast<size_t>(my) * mapWidth + mx] = b - a >= kOutline && c < mSharpLimit;
                mMiddle[static_cast<size_t>(my) * mapWidth + mx] = 0.5f * (a + b);
            }
    });
}

namespace {

// Marks the samples within reach (a square around) of an edge sample, rows then
// columns.
std::vector<uint8_t> NearEdge(const std::vector<uint8_t>& edge, int w, int h, int reach,
                              int threads) {
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<uint8_t> rows(n, 0), out(n, 0);
    ParallelFor(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const uint8_t* in = edge.data() + static_cast<size_t>(y) * w;
            uint8_t* o = rows.data() + static_cast<size_t>(y) * w;
            int last = -1000000;
            for (int x = 0; x < w; ++x) {
                if (in[x]) last = x;
                if (x - last <= reach) o[x] = 1;
            }
            last = 1000000;
            for (int x = w - 1; x >= 0; --x) {
                if (in[x]) last = x;
                if (last - x <= reach) o[x] = 1;
            }
        }
    });
    ParallelFor(w, threads, [&](int begin, int end) {
        for (int x = begin; x < end; ++x) {
            int last = -1000000;
            for (int y = 0; y < h; ++y) {
                if (rows[static_cast<size_t>(y) * w + x]) last = y;
                if (y - last <= reach) out[static_cast<size_t>(y) * w + x] = 1;
            }
            last = 1000000;
            for (int y = h - 1; y >= 0; --y) {
                if (rows[static_cast<size_t>(y) * w + x]) last = y;
                if (last - y <= reach) out[static_cast<size_t>(y) * w + x] = 1;
            }
        }
    });
    return out;
}

}  // namespace

// Depth maps widen the near side of an outline over the background beside it
// (and sometimes the reverse) by several samples; the picture's colours show where
// the outline really is. A sample near an outline changes sides when its colour is
// clearly nearer to the sure samples (far from any outline) of the other side than
// to those of its own: a textured hedge beside a neck finds its own colours among
// the hedge's, wherever its texture goes. Dark hair beside a dark wall finds its
// colour on both sides and stays.
void CocField::StraightenOutlines(int threads) {
    const int w = mMapWidth;
    const int h = mMapHeight;
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<uint8_t> edge(n, 0);
    ParallelFor(h, threads, [&](int begin, int end) {
    for (int y = begin; y < end; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            auto outline = [&](size_t k) {
                return std::abs(mCoc[k] - mCoc[i]) > kJump &&
                       std::min(std::abs(mCoc[k]), std::abs(mCoc[i])) < mSharpLimit;
            };
            if ((x + 1 < w && outline(i + 1)) || (y + 1 < h && outline(i + w))) edge[i] = 1;
        }
    });
    // Open: within kStray of an edge sample; clear of the edge: farther than kClear.
    const std::vector<uint8_t> open = NearEdge(edge, w, h, kStray, threads);
    const std::vector<uint8_t> nearEdge = NearEdge(edge, w, h, kClear, threads);
    // Per open sample, how like its colour the best sure sample of its own side is,
    // and the best of the other side (a sample of another radius).
    std::vector<int> openList;
    for (size_t i = 0; i < n; ++i)
        if (open[i]) openList.push_back(static_cast<int>(i));
    const int count = static_cast<int>(openList.size());
    std::vector<uint8_t> flips(openList.size(), 0);
    const float sigma2 = kColourSigma * kColourSigma;
    ParallelFor(count, threads, [&](int begin, int end) {
        for (int o = begin; o < end; ++o) {
            const int i = openList[o];
            const int x = i % w, y = i / w;
            const Guide& g = mGuide[i];
            const int y0 = std::max(0, y - kLookout), y1 = std::min(h - 1, y + kLookout);
            const int x0 = std::max(0, x - kLookout), x1 = std::min(w - 1, x + kLookout);
            float own = 1e30f, other = 1e30f;
            for (int yy = y0; yy <= y1; yy += 3)
                for (int xx = x0; xx <= x1; xx += 3) {
                    const size_t k = static_cast<size_t>(yy) * w + xx;
                    const bool otherSide = std::abs(mCoc[k] - mCoc[i]) > kJump;
                    // Its own side's colours are read only where the depth is sure
                    // (a side that strayed carries the other's colours near the
                    // edge), the other side's from just clear of the edge, so that
                    // a narrow pocket beside a neck still shows them.
                    if (otherSide ? nearEdge[k] != 0 : open[k] != 0) continue;
                    const Guide& q = mGuide[k];
                    const float dy = q.y - g.y, dcb = q.cb - g.cb, dcr = q.cr - g.cr;
                    const float d2 = static_cast<float>((xx - x) * (xx - x) + (yy - y) * (yy - y));
                    const float cost = dy * dy + dcb * dcb + dcr * dcr + kNearnessCost * d2;
                    float& side = otherSide ? other : own;
                    side = std::min(side, cost);
                }
            // A thin thing has no sure samples of its own: it moves only to a side
            // that truly shows its colour.
            flips[o] = other < kOtherMatch * sigma2 && other + kFlipMargin * sigma2 < own;
        }
    });
    // The samples whose colour is the other side's take its radius, a layer at a
    // time from where they touch it, so that only what is joined to the other side
    // moves: a patch of the background's colour inside the subject stays.
    std::vector<uint8_t> moved(openList.size(), 0);
    std::vector<int> from(openList.size(), -1);
    for (int layer = 0; layer < kStray; ++layer) {
        ParallelFor(count, threads, [&](int begin, int end) {
            for (int o = begin; o < end; ++o) {
                from[o] = -1;
                if (moved[o] || !flips[o]) continue;
                const int i = openList[o];
                const int x = i % w, y = i / w;
                const Guide& g = mGuide[i];
                float best = 1e30f;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        if ((dx == 0 && dy == 0) || xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                        const int k = yy * w + xx;
                        if (std::abs(mCoc[k] - mCoc[i]) <= kJump) continue;  // same side
                        const Guide& q = mGuide[k];
                        const float cy = q.y - g.y, ccb = q.cb - g.cb, ccr = q.cr - g.cr;
                        const float d = cy * cy + ccb * ccb + ccr * ccr;
                        if (d < best) {
                            best = d;
                            from[o] = k;
                        }
                    }
            }
        });
        // The layer moves at once: what moved now carries the change on only in
        // the next layer.
        std::vector<std::pair<int, float>> taken;
        for (int o = 0; o < count; ++o)
            if (from[o] >= 0) taken.push_back({o, mCoc[from[o]]});
        if (taken.empty()) break;
        for (const auto& [o, radius] : taken) {
            mCoc[openList[o]] = radius;
            moved[o] = 1;
        }
    }
}

CocField::Kind CocField::Classify(int x0, int x1, int y0, int y1, float blurredFrom,
                                  float* radius) const {
    const int i0 = mColumns[x0].first, i1 = mColumns[x1 - 1].second;
    const int j0 = RowAt(y0).first, j1 = RowAt(y1 - 1).second;
    bool sharp = true, behind = true;
    float sum = 0;
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) {
            const size_t k = static_cast<size_t>(j) * mMapWidth + i;
            const float c = mCoc[k];
            if (mDecide[k]) return Kind::kMixed;
            sharp = sharp && std::abs(c) <= 0.25f;
            behind = behind && c < -blurredFrom;
            sum -= c;
        }
    *radius = sum / ((j1 - j0 + 1) * (i1 - i0 + 1));
    return sharp ? Kind::kSharp : behind ? Kind::kBehind : Kind::kMixed;
}

CocField::Row CocField::RowAt(int y) const {
    const float v = std::clamp((y + 0.5f) * mMapHeight / mHeight - 0.5f, 0.0f, mMapHeight - 1.0f);
    const int first = static_cast<int>(v);
    return Row{first, std::min(first + 1, mMapHeight - 1), v - first, v};
}

void CocField::Line(int y, int x0, int x1, float* out) const {
    const Row rowAt = RowAt(y);
    const int j0 = rowAt.first;
    const int j1 = rowAt.second;
    const float fy = rowAt.share;
    const float v = rowAt.at;
    const float* row0 = mCoc.data() + static_cast<size_t>(j0) * mMapWidth;
    const float* row1 = mCoc.data() + static_cast<size_t>(j1) * mMapWidth;
    const uint8_t* decide = mDecide.data() + static_cast<size_t>(j0) * mMapWidth;
    const uint8_t* luma = mPicture.plane[0] + static_cast<size_t>(y) * mPicture.stride[0];
    const uint8_t* chroma = mPicture.plane[1] + static_cast<size_t>(y / 2) * mPicture.stride[1];
    const int cbAt = mCbFirst ? 0 : 1;
    const float inverse = 1.0f / (2.0f * kColourSigma * kColourSigma);
    for (int x = x0; x < x1; ++x) {
        const Column& column = mColumns[x];
        const int i0 = column.first;
        const int i1 = column.second;
        const float u = column.at;
        if (!decide[i0]) {
            const float top = row0[i0] + (row0[i1] - row0[i0]) * column.share;
            const float bottom = row1[i0] + (row1[i1] - row1[i0]) * column.share;
            out[x] = top + (bottom - top) * fy;
            continue;
        }
        // On an outline the samples around fall on either side of it. Each side's
        // colour (its samples' mean, by nearness) and how near the side lies say
        // which the pixel belongs to; it takes that side's radius, so the outline
        // follows the picture and never takes a radius of neither side. Where the
        // two sides look alike the nearness alone decides, as the depth has it.
        const float pixel[3] = {static_cast<float>(luma[x]),
                                static_cast<float>(chroma[(x & ~1) + cbAt]),
                                static_cast<float>(chroma[(x & ~1) + 1 - cbAt])};
        const int ja = std::max(0, j0 - kBefore), jb = std::min(mMapHeight - 1, j0 + kAfter);
        const int ia = std::max(0, i0 - kBefore), ib = std::min(mMapWidth - 1, i0 + kAfter);
        const float middle = mMiddle[static_cast<size_t>(j0) * mMapWidth + i0];
        float weight[2] = {0, 0}, radius[2] = {0, 0}, closest[2] = {1e30f, 1e30f};
        for (int j = ja; j <= jb; ++j) {
            const float wy = mNearness[std::min(static_cast<int>(std::abs(j - v) * 4.0f),
                                                kNearnessSteps - 1)];
            const float* row = mCoc.data() + static_cast<size_t>(j) * mMapWidth;
            const Guide* guide = mGuide.data() + static_cast<size_t>(j) * mMapWidth;
            for (int i = ia; i <= ib; ++i) {
                const float w = wy * mNearness[std::min(static_cast<int>(std::abs(i - u) * 4.0f),
                                                        kNearnessSteps - 1)];
                const int side = row[i] > middle ? 1 : 0;
                weight[side] += w;
                radius[side] += w * row[i];
                const float dy = guide[i].y - pixel[0];
                const float dcb = guide[i].cb - pixel[1];
                const float dcr = guide[i].cr - pixel[2];
                closest[side] = std::min(closest[side], dy * dy + dcb * dcb + dcr * dcr);
            }
        }
        if (weight[0] <= 0 || weight[1] <= 0) {
            out[x] = weight[1] > 0 ? radius[1] / weight[1] : radius[0] / std::max(weight[0], 1e-12f);
            continue;
        }
        // The side with a sample of the pixel's colour, against how near each side
        // lies; where both sides show its colour (a textured wall beside a
        // textured coat) the nearness decides.
        const float score =
            std::clamp((closest[0] - closest[1]) * inverse, -20.0f, 20.0f) +
            std::log(weight[1] / weight[0]);
        // A narrow blend where the sides are even: an edge a pixel wide, not jagged.
        const float t = 1.0f / (1.0f + std::exp(-2.0f * std::clamp(score, -20.0f, 20.0f)));
        const float a = radius[0] / weight[0];
        const float c = radius[1] / weight[1];
        out[x] = a + (c - a) * t;
    }
}

}  // namespace voalgo
