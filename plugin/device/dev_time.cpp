/*
 * Reads the wall clock as a local-time record, a string or a millisecond count. GetTimeStr formats
 * what GetTime returns, while the timestamp reads the clock itself. No state is kept, so Init need
 * not come first; values can jump when the system clock is set.
 */
#include "dev_time.h"

#include <stdio.h>
#include <sys/time.h>
#include <time.h>

#include "device.h"

long DevTime_Init() { return 0; }
long DevTime_Deinit() { return 0; }

// The clock is not set from here: the record is only checked.
long DevTime_SetTime(__DevTimeBuf* time) {
    if (time == nullptr) {
        DEV_LOGE("ARG ERR");
        return -1;
    }
    return 0;
}

long DevTime_GetTime(__DevTimeBuf* time) {
    if (time == nullptr) {
        DEV_LOGE("ARG ERR");
        return -1;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    time->year = local.tm_year + 1900;
    time->month = local.tm_mon + 1;
    time->day = local.tm_mday;
    time->hour = local.tm_hour;
    time->minute = local.tm_min;
    time->second = local.tm_sec;
    time->nanoseconds = now.tv_nsec;
    time->reserved = 0;
    return 0;
}

long DevTime_GetTimeStr(char* buffer) {
    if (buffer == nullptr) {
        DEV_LOGE("arg err");
        return -2;
    }
    __DevTimeBuf now;
    DevTime_GetTime(&now);
    // The buffer must hold DEV_TIME_STR_MAX bytes: 20 characters up to the last dash, at most 9
    // nanosecond digits and the zero make 30.
    snprintf(buffer, DEV_TIME_STR_MAX, "%02d-%02d-%02d-%02d-%02d-%02d-%06.0f", now.year, now.month,
             now.day, now.hour, now.minute, now.second, static_cast<double>(now.nanoseconds));
    return 0;
}

long DevTime_GetTimestampMs() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    // Cuts off the part below a millisecond: 12 s and 345678 us give 12345.
    return static_cast<long>(now.tv_sec) * 1000 + static_cast<long>(now.tv_usec) / 1000;
}

const __DEV_TIME m_dev_time = {
    DevTime_Init,    DevTime_Deinit,     DevTime_SetTime,
    DevTime_GetTime, DevTime_GetTimeStr, DevTime_GetTimestampMs,
};
