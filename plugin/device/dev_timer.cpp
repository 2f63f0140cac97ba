#include "dev_timer.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "device.h"

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace {

// A base timer is a POSIX interval timer on the real-time clock whose
// expiries are handed to a notification thread of its own, which calls the
// handler with the notification value 111. The thread is ours rather than
// the C library's SIGEV_THREAD helper so that thread tools can follow it;
// expiries that arrive while the handler runs are folded into one call.
struct BaseTimer {
    timer_t timer;
    pthread_t thread;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> stopping{false};
    // Bumped by each start: what the starting thread wrote before it is
    // published to the handler, which the signal alone does not promise.
    std::atomic<uint64_t> starts{0};
    bool selfDestroyed = false;  // destroyed by its own handler: the thread frees it
    DevTimer_BaseHandler handler;
};

constexpr intptr_t kNotificationValue = 111;

int NotificationSignal() { return SIGRTMIN + 5; }

void* NotificationThread(void* argument) {
    BaseTimer* base = static_cast<BaseTimer*>(argument);
    base->tid.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_release);
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, NotificationSignal());
    for (;;) {
        siginfo_t info;
        if (sigwaitinfo(&wanted, &info) < 0) continue;
        if (base->stopping.load(std::memory_order_acquire)) break;
        base->starts.load(std::memory_order_acquire);
        base->handler(reinterpret_cast<void*>(kNotificationValue));
        if (base->stopping.load(std::memory_order_acquire)) break;
    }
    if (base->selfDestroyed) delete base;
    return nullptr;
}

BaseTimer* Base(long handle) { return reinterpret_cast<BaseTimer*>(handle); }

}  // namespace

long DevTimer_CreateBase(long* handle, DevTimer_BaseHandler handler) {
    if (handle == nullptr || handler == nullptr) {
        DEV_LOGE("Timer Init err");
        return -1;
    }
    BaseTimer* base = new BaseTimer();
    base->handler = handler;
    // The thread starts with the signal blocked and takes it with sigwaitinfo.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, NotificationSignal());
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    int error = pthread_create(&base->thread, nullptr, NotificationThread, base);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) {
        delete base;
        DEV_LOGE("Timer Init err");
        return -1;
    }
    while (base->tid.load(std::memory_order_acquire) == 0) sched_yield();
    struct sigevent event;
    memset(&event, 0, sizeof(event));
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = NotificationSignal();
    event.sigev_value.sival_int = static_cast<int>(kNotificationValue);
    event.sigev_notify_thread_id = base->tid.load(std::memory_order_acquire);
    if (timer_create(CLOCK_REALTIME, &event, &base->timer) != 0) {
        base->stopping.store(true, std::memory_order_release);
        syscall(SYS_tgkill, getpid(), base->tid.load(), NotificationSignal());
        pthread_join(base->thread, nullptr);
        delete base;
        DEV_LOGE("Timer Init err");
        return -1;
    }
    *handle = reinterpret_cast<long>(base);
    return 0;
}

long DevTimer_DestroyBase(long handle) {
    BaseTimer* base = Base(handle);
    if (base == nullptr) return 0;
    timer_delete(base->timer);
    base->stopping.store(true, std::memory_order_release);
    syscall(SYS_tgkill, getpid(), base->tid.load(std::memory_order_acquire), NotificationSignal());
    if (pthread_equal(pthread_self(), base->thread)) {
        base->selfDestroyed = true;
        pthread_detach(base->thread);
        return 0;
    }
    pthread_join(base->thread, nullptr);
    delete base;
    return 0;
}

long DevTimer_StartBase(long handle, unsigned long ms) {
    if (handle == 0 || ms == 0) {
        DEV_LOGE("Timer Init err");
        return -1;
    }
    struct itimerspec period;
    period.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    period.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    period.it_interval = period.it_value;
    Base(handle)->starts.fetch_add(1, std::memory_order_release);
    long result = timer_settime(Base(handle)->timer, 0, &period, nullptr);
    if (result != 0) {
        DEV_LOGE("Timer Init err[%ld]", result);
        return -1;
    }
    return 0;
}

long DevTimer_StopBase(long handle) {
    struct itimerspec off;
    memset(&off, 0, sizeof(off));
    if (handle == 0 || timer_settime(Base(handle)->timer, 0, &off, nullptr) != 0) {
        DEV_LOGW("Timer Stop err id= %ld", handle);
        return -1;
    }
    return 0;
}

const __DEV_TIMER m_dev_timer = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    DevTimer_CreateBase,
    DevTimer_DestroyBase,
    DevTimer_StartBase,
    DevTimer_StopBase,
};
