// Wall-clock time: a local-time record, a millisecond timestamp, a file-name time string.
#pragma once

#include <stdint.h>

#include "dev_settings.h"

struct __DevTimeBuf {
    int32_t year;  // four digits
    int32_t month;  // 1..12
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int64_t nanoseconds;
    int32_t reserved;
};

#define DEV_TIME_STR_MAX 30  // "year-month-day-hour-minute-second-nanoseconds" and its zero

DEV_API long DevTime_Init();
DEV_API long DevTime_Deinit();
DEV_API long DevTime_SetTime(__DevTimeBuf* time);
DEV_API long DevTime_GetTime(__DevTimeBuf* time);
DEV_API long DevTime_GetTimeStr(char* buffer);
DEV_API long DevTime_GetTimestampMs();

struct __DEV_TIME {
    long (*Init)();
    long (*Deinit)();
    long (*SetTime)(__DevTimeBuf*);
    long (*GetTime)(__DevTimeBuf*);
    long (*GetTimeStr)(char*);
    long (*GetTimestampMs)();
};

extern DEV_API const __DEV_TIME m_dev_time;
