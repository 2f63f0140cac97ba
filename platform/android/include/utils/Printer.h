// Line printer interface of libutils: one printLine to override, and a
// printf-style helper that formats and forwards to it.
#pragma once

namespace android {

class Printer {
public:
    virtual void printLine(const char* string = "") = 0;
    virtual void printFormatLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual ~Printer();
};

}  // namespace android
