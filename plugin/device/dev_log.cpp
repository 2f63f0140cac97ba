/*
 * Formats log lines and delivers them to the Android log and to the host's debug interface. Both
 * print functions check the filter themselves, build the line in a fixed stack buffer through the
 * append helpers, and close it with a newline before handing it on. The offline one adds time,
 * process, thread and level, and gives errors extra handling. The level, the group mask and the
 * offline switch are shared words that setters may change from another thread at any time.
 */
#include "dev_log.h"

#include <android/log.h>
#include <camlog/camlog.h>
#include <cutils/properties.h>
#include <vodebug/VoDebug.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "device.h"

// Until DevLog_Level is called, only warnings and errors pass.
unsigned int m_DEV_LOG_level = DEV_LOG_WARN;
// Copied once at load; a later settings file does not reach it.
unsigned int m_DEV_LOG_group =
    static_cast<unsigned int>(DevSettings_getter()[DEV_SETTINGS_SDK_LOG_MASK].value.i);

namespace {

unsigned int gOfflineEnable = 1;

// The index is the position of the group's bit: CORE = 1 is bit 0, ALGORITHM = 16 is bit 4.
char gGroupNames[6][16] = {"CORE", "PLUGIN", "META", "SERVICE", "ALGORITHM", "TEST"};
const char kGroupDrift[] = "DRIFT";

// A level outside the enum is logged as a warning.
int AndroidPriority(unsigned int level) {
    switch (level) {
        case DEV_LOG_VERBOSE: return ANDROID_LOG_VERBOSE;
        case DEV_LOG_DEBUG: return ANDROID_LOG_DEBUG;
        case DEV_LOG_INFO: return ANDROID_LOG_INFO;
        case DEV_LOG_ERROR: return ANDROID_LOG_ERROR;
        default: return ANDROID_LOG_WARN;
    }
}

char LevelLetter(unsigned int level) {
    switch (level) {
        case DEV_LOG_VERBOSE: return 'V';
        case DEV_LOG_DEBUG: return 'D';
        case DEV_LOG_INFO: return 'I';
        case DEV_LOG_ERROR: return 'E';
        default: return 'W';
    }
}

// Appends to line at *used, cut to the space left.
__attribute__((format(printf, 3, 0))) void AppendV(char* line, size_t* used, const char* format,
                                                   va_list args) {
    // vsnprintf returns the length the full text would need, which can exceed the space. With 1000
    // used and 100 more wanted, 23 characters fit and *used is brought back from 1100 to 1023.
    if (*used >= DEV_LOG_LINE_MAX - 1) return;
    int n = vsnprintf(line + *used, DEV_LOG_LINE_MAX - *used, format, args);
    if (n < 0) return;
    *used += static_cast<size_t>(n);
    if (*used > DEV_LOG_LINE_MAX - 1) *used = DEV_LOG_LINE_MAX - 1;
}

__attribute__((format(printf, 3, 4))) void Append(char* line, size_t* used, const char* format,
                                                  ...) {
    va_list args;
    va_start(args, format);
    AppendV(line, used, format, args);
    va_end(args);
}

// Text, newline and zero must fit: at most 1021 characters of text.
size_t Terminate(char* line, size_t used) {
    // A full line has used = 1023, which becomes 1021: the newline goes to index 1021 and the zero
    // to 1022, over the last characters of text.
    if (used >= DEV_LOG_LINE_MAX - 2) used = DEV_LOG_LINE_MAX - 3;
    line[used] = '\n';
    line[used + 1] = '\0';
    return used;
}

void SendFailureNotice(const char* file, unsigned int line) {
    char value[PROPERTY_VALUE_MAX];
    property_get("vendor.camera.sensor.logsystem", value, "0");
    int mode = atoi(value);
    if (mode != 1 && mode != 3) return;
    char notice[DEV_LOG_NOTICE_MAX];
    snprintf(notice, sizeof(notice), "%s:%s %s:%d fail", "VoAlgoEngine", "[Plugin]",
             file ? file : "", static_cast<int>(line));
    camlog::send_message_to_mqs(notice, 0);
}

}  // namespace

// Returns a pointer into path, not a copy: "a/b.cpp" gives "b.cpp", and a path ending in a slash
// gives an empty string.
const char* __DevLog_NoDirFileName(const char* path) {
    if (path == nullptr) return nullptr;
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Expects a single bit. A combination such as 3 matches no case and prints as DRIFT.
const char* DevLogGroupToString(Dev_Log_group group) {
    switch (group) {
        case DEV_LOG_GROUP_CORE: return gGroupNames[0];
        case DEV_LOG_GROUP_PLUGIN: return gGroupNames[1];
        case DEV_LOG_GROUP_META: return gGroupNames[2];
        case DEV_LOG_GROUP_SERVICE: return gGroupNames[3];
        case DEV_LOG_GROUP_ALGORITHM: return gGroupNames[4];
        case DEV_LOG_GROUP_TEST: return gGroupNames[5];
        default: return kGroupDrift;
    }
}

int __DevLog_PintOnline(unsigned int level, unsigned int group, const char* tag, const char*,
                        unsigned int, const char* format, ...) {
    if (!DevLog_Passes(level, group)) return 0;
    char line[DEV_LOG_LINE_MAX];
    size_t used = 0;
    Append(line, &used, "[%s]", DevLogGroupToString(static_cast<Dev_Log_group>(group)));
    va_list args;
    va_start(args, format);
    AppendV(line, &used, format, args);
    va_end(args);
    Terminate(line, used);
    // The finished line is passed as an argument, since a percent sign in it would be read as a
    // conversion if it were the format.
    __android_log_print(AndroidPriority(level), tag, "%s", line);
    return 0;
}

int __DevLog_PintOffline(unsigned int level, unsigned int group, const char* tag,
                         const char* file, unsigned int lineNumber, const char* format, ...) {
    if (__atomic_load_n(&gOfflineEnable, __ATOMIC_RELAXED) == 0 || !DevLog_Passes(level, group)) {
        return 0;
    }
    char line[DEV_LOG_LINE_MAX];
    size_t used = 0;
    __DevTimeBuf now;
    Device->time->GetTime(&now);
    Append(line, &used, "%02d-%02d %02d:%02d:%02d:%06.0f  %4d  %4ld %c ", now.month, now.day,
           now.hour, now.minute, now.second, static_cast<double>(now.nanoseconds),
           static_cast<int>(getpid()), static_cast<long>(DevSystem_Tid()), LevelLetter(level));
    Append(line, &used, "[%s][%s]", DevLogGroupToString(static_cast<Dev_Log_group>(group)),
           tag ? tag : "");
    va_list args;
    va_start(args, format);
    AppendV(line, &used, format, args);
    va_end(args);
    // Counts the newline but not the closing zero: ten characters of text give 11.
    const unsigned int length = static_cast<unsigned int>(Terminate(line, used)) + 1;
    vodebug::VoDebugInterface* debug = vodebug::VoDebugInterface::getInstance();
    // An error is handed over twice, first as failure information and then as an ordinary line
    // below.
    if (level >= DEV_LOG_ERROR) {
        debug->setFailedKeyInfoInterface(line, length);
        SendFailureNotice(file, lineNumber);
    }
    debug->addLogInterface(line, length);
    return 0;
}

long DevLog_Init() { return 0; }
long DevLog_Deinit() { return 0; }

// Returns the level just set, not the previous one.
unsigned int DevLog_Level(unsigned int level) {
    __atomic_store_n(&m_DEV_LOG_level, level, __ATOMIC_RELAXED);
    return level;
}

unsigned int DevLog_Group(unsigned int group) {
    __atomic_store_n(&m_DEV_LOG_group, group, __ATOMIC_RELAXED);
    return group;
}

// Any value but 0 switches the offline path on. The online path does not look at it.
long DevLog_OfflineEnable(unsigned int enable) {
    __atomic_store_n(&gOfflineEnable, enable, __ATOMIC_RELAXED);
    return 0;
}

long DevLog_Register(unsigned int, DevLog_Listener) { return 0; }
long DevLog_UnRegister(unsigned int, DevLog_Listener) { return 0; }

const __DEV_LOG m_dev_log = {
    DevLog_Init,          DevLog_Deinit,   DevLog_Level,      DevLog_Group,
    DevLog_OfflineEnable, DevLog_Register, DevLog_UnRegister,
};
