/*
 * Finds the features of one upright face by averaging its box into a coarse grid of cells and
 * measuring colour, light and connected regions there. The skin's colour is learned from the
 * middle of the face, and the skin joined to that middle becomes the face region, whose edges give
 * the outline and a first axis. The eyes, brows, mouth, nose, chin, jaw and hairline are then
 * searched in places set by what was found before them, so the order of the steps matters.
 * Searches run in cells; results are stored in upright pixels of the box, with a confidence for
 * each feature.
 */
#include <math.h>

#include <algorithm>
#include <vector>

#include "face_features.h"

namespace voalgo {

namespace {

// Cells across the upright face: fine enough for an eye to span several, coarse
// enough that skin grain averages out.
constexpr int kCellsAcross = 112;
// Below this confidence a feature counts as not found.
constexpr float kMinConfidence = 0.5f;

// The face at reduced resolution, upright: mean luma and chroma per cell.
struct Patch {
    int cols = 0, rows = 0, cell = 1;
    std::vector<float> luma, cb, cr;
    size_t at(int c, int r) const { return static_cast<size_t>(r) * cols + c; }
};

// Visits the box in picture order and sorts each pixel into its upright cell, so the rest of the
// code can ignore rotation. The box must lie inside the picture, as its pixels are read without a
// bounds check.
void BuildPatch(const SkinPicture& picture, const FaceFrame& frame, Patch* patch) {
    const int w = frame.width(), h = frame.height();
    // A face 224 wide gets cells of 2 pixels and 112 columns; one 168 wide rounds 1.5 up to 2 and
    // gets 84. Below half of kCellsAcross the quotient rounds to 0, hence the floor of 1.
    patch->cell = std::max(1, static_cast<int>(lroundf(static_cast<float>(w) / kCellsAcross)));
    // Rounded up, so the last column and row may hold cells only partly filled; dividing by each
    // cell's own count keeps their means right.
    patch->cols = (w + patch->cell - 1) / patch->cell;
    patch->rows = (h + patch->cell - 1) / patch->cell;
    const size_t n = static_cast<size_t>(patch->cols) * patch->rows;
    // Integer sums: the same whatever order a rotated picture visits the pixels in.
    std::vector<int32_t> sumY(n, 0), sumB(n, 0), sumR(n, 0), count(n, 0);
    const SkinBox& box = frame.box();
    const int cbAt = picture.cbFirst ? 0 : 1;
    for (int y = box.top; y < box.bottom; ++y) {
        const uint8_t* luma = picture.luma + static_cast<size_t>(y) * picture.lumaPitch;
        const uint8_t* chroma = picture.chroma + static_cast<size_t>(y / 2) * picture.chromaPitch;
        for (int x = box.left; x < box.right; ++x) {
            int i, j;
            frame.PixelToUpright(x, y, &i, &j);
            const size_t k = patch->at(i / patch->cell, j / patch->cell);
            // Cb and Cr are interleaved at half resolution both ways: clearing the low bit of x
            // gives the first byte of the pair shared by pixels x and x + 1.
            const uint8_t* c = chroma + (x & ~1);
            sumY[k] += luma[x];
            sumB[k] += c[cbAt];
            sumR[k] += c[1 - cbAt];
            ++count[k];
        }
    }
    patch->luma.resize(n);
    patch->cb.resize(n);
    patch->cr.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const float per = 1.0f / static_cast<float>(std::max(1, count[k]));
        patch->luma[k] = sumY[k] * per;
        patch->cb[k] = sumB[k] * per;
        patch->cr[k] = sumR[k] * per;
    }
}

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values, so 1, 2, 3, 4 gives 3; an empty list gives 0.
float Median(std::vector<float> values) {
    if (values.empty()) return 0;
    auto middle = values.begin() + static_cast<long>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// A connected set of cells and its extent.
struct Blob {
    int left, top, right, bottom;  // inclusive cells
    int cells = 0;
    float meanLuma = 0, maxLuma = 0, minLuma = 0;
    // The added 1 turns inclusive cells into a continuous centre: columns 3 to 5 span 3 to 6, with
    // their middle at 4.5.
    float cu() const { return (left + right + 1) * 0.5f; }  // in cells
    float cv() const { return (top + bottom + 1) * 0.5f; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// The 8-connected blobs of the cells where take(c, r) holds.
template <typename Take>
std::vector<Blob> Blobs(const Patch& patch, const Take& take, std::vector<int32_t>* cellsOf) {
    std::vector<uint8_t> seen(patch.luma.size(), 0);
    std::vector<int32_t> queue;
    std::vector<Blob> blobs;
    // Each cell gets the index of its blob in the returned list, or -1 outside them all. Callers
    // that filter the list must keep the original indices to use this map.
    if (cellsOf != nullptr) cellsOf->assign(patch.luma.size(), -1);
    for (int r = 0; r < patch.rows; ++r)
        for (int c = 0; c < patch.cols; ++c) {
            if (seen[patch.at(c, r)] || !take(c, r)) continue;
            Blob blob{c, r, c, r};
            float lumaSum = 0;
            blob.maxLuma = 0;
            blob.minLuma = 255;
            queue.assign(1, static_cast<int32_t>(patch.at(c, r)));
            // Cells are marked when queued, not when visited, so that a cell with several
            // neighbours in the blob is queued and counted once.
            seen[patch.at(c, r)] = 1;
            // The queue grows while it is walked and is not emptied, so at the end it holds the
            // whole blob and its size is the cell count.
            for (size_t k = 0; k < queue.size(); ++k) {
                const int i = queue[k] % patch.cols, j = queue[k] / patch.cols;
                blob.left = std::min(blob.left, i);
                blob.right = std::max(blob.right, i);
                blob.top = std::min(blob.top, j);
                blob.bottom = std::max(blob.bottom, j);
                const float y = patch.luma[static_cast<size_t>(queue[k])];
                lumaSum += y;
                blob.maxLuma = std::max(blob.maxLuma, y);
                blob.minLuma = std::min(blob.minLuma, y);
                if (cellsOf != nullptr)
                    (*cellsOf)[static_cast<size_t>(queue[k])] = static_cast<int32_t>(blobs.size());
                for (int dj = -1; dj <= 1; ++dj)
                    for (int di = -1; di <= 1; ++di) {
                        const int ni = i + di, nj = j + dj;
                        if (ni < 0 || nj < 0 || ni >= patch.cols || nj >= patch.rows) continue;
                        const size_t n = patch.at(ni, nj);
                        if (seen[n] || !take(ni, nj)) continue;
                        seen[n] = 1;
                        queue.push_back(static_cast<int32_t>(n));
                    }
            }
            blob.cells = static_cast<int>(queue.size());
            blob.meanLuma = lumaSum / static_cast<float>(blob.cells);
            blobs.push_back(blob);
        }
    return blobs;
}

// Runs the search steps over one patch. It holds references to the patch and the features, so both
// must outlive it. Run() is meant for a fresh FaceFeatures, since a step that finds nothing
// returns without clearing its results.
class Locator {
public:
    Locator(const Patch& patch, FaceFeatures* f)
        : p(patch), f(*f), s(static_cast<float>(patch.cell)) {}

    // Each step reads what earlier ones left: the skin mask feeds the face region, the region
    // feeds the outline, the eyes move the axis and place the mouth, the nose needs both eyes and
    // mouth, the jaw stops at the chin, and the hairline starts from the brows or eyes and takes
    // its width from the jaw.
    void Run() {
        SkinColour();
        FaceRegion();
        Outline();
        EyesAndBrows();
        Mouth();
        Nose();
        Chin();
        Jaw();
        Hairline();
    }

private:
    float W() const { return static_cast<float>(p.cols); }
    float H() const { return static_cast<float>(p.rows); }
    float Distance(size_t k) const { return hypotf(p.cb[k] - f.skinCb, p.cr[k] - f.skinCr); }

    // The skin's colour: the middle of the cheeks and nose, under the eyes.
    void SkinColour() {
        // Medians over this block, 40% of the width and 25% of the height, keep nostrils, glints
        // or a few stray hairs from shifting the colour.
        std::vector<float> ys, bs, rs;
        for (int r = static_cast<int>(0.45f * H()); r < static_cast<int>(0.7f * H()); ++r)
            for (int c = static_cast<int>(0.3f * W()); c < static_cast<int>(0.7f * W()); ++c) {
                ys.push_back(p.luma[p.at(c, r)]);
                bs.push_back(p.cb[p.at(c, r)]);
                rs.push_back(p.cr[p.at(c, r)]);
            }
        f.skinLuma = Median(ys);
        f.skinCb = Median(bs);
        f.skinCr = Median(rs);
        std::vector<float> distances;
        for (size_t i = 0; i < bs.size(); ++i)
            distances.push_back(hypotf(bs[i] - f.skinCb, rs[i] - f.skinCr));
        f.chromaSpread = Median(distances);
        // The limit widens with the skin's own variation: a spread of 2 stays at the floor of 7, a
        // spread of 4 gives 12. The light test is looser, so that shading stays skin: a skin luma
        // of 150 accepts 90 to 230.
        skinLimit = std::max(7.0f, 3.0f * f.chromaSpread);
        skin.assign(p.luma.size(), 0);
        for (size_t k = 0; k < skin.size(); ++k)
            skin[k] = Distance(k) <= skinLimit && p.luma[k] >= 0.6f * f.skinLuma &&
                      p.luma[k] <= 1.4f * f.skinLuma + 20;
    }

    // The face: the skin joined to the middle of the face.
    void FaceRegion() {
        face.assign(p.luma.size(), 0);
        std::vector<int32_t> queue;
        // All skin cells of the middle block are seeds, so a single cell that is not skin, even at
        // the very centre, cannot stop the fill.
        for (int r = static_cast<int>(0.45f * H()); r < static_cast<int>(0.7f * H()); ++r)
            for (int c = static_cast<int>(0.3f * W()); c < static_cast<int>(0.7f * W()); ++c)
                if (skin[p.at(c, r)]) {
                    face[p.at(c, r)] = 1;
                    queue.push_back(static_cast<int32_t>(p.at(c, r)));
                }
        for (size_t k = 0; k < queue.size(); ++k) {
            const int i = queue[k] % p.cols, j = queue[k] / p.cols;
            auto reach = [&](int ni, int nj) {
                if (ni < 0 || nj < 0 || ni >= p.cols || nj >= p.rows) return;
                const size_t n = p.at(ni, nj);
                if (face[n] || !skin[n]) return;
                face[n] = 1;
                queue.push_back(static_cast<int32_t>(n));
            };
            // Only the four direct neighbours are joined, so skin-coloured background that touches
            // the face just at a corner stays out.
            reach(i - 1, j), reach(i + 1, j), reach(i, j - 1), reach(i, j + 1);
        }
    }

    // The face's outline per line, where it lies inside the box, and its axis.
    void Outline() {
        rowLeft.assign(p.rows, -1);
        rowRight.assign(p.rows, -1);
        std::vector<float> middles;
        for (int r = 0; r < p.rows; ++r) {
            int left = -1, right = -1;
            for (int c = 0; c < p.cols; ++c)
                if (face[p.at(c, r)]) {
                    if (left < 0) left = c;
                    right = c;
                }
            // A line without face cells has left at -1 and is skipped here too. Skipped lines keep
            // -1 in both arrays, which later steps read as an unknown outline.
            if (left <= 0 || right < 0 || right >= p.cols - 1) continue;  // at the box's side
            rowLeft[r] = left;
            // One past the last face cell, so that the right edge minus the left is the width in
            // cells.
            rowRight[r] = right + 1;
            if (r >= 0.4f * H() && r < 0.8f * H()) middles.push_back(0.5f * (left + right + 1));
        }
        // The box's middle serves as the axis until at least three lines between 40% and 80% of
        // the height give a better one; only then does the centre count as found.
        centreCells = 0.5f * W();
        if (middles.size() >= 3) {
            centreCells = Median(middles);
            f.centre = {true, 0.6f};
        }
    }

    // Eyes and brows: pairs of dark or non-skin blobs mirrored about the axis; the
    // brows are the long thin pair above the eyes.
    void EyesAndBrows() {
        // Keeps background beside the face from passing as a dark feature. Where the outline is
        // unknown every cell of the line is allowed.
        auto inside = [&](int c, int r) {
            return rowLeft[r] < 0 || (c >= rowLeft[r] && c < rowRight[r]);
        };
        const int top = static_cast<int>(0.12f * H()), bottom = static_cast<int>(0.62f * H());
        std::vector<Blob> blobs = Blobs(
            p,
            [&](int c, int r) {
                const size_t k = p.at(c, r);
                return r >= top && r < bottom && inside(c, r) &&
                       (!skin[k] || p.luma[k] < 0.8f * f.skinLuma);
            },
            nullptr);
        std::vector<Blob> kept;
        // For 112 columns this keeps widths of 6 to 44 cells. A blob that starts on the band's
        // first line is probably cut there, like hair reaching down, and is dropped, as is one
        // touching the box's left or right side.
        for (const Blob& b : blobs)
            if (b.width() >= 2 && b.width() >= 0.05f * W() && b.width() <= 0.4f * W() &&
                b.height() <= 0.2f * H() && b.left > 0 && b.right < p.cols - 1 && b.top > top)
                kept.push_back(b);
        struct Pair {
            const Blob* a;
            const Blob* b;
            float confidence;
            float v() const { return 0.5f * (a->cv() + b->cv()); }
            bool longAndThin() const {
                return a->width() >= 3 * a->height() && b->width() >= 3 * b->height();
            }
        };
        // Pairs point into kept, so kept must not change from here on.
        std::vector<Pair> pairs;
        for (const Blob& a : kept)
            for (const Blob& b : kept) {
                // Blob a lies left of the axis and b right of it, which makes index 0 of the eyes
                // and brows the upright left one.
                if (a.cu() >= centreCells || b.cu() <= centreCells) continue;
                const float dv = fabsf(a.cv() - b.cv()) / (0.07f * H());
                const float mirror = fabsf(0.5f * (a.cu() + b.cu()) - centreCells) / (0.08f * W());
                const float apart = (b.cu() - a.cu()) / W();
                const float widths = static_cast<float>(std::min(a.width(), b.width())) /
                                     static_cast<float>(std::max(a.width(), b.width()));
                if (dv > 1 || mirror > 1 || apart < 0.2f || apart > 0.75f || widths < 0.5f)
                    continue;
                // The worse of the two errors decides: with dv at 0.2 and mirror at 0.5 the
                // confidence is 0.75. As both are at most 1 here, it stays between 0.5 and 1.
                const float confidence = 1.0f - 0.5f * std::max(dv, mirror);
                if (confidence >= kMinConfidence) pairs.push_back({&a, &b, confidence});
            }
        // Ordered from the top down, so that with the strict comparisons below the upper of two
        // equally confident pairs wins.
        std::sort(pairs.begin(), pairs.end(),
                  [](const Pair& x, const Pair& y) { return x.v() < y.v(); });
        // The eyes: the most confident pair that is not brow-shaped, or has whites;
        // the brows: the most confident pair above them sharing no blob with them.
        const Pair* eyes = nullptr;
        const Pair* brows = nullptr;
        for (const Pair& pair : pairs) {
            // Something clearly lighter than skin inside either blob suggests the white of an eye,
            // which lets a narrow eye pass in spite of its long thin shape.
            const bool whites = std::max(pair.a->maxLuma, pair.b->maxLuma) > f.skinLuma + 10;
            if (!whites && pair.longAndThin()) continue;
            if (eyes == nullptr || pair.confidence > eyes->confidence) eyes = &pair;
        }
        // Brows must lie 3% to 25% of the height above the eyes: for 140 rows, roughly 4 to 35
        // cells. Without eyes to measure from, only the long thin shape can tell a brow.
        for (const Pair& pair : pairs) {
            if (eyes != nullptr &&
                (pair.v() >= eyes->v() - 0.03f * H() || pair.v() < eyes->v() - 0.25f * H() ||
                 pair.a == eyes->a || pair.a == eyes->b || pair.b == eyes->a || pair.b == eyes->b))
                continue;
            if (eyes == nullptr && !pair.longAndThin()) continue;
            if (brows == nullptr || pair.confidence > brows->confidence) brows = &pair;
        }
        if (eyes != nullptr) {
            f.eyes = {true, eyes->confidence};
            f.eye[0] = Shape(*eyes->a);
            f.eye[1] = Shape(*eyes->b);
            // The midpoint of the eyes replaces the outline's axis for all the steps after this
            // one.
            centreCells = 0.5f * (eyes->a->cu() + eyes->b->cu());
            f.centre = {true, std::max(f.centre.confidence, eyes->confidence)};
        }
        if (brows != nullptr) {
            f.brows = {true, brows->confidence};
            f.brow[0] = Shape(*brows->a);
            f.brow[1] = Shape(*brows->b);
            // Mirror images: a brow found thinner than its twin (its arch broken at
            // this resolution) takes the twin's size.
            for (FeatureEllipse& b : f.brow) {
                b.ru = std::max(f.brow[0].ru, f.brow[1].ru);
                b.rv = std::max(f.brow[0].rv, f.brow[1].rv);
            }
            const float mean = 0.5f * (brows->a->meanLuma + brows->b->meanLuma);
            // Clamped at 0, for brows that are lighter than the skin.
            f.browDarkness = std::max(0.0f, f.skinLuma - mean);
        }
        // Set even when no eyes were found; it is then the outline's axis or the box's middle.
        f.centreLine = centreCells * s;
    }

    // Converts a blob from cells to an ellipse in upright pixels, with half its extent as radii:
    // columns 10 to 19 at 2 pixels per cell give a centre of 30 and a radius of 10.
    FeatureEllipse Shape(const Blob& b) const {
        return {b.cu() * s, b.cv() * s, 0.5f * b.width() * s, 0.5f * b.height() * s};
    }

    // The lips: the reddest blob below the eyes, on the axis.
    void Mouth() {
        // Tied to the skin's limit, so that blotchy skin needs redder lips: a skinLimit of 7 stays
        // at the floor of 6, one of 12 gives 8.
        const float limit = std::max(6.0f, 2.0f * skinLimit / 3.0f);
        const int top =
            static_cast<int>(f.eyes.found ? (f.eye[0].cv / s + 0.2f * H()) : 0.55f * H());
        std::vector<Blob> blobs = Blobs(
            p,
            [&](int c, int r) {
                const size_t k = p.at(c, r);
                return r >= top && LipScore(p.cb[k], p.cr[k], f.skinCb, f.skinCr) > limit;
            },
            &lipBlob);
        const Blob* best = nullptr;
        int bestIndex = -1;
        // Among blobs near the axis and of a plausible width, the one with the most cells wins.
        // One that reaches the last row is left out, since it may be clothing or a mouth cut by
        // the box.
        for (size_t i = 0; i < blobs.size(); ++i) {
            const Blob& b = blobs[i];
            const float off = fabsf(b.cu() - centreCells) / (0.12f * W());
            if (off > 1 || b.width() < 0.12f * W() || b.width() > 0.7f * W() || b.width() < 3 ||
                b.bottom >= p.rows - 1)
                continue;
            // The index is that of the unfiltered list, the one lipBlob was written with, so the
            // scores below come from this blob alone.
            if (best == nullptr || b.cells > best->cells)
                best = &b, bestIndex = static_cast<int>(i);
        }
        if (best == nullptr) return;
        std::vector<float> scores;
        for (size_t k = 0; k < lipBlob.size(); ++k)
            if (lipBlob[k] == bestIndex)
                scores.push_back(LipScore(p.cb[k], p.cr[k], f.skinCb, f.skinCr));
        // The typical redness of these lips, which ColourLips uses to set its own thresholds.
        f.lipScore = Median(scores);
        const float confidence = 1.0f - 0.5f * fabsf(best->cu() - centreCells) / (0.12f * W());
        f.mouth = {confidence >= kMinConfidence, confidence};
        f.lips = Shape(*best);
    }

    // The nose's sides: the strongest pair of edges mirrored about the axis between
    // the eyes and the mouth, where the shading of its sides shows.
    void Nose() {
        if (!f.eyes.found || !f.mouth.found) return;
        const float eyeLine = 0.5f * (f.eye[0].cv + f.eye[1].cv) / s;
        const float mouthTop = (f.lips.cv - f.lips.rv) / s;
        if (mouthTop - eyeLine < 4) return;
        // The lower part of the nose, where it is widest: with the eyes at 60 and the mouth's top
        // at 100, rows 78 to 95.
        const int top = static_cast<int>(eyeLine + 0.45f * (mouthTop - eyeLine));
        const int bottom = static_cast<int>(mouthTop - 0.1f * (mouthTop - eyeLine));
        if (bottom <= top) return;
        // Averaging each column over the band strengthens edges that run down the face and
        // flattens small spots.
        std::vector<float> profile(p.cols, 0);
        for (int r = top; r < bottom; ++r)
            for (int c = 0; c < p.cols; ++c) profile[c] += p.luma[p.at(c, r)] / (bottom - top);
        auto gradient = [&](int c) {
            // Zero at and beyond the patch's sides, so the search below may step outside the
            // columns without a check of its own.
            if (c < 1 || c >= p.cols - 1) return 0.0f;
            return profile[c + 1] - profile[c - 1];
        };
        const int centre = static_cast<int>(lroundf(centreCells));
        const int nearest = std::max(1, static_cast<int>(0.03f * W()));
        const int farthest = static_cast<int>(0.2f * W());
        // The strongest edge on each side, of either kind: darker inside (shaded
        // sides) or lighter (a lit bridge); the two sides' distances must agree.
        float best = 0;
        float bestDelta = 0;
        std::vector<float> magnitudes;
        for (int d = nearest; d <= farthest; ++d) {
            magnitudes.push_back(fabsf(gradient(centre - d)));
            magnitudes.push_back(fabsf(gradient(centre + d)));
        }
        // With sign 1 an edge counts when the light rises away from the axis on both sides, with
        // -1 when it falls.
        for (float sign : {1.0f, -1.0f}) {
            float left = 0, right = 0;
            int leftAt = 0, rightAt = 0;
            for (int d = nearest; d <= farthest; ++d) {
                if (-sign * gradient(centre - d) > left)
                    left = -sign * gradient(centre - d), leftAt = d;
                if (sign * gradient(centre + d) > right)
                    right = sign * gradient(centre + d), rightAt = d;
            }
            const float mean = 0.5f * (leftAt + rightAt);
            // Distances of 10 and 13 have a mean of 11.5 and may differ by about 4, so they pass;
            // the floor of 3 cells keeps narrow noses from being rejected over rounding.
            if (std::abs(leftAt - rightAt) > std::max(3.0f, 0.35f * mean)) continue;
            // The weaker side is the score, so one strong edge, such as a cast shadow, cannot make
            // a nose alone.
            if (std::min(left, right) > best) best = std::min(left, right), bestDelta = mean;
        }
        // The median edge in the searched range stands for ordinary texture. With noise at 2 the
        // pair needs a strength of 5, which gives a confidence of 5 / 8.
        const float noise = Median(magnitudes);
        if (bestDelta == 0 || best < std::max(2.0f, 2.5f * noise)) return;
        f.nose = {true, std::min(1.0f, best / (4.0f * std::max(noise, 0.5f)))};
        if (f.nose.confidence < kMinConfidence) f.nose.found = false;
        f.noseHalfWidth = bestDelta * s;
        f.noseTop = eyeLine * s;
        f.noseBottom = bottom * s;
    }

    // The chin: on the axis below the mouth, the strongest change of light down to
    // where the face's skin ends (the chin over a neck, in shadow or in light), or
    // that end itself (the chin over the background).
    void Chin() {
        // Starts a little below the lips, so that their lower edge and its shadow are not taken
        // for the chin.
        const int from = static_cast<int>(f.mouth.found ? (f.lips.cv + f.lips.rv) / s +
                                                              std::max(2.0f, 0.05f * H())
                                                        : 0.75f * H());
        const int half = std::max(1, static_cast<int>(0.08f * W()));
        const int centre = static_cast<int>(centreCells);
        std::vector<float> ends;
        int columns = 0;
        for (int c = centre - half; c <= centre + half; ++c) {
            if (c < 0 || c >= p.cols) continue;
            ++columns;
            for (int r = from; r + 1 < p.rows; ++r)
                if (!face[p.at(c, r)] && !face[p.at(c, r + 1)]) {
                    ends.push_back(static_cast<float>(r));
                    break;
                }
        }
        // At least 60% of the columns must end, in whole numbers: 11 of 17 will do, 10 will not.
        const bool ended = columns > 0 && ends.size() * 10 >= static_cast<size_t>(columns) * 6;
        const int end = ended ? static_cast<int>(Median(ends)) : p.rows;
        float best = 0;
        int at = -1;
        // Stops short of the end so that the step from skin to background is not measured as a
        // change of light within the skin.
        for (int r = from + 1; r + 2 < end; ++r) {
            float change = 0;
            for (int c = centre - half; c <= centre + half; ++c)
                if (c >= 0 && c < p.cols) change += p.luma[p.at(c, r - 1)] - p.luma[p.at(c, r + 1)];
            // The sign is dropped only after summing across the columns, so scattered texture
            // cancels while an edge lying across the chin adds up.
            change = fabsf(change) / (2 * half + 1);
            if (change > best) best = change, at = r;
        }
        // For a skin luma of 150 the change must reach 12; a weaker one is ignored in favour of
        // the skin's end.
        if (at >= 0 && best >= std::max(8.0f, 0.08f * f.skinLuma))
            f.chinLine = at * s;
        else if (ended)
            f.chinLine = end * s;
        else
            return;
        // At the box's bottom (the face cut there) there is no room to move it.
        if (f.chinLine >= (p.rows - std::max(2.0f, 0.03f * H())) * s) return;
        // The return above leaves chinLine set without marking the chin as found, so chinLine must
        // be read only after checking found.
        f.chin = {true, 0.7f};
    }

    // The outline from the eyes down to the chin, where it lies inside the box.
    void Jaw() {
        const int first = static_cast<int>(f.eyes.found ? f.eye[0].cv / s : 0.35f * H());
        const int last = f.chin.found ? static_cast<int>(f.chinLine / s) : p.rows;
        // jawLeft and jawRight hold one entry per row of cells, each standing for jawStep pixels,
        // with -1 where the outline is unknown.
        f.jawStep = p.cell;
        f.jawLeft.assign(p.rows, -1);
        f.jawRight.assign(p.rows, -1);
        int found = 0, lines = 0;
        float widest = 0;
        for (int r = first; r < last; ++r) {
            bool any = false;
            for (int c = 0; c < p.cols && !any; ++c) any = face[p.at(c, r)] != 0;
            if (!any) break;  // below the face
            ++lines;
            // The line is already counted, so lines where the face touches the box's side lower
            // the share: 45 known out of 60 give 0.75.
            if (rowLeft[r] < 0) continue;
            ++found;
            f.jawLeft[r] = rowLeft[r] * s;
            f.jawRight[r] = rowRight[r] * s;
            const float width = (rowRight[r] - rowLeft[r]) * s;
            if (width > widest) widest = width, f.cheekLine = (r + 0.5f) * s;
        }
        f.cheekWidth = widest;
        const float share = lines > 0 ? static_cast<float>(found) / lines : 0.0f;
        f.jaw = {share >= kMinConfidence && found >= 3, share};
    }

    // The hairline: where the forehead's skin ends above the brows, across the
    // forehead, under something darker than skin; a line no more curved than a
    // hairline is (a bald head's dome against a light wall falls away faster and
    // has nothing darker above it).
    void Hairline() {
        float start;
        // Starts one cell above the higher brow's top, so that the brow itself is not taken for
        // the end of the skin.
        if (f.brows.found)
            start = (std::min(f.brow[0].cv - f.brow[0].rv, f.brow[1].cv - f.brow[1].rv)) / s - 1;
        else if (f.eyes.found)
            start = f.eye[0].cv / s - 0.12f * H();
        else
            return;
        const float faceWidth = f.jaw.found ? f.cheekWidth / s : 0.7f * W();
        const int half = std::max(1, static_cast<int>(0.3f * faceWidth));
        const int centre = static_cast<int>(centreCells);
        std::vector<float> lines;
        float above = 0;
        int columns = 0;
        for (int c = centre - half; c <= centre + half; ++c) {
            if (c < 0 || c >= p.cols) continue;
            ++columns;
            // Goes up from the forehead and stops at 1 because the test also reads the line above;
            // two cells off the face are needed, and r + 1 is the upper edge of the skin.
            for (int r = static_cast<int>(start); r >= 1; --r)
                if (!face[p.at(c, r)] && !face[p.at(c, r - 1)]) {
                    lines.push_back(static_cast<float>(r + 1));
                    above += 0.5f * (p.luma[p.at(c, r)] + p.luma[p.at(c, r - 1)]);
                    break;
                }
        }
        // At least 80% of the columns must reach an end. Passing this also means lines is not
        // empty, which the division and the dereferenced minimum and maximum below rely on.
        if (columns == 0 || lines.size() * 10 < static_cast<size_t>(columns) * 8) return;
        above /= static_cast<float>(lines.size());
        const auto [low, high] = std::minmax_element(lines.begin(), lines.end());
        const float spread = (*high - *low) / faceWidth;
        if (spread > 0.2f || above > 0.8f * f.skinLuma) return;
        // A spread of 0.1 of the face's width gives 0.75; the largest accepted, 0.2, gives 0.5,
        // which is kMinConfidence.
        f.hairline = {true, 1.0f - spread / 0.4f};
        f.hairlineLine = Median(lines) * s;
    }

    const Patch& p;
    FaceFeatures& f;
    const float s;  // pixels per cell
    float skinLimit = 0;
    // The axis in cells: set by Outline(), replaced by EyesAndBrows() when it finds the eyes.
    float centreCells = 0;
    // One flag per cell: skin marks colour and light alone, face only the skin joined to the
    // middle.
    std::vector<uint8_t> skin, face;
    std::vector<int> rowLeft, rowRight;  // cells of the face per line, -1 unknown
    std::vector<int32_t> lipBlob;
};

}  // namespace

// Whatever was in features is overwritten first. A true result does not mean that anything was
// found; each feature carries its own found flag, and a face under 16 pixels either way returns
// with only its size filled in.
bool LocateFeatures(const SkinPicture& picture, const FaceFrame& frame, FaceFeatures* features) {
    *features = FaceFeatures{};
    features->width = frame.width();
    features->height = frame.height();
    if (frame.width() < 16 || frame.height() < 16) return true;  // too small to tell
    Patch patch;
    BuildPatch(picture, frame, &patch);
    Locator(patch, features).Run();
    return true;
}

}  // namespace voalgo
