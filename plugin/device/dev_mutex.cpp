/*
 * Keeps POSIX mutexes in a fixed table and hands out the slot number as the id that callers lock
 * by. Init clears the table and sets gInitialised, Create fills a free slot, Lookup turns an id
 * back into its record for lock, unlock, trylock and the getter, and Destroy clears the slot for
 * reuse. gModuleLock guards changes to the table, but Lookup reads it without that lock, so a
 * mutex must not be destroyed while another thread may still use its id. Unless Enabled holds,
 * every call but Report and the getter returns 0 and does nothing.
 */
#include "dev_mutex.h"

#include <string.h>

#include "dev_registry.h"
#include "device.h"

namespace {

struct __DEV_MUTEX_LIST : __DEV_RECORD {
    uint32_t locked;  // 1 after lock or trylock, 0 after unlock
    pthread_mutex_t mutex;
};

__DEV_MUTEX_LIST gMutexes[DEV_MUTEX_NUM_MAX];
// The registry's own lock is a plain POSIX mutex: nothing beneath it to register with.
pthread_mutex_t gModuleLock = PTHREAD_MUTEX_INITIALIZER;
uint8_t gInitialised = 0;

bool Enabled() { return DevSettings_Int(DEV_SETTINGS_SDK_PTHREAD_SUPPORT) == 1; }

// The acquire load pairs with the release store in Init: a thread that reads 1 also sees the
// cleared table.
bool Initialised() { return __atomic_load_n(&gInitialised, __ATOMIC_ACQUIRE) != 0; }

// The checks of lock, unlock, trylock and the getter; null when id is unusable.
__DEV_MUTEX_LIST* Lookup(long id, const DevSrcPos& at, bool withIdInLine) {
    if (!Initialised()) {
        DEV_LOG_AT(at, DEV_LOG_ERROR, "Mutex Init err");
        return nullptr;
    }
    if (!DevRegistry_IdValid(id, DEV_MUTEX_NUM_MAX)) {
        DEV_LOG_AT(at, DEV_LOG_ERROR, "Mutex id err");
        return nullptr;
    }
    if (!DevRecord_InUse(gMutexes[id])) {
        if (withIdInLine) {
            DEV_LOG_AT(at, DEV_LOG_ERROR, "Mutex En err=%li", id);
        } else {
            DEV_LOG_AT(at, DEV_LOG_ERROR, "Mutex En err");
        }
        return nullptr;
    }
    return &gMutexes[id];
}

}  // namespace

long DevMutex_Init() {
    if (!Enabled() || Initialised()) return 0;
    pthread_mutex_lock(&gModuleLock);
    memset(gMutexes, 0, sizeof(gMutexes));
    __atomic_store_n(&gInitialised, 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&gModuleLock);
    return 0;
}

long DevMutex_Deinit() {
    if (!Enabled() || !Initialised()) return 0;
    pthread_mutex_lock(&gModuleLock);
    size_t live = DevRegistry_CountLive(gMutexes);
    // Let go before Report and Destroy, which take gModuleLock themselves: a plain mutex locked
    // twice by one thread would block on itself.
    pthread_mutex_unlock(&gModuleLock);
    if (live > 0) DevMutex_Report();
    DevRegistry_DestroyAll<DEV_MUTEX_NUM_MAX>(DevMutex_Destroy);
    pthread_mutex_lock(&gModuleLock);
    __atomic_store_n(&gInitialised, 0, __ATOMIC_RELEASE);
    memset(gMutexes, 0, sizeof(gMutexes));
    pthread_mutex_unlock(&gModuleLock);
    return 0;
}

long DevMutex_Create(long* id, char const* file, unsigned int line, unsigned long,
                     unsigned long, char const* name) {
    if (!Enabled()) return 0;
    if (id == nullptr) {
        DEV_LOGE("Mutex id err");
        return -1;
    }
    long result = -1;
    long slot = 0;
    pthread_mutex_lock(&gModuleLock);
    if (!Initialised()) {
        DEV_LOGE("Mutex Init err");
    } else if (DevRegistry_CheckCreate(gMutexes, id, DEV_HERE)) {
        slot = DevRegistry_FreeSlot(gMutexes);
        // Slot 0 stands for "none free" and is never given out, so the 256 entries hold at most
        // 255 mutexes.
        if (slot != 0) {
            __DEV_MUTEX_LIST& record = gMutexes[slot];
            int error = pthread_mutex_init(&record.mutex, nullptr);
            if (error != 0) {
                DEV_LOGE("Mutex Create  err");
                result = error;
                slot = 0;
            } else {
                *id = slot;
                DevRecord_SetTrace(record, id, file, line, name);
                record.locked = 0;
                // Set last and with release order, because Lookup reads the record without
                // gModuleLock.
                __atomic_store_n(&record.inUse, 1, __ATOMIC_RELEASE);
                result = 0;
            }
        }
    } else {
        pthread_mutex_unlock(&gModuleLock);
        return -1;  // double Create: the existing mutex stays
    }
    pthread_mutex_unlock(&gModuleLock);
    if (slot == 0) {
        DEV_LOGE("The number of locks is not enough, please increase DEV_MUTEX_NUM_MAX");
    }
    return result;
}

// Returns 0 on every path, a bad id included, so the result does not tell whether a mutex was
// destroyed.
long DevMutex_Destroy(long* id) {
    if (!Enabled()) return 0;
    pthread_mutex_lock(&gModuleLock);
    if (!Initialised()) {
        DEV_LOGE("Mutex Init err");
    } else if (id == nullptr || !DevRegistry_IdValid(*id, DEV_MUTEX_NUM_MAX)) {
        DEV_LOGE("Mutex id err");
    } else if (gMutexes[*id].pId != nullptr) {
        __DEV_MUTEX_LIST& record = gMutexes[*id];
        if (!DevRegistry_IdValid(*record.pId, DEV_MUTEX_NUM_MAX)) {
            DEV_LOGE("Mutex id err");
        } else {
            pthread_mutex_destroy(&record.mutex);
            // Clears pId and inUse with the rest: the slot is free again, and Lookup refuses the
            // old id until Create refills it.
            memset(&record, 0, sizeof(record));
            *id = 0;
        }
    }
    pthread_mutex_unlock(&gModuleLock);
    return 0;
}

long DevMutex_Lock(long id) {
    if (!Enabled()) return 0;
    __DEV_MUTEX_LIST* record = Lookup(id, DEV_HERE, true);
    if (record == nullptr) return -1;
    int result = pthread_mutex_lock(&record->mutex);
    __atomic_store_n(&record->locked, 1, __ATOMIC_RELAXED);
    return result;
}

long DevMutex_Unlock(long id) {
    if (!Enabled()) return 0;
    __DEV_MUTEX_LIST* record = Lookup(id, DEV_HERE, true);
    if (record == nullptr) return -1;
    // Cleared while the mutex is still held. After the unlock, the next owner may already have
    // stored its 1, and this 0 would overwrite it.
    __atomic_store_n(&record->locked, 0, __ATOMIC_RELAXED);
    return pthread_mutex_unlock(&record->mutex);
}

long DevMutex_Trylock(long id) {
    if (!Enabled()) return 0;
    __DEV_MUTEX_LIST* record = Lookup(id, DEV_HERE, false);
    if (record == nullptr) return -1;
    int result = pthread_mutex_trylock(&record->mutex);
    // When another thread holds the mutex, the result is EBUSY, not -1, and locked keeps the value
    // its holder gave it.
    if (result == 0) __atomic_store_n(&record->locked, 1, __ATOMIC_RELAXED);
    return result;
}

long DevMutex_Report() {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    DevRegistry_Banner(DEV_HERE, "MUTEX", true);
    pthread_mutex_lock(&gModuleLock);
    for (size_t i = 0; i < DEV_MUTEX_NUM_MAX; i++) {
        const __DEV_MUTEX_LIST& record = gMutexes[i];
        if (!DevRecord_Live(record)) continue;
        // locked is loaded atomically because lock and unlock change it without gModuleLock.
        DEV_LOGI("[---MUTEX " DEV_RECORD_FMT "MUTEX[%p]LOCKED[%d]---]", DEV_RECORD_ARGS(i, record),
                 static_cast<const void*>(&record.mutex),
                 static_cast<int>(__atomic_load_n(&record.locked, __ATOMIC_RELAXED)));
    }
    pthread_mutex_unlock(&gModuleLock);
    DevRegistry_Banner(DEV_HERE, "MUTEX", false);
    return 0;
}

// Gives the raw mutex for calls such as pthread_cond_wait, which releases and retakes it without
// touching locked. Null when Lookup refuses the id.
pthread_mutex_t* DevMutex_Geter(long id) {
    __DEV_MUTEX_LIST* record = Lookup(id, DEV_HERE, false);
    return record ? &record->mutex : nullptr;
}

// Filled by position, so the order must follow the struct: Lock, Unlock and Trylock share one
// type, and a swap would still compile.
const __DEV_MUTEX m_dev_mutex = {
    DevMutex_Init,   DevMutex_Deinit, DevMutex_Create,  DevMutex_Destroy, DevMutex_Lock,
    DevMutex_Unlock, DevMutex_Trylock, DevMutex_Report, DevMutex_Geter,
};
