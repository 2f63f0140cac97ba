// Thread registry: POSIX threads started on behalf of the runtime, each with
// an id, a display name and its creator's position. A record does not own its
// thread: destroying it neither stops nor joins the thread.
#pragma once

#include "dev_settings.h"

#define DEV_PTHREAD_NUM_MAX 128

typedef void* (*DevPthread_Routine)(void*);

DEV_API long DevPthread_Init();
DEV_API long DevPthread_Deinit();
DEV_API long DevPthread_Create(long* id, DevPthread_Routine routine, void* argument,
                               char const* file, unsigned int line, unsigned long pid,
                               unsigned long tid, char const* name);
DEV_API long DevPthread_Destroy(long* id);
// Ends the calling thread; returns -1 only when the module is not started.
DEV_API long DevPthread_Exit(void* result);
// The second argument is not written: the thread's result is discarded.
DEV_API long DevPthread_Join(long id, void** unused);
DEV_API long DevPthread_Detach(long id);
DEV_API long DevPthread_Equal(long first, long second);
DEV_API long DevPthread_Self();
// The event operations are not implemented: each returns -1.
DEV_API long DevPthread_Event_Create();
DEV_API long DevPthread_Event_Send(long event, unsigned int value);
DEV_API long DevPthread_Event_Wait(long event, unsigned int value, long timeout);
DEV_API long DevPthread_Report();

struct __DEV_PTHREAD {
    long (*Init)();
    long (*Deinit)();
    long (*Create)(long*, DevPthread_Routine, void*, char const*, unsigned int, unsigned long,
                   unsigned long, char const*);
    long (*Destroy)(long*);
    long (*Exit)(void*);
    long (*Join)(long, void**);
    long (*Detach)(long);
    long (*Equal)(long, long);
    long (*Self)();
    long (*Event_Create)();
    long (*Event_Send)(long, unsigned int);
    long (*Event_Wait)(long, unsigned int, long);
    long (*Report)();
};

extern DEV_API const __DEV_PTHREAD m_dev_pthread;
