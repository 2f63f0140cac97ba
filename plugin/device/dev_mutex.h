// Mutex registry: POSIX mutexes behind ids, each traceable to its creator.
#pragma once

#include <pthread.h>

#include "dev_settings.h"

// Table size; slot 0 is never given out, so at most 255 mutexes exist at once.
#define DEV_MUTEX_NUM_MAX 256

DEV_API long DevMutex_Init();
DEV_API long DevMutex_Deinit();
// Also returns 0 when mutex support is switched off, and then leaves *id unwritten.
DEV_API long DevMutex_Create(long* id, char const* file, unsigned int line, unsigned long pid,
                             unsigned long tid, char const* name);
DEV_API long DevMutex_Destroy(long* id);
DEV_API long DevMutex_Lock(long id);
DEV_API long DevMutex_Unlock(long id);
// 0 when taken, EBUSY when already held, -1 for an unusable id.
DEV_API long DevMutex_Trylock(long id);
DEV_API long DevMutex_Report();
DEV_API pthread_mutex_t* DevMutex_Geter(long id);

struct __DEV_MUTEX {
    long (*Init)();
    long (*Deinit)();
    long (*Create)(long*, char const*, unsigned int, unsigned long, unsigned long, char const*);
    long (*Destroy)(long*);
    long (*Lock)(long);
    long (*Unlock)(long);
    long (*Trylock)(long);
    long (*Report)();
    pthread_mutex_t* (*Geter)(long);
};

extern DEV_API const __DEV_MUTEX m_dev_mutex;
