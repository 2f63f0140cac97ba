/*
 * Decodes the depth output buffer and turns it into pictures. ReadDepthOutput interprets the
 * plugin's leading header and hands the bytes behind it to ReadDepthMap, which checks the map's
 * own header before copying samples and optional confidences. DisparityPicture resamples the
 * result to a chosen size, and DepthPicture stretches that to 8 bits. A sample of 0 means unknown
 * and stays apart from real disparities in both steps.
 */
#include "DepthOutput.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>

#include <VoalgoCaptureDepth.h>

#include "HostError.h"

namespace capbokeh {

namespace {

// The plugin's header: word 0 is 128, word 1 the header length.
constexpr uint32_t kPluginHeaderMark = 128;
constexpr size_t kPluginHeaderBytes = VOALGO_DEPTH_RESERVED_BYTES;
// Byte offset, within the plugin's header, of the word giving the length of the depth data.
constexpr size_t kDepthBytesAt = 148;

// Copied with memcpy because the address need not be aligned for a 32-bit read.
uint32_t Word(const uint8_t* bytes, size_t at) {
    uint32_t value;
    memcpy(&value, bytes + at, sizeof(value));
    return value;
}

}  // namespace

DepthOutput ReadDepthOutput(const HostImage& image) {
    const uint8_t* plane = image.plane(0);
    const size_t available = image.planeSize(0);
    // Makes room for both headers certain, so the fixed reads below stay inside the plane and the
    // subtractions of the header length cannot wrap.
    if (plane == nullptr || available < kPluginHeaderBytes + sizeof(VoDepthMapHeader))
        throw HostError("depth output: the buffer is too small for a depth map");
    DepthOutput depth;
    // An all-zero header is accepted: focus and blur keep their defaults, and the length comes
    // from the space left in the buffer.
    depth.headerCleared = std::all_of(plane, plane + kPluginHeaderBytes, [](uint8_t b) { return b == 0; });
    if (depth.headerCleared) {
        depth.depthBytes = uint32_t(std::min<size_t>(available - kPluginHeaderBytes, UINT32_MAX));
    } else {
        if (Word(plane, 0) != kPluginHeaderMark || Word(plane, 4) != kPluginHeaderBytes)
            throw HostError("depth output: no depth header (the depth stage did not finish)");
        depth.focusX = int32_t(Word(plane, 8));
        depth.focusY = int32_t(Word(plane, 12));
        depth.blurLevel = int32_t(Word(plane, 16));
        depth.depthBytes = Word(plane, kDepthBytesAt);
    }
    // The length may come from the buffer itself, so it is checked before ReadDepthMap relies on
    // it.
    if (depth.depthBytes < sizeof(VoDepthMapHeader) ||
        depth.depthBytes > available - kPluginHeaderBytes)
        throw HostError("depth output: the header gives " + std::to_string(depth.depthBytes) +
                        " bytes of depth data, which the buffer cannot hold");

    VoDepthMapHeader map;
    memcpy(&map, plane + kPluginHeaderBytes, sizeof(map));
    // With a cleared header only the map's magic can show that depth data was written.
    if (depth.headerCleared && map.magic != VOALGO_DEPTH_MAP_MAGIC)
        throw HostError("depth output: no depth header (the depth stage did not finish)");
    DepthOutput decoded = ReadDepthMap(plane + kPluginHeaderBytes, depth.depthBytes);
    // ReadDepthMap returns a new object that knows nothing of the plugin's header, so those values
    // are carried over.
    decoded.focusX = depth.focusX;
    decoded.focusY = depth.focusY;
    decoded.blurLevel = depth.blurLevel;
    decoded.depthBytes = depth.depthBytes;
    decoded.headerCleared = depth.headerCleared;
    return decoded;
}

DepthOutput ReadDepthMap(const uint8_t* bytes, size_t size) {
    VoDepthMapHeader map;
    if (size < sizeof(map))
        throw HostError("depth output: " + std::to_string(size) + " bytes hold no depth map");
    memcpy(&map, bytes, sizeof(map));
    if (map.magic != VOALGO_DEPTH_MAP_MAGIC ||
        (map.version != VOALGO_DEPTH_MAP_VERSION && map.version != VOALGO_DEPTH_MAP_VERSION_V1))
        throw HostError("depth output: not a depth map of version " +
                        std::to_string(VOALGO_DEPTH_MAP_VERSION_V1) + " or " +
                        std::to_string(VOALGO_DEPTH_MAP_VERSION));
    // Widened before multiplying; a 640x480 map takes 614,400 bytes.
    const uint64_t sampleBytes = uint64_t(map.width) * map.height * sizeof(uint16_t);
    // A zero scale is refused because DisparityPicture divides by it, and empty dimensions would
    // leave it no samples to read.
    if (map.width == 0 || map.height == 0 || map.disparityScale == 0 ||
        map.headerSize < sizeof(VoDepthMapHeader) || map.headerSize + sampleBytes > size)
        throw HostError("depth output: the depth map's header does not fit its " +
                        std::to_string(size) + " bytes");
    // Version 1 keeps the last header word reserved: no confidences.
    const uint64_t confidenceAt = map.version == VOALGO_DEPTH_MAP_VERSION_V1 ? 0 : map.confidenceOffset;
    // Confidences take one byte per sample, half of sampleBytes, and must start behind the
    // samples. Offset 0 means there are none.
    if (confidenceAt != 0 && (confidenceAt < map.headerSize + sampleBytes ||
                              confidenceAt + sampleBytes / 2 > size))
        throw HostError("depth output: the depth map's confidences do not fit its " +
                        std::to_string(size) + " bytes");
    DepthOutput depth;
    depth.depthBytes = uint32_t(std::min<size_t>(size, UINT32_MAX));
    depth.width = map.width;
    depth.height = map.height;
    depth.disparityScale = map.disparityScale;
    depth.mainWidth = map.mainWidth;
    depth.mainHeight = map.mainHeight;
    depth.samples.resize(size_t(map.width) * map.height);
    // Starts at the stated headerSize, so a header longer than the known struct is skipped whole.
    memcpy(depth.samples.data(), bytes + map.headerSize, size_t(sampleBytes));
    if (confidenceAt != 0) {
        const uint8_t* confidence = bytes + confidenceAt;
        depth.confidence.assign(confidence, confidence + depth.samples.size());
    }
    return depth;
}

Picture16 DisparityPicture(const DepthOutput& depth, uint32_t width, uint32_t height) {
    Picture16 out{int(width), int(height)};
    // Converts the map's units to kDisparityScale; a map with half that scale has its values
    // doubled.
    const double toMain = double(kDisparityScale) / depth.disparityScale;
    const double sx = double(depth.width) / width, sy = double(depth.height) / height;
    const int lastX = int(depth.width) - 1, lastY = int(depth.height) - 1;
    for (uint32_t y = 0; y < height; ++y) {
        // Aligns pixel centres: enlarging 2 rows to 4, row 1 falls at 0.25 and blends a quarter of
        // the second row. Row 0 falls at -0.25 and is clamped to the first.
        double fy = (y + 0.5) * sy - 0.5;
        int y0 = std::clamp(int(floor(fy)), 0, lastY), y1 = std::min(y0 + 1, lastY);
        double ty = std::clamp(fy - y0, 0.0, 1.0);
        for (uint32_t x = 0; x < width; ++x) {
            double fx = (x + 0.5) * sx - 0.5;
            int x0 = std::clamp(int(floor(fx)), 0, lastX), x1 = std::min(x0 + 1, lastX);
            double tx = std::clamp(fx - x0, 0.0, 1.0);
            const int xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
            const double ws[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
            double sum = 0, weight = 0;
            for (int k = 0; k < 4; ++k) {
                uint16_t s = depth.samples[size_t(ys[k]) * depth.width + size_t(xs[k])];
                // Unknown neighbours are left out and the sum is divided by the remaining weight.
                // Two samples of 200 beside two unknown ones still give 200, not 100.
                if (s == 0) continue;
                sum += ws[k] * s;
                weight += ws[k];
            }
            // A known sample never rounds down to "unknown".
            out.at(int(x), int(y)) =
                weight > 0 ? uint16_t(std::clamp(lround(sum / weight * toMain), 1l, 65535l)) : 0;
        }
    }
    return out;
}

Picture DepthPicture(const Picture16& disparity) {
    uint16_t nearest = 0;
    for (uint16_t d : disparity.pixels) nearest = std::max(nearest, d);
    Picture out(disparity.width, disparity.height, 1);
    for (size_t i = 0; i < disparity.pixels.size(); ++i) {
        uint16_t d = disparity.pixels[i];
        // The largest disparity becomes 255, with rounding: 500 against a nearest of 1000 gives
        // 128. A picture with nothing known stays black instead of dividing by zero.
        out.pixels[i] = nearest == 0 ? 0 : uint8_t((uint32_t(d) * 255 + nearest / 2) / nearest);
    }
    return out;
}

}  // namespace capbokeh
