// Which lights may touch a pixel: lights binned by the tiles their reach covers.
#pragma once

#include <math.h>

#include <algorithm>
#include <vector>

namespace capbokeh {
namespace scenes {

class LightBins {
  public:
    LightBins(int width, int height)
        : mColumns((width + kTile - 1) / kTile),
          mRows((height + kTile - 1) / kTile),
          mBins(size_t(mColumns) * mRows) {}

    // Light index reaches reach pixels around (x, y).
    void add(int index, double x, double y, double reach) {
        int x0 = int(floor((x - reach) / kTile)), x1 = int(floor((x + reach) / kTile));
        int y0 = int(floor((y - reach) / kTile)), y1 = int(floor((y + reach) / kTile));
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, mColumns - 1);
        y1 = std::min(y1, mRows - 1);
        for (int ty = y0; ty <= y1; ++ty)
            for (int tx = x0; tx <= x1; ++tx) mBins[size_t(ty) * mColumns + tx].push_back(index);
    }

    const std::vector<int>& at(int x, int y) const {
        return mBins[size_t(y / kTile) * mColumns + x / kTile];
    }

  private:
    static constexpr int kTile = 32;
    int mColumns, mRows;
    std::vector<std::vector<int>> mBins;
};

}  // namespace scenes
}  // namespace capbokeh
