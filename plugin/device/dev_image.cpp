/*
 * Allocates, copies and frees image buffers whose planes share one pool block, and keeps a table
 * of the live ones for reports and for cleanup at shutdown. Alloc works out the block with
 * LayoutOf, takes it from the memory pool, fills the caller's record and registers the record's
 * address; Free recovers the block from plane 0 and drops the entry. MatchToImage instead points a
 * record at a host's planes once HostPlanesHold accepts them, and does not register it. Init has
 * to run before Alloc, Free and Report, and from then on the table is used under one mutex.
 */
#include "dev_image.h"

#include <stdio.h>
#include <string.h>

#include <voalgo2/PluginWraper.h>

#include "dev_image_log.h"
#include "dev_registry.h"
#include "device.h"

namespace {

constexpr size_t kBlockNameMax = 288;

// pId stays null: an image entry is keyed by the address of its record.
struct __DEV_IMAGE_LIST : __DEV_RECORD {
    // The caller's own record, not a copy: it must stay at this address until Free, because Report
    // reads through the pointer and Deinit frees through it.
    DevImageBuf* image;
};

// Slot 0 is never filled, since Register starts at 1, so the table holds one image fewer than
// DEV_IMAGE_NUM_MAX.
__DEV_IMAGE_LIST gImages[DEV_IMAGE_NUM_MAX];
long m_mutex_Id = 0;
uint32_t gInitialised = 0;

// The acquire load pairs with the release store in Init: a thread that sees the flag set also sees
// the mutex id and the cleared table.
bool Initialised() { return __atomic_load_n(&gInitialised, __ATOMIC_ACQUIRE) != 0; }

bool Live(const __DEV_IMAGE_LIST& entry) { return entry.inUse != 0 && entry.image != nullptr; }

// The module mutex for a scope; a failed lock has logged itself and is not undone.
class RegistryLock {
public:
    RegistryLock() : mLocked(Device->mutex->Lock(m_mutex_Id) == 0) {}
    ~RegistryLock() {
        if (mLocked) Device->mutex->Unlock(m_mutex_Id);
    }
    // A copy would unlock the mutex a second time when it went out of scope.
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    const bool mLocked;
};

struct PlaneLayout {
    uint64_t start;  // from plane 0
    uint32_t size;
};

struct BlockLayout {
    // Kept in 64 bits so that Alloc can still see a size beyond the pool's 32-bit limit and refuse
    // it.
    uint64_t blockSize;
    uint32_t planeCount;
    PlaneLayout planes[2];
};

// Block size and planes of an allocation; false for a format that cannot be
// allocated. Sizes are exact in 64 bits so that no product wraps.
bool LayoutOf(uint32_t format, uint32_t w, uint32_t s, uint32_t h, uint32_t sh, uint32_t o,
              BlockLayout* layout) {
    // Starts and the block size follow the padded lines (s x sh), plane sizes only the visible
    // pixels (w x h). For NV12 with w 100, s 128, h 50, sh 64 and o 16, lines is 8192 and pixels
    // 5000: the block takes 16 + 12288 = 12304 bytes, plane 0 counts 5000 bytes, and plane 1
    // starts at 8192 and counts 2500.
    const uint64_t lines = static_cast<uint64_t>(s) * sh;
    const uint32_t pixels = w * h;
    switch (format) {
        case DEV_IMAGE_FORMAT_Y8:
            *layout = {lines + o, 1, {{0, pixels}, {0, 0}}};
            return true;
        case DEV_IMAGE_FORMAT_YUV422NV16:
            *layout = {o + lines * 2, 2, {{0, pixels}, {lines, pixels}}};
            return true;
        case DEV_IMAGE_FORMAT_YUV420NV21:
        case DEV_IMAGE_FORMAT_YUV420NV12:
            *layout = {o + ((lines * 3) >> 1), 2, {{0, pixels}, {lines, pixels >> 1}}};
            return true;
        case DEV_IMAGE_FORMAT_RAWPLAIN10:
            *layout = {o + ((lines * 5) >> 2), 1, {{0, (pixels * 5) >> 2}, {0, 0}}};
            return true;
        case DEV_IMAGE_FORMAT_RAWPLAIN16:
        case DEV_IMAGE_FORMAT_Y16:
            *layout = {2 * lines + o, 1, {{0, 2 * pixels}, {0, 0}}};
            return true;
        // Two bytes per sample double the NV12 figures: with lines at 8192 the chroma plane starts
        // at 16384 and the block takes 24576 bytes plus the offset.
        case DEV_IMAGE_FORMAT_YUV420P010:
            *layout = {
                o + ((2 * lines * 3) >> 1), 2, {{0, 2 * pixels}, {2 * lines, (2 * pixels) >> 1}}};
            return true;
        // YUYV and RGBA888 have names in DevImage_FormatString but no layout, so they end here.
        default:
            return false;
    }
}

// Registers image; false when the record was registered already.
bool Register(DevImageBuf* image, const char* file, unsigned int line, const char* name,
              bool* full) {
    RegistryLock lock;
    // The whole table is searched before a slot is taken, because a freed slot may lie ahead of
    // the entry that already holds this image.
    for (size_t i = 1; i < DEV_IMAGE_NUM_MAX; i++) {
        if (gImages[i].inUse != 0 && gImages[i].image == image) {
            DEV_IMAGE_LOGW("double Create %p", static_cast<void*>(image));
            return false;
        }
    }
    for (size_t i = 1; i < DEV_IMAGE_NUM_MAX; i++) {
        __DEV_IMAGE_LIST& entry = gImages[i];
        if (entry.inUse != 0) continue;
        DevRecord_SetTrace(entry, nullptr, file, line, name);
        entry.image = image;
        entry.inUse = 1;
        *full = false;
        return true;
    }
    *full = true;
    // A full table still returns true; only the full flag tells the caller that the image was not
    // entered.
    return true;
}

void Unregister(const DevImageBuf* image) {
    RegistryLock lock;
    for (size_t i = 1; i < DEV_IMAGE_NUM_MAX; i++) {
        if (gImages[i].inUse != 0 && gImages[i].image == image) {
            memset(&gImages[i], 0, sizeof(gImages[i]));
        }
    }
}

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

uint32_t PlaneCount(const DevImageBuf* image) {
    return Min(image->planeCount, DEV_IMAGE_PLANE_MAX);
}

// Each side steps by the stride of its own record, so the two images may be padded differently.
void CopyPlaneOf(DevImageBuf* dst, const DevImageBuf* src, size_t plane, uint32_t bytesPerLine,
                 uint32_t lines) {
    DevImage_CopyPlane(dst->plane[plane], src->plane[plane], bytesPerLine, lines,
                       dst->stride[plane], src->stride[plane]);
}

// Bytes a plane holds by its record: its lines of stride bytes, or the image
// bytes an allocation counted when they are more (16-bit lines in pixels).
uint64_t PlaneBytes(const DevImageBuf* image, size_t plane) {
    // A 16-bit image allocated with width and stride 100 and height and slice height 10 gives 1000
    // here, while its planeSize is 2000; the larger figure is the one that covers its samples.
    const uint64_t lines = static_cast<uint64_t>(image->stride[plane]) * image->sliceHeight[plane];
    return lines > image->planeSize[plane] ? lines : image->planeSize[plane];
}

// CSI-2 RAW10: four 8-bit high parts, then one byte of the four 2-bit low parts.
// Both formats have one plane; the run stops where either plane's lines end.
void UnpackRaw10(DevImageBuf* dst, const DevImageBuf* src) {
    DEV_IMAGE_LOGI("Quad CFA dummy unpacking (mipi10 --> plain16)");
    if (PlaneCount(dst) == 0) return;
    if (dst->plane[0] == nullptr) {
        DEV_IMAGE_LOGE("dst addr err");
        return;
    }
    if (src->plane[0] == nullptr) {
        DEV_IMAGE_LOGE("py addr err");
        return;
    }
    // Each group turns 5 packed bytes into 4 samples of 2 bytes. An 8x2 image has 20 packed bytes,
    // hence 4 groups and 32 bytes written; the two limits below divide by 5 and 8 to keep whole
    // groups inside the source and the destination.
    const uint64_t packedBytes = static_cast<uint64_t>(src->width) * src->height * 5 / 4;
    uint64_t groups = packedBytes / 5;
    if (groups > PlaneBytes(src, 0) / 5) groups = PlaneBytes(src, 0) / 5;
    if (groups > PlaneBytes(dst, 0) / 8) groups = PlaneBytes(dst, 0) / 8;
    const uint8_t* in = src->plane[0];
    uint8_t* out = dst->plane[0];
    for (uint64_t g = 0; g < groups; g++, in += 5, out += 8) {
        for (unsigned k = 0; k < 4; k++) {
            // Sample k takes its low bits from bits 2k and 2k+1 of the fifth byte. With in[0] =
            // 0x80, in[1] = 0x01 and in[4] = 0x1B, sample 0 is 0x200 | 3 = 0x203 and sample 1 is 4
            // | 2 = 6. The low byte is stored first, so sample 0 becomes 03 02.
            const uint16_t sample = static_cast<uint16_t>((in[k] << 2) | ((in[4] >> (2 * k)) & 3));
            out[2 * k] = static_cast<uint8_t>(sample & 0xFF);
            out[2 * k + 1] = static_cast<uint8_t>(sample >> 8);
        }
    }
}

// What the planes of a host buffer of a supported format must hold: the lines
// the record promises to every reader (stride x slice height, the chroma plane
// of 4:2:0 half of it) and the pixels of a line within the stride, all within
// the size the host gives for the plane. 64-bit, so that no product wraps.
bool HostPlanesHold(const voalgo2::ImageParams& host) {
    const bool yuv420 =
        host.format == DEV_IMAGE_FORMAT_YUV420NV12 || host.format == DEV_IMAGE_FORMAT_YUV420NV21;
    const bool wide =
        host.format == DEV_IMAGE_FORMAT_RAWPLAIN16 || host.format == DEV_IMAGE_FORMAT_Y16;
    const uint32_t needed = yuv420 ? 2 : 1;
    if (host.numberOfPlanes < needed) {
        DEV_IMAGE_LOGE("MatchToImage numberOfPlanes %ld<%ld err",
                       static_cast<long>(host.numberOfPlanes), static_cast<long>(needed));
        return false;
    }
    const uint64_t stride = host.planeStride;
    const uint64_t width = host.width;
    // Packed RAW10 takes five bytes per four pixels; 16-bit samples may be
    // counted in pixels by the stride, so their lines are checked by size below.
    const uint64_t lineBytes =
        host.format == DEV_IMAGE_FORMAT_RAWPLAIN10 ? (width * 5 + 3) / 4 : width;
    if (lineBytes > stride) {
        DEV_IMAGE_LOGE("MatchToImage width %u stride %u err", host.width, host.planeStride);
        return false;
    }
    if (host.height > host.sliceHeight) {
        DEV_IMAGE_LOGE("MatchToImage height %u sliceHeight %u err", host.height, host.sliceHeight);
        return false;
    }
    for (uint32_t i = 0; i < needed; i++) {
        // With a stride of 128 and a slice height of 64, plane 0 must hold 8192 bytes and a 4:2:0
        // chroma plane 4096.
        uint64_t bytes = stride * (i == 0 ? host.sliceHeight : host.sliceHeight / 2);
        if (wide && host.height > 0) {
            // DevImage_Copy moves 2 x width bytes per line but steps by stride, so its last line
            // can end beyond stride x slice height. Width and stride 100 with height and slice
            // height 10 give 900 + 200 = 1100, more than the 1000 computed above. The height test
            // keeps height - 1 from wrapping at 0.
            const uint64_t reach = stride * (host.height - 1) + 2 * width;
            if (reach > bytes) bytes = reach;
        }
        if (host.pAddr[i] == nullptr) {
            DEV_IMAGE_LOGE("MatchToImage plane %d addr err", static_cast<int>(i));
            return false;
        }
        if (host.planeSize[i] < bytes) {
            DEV_IMAGE_LOGE("MatchToImage plane %d size %llu<%llu err", static_cast<int>(i),
                           static_cast<unsigned long long>(host.planeSize[i]),
                           static_cast<unsigned long long>(bytes));
            return false;
        }
        // Image records count plane bytes in 32 bits.
        if (bytes > UINT32_MAX) {
            DEV_IMAGE_LOGE("MatchToImage plane %d size %llu err", static_cast<int>(i),
                           static_cast<unsigned long long>(bytes));
            return false;
        }
    }
    return true;
}

// Reads the caller's record through the entry, so it runs with the module mutex held and only for
// a live entry. All three planes are printed whatever planeCount says; Alloc zeroes the record
// first, so planes it does not use show as null and 0x0.
void ReportLine(size_t index, const __DEV_IMAGE_LIST& entry) {
    const DevImageBuf* image = entry.image;
    DEV_IMAGE_LOGI(
        "[---IMAGE [%d][%s][%s][%d]IMAGE[%p]WxH[%dx%d]FORMAT[%s]OFFSET[%d]P1[%p][%dx%d]"
        "P2[%p][%dx%d]P3[%p][%dx%d]---]",
        static_cast<int>(index), entry.name, entry.file, static_cast<int>(entry.line),
        static_cast<const void*>(image), static_cast<int>(image->width),
        static_cast<int>(image->height), DevImage_FormatString(image->format),
        static_cast<int>(image->offset), static_cast<void*>(image->plane[0]),
        static_cast<int>(image->stride[0]), static_cast<int>(image->sliceHeight[0]),
        static_cast<void*>(image->plane[1]), static_cast<int>(image->stride[1]),
        static_cast<int>(image->sliceHeight[1]), static_cast<void*>(image->plane[2]),
        static_cast<int>(image->stride[2]), static_cast<int>(image->sliceHeight[2]));
}

}  // namespace

long DevImage_Init() {
    if (Initialised()) return 0;
    Device->mutex->Create(&m_mutex_Id, DEV_TRACE("m_mutex_Id"));
    memset(gImages, 0, sizeof(gImages));
    // Set last, so that no thread passes the Initialised test before the mutex and the table are
    // ready.
    __atomic_store_n(&gInitialised, 1, __ATOMIC_RELEASE);
    return 0;
}

long DevImage_Deinit() {
    if (!Initialised()) return 0;
    size_t live = 0;
    {
        // The lock ends with this block because DevImage_Report takes it again itself.
        RegistryLock lock;
        for (const __DEV_IMAGE_LIST& entry : gImages) live += Live(entry) ? 1 : 0;
    }
    if (live > 0) DevImage_Report();
    for (size_t i = 1; i < DEV_IMAGE_NUM_MAX; i++) {
        // Only the pointer is fetched under the lock. DevImage_Free runs outside it, since it
        // locks again in Unregister, and that call clears the slot.
        DevImageBuf* image = nullptr;
        {
            RegistryLock lock;
            if (Live(gImages[i])) image = gImages[i].image;
        }
        if (image != nullptr) DevImage_Free(image);
    }
    {
        RegistryLock lock;
        // Cleared only after the loop, because DevImage_Free refuses to work once the flag is 0.
        // The lock must also be released before the mutex is destroyed, hence the inner scope.
        __atomic_store_n(&gInitialised, 0, __ATOMIC_RELEASE);
        memset(gImages, 0, sizeof(gImages));
    }
    Device->mutex->Destroy(&m_mutex_Id);
    return 0;
}

// Returns -2 for a null argument or planes that HostPlanesHold rejects, and -1 for a format
// outside the list below. On success the record borrows the host's planes: no pixels are copied,
// and the host's memory must outlive the use of the record.
long DevImage_MatchToImage(void* hostImage, DevImageBuf* image) {
    if (hostImage == nullptr || image == nullptr) {
        DEV_IMAGE_LOGE("arg err");
        return -2;
    }
    const auto* host = static_cast<const voalgo2::ImageParams*>(hostImage);
    image->width = host->width;
    image->height = host->height;
    // Too many planes are logged and cut to DEV_IMAGE_PLANE_MAX, not refused.
    if (host->numberOfPlanes >= 4) {
        image->planeCount = DEV_IMAGE_PLANE_MAX;
        DEV_IMAGE_LOGE("MatchToImage numberOfPlanes %ld>%ld err",
                       static_cast<long>(host->numberOfPlanes),
                       static_cast<long>(DEV_IMAGE_PLANE_MAX));
    } else {
        image->planeCount = host->numberOfPlanes;
    }
    // This list is narrower than the one Alloc accepts: Y8, NV16 and P010 are refused from a host.
    // It has to come before HostPlanesHold, which would treat an unlisted format as having a
    // single plane.
    switch (host->format) {
        case DEV_IMAGE_FORMAT_YUV420NV21:
        case DEV_IMAGE_FORMAT_RAWPLAIN16:
        case DEV_IMAGE_FORMAT_YUV420NV12:
        case DEV_IMAGE_FORMAT_RAWPLAIN10:
        case DEV_IMAGE_FORMAT_Y16:
            break;
        default:
            DEV_IMAGE_LOGE("format not support=%ld", static_cast<long>(host->format));
            return -1;
    }
    if (!HostPlanesHold(*host)) return -2;
    image->format = host->format;
    for (size_t i = 0; i < image->planeCount; i++) {
        image->stride[i] = host->planeStride;
        image->sliceHeight[i] = host->sliceHeight;
        // The 32-bit product cannot wrap, because HostPlanesHold has already refused a plane 0
        // above UINT32_MAX bytes; 65536 x 65536 would otherwise come out as 0.
        image->planeSize[i] = host->planeStride * host->sliceHeight;
        image->plane[i] = host->pAddr[i];
        image->handle[i] = static_cast<int32_t>(host->handle[i]);
    }
    return 0;
}

long DevImage_MatchToVoid(DevImageBuf*, void*) { return -1; }

long DevImage_CopyPlane(uint8_t* dst, const uint8_t* src, uint32_t bytesPerLine, uint32_t lines,
                        uint32_t dstStride, uint32_t srcStride) {
    if (dst == nullptr) {
        DEV_IMAGE_LOGE("dst addr err");
        return -2;
    }
    if (src == nullptr) {
        DEV_IMAGE_LOGE("py addr err");
        return -2;
    }
    // Padding between bytesPerLine and the stride is left untouched in the destination. With
    // strides of 128 and 112, the third line is read at src + 224 and written at dst + 256. The
    // two planes must not overlap, as memcpy requires.
    for (uint32_t line = 0; line < lines; line++) {
        memcpy(dst, src, bytesPerLine);
        dst += dstStride;
        src += srcStride;
    }
    return 0;
}

long DevImage_Copy(DevImageBuf* dst, DevImageBuf* src) {
    if (dst == nullptr) {
        DEV_IMAGE_LOGE("dst addr err");
        return -2;
    }
    if (src == nullptr) {
        DEV_IMAGE_LOGE("py addr err");
        return -2;
    }
    const bool same = dst->width == src->width && dst->height == src->height;
    // A 640x480 source is accepted for a 480x640 destination; nothing is rotated, and the 480x480
    // corner they share is copied.
    const bool swapped = dst->width == src->height && dst->height == src->width;
    if (!same && !swapped) {
        DEV_IMAGE_LOGE("size err");
        return -2;
    }
    // A size-swapped destination receives the part both shapes share, so no
    // line runs past its own width and no line lands below its height.
    const uint32_t w = Min(src->width, dst->width);
    const uint32_t h = Min(src->height, dst->height);
    const uint32_t format = src->format;
    // This first switch settles the formats before any byte is written; the second one does the
    // copying. Source and destination formats must be equal, with one exception: packed RAW10 into
    // 16-bit samples, which UnpackRaw10 handles.
    switch (format) {
        case DEV_IMAGE_FORMAT_Y8:
        case DEV_IMAGE_FORMAT_YUV422NV16:
        case DEV_IMAGE_FORMAT_RAWPLAIN16:
        case DEV_IMAGE_FORMAT_Y16:
        case DEV_IMAGE_FORMAT_YUV420P010:
            if (dst->format != format) {
                DEV_IMAGE_LOGE("format err");
                return -2;
            }
            break;
        case DEV_IMAGE_FORMAT_YUV420NV21:
        case DEV_IMAGE_FORMAT_YUV420NV12:
            if (dst->format != format) {
                DEV_IMAGE_LOGE("format err[%d:%d]", static_cast<int>(format),
                               static_cast<int>(dst->format));
                return -2;
            }
            break;
        case DEV_IMAGE_FORMAT_RAWPLAIN10:
            if (dst->format == DEV_IMAGE_FORMAT_RAWPLAIN16) {
                UnpackRaw10(dst, src);
                return 0;
            }
            if (dst->format != format) {
                DEV_IMAGE_LOGE("format err");
                return -2;
            }
            break;
        default:
            DEV_IMAGE_LOGE("format not support");
            return -1;
    }
    switch (format) {
        case DEV_IMAGE_FORMAT_Y8:
            CopyPlaneOf(dst, src, 0, w, h);
            break;
        case DEV_IMAGE_FORMAT_YUV422NV16:
            CopyPlaneOf(dst, src, 0, w, h);
            // 4:2:2 chroma has as many lines as luma, whereas the 4:2:0 cases below copy half. An
            // interleaved chroma line is as wide in bytes as a luma line, since it holds w / 2
            // pairs.
            CopyPlaneOf(dst, src, 1, w, h);
            break;
        case DEV_IMAGE_FORMAT_YUV420NV21:
        case DEV_IMAGE_FORMAT_YUV420NV12:
            CopyPlaneOf(dst, src, 0, w, h);
            CopyPlaneOf(dst, src, 1, w, h / 2);
            break;
        case DEV_IMAGE_FORMAT_RAWPLAIN16:
        case DEV_IMAGE_FORMAT_Y16:
            CopyPlaneOf(dst, src, 0, 2 * w, h);
            break;
        case DEV_IMAGE_FORMAT_YUV420P010:
            CopyPlaneOf(dst, src, 0, 2 * w, h);
            CopyPlaneOf(dst, src, 1, 2 * w, h / 2);
            break;
        case DEV_IMAGE_FORMAT_RAWPLAIN10:
            // Four pixels fill five bytes, so a line of 4000 pixels is copied as 5000 bytes.
            CopyPlaneOf(dst, src, 0, (w * 5) / 4, h);
            break;
        default:
            break;
    }
    return 0;
}

long DevImage_Alloc(DevImageBuf* image, uint32_t width, uint32_t stride, uint32_t height,
                    uint32_t sliceHeight, uint32_t offset, DevImage_Format format, const char* file,
                    unsigned int line, unsigned long, unsigned long, const char* name) {
    if (!Initialised()) {
        DEV_IMAGE_LOGE("NOT INIT");
        return -1;
    }
    if (image == nullptr) {
        DEV_IMAGE_LOGE("buf addr err");
        return -2;
    }
    if (stride < width) {
        DEV_IMAGE_LOGE("stride err");
        return -2;
    }
    if (sliceHeight < height) {
        DEV_IMAGE_LOGE("sliceHeight err");
        return -2;
    }
    // From here on a failure leaves an empty record, which DevImage_Free rejects because plane 0
    // is null. A record that still owns a block has to be freed before it is passed in, as its
    // plane pointers are lost here.
    memset(image, 0, sizeof(*image));
    char blockName[kBlockNameMax];
    // A name too long for the buffer is cut, and a null name leaves just the prefix.
    snprintf(blockName, sizeof(blockName), "imageAlloc_%s", name != nullptr ? name : "");
    BlockLayout layout;
    if (!LayoutOf(format, width, stride, height, sliceHeight, offset, &layout)) {
        DEV_IMAGE_LOGE("format not support");
        return -1;
    }
    // The pool takes 32-bit sizes; a larger image cannot be had.
    uint8_t* block = nullptr;
    if (layout.blockSize <= UINT32_MAX) {
        block = static_cast<uint8_t*>(Device->memoryPool->Malloc(
            static_cast<unsigned int>(layout.blockSize), file, line,
            static_cast<unsigned long>(getpid()), DevSystem_Tid(), blockName));
    }
    if (block == nullptr) {
        DEV_IMAGE_LOGE("malloc err");
        return -1;
    }
    image->planeCount = layout.planeCount;
    for (size_t i = 0; i < layout.planeCount; i++) {
        // The offset lies in front of plane 0 within the block. With an offset of 16 and chroma
        // starting at 8192, the planes begin at block + 16 and block + 8208.
        image->plane[i] = block + offset + layout.planes[i].start;
        image->stride[i] = stride;
        image->sliceHeight[i] = sliceHeight;
        image->planeSize[i] = layout.planes[i].size;
    }
    image->format = format;
    image->width = width;
    image->height = height;
    image->offset = offset;
    bool full = false;
    if (!Register(image, file, line, name, &full)) return -1;
    // The allocation still succeeds without a slot, but such an image is missing from Report and
    // is not released by Deinit, so its owner has to call Free.
    if (full) {
        DEV_IMAGE_LOGE(
            "The number of image pools is not enough, the number of threads needs to "
            "be increased DEV_IMAGE_NUM_MAX");
    }
    return 0;
}

long DevImage_Clone(DevImageBuf* dst, DevImageBuf* src, const char* file, unsigned int line,
                    unsigned long pid, unsigned long tid, const char* name) {
    if (dst == nullptr) {
        DEV_IMAGE_LOGE("dst addr err");
        return -2;
    }
    if (src == nullptr) {
        DEV_IMAGE_LOGE("py addr err");
        return -2;
    }
    // The stride, slice height and offset of the source are reused, so the clone has the same
    // padding as plane 0 of the source. Copy handles each format that Alloc accepts, and size and
    // format match by construction, so its shape and format checks pass.
    if (DevImage_Alloc(dst, src->width, src->stride[0], src->height, src->sliceHeight[0],
                       src->offset, static_cast<DevImage_Format>(src->format), file, line, pid, tid,
                       name) != 0) {
        DEV_IMAGE_LOGE("Alloc err");
        return -2;
    }
    return DevImage_Copy(dst, src);
}

long DevImage_Free(DevImageBuf* image) {
    if (!Initialised()) {
        DEV_IMAGE_LOGE("NOT INIT");
        return -1;
    }
    if (image == nullptr) {
        DEV_IMAGE_LOGE("buf addr err");
        return -2;
    }
    // Undoes the address step of Alloc: plane 0 at 0x1040 with an offset of 64 gives the block
    // 0x1000. The pool needs that exact address, so neither plane 0 nor offset may be changed
    // while the image is allocated.
    const uintptr_t block = reinterpret_cast<uintptr_t>(image->plane[0]) - image->offset;
    if (image->plane[0] == nullptr || block == 0) {
        DEV_IMAGE_LOGE("no image buff");
        return -2;
    }
    // The pool logs a block it did not hand out; the record is still dropped.
    const long released = Device->memoryPool->Free(reinterpret_cast<void*>(block));
    Unregister(image);
    return released == 0 ? 0 : -1;
}

long DevImage_Report() {
    if (!Initialised()) {
        DEV_IMAGE_LOGE("NOT INIT");
        return -1;
    }
    DevRegistry_Banner(DEV_HERE, "IMAGE", true, DEV_IMAGE_LOG_TAG);
    {
        // The lock is held across the whole listing, so no entry is dropped by Unregister between
        // its Live test and its line.
        RegistryLock lock;
        for (size_t i = 0; i < DEV_IMAGE_NUM_MAX; i++) {
            if (Live(gImages[i])) ReportLine(i, gImages[i]);
        }
    }
    DevRegistry_Banner(DEV_HERE, "IMAGE", false, DEV_IMAGE_LOG_TAG);
    return 0;
}

// Returns a string literal and never null, so ReportLine can print the result with %s for any
// value.
const char* DevImage_FormatString(unsigned int format) {
    switch (format) {
        case DEV_IMAGE_FORMAT_Y8:
            return "Y8";
        case DEV_IMAGE_FORMAT_YUV422NV16:
            return "YUV422NV16";
        case DEV_IMAGE_FORMAT_YUYV:
            return "YUYV";
        case DEV_IMAGE_FORMAT_YUV420NV21:
            return "YUV420NV21";
        case DEV_IMAGE_FORMAT_RAWPLAIN16:
            return "RAWPLAIN16";
        case DEV_IMAGE_FORMAT_YUV420NV12:
            return "YUV420NV12";
        case DEV_IMAGE_FORMAT_RAWPLAIN10:
            return "RAWPLAIN10";
        case DEV_IMAGE_FORMAT_RGBA888:
            return "RGBA888";
        case DEV_IMAGE_FORMAT_Y16:
            return "Y16";
        case DEV_IMAGE_FORMAT_YUV420P010:
            return "YUV420P010";
        default:
            return "UNKNOWN";
    }
}

// The entries are matched to the members of __DEV_IMAGE by position, so a new function must take
// the same place in both.
const __DEV_IMAGE m_dev_image = {
    DevImage_Init,          DevImage_Deinit,        DevImage_MatchToImage, DevImage_MatchToVoid,
    DevImage_Copy,          DevImage_Alloc,         DevImage_Clone,        DevImage_Free,
    DevImage_DumpImage,     DevImage_DumpData,      DevImage_ReSize,       DevImage_Merge,
    DevImage_Yuv420sp2Rgba, DevImage_Rgba2Yuv420sp, DevImage_DrawPoint,    DevImage_DrawRect,
    DevImage_Report,        DevImage_FormatString,
};
