// What the blur libraries' tests measure on a picture's luma.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "algo_test_images.h"

namespace algo_test {

// Mean absolute horizontal luma step inside a region: the picture's fine detail.
inline double Detail(const TestImage& picture, int left, int top, int right, int bottom) {
    double sum = 0;
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x + 1 < right; ++x, ++n)
            sum += std::abs(picture.Y(x + 1, y) - picture.Y(x, y));
    return n == 0 ? 0 : sum / n;
}

inline double MeanLuma(const TestImage& picture, int left, int top, int right, int bottom) {
    double sum = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) sum += picture.Y(x, y);
    return sum / ((right - left) * (bottom - top));
}

inline int MaxLumaDifference(const TestImage& a, const TestImage& b, int left, int top, int right,
                             int bottom) {
    int worst = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) worst = std::max(worst, std::abs(a.Y(x, y) - b.Y(x, y)));
    return worst;
}

}  // namespace algo_test
