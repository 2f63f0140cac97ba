// The tags this platform knows: the standard tags of camera_metadata_tags.h and
// the camera's vendor tags, each with its element type and, for records, the
// one byte count every value must have.
#include <string.h>

#include <system/camera_metadata.h>

#include "camera_metadata_tag_table.h"

namespace {

// Answers which type, name and fixed count belong to a tag id, and which id belongs to a vendor
// name. Standard tags are matched by a scan of their table, while a vendor id is turned straight
// into a position in kVendorTags. The block code relies on LookUpCameraMetadataTag to accept or
// refuse entries and on get_camera_metadata_type_size to size their values. The tables are
// constant, so lookups need no locking or setup.
const CameraMetadataTagInfo kStandardTags[] = {
    {ANDROID_CONTROL_AE_EXPOSURE_COMPENSATION, "android.control.aeExposureCompensation", TYPE_INT32,
     0},
    {ANDROID_CONTROL_AF_STATE, "android.control.afState", TYPE_BYTE, 0},
    {ANDROID_JPEG_ORIENTATION, "android.jpeg.orientation", TYPE_INT32, 0},
    {ANDROID_SENSOR_SENSITIVITY, "android.sensor.sensitivity", TYPE_INT32, 0},
};

// Vendor ids are VENDOR_SECTION_START + position: append new tags at the end
// so that the ids of blocks already written keep their meaning.
struct VendorTag {
    const char* name;
    uint8_t type;
    // Counted in elements; 0 accepts any count. The records use TYPE_BYTE, so for them it equals
    // the size in bytes.
    size_t fixedCount;
};

const VendorTag kVendorTags[] = {
    {"talvex.bokeh.fNumberApplied", TYPE_BYTE, 0},  // text such as "1.4"
    {"talvex.bokeh.MDMode", TYPE_INT32, 0},
    {"talvex.portrait.lighting", TYPE_INT32, 0},
    {"talvex.bokeh.hdrEnabled", TYPE_BYTE, 0},
    {"talvex.ai.asd.enabled", TYPE_INT32, 0},
    {"talvex.ai.asd.sceneDetected", TYPE_INT32, 0},
    {"talvex.ai.misd.laserDist", TYPE_FLOAT, 0},
    {"org.quic.camera2.statsconfigs.AECFrameControl", TYPE_BYTE, 80},
    {"talvex.bokeh.superNightEnabled", TYPE_BYTE, 0},
    {"talvex.kora.supernight.mode", TYPE_INT32, 0},
    {"talvex.beauty.beautyMode", TYPE_INT32, 0},
    {"talvex.thermal.thermalLevel", TYPE_INT32, 0},
    {"talvex.snapshot.userZoomRatio", TYPE_FLOAT, 0},
    {"talvex.bokeh.fallback", TYPE_BYTE, 0},
    {"com.talvex.sessionparams.stylizationType", TYPE_BYTE, 0},
    {"com.qti.chi.multicamerainputmetadata.InputMetadataBokeh", TYPE_BYTE, 3584},
    {"com.qti.sensorbps.gain", TYPE_FLOAT, 0},
    {"talvex.beauty.skinSmoothRatio", TYPE_INT32, 0},
    {"talvex.beauty.enlargeEyeRatio", TYPE_INT32, 0},
    {"talvex.beauty.slimFaceRatio", TYPE_INT32, 0},
    {"talvex.beauty.noseRatio", TYPE_INT32, 0},
    {"talvex.beauty.chinRatio", TYPE_INT32, 0},
    {"talvex.beauty.lipsRatio", TYPE_INT32, 0},
    {"talvex.beauty.hairlineRatio", TYPE_INT32, 0},
    {"talvex.beauty.eyeBrowDyeRatio", TYPE_INT32, 0},
};

// Follows the array, so an appended tag widens the accepted id range by itself. The 25 tags now
// give offsets 0 to 24.
constexpr size_t kVendorTagCount = sizeof(kVendorTags) / sizeof(kVendorTags[0]);

}  // namespace

// Leaves info untouched when it returns false, so callers must test the result before reading it.
bool LookUpCameraMetadataTag(uint32_t tag, CameraMetadataTagInfo* info) {
    for (const CameraMetadataTagInfo& known : kStandardTags) {
        if (known.tag == tag) {
            *info = known;
            return true;
        }
    }
    if (tag < VENDOR_SECTION_START || tag - VENDOR_SECTION_START >= kVendorTagCount) return false;
    // The offset is the array index: VENDOR_SECTION_START + 7 gives the AECFrameControl row with
    // its fixed count of 80.
    const VendorTag& vendor = kVendorTags[tag - VENDOR_SECTION_START];
    *info = CameraMetadataTagInfo{tag, vendor.name, vendor.type, vendor.fixedCount};
    return true;
}

extern "C" {

// Types are unsigned bytes, so -1 cannot be mistaken for one.
int get_camera_metadata_tag_type(uint32_t tag) {
    CameraMetadataTagInfo info;
    return LookUpCameraMetadataTag(tag, &info) ? info.type : -1;
}

const char* get_camera_metadata_tag_name(uint32_t tag) {
    CameraMetadataTagInfo info;
    return LookUpCameraMetadataTag(tag, &info) ? info.name : nullptr;
}

// Returns 0 both for an unknown tag and for one that takes any count; get_camera_metadata_tag_type
// tells them apart.
size_t get_camera_metadata_tag_fixed_count(uint32_t tag) {
    CameraMetadataTagInfo info;
    return LookUpCameraMetadataTag(tag, &info) ? info.fixedCount : 0;
}

size_t get_camera_metadata_type_size(uint8_t type) {
    switch (type) {
        case TYPE_BYTE:
            return 1;
        case TYPE_INT32:
            return 4;
        case TYPE_FLOAT:
            return 4;
        case TYPE_INT64:
            return 8;
        case TYPE_DOUBLE:
            return 8;
        case TYPE_RATIONAL:
            return 8;
        default:
            // A size of 0 makes SlotSize fail, which is how values of unknown type are kept out of
            // a block.
            return 0;
    }
}

// Searches vendor names only, so a standard name such as android.jpeg.orientation is not found.
// The comparison is exact, and tag is written only on success.
int find_camera_metadata_vendor_tag(const char* name, uint32_t* tag) {
    if (name == nullptr || tag == nullptr) return CAMERA_METADATA_NOT_FOUND;
    for (size_t i = 0; i < kVendorTagCount; ++i) {
        if (strcmp(kVendorTags[i].name, name) == 0) {
            *tag = VENDOR_SECTION_START + static_cast<uint32_t>(i);
            return CAMERA_METADATA_OK;
        }
    }
    return CAMERA_METADATA_NOT_FOUND;
}

}  // extern "C"
