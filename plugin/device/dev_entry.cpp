/*
 * Fills the caller's record with its size and three callbacks that ignore their argument and
 * return 0; a null record is logged and left alone.
 */
#include "dev_entry.h"

#include "device.h"

namespace {

long SampleInit(void*) {
    return 0;
}
long SampleProcess(void*) {
    return 0;
}
long SampleDeinit(void*) {
    return 0;
}

}  // namespace

void Entry(void* record) {
    if (record == nullptr) {
        DEV_LOGE("Entry arg err");
        return;
    }
    __DevEntry_Record* sample = static_cast<__DevEntry_Record*>(record);
    sample->size = sizeof(__DevEntry_Record);
    sample->Init = SampleInit;
    sample->Process = SampleProcess;
    sample->Deinit = SampleDeinit;
}
