// Disc blur at working resolution with a radius per pixel: a lens spreads an
// out-of-focus point into a disc. The radii are drawn from a few layers of fixed
// disc radius, each worked out only where some pixel's radius needs it.
#pragma once

#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

namespace voalgo {

// Leaves new elements uninitialised: the large working buffers below are written
// in full by the threads that fill them, which then also take their pages.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <typename T>
using Scratch = std::vector<T, UninitialisedAllocator<T>>;

// Colour premultiplied by a weight (v[0..2]) and the weight (v[3]).
struct Sample {
    float v[4];
};

struct Feed {
    int width = 0;
    int height = 0;
    Scratch<Sample> pixels;
};

enum class DiscMean {
    // Colour: the weighted mean of the disc's colours (v[3] 1 where any weight);
    // pixels that carry no weight count for nothing: nothing spreads from them.
    kByWeight,
    // Colour and weight summed over the disc and divided by its area: what
    // spreads over a pixel from the weighted ones around it (premultiplied).
    kByArea,
};

// The blur of feed where radius (working pixels, per pixel) is above 0 and wanted
// marks it; other pixels get the feed itself (divided by its weight for kByWeight).
// maxRadius bounds radius.
Scratch<Sample> DiscBlur(const Feed& feed, const std::vector<float>& radius,
                             const std::vector<uint8_t>& wanted, float maxRadius, DiscMean mean,
                             int threads);

// What lies in front spreads as a lens spreads it: each pixel of feed (premultiplied)
// over a disc of its own radius (working pixels), summed where wanted marks, each
// disc's sum divided by its area; elsewhere only what stays in place. Where every
// pixel carries weight 1 the weight stays about 1, whatever the radii around.
Scratch<Sample> ScatterBlur(const Feed& feed, const std::vector<float>& radius,
                            const std::vector<uint8_t>& wanted, float maxRadius, int threads);

}  // namespace voalgo

namespace voalgo {

// Gives pixels without a radius (0) the larger radius of the nearest pixels with
// one along their line, then along their column; all stay 0 when none has one.
void FillRadius(std::vector<float>* radius, int width, int height, int threads);

// Each pixel's radius becomes the largest within reach (working pixels) of it, so
// that what spreads far reaches the pixels it spreads over.
std::vector<float> SpreadRadius(const std::vector<float>& radius, int width, int height,
                                int reach, int threads);

}  // namespace voalgo
