// libmpbase: zero-filled blocks for the face beauty library, with a live count so
// that a leak shows.
#include "mpbase.h"

#include <stdlib.h>

#include <atomic>

namespace {
std::atomic<size_t> gLiveBlocks{0};
}

MVoid* MPBase_Alloc(size_t size) {
    if (size == 0) return nullptr;
    void* block = calloc(1, size);
    if (block != nullptr) gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

MVoid MPBase_Free(MVoid* block) {
    if (block == nullptr) return;
    free(block);
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

size_t MPBase_LiveBlocks(void) {
    return gLiveBlocks.load(std::memory_order_relaxed);
}

const char* MPBase_GetVersion(void) {
    return "libmpbase reference 1.0";
}
