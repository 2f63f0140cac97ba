// Sleeping, another thread's call stack, and the two process-ending calls.
#pragma once

#include "dev_settings.h"

DEV_API long DevSystem_Init();
DEV_API long DevSystem_Deinit();
DEV_API long DevSystem_Handler();
DEV_API long DevSystem_SleepMs(long ms);
DEV_API long DevSystem_SleepUs(long us);
DEV_API long DevSystem_ReBoot();
DEV_API long DevSystem_Abort();
DEV_API long DevSystem_ShowStack(unsigned long pid, unsigned long tid);

// Kernel id of the calling thread.
DEV_API unsigned long DevSystem_Tid();

struct __DEV_SYSTEM {
    long (*Init)();
    long (*Deinit)();
    long (*Handler)();
    long (*SleepMs)(long);
    long (*SleepUs)(long);
    long (*ReBoot)();
    long (*Abort)();
    long (*ShowStack)(unsigned long, unsigned long);
};

extern DEV_API const __DEV_SYSTEM m_dev_system;
