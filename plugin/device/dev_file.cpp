/*
 * Reads, writes, sizes and deletes files through C streams, each path first passing through
 * DevFile_DevicePath. Open hands out the stream's address as an id that Read, Write and Close turn
 * back into a stream, while GetSize, WriteOnce and ReadOnce open and close a stream of their own
 * within one call. The read and write functions report a failure as 0 bytes, so a caller has to
 * compare the result with the size it asked for.
 */
#include "dev_file.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include "device.h"

namespace {

FILE* OpenMapped(const char* path, const char* mode) {
    char mapped[PATH_MAX];
    if (DevFile_DevicePath(path, mapped, sizeof(mapped)) == nullptr) return nullptr;
    return fopen(mapped, mode);
}

FILE* Stream(long id) { return reinterpret_cast<FILE*>(id); }

}  // namespace

const char* DevFile_DevicePath(const char* path, char* out, size_t size) {
    if (path == nullptr || out == nullptr || size == 0) return nullptr;
    const char* root = getenv("CAPBOKEH_SYSROOT");
    // With a root of /tmp/root, /data/a.bin becomes /tmp/root/data/a.bin; a relative path such as
    // a.bin stays as it is.
    int n = (root != nullptr && root[0] != '\0' && path[0] == '/')
                ? snprintf(out, size, "%s%s", root, path)
                : snprintf(out, size, "%s", path);
    // snprintf returns the length it wanted without the terminator, so a result equal to size was
    // already cut: 10 characters need a size of 11.
    return (n >= 0 && static_cast<size_t>(n) < size) ? out : nullptr;
}

long DevFile_Open(long* id, const char* path, const char*, unsigned int, unsigned long,
                  unsigned long, const char*) {
    if (id == nullptr) {
        DEV_LOGE("open file err");
        return -1;
    }
    if (path == nullptr) {
        DEV_LOGE("open file name err");
        return -1;
    }
    // Mode wb+ creates the file or empties an existing one, and lets the same id be read back
    // after a write.
    FILE* stream = OpenMapped(path, "wb+");
    if (stream == nullptr) {
        DEV_LOGE("open file err");
        return -1;
    }
    *id = reinterpret_cast<long>(stream);
    return 0;
}

long DevFile_Read(long id, void* buffer, long size, long offset) {
    // The seek before each transfer makes offset absolute, and it is also what C requires between
    // a write and a read on one update stream.
    if (id == 0 || buffer == nullptr || size < 0 || fseek(Stream(id), offset, SEEK_SET) != 0) {
        DEV_LOGE("Read file err");
        return 0;
    }
    long done = static_cast<long>(fread(buffer, 1, static_cast<size_t>(size), Stream(id)));
    if (done != size) DEV_LOGE("read File size err %li !=%li", done, size);
    return done;
}

long DevFile_Write(long id, void* buffer, long size, long offset) {
    if (id == 0 || buffer == nullptr || size < 0 || fseek(Stream(id), offset, SEEK_SET) != 0) {
        DEV_LOGE("Write file err");
        return 0;
    }
    long done = static_cast<long>(fwrite(buffer, 1, static_cast<size_t>(size), Stream(id)));
    if (done != size) DEV_LOGE("write File size err %li !=%li", done, size);
    return done;
}

long DevFile_Close(long* id) {
    if (id == nullptr || *id == 0) {
        DEV_LOGE("close file err");
        return 0;
    }
    // Zeroing the id afterwards sends a second Close into the branch above instead of to a stream
    // that is gone.
    fclose(Stream(*id));
    *id = 0;
    return 0;
}

long DevFile_Delete(const char* path) {
    if (path == nullptr) {
        DEV_LOGE("Delete file name err");
        return -2;
    }
    char mapped[PATH_MAX];
    if (DevFile_DevicePath(path, mapped, sizeof(mapped)) == nullptr || remove(mapped) != 0) {
        DEV_LOGE("del file err");
        return -1;
    }
    return 0;
}

long DevFile_GetSize(const char* path) {
    if (path == nullptr) {
        DEV_LOGE("GetSize file name err");
        return 0;
    }
    FILE* stream = OpenMapped(path, "rb");
    if (stream == nullptr) {
        DEV_LOGE("open file err");
        return 0;
    }
    if (fseek(stream, 0, SEEK_END) != 0) {
        DEV_LOGE("GetSize file err");
        return fclose(stream);
    }
    long size = ftell(stream);
    fseek(stream, 0, SEEK_SET);
    fclose(stream);
    // ftell gives -1 on failure, which becomes 0 here like the other failures.
    return size < 0 ? 0 : size;
}

long DevFile_WriteOnce(const char* path, void* buffer, long size, long offset) {
    if (path == nullptr || buffer == nullptr) {
        DEV_LOGE("WriteOnce file name err");
        return 0;
    }
    // The file is emptied first, so nothing of the old content survives: offset 4 with 3 bytes
    // gives a 7-byte file whose first four bytes read as zeros.
    FILE* stream = OpenMapped(path, "wb+");
    if (stream == nullptr) {
        DEV_LOGE("open file err");
        return 0;
    }
    if (size < 0 || fseek(stream, offset, SEEK_SET) != 0) {
        DEV_LOGE("WriteOnce file err");
        return fclose(stream);
    }
    long done = static_cast<long>(fwrite(buffer, 1, static_cast<size_t>(size), stream));
    if (done != size) DEV_LOGE("write File size err %li !=%li", done, size);
    fclose(stream);
    return done;
}

long DevFile_ReadOnce(const char* path, void* buffer, long size, long offset) {
    if (path == nullptr || buffer == nullptr) {
        DEV_LOGE("ReadOnce file name err");
        return 0;
    }
    FILE* stream = OpenMapped(path, "rb");
    if (stream == nullptr) {
        DEV_LOGE("open file err");
        return 0;
    }
    if (size < 0 || fseek(stream, offset, SEEK_SET) != 0) {
        DEV_LOGE("ReadOnce file err");
        return fclose(stream);
    }
    long done = static_cast<long>(fread(buffer, 1, static_cast<size_t>(size), stream));
    if (done != size) DEV_LOGE("read File size err %li !=%li", done, size);
    fclose(stream);
    return done;
}

const __DEV_FILE m_dev_file = {
    DevFile_Open,   DevFile_Read,    DevFile_Write,     DevFile_Close,
    DevFile_Delete, DevFile_GetSize, DevFile_WriteOnce, DevFile_ReadOnce,
};
