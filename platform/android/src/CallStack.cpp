// Another thread's stack is taken by signalling that thread: its handler
// records the return addresses with backtrace() and wakes the requester,
// which then symbolises them with the dynamic loader's information.
#include <utils/CallStack.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <inttypes.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace android {
namespace {

constexpr int kMaxFrames = 64;
constexpr int kAnswerTimeoutMs = 1000;

int CaptureSignal() { return SIGRTMIN + 6; }

pid_t OwnTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// One remote capture at a time; the handler publishes through gDone.
std::mutex gCaptureMutex;
std::atomic<pid_t> gTarget{0};
void* gFrames[kMaxFrames];
int gFrameCount = 0;
sem_t gDone;

void CaptureHandler(int) {
    int savedErrno = errno;
    if (gTarget.load(std::memory_order_acquire) == OwnTid()) {
        gFrameCount = backtrace(gFrames, kMaxFrames);
        gTarget.store(0, std::memory_order_release);
        sem_post(&gDone);
    }
    errno = savedErrno;
}

void InstallHandlerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        void* warmUp[2];
        backtrace(warmUp, 2);  // loads the unwinder outside any signal handler
        sem_init(&gDone, 0, 0);
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = CaptureHandler;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(CaptureSignal(), &action, nullptr);
    });
}

bool WaitAnswer() {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kAnswerTimeoutMs / 1000;
    deadline.tv_nsec += (kAnswerTimeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_timedwait(&gDone, &deadline) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Frames of the handler and of the kernel's signal trampoline sit above the
// interrupted code; the trampoline is the last frame to drop.
int FirstInterruptedFrame(void* const* frames, int count) {
    for (int i = 0; i < count; i++) {
        Dl_info info;
        if (dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr &&
            strcmp(info.dli_sname, "__restore_rt") == 0) {
            return i + 1;
        }
    }
    return count > 1 ? 1 : 0;
}

std::string Describe(size_t index, void* address, bool isReturnAddress) {
    uintptr_t pc = reinterpret_cast<uintptr_t>(address);
    // A return address points after the call; look up the call itself.
    uintptr_t lookup = (isReturnAddress && pc > 0) ? pc - 1 : pc;
    Dl_info info;
    memset(&info, 0, sizeof(info));
    char line[1024];
    if (dladdr(reinterpret_cast<void*>(lookup), &info) == 0 || info.dli_fname == nullptr) {
        snprintf(line, sizeof(line), "#%02zu pc %016" PRIxPTR "  <unknown>", index, pc);
        return line;
    }
    uintptr_t rel = pc - reinterpret_cast<uintptr_t>(info.dli_fbase);
    if (info.dli_sname == nullptr) {
        snprintf(line, sizeof(line), "#%02zu pc %016" PRIxPTR "  %s", index, rel, info.dli_fname);
        return line;
    }
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    const char* name = (status == 0 && demangled != nullptr) ? demangled : info.dli_sname;
    uintptr_t offset = pc - reinterpret_cast<uintptr_t>(info.dli_saddr);
    snprintf(line, sizeof(line), "#%02zu pc %016" PRIxPTR "  %s (%s+%" PRIuPTR ")", index, rel,
             info.dli_fname, name, offset);
    free(demangled);
    return line;
}

}  // namespace

CallStack::CallStack() = default;
CallStack::~CallStack() = default;

void CallStack::clear() { mFrames.clear(); }

void CallStack::update(int32_t ignoreDepth, pid_t tid) {
    clear();
    void* frames[kMaxFrames];
    int count = 0;
    int first = 0;
    if (tid == CURRENT_THREAD || tid == OwnTid()) {
        count = backtrace(frames, kMaxFrames);
        first = 1;  // this function
    } else {
        InstallHandlerOnce();
        std::lock_guard<std::mutex> lock(gCaptureMutex);
        while (sem_trywait(&gDone) == 0) {
        }  // an answer that came too late last time
        gTarget.store(tid, std::memory_order_release);
        if (syscall(SYS_tgkill, getpid(), tid, CaptureSignal()) != 0) {
            gTarget.store(0, std::memory_order_release);
            mFrames.push_back("<no such thread>");
            return;
        }
        if (!WaitAnswer()) {
            gTarget.store(0, std::memory_order_release);
            mFrames.push_back("<thread did not answer>");
            return;
        }
        count = gFrameCount;
        memcpy(frames, gFrames, sizeof(void*) * static_cast<size_t>(count));
        first = FirstInterruptedFrame(frames, count);
    }
    first += ignoreDepth > 0 ? ignoreDepth : 0;
    for (int i = first; i < count; i++) {
        // The interrupted frame of a remote capture holds the exact pc.
        bool isReturnAddress = !(tid != CURRENT_THREAD && tid != OwnTid() && i == first);
        mFrames.push_back(Describe(static_cast<size_t>(i - first), frames[i], isReturnAddress));
    }
}

void CallStack::print(Printer& printer) const {
    for (const std::string& frame : mFrames) printer.printLine(frame.c_str());
}

}  // namespace android
