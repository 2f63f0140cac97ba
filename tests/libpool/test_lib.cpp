// A loadable library with an Entry that names itself.
#include <stdio.h>

#include "test_lib_record.h"

extern "C" __attribute__((visibility("default"))) void Entry(void* record) {
    if (record == nullptr) return;
    TestLibRecord* out = static_cast<TestLibRecord*>(record);
    snprintf(out->name, sizeof(out->name), "%s", TEST_LIB_NAME);
}
