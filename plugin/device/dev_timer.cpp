#include "dev_timer.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "dev_registry.h"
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


namespace {

struct __DEV_TIMER_LIST : __DEV_RECORD {
    uint64_t start;  // 1 while armed
    void* argument;
    DevTimer_Callback callback;
    int64_t setTime;       // delay or period given to Start, ms
    int64_t overflowTime;  // wall-clock ms at which the timer is next due
    uint64_t repeat;       // 1 repeating, anything else one-shot
    uint32_t due;
};

// Every field of a record is read and written under gRecordLock, a leaf lock
// that is never held while a callback runs or a module mutex is taken. Create
// and Destroy also hold the table mutex, so the double-create scan may read
// the record head under that mutex alone.
__DEV_TIMER_LIST gTimers[DEV_TIMER_NUM_MAX];
pthread_mutex_t gRecordLock = PTHREAD_MUTEX_INITIALIZER;

std::atomic<long> gInitialised{0};
std::atomic<long> gRunning{1};  // 1 from load; only Stop_All and Start_All change it
std::atomic<long> gBase{0};     // base timer handle, read and changed under gRecordLock
long gTableMutex = 0;           // "m_mutex_Id"
long gCallbackMutex = 0;        // "m_mutex_callback_Id"

// Dispatch passes may run on several threads at once (the notification
// thread and callers of Start, Stop, Start_All, Destroy). A due timer is
// claimed under gRecordLock only after the claiming pass holds the callback
// mutex, so each due time fires exactly once and never after Destroy has
// cleared the record. The callback mutex is not recursive: a pass on a thread
// that already holds it (inside a callback, or inside Destroy) only marks and
// re-arms, and leaves the due callbacks to that thread's outer frame, which
// sweeps again once the mutex is released.
thread_local bool tHoldsCallbackMutex = false;
thread_local bool tDeferredDue = false;

constexpr long kIdMax = DEV_TIMER_NUM_MAX;
// The base timer is armed at most this far ahead; a later due time is met by
// the pass that this expiry runs. Keeps the operating system's limits away.
constexpr long kLongestArmMs = 24L * 3600 * 1000;

// now + ms, held at the ends of the range for absurd times.
long DueAt(long now, long ms) {
    long due = 0;
    if (__builtin_add_overflow(now, ms, &due)) return ms > 0 ? LONG_MAX : LONG_MIN;
    return due;
}

struct RecordLock {
    RecordLock() { pthread_mutex_lock(&gRecordLock); }
    ~RecordLock() { pthread_mutex_unlock(&gRecordLock); }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;
};

bool Initialised() { return gInitialised.load(std::memory_order_acquire) != 0; }

long NowMs() { return Device->time->GetTimestampMs(); }

// A module lock that was never created (mutex registry off, or Init failed)
// is not locked at all, rather than logging an id error from the registry.
void LockModuleMutex(long id) {
    if (id != 0) Device->mutex->Lock(id);
}

void UnlockModuleMutex(long id) {
    if (id != 0) Device->mutex->Unlock(id);
}

bool DebugLinesPass() { return DevLog_Passes(DEV_LOG_DEBUG, DEV_LOG_GROUP_DRIFT); }

#define DEV_TIMER_FMT \
    DEV_RECORD_FMT "START[%ld]ARG[%p]FUNCTION[%p]SET[%ldMS]OVERFLOW[%ld]REPEAT[%d]"
#define DEV_TIMER_ARGS(index, timer)                                                      \
    DEV_RECORD_ARGS(index, timer), static_cast<long>((timer).start), (timer).argument,    \
        reinterpret_cast<void*>((timer).callback), static_cast<long>((timer).setTime), \
        static_cast<long>((timer).overflowTime), static_cast<int>((timer).repeat)

__DEV_TIMER_LIST Snapshot(long id) {
    RecordLock lock;
    return gTimers[id];
}

// Arms the base timer to expire at the wall-clock millisecond dueMs and then
// every periodMs: the due test compares whole milliseconds of the same clock,
// so an absolute expiry lands on the due time instead of up to 1 ms after it.
long ArmBaseAt(long handle, long dueMs, long periodMs) {
    if (handle == 0 || periodMs < 1) {
        DEV_LOGE("Timer Init err");
        return -1;
    }
    struct itimerspec period;
    period.it_value.tv_sec = static_cast<time_t>(dueMs / 1000);
    period.it_value.tv_nsec = static_cast<long>(dueMs % 1000) * 1000000L;
    period.it_interval.tv_sec = static_cast<time_t>(periodMs / 1000);
    period.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
    long result = timer_settime(Base(handle)->timer, TIMER_ABSTIME, &period, nullptr);
    if (result != 0) {
        DEV_LOGE("Timer Init err[%ld]", result);
        return -1;
    }
    return 0;
}

// Expiry scan: marks every armed timer whose time has come; a repeating one
// counts its next period from now. The clock is read once per scan (the
// scan takes microseconds): one reading per armed timer was most of the cost
// of a pass with a full table.
void DevTimer_SetMinOverflowTime() {
    if (!Initialised()) {
        DEV_LOGE("Timer Init err");
        return;
    }
    RecordLock lock;
    long now = 0;
    for (long id = 1; id < kIdMax; id++) {
        __DEV_TIMER_LIST& timer = gTimers[id];
        if (timer.start != 1) continue;
        if (now == 0) now = NowMs();
        if (timer.overflowTime <= now) {
            if (timer.repeat == 1) timer.overflowTime = DueAt(now, timer.setTime);
            timer.due = 1;
        }
    }
}

// First id at or after from that is armed and due; 0 when none. Needs gRecordLock.
long NextDueLocked(long from) {
    for (long id = from; id < kIdMax; id++) {
        if (gTimers[id].start == 1 && gTimers[id].due == 1) return id;
    }
    return 0;
}

// Fires id if it is still due; the caller holds the callback mutex.
void FireIfDue(long id) {
    __DEV_TIMER_LIST fired;
    bool claimed = false;
    bool logLines = DebugLinesPass();
    {
        RecordLock lock;
        __DEV_TIMER_LIST& timer = gTimers[id];
        if (timer.start == 1 && timer.due == 1) {
            timer.due = 0;
            // A one-shot is disarmed first, so a callback may restart it.
            if (timer.repeat != 1) timer.start = 0;
            claimed = true;
            if (logLines) {
                fired = timer;
            } else {
                fired.callback = timer.callback;
                fired.argument = timer.argument;
            }
        }
    }
    if (!claimed || fired.callback == nullptr) return;
    if (logLines) {
        DEV_LOGD("[---TIMER ACTION START " DEV_TIMER_FMT "---]", DEV_TIMER_ARGS(id, fired));
    }
    fired.callback(id, fired.argument);
    if (DebugLinesPass()) {
        __DEV_TIMER_LIST after = Snapshot(id);
        DEV_LOGD("[---TIMER ACTION END  " DEV_TIMER_FMT "---]", DEV_TIMER_ARGS(id, after));
    }
}

// One sweep over the due timers in ascending id order. On a thread that
// already holds the callback mutex it only notes that something is due.
void SweepDue() {
    long id = 1;
    for (;;) {
        {
            RecordLock lock;
            id = NextDueLocked(id);
        }
        if (id == 0) return;
        if (tHoldsCallbackMutex) {
            tDeferredDue = true;
            return;
        }
        LockModuleMutex(gCallbackMutex);
        tHoldsCallbackMutex = true;
        FireIfDue(id);
        tHoldsCallbackMutex = false;
        UnlockModuleMutex(gCallbackMutex);
        id++;
    }
}

// Action step. An outer pass sweeps again while the callbacks it ran left
// timers due through their own nested passes (a lower id started with 0 ms).
void DevTimer_SetAction() {
    if (!Initialised()) {
        DEV_LOGE("Timer Init err");
        return;
    }
    if (tHoldsCallbackMutex) {
        SweepDue();
        return;
    }
    do {
        tDeferredDue = false;
        SweepDue();
    } while (tDeferredDue);
}

// Milliseconds until the next armed timer is due (at least 1), -1 when none is
// armed; *dueMs receives that moment. Needs gRecordLock.
long DevTimer_GetMinOverflowTimeLocked(long* dueMs) {
    if (!Initialised()) {
        DEV_LOGE("Timer Init err");
        return -1;
    }
    long armed = 0;
    long smallest = 0;
    long now = 0;
    for (long id = 1; id < kIdMax; id++) {
        const __DEV_TIMER_LIST& timer = gTimers[id];
        if (timer.start != 1) continue;
        if (now == 0) now = NowMs();
        long remaining = timer.overflowTime > now ? timer.overflowTime - now : 0;
        if (armed == 0 || remaining < smallest) smallest = remaining;
        armed++;
    }
    if (armed == 0) return -1;
    if (smallest < 1) smallest = 1;
    if (smallest > kLongestArmMs) smallest = kLongestArmMs;
    *dueMs = now + smallest;
    return smallest;
}

// Disarm and re-arm as one step, so that of two passes the later one always
// leaves the base timer set from the later view of the records.
void RearmBase() {
    RecordLock lock;
    long base = gBase.load(std::memory_order_relaxed);
    if (base == 0) return;
    long dueMs = 0;
    long next = DevTimer_GetMinOverflowTimeLocked(&dueMs);
    if (gRunning.load(std::memory_order_relaxed) == 1 && next >= 1) {
        ArmBaseAt(base, dueMs, next);
    } else {
        Device->timer->StopBase(base);
    }
}

void Dispatch() {
    DevTimer_SetMinOverflowTime();
    DevTimer_SetAction();
    RearmBase();
}

void Dev_Timer_handler(void*) { Dispatch(); }

}  // namespace

long DevTimer_Init() {
    if (Initialised()) return 0;
    Device->mutex->Create(&gTableMutex, DEV_TRACE("m_mutex_Id"));
    if (Device->mutex->Create(&gCallbackMutex, DEV_TRACE("m_mutex_callback_Id")) != 0) {
        DEV_LOGE("Mutex Create  err");
        // Nothing stays registered, so that a later Init can try again.
        if (gTableMutex != 0) Device->mutex->Destroy(&gTableMutex);
        return 0;
    }
    {
        RecordLock lock;
        memset(gTimers, 0, sizeof(gTimers));
    }
    long base = 0;
    if (Device->timer->CreateBase(&base, Dev_Timer_handler) != 0) {
        DEV_LOGE("Timer Init err");
        if (gTableMutex != 0) Device->mutex->Destroy(&gTableMutex);
        if (gCallbackMutex != 0) Device->mutex->Destroy(&gCallbackMutex);
        return -1;
    }
    gBase.store(base, std::memory_order_relaxed);
    gInitialised.store(1, std::memory_order_release);
    Device->timer->Start_All();
    return 0;
}

long DevTimer_Deinit() {
    if (!Initialised()) return 0;
    LockModuleMutex(gTableMutex);
    size_t live = DevRegistry_CountLive(gTimers);
    UnlockModuleMutex(gTableMutex);
    if (live > 0) Device->timer->Report();
    DevRegistry_DestroyAll<DEV_TIMER_NUM_MAX>(Device->timer->Destroy);
    long base = 0;
    {
        RecordLock lock;
        base = gBase.exchange(0, std::memory_order_relaxed);
    }
    // Joins the notification thread: no pass runs on it after this.
    Device->timer->DestroyBase(base);
    gInitialised.store(0, std::memory_order_release);
    {
        RecordLock lock;
        memset(gTimers, 0, sizeof(gTimers));
    }
    if (gTableMutex != 0) Device->mutex->Destroy(&gTableMutex);
    if (gCallbackMutex != 0) Device->mutex->Destroy(&gCallbackMutex);
    return 0;
}

long DevTimer_Create(long* id, DevTimer_Callback callback, void* argument, const char* file,
                     unsigned int line, unsigned long, unsigned long, const char* name) {
    LockModuleMutex(gTableMutex);
    long slot = 0;
    bool duplicate = false;
    if (!Initialised()) {
        DEV_LOGE("Timer Init err");
    } else if (callback == nullptr) {
        DEV_LOGE("Timer callback err");
    } else if (id == nullptr) {
        DEV_LOGE("Timer id err");
    } else if (!DevRegistry_CheckCreate(gTimers, id, DEV_HERE)) {
        duplicate = true;
    } else {
        slot = DevRegistry_FreeSlot(gTimers);
        if (slot == 0) {
            DEV_LOGE("The number of timer is not enough, the number of threads needs to be "
                     "increased DEV_TIMER_NUM_MAX");
        } else {
            RecordLock lock;
            __DEV_TIMER_LIST& timer = gTimers[slot];
            timer.callback = callback;
            timer.due = 0;
            timer.argument = argument;
            *id = slot;
            DevRecord_SetTrace(timer, id, file, line, name);
            __atomic_store_n(&timer.inUse, 1, __ATOMIC_RELEASE);
        }
    }
    UnlockModuleMutex(gTableMutex);
    if (duplicate) return -1;  // the existing timer and the caller's id stay
    if (slot == 0) {
        DEV_LOGE("Create ID err");
        return -1;
    }
    return 0;
}

long DevTimer_Destroy(long* id) {
    LockModuleMutex(gTableMutex);
    if (!Initialised()) {
        UnlockModuleMutex(gTableMutex);
        return 0;
    }
    long result = 0;
    if (id == nullptr || !DevRegistry_IdValid(*id, DEV_TIMER_NUM_MAX)) {
        DEV_LOGE("Timer id err");
    } else {
        __DEV_TIMER_LIST& timer = gTimers[*id];
        long* creatorId = nullptr;
        bool inUse = false;
        {
            RecordLock lock;
            inUse = DevRecord_InUse(timer);
            creatorId = timer.pId;
        }
        if (!inUse || creatorId == nullptr) {
            *id = 0;
            result = -1;
        } else if (!DevRegistry_IdValid(*creatorId, DEV_TIMER_NUM_MAX)) {
            DEV_LOGE("Timer id err");
        } else {
            // Waits for a running callback; a pass inside the stop leaves due
            // callbacks for the sweep after the mutex is released.
            tDeferredDue = false;
            LockModuleMutex(gCallbackMutex);
            tHoldsCallbackMutex = true;
            Device->timer->Stop(*id);
            {
                RecordLock lock;
                memset(&timer, 0, sizeof(timer));
            }
            tHoldsCallbackMutex = false;
            UnlockModuleMutex(gCallbackMutex);
            *id = 0;
        }
    }
    UnlockModuleMutex(gTableMutex);
    if (tDeferredDue) {
        tDeferredDue = false;
        Dispatch();
    }
    return result;
}

long DevTimer_Start(long id, long ms, long repeat) {
    if (!Initialised()) {
        DEV_LOGE("Timer Init err");
        return -1;
    }
    if (!DevRegistry_IdValid(id, DEV_TIMER_NUM_MAX)) {
        DEV_LOGE("Timer id err %ld", id);
        return -1;
    }
    enum { kArmed, kNotInUse, kNoCallback } outcome = kArmed;
    __DEV_TIMER_LIST view;
    bool logLine = DebugLinesPass();
    {
        RecordLock lock;
        __DEV_TIMER_LIST& timer = gTimers[id];
        if (!DevRecord_InUse(timer)) {
            outcome = kNotInUse;
        } else if (timer.callback == nullptr) {
            outcome = kNoCallback;
        } else {
            timer.setTime = ms;
            timer.overflowTime = DueAt(NowMs(), ms);
            timer.repeat = static_cast<uint64_t>(repeat);
            timer.start = 1;
            timer.due = 0;
            if (logLine) view = timer;
        }
    }
    if (outcome == kNotInUse) {
        DEV_LOGE("Timer en err");
        return -1;
    }
    if (outcome == kNoCallback) {
        DEV_LOGE("Timer callback err");
        return -1;
    }
    if (logLine) DEV_LOGD("[---TIMER SET START " DEV_TIMER_FMT "---]", DEV_TIMER_ARGS(id, view));
    Dispatch();
    return 0;
}

long DevTimer_Stop(long id) {
    if (!Initialised()) {
        DEV_LOGE("Timer Init err");
        return -1;
    }
    if (!DevRegistry_IdValid(id, DEV_TIMER_NUM_MAX)) {
        DEV_LOGE("Timer id err %ld", id);
        return -1;
    }
    bool inUse = false;
    {
        RecordLock lock;
        __DEV_TIMER_LIST& timer = gTimers[id];
        inUse = DevRecord_InUse(timer);
        if (inUse) {
            timer.due = 0;
            timer.start = 0;
        }
    }
    if (!inUse) {
        DEV_LOGE("Timer en err");
        return -1;
    }
    Dispatch();
    return 0;
}

long DevTimer_Stop_All() {
    if (!Initialised()) {
        DEV_LOGE("Timer Init err");
        return -1;
    }
    bool failed = false;
    {
        RecordLock lock;
        if (gRunning.load(std::memory_order_relaxed) != 0) {
            if (Device->timer->StopBase(gBase.load(std::memory_order_relaxed)) != 0) {
                failed = true;
            } else {
                gRunning.store(0, std::memory_order_relaxed);
            }
        }
    }
    if (failed) {
        DEV_LOGE("Timer Stop err");
        return -1;
    }
    return 0;
}

long DevTimer_Start_All() {
    if (!Initialised()) {
        DEV_LOGE("Timer Init err");
        return -1;
    }
    bool failed = false;
    bool resumed = false;
    {
        RecordLock lock;
        if (gRunning.load(std::memory_order_relaxed) != 1) {
            if (Device->timer->StartBase(gBase.load(std::memory_order_relaxed), 1) != 0) {
                failed = true;
            } else {
                gRunning.store(1, std::memory_order_relaxed);
                resumed = true;
            }
        }
    }
    if (failed) {
        DEV_LOGE("Timer Init err");
        return -1;
    }
    if (resumed) Dispatch();
    return 0;
}

long DevTimer_Report() {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    DevRegistry_Banner(DEV_HERE, "TIMER", true);
    LockModuleMutex(gTableMutex);
    for (long i = 0; i < kIdMax; i++) {
        __DEV_TIMER_LIST timer = Snapshot(i);
        if (!DevRecord_Live(timer)) continue;
        DEV_LOGI("[---" DEV_TIMER_FMT "---]", DEV_TIMER_ARGS(i, timer));
    }
    UnlockModuleMutex(gTableMutex);
    DevRegistry_Banner(DEV_HERE, "TIMER", false);
    return 0;
}

const __DEV_TIMER m_dev_timer = {
    DevTimer_Init,       DevTimer_Deinit,     DevTimer_Create,      DevTimer_Destroy,
    DevTimer_Start,      DevTimer_Stop,       DevTimer_Stop_All,    DevTimer_Start_All,
    DevTimer_Report,     DevTimer_CreateBase, DevTimer_DestroyBase, DevTimer_StartBase,
    DevTimer_StopBase,
};
