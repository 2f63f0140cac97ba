// Picture files from any bytes, through the loaders the host reads inputs
// with: a picture comes back, or a HostError; then the picture becomes the
// host's NV12 frame. The first byte picks the loader.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "HostError.h"
#include "HostImage.h"
#include "ImageFiles.h"
#include "Picture.h"

namespace {

// One in-memory file for the whole run, named by its descriptor.
int File() {
    static const int fd = memfd_create("fuzz-picture", 0);
    return fd;
}

std::string WriteFile(const uint8_t* data, size_t size) {
    const int fd = File();
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) abort();
    return "/proc/self/fd/" + std::to_string(fd);
}

void UsePicture(const capbokeh::Picture& picture) {
    if (picture.width <= 0 || picture.height <= 0) abort();
    if (picture.pixels.size() != size_t(picture.width) * picture.height * picture.channels) abort();
    const capbokeh::Picture small = capbokeh::Resize(picture, 8, 6);
    capbokeh::PictureToYuv(small);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t loader = data[0] % 4;
    const std::string path = WriteFile(data + 1, size - 1);
    try {
        switch (loader) {
            case 0:
                UsePicture(capbokeh::ReadPicture(path));
                break;
            case 1:
                UsePicture(capbokeh::ReadPng(path));
                break;
            case 2: {
                const capbokeh::Picture16 map = capbokeh::ReadPng16(path);
                if (map.pixels.size() != size_t(map.width) * map.height) abort();
                break;
            }
            default: {
                // A raw frame of a size taken from the file's own length.
                const uint32_t width = 2 + 2 * (size % 7);
                const uint32_t height = 2 + 2 * (size % 5);
                const capbokeh::HostImage frame =
                    capbokeh::ReadYuv(path, width, height, capbokeh::kFormatNV21);
                capbokeh::YuvToPicture(capbokeh::ToNv12(frame));
                break;
            }
        }
    } catch (const capbokeh::HostError&) {
    }
    return 0;
}
