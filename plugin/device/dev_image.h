// The runtime's image record and its rectangle and point.
#pragma once

#include <stdint.h>

struct DevImageBuf {
    uint32_t format;  // a DevImage_Format value
    uint32_t width;
    uint32_t height;
    uint32_t offset;  // bytes ahead of plane 0 inside an allocated block
    uint32_t planeCount;
    uint32_t stride[3];
    uint32_t sliceHeight[3];
    uint32_t planeSize[3];
    uint8_t* plane[3];
    int32_t handle[3];
};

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
