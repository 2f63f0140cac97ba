#include "dev_pthreadPool.h"

#include <pthread.h>
#include <string.h>
#include <time.h>

#include "dev_registry.h"
#include "device.h"

namespace {

enum DevPthreadPool_State : uint32_t {
    DEV_PTHREADPOOL_IDLE = 0,    // waiting for work
    DEV_PTHREADPOOL_WOKEN = 1,   // a task was posted for it
    DEV_PTHREADPOOL_TAKING = 2,  // taking or running a task
    DEV_PTHREADPOOL_DONE = 3,    // its last task has returned
    DEV_PTHREADPOOL_SKIP = 4,    // the task taken in this cycle is not called
};

struct __DEV_PTHREADPOOL_TASK {
    DevPthreadPool_Function function;
    void* first;
    void* second;
    char file[DEV_REGISTRY_TEXT_MAX];
    char name[DEV_REGISTRY_TEXT_MAX];
    uint32_t line;
    int64_t postTime;
    int64_t runStart;
    uint32_t flight;  // 1 while a worker runs it
    uint32_t flush;   // 1 once a flush met it in a worker
};

struct __DEV_PTHREADPOOL_WORKER {
    uint32_t index;
    long threadId;
    uint32_t state;  // under the worker mutex; read atomically before the call
    long mutexId;
    pthread_cond_t wake;
    __DEV_PTHREADPOOL_TASK flight;  // the task taken last
    // Seen by the worker thread alone: what its cleanup handler must release.
    bool holdsPool;
    bool holdsOwn;
    bool hasWake;
};

const char kQueueFull[] =
    "The number of thread pools is not enough, the number of threads needs to be increased "
    "PTHREAD_POOL_MAX_WOKER";

uint32_t gInitialised = 0;
long gPoolMutexId = 0;
// The queue is a ring: its oldest task sits at gQueueHead, so taking one moves
// no record. Under the pool mutex.
__DEV_PTHREADPOOL_TASK gQueue[DEV_PTHREADPOOL_QUEUE_MAX];
uint32_t gQueueHead = 0;
int32_t m_pthreadPool_counter = 0;  // queued tasks; read by workers under their own mutex
pthread_cond_t gSpace;              // queue space, with the pool mutex
bool gHasSpace = false;
int32_t gSpaceWaiters = 0;  // posters waiting for space, under the pool mutex
// Bumped by every flush under the pool mutex: a task taken before the last
// flush is the one that flush meant to skip, a task taken after it is not.
uint32_t gFlushes = 0;
__DEV_PTHREADPOOL_WORKER gWorkers[DEV_PTHREADPOOL_WORKER_NUM];

bool Initialised() {
    return __atomic_load_n(&gInitialised, __ATOMIC_ACQUIRE) != 0;
}

// The count and the states are sequentially consistent: a post stores the
// count then reads a state, a worker going idle stores its state then reads
// the count, so at least one of them sees the other (see WakeIdleWorker).
int32_t Count() {
    return __atomic_load_n(&m_pthreadPool_counter, __ATOMIC_SEQ_CST);
}
void SetCount(int32_t count) {
    __atomic_store_n(&m_pthreadPool_counter, count < 0 ? 0 : count, __ATOMIC_SEQ_CST);
}

// The i-th queued task, oldest first.
__DEV_PTHREADPOOL_TASK& Queued(int32_t i) {
    return gQueue[(gQueueHead + static_cast<uint32_t>(i)) % DEV_PTHREADPOOL_QUEUE_MAX];
}

uint32_t State(const __DEV_PTHREADPOOL_WORKER& worker) {
    return __atomic_load_n(&worker.state, __ATOMIC_SEQ_CST);
}
void SetState(__DEV_PTHREADPOOL_WORKER& worker, uint32_t state) {
    __atomic_store_n(&worker.state, state, __ATOMIC_SEQ_CST);
}

uint32_t Flushes() {
    return __atomic_load_n(&gFlushes, __ATOMIC_RELAXED);
}

int64_t Now() {
    return Device->time->GetTimestampMs();
}
long Positive(int64_t value) {
    return value > 0 ? static_cast<long>(value) : 0;
}

long Lock(long id) {
    return Device->mutex->Lock(id);
}
long Unlock(long id) {
    return Device->mutex->Unlock(id);
}

void CopyCut(char (&target)[DEV_REGISTRY_TEXT_MAX], const char* text) {
    size_t length = text ? strnlen(text, DEV_REGISTRY_TEXT_MAX - 1) : 0;
    if (length > 0) memcpy(target, text, length);
    target[length] = '\0';
}

// The task fields every pool line shows, up to TIME.
#define TASK_FMT "[%s][%s][%d]FLIGHT[%d]FLUSH[%d]FUNCTION[%p]ARG1[%p]ARG2[%p]TIME[%ld]"
#define TASK_ARGS(task)                                                                         \
    (task).name, (task).file, static_cast<int>((task).line), static_cast<int>((task).flight),   \
        static_cast<int>((task).flush), reinterpret_cast<void*>((task).function), (task).first, \
        (task).second, static_cast<long>((task).postTime)

const char kSeparator[] =
    "[----------------------------------------------------------------------------------------"
    "------------]";

// Wakes the first idle worker. A worker that does not read as idle here is
// skipped without its mutex: it stores its idle state before its last look at
// the count, so if we miss its idle state it sees the task just queued. A
// worker that reads as idle is marked under its mutex, which it holds from
// that last look until it waits.
long WakeIdleWorker() {
    for (__DEV_PTHREADPOOL_WORKER& worker : gWorkers) {
        if (State(worker) != DEV_PTHREADPOOL_IDLE) continue;
        if (Lock(worker.mutexId) != 0) {
            DEV_LOGE("LOCK ERR");
            return -1;
        }
        const bool idle = State(worker) == DEV_PTHREADPOOL_IDLE;
        if (idle) SetState(worker, DEV_PTHREADPOOL_WOKEN);
        if (Unlock(worker.mutexId) != 0) {
            DEV_LOGE("LOCK ERR");
            return -1;
        }
        if (idle) return pthread_cond_signal(&worker.wake);
    }
    return 0;  // all busy: the first worker to end its cycle takes the task
}

// How long an idle worker keeps looking for work, and a poster for a free
// slot, before waiting on a condition: tasks posted in a burst then pass
// without wake-up calls.
constexpr int64_t kLookForWorkNs = 30000;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

int64_t MonotonicNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Waits, with the pool mutex held, until a slot is free or the pool stops.
// Workers free slots within microseconds of each other, so the wait first
// looks for one briefly with the mutex let go, as the condition's wait would.
long WaitForSpace(pthread_mutex_t* poolMutex) {
    long result = Unlock(gPoolMutexId);
    if (result != 0) return result;
    const int64_t until = MonotonicNs() + kLookForWorkNs;
    for (int spin = 1; Count() >= DEV_PTHREADPOOL_QUEUE_MAX && Initialised(); spin++) {
        CpuRelax();
        if (spin % 64 == 0 && MonotonicNs() >= until) break;
    }
    result = Lock(gPoolMutexId);
    if (result != 0) return result;
    gSpaceWaiters++;
    while (Count() >= DEV_PTHREADPOOL_QUEUE_MAX && Initialised()) {
        result = pthread_cond_wait(&gSpace, poolMutex);
        if (result != 0) break;
    }
    gSpaceWaiters--;
    if (!Initialised()) pthread_cond_broadcast(&gSpace);  // the stop waits for us to leave
    return result;
}

// With the worker idle, looks for a post that marks it woken, or the stop, for
// a short while, its mutex released so that posts can mark it.
// Returns with the mutex held again; false when it cannot be taken again.
bool AwaitWorkBriefly(__DEV_PTHREADPOOL_WORKER& worker) {
    if (Unlock(worker.mutexId) != 0) return false;
    worker.holdsOwn = false;
    const int64_t until = MonotonicNs() + kLookForWorkNs;
    for (int spin = 1;; spin++) {
        // Only a post's mark ends the look early: idle workers racing for
        // every queued task would mostly find it gone.
        if (State(worker) != DEV_PTHREADPOOL_IDLE || !Initialised()) break;
        CpuRelax();
        if (spin % 64 == 0 && MonotonicNs() >= until) break;
    }
    if (Lock(worker.mutexId) != 0) {
        DEV_LOGE("LOCK ERR");
        return false;
    }
    worker.holdsOwn = true;
    return true;
}

// Releases what a stopping worker holds; the thread then ends through the thread module.
bool StopCycles(__DEV_PTHREADPOOL_WORKER& worker) {
    if (worker.holdsPool) Unlock(gPoolMutexId);
    if (worker.holdsOwn) Unlock(worker.mutexId);
    worker.holdsPool = false;
    worker.holdsOwn = false;
    return true;
}

// Takes the oldest task under the pool mutex. Returns false when the pool
// stopped; *taken tells whether a task was there.
bool TakeTask(__DEV_PTHREADPOOL_WORKER& worker, __DEV_PTHREADPOOL_TASK* task, bool* taken,
              uint32_t* takenAt, long* failed) {
    *taken = false;
    long result = Lock(gPoolMutexId);
    *failed |= result;
    if (result != 0) return true;
    worker.holdsPool = true;
    if (!Initialised()) {
        Unlock(gPoolMutexId);
        worker.holdsPool = false;
        return false;  // stopped: queued tasks are dropped, not run
    }
    const int32_t count = Count();
    if (count <= 0) {
        DEV_LOGE("m_pthreadPool_counter ERR! May need a lock");
    } else {
        *task = Queued(0);
        gQueueHead = (gQueueHead + 1) % DEV_PTHREADPOOL_QUEUE_MAX;
        SetCount(count - 1);
        *taken = true;
        *takenAt = Flushes();
    }
    *failed |= Unlock(gPoolMutexId);
    worker.holdsPool = false;
    if (*taken) pthread_cond_signal(&gSpace);  // a poster waiting for a slot may go on
    return true;
}

// The worker's cycles. Returns true to end the thread through the thread
// module, false to return from the thread function.
bool DevPthreadPool_Cycles(__DEV_PTHREADPOOL_WORKER& worker) {
    for (;;) {
        if (!Initialised()) {
            DEV_LOGW("NOT INIT");
            return false;
        }
        long failed = 0;
        if (Lock(worker.mutexId) != 0) {
            DEV_LOGE("LOCK ERR");
            return StopCycles(worker);
        }
        worker.holdsOwn = true;
        while (Count() == 0) {
            pthread_mutex_t* own = Device->mutex->Geter(worker.mutexId);
            if (own == nullptr) {
                DEV_LOGE("mutex err[%ld]", worker.mutexId);
                return StopCycles(worker);
            }
            // The stop clears the flag before it wakes us under this mutex,
            // so seen here or after the wait, it cannot be missed.
            if (!Initialised()) return StopCycles(worker);
            SetState(worker, DEV_PTHREADPOOL_IDLE);
            if (!AwaitWorkBriefly(worker)) return StopCycles(worker);
            // The mutex was let go during the look: the stop's wake-up may
            // have come and gone, and so may a post's mark, whose signal found
            // no one waiting. Neither must be waited for.
            if (!Initialised()) return StopCycles(worker);
            if (Count() != 0 || State(worker) != DEV_PTHREADPOOL_IDLE) continue;
            long result = pthread_cond_wait(&worker.wake, own);
            if (result != 0) {
                DEV_LOGE("cond wait[%ld]", result);
                return StopCycles(worker);
            }
            if (!Initialised()) return StopCycles(worker);
        }
        if (State(worker) != DEV_PTHREADPOOL_SKIP) SetState(worker, DEV_PTHREADPOOL_TAKING);
        failed |= Unlock(worker.mutexId);
        worker.holdsOwn = false;

        __DEV_PTHREADPOOL_TASK task;
        bool taken = false;
        uint32_t takenAt = 0;
        if (!TakeTask(worker, &task, &taken, &takenAt, &failed)) {
            DEV_LOGW("NOT INIT");
            return false;
        }

        long result = Lock(worker.mutexId);
        failed |= result;
        worker.holdsOwn = result == 0;
        if (!taken) {
            SetState(worker, DEV_PTHREADPOOL_SKIP);
        } else {
            worker.flight = task;
            if (State(worker) == DEV_PTHREADPOOL_SKIP) {
                // A mark left from before this task was taken is not meant for it.
                if (takenAt == Flushes()) {
                    SetState(worker, DEV_PTHREADPOOL_TAKING);
                } else {
                    worker.flight.flush = 1;
                }
            }
        }
        __DEV_PTHREADPOOL_TASK& flight = worker.flight;
        flight.flight = 1;
        DEV_LOGI("[---THREAD FLIGHT START [%d]" TASK_FMT "WAIT[%ld MS]RUN[0 MS]STATE[%d]---]",
                 static_cast<int>(worker.index), TASK_ARGS(flight),
                 static_cast<long>(Now() - flight.postTime), static_cast<int>(State(worker)));
        flight.runStart = Now();
        const DevPthreadPool_Function function = flight.function;
        void* const first = flight.first;
        void* const second = flight.second;
        worker.holdsOwn = false;
        if (Unlock(worker.mutexId) != 0) {
            DEV_LOGE("LOCK ERR");
            return false;
        }

        // A flush marks the worker after it dropped the queue: only a task
        // taken before that flush is skipped.
        const bool skip = State(worker) == DEV_PTHREADPOOL_SKIP && (!taken || takenAt != Flushes());
        if (function != nullptr && !skip) function(first, second);

        result = Lock(worker.mutexId);
        failed |= result;
        worker.holdsOwn = result == 0;
        flight.flight = 0;
        SetState(worker, DEV_PTHREADPOOL_DONE);
        DEV_LOGI("[---THREAD FLIGHT END [%d]" TASK_FMT "WAIT[%ld MS]RUN[%ld MS]STATE[%d]---]",
                 static_cast<int>(worker.index), TASK_ARGS(flight),
                 static_cast<long>(flight.runStart - flight.postTime),
                 static_cast<long>(Now() - flight.runStart), static_cast<int>(State(worker)));
        failed |= Unlock(worker.mutexId);
        worker.holdsOwn = false;
        failed |= pthread_cond_signal(&gSpace);
        if (failed != 0) {
            DEV_LOGE("cond signal[%ld]", failed);
            return StopCycles(worker);
        }
    }
}

// Runs when the worker ends in another way than its own stop: cancelled, or
// a task that ended the thread.
void DevPthreadPool_Worker_Cleanup(void* argument) {
    DEV_LOGW("DevPthreadPool_Worker EXIT ERR");
    auto* worker = static_cast<__DEV_PTHREADPOOL_WORKER*>(argument);
    if (worker == nullptr) return;
    StopCycles(*worker);
}

void* DevPthreadPool_Worker(void* argument) {
    auto* worker = static_cast<__DEV_PTHREADPOOL_WORKER*>(argument);
    bool exitThread = false;
    pthread_cleanup_push(DevPthreadPool_Worker_Cleanup, argument);
    if (worker == nullptr) {
        DEV_LOGE("arg ERR");
    } else {
        exitThread = DevPthreadPool_Cycles(*worker);
    }
    pthread_cleanup_pop(0);
    if (exitThread) Device->pthread->Exit(nullptr);
    return nullptr;
}

// Clears the flag and makes every worker see it, then joins them. The flag
// is cleared under the pool mutex, so that no worker takes a task after it,
// and each worker is woken under its own mutex, so that none can go to wait
// after having seen the flag still set.
long StopWorkers() {
    long result = 0;
    result |= Lock(gPoolMutexId);
    __atomic_store_n(&gInitialised, 0, __ATOMIC_RELEASE);
    if (gHasSpace) result |= pthread_cond_broadcast(&gSpace);
    result |= Unlock(gPoolMutexId);
    for (__DEV_PTHREADPOOL_WORKER& worker : gWorkers) {
        if (!worker.hasWake) continue;
        result |= Lock(worker.mutexId);
        result |= pthread_cond_broadcast(&worker.wake);
        result |= Unlock(worker.mutexId);
    }
    for (__DEV_PTHREADPOOL_WORKER& worker : gWorkers) {
        if (worker.threadId == 0) continue;
        result |= Device->pthread->Join(worker.threadId, nullptr);
        result |= Device->pthread->Destroy(&worker.threadId);
    }
    // A poster woken from a full queue leaves before its condition goes.
    pthread_mutex_t* poolMutex = Device->mutex->Geter(gPoolMutexId);
    if (gHasSpace && poolMutex != nullptr) {
        Lock(gPoolMutexId);
        while (gSpaceWaiters > 0) pthread_cond_wait(&gSpace, poolMutex);
        Unlock(gPoolMutexId);
    }
    return result;
}

// Destroys the conditions and mutexes that exist and clears the queue.
long ReleaseLocks() {
    long result = 0;
    for (__DEV_PTHREADPOOL_WORKER& worker : gWorkers) {
        if (worker.hasWake) result |= pthread_cond_destroy(&worker.wake);
        worker.hasWake = false;
        if (worker.mutexId != 0) result |= Device->mutex->Destroy(&worker.mutexId);
    }
    if (gHasSpace) result |= pthread_cond_destroy(&gSpace);
    gHasSpace = false;
    if (gPoolMutexId != 0) result |= Device->mutex->Destroy(&gPoolMutexId);
    memset(gQueue, 0, sizeof(gQueue));
    gQueueHead = 0;
    SetCount(0);
    return result;
}

}  // namespace

long DevPthreadPool_Init() {
    if (Initialised()) return 0;
    memset(gWorkers, 0, sizeof(gWorkers));
    if (Device->mutex->Create(&gPoolMutexId, DEV_TRACE("m_mutex_Id")) != 0) {
        DEV_LOGE("Create mutex ID err");
        return -1;
    }
    for (uint32_t i = 0; i < DEV_PTHREADPOOL_WORKER_NUM; i++) {
        __DEV_PTHREADPOOL_WORKER& worker = gWorkers[i];
        worker.index = i;
        worker.hasWake = pthread_cond_init(&worker.wake, nullptr) == 0;
        long created = Device->mutex->Create(&worker.mutexId, DEV_TRACE("m_mutex_Id"));
        if (!worker.hasWake || created != 0) {
            DEV_LOGE("Create cond ID err");
            ReleaseLocks();
            return -1;
        }
    }
    gHasSpace = pthread_cond_init(&gSpace, nullptr) == 0;
    if (!gHasSpace) {
        DEV_LOGE("Create cond ID err");
        ReleaseLocks();
        return -1;
    }
    memset(gQueue, 0, sizeof(gQueue));
    gQueueHead = 0;
    SetCount(0);
    gSpaceWaiters = 0;
    __atomic_store_n(&gFlushes, 0, __ATOMIC_RELAXED);
    // Set before the workers start: they check it.
    __atomic_store_n(&gInitialised, 1, __ATOMIC_RELEASE);
    long started = 0;
    for (__DEV_PTHREADPOOL_WORKER& worker : gWorkers) {
        started |= Device->pthread->Create(&worker.threadId, DevPthreadPool_Worker, &worker,
                                           DEV_TRACE("m_pthread_Id"));
    }
    if (started != 0) {
        // The workers that did start are stopped and joined, so nothing is left behind.
        StopWorkers();
        ReleaseLocks();
        DEV_LOGE("PthreadPool Init err[%ld]", started);
        return -1;
    }
    return 0;
}

long DevPthreadPool_Deinit() {
    if (!Initialised()) return 0;
    bool busy = Count() != 0;
    for (__DEV_PTHREADPOOL_WORKER& worker : gWorkers) {
        Lock(worker.mutexId);
        busy = busy || State(worker) != DEV_PTHREADPOOL_IDLE;
        Unlock(worker.mutexId);
    }
    if (busy) Device->pthreadPool->Report();
    long result = StopWorkers();
    result |= ReleaseLocks();
    if (result != 0) {
        DEV_LOGE("PthreadPool Deinit err[%ld]", result);
        return -1;
    }
    return 0;
}

long DevPthreadPool_Post(DevPthreadPool_Function function, void* first, void* second,
                         char const* file, unsigned int line, unsigned long, unsigned long,
                         char const* name) {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    if (function == nullptr) {
        DEV_LOGE("ARG ERR");
        return -1;
    }
    long result = Lock(gPoolMutexId);
    if (result != 0) {
        DEV_LOGE("mutex lock err");
        return result;
    }
    __DEV_PTHREADPOOL_TASK task = {};
    task.function = function;
    task.first = first;
    task.second = second;
    task.line = line;
    task.postTime = Now();
    CopyCut(task.file, __DevLog_NoDirFileName(file));
    CopyCut(task.name, name);
    pthread_mutex_t* poolMutex = Device->mutex->Geter(gPoolMutexId);
    if (poolMutex == nullptr) {
        DEV_LOGE("mutex Geter[%ld]", gPoolMutexId);
        Unlock(gPoolMutexId);
        return -1;
    }
    if (!Initialised()) {  // the pool stopped while we waited for its mutex
        DEV_LOGE("NOT INIT");
        Unlock(gPoolMutexId);
        return -1;
    }
    if (Count() >= DEV_PTHREADPOOL_QUEUE_MAX) {
        DEV_LOGW("%s", kQueueFull);
        result = WaitForSpace(poolMutex);
        if (result != 0) {
            DEV_LOGE("cond wait[%ld]", result);
            Unlock(gPoolMutexId);
            return result;
        }
        if (Count() >= DEV_PTHREADPOOL_QUEUE_MAX || !Initialised()) {
            DEV_LOGE("%s", kQueueFull);
            Unlock(gPoolMutexId);
            return -1;  // dropped
        }
    }
    const int32_t count = Count();
    Queued(count) = task;
    SetCount(count + 1);
    Unlock(gPoolMutexId);
    return WakeIdleWorker();
}

long DevPthreadPool_Report() {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    DEV_LOGI(
        "[-------------------------------------PTHREAD POOL REPORT "
        "SATRT--------------------------------------]");
    DEV_LOGI(
        "[-------------------------------------PTHREAD POOL READY TODO "
        "%d--------------------------------------]",
        static_cast<int>(Count()));
    Lock(gPoolMutexId);
    const int32_t queued = Count();
    for (int32_t i = 0; i < queued; i++) {
        const __DEV_PTHREADPOOL_TASK& task = Queued(i);
        DEV_LOGI("[---[%d/%d]" TASK_FMT "WAIT[%ld MS]RUN[0 MS]---]", static_cast<int>(i + 1),
                 static_cast<int>(queued), TASK_ARGS(task),
                 static_cast<long>(Now() - task.postTime));
    }
    Unlock(gPoolMutexId);
    DEV_LOGI("%s", kSeparator);

    // One look per worker under its mutex, so the count and the lines agree.
    __DEV_PTHREADPOOL_TASK flights[DEV_PTHREADPOOL_WORKER_NUM];
    uint32_t states[DEV_PTHREADPOOL_WORKER_NUM];
    int busy = 0;
    for (int i = 0; i < DEV_PTHREADPOOL_WORKER_NUM; i++) {
        Lock(gWorkers[i].mutexId);
        states[i] = State(gWorkers[i]);
        flights[i] = gWorkers[i].flight;
        Unlock(gWorkers[i].mutexId);
        busy += states[i] != DEV_PTHREADPOOL_IDLE ? 1 : 0;
    }
    DEV_LOGI(
        "[-------------------------------------PTHREAD POOL READY FLIGHT "
        "%d------------------------------------]",
        busy);
    for (int i = 0; i < DEV_PTHREADPOOL_WORKER_NUM; i++) {
        if (states[i] == DEV_PTHREADPOOL_IDLE) continue;
        const __DEV_PTHREADPOOL_TASK& flight = flights[i];
        DEV_LOGI("[---[%d/%d]" TASK_FMT "WAIT[%ld MS]RUN[%ld MS]STATE[%d]---]", i + 1, busy,
                 TASK_ARGS(flight), static_cast<long>(flight.runStart - flight.postTime),
                 static_cast<long>(Now() - flight.runStart), static_cast<int>(states[i]));
    }
    DEV_LOGI("%s", kSeparator);
    DEV_LOGI(
        "[-------------------------------------PTHREAD POOL REPORT END  "
        "--------------------------------------]");
    return 0;
}

long DevPthreadPool_Flush() {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    DEV_LOGI(
        "[-------------------------------------PTHREAD POOL FLUSH "
        "SATRT--------------------------------------]");
    DEV_LOGI(
        "[-------------------------------------PTHREAD POOL FLUSH READY TODO "
        "%d------------------------------]",
        static_cast<int>(Count()));
    if (Lock(gPoolMutexId) != 0) {
        DEV_LOGE("mutex lock err");
    } else {
        __atomic_store_n(&gFlushes, Flushes() + 1, __ATOMIC_RELAXED);
        for (int32_t count = Count(); count > 0; count--) {
            __DEV_PTHREADPOOL_TASK& task = Queued(count - 1);
            DEV_LOGI("[---FLUSH TODO [%d/%d]" TASK_FMT "WAIT[%ld MS]RUN[0 MS]---]",
                     static_cast<int>(count), static_cast<int>(count), TASK_ARGS(task),
                     static_cast<long>(Now() - task.postTime));
            memset(&task, 0, sizeof(task));
            SetCount(count - 1);
        }
        pthread_cond_broadcast(&gSpace);  // room for posters waiting on a full queue
        Unlock(gPoolMutexId);
    }
    DEV_LOGI("%s", kSeparator);
    DEV_LOGI(
        "[-------------------------------------PTHREAD POOL FLUSH READY FLIGHT   "
        "------------------------------]");
    long signalled = 0;
    for (__DEV_PTHREADPOOL_WORKER& worker : gWorkers) {
        Lock(worker.mutexId);
        const uint32_t state = State(worker);
        if (state != DEV_PTHREADPOOL_IDLE && state != DEV_PTHREADPOOL_SKIP) {
            __DEV_PTHREADPOOL_TASK& flight = worker.flight;
            flight.flush = 1;
            SetState(worker, DEV_PTHREADPOOL_SKIP);
            signalled = pthread_cond_signal(&worker.wake);
            DEV_LOGI("[---FLUSH FLIGHT [%d]" TASK_FMT "WAIT[%ld MS]RUN[%ld MS]STATE[%d]---]",
                     static_cast<int>(worker.index + 1), TASK_ARGS(flight),
                     Positive(flight.runStart - flight.postTime), Positive(Now() - flight.runStart),
                     static_cast<int>(State(worker)));
        }
        Unlock(worker.mutexId);
    }
    DEV_LOGI("%s", kSeparator);
    DEV_LOGI(
        "[-------------------------------------PTHREAD POOL FLUSH END  "
        "--------------------------------------]");
    return signalled;
}

const __DEV_PTHREADPOOL m_dev_pthreadPool = {
    DevPthreadPool_Init,   DevPthreadPool_Deinit, DevPthreadPool_Post,
    DevPthreadPool_Report, DevPthreadPool_Flush,
};
