// Reading and writing pictures: JPEG and PNG (8-bit gray or RGB), 16-bit gray
// PNG, and raw NV12/NV21 files. Every failure throws a HostError naming the file.
#pragma once

#include <string>
#include <vector>

#include "HostImage.h"
#include "Picture.h"

namespace capbokeh {

// Pictures larger than this a side are refused before anything is allocated.
constexpr unsigned int kMaxPictureSide = 16384;

// A JPEG or PNG file, recognised by its first bytes.
Picture ReadPicture(const std::string& path);

Picture ReadJpeg(const std::string& path);
void WriteJpeg(const std::string& path, const Picture& picture, int quality = 92);

// The same in memory; what names the data in errors.
std::vector<uint8_t> EncodeJpeg(const Picture& picture, int quality = 92);
Picture DecodeJpeg(const std::vector<uint8_t>& bytes, const std::string& what);
std::vector<uint8_t> EncodePng(const Picture& picture);
Picture DecodePng(const std::vector<uint8_t>& bytes, const std::string& what);

Picture ReadPng(const std::string& path);
void WritePng(const std::string& path, const Picture& picture);
Picture16 ReadPng16(const std::string& path);
void WritePng16(const std::string& path, const Picture16& picture);

// Raw 4:2:0 semi-planar samples, lines packed without padding: width x height
// luma bytes, then width x height / 2 interleaved chroma bytes.
HostImage ReadYuv(const std::string& path, uint32_t width, uint32_t height, HostFormat format);
void WriteYuv(const std::string& path, const HostImage& image);

// An input named on the command line: a JPEG or PNG, or a raw ".yuv"/".nv12"/
// ".nv21" file whose size is given as "FILE@WxH" or by a "WxH" in its name.
// Raw files are NV21 when the name ends in ".nv21" or ".nv21.yuv", else NV12.
struct InputFile {
    std::string path;
    bool raw = false;
    uint32_t width = 0;  // raw files only
    uint32_t height = 0;
    HostFormat format = kFormatNV12;
};
InputFile ParseInputFile(const std::string& argument);

// Parses "WxH" (positive decimal numbers); false on anything else.
bool ParseSize(const std::string& text, uint32_t* width, uint32_t* height);

}  // namespace capbokeh
