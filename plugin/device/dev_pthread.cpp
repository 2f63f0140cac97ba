/*
 * Starts POSIX threads and records each one in a fixed table whose slot number is its id. Create
 * fills a record under the mutex gMutexId, while join, detach, equal and self read the table
 * without it, so the fields they share are accessed atomically. A record goes from Create through
 * at most one successful Join or Detach to Destroy, which alone frees the slot. The mutex module
 * must be started before Init and stopped after Deinit, since the table's lock comes from it.
 */
#include "dev_pthread.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>

#include "dev_registry.h"
#include "device.h"

namespace {

struct __DEV_PTHREAD_LIST : __DEV_RECORD {
    pthread_t thread;     // read without the table mutex by join, detach, equal, self
    pthread_attr_t attr;  // the attributes the thread was started with
    // Set once the handle was joined or detached: a second join or detach of
    // the same handle is refused instead of touching a released thread.
    uint32_t released;
};

__DEV_PTHREAD_LIST gThreads[DEV_PTHREAD_NUM_MAX];
long gMutexId = 0;
uint32_t gInitialised = 0;

bool Initialised() {
    return __atomic_load_n(&gInitialised, __ATOMIC_ACQUIRE) != 0;
}

pthread_t HandleOf(const __DEV_PTHREAD_LIST& record) {
    return __atomic_load_n(&record.thread, __ATOMIC_RELAXED);
}

// The fields that unlocked readers look at are cleared atomically, the rest plainly.
void ClearRecord(__DEV_PTHREAD_LIST& record) {
    // Lookup and the scans go by inUse, so clearing it takes the record out of use for them.
    __atomic_store_n(&record.inUse, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&record.pId, nullptr, __ATOMIC_RELAXED);
    __atomic_store_n(&record.thread, pthread_t{}, __ATOMIC_RELAXED);
    // Back to 0 so that the next thread placed in this slot can be joined or detached.
    __atomic_store_n(&record.released, 0, __ATOMIC_RELAXED);
    memset(record.file, 0, sizeof(record.file));
    memset(record.name, 0, sizeof(record.name));
    record.line = 0;
    memset(&record.attr, 0, sizeof(record.attr));
}

// The checks of join and detach: started, id in range, record in use.
__DEV_PTHREAD_LIST* Lookup(long id, const DevSrcPos& at) {
    if (!Initialised()) {
        DEV_LOG_AT(at, DEV_LOG_ERROR, "NOT INIT");
        return nullptr;
    }
    if (!DevRegistry_IdValid(id, DEV_PTHREAD_NUM_MAX)) {
        DEV_LOG_AT(at, DEV_LOG_ERROR, "pthread id err");
        return nullptr;
    }
    if (!DevRecord_InUse(gThreads[id])) {
        DEV_LOG_AT(at, DEV_LOG_ERROR, "pthread En err=%li", id);
        return nullptr;
    }
    return &gThreads[id];
}

// Claims the handle for one join or detach; false when it was released already.
bool ClaimHandle(__DEV_PTHREAD_LIST& record) {
    uint32_t expected = 0;
    // The first caller turns 0 into 1 and goes on; a second finds 1 and gets false. The strong
    // form is used, as a spurious failure would refuse a valid join.
    return __atomic_compare_exchange_n(&record.released, &expected, 1, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_RELAXED);
}

// Undoes the claim after the pthread call failed, so the handle can be joined or detached later.
void UnclaimHandle(__DEV_PTHREAD_LIST& record) {
    __atomic_store_n(&record.released, 0, __ATOMIC_RELEASE);
}

}  // namespace

long DevPthread_Init() {
    if (Initialised()) return 0;
    Device->mutex->Create(&gMutexId, DEV_TRACE("m_mutex_Id"));
    Device->mutex->Lock(gMutexId);
    for (__DEV_PTHREAD_LIST& record : gThreads) ClearRecord(record);
    __atomic_store_n(&gInitialised, 1, __ATOMIC_RELEASE);
    Device->mutex->Unlock(gMutexId);
    return 0;
}

// Drops the records only: threads still running are neither stopped nor joined.
long DevPthread_Deinit() {
    if (!Initialised()) return 0;
    Device->mutex->Lock(gMutexId);
    size_t live = DevRegistry_CountLive(gThreads);
    // Unlocked here because Report and Destroy each lock gMutexId themselves.
    Device->mutex->Unlock(gMutexId);
    if (live > 0) Device->pthread->Report();
    DevRegistry_DestroyAll<DEV_PTHREAD_NUM_MAX>(Device->pthread->Destroy);
    Device->mutex->Lock(gMutexId);
    // Cleared under the mutex, so a Create that was waiting for it sees the stop in its second
    // check.
    __atomic_store_n(&gInitialised, 0, __ATOMIC_RELEASE);
    for (__DEV_PTHREAD_LIST& record : gThreads) ClearRecord(record);
    Device->mutex->Unlock(gMutexId);
    // Destroyed last: the sweep and the clearing above still need it.
    Device->mutex->Destroy(&gMutexId);
    return 0;
}

long DevPthread_Create(long* id, DevPthread_Routine routine, void* argument, char const* file,
                       unsigned int line, unsigned long, unsigned long, char const* name) {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    if (id == nullptr) {
        DEV_LOGE("pthread id err");
        return -1;
    }
    if (routine == nullptr) {
        DEV_LOGE("Create ID err");
        return -1;
    }
    Device->mutex->Lock(gMutexId);
    // Checked again because Deinit may have run between the first check and getting the mutex.
    if (!Initialised()) {
        DEV_LOGE("Mutex Init err");
        Device->mutex->Unlock(gMutexId);
        DEV_LOGE("Create ID err");
        return -1;
    }
    if (!DevRegistry_CheckCreate(gThreads, id, DEV_HERE)) {
        Device->mutex->Unlock(gMutexId);
        return -1;  // double Create: the existing thread keeps its record
    }
    long slot = DevRegistry_FreeSlot(gThreads);
    if (slot != 0) {
        __DEV_PTHREAD_LIST& record = gThreads[slot];
        bool haveAttr = pthread_attr_init(&record.attr) == 0;
        // Not fatal: the thread is then started with a null attribute pointer, which means the
        // default attributes.
        if (!haveAttr) DEV_LOGE("pthread_attr_init");
        pthread_t handle{};
        // The new thread may run before the lines below do, so its routine cannot count on *id
        // being written or on DevPthread_Self finding its record yet.
        int error = pthread_create(&handle, haveAttr ? &record.attr : nullptr, routine, argument);
        // An all-zero handle counts as a failure too, since that is the value a cleared record
        // holds.
        if (error != 0 || handle == pthread_t{}) {
            if (haveAttr) pthread_attr_destroy(&record.attr);
            ClearRecord(record);
            DEV_LOGE("Create ID err");
            Device->mutex->Unlock(gMutexId);
            return -1;
        }
        *id = slot;
        __atomic_store_n(&record.thread, handle, __ATOMIC_RELAXED);
        DevRecord_SetTrace(record, id, file, line, name);
        // Stored after the handle and the trace, because readers without the mutex test inUse
        // before they use the record.
        __atomic_store_n(&record.inUse, 1, __ATOMIC_RELEASE);
    }
    Device->mutex->Unlock(gMutexId);
    if (slot == 0) {
        DEV_LOGE("Create ID err");
        return -1;
    }
    return 0;
}

// Join or detach the thread first: the handle is lost with the record, and Lookup then refuses the
// id. A bad id is logged but still returns 0; -1 means the module is not started.
long DevPthread_Destroy(long* id) {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    Device->mutex->Lock(gMutexId);
    if (id == nullptr || !DevRegistry_IdValid(*id, DEV_PTHREAD_NUM_MAX)) {
        DEV_LOGE("pthread id err");
    } else if (gThreads[*id].pId != nullptr) {
        __DEV_PTHREAD_LIST& record = gThreads[*id];
        if (!DevRegistry_IdValid(*record.pId, DEV_PTHREAD_NUM_MAX)) {
            DEV_LOGE("pthread id err");
        } else {
            pthread_attr_destroy(&record.attr);
            ClearRecord(record);
            *id = 0;
        }
    }
    Device->mutex->Unlock(gMutexId);
    return 0;
}

long DevPthread_Exit(void* result) {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    // Does not return. Cleanup handlers still pushed run first, which is why the pool's worker
    // pops its own before it calls Exit.
    pthread_exit(result);
}

// Blocks until the thread ends, without holding gMutexId, so others can create and destroy
// meanwhile. The record stays in use afterwards until Destroy.
long DevPthread_Join(long id, void**) {
    __DEV_PTHREAD_LIST* record = Lookup(id, DEV_HERE);
    if (record == nullptr) return -1;
    if (!ClaimHandle(*record)) {
        DEV_LOGE("pthread_join err");
        return -1;
    }
    void* discarded = nullptr;
    if (pthread_join(HandleOf(*record), &discarded) != 0) {
        UnclaimHandle(*record);
        DEV_LOGE("pthread_join err");
        return -1;
    }
    return 0;
}

long DevPthread_Detach(long id) {
    __DEV_PTHREAD_LIST* record = Lookup(id, DEV_HERE);
    if (record == nullptr) return -1;
    // A handle already joined or detached gives EINVAL, while an id that Lookup refuses gives -1.
    if (!ClaimHandle(*record)) return EINVAL;
    int result = pthread_detach(HandleOf(*record));
    if (result != 0) UnclaimHandle(*record);
    return result;
}

// Nonzero when both ids name the same thread, 0 when not. The error value -1 is nonzero too, so a
// plain truth test would take an error for a match.
long DevPthread_Equal(long first, long second) {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    const long ids[] = {first, second};
    for (long id : ids) {
        if (!DevRegistry_IdValid(id, DEV_PTHREAD_NUM_MAX)) {
            DEV_LOGE("pthread id err");
            return -1;
        }
        if (!DevRecord_InUse(gThreads[id])) {
            DEV_LOGE("pthread En err=%li", id);
            return -1;
        }
    }
    return pthread_equal(HandleOf(gThreads[first]), HandleOf(gThreads[second]));
}

// Returns 0 for a thread without a record here, such as the main thread.
long DevPthread_Self() {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    const pthread_t self = pthread_self();
    long found = 0;
    for (long i = 0; i < DEV_PTHREAD_NUM_MAX; i++) {
        const __DEV_PTHREAD_LIST& record = gThreads[i];
        if (!DevRecord_InUse(record)) continue;
        if (__atomic_load_n(&record.pId, __ATOMIC_RELAXED) == nullptr) continue;
        // The scan goes on after a match, so the highest id wins: matches in slots 3 and 9 give 9.
        // Two can match when a joined thread's record was kept and the system reused its handle.
        if (pthread_equal(HandleOf(record), self)) found = i;
    }
    return found;
}

long DevPthread_Event_Create() {
    if (!Initialised()) DEV_LOGE("NOT INIT");
    return -1;
}

long DevPthread_Event_Send(long, unsigned int) {
    if (!Initialised()) DEV_LOGE("NOT INIT");
    return -1;
}

long DevPthread_Event_Wait(long, unsigned int, long) {
    if (!Initialised()) DEV_LOGE("NOT INIT");
    return -1;
}

long DevPthread_Report() {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    DevRegistry_Banner(DEV_HERE, "PTHREAD", true);
    // Held over the whole loop so that no record is filled or cleared while its line is being
    // logged.
    Device->mutex->Lock(gMutexId);
    for (size_t i = 0; i < DEV_PTHREAD_NUM_MAX; i++) {
        const __DEV_PTHREAD_LIST& record = gThreads[i];
        if (!DevRecord_Live(record)) continue;
        DEV_LOGI("[---PTHREAD " DEV_RECORD_FMT "PTHREAD[%p]ATTR[%p]---]",
                 DEV_RECORD_ARGS(i, record), reinterpret_cast<void*>(HandleOf(record)),
                 static_cast<const void*>(&record.attr));
    }
    Device->mutex->Unlock(gMutexId);
    DevRegistry_Banner(DEV_HERE, "PTHREAD", false);
    return 0;
}

// Filled by position: Init, Deinit, Self, Event_Create and Report share one type, so the compiler
// would not notice a swap.
const __DEV_PTHREAD m_dev_pthread = {
    DevPthread_Init,   DevPthread_Deinit,       DevPthread_Create,     DevPthread_Destroy,
    DevPthread_Exit,   DevPthread_Join,         DevPthread_Detach,     DevPthread_Equal,
    DevPthread_Self,   DevPthread_Event_Create, DevPthread_Event_Send, DevPthread_Event_Wait,
    DevPthread_Report,
};
