// liblog stand-in: each line in logcat's threadtime shape
// ("MM-DD HH:MM:SS.mmm  PID  TID L TAG: text") to standard error, or to the
// file named by CAPBOKEH_LOGCAT, or to a sink installed by a test; a tap installed
// by a tool sees them as well.
#include <android/log.h>
#include <capbokeh/logcat_capture.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

namespace {

// Formats each log call into a bounded buffer and delivers it under one mutex. The tap, if set,
// gets the text first; then either the sink or the default output gets it. The mutex guards all
// the state below and is held during the callbacks, so a tap or sink must not log or install
// another one, or it would block on itself.
std::mutex gSinkMutex;
capbokeh_logcat_sink gSink = nullptr;
void* gSinkContext = nullptr;
capbokeh_logcat_sink gTap = nullptr;
void* gTapContext = nullptr;
FILE* gOutput = nullptr;

char PriorityLetter(int prio) {
    static const char kLetters[] = "??VDIWEFS";
    return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}

FILE* DefaultOutput() {
    // Chosen once, on the first line written here, so later changes to the environment variable
    // have no effect. A file that cannot be opened falls back to standard error.
    if (gOutput == nullptr) {
        const char* path = getenv("CAPBOKEH_LOGCAT");
        if (path != nullptr && path[0] != '\0') gOutput = fopen(path, "a");
        if (gOutput == nullptr) gOutput = stderr;
    }
    return gOutput;
}

void WriteThreadtime(int prio, const char* tag, const char* text) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    localtime_r(&tv.tv_sec, &local);
    size_t len = strlen(text);
    while (len > 0 && text[len - 1] == '\n') len--;  // logcat adds its own
    FILE* out = DefaultOutput();
    fprintf(out, "%02d-%02d %02d:%02d:%02d.%03d %5d %5d %c %s: %.*s\n", local.tm_mon + 1,
            local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
            static_cast<int>(tv.tv_usec / 1000), static_cast<int>(getpid()),
            static_cast<int>(syscall(SYS_gettid)), PriorityLetter(prio), tag ? tag : "",
            static_cast<int>(len), text);
    // Pushes each line out at once, so it is not lost in the buffer if the process dies.
    fflush(out);
}

}  // namespace

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    char text[4096] = "";
    int n = 0;
    if (fmt != nullptr) {
        va_list args;
        va_start(args, fmt);
        n = vsnprintf(text, sizeof(text), fmt, args);
        va_end(args);
    }
    std::lock_guard<std::mutex> lock(gSinkMutex);
    if (gTap != nullptr) gTap(gTapContext, prio, tag ? tag : "", text);
    if (gSink != nullptr) {
        gSink(gSinkContext, prio, tag ? tag : "", text);
    } else {
        WriteThreadtime(prio, tag, text);
    }
    // vsnprintf reports the full length, so this can exceed the 4095 characters that were
    // delivered.
    return n < 0 ? -1 : n;
}

extern "C" void capbokeh_logcat_set_sink(capbokeh_logcat_sink sink, void* context) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    // Set under the same lock as its context, so a log call never pairs one sink with another's
    // context. A null sink restores the default output.
    gSink = sink;
    gSinkContext = context;
}

extern "C" void capbokeh_logcat_set_tap(capbokeh_logcat_sink tap, void* context) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    gTap = tap;
    gTapContext = context;
}
