#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "HostError.h"
#include "ImageFiles.h"

namespace capbokeh {

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Lower(std::string text) {
    for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Opening a folder succeeds; say so instead of failing later with a puzzling read error.
void RequireFile(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw HostError("cannot read " + path + ": it is a folder, not a file");
}

std::string SizeText(uint32_t width, uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

bool ParseSize(const std::string& text, uint32_t* width, uint32_t* height) {
    static const std::regex kSize("([1-9][0-9]{0,5})[xX]([1-9][0-9]{0,5})");
    std::smatch match;
    if (!std::regex_match(text, match, kSize)) return false;
    *width = uint32_t(std::stoul(match[1]));
    *height = uint32_t(std::stoul(match[2]));
    return true;
}

InputFile ParseInputFile(const std::string& argument) {
    InputFile input;
    input.path = argument;
    std::string size;
    size_t at = argument.rfind('@');
    if (at != std::string::npos) {
        input.path = argument.substr(0, at);
        size = argument.substr(at + 1);
    }
    const std::string name = Lower(input.path.substr(input.path.find_last_of('/') + 1));
    input.raw = EndsWith(name, ".yuv") || EndsWith(name, ".nv12") || EndsWith(name, ".nv21");
    if (!input.raw) {
        if (!size.empty())
            throw HostError("input " + argument + ": a size is given only for raw .yuv files");
        return input;
    }
    input.format = EndsWith(name, ".nv21") || EndsWith(name, ".nv21.yuv") ? kFormatNV21
                                                                           : kFormatNV12;
    if (!size.empty()) {
        if (!ParseSize(size, &input.width, &input.height))
            throw HostError("input " + argument + ": size \"" + size + "\" is not WxH");
        return input;
    }
    static const std::regex kNamedSize("(^|[^0-9])([1-9][0-9]{0,5})x([1-9][0-9]{0,5})($|[^0-9])");
    std::smatch match;
    if (!std::regex_search(name, match, kNamedSize))
        throw HostError("input " + argument +
                        ": the size of a raw file is not known (write FILE@WxH or put WxH in "
                        "its name)");
    input.width = uint32_t(std::stoul(match[2]));
    input.height = uint32_t(std::stoul(match[3]));
    return input;
}

HostImage ReadYuv(const std::string& path, uint32_t width, uint32_t height, HostFormat format) {
    if (width > kMaxPictureSide || height > kMaxPictureSide)
        throw HostError("raw file " + path + ": size " + SizeText(width, height) +
                        " is larger than 16384 pixels a side");
    if (width % 2 != 0 || height % 2 != 0)
        throw HostError("raw file " + path + ": size " + SizeText(width, height) +
                        " is not supported: YUV 4:2:0 needs an even width and height");
    RequireFile(path);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw HostError("cannot open " + path + ": " + strerror(errno));
    const uint64_t expected = uint64_t(width) * height * 3 / 2;
    const uint64_t actual = uint64_t(in.tellg());
    if (actual != expected)
        throw HostError("raw file " + path + " holds " + std::to_string(actual) +
                        " bytes, but " + SizeText(width, height) + " 4:2:0 needs " +
                        std::to_string(expected));
    in.seekg(0);
    HostImage image(format, width, height);
    for (uint32_t y = 0; y < height && in; ++y)
        in.read(reinterpret_cast<char*>(image.line(0, y)), width);
    for (uint32_t y = 0; y < height / 2 && in; ++y)
        in.read(reinterpret_cast<char*>(image.line(1, y)), width);
    if (!in) throw HostError("cannot read " + path + ": " + strerror(errno));
    return image;
}

void WriteYuv(const std::string& path, const HostImage& image) {
    if (image.format() != kFormatNV12 && image.format() != kFormatNV21)
        throw HostError("cannot write " + path + ": only NV12 and NV21 are written raw");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw HostError("cannot write " + path + ": " + strerror(errno));
    for (uint32_t y = 0; y < image.height(); ++y)
        out.write(reinterpret_cast<const char*>(image.line(0, y)), image.width());
    for (uint32_t y = 0; y < image.height() / 2; ++y)
        out.write(reinterpret_cast<const char*>(image.line(1, y)), image.width());
    out.flush();
    if (!out) throw HostError("cannot write " + path + ": " + strerror(errno));
}

Picture ReadPicture(const std::string& path) {
    RequireFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError("cannot open " + path + ": " + strerror(errno));
    unsigned char magic[8] = {};
    in.read(reinterpret_cast<char*>(magic), sizeof(magic));
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (in.gcount() >= 8 && memcmp(magic, kPng, 8) == 0) return ReadPng(path);
    if (in.gcount() >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
        return ReadJpeg(path);
    throw HostError("cannot read " + path + ": not a JPEG or PNG file");
}

}  // namespace capbokeh
