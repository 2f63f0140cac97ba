// Performance detectors: named stages timed between Begin and End, with an
// overrun watch that prints the stack of the thread that called Begin.
#pragma once

#include <unistd.h>

#include "dev_settings.h"
#include "dev_system.h"

#define DEV_DETECTOR_NUM_MAX 64
#define DEV_DETECTOR_TIMEOUT_MAX 64
#define DEV_DETECTOR_TEXT_MAX 128

DEV_API long DevDetector_Init();
DEV_API long DevDetector_Deinit();
DEV_API long DevDetector_Create(long* id, const char* file, unsigned int line, unsigned long pid,
                                unsigned long tid, const char* name);
DEV_API long DevDetector_Destroy(long* id);
// forecast: expected duration in ms, 0 for none.
DEV_API long DevDetector_Begin(long id, const char* file, unsigned int line, unsigned long pid,
                               unsigned long tid, const char* trace, unsigned long forecast);
// The measured duration in ms, 0 on failure.
DEV_API long DevDetector_End(long id);
DEV_API long DevDetector_Reset(long id);
// Counts one frame; End stops counting frames for this detector from then on.
DEV_API long __DevDetector_Fps(long id, const char* name);
DEV_API long DevDetector_Report();

struct __DEV_DETECTOR {
    long (*Init)();
    long (*Deinit)();
    long (*Create)(long*, const char*, unsigned int, unsigned long, unsigned long, const char*);
    long (*Destroy)(long*);
    long (*Begin)(long, const char*, unsigned int, unsigned long, unsigned long, const char*,
                  unsigned long);
    long (*End)(long);
    long (*Reset)(long);
    long (*Fps)(long, const char*);
    long (*Report)();
};

extern DEV_API const __DEV_DETECTOR m_dev_detector;

// The caller position Begin takes: file, line, process id, kernel thread id.
#define DEV_DETECTOR_CALLER                                                       \
    __FILE__, static_cast<unsigned int>(__LINE__), static_cast<unsigned long>(getpid()), \
        DevSystem_Tid()
