// Message lists: whole messages, oldest or newest first, each list behind
// its own lock.
#pragma once

#include "dev_settings.h"

#define DEV_MSG_NUM_MAX 256
#define DEV_MSG_MAXIMUM_DEFAULT 256  // a maximum of 0 given to Create

// List flags, a bit set.
enum Enum_MSG_TYPE : unsigned int {
    MSG_TYPE_NONE = 0,
    MSG_TYPE_REFERENCE = 1,  // keep the writer's pointer, hand it back on Read
    MSG_TYPE_LIFO = 2,       // Read and Size take the newest message
    MSG_TYPE_OVERWRITE = 4,  // a full list drops its oldest message for a new one
};

inline Enum_MSG_TYPE operator|(Enum_MSG_TYPE a, Enum_MSG_TYPE b) {
    return static_cast<Enum_MSG_TYPE>(static_cast<unsigned int>(a) | static_cast<unsigned int>(b));
}

DEV_API long DevMsg_Init();
DEV_API long DevMsg_Deinit();
// A list is created only when *id was written; the result alone does not tell.
DEV_API long DevMsg_Create(long* id, Enum_MSG_TYPE type, long maximum, const char* file,
                           unsigned int line, unsigned long pid, unsigned long tid,
                           const char* name);
DEV_API long DevMsg_Destroy(long* id);
DEV_API long DevMsg_Write(long id, void* data, long length);
// data must hold the whole next message (a pointer under MSG_TYPE_REFERENCE).
DEV_API long DevMsg_Read(long id, void* data, long length);
DEV_API long DevMsg_Try(long id, void* data, long length);
DEV_API long DevMsg_Empty(long id);
DEV_API long DevMsg_Full(long id);
DEV_API long DevMsg_Count(long id);
DEV_API long DevMsg_Available(long id);
DEV_API long DevMsg_Size(long id);
DEV_API long DevMsg_Clean(long id);
DEV_API long DevMsg_Report();

struct __DEV_MSG {
    long (*Init)();
    long (*Deinit)();
    long (*Create)(long*, Enum_MSG_TYPE, long, const char*, unsigned int, unsigned long,
                   unsigned long, const char*);
    long (*Destroy)(long*);
    long (*Write)(long, void*, long);
    long (*Read)(long, void*, long);
    long (*Try)(long, void*, long);
    long (*Empty)(long);
    long (*Full)(long);
    long (*Count)(long);
    long (*Available)(long);
    long (*Size)(long);
    long (*Clean)(long);
    long (*Report)();
};

extern DEV_API const __DEV_MSG m_dev_msg;
