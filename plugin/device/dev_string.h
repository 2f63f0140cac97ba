// Hexadecimal and tokenising string helpers, called directly.
#pragma once

#include "dev_settings.h"

// Hex text to one byte (the last two digits count); 1 on success, 0 on failure.
DEV_API int Dev_xstoi(unsigned char* text, unsigned char* out);
// Hex text to bytes, two digits a byte; without out, returns the text length.
DEV_API int Dev_atox(char const* text, unsigned char* out, unsigned int* count);
// n bytes to upper-case hex text; returns 2 * n.
DEV_API int Dev_xtoa(unsigned char const* bytes, char* out, int n);
DEV_API char* Dev_strtok_r(char* text, char const* delimiters, char** save);
