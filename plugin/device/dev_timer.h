// Software timers on one system timer, and the base-timer primitives.
#pragma once

#include "dev_settings.h"

// Upper bound on timers; the handler types below show that a callback is told its timer id while a
// base handler gets only a value pointer.
#define DEV_TIMER_NUM_MAX 128

typedef void (*DevTimer_Callback)(long id, void* argument);
typedef void (*DevTimer_BaseHandler)(void* value);

DEV_API long DevTimer_Init();
DEV_API long DevTimer_Deinit();
// The five arguments from file to name follow the order in which DEV_TRACE in device.h expands, so
// a change to either must be made in both.
DEV_API long DevTimer_Create(long* id, DevTimer_Callback callback, void* argument,
                             const char* file, unsigned int line, unsigned long pid,
                             unsigned long tid, const char* name);
DEV_API long DevTimer_Destroy(long* id);
DEV_API long DevTimer_Start(long id, long ms, long repeat);
DEV_API long DevTimer_Stop(long id);
DEV_API long DevTimer_Stop_All();
DEV_API long DevTimer_Start_All();
DEV_API long DevTimer_Report();
// The device start creates its watchdog through the base calls before the timer module's Init and
// destroys it after that module's Deinit, so they must work while the module is stopped.
// device.cpp takes 0 as success and treats a handle of 0 as no timer.
DEV_API long DevTimer_CreateBase(long* handle, DevTimer_BaseHandler handler);
DEV_API long DevTimer_DestroyBase(long handle);
DEV_API long DevTimer_StartBase(long handle, unsigned long ms);
DEV_API long DevTimer_StopBase(long handle);

// Init, Deinit, Stop_All, Start_All and Report share one signature, so swapping two of them in a
// positional initialiser would still compile.
struct __DEV_TIMER {
    long (*Init)();
    long (*Deinit)();
    long (*Create)(long*, DevTimer_Callback, void*, const char*, unsigned int, unsigned long,
                   unsigned long, const char*);
    long (*Destroy)(long*);
    long (*Start)(long, long, long);
    long (*Stop)(long);
    long (*Stop_All)();
    long (*Start_All)();
    long (*Report)();
    long (*CreateBase)(long*, DevTimer_BaseHandler);
    long (*DestroyBase)(long);
    long (*StartBase)(long, unsigned long);
    long (*StopBase)(long);
};

extern DEV_API const __DEV_TIMER m_dev_timer;
