// PNG through libpng. Its errors longjmp back to the setjmp in each function,
// which keeps only plain data alive across the jump.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <png.h>

#include <memory>
#include <string>

#include "HostError.h"
#include "ImageFiles.h"

namespace capbokeh {

namespace {

// libpng carries a pointer to this as its error pointer, so the handler can leave the message with
// the caller without any global state. Longer messages are cut to 255 characters.
struct PngError {
    char message[256];
};

// libpng requires that an error handler never returns. The text is copied before the jump, since
// it may lie in a stack frame that the jump abandons.
void OnPngError(png_structp png, png_const_charp message) {
    PngError* error = static_cast<PngError*>(png_get_error_ptr(png));
    snprintf(error->message, sizeof(error->message), "%s", message);
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

// The result of fclose is dropped here, so writers have to call Flush first to learn of a failed
// write.
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File Open(const std::string& path, const char* mode, const char* what) {
    File file(fopen(path.c_str(), mode));
    if (!file) throw HostError(std::string(what) + " " + path + ": " + strerror(errno));
    return file;
}

// A full disk shows only when the buffered tail is written.
void Flush(FILE* file, const std::string& path) {
    // fflush reports the tail written now, and ferror also catches a write that failed earlier on
    // the same stream.
    if (fflush(file) != 0 || ferror(file))
        throw HostError("cannot write " + path + ": " + strerror(errno));
}

// A failed write names the system's reason when the file has one (a full disk).
HostError WriteFailure(FILE* file, const std::string& path, const char* message) {
    // errno says something about this file only because the writers set it to 0 before encoding.
    if (ferror(file) && errno != 0) return HostError("cannot write " + path + ": " + strerror(errno));
    return HostError("cannot write PNG " + path + ": " + message);
}

// Reads any PNG as 8-bit gray or RGB (wantDepth 8: palettes expanded, 16-bit
// samples scaled, alpha dropped), or a 16-bit gray image (wantDepth 16), into
// pixels; false with error->message when the file does not hold that.
bool Decode(FILE* file, PngError* error, int wantDepth, int* width, int* height, int* channels,
            std::vector<uint8_t>* pixels) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, error, OnPngError, OnPngWarning);
    // There is no jump target yet at this point, so a failed creation shows as a null pointer and
    // needs its own message.
    if (png == nullptr) {
        snprintf(error->message, sizeof(error->message), "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Any png_error further down comes back here with setjmp returning nonzero, so this one branch
    // cleans up for all of them. png and info get their values before setjmp, which keeps them
    // valid after a jump.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    // Checked before the row buffer is sized from these numbers. png_error does not return, so the
    // checks need no else.
    if (png_get_image_width(png, info) > kMaxPictureSide ||
        png_get_image_height(png, info) > kMaxPictureSide)
        png_error(png, "larger than 16384 pixels a side");
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    if (wantDepth == 8) {
        // Palette to RGB, small gray depths to 8 bits; a transparency chunk may
        // add an alpha channel, which the row copy below leaves out.
        png_set_expand(png);
        png_set_scale_16(png);
    } else {
        if (type != PNG_COLOR_TYPE_GRAY || depth != 16) png_error(png, "not a 16-bit gray image");
        // After the swap the bytes are in little-endian host order, which lets ReadPng16 copy them
        // straight into uint16_t samples.
        png_set_swap(png);  // PNG stores big-endian samples
    }
    // Gives 7 passes for an interlaced file and 1 otherwise. It has to be asked before
    // png_read_update_info.
    const int passes = png_set_interlace_handling(png);
    // From here on info describes the rows as converted, not as stored: a palette image now
    // reports 3 or 4 channels of 8 bits. That is why the channels and row size are asked for only
    // afterwards.
    png_read_update_info(png, info);
    *width = int(png_get_image_width(png, info));
    *height = int(png_get_image_height(png, info));
    const int decoded = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    // The alpha removal below counts on tightly packed 8-bit samples, so another layout is
    // refused.
    if (wantDepth == 8 && (png_get_bit_depth(png, info) != 8 || decoded < 1 || decoded > 4 ||
                           rowBytes != size_t(*width) * decoded))
        png_error(png, "unsupported sample layout");
    // Gray+alpha and RGBA keep their colour channels only.
    *channels = wantDepth == 8 ? (decoded >= 3 ? 3 : 1) : decoded;
    // The vector belongs to the caller, so it is released normally even when a jump leaves this
    // function. Every interlace pass goes over the same rows and fills in pixels the earlier ones
    // left open.
    std::vector<uint8_t>& rows = *pixels;
    rows.resize(rowBytes * size_t(*height));
    // Row by row: nothing with a destructor may live in this frame across a longjmp.
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < *height; ++y)
            png_read_row(png, rows.data() + rowBytes * size_t(y), nullptr);
    // Reads on to the end of the file, so damage after the last row also fails the decoding.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    // Drops alpha in place. Going forward is what makes this work, since the target is never ahead
    // of the source: RGBA pixel 2 moves from byte 8 to byte 6.
    if (*channels != decoded) {
        const size_t count = size_t(*width) * size_t(*height);
        for (size_t i = 0; i < count; ++i)
            for (int c = 0; c < *channels; ++c) rows[i * *channels + c] = rows[i * decoded + c];
        rows.resize(count * *channels);
    }
    return true;
}

// Expects height rows of rowBytes each, with 16-bit samples in host order. The number of bytes
// behind pixels is not checked here.
bool Encode(FILE* file, PngError* error, int width, int height, int depth, int type,
            const uint8_t* pixels, size_t rowBytes) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, error, OnPngError, OnPngWarning);
    if (png == nullptr) {
        snprintf(error->message, sizeof(error->message), "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // Fast compression: the maps are large and written once.
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // libpng wants write transformations set after the header is written and before the first row.
    if (depth == 16) png_set_swap(png);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels + rowBytes * size_t(y)));
    // The last bytes may still sit in the stream's buffer, so success here does not yet mean they
    // reached the file.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Picture ReadPng(const std::string& path) {
    File file = Open(path, "rb", "cannot open");
    PngError error{};
    Picture picture;
    if (!Decode(file.get(), &error, 8, &picture.width, &picture.height, &picture.channels,
                &picture.pixels))
        throw HostError("cannot read PNG " + path + ": " + error.message);
    return picture;
}

Picture16 ReadPng16(const std::string& path) {
    File file = Open(path, "rb", "cannot open");
    PngError error{};
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> bytes;
    if (!Decode(file.get(), &error, 16, &width, &height, &channels, &bytes))
        throw HostError("cannot read PNG " + path + ": " + error.message);
    Picture16 picture(width, height);
    // Decode accepted only one 16-bit channel, so bytes holds exactly two bytes for each pixel.
    memcpy(picture.pixels.data(), bytes.data(), picture.pixels.size() * 2);
    return picture;
}

void WritePng(const std::string& path, const Picture& picture) {
    // Refused before the file is opened, because opening it for writing would already empty an
    // existing one.
    if (picture.channels != 1 && picture.channels != 3)
        throw HostError("cannot write " + path + ": only gray or RGB pictures are written");
    File file = Open(path, "wb", "cannot write");
    PngError error{};
    // Clears an older error, which WriteFailure would otherwise give as the reason.
    errno = 0;
    if (!Encode(file.get(), &error, picture.width, picture.height, 8,
                picture.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                picture.pixels.data(), size_t(picture.width) * picture.channels))
        throw WriteFailure(file.get(), path, error.message);
    Flush(file.get(), path);
}

std::vector<uint8_t> EncodePng(const Picture& picture) {
    if (picture.channels != 1 && picture.channels != 3)
        throw HostError("cannot encode a PNG: only gray or RGB pictures are written");
    // open_memstream allocates the buffer and sets both variables, but they are dependable only
    // after a flush or close. The buffer is ours to free.
    char* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> bytes;
    {
        File file(open_memstream(&data, &size));
        if (!file) throw HostError("cannot encode a PNG: out of memory");
        PngError error{};
        const bool encoded =
            Encode(file.get(), &error, picture.width, picture.height, 8,
                   picture.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                   picture.pixels.data(), size_t(picture.width) * picture.channels);
        // The flush brings data and size up to date, so the copy can be taken while the stream is
        // still open.
        if (encoded && fflush(file.get()) == 0) bytes.assign(data, data + size);
        if (!encoded) {
            // The stream goes first because it still uses the buffer. The free is repeated here
            // because the throw skips the one after the block.
            file.reset();
            free(data);
            throw HostError(std::string("cannot encode a PNG: ") + error.message);
        }
    }
    free(data);
    return bytes;
}

Picture DecodePng(const std::vector<uint8_t>& bytes, const std::string& what) {
    // fmemopen may refuse an empty buffer, which would then be reported as out of memory.
    if (bytes.empty()) throw HostError("cannot read PNG " + what + ": no data");
    // The stream reads from the caller's bytes without copying them; opened for reading, it does
    // not change them, so the const_cast does no harm.
    File file(fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb"));
    if (!file) throw HostError("cannot read PNG " + what + ": out of memory");
    PngError error{};
    Picture picture;
    if (!Decode(file.get(), &error, 8, &picture.width, &picture.height, &picture.channels,
                &picture.pixels))
        throw HostError("cannot read PNG " + what + ": " + error.message);
    return picture;
}

void WritePng16(const std::string& path, const Picture16& picture) {
    File file = Open(path, "wb", "cannot write");
    PngError error{};
    errno = 0;
    // A row is two bytes for each pixel, handed over in host order; Encode has libpng swap them.
    if (!Encode(file.get(), &error, picture.width, picture.height, 16, PNG_COLOR_TYPE_GRAY,
                reinterpret_cast<const uint8_t*>(picture.pixels.data()), size_t(picture.width) * 2))
        throw WriteFailure(file.get(), path, error.message);
    Flush(file.get(), path);
}

}  // namespace capbokeh
