/*
 * Fills the trace part of a registry record and logs the banner lines around a module's report.
 */
#include "dev_registry.h"

#include <stdio.h>

// Leaves inUse alone, so a creator can set that flag last, once the trace is complete.
void DevRecord_SetTrace(__DEV_RECORD& record, long* pId, const char* file, unsigned int line,
                        const char* name, bool bracketed) {
    const char* format = bracketed ? "[%s]" : "%s";
    const char* base = __DevLog_NoDirFileName(file);
    record.pId = pId;
    // Null becomes empty text, or "[]" when bracketed. Longer text is cut but still terminated: a
    // base name of up to 253 characters keeps both brackets in the 256-byte field.
    snprintf(record.file, sizeof(record.file), format, base ? base : "");
    snprintf(record.name, sizeof(record.name), format, name ? name : "");
    record.line = line;
}

void DevRegistry_Banner(const DevSrcPos& at, const char* module, bool start, const char* tag) {
    const char* logTag = tag != nullptr ? tag : DevSettings_Tag();
    if (start) {
        DEV_LOG_PRINT_AT(at.file, at.func, at.line, DEV_LOG_INFO, DEV_LOG_GROUP_DRIFT, logTag,
                         "[-------------------------------------%s REPORT "
                         "SATRT--------------------------------------]",
                         module);
    } else {
        DEV_LOG_PRINT_AT(at.file, at.func, at.line, DEV_LOG_INFO, DEV_LOG_GROUP_DRIFT, logTag,
                         "[-------------------------------------%s REPORT END  "
                         "--------------------------------------]",
                         module);
    }
}
