// Semaphore registry: process-private POSIX semaphores behind ids.
#pragma once

#include "dev_settings.h"

// Slot 0 stays unused, so ids run from 1 to 127 and at most 127 semaphores exist at once.
#define DEV_SEMAPHORE_NUM_MAX 128

DEV_API long DevSemaphore_Init();
DEV_API long DevSemaphore_Deinit();
// The pid and tid arguments are accepted but not used.
DEV_API long DevSemaphore_Create(long* id, char const* file, unsigned int line,
                                 unsigned long pid, unsigned long tid, char const* name);
DEV_API long DevSemaphore_Destroy(long* id);
// Answers -1 both for a timeout and for an unusable id. A timeout of 0 takes an available count or
// returns at once.
DEV_API long DevSemaphore_TimedWait(long id, unsigned long timeoutMs);
DEV_API long DevSemaphore_Wait(long id);
DEV_API long DevSemaphore_Post(long id);
DEV_API long DevSemaphore_Report();

struct __DEV_SEMAPHORE {
    long (*Init)();
    long (*Deinit)();
    long (*Create)(long*, char const*, unsigned int, unsigned long, unsigned long, char const*);
    long (*Destroy)(long*);
    long (*TimedWait)(long, unsigned long);
    long (*Wait)(long);
    long (*Post)(long);
    long (*Report)();
};

extern DEV_API const __DEV_SEMAPHORE m_dev_semaphore;
