// Reading the depth output a request filled: the plugin's 152-byte header, then
// the depth library's map (VoDepthMapHeader and its samples). Decoded here only.
#pragma once

#include <stdint.h>

#include <vector>

#include "HostImage.h"
#include "Picture.h"

namespace capbokeh {

// Disparity encoding of disparity.png and truth.png: main-image pixels x 16, 0 unknown.
constexpr uint32_t kDisparityScale = 16;

struct DepthOutput {
    // The plugin's header.
    int32_t focusX = 0;
    int32_t focusY = 0;
    int32_t blurLevel = 0;
    uint32_t depthBytes = 0;
    // The MD engine clears the plugin's header once it has read it: then the focus
    // point and blur level are not known and the map's own header gives its size.
    bool headerCleared = false;
    // The library's map.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t disparityScale = 0;
    uint32_t mainWidth = 0;
    uint32_t mainHeight = 0;
    std::vector<uint16_t> samples;  // width x height, row-major
    std::vector<uint8_t> confidence;  // the same grid, 0 unknown to 255 sure; empty: none
};

// Throws a HostError saying what is missing or inconsistent.
DepthOutput ReadDepthOutput(const HostImage& depth);
// The depth library's map alone (its header, samples and confidences), size bytes
// at bytes; the plugin's header fields stay 0. Throws as ReadDepthOutput does.
DepthOutput ReadDepthMap(const uint8_t* bytes, size_t size);

// The map at width x height in the disparity.png encoding: samples are
// interpolated from their known neighbours only, so unknown stays 0.
Picture16 DisparityPicture(const DepthOutput& depth, uint32_t width, uint32_t height);

// For people: 8-bit, near is bright, unknown is black; the nearest known
// disparity is white.
Picture DepthPicture(const Picture16& disparity);

}  // namespace capbokeh
