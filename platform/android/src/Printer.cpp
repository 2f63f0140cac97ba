/*
 * Formats printf-style arguments into one line for the subclass's printLine.
 */
#include <utils/Printer.h>

#include <stdarg.h>
#include <stdio.h>

namespace android {

void Printer::printFormatLine(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 bytes is cut, keeping the terminator.
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    printLine(line);
}

Printer::~Printer() = default;

}  // namespace android
