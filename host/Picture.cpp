/*
 * Turns gray pictures into RGB and resamples pictures to another size. Resize has AxisTaps work
 * out, for each output column and row, which source samples count and by how much; it applies the
 * columns first into a float buffer, then the rows, and rounds to bytes only at the very end. Bad
 * dimensions end in a HostError before any pixel is read.
 */
#include "Picture.h"

#include <math.h>

#include <algorithm>
#include <string>

#include "HostError.h"

namespace capbokeh {

namespace {

// Source taps of one output sample along one axis.
struct Taps {
    // weights[i] belongs to source sample first + i, so the taps of one output are always
    // neighbours.
    int first = 0;
    std::vector<float> weights;
};

// Area weights when shrinking (each output covers scale input samples), tent
// weights when growing; weights of one output add up to 1.
std::vector<Taps> AxisTaps(int from, int to) {
    // Both lengths must be positive, since the scale divides by to; Resize checks this before
    // calling.
    std::vector<Taps> taps(to);
    double scale = double(from) / to;
    for (int o = 0; o < to; ++o) {
        Taps& t = taps[o];
        if (scale > 1.0) {
            // Shrinking 5 samples to 2 gives scale 2.5: output 0 covers 0 to 2.5 and takes samples
            // 0, 1 and 2 with weights 0.4, 0.4 and 0.2.
            double begin = o * scale, end = begin + scale;
            t.first = int(floor(begin));
            // The limit keeps a rounding error in end from reaching past the last sample.
            int last = std::min(from - 1, int(ceil(end)) - 1);
            for (int i = t.first; i <= last; ++i) {
                double cover = std::min(end, double(i + 1)) - std::max(begin, double(i));
                t.weights.push_back(float(cover / scale));
            }
        } else {
            // Sample centres are lined up, not left edges. Growing 2 samples to 4, output 1 has
            // its centre at 0.25 and mixes samples 0 and 1 by 0.75 and 0.25.
            double centre = (o + 0.5) * scale - 0.5;
            int left = int(floor(centre));
            double frac = centre - left;
            int a = std::clamp(left, 0, from - 1), b = std::clamp(left + 1, 0, from - 1);
            t.first = a;
            // Beyond the outermost centres both neighbours clamp to the same edge sample, which
            // then counts in full.
            if (a == b) {
                t.weights = {1.0f};
            } else {
                t.weights = {float(1.0 - frac), float(frac)};
            }
        }
    }
    return taps;
}

}  // namespace

Picture ToRgb(const Picture& picture) {
    if (picture.width < 0 || picture.height < 0 ||
        (picture.channels != 1 && picture.channels != 3) ||
        picture.pixels.size() != size_t(picture.width) * picture.height * picture.channels)
        throw HostError("picture of " + std::to_string(picture.channels) + " channels and " +
                        std::to_string(picture.pixels.size()) + " bytes is not " +
                        std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                        " gray or RGB");
    if (picture.channels == 3) return picture;
    Picture rgb(picture.width, picture.height, 3);
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        rgb.pixels[3 * i] = rgb.pixels[3 * i + 1] = rgb.pixels[3 * i + 2] = picture.pixels[i];
    return rgb;
}

Picture Resize(const Picture& picture, int width, int height) {
    if (width <= 0 || height <= 0 || picture.width <= 0 || picture.height <= 0)
        throw HostError("cannot resize to an empty picture");
    if (width == picture.width && height == picture.height) return picture;
    const int c = picture.channels;
    std::vector<Taps> horizontal = AxisTaps(picture.width, width);
    std::vector<Taps> vertical = AxisTaps(picture.height, height);

    // Horizontal pass into floats, then vertical pass into bytes.
    std::vector<float> wide(size_t(width) * picture.height * c);
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* in = picture.row(y);
        float* out = wide.data() + size_t(y) * width * c;
        for (int x = 0; x < width; ++x) {
            const Taps& t = horizontal[x];
            for (int k = 0; k < c; ++k) {
                float sum = 0;
                for (size_t i = 0; i < t.weights.size(); ++i)
                    sum += t.weights[i] * in[(t.first + int(i)) * c + k];
                out[x * c + k] = sum;
            }
        }
    }
    Picture result(width, height, c);
    std::vector<float> sum(size_t(width) * c);
    for (int y = 0; y < height; ++y) {
        const Taps& t = vertical[y];
        // The row of sums is reused for every output row, so it must start from zero.
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (size_t i = 0; i < t.weights.size(); ++i) {
            const float* in = wide.data() + size_t(t.first + int(i)) * width * c;
            for (size_t x = 0; x < sum.size(); ++x) sum[x] += t.weights[i] * in[x];
        }
        uint8_t* out = result.row(y);
        // Rounding to nearest keeps a flat area at its value even when the float weights add up to
        // slightly less than 1.
        for (size_t x = 0; x < sum.size(); ++x)
            out[x] = uint8_t(std::clamp(int(lrintf(sum[x])), 0, 255));
    }
    return result;
}

}  // namespace capbokeh
