// The runtime's test runner: registered self-test cases, run at start.
#pragma once

#include <stdint.h>

#include "dev_settings.h"

#define DEV_TEST_CASE_MAX 128
#define DEV_TEST_NAME_MAX 64

struct __DEV_TEST_CASE {
    uint32_t (*function)();  // 0 on success
    // Printed with %s, so the closing zero must fit within the 64 bytes.
    char name[DEV_TEST_NAME_MAX];
    int64_t useTimeMs;
    // Results are OR-ed in, so it must be zero before the case runs.
    uint8_t failure;
};

extern DEV_API __DEV_TEST_CASE __m_devTestsTable__[DEV_TEST_CASE_MAX];
// Number of table entries in use, back to 0 when Init has run the cases.
extern DEV_API uint32_t __devTestIndex__;

DEV_API long DevTest_Init();
DEV_API long DevTest_Handler();
DEV_API long DevTest_Report();
DEV_API long DevTest_Deinit();

struct __DEV_TEST {
    long (*Init)();
    long (*Handler)();
    long (*Report)();
    long (*Deinit)();
};

extern DEV_API const __DEV_TEST m_dev_test;
