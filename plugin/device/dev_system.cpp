/*
 * Puts threads to sleep, logs a thread's call stack and raises SIGABRT. Both sleep calls share
 * SleepMicroseconds; Abort logs the calling thread's stack through ShowStack before the signal,
 * while ReBoot only pauses. Init, Deinit and Handler keep no state, so no call order is needed.
 */
#include "dev_system.h"

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <utils/CallStack.h>
#include <utils/Printer.h>

#include "device.h"

namespace {

// Logs each frame of a stack under a prefix (the runtime's log tag).
class stackPrinter : public android::Printer {
public:
    // Keeps the pointer, not a copy, so the prefix must outlive the printer.
    explicit stackPrinter(const char* prefix = "") : mPrefix(prefix ? prefix : "") {}
    void printLine(const char* string) override {
        DEV_LOGW("%s: %s", mPrefix, string ? string : "");
    }

private:
    const char* mPrefix;
};

// Sleeps the whole time even when a signal (a stack capture) interrupts it.
void SleepMicroseconds(uint32_t us) {
    // 1500000 us splits into 1 s and 500000000 ns; the remainder keeps tv_nsec below one second.
    struct timespec left = {static_cast<time_t>(us / 1000000),
                            static_cast<long>(us % 1000000) * 1000};
    // nanosleep writes the unslept time back into left, so a retry sleeps only the rest; any other
    // error ends the loop.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

unsigned long DevSystem_Tid() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

long DevSystem_Init() { return 0; }
long DevSystem_Deinit() { return 0; }
long DevSystem_Handler() { return 0; }

long DevSystem_SleepMs(long ms) {
    // Holds for 0 to 4294967 ms, about 71 minutes, the most whose microseconds fit in 32 bits.
    SleepMicroseconds(static_cast<uint32_t>(ms * 1000));
    return 0;
}

long DevSystem_SleepUs(long us) {
    SleepMicroseconds(static_cast<uint32_t>(us));
    return 0;
}

long DevSystem_ReBoot() {
    DEV_LOGI("SYSTEM REBOOT");
    SleepMicroseconds(1000);
    raise(SIGABRT);
    return 0;
}

long DevSystem_Abort() {
    DEV_LOGI("SYSTEM ABORT");
    // Must come before the signal, whose default action ends the process.
    DevSystem_ShowStack(static_cast<unsigned long>(getpid()), DevSystem_Tid());
    raise(SIGABRT);
    return 0;
}

// pid is only printed; tid alone picks the thread whose stack is captured.
long DevSystem_ShowStack(unsigned long pid, unsigned long tid) {
    DEV_LOGW("[-------------------------------------SYSTEM STACK SATRT PID TID   %4d  "
             "%4d-------------------]",
             static_cast<int>(pid), static_cast<int>(tid));
    android::CallStack stack;
    stack.update(0, static_cast<pid_t>(tid));
    stackPrinter printer(DevSettings_Tag());
    stack.print(printer);
    DEV_LOGW("[-------------------------------------SYSTEM STACK END  "
             "--------------------------------------]");
    return 0;
}

const __DEV_SYSTEM m_dev_system = {
    DevSystem_Init,    DevSystem_Deinit, DevSystem_Handler, DevSystem_SleepMs,
    DevSystem_SleepUs, DevSystem_ReBoot, DevSystem_Abort,   DevSystem_ShowStack,
};
