// Tag ids of the camera metadata: standard tags are (section << 16) | index;
// vendor tags live from VENDOR_SECTION_START on and are found by name
// (find_camera_metadata_vendor_tag).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum camera_metadata_section_start {
    ANDROID_CONTROL_START = 0x1 << 16,
    ANDROID_JPEG_START = 0x7 << 16,
    ANDROID_SENSOR_START = 0xE << 16,
};

#define VENDOR_SECTION_START 0x80000000u

// The standard tags this platform knows, with their element type in the comment.
enum camera_metadata_tag {
    ANDROID_CONTROL_AE_EXPOSURE_COMPENSATION = ANDROID_CONTROL_START + 0x01,  // int32
    ANDROID_CONTROL_AF_STATE = ANDROID_CONTROL_START + 0x20,                  // byte
    ANDROID_JPEG_ORIENTATION = ANDROID_JPEG_START + 0x03,                     // int32
    ANDROID_SENSOR_SENSITIVITY = ANDROID_SENSOR_START + 0x02,                 // int32
};

typedef enum camera_metadata_enum_android_control_af_state {
    ANDROID_CONTROL_AF_STATE_INACTIVE = 0,
    ANDROID_CONTROL_AF_STATE_PASSIVE_SCAN = 1,
    ANDROID_CONTROL_AF_STATE_PASSIVE_FOCUSED = 2,
    ANDROID_CONTROL_AF_STATE_ACTIVE_SCAN = 3,
    ANDROID_CONTROL_AF_STATE_FOCUSED_LOCKED = 4,
    ANDROID_CONTROL_AF_STATE_NOT_FOCUSED_LOCKED = 5,
    ANDROID_CONTROL_AF_STATE_PASSIVE_UNFOCUSED = 6,
} camera_metadata_enum_android_control_af_state_t;

#ifdef __cplusplus
}
#endif
