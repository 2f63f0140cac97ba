// Camera metadata blocks: one packed, relocatable allocation holding a header,
// an entry table and a data area. Every offset inside is relative to the block's
// start, so a block may be copied byte-wise anywhere and stays valid.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <system/camera_metadata_tags.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct camera_metadata camera_metadata_t;

// Element types of a tag's value.
enum {
    TYPE_BYTE = 0,
    TYPE_INT32 = 1,
    TYPE_FLOAT = 2,
    TYPE_INT64 = 3,
    TYPE_DOUBLE = 4,
    TYPE_RATIONAL = 5,
    NUM_TYPES
};

typedef struct camera_metadata_rational {
    int32_t numerator;
    int32_t denominator;
} camera_metadata_rational_t;

// A view of one entry; data points into the block and is valid until the block
// is changed or freed.
typedef struct camera_metadata_entry {
    size_t index;
    uint32_t tag;
    uint8_t type;
    size_t count;
    union {
        uint8_t* u8;
        int32_t* i32;
        float* f;
        int64_t* i64;
        double* d;
        camera_metadata_rational_t* r;
    } data;
} camera_metadata_entry_t;

typedef struct camera_metadata_ro_entry {
    size_t index;
    uint32_t tag;
    uint8_t type;
    size_t count;
    union {
        const uint8_t* u8;
        const int32_t* i32;
        const float* f;
        const int64_t* i64;
        const double* d;
        const camera_metadata_rational_t* r;
    } data;
} camera_metadata_ro_entry_t;

// Results of the operations below.
#define CAMERA_METADATA_OK 0
#define CAMERA_METADATA_ERROR 1
#define CAMERA_METADATA_NOT_FOUND (-2)

// Every value occupies a slot of a multiple of 8 bytes, at least 8, 8-byte
// aligned and padded with zeros: a reader that takes a fixed 8-byte or 4-byte
// prefix of a shorter value never leaves the slot.
#define CAMERA_METADATA_DATA_ALIGNMENT 8

// Bytes of a block with room for the given entries and data bytes.
size_t calculate_camera_metadata_size(size_t entry_capacity, size_t data_capacity);
// Data-area bytes that a value of count elements of type takes.
size_t calculate_camera_metadata_entry_data_size(uint8_t type, size_t count);

// A new empty block on the heap, or NULL.
camera_metadata_t* allocate_camera_metadata(size_t entry_capacity, size_t data_capacity);
// Lays out an empty block in caller memory of dst_size bytes; NULL when too small.
camera_metadata_t* place_camera_metadata(void* dst, size_t dst_size, size_t entry_capacity,
                                         size_t data_capacity);
void free_camera_metadata(camera_metadata_t* metadata);

size_t get_camera_metadata_size(const camera_metadata_t* metadata);
// Bytes a copy with no spare room would take.
size_t get_camera_metadata_compact_size(const camera_metadata_t* metadata);
size_t get_camera_metadata_entry_count(const camera_metadata_t* metadata);
size_t get_camera_metadata_entry_capacity(const camera_metadata_t* metadata);
size_t get_camera_metadata_data_count(const camera_metadata_t* metadata);
size_t get_camera_metadata_data_capacity(const camera_metadata_t* metadata);

// A compact copy of src placed in dst; NULL when dst_size is too small.
camera_metadata_t* copy_camera_metadata(void* dst, size_t dst_size, const camera_metadata_t* src);
// A compact heap copy of src, or NULL.
camera_metadata_t* clone_camera_metadata(const camera_metadata_t* src);

// Checks that a block (for instance one received as bytes) is well formed:
// header, table and data offsets all inside its size, and inside *expected_size
// when that is given; every entry of a known tag with the tag's type (and
// fixed count), no tag twice, no two values sharing bytes.
// CAMERA_METADATA_OK or CAMERA_METADATA_ERROR. Update and delete refuse a
// block that does not pass; find and get refuse an entry outside the data.
int validate_camera_metadata_structure(const camera_metadata_t* metadata,
                                       const size_t* expected_size);

// Appends an entry. Refused (CAMERA_METADATA_ERROR) for an unknown tag, a tag
// already present, a count that does not fit the tag's fixed count, or a full block.
int add_camera_metadata_entry(camera_metadata_t* dst, uint32_t tag, const void* data,
                              size_t data_count);
int find_camera_metadata_entry(camera_metadata_t* src, uint32_t tag,
                               camera_metadata_entry_t* entry);
int find_camera_metadata_ro_entry(const camera_metadata_t* src, uint32_t tag,
                                  camera_metadata_ro_entry_t* entry);
int get_camera_metadata_entry(camera_metadata_t* src, size_t index, camera_metadata_entry_t* entry);
// Replaces the value of entry index; the data area stays packed. updated_entry
// may be NULL.
int update_camera_metadata_entry(camera_metadata_t* dst, size_t index, const void* data,
                                 size_t data_count, camera_metadata_entry_t* updated_entry);
int delete_camera_metadata_entry(camera_metadata_t* dst, size_t index);

// Tags known to this platform: the standard tags of camera_metadata_tags.h and
// the vendor tags of the camera's vendor-tag table.
// Type of tag, or -1 when unknown.
int get_camera_metadata_tag_type(uint32_t tag);
// Dotted name of tag, or NULL when unknown.
const char* get_camera_metadata_tag_name(uint32_t tag);
// Element count every value of tag must have, or 0 when any count is allowed.
size_t get_camera_metadata_tag_fixed_count(uint32_t tag);
// Bytes of one element of type, or 0 for an unknown type.
size_t get_camera_metadata_type_size(uint8_t type);
// Finds a vendor tag by its dotted name. CAMERA_METADATA_OK or
// CAMERA_METADATA_NOT_FOUND.
int find_camera_metadata_vendor_tag(const char* name, uint32_t* tag);

#ifdef __cplusplus
}
#endif
