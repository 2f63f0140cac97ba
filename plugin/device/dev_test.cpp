/*
 * Runs the registered self-test cases and logs a summary. Init resets the index, lets
 * DevTest_Assembly fill the table, runs and times the cases, calls Report, then clears table and
 * index. A later Report therefore finds no cases and logs an empty run as OK. With the release
 * setting at 1, both return 0 at once.
 */
#include "dev_test.h"

#include <string.h>

#include "device.h"

__DEV_TEST_CASE __m_devTestsTable__[DEV_TEST_CASE_MAX];
uint32_t __devTestIndex__ = 0;

namespace {

// Registers the self-test cases from index 0 on; none are registered.
void DevTest_Assembly() { __devTestIndex__ = 0; }

// Reads the setting at each call, and only the exact value 1 counts as released.
bool Released() { return DevSettings_Int(DEV_SETTINGS_SDK_PROJECT_RELEASE) == 1; }

}  // namespace

long DevTest_Init() {
    if (Released()) return 0;
    __devTestIndex__ = 0;
    DevTest_Assembly();
    // The second bound keeps the loop inside the table should the index exceed its size.
    for (uint32_t i = 0; i < __devTestIndex__ && i < DEV_TEST_CASE_MAX; i++) {
        __DEV_TEST_CASE& entry = __m_devTestsTable__[i];
        if (entry.function == nullptr) continue;
        DEV_LOGI("DEVICE TEST REPORT CASE SATRT %s", entry.name);
        long begin = Device->time->GetTimestampMs();
        // Only the low eight bits count, so 0x102 is kept as 0x02; a case must put its failure
        // code there.
        entry.failure |= static_cast<uint8_t>(entry.function() & 0xFF);
        DEV_LOGI("DEVICE TEST REPORT CASE END   %s", entry.name);
        entry.useTimeMs = Device->time->GetTimestampMs() - begin;
    }
    // Has to run before the table and index are cleared, as it reads both. Its result is dropped:
    // Init returns 0 and failures show only in the log.
    if (__devTestIndex__ > 0) DevTest_Report();
    memset(__m_devTestsTable__, 0, sizeof(__m_devTestsTable__));
    __devTestIndex__ = 0;
    return 0;
}

long DevTest_Handler() { return 0; }
long DevTest_Deinit() { return 0; }

long DevTest_Report() {
    if (Released()) return 0;
    const uint32_t count = __devTestIndex__ < DEV_TEST_CASE_MAX ? __devTestIndex__ : DEV_TEST_CASE_MAX;
    DEV_LOGI("DEVICE TEST REPORT START[------------------------------CASE:%d-------------------------]",
             static_cast<int>(count));
    uint8_t failures = 0;
    for (uint32_t i = 0; i < count; i++) {
        const __DEV_TEST_CASE& entry = __m_devTestsTable__[i];
        if (entry.function == nullptr) continue;
        if (entry.failure) {
            DEV_LOGI("DEVICE TEST REPORT CASE [% 3d/%d] [%-25s] USE TIME[% 6dMS] [FAILURE!]",
                     static_cast<int>(i + 1), static_cast<int>(count), entry.name,
                     static_cast<int>(entry.useTimeMs));
        } else {
            DEV_LOGI("DEVICE TEST REPORT CASE [% 3d/%d] [%-25s] USE TIME[% 6dMS] [OK]",
                     static_cast<int>(i + 1), static_cast<int>(count), entry.name,
                     static_cast<int>(entry.useTimeMs));
        }
        // Merges the failure bits, so 0x01 and 0x04 return 0x05; the result is not a count of
        // failed cases.
        failures |= entry.failure;
    }
    if (failures) {
        DEV_LOGI("DEVICE TEST REPORT END  [--------------------FAILURE! FAILURE! FAILURE!---------------]");
    } else {
        DEV_LOGI("DEVICE TEST REPORT END  [-------------------------------OK!---------------------------]");
    }
    return failures;
}

const __DEV_TEST m_dev_test = {DevTest_Init, DevTest_Handler, DevTest_Report, DevTest_Deinit};
