// Figures shared by the areas of the quality bench: luma planes, PSNR and SSIM over
// a region, high-frequency energy, distances to an outline, CIEDE2000.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "HostImage.h"
#include "Picture.h"

namespace quality {

// A luma plane (0..255), row-major.
struct Luma {
    int width = 0, height = 0;
    std::vector<float> values;
    float at(int x, int y) const { return values[size_t(y) * width + x]; }
};

Luma LumaOf(const capbokeh::Picture& picture);      // BT.601 weights of RGB
Luma LumaOf(const capbokeh::HostImage& image);      // the Y plane

// Over the pixels region marks (1), the whole picture when it is empty.
double Psnr(const Luma& a, const Luma& b, const std::vector<uint8_t>& region);
// Mean SSIM of 8 x 8 windows (stride 4) whose centre lies in region.
double Ssim(const Luma& a, const Luma& b, const std::vector<uint8_t>& region);
// Energy of the luma's second differences over region: the detail a picture holds.
double HighFrequency(const Luma& luma, const std::vector<uint8_t>& region);

// Chamfer distance (pixels) from each pixel to the nearest pixel on the other side of
// the subject's outline.
std::vector<float> OutlineDistance(const std::vector<uint8_t>& subject, int width, int height);

// CIEDE2000 colour difference of two CIELAB colours, and of two sRGB colours.
double Ciede2000Lab(const double* labA, const double* labB);
double Ciede2000(const uint8_t* rgbA, const uint8_t* rgbB);

// 8-bit level to linear light (display gamma 2.2, as the scenes' frames).
double Linear(double level);

// A number field of a JSON file, fallback when the file or field is missing.
double ReadJsonNumber(const std::string& path, const char* field, double fallback);

}  // namespace quality
