/*
 * Holds a table of named settings with built-in defaults and overrides them from a text file. Init
 * loads the file into gFileBuffer and passes it to DevSettings_Match, which searches the text for
 * each table entry and has ParseEntry convert the value by the entry's type. An entry that the
 * file lacks, or whose value does not parse, keeps what it had. The isDefault flag records which
 * entries were ever read from a file, and Report prints it.
 */
#include "dev_settings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "device.h"

namespace {

// Constant-initialised, so that the defaults hold before any constructor runs;
// writable, so that the values of one start carry into the next.
__DEV_SETTINGS_ITEM gSettings[DEV_SETTINGS_NUM] = {
    {"SDK_PROJECT_NAME", DEV_SETTINGS_CHAR, 1, {.s = "BOKEH_CAPTURE"}},
    {"SDK_PROJECT_VERSION", DEV_SETTINGS_CHAR, 1, {.s = "0.1"}},
    {"SDK_PROJECT_RELEASE", DEV_SETTINGS_BOOL, 1, {.i = 0}},
    {"SDK_PROJECT_TEST", DEV_SETTINGS_INT, 1, {.i = 0x8992}},
    {"SDK_PTHREAD_SUPPORT", DEV_SETTINGS_BOOL, 1, {.i = 1}},
    {"SDK_LOG_MASK", DEV_SETTINGS_INT, 1, {.i = 0xff}},
    {"isFakeSatSupported", DEV_SETTINGS_INT, 1, {.i = 0}},
    {"luxIndexThreashouldForFlicker", DEV_SETTINGS_FLOAT, 1, {.f = 93.2}},
    {"multiCameraLogicalXMLFile", DEV_SETTINGS_CHAR, 1, {.s = "test.xml"}},
    {"HDRSupportedFlashHdr", DEV_SETTINGS_BOOL, 1, {.i = 0}},
};

uint8_t gInitialised = 0;
// The extra byte leaves room for the terminator when the file has the full permitted size.
char gFileBuffer[DEV_SETTINGS_FILE_MAX + 1];

// The last occurrence of key in text, or null.
const char* FindLast(const char* text, const char* key) {
    const char* last = nullptr;
    for (const char* hit = strstr(text, key); hit != nullptr; hit = strstr(hit + 1, key)) {
        last = hit;
    }
    return last;
}

int32_t ParseBool(const char* word) {
    int32_t value = 0;
    // Both tests look for substrings and the second one wins: "10" sets 1 here and then 0 below. A
    // word that matches neither, such as "yes", gives 0.
    if (strstr(word, "TRUE") || strstr(word, "true") || strstr(word, "1")) value = 1;
    if (strstr(word, "FALSE") || strstr(word, "false") || strstr(word, "0")) value = 0;
    return value;
}

// Parses the line that starts at the newline before the name; true when
// both the name part and a value were found.
bool ParseEntry(__DEV_SETTINGS_ITEM* item, const char* line) {
    // The widths in the sscanf formats leave out the terminator, so namePart needs at least 128
    // bytes and word at least 256.
    char namePart[2 * DEV_SETTINGS_NAME_MAX];
    char word[DEV_SETTINGS_TEXT_MAX];
    if (item->type == DEV_SETTINGS_FLOAT) {
        // Parsed into a local first, so a failed conversion leaves the stored value untouched.
        double value = 0;
        if (sscanf(line, "%127[^=]=%lf", namePart, &value) != 2) return false;
        item->value.f = value;
        return true;
    }
    // The scanset also takes the leading newline and any space before the equals sign. %s stops at
    // white space, so "a b" yields "a".
    if (sscanf(line, "%127[^=]=%255s", namePart, word) != 2) return false;
    switch (item->type) {
        case DEV_SETTINGS_BOOL: item->value.i = ParseBool(word); return true;
        case DEV_SETTINGS_INT:
            // Read as hexadecimal with or without a prefix: "10" and "0x10" both give 16.
            item->value.i = static_cast<int32_t>(strtol(word, nullptr, 16));
            return true;
        case DEV_SETTINGS_CHAR:
            snprintf(item->value.s, sizeof(item->value.s), "%s", word);
            return true;
        default: return false;
    }
}

long DevSettings_Match(const char* text) {
    if (DEV_SETTINGS_NUM <= 0) {
        DEV_LOGW("USER SETTINGS NUM ERR");
        return -1;
    }
    int matched = 0;
    // Driven by the table rather than the file, so unknown names in the file are ignored.
    for (int i = 0; i < DEV_SETTINGS_NUM; i++) {
        __DEV_SETTINGS_ITEM* item = &gSettings[i];
        // Four more bytes hold the newline, the space, the equals sign and the terminator of the
        // longer key form.
        char key[DEV_SETTINGS_NAME_MAX + 4];
        // The leading newline ties the name to the start of a line, so a name that is the tail of
        // a longer one does not match.
        snprintf(key, sizeof(key), "\n%s=", item->name);
        const char* line = FindLast(text, key);
        if (line == nullptr) {
            // Tried only when the form without a space is absent, so "NAME=1" wins over a later
            // "NAME =2".
            snprintf(key, sizeof(key), "\n%s =", item->name);
            line = FindLast(text, key);
        }
        if (line == nullptr || !ParseEntry(item, line)) continue;
        item->isDefault = 0;
        matched++;
    }
    // Only a warning: a file without known names still counts as success and the values stay.
    if (matched == 0) DEV_LOGW("USER SETTINGS No matching settings form settings file!");
    return 0;
}

}  // namespace

// Returns the live table, not a copy, so a write through the pointer changes the settings
// themselves.
__DEV_SETTINGS_ITEM* DevSettings_getter() { return gSettings; }

long DevSettings_Init() {
    // Set before the file is read, so Report works on the current values even when Init answers
    // -1.
    gInitialised = 1;
    long size = Device->file->GetSize(DEV_SETTINGS_FILE);
    if (size <= 0) {
        DEV_LOGW("SETTINGS FILE SIZE ERR");
        return -1;
    }
    if (size > DEV_SETTINGS_FILE_MAX) {
        DEV_LOGE("SETTINGS FILE SIZE ERR");
        return -1;
    }
    long read = Device->file->ReadOnce(DEV_SETTINGS_FILE, gFileBuffer, size, 0);
    if (read <= 0) {
        DEV_LOGE("SETTINGS FILE OPEN ERR");
        return -1;
    }
    // The search needs terminated text. The end follows the count actually read, because the
    // static buffer may still hold text from an earlier, longer read.
    gFileBuffer[read] = '\0';
    if (DevSettings_Match(gFileBuffer) != 0) {
        DEV_LOGE("USER SETTINGS CHECK ERROR!");
        return -1;
    }
    return 0;
}

long DevSettings_Deinit() {
    // Only the flag is reset; values read from the file remain in the table.
    gInitialised = 0;
    return 0;
}

long DevSettings_Report() {
    if (!gInitialised) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    DEV_LOGI("[------------------------SETTINGS REPORT START-----------------]");
    for (int i = 0; i < DEV_SETTINGS_NUM; i++) {
        const __DEV_SETTINGS_ITEM& item = gSettings[i];
        // The type selects the member of value to print, the same one that ParseEntry fills. An
        // integer shows in both bases, for example 35218=0x8992.
        switch (item.type) {
            case DEV_SETTINGS_BOOL:
            case DEV_SETTINGS_INT:
                DEV_LOGI("USER SETTINGS[%s][default=%d][%d/%d][%s=%d=0x%x]",
                         item.type == DEV_SETTINGS_BOOL ? "BOOL " : "INT  ", item.isDefault,
                         i + 1, DEV_SETTINGS_NUM, item.name, item.value.i,
                         static_cast<unsigned int>(item.value.i));
                break;
            case DEV_SETTINGS_FLOAT:
                DEV_LOGI("USER SETTINGS[%s][default=%d][%d/%d][%s=%f]", "FLOAT", item.isDefault,
                         i + 1, DEV_SETTINGS_NUM, item.name, item.value.f);
                break;
            case DEV_SETTINGS_CHAR:
                DEV_LOGI("USER SETTINGS[%s][default=%d][%d/%d][%s=%s]", "CHAR ", item.isDefault,
                         i + 1, DEV_SETTINGS_NUM, item.name, item.value.s);
                break;
            default: break;
        }
    }
    DEV_LOGI("[------------------------SETTINGS REPORT END  -----------------]");
    return 0;
}

long DevSettings_Save() {
    if (!gInitialised) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    DEV_LOGI("USER SETTINGS SAVE!");
    return 0;
}

long DevSettings_Def() {
    if (!gInitialised) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    DEV_LOGI("USER SETTINGS SET DEFAULT!");
    return 0;
}

// Filled by position; all five functions have the same signature, so the compiler would not notice
// a wrong order.
const __DEV_SETTINGS m_dev_settings = {
    DevSettings_Init, DevSettings_Deinit, DevSettings_Report, DevSettings_Save, DevSettings_Def,
};
