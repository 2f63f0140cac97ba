// Files through buffered streams; an open file's id is its stream's address.
#pragma once

#include <stddef.h>

#include "dev_settings.h"

DEV_API long DevFile_Open(long* id, const char* path, const char* file, unsigned int line,
                          unsigned long pid, unsigned long tid, const char* name);
DEV_API long DevFile_Read(long id, void* buffer, long size, long offset);
DEV_API long DevFile_Write(long id, void* buffer, long size, long offset);
DEV_API long DevFile_Close(long* id);
DEV_API long DevFile_Delete(const char* path);
DEV_API long DevFile_GetSize(const char* path);
DEV_API long DevFile_WriteOnce(const char* path, void* buffer, long size, long offset);
DEV_API long DevFile_ReadOnce(const char* path, void* buffer, long size, long offset);

// The path a device path is opened under: rooted in $CAPBOKEH_SYSROOT when
// that is set (a desktop), the path itself otherwise (the device). Returns
// out, or null when the mapped path does not fit.
DEV_API const char* DevFile_DevicePath(const char* path, char* out, size_t size);

struct __DEV_FILE {
    long (*Open)(long*, const char*, const char*, unsigned int, unsigned long, unsigned long,
                 const char*);
    long (*Read)(long, void*, long, long);
    long (*Write)(long, void*, long, long);
    long (*Close)(long*);
    long (*Delete)(const char*);
    long (*GetSize)(const char*);
    long (*WriteOnce)(const char*, void*, long, long);
    long (*ReadOnce)(const char*, void*, long, long);
};

extern DEV_API const __DEV_FILE m_dev_file;
