#include "face_finder.h"

#include <stdint.h>

#include <algorithm>

#include "face_frame.h"
#include "mpbase_buffer.h"

namespace voalgo {

namespace {

// Cells along the picture's long side, at most: a face of a twentieth of the
// picture still spans a dozen cells, and the grid stays small.
constexpr int kGridSide = 256;
// A face spans at least this many cells and a 24th of the picture's short side;
// smaller skin is specks, or a face too small for its smoothing to show.
constexpr int kMinFaceCells = 6;
constexpr int kShortSidePerFace = 24;
// Width over height of a face's box.
constexpr float kMinAspect = 0.55f;
constexpr float kMaxAspect = 1.05f;
// Share of a face's box that is skin: an oval fills 0.79 of its box, less its eyes
// and mouth; ragged patches of skin colour fill less.
constexpr float kMinFill = 0.55f;
// Share of a face's box in holes of its skin, its eyes, brows and mouth; patches of
// skin colour on clothes or walls have next to none.
constexpr float kMinHoles = 0.01f;
// A line this much narrower than the widest above it is a neck: the head ends there.
constexpr float kNeck = 0.7f;
// The skin runs from the hairline to the chin and cheek to cheek; a face's box, as
// a face detector reports it, has room around that: this share of the skin's
// height above and below it, of its width on either side.
constexpr float kBoxAlong = 0.12f, kBoxAcross = 0.1f;

// Labels of the skin grid's cells before their region's number.
constexpr int32_t kNotSkin = 0, kSkin = -1;

// Cells of the box, not of the region, that no path of such cells joins to the box's
// rim: a face's eyes, brows and mouth. seen and queue hold a value per cell.
long HoleCells(const int32_t* label, int32_t region, int cols, int left, int top, int right,
               int bottom, uint8_t* seen, int32_t* queue) {
    long other = 0;
    size_t count = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const int i = y * cols + x;
            seen[i] = 0;
            if (label[i] == region) continue;
            ++other;
            if (x == left || x == right || y == top || y == bottom) {
                seen[i] = 1;
                queue[count++] = i;
            }
        }
    for (size_t k = 0; k < count; ++k) {
        const int i = queue[k];
        const int x = i % cols, y = i / cols;
        auto reach = [&](int j) {
            if (seen[j] || label[j] == region) return;
            seen[j] = 1;
            queue[count++] = j;
        };
        if (x > left) reach(i - 1);
        if (x < right) reach(i + 1);
        if (y > top) reach(i - cols);
        if (y < bottom) reach(i + cols);
    }
    return other - static_cast<long>(count);
}

// The lines of a skin region, from its top, that hold its face: all of them, or
// those above the neck, when the region narrows after reaching a face's height.
// width(y) is the region's width on line y.
template <typename Width>
int HeadLines(const Width& width, int lines) {
    int head = 0;  // widest line so far
    for (int y = 0; y < lines; ++y) {
        if (width(y) < kNeck * head && y >= head / kMaxAspect) {
            // The chin narrows on into the neck: the face ends where the neck is
            // about as narrow as it gets.
            const int end = std::min(lines, y + head / 2);
            int narrowest = width(y);
            for (int i = y; i < end; ++i) narrowest = std::min(narrowest, width(i));
            while (width(y) > narrowest + std::max(1, head / 16)) ++y;
            return y;
        }
        head = std::max(head, width(y));
    }
    return lines;
}

}  // namespace

bool FindFaces(const SkinPicture& picture, int width, int height, bool wideTones, int rotation,
               size_t maxFaces, std::vector<SkinBox>* faces) {
    faces->clear();
    if (width < 2 || height < 2) return true;
    const int cell = 2 * ((std::max(width, height) - 1) / (2 * kGridSide) + 1);  // even
    const int half = cell / 2;  // chroma samples along a cell
    int cols = (width - 1) / cell + 1;
    int rows = (height - 1) / cell + 1;
    const size_t cells = static_cast<size_t>(cols) * rows;
    const size_t lines = static_cast<size_t>(std::max(cols, rows));  // of either grid
    Buffer<int32_t> work(4 * cells + 3 * lines);
    Buffer<uint8_t> seen(cells);
    if (!work || !seen) return false;
    int32_t* label = work.data();
    int32_t* queue = label + cells;
    int32_t* samples = queue + cells;
    int32_t* uprightSkin = samples + cells;
    int32_t* lineLeft = uprightSkin + cells;
    int32_t* lineRight = lineLeft + lines;
    int32_t* lineCells = lineRight + lines;
    int32_t* skinSamples = queue;  // until the regions are filled

    // Every chroma sample of a small cell, an even spread of them in a large one.
    const int step = std::max(1, half / 4);
    const int cbAt = picture.cbFirst ? 0 : 1;
    for (int cy = step / 2; cy < height / 2; cy += step) {
        const uint8_t* line = picture.chroma + static_cast<size_t>(cy) * picture.chromaPitch;
        int32_t* skinLine = skinSamples + static_cast<size_t>(cy / half) * cols;
        int32_t* sampleLine = samples + static_cast<size_t>(cy / half) * cols;
        for (int col = 0; col < cols; ++col) {
            const int end = std::min(width / 2, (col + 1) * half);
            int32_t skinCount = 0, count = 0;
            for (int cx = col * half + step / 2; cx < end; cx += step, ++count) {
                const uint8_t* c = line + 2 * cx;
                skinCount += IsSkin(c[cbAt], c[1 - cbAt], wideTones);
            }
            skinLine[col] += skinCount;
            sampleLine[col] += count;
        }
    }
    // The grid turned upright, so that a head stands above its neck whichever way
    // the picture was taken: label holds the upright grid, cols x rows of it.
    const FaceFrame grid(SkinBox{0, 0, cols, rows}, rotation);
    for (int j = 0; j < grid.height(); ++j)
        for (int i = 0; i < grid.width(); ++i) {
            int x, y;
            grid.PixelToPicture(i, j, &x, &y);
            const size_t k = static_cast<size_t>(y) * cols + x;
            uprightSkin[static_cast<size_t>(j) * grid.width() + i] =
                2 * skinSamples[k] > samples[k] ? kSkin : kNotSkin;
        }
    cols = grid.width();
    rows = grid.height();
    std::copy(uprightSkin, uprightSkin + cells, label);

    // Regions of skin, one at a time: the queue of a flood fill holds each region's
    // cells, its lines' extents follow from them.
    const int minSide = std::max(kMinFaceCells, std::min(width, height) / kShortSidePerFace / cell);
    int32_t region = 0;
    for (size_t start = 0; start < cells; ++start) {
        if (label[start] != kSkin) continue;
        ++region;
        size_t count = 0;
        queue[count++] = static_cast<int32_t>(start);
        label[start] = region;
        int left = cols, right = -1, top = rows, bottom = -1;
        for (size_t k = 0; k < count; ++k) {
            const int i = queue[k];
            const int x = i % cols, y = i / cols;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            auto reach = [&](int j) {
                if (label[j] != kSkin) return;
                label[j] = region;
                queue[count++] = j;
            };
            if (x > 0) reach(i - 1);
            if (x + 1 < cols) reach(i + 1);
            if (y > 0) reach(i - cols);
            if (y + 1 < rows) reach(i + cols);
        }
        if (right - left + 1 < minSide || bottom - top + 1 < minSide) continue;

        for (int y = top; y <= bottom; ++y) {
            lineLeft[y] = cols;
            lineRight[y] = -1;
            lineCells[y] = 0;
        }
        for (size_t k = 0; k < count; ++k) {
            const int x = queue[k] % cols, y = queue[k] / cols;
            lineLeft[y] = std::min(lineLeft[y], x);
            lineRight[y] = std::max(lineRight[y], x);
            ++lineCells[y];
        }
        const int lines = HeadLines(
            [&](int y) { return lineRight[top + y] - lineLeft[top + y] + 1; }, bottom - top + 1);
        int faceLeft = cols, faceRight = -1;
        long skinCells = 0;
        for (int y = top; y < top + lines; ++y) {
            faceLeft = std::min(faceLeft, lineLeft[y]);
            faceRight = std::max(faceRight, lineRight[y]);
            skinCells += lineCells[y];
        }
        const int faceWidth = faceRight - faceLeft + 1;
        const float aspect = static_cast<float>(faceWidth) / static_cast<float>(lines);
        const long boxCells = static_cast<long>(faceWidth) * lines;
        if (faceWidth < minSide || lines < minSide || aspect < kMinAspect || aspect > kMaxAspect ||
            skinCells < kMinFill * boxCells)
            continue;
        if (HoleCells(label, region, cols, faceLeft, top, faceRight, top + lines - 1, seen.data(),
                      queue) < std::max(1.0f, kMinHoles * boxCells))
            continue;
        // The upright cells' box back in the picture's cells, then pixels, with the
        // room about the skin; the margins are even, so a turned face gets the same.
        int x0, y0, x1, y1;
        grid.PixelToPicture(faceLeft, top, &x0, &y0);
        grid.PixelToPicture(faceRight, top + lines - 1, &x1, &y1);
        const int along = static_cast<int>(kBoxAlong * static_cast<float>(lines * cell));
        const int across = static_cast<int>(kBoxAcross * static_cast<float>(faceWidth * cell));
        const bool turned = rotation % 180 != 0;
        const int growX = turned ? along : across, growY = turned ? across : along;
        faces->push_back({std::max(0, std::min(x0, x1) * cell - growX),
                          std::max(0, std::min(y0, y1) * cell - growY),
                          std::min(width, (std::max(x0, x1) + 1) * cell + growX),
                          std::min(height, (std::max(y0, y1) + 1) * cell + growY)});
    }

    auto area = [](const SkinBox& b) {
        return static_cast<long>(b.right - b.left) * (b.bottom - b.top);
    };
    std::stable_sort(faces->begin(), faces->end(),
                     [&](const SkinBox& a, const SkinBox& b) { return area(a) > area(b); });
    if (faces->size() > maxFaces) faces->resize(maxFaces);
    return true;
}

}  // namespace voalgo
