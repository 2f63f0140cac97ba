// Image and face records shared by the dual-camera libraries (depth, bokeh, MD bokeh)
// and their callers. Layouts are fixed: a caller built against another copy of this
// header must see the same bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Exported entry points of the reference libraries; a caller sees plain declarations.
#define VOALGO_API __attribute__((visibility("default")))

namespace AlgoMultiCams {

// Image format codes of VoImage::format.
enum VoImageFormat : uint32_t {
    VO_IMAGE_FORMAT_Y16 = 1000,   // one plane of 16-bit samples
    VO_IMAGE_FORMAT_NV12 = 2000,  // luma plane, then interleaved Cb/Cr at half height
    VO_IMAGE_FORMAT_NV21 = 2001,  // luma plane, then interleaved Cr/Cb at half height
};

// Aspect-ratio code of a capture: 10 * width / height of 13 is 4:3, 17 is 16:9.
enum ALGO_CAPTURE_FRAME : int32_t {
    ALGO_CAPTURE_FRAME_4_3 = 0,
    ALGO_CAPTURE_FRAME_16_9 = 1,
    ALGO_CAPTURE_FRAME_OTHER = 2,
};

// One image of up to three planes; the record only points at the caller's pixels.
// Bytes not named here are zero-filled by the caller and never read.
struct VoImage {
    uint32_t format;  // VoImageFormat
    uint32_t width;
    uint32_t height;
    uint32_t planeCount;
    uint32_t stride[3];  // bytes from one line to the next, per plane
    uint32_t reserved0;
    uint32_t sliceHeight[3];  // lines the plane's storage holds, per plane
    uint32_t reserved1[5];
    uint8_t* plane[3];
    uint64_t reserved2;
    int32_t handle[3];  // buffer handles, passed through and never interpreted
    int32_t reserved3;
};
static_assert(sizeof(VoImage) == 112, "VoImage layout");
static_assert(offsetof(VoImage, width) == 4, "VoImage layout");
static_assert(offsetof(VoImage, height) == 8, "VoImage layout");
static_assert(offsetof(VoImage, planeCount) == 12, "VoImage layout");
static_assert(offsetof(VoImage, stride) == 16, "VoImage layout");
static_assert(offsetof(VoImage, sliceHeight) == 32, "VoImage layout");
static_assert(offsetof(VoImage, plane) == 64, "VoImage layout");
static_assert(offsetof(VoImage, handle) == 96, "VoImage layout");

// The largest face of a capture, in pixels of the image it is handed with;
// rotation is the capture orientation in degrees.
struct VoFaceRect {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    int32_t rotation;
};
static_assert(sizeof(VoFaceRect) == 20, "VoFaceRect layout");
static_assert(offsetof(VoFaceRect, top) == 4, "VoFaceRect layout");
static_assert(offsetof(VoFaceRect, width) == 8, "VoFaceRect layout");
static_assert(offsetof(VoFaceRect, height) == 12, "VoFaceRect layout");
static_assert(offsetof(VoFaceRect, rotation) == 16, "VoFaceRect layout");

// Result codes of the dual-camera libraries' calls.
enum VoAlgoResult : int32_t {
    VOALGO_OK = 0,
    VOALGO_ERR_FAILED = -1,           // the work itself failed
    VOALGO_ERR_INVALID_PARAM = -2,    // null pointer, zero size, odd stride, bad value
    VOALGO_ERR_UNSUPPORTED = -3,      // image format or geometry the call cannot take
    VOALGO_ERR_INVALID_HANDLE = -4,   // null, unknown or already released handle
    VOALGO_ERR_STATE = -5,            // call out of order (e.g. Proc without Init)
    VOALGO_ERR_NO_MEMORY = -6,
    VOALGO_ERR_BUFFER_TOO_SMALL = -7, // output cannot hold the result
};

}  // namespace AlgoMultiCams
