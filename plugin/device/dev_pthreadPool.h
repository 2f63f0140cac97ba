// Thread pool: six workers taking tasks from a 24-slot first-in first-out
// queue. Each worker keeps a copy of the task it took last (its flight
// record), so that a report or a flush can show what is queued and running.
#pragma once

#include "dev_settings.h"

#define DEV_PTHREADPOOL_WORKER_NUM 6
#define DEV_PTHREADPOOL_QUEUE_MAX 24

// A task: called as function(first, second); its result is ignored.
typedef void* (*DevPthreadPool_Function)(void*, void*);

DEV_API long DevPthreadPool_Init();
DEV_API long DevPthreadPool_Deinit();
DEV_API long DevPthreadPool_Post(DevPthreadPool_Function function, void* first, void* second,
                                 char const* file, unsigned int line, unsigned long pid,
                                 unsigned long tid, char const* name);
DEV_API long DevPthreadPool_Report();
// Drops every queued task and marks the tasks the workers hold; waits for nothing.
DEV_API long DevPthreadPool_Flush();

struct __DEV_PTHREADPOOL {
    long (*Init)();
    long (*Deinit)();
    long (*Post)(DevPthreadPool_Function, void*, void*, char const*, unsigned int, unsigned long,
                 unsigned long, char const*);
    long (*Report)();
    long (*Flush)();
};

extern DEV_API const __DEV_PTHREADPOOL m_dev_pthreadPool;
