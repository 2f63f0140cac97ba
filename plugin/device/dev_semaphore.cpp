/*
 * Hands out process-private semaphores as small integer ids that index a static table. Create and
 * Destroy change the table under gModuleLock, while wait and post go through Lookup without it,
 * because a thread that slept with the lock held would block the very calls that manage the table.
 * Init has to come first, since the other operations test gInitialised. Deinit reports what is
 * still alive, destroys it slot by slot and only then clears the flag.
 */
#include "dev_semaphore.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <time.h>

#include "dev_registry.h"
#include "device.h"

namespace {

struct __DEV_SEMAPHORE_LIST : __DEV_RECORD {
    sem_t semaphore;
    int32_t postCount;  // +1 a post, -1 a wait or timed wait, whatever its result
};

__DEV_SEMAPHORE_LIST gSemaphores[DEV_SEMAPHORE_NUM_MAX];
pthread_mutex_t gModuleLock = PTHREAD_MUTEX_INITIALIZER;
uint8_t gInitialised = 0;

bool Initialised() { return __atomic_load_n(&gInitialised, __ATOMIC_ACQUIRE) != 0; }

// The checks of wait, timed wait and post; null when id is unusable.
__DEV_SEMAPHORE_LIST* Lookup(long id, const DevSrcPos& at, bool withIdInLine) {
    if (!Initialised()) {
        DEV_LOG_AT(at, DEV_LOG_ERROR, "Semaphore Init err");
        return nullptr;
    }
    // The range test has to come before the table is indexed below.
    if (!DevRegistry_IdValid(id, DEV_SEMAPHORE_NUM_MAX)) {
        if (withIdInLine) {
            DEV_LOG_AT(at, DEV_LOG_ERROR, "Semaphore id err %ld", id);
        } else {
            DEV_LOG_AT(at, DEV_LOG_ERROR, "Semaphore id err");
        }
        return nullptr;
    }
    if (!DevRecord_InUse(gSemaphores[id])) {
        DEV_LOG_AT(at, DEV_LOG_ERROR, "Semaphore Destroy err");
        return nullptr;
    }
    return &gSemaphores[id];
}

void CountPost(__DEV_SEMAPHORE_LIST* record, int delta) {
    // Waiters and posters update this from several threads, so it is atomic; it only feeds the
    // report and orders no other data, so relaxed is enough.
    __atomic_fetch_add(&record->postCount, delta, __ATOMIC_RELAXED);
}

}  // namespace

long DevSemaphore_Init() {
    // A repeated Init returns here, so it does not wipe semaphores in use.
    if (Initialised()) return 0;
    pthread_mutex_lock(&gModuleLock);
    memset(gSemaphores, 0, sizeof(gSemaphores));
    // Set after the table is zeroed: the release store pairs with the acquire load in
    // Initialised(), so whoever sees the flag also sees the cleared table.
    __atomic_store_n(&gInitialised, 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&gModuleLock);
    return 0;
}

long DevSemaphore_Deinit() {
    if (!Initialised()) return 0;
    pthread_mutex_lock(&gModuleLock);
    size_t live = DevRegistry_CountLive(gSemaphores);
    // Report and Destroy lock this non-recursive mutex themselves, so it must be released before
    // they are called.
    pthread_mutex_unlock(&gModuleLock);
    // The report has to precede the destruction, which erases the names and positions it prints.
    if (live > 0) DevSemaphore_Report();
    // Runs while gInitialised is still set, as Destroy refuses to work without it. Free slots
    // answer -1, which is ignored.
    DevRegistry_DestroyAll<DEV_SEMAPHORE_NUM_MAX>(DevSemaphore_Destroy);
    pthread_mutex_lock(&gModuleLock);
    __atomic_store_n(&gInitialised, 0, __ATOMIC_RELEASE);
    memset(gSemaphores, 0, sizeof(gSemaphores));
    pthread_mutex_unlock(&gModuleLock);
    return 0;
}

long DevSemaphore_Create(long* id, char const* file, unsigned int line, unsigned long,
                         unsigned long, char const* name) {
    if (id == nullptr) {
        DEV_LOGE("Semaphore id err");
        return -1;
    }
    // Slot 0 is never handed out, so 0 stands for failure: a missing Init, a full table and a
    // failed sem_init all leave through the check at the end.
    long slot = 0;
    pthread_mutex_lock(&gModuleLock);
    if (!Initialised()) {
        DEV_LOGE("Semaphore Init err");
    } else if (!DevRegistry_CheckCreate(gSemaphores, id, DEV_HERE)) {
        pthread_mutex_unlock(&gModuleLock);
        return -1;  // double Create: the existing semaphore stays
    } else if ((slot = DevRegistry_FreeSlot(gSemaphores)) != 0) {
        __DEV_SEMAPHORE_LIST& record = gSemaphores[slot];
        // Shared between the threads of this process only, with a starting count of 0, so the
        // first wait blocks until a post.
        if (sem_init(&record.semaphore, 0, 0) != 0) {
            DEV_LOGE("Semaphore Create  err");
            slot = 0;
        } else {
            *id = slot;
            // Keeps the address of the caller's variable. The double-create scan compares it and
            // Destroy reads through it, so that variable must outlive the semaphore.
            DevRecord_SetTrace(record, id, file, line, name, true);
            record.postCount = 0;
            // Published last: a Lookup that sees inUse set also sees the initialised semaphore and
            // trace.
            __atomic_store_n(&record.inUse, 1, __ATOMIC_RELEASE);
        }
    }
    pthread_mutex_unlock(&gModuleLock);
    if (slot == 0) {
        DEV_LOGE("Create ID err");
        return -1;
    }
    return 0;
}

long DevSemaphore_Destroy(long* id) {
    long result = 0;
    pthread_mutex_lock(&gModuleLock);
    if (!Initialised()) {
        result = -1;
    } else if (id == nullptr || !DevRegistry_IdValid(*id, DEV_SEMAPHORE_NUM_MAX)) {
        DEV_LOGE("Semaphore id err");
    } else if (DevRecord_InUse(gSemaphores[*id]) && gSemaphores[*id].pId != nullptr) {
        __DEV_SEMAPHORE_LIST& record = gSemaphores[*id];
        // Checks the creator's own variable too, which may differ from the one passed in: Deinit
        // passes a local copy of the id.
        if (!DevRegistry_IdValid(*record.pId, DEV_SEMAPHORE_NUM_MAX)) {
            DEV_LOGE("Semaphore id err");
        } else {
            // POSIX leaves destroying a semaphore with blocked waiters undefined, so they must be
            // gone by now.
            sem_destroy(&record.semaphore);
            // Clears inUse and pId together, which frees the slot and lets the same id variable
            // pass the double-create scan again.
            memset(&record, 0, sizeof(record));
            *id = 0;
        }
    } else if (!DevRecord_InUse(gSemaphores[*id])) {
        *id = 0;
        result = -1;
    }
    pthread_mutex_unlock(&gModuleLock);
    return result;
}

long DevSemaphore_TimedWait(long id, unsigned long timeoutMs) {
    __DEV_SEMAPHORE_LIST* record = Lookup(id, DEV_HERE, true);
    if (record == nullptr) return -1;
    struct timespec deadline;
    // sem_timedwait takes an absolute CLOCK_REALTIME time, so setting the system clock also shifts
    // the end of the wait.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // Carries whole seconds, since tv_nsec must stay below 1000000000. With 1500 ms added at 10.7
    // s the fields are 11 s and 1200000000 ns, which becomes 12 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += deadline.tv_nsec / 1000000000L;
        deadline.tv_nsec %= 1000000000L;
    }
    int result;
    // A signal (a stack capture) does not end the wait; the deadline does.
    while ((result = sem_timedwait(&record->semaphore, &deadline)) != 0 && errno == EINTR) {
    }
    CountPost(record, -1);
    return result;
}

long DevSemaphore_Wait(long id) {
    __DEV_SEMAPHORE_LIST* record = Lookup(id, DEV_HERE, true);
    if (record == nullptr) return -1;
    int result;
    while ((result = sem_wait(&record->semaphore)) != 0 && errno == EINTR) {
    }
    CountPost(record, -1);
    return result;
}

long DevSemaphore_Post(long id) {
    __DEV_SEMAPHORE_LIST* record = Lookup(id, DEV_HERE, false);
    if (record == nullptr) return -1;
    int result = sem_post(&record->semaphore);
    // Counted after the post, so a woken thread may subtract first and a report can briefly show
    // -1.
    CountPost(record, 1);
    return result;
}

long DevSemaphore_Report() {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    DevRegistry_Banner(DEV_HERE, "SEMAPHORE", true);
    pthread_mutex_lock(&gModuleLock);
    for (size_t i = 0; i < DEV_SEMAPHORE_NUM_MAX; i++) {
        const __DEV_SEMAPHORE_LIST& record = gSemaphores[i];
        if (!DevRecord_Live(record)) continue;
        // The index is printed plus one, so the semaphore with id 3 appears as 4.
        DEV_LOGI("[---SEMAPHORE " DEV_RECORD_FMT "SEMAPHORE[%p]POST[%d]---]",
                 DEV_RECORD_ARGS(i, record), static_cast<const void*>(&record.semaphore),
                 static_cast<int>(__atomic_load_n(&record.postCount, __ATOMIC_RELAXED)));
    }
    pthread_mutex_unlock(&gModuleLock);
    DevRegistry_Banner(DEV_HERE, "SEMAPHORE", false);
    return 0;
}

// Filled by position, so the order must follow the struct. Init, Deinit and Report share a type,
// and swapping them would still compile.
const __DEV_SEMAPHORE m_dev_semaphore = {
    DevSemaphore_Init,      DevSemaphore_Deinit, DevSemaphore_Create, DevSemaphore_Destroy,
    DevSemaphore_TimedWait, DevSemaphore_Wait,   DevSemaphore_Post,   DevSemaphore_Report,
};
