// Image records: allocated from the memory pool and tracked, or matched onto
// a host buffer; copies, clones and the pixel operations on them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dev_settings.h"

// Describes an image as one flat record of size, format and up to three planes, and declares the
// functions that work on it. Code can call these directly or through the table of function
// pointers at the end, which repeats all but two of the signatures. The pixel functions take the
// record as it stands: they find line n of a plane at its address plus n times its stride, so
// plane and stride must be filled in before any of them runs. They answer with a long, where a
// negative value means the call was refused.
#define DEV_IMAGE_NUM_MAX 128
#define DEV_IMAGE_PLANE_MAX 3
#define DEV_IMAGE_LOG_TAG "VoAlgoEngine"

// The fixed uint32_t base lets the all-ones unknown value fit. The record stores its format as a
// plain uint32_t, so values outside this list can occur and a switch over it needs a default.
enum DevImage_Format : uint32_t {
    DEV_IMAGE_FORMAT_Y8 = 1,
    DEV_IMAGE_FORMAT_YUV422NV16 = 5,
    DEV_IMAGE_FORMAT_YUYV = 6,
    DEV_IMAGE_FORMAT_YUV420NV21 = 17,
    DEV_IMAGE_FORMAT_RAWPLAIN16 = 32,
    DEV_IMAGE_FORMAT_YUV420NV12 = 35,
    DEV_IMAGE_FORMAT_RAWPLAIN10 = 37,
    DEV_IMAGE_FORMAT_RGBA888 = 255,
    DEV_IMAGE_FORMAT_Y16 = 0x20363159,
    DEV_IMAGE_FORMAT_YUV420P010 = 0x7FA30C0A,
    DEV_IMAGE_FORMAT_UNKNOWN = 0xFFFFFFFF,
};

struct DevImageBuf {
    uint32_t format;  // a DevImage_Format value
    uint32_t width;
    uint32_t height;
    uint32_t offset;                            // bytes ahead of plane 0 in an allocated block
    uint32_t planeCount;                        // 1 to 3
    uint32_t stride[DEV_IMAGE_PLANE_MAX];       // bytes from one line to the next
    uint32_t sliceHeight[DEV_IMAGE_PLANE_MAX];  // lines the plane's storage holds
    uint32_t planeSize[DEV_IMAGE_PLANE_MAX];    // informative byte count
    // The pixel functions refuse a null address in a plane they are about to use, but they cannot
    // check that the memory behind it covers stride times lines.
    uint8_t* plane[DEV_IMAGE_PLANE_MAX];
    int32_t handle[DEV_IMAGE_PLANE_MAX];  // the host's buffer handles, passed on untouched
};
// Five leading words take 20 bytes, three arrays of three words reach 56, three 8-byte pointers
// reach 80, and the handles end at 92, padded to 96. This holds only with 8-byte pointers, so a
// 32-bit build stops here. A new or moved field breaks these checks.
static_assert(sizeof(DevImageBuf) == 96, "DevImageBuf layout");
static_assert(offsetof(DevImageBuf, stride) == 20, "DevImageBuf layout");
static_assert(offsetof(DevImageBuf, sliceHeight) == 32, "DevImageBuf layout");
static_assert(offsetof(DevImageBuf, planeSize) == 44, "DevImageBuf layout");
static_assert(offsetof(DevImageBuf, plane) == 56, "DevImageBuf layout");
static_assert(offsetof(DevImageBuf, handle) == 80, "DevImageBuf layout");

struct __DevImage_Rect {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

struct __DevImage_point {
    int32_t x;
    int32_t y;
};

// Holds edges, not a size: right and bottom lie one past the last pixel. A __DevImage_Rect of left
// 10 and width 100 becomes left 10 and right 110.
struct DevRectEXT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

DEV_API long DevImage_Init();
DEV_API long DevImage_Deinit();
// hostImage is the host's ImageParams record.
DEV_API long DevImage_MatchToImage(void* hostImage, DevImageBuf* image);
DEV_API long DevImage_MatchToVoid(DevImageBuf* image, void* hostImage);
DEV_API long DevImage_Copy(DevImageBuf* dst, DevImageBuf* src);
// The five sizes share one type, so the compiler will not notice a swap: each stride or slice
// height follows the width or height it belongs to.
DEV_API long DevImage_Alloc(DevImageBuf* image, uint32_t width, uint32_t stride, uint32_t height,
                            uint32_t sliceHeight, uint32_t offset, DevImage_Format format,
                            const char* file, unsigned int line, unsigned long pid,
                            unsigned long tid, const char* name);
DEV_API long DevImage_Clone(DevImageBuf* dst, DevImageBuf* src, const char* file, unsigned int line,
                            unsigned long pid, unsigned long tid, const char* name);
DEV_API long DevImage_Free(DevImageBuf* image);
DEV_API long DevImage_Report();
DEV_API const char* DevImage_FormatString(unsigned int format);
// Returns -2 for bad arguments or a file that does not open, and -1 for a format that has no dump
// layout.
DEV_API long DevImage_DumpImage(DevImageBuf* image, const char* tag, unsigned int index,
                                const char* name);
// Bytes written, or -2.
DEV_API long DevImage_DumpData(void* data, unsigned int size, const char* tag, unsigned int index,
                               const char* name);
DEV_API long DevImage_ReSize(DevImageBuf* dst, DevImageBuf* src);
// Every factor-th pixel of every factor-th line of src into dst's top-left corner.
DEV_API long DevImage_Merge(DevImageBuf* dst, DevImageBuf* src, int factor);
DEV_API long DevImage_Yuv420sp2Rgba(char* y, char* uv, char* rgba, int yStride, int uvStride,
                                    int width, int height);
DEV_API long DevImage_Rgba2Yuv420sp(char* y, char* uv, char* rgba, int yStride, int uvStride,
                                    int width, int height);
// The point is the centre of a filled square at least 10 pixels wide; a smaller size is raised to
// 10.
DEV_API long DevImage_DrawPoint(DevImageBuf* image, __DevImage_point point, int size, int color);
DEV_API long DevImage_DrawRect(DevImageBuf* image, __DevImage_Rect rect, int thickness, int color);
// Edges compared as unsigned values; all zero when the two do not overlap.
DEV_API DevRectEXT DevImage_intersection(const DevRectEXT& a, const DevRectEXT& b);
DEV_API long DevImage_CopyPlane(uint8_t* dst, const uint8_t* src, uint32_t bytesPerLine,
                                uint32_t lines, uint32_t dstStride, uint32_t srcStride);

// Callers pick a function by its slot, so the order here is part of the interface. It differs from
// the order of the declarations above: Report and FormatString come last.
struct __DEV_IMAGE {
    long (*Init)();
    long (*Deinit)();
    long (*MatchToImage)(void*, DevImageBuf*);
    long (*MatchToVoid)(DevImageBuf*, void*);
    long (*Copy)(DevImageBuf*, DevImageBuf*);
    long (*Alloc)(DevImageBuf*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, DevImage_Format,
                  const char*, unsigned int, unsigned long, unsigned long, const char*);
    long (*Clone)(DevImageBuf*, DevImageBuf*, const char*, unsigned int, unsigned long,
                  unsigned long, const char*);
    long (*Free)(DevImageBuf*);
    long (*DumpImage)(DevImageBuf*, const char*, unsigned int, const char*);
    long (*DumpData)(void*, unsigned int, const char*, unsigned int, const char*);
    long (*ReSize)(DevImageBuf*, DevImageBuf*);
    long (*Merge)(DevImageBuf*, DevImageBuf*, int);
    long (*Yuv420sp2Rgba)(char*, char*, char*, int, int, int, int);
    long (*Rgba2Yuv420sp)(char*, char*, char*, int, int, int, int);
    long (*DrawPoint)(DevImageBuf*, __DevImage_point, int, int);
    long (*DrawRect)(DevImageBuf*, __DevImage_Rect, int, int);
    long (*Report)();
    const char* (*FormatString)(unsigned int);
};
// Catches a slot added or removed, but not two slots swapped.
static_assert(sizeof(__DEV_IMAGE) == 18 * sizeof(void*), "image table slots");

extern DEV_API const __DEV_IMAGE m_dev_image;
