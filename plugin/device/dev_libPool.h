// Library pool: shared libraries loaded at run time, by directory scan or by
// name, handing out their "Entry" function with open counts.
#pragma once

#include <stdint.h>

#include "dev_settings.h"

#define DEV_LIBPOOL_DIR_NUM_MAX 64   // directories open at once
#define DEV_LIBPOOL_LIB_NUM_MAX 64   // single libraries open at once
#define DEV_LIBPOOL_LIST_NUM_MAX 64  // libraries taken from one directory
#define DEV_LIBPOOL_NAME_MAX 256

typedef void (*DevLibPool_Entry)(void*);

// What a caller gets from opening a directory.
struct __DevLibPool_List {
    int32_t count;
    char names[DEV_LIBPOOL_LIST_NUM_MAX][DEV_LIBPOOL_NAME_MAX];  // file names, no directory
    DevLibPool_Entry entries[DEV_LIBPOOL_LIST_NUM_MAX];          // same order as names
};

struct __DevLibPool_Dir_List {
    int32_t openCount;
    char file[DEV_LIBPOOL_NAME_MAX];  // first opener, no directory
    uint32_t line;
    char path[DEV_LIBPOOL_NAME_MAX];  // the directory as the opener passed it
    void* handles[DEV_LIBPOOL_LIST_NUM_MAX];
    __DevLibPool_List list;
};

struct __DevLibPool_Lib_List {
    int32_t openCount;
    char file[DEV_LIBPOOL_NAME_MAX];  // first opener, no directory
    uint32_t line;
    char directory[DEV_LIBPOOL_NAME_MAX];
    char library[DEV_LIBPOOL_NAME_MAX];
    void* handle;
    DevLibPool_Entry entry;
};

DEV_API long DevLibPool_Init();
DEV_API long DevLibPool_Deinit();
DEV_API long DevLibPool_OpenDir(char const* directory, __DevLibPool_List* list, char const* file,
                                unsigned int line, unsigned long pid, unsigned long tid,
                                char const* name);
DEV_API long DevLibPool_CloseDir(char const* directory);
DEV_API long DevLibPool_Open(char const* directory, char const* library, DevLibPool_Entry* entry,
                             char const* file, unsigned int line, unsigned long pid,
                             unsigned long tid, char const* name);
DEV_API long DevLibPool_Close(char const* directory, char const* library);
DEV_API long DevLibPool_Report();

struct __DEV_LIBPOOL {
    long (*Init)();
    long (*Deinit)();
    long (*OpenDir)(char const*, __DevLibPool_List*, char const*, unsigned int, unsigned long,
                    unsigned long, char const*);
    long (*CloseDir)(char const*);
    long (*Open)(char const*, char const*, DevLibPool_Entry*, char const*, unsigned int,
                 unsigned long, unsigned long, char const*);
    long (*Close)(char const*, char const*);
    long (*Report)();
};

extern DEV_API const __DEV_LIBPOOL m_dev_libPool;
