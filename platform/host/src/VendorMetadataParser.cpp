#include <voalgo2/VendorMetadataParser.h>

#include <errno.h>

#include <system/camera_metadata.h>

int VendorMetadataParser::getVTagValue(camera_metadata* meta, const char* tagName, void** data) {
    if (meta == nullptr || tagName == nullptr || data == nullptr) return -EINVAL;
    uint32_t tag = 0;
    if (find_camera_metadata_vendor_tag(tagName, &tag) != CAMERA_METADATA_OK) return -ENOENT;
    return getTagValue(meta, tag, data);
}

int VendorMetadataParser::getTagValue(camera_metadata* meta, unsigned int tagId, void** data) {
    if (meta == nullptr || data == nullptr) return -EINVAL;
    camera_metadata_entry_t entry;
    const int found = find_camera_metadata_entry(meta, tagId, &entry);
    if (found == CAMERA_METADATA_NOT_FOUND) return -ENOENT;
    if (found != CAMERA_METADATA_OK) return -EINVAL;
    *data = entry.data.u8;
    return 0;
}

int VendorMetadataParser::setVTagValue(camera_metadata* meta, const char* tagName, void* data,
                                       unsigned long count) {
    if (meta == nullptr || tagName == nullptr || (data == nullptr && count > 0)) return -EINVAL;
    uint32_t tag = 0;
    if (find_camera_metadata_vendor_tag(tagName, &tag) != CAMERA_METADATA_OK) return -ENOENT;
    const size_t fixed = get_camera_metadata_tag_fixed_count(tag);
    if (fixed != 0 && fixed != count) return -EINVAL;
    camera_metadata_entry_t entry;
    const int found = find_camera_metadata_entry(meta, tag, &entry);
    int result;
    if (found == CAMERA_METADATA_OK) {
        result = update_camera_metadata_entry(meta, entry.index, data, count, nullptr);
    } else if (found == CAMERA_METADATA_NOT_FOUND) {
        result = add_camera_metadata_entry(meta, tag, data, count);
    } else {
        return -EINVAL;
    }
    return result == CAMERA_METADATA_OK ? 0 : -ENOSPC;
}
