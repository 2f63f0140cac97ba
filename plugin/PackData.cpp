/*
 * Loads a whole file into a memory-pool block and gives such a block back. The out-parameters are
 * written only after a full read, so a failed call leaves the caller's values as they were; after
 * a successful one the caller owns the block until FreePackData.
 */
#include "PackData.h"

#include <stdint.h>
#include <stdio.h>

#include "BokehLog.h"

namespace voalgo2 {
namespace {
constexpr size_t kPackPathMax = 128;
}  // namespace

int GetPackData(const char* path, const char* blockName, void** data, unsigned long* size) {
    char file[kPackPathMax];
    snprintf(file, sizeof(file), "%s", path != nullptr ? path : "");
    if (size == nullptr) {
        BOKEH_LOGE("pSize1 is null");
        return -2;
    }
    if (data == nullptr) {
        BOKEH_LOGE("pData1 is null");
        return -2;
    }
    const long length = Device->file->GetSize(file);
    if (length <= 0) {
        BOKEH_LOGE("get file err");
        return -1;
    }
    // The pool takes 32-bit sizes.
    void* block =
        length <= static_cast<long>(UINT32_MAX)
            ? Device->memoryPool->Malloc(static_cast<unsigned int>(length), DEV_TRACE(blockName))
            : nullptr;
    if (block == nullptr) {
        BOKEH_LOGE("malloc err");
        return -1;
    }
    const long read = Device->file->ReadOnce(file, block, length, 0);
    // A short read counts as failure: 100 bytes out of 4096 frees the block instead of handing out
    // a partly filled one.
    if (read != length) {
        BOKEH_LOGE("read file err %li", read);
        Device->memoryPool->Free(block);
        return -1;
    }
    BOKEH_LOGI("INFO CROSSTALK FILE[%s][%li]", file, length);
    *size = static_cast<unsigned long>(length);
    *data = block;
    return 0;
}

int FreePackData(void** data) {
    // The cleared slot makes a second call on it do nothing.
    if (data != nullptr && *data != nullptr) {
        Device->memoryPool->Free(*data);
        *data = nullptr;
    }
    return 0;
}

}  // namespace voalgo2
