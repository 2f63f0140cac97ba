// JPEG through libjpeg(-turbo). Its errors longjmp back here; the functions
// that call setjmp keep only plain data alive across the jump.
#include <errno.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>

#include <memory>
#include <string>

#include "HostError.h"
#include "ImageFiles.h"

namespace capbokeh {

namespace {

// Error state of one call. manager has to stay the first member: libjpeg hands the callbacks a
// pointer to it, and they cast that to the whole JpegError.
struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool corrupt;  // a warning about the data, e.g. a truncated file
};

// libjpeg requires error_exit not to return, and its stock handler ends the process. The text is
// formatted before the jump, while info is still intact; Decode and Encode then destroy info and
// return false.
void OnJpegError(j_common_ptr info) {
    JpegError* error = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, error->message);
    longjmp(error->jump, 1);
}

// Level -1 is libjpeg's warning about bad data; the decoder would fill in gray.
void OnJpegMessage(j_common_ptr info, int level) {
    JpegError* error = reinterpret_cast<JpegError*>(info->err);
    // The first warning is the one kept; later ones would overwrite its text. Levels of 0 and up
    // are trace messages and do not count as damage.
    if (level >= 0 || error->corrupt) return;
    info->err->format_message(info, error->message);
    error->corrupt = true;
}

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Decodes into picture; returns false with error->message set.
bool Decode(FILE* file, JpegError* error, Picture* picture) {
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&error->manager);
    // jpeg_std_error fills in the handlers, so the overrides come after it. setjmp comes before
    // the create call, since that call can already raise an error.
    error->manager.error_exit = OnJpegError;
    error->manager.emit_message = OnJpegMessage;
    if (setjmp(error->jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space != JCS_GRAYSCALE && info.num_components != 3) {
        snprintf(error->message, sizeof(error->message),
                 "%d colour components (gray or RGB expected)", info.num_components);
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Checked on the header's numbers, before the pixels are allocated: at the limit an RGB
    // picture already takes 16384 * 16384 * 3 = 805306368 bytes.
    if (info.image_width > kMaxPictureSide || info.image_height > kMaxPictureSide) {
        snprintf(error->message, sizeof(error->message), "larger than %u pixels a side",
                 kMaxPictureSide);
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    // The output fields are valid once jpeg_start_decompress has run; output_components is 1 for
    // gray and 3 for RGB.
    picture->width = int(info.output_width);
    picture->height = int(info.output_height);
    picture->channels = info.output_components;
    picture->pixels.resize(size_t(picture->width) * picture->height * picture->channels);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = picture->row(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // A truncated file still decodes to its last row, so the flag set by OnJpegMessage turns that
    // into a failure, with the warning as its message.
    return !error->corrupt;
}

bool Encode(FILE* file, JpegError* error, const Picture& picture, int quality) {
    jpeg_compress_struct info;
    info.err = jpeg_std_error(&error->manager);
    error->manager.error_exit = OnJpegError;
    error->manager.emit_message = OnJpegMessage;
    if (setjmp(error->jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = JDIMENSION(picture.width);
    info.image_height = JDIMENSION(picture.height);
    info.input_components = picture.channels;
    info.in_color_space = picture.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; they also reset the quality, so
    // jpeg_set_quality has to follow.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.row(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// A stream over memory for libjpeg's stdio source and destination.
struct MemoryFile {
    File file;
    char* data = nullptr;
    size_t size = 0;
    // The stream is closed before the buffer is freed, because closing may still write to the
    // buffer and update data and size.
    ~MemoryFile() {
        file.reset();
        free(data);
    }
};

}  // namespace

std::vector<uint8_t> EncodeJpeg(const Picture& picture, int quality) {
    MemoryFile memory;
    memory.file.reset(open_memstream(&memory.data, &memory.size));
    if (!memory.file) throw HostError("cannot encode a JPEG: out of memory");
    JpegError error{};
    if (!Encode(memory.file.get(), &error, picture, quality))
        throw HostError(std::string("cannot encode a JPEG: ") + error.message);
    // data and size are brought up to date by a flush or close, so they are read after this. The
    // vector copies the bytes, which ~MemoryFile then frees.
    if (fflush(memory.file.get()) != 0) throw HostError("cannot encode a JPEG: out of memory");
    return std::vector<uint8_t>(memory.data, memory.data + memory.size);
}

Picture DecodeJpeg(const std::vector<uint8_t>& bytes, const std::string& what) {
    if (bytes.empty()) throw HostError("cannot read JPEG " + what + ": no data");
    File file(fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb"));
    if (!file) throw HostError("cannot read JPEG " + what + ": out of memory");
    JpegError error{};
    Picture picture;
    if (!Decode(file.get(), &error, &picture))
        throw HostError("cannot read JPEG " + what + ": " + error.message);
    return picture;
}

Picture ReadJpeg(const std::string& path) {
    File file(fopen(path.c_str(), "rb"));
    if (!file) throw HostError("cannot open " + path + ": " + strerror(errno));
    JpegError error{};
    Picture picture;
    if (!Decode(file.get(), &error, &picture))
        throw HostError("cannot read JPEG " + path + ": " + error.message);
    return picture;
}

void WriteJpeg(const std::string& path, const Picture& picture, int quality) {
    // Checked before fopen, as mode "wb" would already have emptied an existing file.
    if (picture.channels != 1 && picture.channels != 3)
        throw HostError("cannot write " + path + ": only gray or RGB pictures are written");
    File file(fopen(path.c_str(), "wb"));
    if (!file) throw HostError("cannot write " + path + ": " + strerror(errno));
    JpegError error{};
    // Cleared so that a reason reported below comes from this write and not from an earlier call.
    errno = 0;
    if (!Encode(file.get(), &error, picture, quality)) {
        // A full disk: the system's reason rather than libjpeg's guess.
        if (ferror(file.get()) && errno != 0)
            throw HostError("cannot write " + path + ": " + strerror(errno));
        throw HostError("cannot write JPEG " + path + ": " + error.message);
    }
    // Buffered bytes may fail to reach the file only now, and FileCloser ignores the result of
    // fclose, so a late error has to be caught here.
    if (fflush(file.get()) != 0 || ferror(file.get()))
        throw HostError("cannot write " + path + ": " + strerror(errno));
}

}  // namespace capbokeh
