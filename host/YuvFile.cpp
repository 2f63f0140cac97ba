/*
 * Reads and writes raw 4:2:0 files, works out from a command-line argument what kind of input a
 * file is, and opens JPEG or PNG pictures. ParseInputFile settles path, format and size from the
 * text alone without touching the disk; ReadYuv then checks that size against the real file. Raw
 * files have no header, so the byte count is the one check that the size is right. Failures are
 * thrown as HostError with the path or argument in the message.
 */
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "HostError.h"
#include "ImageFiles.h"

namespace capbokeh {

namespace {

// The length test comes first, since otherwise the subtraction would wrap around for a text
// shorter than the ending.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Lower(std::string text) {
    // The cast matters: tolower is undefined for negative char values, which bytes above 127 can
    // be.
    for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Opening a folder succeeds; say so instead of failing later with a puzzling read error.
void RequireFile(const std::string& path) {
    // With an error code the query does not throw. A missing path simply counts as no folder, and
    // opening it then reports the reason.
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw HostError("cannot read " + path + ": it is a folder, not a file");
}

std::string SizeText(uint32_t width, uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

namespace {

// Reads 1 to 6 digits without a leading zero at text[*at]; moves *at past them.
bool ReadDimension(const std::string& text, size_t* at, uint32_t* value) {
    size_t begin = *at;
    // Takes up to 7 digits, one more than allowed, so that a longer number is refused instead of
    // being cut to its first six.
    while (*at < text.size() && isdigit(static_cast<unsigned char>(text[*at])) && *at - begin < 7)
        ++*at;
    const size_t digits = *at - begin;
    // The empty case is tested first, so text[begin] exists when it is read. Six digits at most
    // also keep the value well inside uint32_t.
    if (digits == 0 || digits > 6 || text[begin] == '0') return false;
    *value = uint32_t(std::stoul(text.substr(begin, digits)));
    return true;
}

bool IsDigit(char c) {
    return isdigit(static_cast<unsigned char>(c)) != 0;
}

// The first "WxH" in a file name that is not part of a longer number.
bool FindSizeInName(const std::string& name, uint32_t* width, uint32_t* height) {
    for (size_t start = 0; start < name.size(); ++start) {
        // Starts only at the first digit of a number. In "img_12_4000x3000.yuv" the 12 is tried
        // and dropped for want of an x, the 2 is skipped, and 4000 begins the match.
        if (!IsDigit(name[start]) || (start > 0 && IsDigit(name[start - 1]))) continue;
        size_t at = start;
        uint32_t w = 0, h = 0;
        // Only a small x is looked for, because the caller passes the name in lower case.
        if (!ReadDimension(name, &at, &w) || at >= name.size() || name[at] != 'x') continue;
        ++at;
        if (!ReadDimension(name, &at, &h) || (at < name.size() && IsDigit(name[at]))) continue;
        *width = w;
        *height = h;
        return true;
    }
    return false;
}

}  // namespace

// The whole text must be one size, so "4000x3000b" fails. The outputs are written only on success,
// and limits and evenness are left to ReadYuv.
bool ParseSize(const std::string& text, uint32_t* width, uint32_t* height) {
    size_t at = 0;
    uint32_t w = 0, h = 0;
    if (!ReadDimension(text, &at, &w) || at >= text.size() || (text[at] != 'x' && text[at] != 'X'))
        return false;
    ++at;
    if (!ReadDimension(text, &at, &h) || at != text.size()) return false;
    *width = w;
    *height = h;
    return true;
}

InputFile ParseInputFile(const std::string& argument) {
    InputFile input;
    input.path = argument;
    std::string size;
    // The last @ separates the size, so a path may hold an earlier one when a size follows.
    size_t at = argument.rfind('@');
    if (at != std::string::npos) {
        input.path = argument.substr(0, at);
        size = argument.substr(at + 1);
    }
    // Only the file name is examined, so a folder called 640x480 does not supply a size. Without a
    // slash, npos + 1 wraps to 0 and the whole path is the name.
    const std::string name = Lower(input.path.substr(input.path.find_last_of('/') + 1));
    input.raw = EndsWith(name, ".yuv") || EndsWith(name, ".nv12") || EndsWith(name, ".nv21");
    if (!input.raw) {
        if (!size.empty())
            throw HostError("input " + argument + ": a size is given only for raw .yuv files");
        return input;
    }
    input.format =
        EndsWith(name, ".nv21") || EndsWith(name, ".nv21.yuv") ? kFormatNV21 : kFormatNV12;
    // A size after the @ wins over one in the name.
    if (!size.empty()) {
        if (!ParseSize(size, &input.width, &input.height))
            throw HostError("input " + argument + ": size \"" + size + "\" is not WxH");
        return input;
    }
    if (!FindSizeInName(name, &input.width, &input.height))
        throw HostError("input " + argument +
                        ": the size of a raw file is not known (write FILE@WxH or put WxH in "
                        "its name)");
    return input;
}

HostImage ReadYuv(const std::string& path, uint32_t width, uint32_t height, HostFormat format) {
    // Limits are checked before the image is allocated.
    if (width > kMaxPictureSide || height > kMaxPictureSide)
        throw HostError("raw file " + path + ": size " + SizeText(width, height) +
                        " is larger than 16384 pixels a side");
    if (width % 2 != 0 || height % 2 != 0)
        throw HostError("raw file " + path + ": size " + SizeText(width, height) +
                        " is not supported: YUV 4:2:0 needs an even width and height");
    RequireFile(path);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw HostError("cannot open " + path + ": " + strerror(errno));
    // A full brightness plane plus half as many chroma bytes: 64x48 needs 3072 + 1536 = 4608. The
    // 64-bit cast keeps the product from overflowing.
    const uint64_t expected = uint64_t(width) * height * 3 / 2;
    // The file was opened at its end, so the position is its length; reading needs the seek back
    // to 0.
    const uint64_t actual = uint64_t(in.tellg());
    if (actual != expected)
        throw HostError("raw file " + path + " holds " + std::to_string(actual) + " bytes, but " +
                        SizeText(width, height) + " 4:2:0 needs " + std::to_string(expected));
    in.seekg(0);
    HostImage image(format, width, height);
    for (uint32_t y = 0; y < height && in; ++y)
        in.read(reinterpret_cast<char*>(image.line(0, y)), width);
    // Chroma has half the rows, but each is still width bytes because the two channels are
    // interleaved. The bytes are not swapped; format alone tells NV12 from NV21.
    for (uint32_t y = 0; y < height / 2 && in; ++y)
        in.read(reinterpret_cast<char*>(image.line(1, y)), width);
    if (!in) throw HostError("cannot read " + path + ": " + strerror(errno));
    return image;
}

// Writes the layout ReadYuv expects, row by row, so any spacing between rows in memory stays out
// of the file.
void WriteYuv(const std::string& path, const HostImage& image) {
    if (image.format() != kFormatNV12 && image.format() != kFormatNV21)
        throw HostError("cannot write " + path + ": only NV12 and NV21 are written raw");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw HostError("cannot write " + path + ": " + strerror(errno));
    for (uint32_t y = 0; y < image.height(); ++y)
        out.write(reinterpret_cast<const char*>(image.line(0, y)), image.width());
    for (uint32_t y = 0; y < image.height() / 2; ++y)
        out.write(reinterpret_cast<const char*>(image.line(1, y)), image.width());
    // Pushes buffered bytes out now, so that a full disk shows up in the check below and not
    // unnoticed at closing.
    out.flush();
    if (!out) throw HostError("cannot write " + path + ": " + strerror(errno));
}

// The leading bytes decide the decoder, not the extension, so a PNG named .jpg still opens.
Picture ReadPicture(const std::string& path) {
    RequireFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError("cannot open " + path + ": " + strerror(errno));
    unsigned char magic[8] = {};
    in.read(reinterpret_cast<char*>(magic), sizeof(magic));
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The count guards against files shorter than the signature. The decoders get the path and not
    // this stream, whose position has already moved.
    if (in.gcount() >= 8 && memcmp(magic, kPng, 8) == 0) return ReadPng(path);
    if (in.gcount() >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
        return ReadJpeg(path);
    throw HostError("cannot read " + path + ": not a JPEG or PNG file");
}

}  // namespace capbokeh
