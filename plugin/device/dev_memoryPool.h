// Memory pool: size-class lists of guarded blocks, reused up to a per-size
// count, every block traceable to the call that took it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dev_settings.h"

#define DEV_MEMORY_POOL_LIST_MAX 128   // distinct real sizes at one time
#define DEV_MEMORY_POOL_NODE_MAX 512   // blocks per real size
#define DEV_MEMORY_POOL_MAP_MAX 16384  // blocks handed out at one time

// Guard words before and after the caller's bytes of every block.
#define DEV_MEMORY_FRONT_MARK 0x5AA5F00DC0DE5AA5ULL
#define DEV_MEMORY_REAR_MARK 0xA55ABEEFFACEA55AULL

// Bytes ahead of the user pointer: the front mark.
#define DEV_MEMORY_POOL_HEAD 8

DEV_API long DevMemoryPool_Init();
DEV_API long DevMemoryPool_Deinit();
DEV_API void* DevMemoryPool_Malloc(unsigned int size, char const* file, unsigned int line,
                                   unsigned long pid, unsigned long tid, char const* name);
DEV_API long DevMemoryPool_Free(void* pointer);
DEV_API long DevMemoryPool_Report();

// Block size a request of size bytes is served from; 0 when it exceeds 32 bits.
DEV_API uint32_t DevMemoryPool_GetRealSize(unsigned int size);

// The system allocation behind every new block (released with free()).
DEV_API void* DevMemoryPool_SystemAlloc(size_t size);

struct __DEV_MEMORYPOOL {
    long (*Init)();
    long (*Deinit)();
    void* (*Malloc)(unsigned int, char const*, unsigned int, unsigned long, unsigned long,
                    char const*);
    long (*Free)(void*);
    long (*Report)();
};

extern DEV_API const __DEV_MEMORYPOOL m_dev_memoryPool;
