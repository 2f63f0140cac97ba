// What the block code needs to know of a tag; private to the library.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CameraMetadataTagInfo {
    uint32_t tag;
    const char* name;
    uint8_t type;
    size_t fixedCount;  // 0: any count
};

__attribute__((visibility("hidden"))) bool LookUpCameraMetadataTag(uint32_t tag,
                                                                   CameraMetadataTagInfo* info);
