/*
 * Gives access to metadata values by vendor tag name or by id and turns the library's results into
 * negative errno codes. The getters without a size forward to those with one, and the lookup by
 * name ends in the lookup by id. Reading hands out an address inside the block, while writing
 * updates an existing entry or adds a new one.
 */
#include <voalgo2/VendorMetadataParser.h>

#include <errno.h>

#include <system/camera_metadata.h>

// The local size is discarded; it is needed because the longer overload refuses a null bytes
// pointer.
int VendorMetadataParser::getVTagValue(camera_metadata* meta, const char* tagName, void** data) {
    size_t bytes = 0;
    return getVTagValue(meta, tagName, data, &bytes);
}

int VendorMetadataParser::getTagValue(camera_metadata* meta, unsigned int tagId, void** data) {
    size_t bytes = 0;
    return getTagValue(meta, tagId, data, &bytes);
}

int VendorMetadataParser::getVTagValue(camera_metadata* meta, const char* tagName, void** data,
                                       size_t* bytes) {
    if (meta == nullptr || tagName == nullptr || data == nullptr || bytes == nullptr)
        return -EINVAL;
    uint32_t tag = 0;
    if (find_camera_metadata_vendor_tag(tagName, &tag) != CAMERA_METADATA_OK) return -ENOENT;
    return getTagValue(meta, tag, data, bytes);
}

// Both outputs are written only after the lookup has succeeded. The size is the element count
// times the element size, so three int32 values report 12 bytes.
int VendorMetadataParser::getTagValue(camera_metadata* meta, unsigned int tagId, void** data,
                                      size_t* bytes) {
    if (meta == nullptr || data == nullptr || bytes == nullptr) return -EINVAL;
    camera_metadata_entry_t entry;
    const int found = find_camera_metadata_entry(meta, tagId, &entry);
    if (found == CAMERA_METADATA_NOT_FOUND) return -ENOENT;
    if (found != CAMERA_METADATA_OK) return -EINVAL;
    *data = entry.data.u8;
    *bytes = entry.count * get_camera_metadata_type_size(entry.type);
    return 0;
}

int VendorMetadataParser::setVTagValue(camera_metadata* meta, const char* tagName, void* data,
                                       unsigned long count) {
    // Null data is accepted only together with a count of 0.
    if (meta == nullptr || tagName == nullptr || (data == nullptr && count > 0)) return -EINVAL;
    uint32_t tag = 0;
    if (find_camera_metadata_vendor_tag(tagName, &tag) != CAMERA_METADATA_OK) return -ENOENT;
    const size_t fixed = get_camera_metadata_tag_fixed_count(tag);
    if (fixed != 0 && fixed != count) return -EINVAL;
    camera_metadata_entry_t entry;
    const int found = find_camera_metadata_entry(meta, tag, &entry);
    int result;
    // Updating keeps a single entry for the tag, where adding would append a second one.
    if (found == CAMERA_METADATA_OK) {
        result = update_camera_metadata_entry(meta, entry.index, data, count, nullptr);
    } else if (found == CAMERA_METADATA_NOT_FOUND) {
        result = add_camera_metadata_entry(meta, tag, data, count);
    } else {
        return -EINVAL;
    }
    // Any failure to update or add is reported as -ENOSPC. The block cannot be enlarged here,
    // since the caller holds the pointer to it.
    return result == CAMERA_METADATA_OK ? 0 : -ENOSPC;
}
