// Built-in settings, overridden at each runtime start from the override file.
#pragma once

#include <stdint.h>

#define DEV_API __attribute__((visibility("default")))

#define DEV_SETTINGS_NUM 10
#define DEV_SETTINGS_NAME_MAX 64
#define DEV_SETTINGS_TEXT_MAX 256
#define DEV_SETTINGS_FILE_MAX (8 * 1024 * 1024)
#define DEV_SETTINGS_FILE "/vendor/etc/camera/camxoverridesettings.txt"

enum DevSettings_Type : uint8_t {
    DEV_SETTINGS_BOOL = 1,
    DEV_SETTINGS_INT = 2,
    DEV_SETTINGS_FLOAT = 3,
    DEV_SETTINGS_CHAR = 4,
};

// Positions of the entries in the settings record.
enum DevSettings_Index {
    DEV_SETTINGS_SDK_PROJECT_NAME = 0,
    DEV_SETTINGS_SDK_PROJECT_VERSION,
    DEV_SETTINGS_SDK_PROJECT_RELEASE,
    DEV_SETTINGS_SDK_PROJECT_TEST,
    DEV_SETTINGS_SDK_PTHREAD_SUPPORT,
    DEV_SETTINGS_SDK_LOG_MASK,
    DEV_SETTINGS_isFakeSatSupported,
    DEV_SETTINGS_luxIndexThreashouldForFlicker,
    DEV_SETTINGS_multiCameraLogicalXMLFile,
    DEV_SETTINGS_HDRSupportedFlashHdr,
};

struct __DEV_SETTINGS_ITEM {
    char name[DEV_SETTINGS_NAME_MAX];
    uint8_t type;       // DevSettings_Type
    uint8_t isDefault;  // 0 once the settings file supplied the value
    union {
        int32_t i;  // BOOL and INT
        double f;   // FLOAT
        char s[DEV_SETTINGS_TEXT_MAX];
    } value;
};

// The settings record (entry 0 first); valid from load time on.
DEV_API __DEV_SETTINGS_ITEM* DevSettings_getter();

DEV_API long DevSettings_Init();
DEV_API long DevSettings_Deinit();
DEV_API long DevSettings_Report();
DEV_API long DevSettings_Save();
DEV_API long DevSettings_Def();

struct __DEV_SETTINGS {
    long (*Init)();
    long (*Deinit)();
    long (*Report)();
    long (*Save)();
    long (*Def)();
};

extern DEV_API const __DEV_SETTINGS m_dev_settings;

// The runtime's log tag, read at each call.
inline const char* DevSettings_Tag() {
    return DevSettings_getter()[DEV_SETTINGS_SDK_PROJECT_NAME].value.s;
}

inline int32_t DevSettings_Int(DevSettings_Index index) { return DevSettings_getter()[index].value.i; }
