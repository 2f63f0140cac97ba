/*
 * Converts between hexadecimal text and bytes, and splits text at delimiters. Dev_atox cuts its
 * input into pairs and runs each through Dev_xstoi, which changes its text, so the pair is copied
 * first. Nothing is shared between calls; the tokeniser keeps its place in the caller's save
 * pointer.
 */
#include "dev_string.h"

#include <string.h>

namespace {

void __StrToUpper(unsigned char* text) {
    for (; *text; text++) {
        if (*text >= 'a' && *text <= 'z') *text = static_cast<unsigned char>(*text - 'a' + 'A');
    }
}

}  // namespace

// The text must be writable, as it is upper-cased in place, even when a bad digit then makes the
// call fail.
int Dev_xstoi(unsigned char* text, unsigned char* out) {
    if (text == nullptr || out == nullptr) return 0;
    __StrToUpper(text);
    unsigned int acc = 0;
    for (const unsigned char* c = text; *c; c++) {
        unsigned int digit;
        if (*c >= '0' && *c <= '9') {
            digit = *c - '0';
        } else if (*c >= 'A' && *c <= 'F') {
            digit = *c - 'A' + 10;
        } else {
            return 0;
        }
        // The mask drops older digits: "1A2" goes 0x01, 0x1A, 0xA2.
        acc = (acc * 16 + digit) & 0xFF;
    }
    *out = static_cast<unsigned char>(acc);
    return 1;
}

int Dev_atox(char const* text, unsigned char* out, unsigned int* count) {
    if (text == nullptr) return 0;
    const size_t len = strlen(text);
    // An odd last digit becomes a byte of its own: "ABC" gives 0xAB and 0x0C.
    const size_t pairs = len / 2 + (len & 1);
    if (out == nullptr) return static_cast<int>(len);
    int result = 0;
    for (size_t i = 0; i < pairs; i++) {
        unsigned char scratch[3] = {0, 0, 0};
        const size_t take = (2 * i + 1 < len) ? 2 : 1;
        memcpy(scratch, text + 2 * i, take);
        result = Dev_xstoi(scratch, &out[i]);
    }
    if (count != nullptr) *count = static_cast<unsigned int>(pairs);
    return result;
}

// out must hold 2 * n + 1 characters, the last for the closing zero.
int Dev_xtoa(unsigned char const* bytes, char* out, int n) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (bytes == nullptr || out == nullptr || n < 0) return 0;
    for (int i = 0; i < n; i++) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    out[2 * n] = '\0';
    return 2 * n;
}

char* Dev_strtok_r(char* text, char const* delimiters, char** save) {
    if (save == nullptr || delimiters == nullptr) return nullptr;
    char* start = text ? text : *save;
    if (start == nullptr) return nullptr;
    start += strspn(start, delimiters);
    if (*start == '\0') return nullptr;
    char* end = start + strcspn(start, delimiters);
    // The delimiter is overwritten and the next call resumes after it; at the end of the text save
    // stays on the closing zero, so the next call returns null.
    if (*end != '\0') {
        *end = '\0';
        *save = end + 1;
    } else {
        *save = end;
    }
    return start;
}
