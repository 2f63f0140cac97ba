// Conventions shared by every registry module: the record head, the creation
// trace, the double-create scan, the report banners and record lines.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dev_log.h"

#define DEV_REGISTRY_TEXT_MAX 256

// The position a shared helper logs under: the module operation that called it.
struct DevSrcPos {
    const char* file;
    const char* func;
    unsigned int line;
};
#define DEV_HERE (DevSrcPos{__FILE__, __func__, static_cast<unsigned int>(__LINE__)})

#define DEV_LOG_AT(at, level, fmt, ...)                                                    \
    DEV_LOG_PRINT_AT((at).file, (at).func, (at).line, level, DEV_LOG_GROUP_DRIFT,          \
                     DevSettings_Tag(), fmt, ##__VA_ARGS__)

// First fields of every registry record; module records derive from it.
struct __DEV_RECORD {
    uint32_t inUse;
    long* pId;  // the creator's id variable
    char file[DEV_REGISTRY_TEXT_MAX];
    char name[DEV_REGISTRY_TEXT_MAX];
    uint32_t line;
};

// A record shows in reports and counts as alive at Deinit.
inline bool DevRecord_Live(const __DEV_RECORD& record) {
    return __atomic_load_n(&record.inUse, __ATOMIC_ACQUIRE) != 0 && record.pId != nullptr;
}

inline bool DevRecord_InUse(const __DEV_RECORD& record) {
    return __atomic_load_n(&record.inUse, __ATOMIC_ACQUIRE) != 0;
}

// Fills the trace fields. bracketed stores file and name as "[%s]".
void DevRecord_SetTrace(__DEV_RECORD& record, long* pId, const char* file, unsigned int line,
                        const char* name, bool bracketed = false);

// Start and end banners of a registry report, module in capitals; tag null
// means the runtime's own tag.
void DevRegistry_Banner(const DevSrcPos& at, const char* module, bool start,
                        const char* tag = nullptr);

// Lowest free slot of 1..count-1, or 0 when the registry is full.
template <class Record, size_t N>
long DevRegistry_FreeSlot(const Record (&table)[N]) {
    for (size_t i = 1; i < N; i++) {
        if (!DevRecord_InUse(table[i])) return static_cast<long>(i);
    }
    return 0;
}

template <class Record, size_t N>
size_t DevRegistry_CountLive(const Record (&table)[N]) {
    size_t live = 0;
    for (size_t i = 0; i < N; i++) live += DevRecord_Live(table[i]) ? 1 : 0;
    return live;
}

// The double-create scan over slots 1..N-1: "double Create" (warning) when
// pId names a live record, "not Destroy err" (error) for each stale one;
// prefix goes before both messages (the detector's "DETECTOR ").
// Returns false when pId names a live record.
template <class Record, size_t N>
bool DevRegistry_CheckCreate(const Record (&table)[N], const long* pId, const DevSrcPos& at,
                             const char* prefix = "") {
    for (size_t i = 1; i < N; i++) {
        if (table[i].pId != pId) continue;
        if (DevRecord_InUse(table[i])) {
            DEV_LOG_AT(at, DEV_LOG_WARN, "%sdouble Create %ld", prefix, static_cast<long>(i));
            return false;
        }
        DEV_LOG_AT(at, DEV_LOG_ERROR, "%snot Destroy err=%ld", prefix, static_cast<long>(i));
    }
    return true;
}

// Registries whose slots point to heap records (a null slot is free). The
// per-object operations read a slot without the module lock, so a record is
// published into its slot with release and looked up with acquire.
template <class Record>
Record* DevRegistry_Get(Record* const& slot) {
    return __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
}

template <class Record>
void DevRegistry_Put(Record*& slot, Record* record) {
    __atomic_store_n(&slot, record, __ATOMIC_RELEASE);
}

template <class Record, size_t N>
long DevRegistry_FreeSlot(Record* const (&table)[N]) {
    for (size_t i = 1; i < N; i++) {
        if (DevRegistry_Get(table[i]) == nullptr) return static_cast<long>(i);
    }
    return 0;
}

template <class Record, size_t N>
size_t DevRegistry_CountLive(Record* const (&table)[N]) {
    size_t live = 0;
    for (size_t i = 0; i < N; i++) {
        const Record* record = DevRegistry_Get(table[i]);
        live += record != nullptr && DevRecord_Live(*record) ? 1 : 0;
    }
    return live;
}

template <class Record, size_t N>
bool DevRegistry_CheckCreate(Record* const (&table)[N], const long* pId, const DevSrcPos& at) {
    for (size_t i = 1; i < N; i++) {
        const Record* record = DevRegistry_Get(table[i]);
        if (record == nullptr || record->pId != pId) continue;
        if (DevRecord_InUse(*record)) {
            DEV_LOG_AT(at, DEV_LOG_WARN, "double Create %ld", static_cast<long>(i));
            return false;
        }
        DEV_LOG_AT(at, DEV_LOG_ERROR, "not Destroy err=%ld", static_cast<long>(i));
    }
    return true;
}

// Destroys slots 1..N-1 one by one through a local id, as Deinit does.
template <size_t N, class DestroyFn>
void DevRegistry_DestroyAll(DestroyFn destroy) {
    for (long i = 1; i < static_cast<long>(N); i++) {
        long id = i;
        destroy(&id);
    }
}

inline bool DevRegistry_IdValid(long id, size_t count) {
    return id >= 1 && id < static_cast<long>(count);
}

// The five common values of a record line: slot + 1, name, file, line, pId.
#define DEV_RECORD_FMT "[%d][%s][%s][%d]pId[%p]"
#define DEV_RECORD_ARGS(index, record)                                               \
    static_cast<int>(index) + 1, (record).name, (record).file,                       \
        static_cast<int>((record).line), static_cast<void*>((record).pId)
