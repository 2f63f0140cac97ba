// Logging: every statement goes to the online path (Android log) and the
// offline path (the host's debug interface), each filtered by level and group.
#pragma once

#include <stdint.h>

#include "dev_settings.h"

// The order matters: the filter lets through levels at or above the threshold. A threshold of 5
// would silence errors too.
enum Dev_Log_level : unsigned int {
    DEV_LOG_VERBOSE = 0,
    DEV_LOG_DEBUG = 1,
    DEV_LOG_INFO = 2,
    DEV_LOG_WARN = 3,
    DEV_LOG_ERROR = 4,
};

// Each group is one bit, so that a mask can select several: 66 = 64 + 2 lets DRIFT and PLUGIN
// through.
enum Dev_Log_group : unsigned int {
    DEV_LOG_GROUP_CORE = 1,
    DEV_LOG_GROUP_PLUGIN = 2,
    DEV_LOG_GROUP_META = 4,
    DEV_LOG_GROUP_SERVICE = 8,
    DEV_LOG_GROUP_ALGORITHM = 16,
    DEV_LOG_GROUP_TEST = 32,
    DEV_LOG_GROUP_DRIFT = 64,  // the runtime's group; prints as "DRIFT"
};

// Size of the whole buffer, including prefixes, newline and closing zero; longer messages are cut.
#define DEV_LOG_LINE_MAX 1024
#define DEV_LOG_NOTICE_MAX 512

// Threshold and group mask; plain words, read and written with relaxed atomics.
extern DEV_API unsigned int m_DEV_LOG_level;
// A statement passes if its group shares a bit with this mask, so 0 silences both paths, errors
// included.
extern DEV_API unsigned int m_DEV_LOG_group;

// The format attribute makes the compiler check the arguments from the seventh on against the
// format string.
DEV_API int __DevLog_PintOnline(unsigned int level, unsigned int group, const char* tag,
                                const char* file, unsigned int line, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
DEV_API int __DevLog_PintOffline(unsigned int level, unsigned int group, const char* tag,
                                 const char* file, unsigned int line, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
// Null gives null; otherwise the result shares the memory of path and must not be freed.
DEV_API const char* __DevLog_NoDirFileName(const char* path);
DEV_API const char* DevLogGroupToString(Dev_Log_group group);

typedef void (*DevLog_Listener)(unsigned int, unsigned char*, unsigned int);

DEV_API long DevLog_Init();
DEV_API long DevLog_Deinit();
DEV_API unsigned int DevLog_Level(unsigned int level);
DEV_API unsigned int DevLog_Group(unsigned int group);
DEV_API long DevLog_OfflineEnable(unsigned int enable);
DEV_API long DevLog_Register(unsigned int id, DevLog_Listener listener);
DEV_API long DevLog_UnRegister(unsigned int id, DevLog_Listener listener);

// m_dev_log fills this by position, so a new member needs its function at the same place there.
// Neighbours such as Level and Group have the same signature, and a swap would go unnoticed.
struct __DEV_LOG {
    long (*Init)();
    long (*Deinit)();
    unsigned int (*Level)(unsigned int);
    unsigned int (*Group)(unsigned int);
    long (*OfflineEnable)(unsigned int);
    long (*Register)(unsigned int, DevLog_Listener);
    long (*UnRegister)(unsigned int, DevLog_Listener);
};

extern DEV_API const __DEV_LOG m_dev_log;

// With threshold 3 and mask 64, a DRIFT warning passes, while a DRIFT info line (2 < 3) and a
// PLUGIN error (2 & 64 = 0) do not. The two loads are independent, so a concurrent change of both
// settings may be seen half done.
inline bool DevLog_Passes(unsigned int level, unsigned int group) {
    return level >= __atomic_load_n(&m_DEV_LOG_level, __ATOMIC_RELAXED) &&
           (group & __atomic_load_n(&m_DEV_LOG_group, __ATOMIC_RELAXED)) != 0;
}

// The one log statement of the system: filters first, so that a dropped line
// costs two comparisons and formats nothing; then both paths, each message
// prefixed with "[file][function()]:[line] ".
#define DEV_LOG_PRINT_AT(file_, func_, line_, level_, group_, tag_, fmt, ...)                   \
    do {                                                                                        \
        const unsigned int devLogLevel_ = (level_);                                             \
        const unsigned int devLogGroup_ = (group_);                                             \
        if (DevLog_Passes(devLogLevel_, devLogGroup_)) {                                        \
            const char* devLogFile_ = __DevLog_NoDirFileName(file_);                            \
            const char* devLogTag_ = (tag_);                                                    \
            const unsigned int devLogLine_ = (line_);                                           \
            __DevLog_PintOnline(devLogLevel_, devLogGroup_, devLogTag_, devLogFile_,            \
                                devLogLine_, "[%s][%s()]:[%d] " fmt, devLogFile_, (func_),      \
                                static_cast<int>(devLogLine_), ##__VA_ARGS__);                  \
            __DevLog_PintOffline(devLogLevel_, devLogGroup_, devLogTag_, devLogFile_,           \
                                 devLogLine_, "[%s][%s()]:[%d] " fmt, devLogFile_, (func_),     \
                                 static_cast<int>(devLogLine_), ##__VA_ARGS__);                 \
        }                                                                                       \
    } while (0)

// A macro, so that file, function and line are those of the statement. fmt has to be a string
// literal because the prefix is joined to it at compile time. The message arguments are evaluated
// once for each path, and not at all when the line is dropped, so they must have no side effects.
#define DEV_LOG_PRINT(level, group, tag, fmt, ...) \
    DEV_LOG_PRINT_AT(__FILE__, __func__, __LINE__, level, group, tag, fmt, ##__VA_ARGS__)

// Runtime lines: group DRIFT, the settings' project name as tag.
#define DEV_LOG(level, fmt, ...) \
    DEV_LOG_PRINT(level, DEV_LOG_GROUP_DRIFT, DevSettings_Tag(), fmt, ##__VA_ARGS__)
// With the offline path on, this also records failure information and may send a notice, so it is
// meant for real failures.
#define DEV_LOGE(fmt, ...) DEV_LOG(DEV_LOG_ERROR, fmt, ##__VA_ARGS__)
#define DEV_LOGW(fmt, ...) DEV_LOG(DEV_LOG_WARN, fmt, ##__VA_ARGS__)
// Dropped at the initial WARN threshold, as are the two levels below it.
#define DEV_LOGI(fmt, ...) DEV_LOG(DEV_LOG_INFO, fmt, ##__VA_ARGS__)
#define DEV_LOGD(fmt, ...) DEV_LOG(DEV_LOG_DEBUG, fmt, ##__VA_ARGS__)
#define DEV_LOGV(fmt, ...) DEV_LOG(DEV_LOG_VERBOSE, fmt, ##__VA_ARGS__)
