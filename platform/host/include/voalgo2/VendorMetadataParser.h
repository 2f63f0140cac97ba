// The host's tag access for plugins: vendor tags by dotted name, any tag by id.
// A value handed back is the address of the value inside the block; it stays
// valid while the block is neither changed nor freed.
#pragma once

#include <stddef.h>

struct camera_metadata;

class VendorMetadataParser {
  public:
    // 0 and *data set on success. Otherwise *data is left as it was and the
    // result is -EINVAL (null argument) or -ENOENT (unknown name, tag absent).
    static int getVTagValue(camera_metadata* meta, const char* tagName, void** data);
    static int getTagValue(camera_metadata* meta, unsigned int tagId, void** data);
    // As above, and *bytes set to the size of the value found, so that a
    // reader can tell a value too short for what it reads.
    static int getVTagValue(camera_metadata* meta, const char* tagName, void** data, size_t* bytes);
    static int getTagValue(camera_metadata* meta, unsigned int tagId, void** data, size_t* bytes);
    // Adds the tag or replaces its value with count elements of the tag's type.
    // 0, -EINVAL (null argument, count not allowed for the tag), -ENOENT
    // (unknown name) or -ENOSPC (no room left in the block).
    static int setVTagValue(camera_metadata* meta, const char* tagName, void* data,
                            unsigned long count);
};
