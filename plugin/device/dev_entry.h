// The entry of the runtime's sample library: what the library pool looks up
// by the name "Entry" in every library it loads.
#pragma once

#include <stdint.h>

#include "dev_settings.h"

// The record a sample library fills for its caller.
struct __DevEntry_Record {
    uint64_t size;  // sizeof(__DevEntry_Record), 32
    long (*Init)(void* argument);
    long (*Process)(void* argument);
    long (*Deinit)(void* argument);
};

static_assert(sizeof(__DevEntry_Record) == 32, "sample library record");

extern "C" DEV_API void Entry(void* record);
