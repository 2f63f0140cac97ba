#include <stdlib.h>

#include "dev_memoryPool.h"

// Kept out of the pool's own file so that every new block is taken through
// the exported symbol, where a test program may stand in for it.
void* DevMemoryPool_SystemAlloc(size_t size) { return malloc(size); }
