/*
 * Keeps a table of byte ring buffers that callers address by a numeric id. Each ring is meant for
 * one producer and one consumer: the producer copies bytes in at the write index, the consumer
 * copies them out at the read index, and the shared count tells each side how far it may go.
 * Either side can also reserve a region, work on it in place and commit it with the matching Mark
 * call. The module lock covers creating, destroying and reporting, while reads and writes skip it,
 * so both sides must have stopped before a queue is destroyed. Init has to come before other
 * calls.
 */
#include "dev_queue.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "dev_registry.h"
#include "device.h"

namespace {

// The count is 32 bits wide; no queue may hold more.
constexpr long kCapacityMax = INT32_MAX;

// The stored bytes start at readIndex and run for count bytes, wrapping at capacity. Both indexes
// stay below capacity, so equal indexes can mean empty or full, and the count decides which.
struct __DEV_QUEUE_LIST : __DEV_RECORD {
    long created = 0;  // creation time in ms
    unsigned char* storage = nullptr;
    long capacity = 0;
    // The only field both sides change. Its read-modify-writes order the
    // bytes: a side copies, then updates the count, and the other side
    // touches those bytes only after it has seen the new count.
    std::atomic<int32_t> count{0};
    // Producer fields and consumer fields on cache lines of their own. The
    // indexes are atomic only because queries and the report read them from
    // the other side; each is moved by its owner alone.
    alignas(64) std::atomic<uint64_t> writeIndex{0};
    // Length of the region GetWritePtr has handed out and MarkWriteDone has not yet committed; 0
    // means no reservation. It is not atomic, so apart from a reset only the producer may touch
    // it.
    uint64_t pendingWrite = 0;
    alignas(64) std::atomic<uint64_t> readIndex{0};
    // The consumer's counterpart: bytes lent out by GetReadPtr that still belong to the stored
    // count until MarkReadDone.
    uint64_t pendingRead = 0;
};

// The index into this table is the queue id. Create takes slot 0 as the sign that no slot is free,
// so 0 is not handed out as an id.
__DEV_QUEUE_LIST* gQueues[DEV_QUEUE_NUM_MAX];
long gModuleLock = 0;  // mutex registry id
uint8_t gInitialised = 0;

// The acquire load pairs with the release store in Init: a caller that sees 1 also sees the mutex
// id and the cleared table.
bool Initialised() {
    return __atomic_load_n(&gInitialised, __ATOMIC_ACQUIRE) != 0;
}

void LockModule() {
    Device->mutex->Lock(gModuleLock);
}
void UnlockModule() {
    Device->mutex->Unlock(gModuleLock);
}

// The position comes from the public function, so the log points there and not at this shared
// helper.
bool CheckInit(const DevSrcPos& at) {
    if (Initialised()) return true;
    DEV_LOG_AT(at, DEV_LOG_ERROR, "Queue Init err");
    return false;
}

// The range check comes before the table is indexed, so a bad id ends in the same logged nullptr
// as an empty slot.
__DEV_QUEUE_LIST* Find(long id, const DevSrcPos& at) {
    __DEV_QUEUE_LIST* queue =
        DevRegistry_IdValid(id, DEV_QUEUE_NUM_MAX) ? DevRegistry_Get(gQueues[id]) : nullptr;
    if (queue == nullptr) DEV_LOG_AT(at, DEV_LOG_ERROR, "Queue list err");
    return queue;
}

__DEV_QUEUE_LIST* Lookup(long id, const DevSrcPos& at) {
    return CheckInit(at) ? Find(id, at) : nullptr;
}

// One subtraction is enough because index is below capacity and n is at most capacity. With
// capacity 10, index 8 and n 5, the sum 13 becomes 3; a sum of exactly 10 becomes 0.
uint64_t Advance(const __DEV_QUEUE_LIST& queue, uint64_t index, uint64_t n) {
    index += n;
    const uint64_t capacity = static_cast<uint64_t>(queue.capacity);
    return index >= capacity ? index - capacity : index;
}

// A run that meets the end of the storage goes on at its start, so that an
// operation whose size does not divide the capacity stays inside the storage.
void CopyIn(const __DEV_QUEUE_LIST& queue, uint64_t index, const void* data, uint64_t n) {
    // Bytes left before the end of the storage. With capacity 10, index 8 and n 5, first is 2: two
    // bytes go to 8 and 9, the other three to 0 through 2.
    const uint64_t first = static_cast<uint64_t>(queue.capacity) - index;
    if (n <= first) {
        memcpy(queue.storage + index, data, n);
        return;
    }
    memcpy(queue.storage + index, data, first);
    memcpy(queue.storage, static_cast<const unsigned char*>(data) + first, n - first);
}

void CopyOut(const __DEV_QUEUE_LIST& queue, uint64_t index, void* data, uint64_t n) {
    const uint64_t first = static_cast<uint64_t>(queue.capacity) - index;
    if (n <= first) {
        memcpy(data, queue.storage + index, n);
        return;
    }
    memcpy(data, queue.storage + index, first);
    memcpy(static_cast<unsigned char*>(data) + first, queue.storage, n - first);
}

// For the producer this is a lower bound, since the consumer can only lower the count meanwhile. A
// write that passes the check therefore still fits when it copies.
long FreeSpace(const __DEV_QUEUE_LIST& queue) {
    return queue.capacity - queue.count.load();
}

// The producer's step; the caller has checked that n bytes are free.
void Produce(__DEV_QUEUE_LIST& queue, const void* data, uint64_t n) {
    const uint64_t index = queue.writeIndex.load(std::memory_order_relaxed);
    CopyIn(queue, index, data, n);
    queue.writeIndex.store(Advance(queue, index, n), std::memory_order_relaxed);
    // Must stay after the copy: once the count rises, the consumer may read these bytes.
    queue.count.fetch_add(static_cast<int32_t>(n));
}

// The consumer's step; the caller has checked that n bytes are stored.
void Consume(__DEV_QUEUE_LIST& queue, void* data, uint64_t n) {
    const uint64_t index = queue.readIndex.load(std::memory_order_relaxed);
    CopyOut(queue, index, data, n);
    queue.readIndex.store(Advance(queue, index, n), std::memory_order_relaxed);
    // Must stay after the copy out: once the count falls, the producer may overwrite these bytes.
    queue.count.fetch_sub(static_cast<int32_t>(n));
}

// Stores all bytes of the value or none; a full queue gives -1 without a log line. The bytes go in
// as they lie in memory, with no length or type mark, so the reader has to use the same widths in
// the same order. A value may straddle the end of the storage, as it is copied bytewise.
template <class T>
long WriteValue(long id, T value, const DevSrcPos& at) {
    __DEV_QUEUE_LIST* queue = Lookup(id, at);
    if (queue == nullptr) return -1;
    if (FreeSpace(*queue) < static_cast<long>(sizeof(T))) return -1;
    Produce(*queue, &value, sizeof(T));
    return 0;
}

// Takes a whole value or nothing: with 3 bytes stored, a 4-byte read returns -1 and leaves both
// the queue and *value as they were. A null pointer gives -2, which sets it apart from the other
// failures.
template <class T>
long ReadValue(long id, T* value, const DevSrcPos& at) {
    if (!CheckInit(at)) return -1;
    if (value == nullptr) {
        DEV_LOG_AT(at, DEV_LOG_ERROR, "Queue arg err");
        return -2;
    }
    __DEV_QUEUE_LIST* queue = Find(id, at);
    if (queue == nullptr) return -1;
    if (queue->count.load() < static_cast<int32_t>(sizeof(T))) return -1;
    Consume(*queue, value, sizeof(T));
    return 0;
}

// Rewrites the fields of both sides, so neither may be active during the call. Open reservations
// are dropped too, and a later Mark call then returns DEV_QUEUE_NOT_RESERVED.
void Reset(__DEV_QUEUE_LIST& queue) {
    queue.count.store(0);
    queue.writeIndex.store(0, std::memory_order_relaxed);
    queue.readIndex.store(0, std::memory_order_relaxed);
    queue.pendingWrite = 0;
    queue.pendingRead = 0;
    memset(queue.storage, 0, static_cast<size_t>(queue.capacity));
}

// Returns a queue with storage, or nullptr with nothing left allocated. The size must already be
// checked. The storage is not cleared here, which is harmless to readers because the count starts
// at 0.
__DEV_QUEUE_LIST* NewQueue(long size) {
    __DEV_QUEUE_LIST* queue = new (std::nothrow) __DEV_QUEUE_LIST();
    if (queue == nullptr) {
        DEV_LOGE("Queue malloc err");
        return nullptr;
    }
    queue->capacity = size;
    queue->storage = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
    if (queue->storage == nullptr) {
        DEV_LOGE("Queue Malloc err");
        delete queue;
        return nullptr;
    }
    return queue;
}

}  // namespace

long DevQueue_Init() {
    if (Initialised()) return 0;
    if (Device->mutex->Create(&gModuleLock, DEV_TRACE("m_mutex_Id")) != 0) {
        DEV_LOGE("Mutex Create  err");
        return 0;
    }
    for (__DEV_QUEUE_LIST*& slot : gQueues)
        DevRegistry_Put(slot, static_cast<__DEV_QUEUE_LIST*>(nullptr));
    // Set last, so that no caller gets past the check before the mutex exists and the slots are
    // empty.
    __atomic_store_n(&gInitialised, 1, __ATOMIC_RELEASE);
    return 0;
}

long DevQueue_Deinit() {
    if (!Initialised()) return 0;
    LockModule();
    const size_t live = DevRegistry_CountLive(gQueues);
    // Released before the next steps because Report and Destroy each take the module lock
    // themselves. Queues still alive are reported first, while their records exist.
    UnlockModule();
    if (live > 0) Device->queue->Report();
    DevRegistry_DestroyAll<DEV_QUEUE_NUM_MAX>(Device->queue->Destroy);
    LockModule();
    __atomic_store_n(&gInitialised, 0, __ATOMIC_RELEASE);
    for (__DEV_QUEUE_LIST*& slot : gQueues)
        DevRegistry_Put(slot, static_cast<__DEV_QUEUE_LIST*>(nullptr));
    UnlockModule();
    Device->mutex->Destroy(&gModuleLock);
    return 0;
}

long DevQueue_Create(long* id, long size, const char* file, unsigned int line, unsigned long,
                     unsigned long, const char* name) {
    if (!Initialised()) {
        DEV_LOGE("Queue Init err");
        return 0;
    }
    // The upper bound keeps every count and every length cast to int32_t within range.
    if (id == nullptr || size < 1 || size > kCapacityMax) {
        DEV_LOGE("Queue arg err");
        DEV_LOGE("Create ID err");
        return -1;
    }
    LockModule();
    if (!DevRegistry_CheckCreate(gQueues, id, DEV_HERE)) {
        UnlockModule();
        return -1;  // double Create: the existing queue and *id stay
    }
    __DEV_QUEUE_LIST* queue = nullptr;
    const long slot = DevRegistry_FreeSlot(gQueues);
    if (slot == 0) {
        DEV_LOGE("Queue Insufficient quantity");
    } else {
        queue = NewQueue(size);
    }
    // The slot is filled only after the record is complete, because lookups read the table without
    // the module lock.
    if (queue != nullptr) {
        DevRecord_SetTrace(*queue, id, file, line, name);
        queue->created = Device->time->GetTimestampMs();
        queue->inUse = 1;
        DevRegistry_Put(gQueues[slot], queue);
        *id = slot;
    }
    UnlockModule();
    if (queue == nullptr) {
        DEV_LOGE("Create ID err");
        return -1;
    }
    return 0;
}

// Once the id has passed the range check, *id is set to 0 even if its slot was empty and the
// result is -1.
long DevQueue_Destroy(long* id) {
    if (!Initialised()) return 0;
    if (id == nullptr) {
        DEV_LOGE("Msg id err");
        return -1;
    }
    if (!DevRegistry_IdValid(*id, DEV_QUEUE_NUM_MAX)) {
        DEV_LOGE("Msg Id err");
        return -1;
    }
    long result = -1;
    LockModule();
    __DEV_QUEUE_LIST* queue = DevRegistry_Get(gQueues[*id]);
    if (queue != nullptr && queue->pId != nullptr) {
        // The slot is emptied before the memory is freed, so later lookups no longer find the
        // queue. A side that already holds the pointer is not held back by this.
        DevRegistry_Put(gQueues[*id], static_cast<__DEV_QUEUE_LIST*>(nullptr));
        Reset(*queue);
        free(queue->storage);
        delete queue;
        result = 0;
    }
    *id = 0;
    UnlockModule();
    return result;
}

long DevQueue_Write8Bit(long id, unsigned char value) {
    return WriteValue(id, value, DEV_HERE);
}
long DevQueue_Write16Bit(long id, unsigned short value) {
    return WriteValue(id, value, DEV_HERE);
}
long DevQueue_Write32Bit(long id, unsigned int value) {
    return WriteValue(id, value, DEV_HERE);
}
long DevQueue_Write64Bit(long id, unsigned long value) {
    return WriteValue(id, value, DEV_HERE);
}

// Writes all of the data or nothing and returns the bytes written, so 0 stands for a full queue, a
// failed lookup or a zero length; bad arguments give -2.
long DevQueue_Write(long id, unsigned char* data, long length) {
    if (!CheckInit(DEV_HERE)) return 0;
    if (data == nullptr || length < 0) {
        DEV_LOGE("Queue arg err");
        return -2;
    }
    __DEV_QUEUE_LIST* queue = Find(id, DEV_HERE);
    if (queue == nullptr) return 0;
    if (queue->storage == nullptr) {
        DEV_LOGE("Queue data err");
        return 0;
    }
    if (FreeSpace(*queue) < length) {
        DEV_LOGE("Queue Buffer is full");
        return 0;
    }
    Produce(*queue, data, static_cast<uint64_t>(length));
    return length;
}

long DevQueue_Read8Bit(long id, unsigned char* value) {
    return ReadValue(id, value, DEV_HERE);
}
long DevQueue_Read16Bit(long id, unsigned short* value) {
    return ReadValue(id, value, DEV_HERE);
}
long DevQueue_Read32Bit(long id, unsigned int* value) {
    return ReadValue(id, value, DEV_HERE);
}
long DevQueue_Read64Bit(long id, unsigned long* value) {
    return ReadValue(id, value, DEV_HERE);
}

// Unlike the fixed-width reads, this one accepts a short result: asked for 8 bytes with 3 stored,
// it logs, copies 3 and returns 3.
long DevQueue_Read(long id, unsigned char* data, long length) {
    if (!CheckInit(DEV_HERE)) return 0;
    if (data == nullptr || length < 0) {
        DEV_LOGE("Queue arg err");
        return 0;
    }
    __DEV_QUEUE_LIST* queue = Find(id, DEV_HERE);
    if (queue == nullptr) return 0;
    if (queue->storage == nullptr) {
        DEV_LOGE("Queue data err");
        return 0;
    }
    // Loaded once and used for both the check and the length. The producer can only raise the
    // count meanwhile, so n bytes stay available.
    const long count = queue->count.load();
    if (count == 0) {
        DEV_LOGE("Queue Buffer is Empty");
        return 0;
    }
    long n = length;
    if (count < length) {
        DEV_LOGE("The buffer is not enough to read size[%ld:%ld]", length, count);
        n = count;
    }
    Consume(*queue, data, static_cast<uint64_t>(n));
    return n;
}

// A failed lookup counts as empty here and as full in DevQueue_Full, so a caller polling either
// one sees nothing to do.
long DevQueue_Empty(long id) {
    const __DEV_QUEUE_LIST* queue = Lookup(id, DEV_HERE);
    if (queue == nullptr) return 1;
    return queue->count.load() == 0 ? 1 : 0;
}

long DevQueue_Count(long id) {
    const __DEV_QUEUE_LIST* queue = Lookup(id, DEV_HERE);
    return queue == nullptr ? 0 : queue->count.load();
}

long DevQueue_Available(long id) {
    const __DEV_QUEUE_LIST* queue = Lookup(id, DEV_HERE);
    if (queue == nullptr) return 0;
    const long space = FreeSpace(*queue);
    return space > 0 ? space : 0;
}

long DevQueue_ContigAvailable(long id) {
    const __DEV_QUEUE_LIST* queue = Lookup(id, DEV_HERE);
    if (queue == nullptr) return 0;
    const long write = static_cast<long>(queue->writeIndex.load(std::memory_order_relaxed));
    const long read = static_cast<long>(queue->readIndex.load(std::memory_order_relaxed));
    // The free bytes form two runs, one from write to the end and one from 0 to read, and the
    // longer is returned. With capacity 10, write 7 and read 4, the runs are 3 and 4, giving 4.
    if (write > read) {
        const long tail = queue->capacity - write;
        return tail > read ? tail : read;
    }
    // Equal indexes occur both when empty and when full; the count gives the capacity in the first
    // case and 0 in the second.
    if (write == read) return FreeSpace(*queue);
    return read - write;
}

long DevQueue_Full(long id) {
    const __DEV_QUEUE_LIST* queue = Lookup(id, DEV_HERE);
    if (queue == nullptr) return 1;
    return queue->count.load() == queue->capacity ? 1 : 0;
}

long DevQueue_Clean(long id) {
    __DEV_QUEUE_LIST* queue = Lookup(id, DEV_HERE);
    if (queue == nullptr) return -1;
    Reset(*queue);
    return 0;
}

// Lends out one unbroken region, the smallest of the space to the end, the free space and wanted.
// With capacity 10, index 8 and an empty queue, wanting 5 yields 2; the rest takes another call
// after MarkWriteDone. While a reservation is open, further calls return 0 and leave *pointer
// alone. The copying writes start at the same index, so the producer must not use them until it
// has committed.
long DevQueue_GetWritePtr(long id, void** pointer, long wanted) {
    __DEV_QUEUE_LIST* queue = Lookup(id, DEV_HERE);
    if (queue == nullptr || pointer == nullptr || queue->pendingWrite != 0) return 0;
    const uint64_t index = queue->writeIndex.load(std::memory_order_relaxed);
    long n = queue->capacity - static_cast<long>(index);
    const long space = FreeSpace(*queue);
    if (space < n) n = space;
    if (wanted < n) n = wanted > 0 ? wanted : 0;
    if (n == 0) {
        *pointer = nullptr;
        return 0;
    }
    queue->pendingWrite = static_cast<uint64_t>(n);
    *pointer = queue->storage + index;
    return n;
}

// Commits the whole reserved length; there is no way to commit less, so the region must be
// completely filled first.
long DevQueue_MarkWriteDone(long id) {
    __DEV_QUEUE_LIST* queue = Lookup(id, DEV_HERE);
    if (queue == nullptr) return -1;
    const uint64_t n = queue->pendingWrite;
    if (n == 0) return DEV_QUEUE_NOT_RESERVED;
    const uint64_t index = queue->writeIndex.load(std::memory_order_relaxed);
    queue->writeIndex.store(Advance(*queue, index, n), std::memory_order_relaxed);
    queue->pendingWrite = 0;
    queue->count.fetch_add(static_cast<int32_t>(n));  // publishes the bytes written in place
    return 0;
}

// Works like GetWritePtr, but is bounded by the stored bytes. The count is unchanged until
// MarkReadDone, which keeps the producer out of the region while the consumer reads it.
long DevQueue_GetReadPtr(long id, void** pointer, long wanted) {
    __DEV_QUEUE_LIST* queue = Lookup(id, DEV_HERE);
    if (queue == nullptr || pointer == nullptr || queue->pendingRead != 0) return 0;
    const uint64_t index = queue->readIndex.load(std::memory_order_relaxed);
    long n = queue->capacity - static_cast<long>(index);
    const long stored = queue->count.load();
    if (stored < n) n = stored;
    if (wanted < n) n = wanted > 0 ? wanted : 0;
    if (n == 0) {
        *pointer = nullptr;
        return 0;
    }
    queue->pendingRead = static_cast<uint64_t>(n);
    *pointer = queue->storage + index;
    return n;
}

// The pointer from GetReadPtr must not be used after this, as the producer may refill the region
// at once.
long DevQueue_MarkReadDone(long id) {
    __DEV_QUEUE_LIST* queue = Lookup(id, DEV_HERE);
    if (queue == nullptr) return -1;
    const uint64_t n = queue->pendingRead;
    if (n == 0) return DEV_QUEUE_NOT_RESERVED;
    const uint64_t index = queue->readIndex.load(std::memory_order_relaxed);
    queue->readIndex.store(Advance(*queue, index, n), std::memory_order_relaxed);
    queue->pendingRead = 0;
    queue->count.fetch_sub(static_cast<int32_t>(n));  // hands the region back to the producer
    return 0;
}

long DevQueue_Report() {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    DevRegistry_Banner(DEV_HERE, "QUEUE", true);
    // Holding the lock keeps Create and Destroy from changing the table during the walk. Producers
    // and consumers carry on, so an index and a count on one line may come from different moments.
    LockModule();
    const long now = Device->time->GetTimestampMs();
    for (size_t i = 0; i < DEV_QUEUE_NUM_MAX; i++) {
        const __DEV_QUEUE_LIST* queue = DevRegistry_Get(gQueues[i]);
        if (queue == nullptr || !DevRecord_Live(*queue) || queue->storage == nullptr) continue;
        // SIZE shows where the next read starts, what is stored, and the capacity.
        DEV_LOGI("[---QUEUE " DEV_RECORD_FMT
                 "TIMESTAMP[%ld]KEEP[%ldMS]DATA[%p]SIZE[%ld/%d/%ld]---]",
                 DEV_RECORD_ARGS(i, *queue), queue->created, now - queue->created,
                 static_cast<const void*>(queue->storage),
                 static_cast<long>(queue->readIndex.load(std::memory_order_relaxed)),
                 static_cast<int>(queue->count.load()), queue->capacity);
    }
    UnlockModule();
    DevRegistry_Banner(DEV_HERE, "QUEUE", false);
    return 0;
}

// The entries are matched by position to the members of __DEV_QUEUE. Swapping two with the same
// signature, such as Empty and Full, would still compile.
const __DEV_QUEUE m_dev_queue = {
    DevQueue_Init,          DevQueue_Deinit,     DevQueue_Create,
    DevQueue_Destroy,       DevQueue_Write8Bit,  DevQueue_Write16Bit,
    DevQueue_Write32Bit,    DevQueue_Write64Bit, DevQueue_Write,
    DevQueue_Read8Bit,      DevQueue_Read16Bit,  DevQueue_Read32Bit,
    DevQueue_Read64Bit,     DevQueue_Read,       DevQueue_Empty,
    DevQueue_Count,         DevQueue_Available,  DevQueue_ContigAvailable,
    DevQueue_Full,          DevQueue_Clean,      DevQueue_GetWritePtr,
    DevQueue_MarkWriteDone, DevQueue_GetReadPtr, DevQueue_MarkReadDone,
    DevQueue_Report,
};
