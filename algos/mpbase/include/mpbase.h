// libmpbase: the platform base the face beauty library builds on (types, memory).
#pragma once

#include <stddef.h>
#include <stdint.h>

#define MPBASE_API __attribute__((visibility("default")))

typedef int32_t MRESULT;
typedef int32_t MInt32;
typedef void MVoid;

#define MOK 0
#define MERR_INVALID_PARAM 2
#define MERR_UNSUPPORTED 3
#define MERR_NO_MEMORY 4
#define MERR_BAD_STATE 5
#define MERR_USER_CANCEL 6

extern "C" {
// Zero-filled block of size bytes, or null.
MPBASE_API MVoid* MPBase_Alloc(size_t size);
MPBASE_API MVoid MPBase_Free(MVoid* block);
// Blocks handed out and not yet freed.
MPBASE_API size_t MPBase_LiveBlocks(void);
MPBASE_API const char* MPBase_GetVersion(void);
}
