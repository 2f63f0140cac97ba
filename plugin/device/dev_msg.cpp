/*
 * Implements bounded message queues that are addressed by a numeric id. Each queue is a doubly
 * linked chain with its own mutex, while the module lock covers creating, destroying and reporting
 * queues in the gLists array. Write appends a copy of the data, or just the pointer for reference
 * queues, and Read unlinks from the oldest or newest end by the queue's type. Operations that
 * touch the chain go through ListGuard; the simple counts are read without a lock through Peek.
 * Init must come first, and Deinit destroys the queues before it clears the flag.
 */
#include "dev_msg.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "dev_registry.h"
#include "device.h"

namespace {

// The prefix takes 10 characters and the final zero one, which leaves 277 for the name; snprintf
// cuts anything longer.
constexpr size_t kLockNameMax = 288;  // "msgCreate_" and a display name, with its zero

struct __DEV_MSG_NODE {
    long length;
    void* data;  // the module's copy, or the writer's pointer under MSG_TYPE_REFERENCE
    long timestamp;
    __DEV_MSG_NODE* next;      // written after this one
    __DEV_MSG_NODE* previous;  // written before this one
};

// One queue. oldest and newest are both null when it is empty and the same node when it holds one
// message; count always follows the chain under the lock. type holds Enum_MSG_TYPE flags that are
// fixed at creation.
struct __DEV_MSG_LIST : __DEV_RECORD {
    long lock = 0;  // mutex registry id
    long type = 0;
    long maximum = 0;
    // Written under the list's lock; the queries read it without.
    std::atomic<long> count{0};
    __DEV_MSG_NODE* oldest = nullptr;
    __DEV_MSG_NODE* newest = nullptr;

    bool Has(Enum_MSG_TYPE flag) const { return (type & flag) != 0; }
    // Relaxed order is enough because the number stands alone: the chain itself is read only under
    // the lock, and an unlocked query may be out of date by the time it returns.
    long Count() const { return count.load(std::memory_order_relaxed); }
    void SetCount(long value) { count.store(value, std::memory_order_relaxed); }
    // The message Read and Size take next.
    __DEV_MSG_NODE* Next() const { return Has(MSG_TYPE_LIFO) ? newest : oldest; }
};

// The index is the id given to callers. Slot 0 is not handed out, so an id variable of 0 means
// that there is no queue.
__DEV_MSG_LIST* gLists[DEV_MSG_NUM_MAX];
long gModuleLock = 0;  // mutex registry id
uint8_t gInitialised = 0;

bool Initialised() {
    return __atomic_load_n(&gInitialised, __ATOMIC_ACQUIRE) != 0;
}

// The common checks of Write, Read, Try, Size and Clean; holds the list's
// lock for the life of the guard when they pass.
class ListGuard {
  public:
    ListGuard(long id, const DevSrcPos& at) {
        if (!Initialised()) {
            DEV_LOG_AT(at, DEV_LOG_ERROR, "Msg Init err");
        } else if (!DevRegistry_IdValid(id, DEV_MSG_NUM_MAX)) {
            DEV_LOG_AT(at, DEV_LOG_ERROR, "Msg Id err");
        } else if ((mList = DevRegistry_Get(gLists[id])) == nullptr) {
            DEV_LOG_AT(at, DEV_LOG_ERROR, "Msg Message err");
        } else if ((mLockResult = Device->mutex->Lock(mList->lock)) != 0) {
            DEV_LOG_AT(at, DEV_LOG_ERROR, "mutex Lock err");
            // Cleared so that list() reports the failure and the destructor does not unlock a
            // mutex this guard never got.
            mList = nullptr;
        }
    }
    ~ListGuard() {
        if (mList != nullptr) Device->mutex->Unlock(mList->lock);
    }
    // A copy would unlock the same mutex a second time.
    ListGuard(const ListGuard&) = delete;
    ListGuard& operator=(const ListGuard&) = delete;

    __DEV_MSG_LIST* list() const { return mList; }
    // What a failed lock answered; -1 when the checks failed before it.
    long lockResult() const { return mLockResult != 0 ? mLockResult : -1; }

  private:
    __DEV_MSG_LIST* mList = nullptr;
    // Stays 0 both when the lock was taken and when it was never tried, so list() has to be tested
    // before lockResult() says anything.
    long mLockResult = 0;
};

// The checks of the unlocked queries.
const __DEV_MSG_LIST* Peek(long id, const DevSrcPos& at) {
    if (!Initialised()) {
        DEV_LOG_AT(at, DEV_LOG_ERROR, "Msg Init err");
        return nullptr;
    }
    if (!DevRegistry_IdValid(id, DEV_MSG_NUM_MAX)) {
        DEV_LOG_AT(at, DEV_LOG_ERROR, "Msg Id err");
        return nullptr;
    }
    const __DEV_MSG_LIST* list = DevRegistry_Get(gLists[id]);
    if (list == nullptr) DEV_LOG_AT(at, DEV_LOG_ERROR, "Msg list err");
    return list;
}

// Links the node behind the newest one; the caller holds the list's lock. That lock also makes the
// separate load and store of the count sufficient, since no other writer can come between them.
void Append(__DEV_MSG_LIST& list, __DEV_MSG_NODE* node) {
    node->next = nullptr;
    node->previous = list.newest;
    if (list.newest == nullptr) {
        list.oldest = node;
    } else {
        list.newest->next = node;
    }
    list.newest = node;
    list.SetCount(list.Count() + 1);
}

// Unlinks the oldest message, or the newest when newest is set.
__DEV_MSG_NODE* Take(__DEV_MSG_LIST& list, bool newest) {
    __DEV_MSG_NODE* node = newest ? list.newest : list.oldest;
    // With a single message both ends point at it and both must be cleared. Otherwise the new end
    // loses its link to the removed node. The list must not be empty, which the callers make sure
    // of beforehand.
    if (list.oldest == list.newest) {
        list.oldest = nullptr;
        list.newest = nullptr;
    } else if (newest) {
        list.newest = node->previous;
        list.newest->next = nullptr;
    } else {
        list.oldest = node->next;
        list.oldest->previous = nullptr;
    }
    list.SetCount(list.Count() - 1);
    return node;
}

// Under MSG_TYPE_REFERENCE the data still belongs to the writer, so only the node is freed;
// otherwise the copy made by Write goes as well.
void Release(const __DEV_MSG_LIST& list, __DEV_MSG_NODE* node) {
    if (!list.Has(MSG_TYPE_REFERENCE)) free(node->data);
    free(node);
}

// Releases every message; the caller holds the list's lock or owns the list.
void ReleaseAll(__DEV_MSG_LIST& list) {
    __DEV_MSG_NODE* node = list.oldest;
    for (long i = list.Count(); i > 0 && node != nullptr; i--) {
        // Saved first, because Release frees the node that holds the link.
        __DEV_MSG_NODE* next = node->next;
        Release(list, node);
        node = next;
    }
    list.SetCount(0);
    list.oldest = nullptr;
    list.newest = nullptr;
}

// For Destroy and Report, which go on without the lock of a list that has none.
bool LockList(const __DEV_MSG_LIST& list) {
    return list.lock != 0 && Device->mutex->Lock(list.lock) == 0;
}

bool Overlaps(const __DEV_MSG_NODE& node, uintptr_t begin, uintptr_t end) {
    const uintptr_t nodeBegin = reinterpret_cast<uintptr_t>(node.data);
    const uintptr_t nodeEnd = nodeBegin + static_cast<uintptr_t>(node.length);
    return end > nodeBegin && begin <= nodeEnd;
}

// The record and DATA lines of one list; false when the chain is shorter than the count.
bool ReportList(size_t slot, const __DEV_MSG_LIST& list, long now) {
    const long count = list.Count();
    DEV_LOGI("[---MSG  " DEV_RECORD_FMT "TYPE[%ld]COUNT[%ld/%ld]---]", DEV_RECORD_ARGS(slot, list),
             list.type, count, list.maximum);
    // Walks in the order in which Read would deliver, so position 1 is the next message to be
    // taken.
    const bool lifo = list.Has(MSG_TYPE_LIFO);
    const __DEV_MSG_NODE* node = lifo ? list.newest : list.oldest;
    for (long position = 1; position <= count; position++) {
        if (node == nullptr) {
            DEV_LOGE("messageNode err");
            return false;
        }
        DEV_LOGI("[---DATA [%d/%ld]pId[%p]data[%p]LENGTH[%ld]TIMESTAMP[%ld]KEEP[%ldMS]---]",
                 static_cast<int>(position), count, static_cast<void*>(list.pId), node->data,
                 node->length, node->timestamp, now - node->timestamp);
        node = lifo ? node->previous : node->next;
    }
    return true;
}

}  // namespace

long DevMsg_Init() {
    if (Initialised()) return 0;
    for (__DEV_MSG_LIST*& slot : gLists)
        DevRegistry_Put(slot, static_cast<__DEV_MSG_LIST*>(nullptr));
    if (Device->mutex->Create(&gModuleLock, DEV_TRACE("m_mutex_Id")) != 0) {
        DEV_LOGE("Mutex Create  err");
        return 0;
    }
    // Stored last, after the slots are cleared and the module lock exists. If the lock cannot be
    // created the flag stays 0, and a later call tries again.
    __atomic_store_n(&gInitialised, 1, __ATOMIC_RELEASE);
    return 0;
}

long DevMsg_Deinit() {
    if (!Initialised()) return 0;
    Device->mutex->Lock(gModuleLock);
    const size_t live = DevRegistry_CountLive(gLists);
    // Released here because DevMsg_Report and DevMsg_Destroy both take the module lock themselves.
    Device->mutex->Unlock(gModuleLock);
    if (live > 0) Device->msg->Report();
    DevRegistry_DestroyAll<DEV_MSG_NUM_MAX>(Device->msg->Destroy);
    Device->mutex->Lock(gModuleLock);
    // Cleared only after the queues are gone, since DevMsg_Destroy returns at once when the flag
    // is 0 and would leave them allocated.
    __atomic_store_n(&gInitialised, 0, __ATOMIC_RELEASE);
    for (__DEV_MSG_LIST*& slot : gLists)
        DevRegistry_Put(slot, static_cast<__DEV_MSG_LIST*>(nullptr));
    Device->mutex->Unlock(gModuleLock);
    if (Device->mutex->Destroy(&gModuleLock) != 0) DEV_LOGE("mutex Destroy");
    return 0;
}

long DevMsg_Create(long* id, Enum_MSG_TYPE type, long maximum, const char* file, unsigned int line,
                   unsigned long, unsigned long, const char* name) {
    if (!Initialised()) {
        DEV_LOGE("Msg Init err");
        return -1;
    }
    if (id == nullptr) {
        DEV_LOGE("Msg id err");
        return -1;
    }
    if (maximum < 0) {
        DEV_LOGE("Msg size err");
        return -1;
    }
    if (Device->mutex->Lock(gModuleLock) != 0) {
        DEV_LOGE("mutex Lock err");
        return -1;
    }
    // A failed create answers 0 as well: callers test their id variable.
    if (!DevRegistry_CheckCreate(gLists, id, DEV_HERE)) {
        Device->mutex->Unlock(gModuleLock);
        return 0;
    }
    const long slot = DevRegistry_FreeSlot(gLists);
    // FreeSlot answers 0 when there is no room, which is why that slot cannot serve as an id.
    if (slot == 0) {
        DEV_LOGE("Msg Create Insufficient quantity");
        Device->mutex->Unlock(gModuleLock);
        return 0;
    }
    __DEV_MSG_LIST* list = new (std::nothrow) __DEV_MSG_LIST();
    if (list == nullptr) {
        DEV_LOGE("Msg Message Dev_malloc err");
        Device->mutex->Unlock(gModuleLock);
        return 0;
    }
    list->type = static_cast<long>(type);
    list->maximum = maximum == 0 ? DEV_MSG_MAXIMUM_DEFAULT : maximum;
    // A list whose lock cannot be created still exists; its locked operations
    // then answer "mutex Lock err".
    char lockName[kLockNameMax];
    snprintf(lockName, sizeof(lockName), "msgCreate_%s", name ? name : "");
    Device->mutex->Create(&list->lock, file, line, static_cast<unsigned long>(getpid()),
                          DevSystem_Tid(), lockName);
    DevRecord_SetTrace(*list, id, file, line, name);
    list->inUse = 1;
    // Published only when type, maximum, lock and trace are set: ListGuard and Peek look the list
    // up without the module lock and would otherwise meet a half-filled record.
    DevRegistry_Put(gLists[slot], list);
    *id = slot;
    Device->mutex->Unlock(gModuleLock);
    return 0;
}

long DevMsg_Destroy(long* id) {
    if (!Initialised()) return 0;
    if (id == nullptr) {
        DEV_LOGE("Msg id err");
        return -1;
    }
    if (!DevRegistry_IdValid(*id, DEV_MSG_NUM_MAX)) {
        DEV_LOGE("Msg Id err");
        return -1;
    }
    if (Device->mutex->Lock(gModuleLock) != 0) {
        DEV_LOGE("mutex Lock err");
        return -1;
    }
    // Stays 0 when the slot is already empty, so destroying an id whose queue has gone succeeds
    // and just resets the variable.
    long result = 0;
    __DEV_MSG_LIST* list = DevRegistry_Get(gLists[*id]);
    if (list != nullptr && list->pId == nullptr) {
        result = -1;
    } else if (list != nullptr) {
        // Taken out of the array first, so new lookups no longer find it. Taking the list's lock
        // next lets an operation that already holds it finish before the messages are released.
        DevRegistry_Put(gLists[*id], static_cast<__DEV_MSG_LIST*>(nullptr));
        // A list without a lock never stored anything.
        const bool locked = LockList(*list);
        ReleaseAll(*list);
        if (locked) Device->mutex->Unlock(list->lock);
        // The lock goes after its last use and before the record that stores its id is deleted.
        if (list->lock != 0) Device->mutex->Destroy(&list->lock);
        delete list;
    }
    *id = 0;
    Device->mutex->Unlock(gModuleLock);
    return result;
}

// Answers the stored length, or 0 on a refusal. Node and copy are both allocated before the chain
// is touched, so running out of memory leaves the queued messages as they were.
long DevMsg_Write(long id, void* data, long length) {
    ListGuard guard(id, DEV_HERE);
    __DEV_MSG_LIST* list = guard.list();
    if (list == nullptr) return 0;
    if (length < 1) {
        DEV_LOGE("Msg size err");
        return 0;
    }
    if (data == nullptr) {
        DEV_LOGE("Msg data err");
        return 0;
    }
    // A full queue refuses here without a log, unless MSG_TYPE_OVERWRITE is set; then the new
    // message goes in and the oldest is dropped further down.
    if (!list->Has(MSG_TYPE_OVERWRITE) && list->Count() >= list->maximum) return 0;
    __DEV_MSG_NODE* node = static_cast<__DEV_MSG_NODE*>(malloc(sizeof(__DEV_MSG_NODE)));
    if (node == nullptr) {
        DEV_LOGE("Msg data err");
        return 0;
    }
    if (list->Has(MSG_TYPE_REFERENCE)) {
        node->data = data;
    } else {
        node->data = malloc(static_cast<size_t>(length));
        if (node->data == nullptr) {
            DEV_LOGE("data malloc IS NULL");
            free(node);
            return 0;
        }
        memcpy(node->data, data, static_cast<size_t>(length));
    }
    node->length = length;
    node->timestamp = Device->time->GetTimestampMs();
    Append(*list, node);
    // Only an overwriting queue gets here above its maximum. With a maximum of 3 the count goes to
    // 4 and the oldest message is released, which brings it back to 3; the answer is 0 although
    // the new message is stored.
    if (list->Count() > list->maximum) {
        Release(*list, Take(*list, false));
        return 0;
    }
    return length;
}

long DevMsg_Read(long id, void* data, long length) {
    ListGuard guard(id, DEV_HERE);
    __DEV_MSG_LIST* list = guard.list();
    if (list == nullptr) return 0;
    if (list->Count() == 0) {
        DEV_LOGE("Msg data err");
        return 0;
    }
    if (data == nullptr) {
        DEV_LOGE("Msg data err");
        return 0;
    }
    const bool reference = list->Has(MSG_TYPE_REFERENCE);
    // Refused rather than cut: the message stays for a read with room for it.
    const long needed = reference ? static_cast<long>(sizeof(void*)) : list->Next()->length;
    // A reference queue needs room for one pointer only. On a 64-bit platform a buffer of 8 bytes
    // receives the pointer to a 4096-byte message, and the call still answers 4096.
    if (length < needed) {
        DEV_LOGE("Msg size err");
        return 0;
    }
    __DEV_MSG_NODE* node = Take(*list, list->Has(MSG_TYPE_LIFO));
    if (reference) {
        memcpy(data, &node->data, sizeof(void*));
    } else {
        memcpy(data, node->data, static_cast<size_t>(node->length));
    }
    // Kept aside because Release frees the node before the return.
    const long taken = node->length;
    Release(*list, node);
    return taken;
}

// Tells with 0 that a write would fit now and with -1 that it would not. Nothing is reserved, so
// another writer may take the last place before the caller's own Write.
long DevMsg_Try(long id, void* data, long length) {
    ListGuard guard(id, DEV_HERE);
    const __DEV_MSG_LIST* list = guard.list();
    if (list == nullptr) return -1;
    if (length < 1) {
        DEV_LOGE("Msg size err");
        return -1;
    }
    if (list->Count() >= list->maximum) return -1;
    // Reference queues hold the writer's own memory, so reusing a buffer that is still queued
    // would change a message nobody has read yet. Copying queues have no such conflict and skip
    // the walk.
    if (list->Has(MSG_TYPE_REFERENCE)) {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
        const uintptr_t end = begin + static_cast<uintptr_t>(length);
        long overlapping = 0;
        const __DEV_MSG_NODE* node = list->oldest;
        for (long i = list->Count(); i > 0 && node != nullptr; i--, node = node->next) {
            overlapping += Overlaps(*node, begin, end) ? 1 : 0;
        }
        if (overlapping > 0) {
            DEV_LOGE("addr is used");
            return -1;
        }
    }
    return 0;
}

long DevMsg_Empty(long id) {
    const __DEV_MSG_LIST* list = Peek(id, DEV_HERE);
    // An unknown queue counts as empty here and as full in DevMsg_Full, so a caller that tests
    // first neither reads nor writes.
    if (list == nullptr) return 1;
    return list->Count() == 0 ? 1 : 0;
}

long DevMsg_Full(long id) {
    const __DEV_MSG_LIST* list = Peek(id, DEV_HERE);
    if (list == nullptr) return 1;
    return list->Count() >= list->maximum ? 1 : 0;
}

long DevMsg_Count(long id) {
    const __DEV_MSG_LIST* list = Peek(id, DEV_HERE);
    return list == nullptr ? 0 : list->Count();
}

long DevMsg_Available(long id) {
    const __DEV_MSG_LIST* list = Peek(id, DEV_HERE);
    return list == nullptr ? 0 : list->maximum - list->Count();
}

long DevMsg_Size(long id) {
    ListGuard guard(id, DEV_HERE);
    const __DEV_MSG_LIST* list = guard.list();
    if (list == nullptr) return 0;
    if (list->Count() == 0) {
        DEV_LOGE("Msg data err");
        return 0;
    }
    // For a reference queue this is the length of the data pointed to, not the size of the pointer
    // that Read copies out.
    return list->Next()->length;
}

long DevMsg_Clean(long id) {
    ListGuard guard(id, DEV_HERE);
    __DEV_MSG_LIST* list = guard.list();
    // Unlike Write and Read, which answer 0 here, this passes on the failure code, because 0 means
    // success for Clean.
    if (list == nullptr) return guard.lockResult();
    ReleaseAll(*list);
    return 0;
}

long DevMsg_Report() {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    DevRegistry_Banner(DEV_HERE, "MSG", true);
    Device->mutex->Lock(gModuleLock);
    // Read once, so the KEEP times of all queues refer to the same moment.
    const long now = Device->time->GetTimestampMs();
    for (size_t i = 0; i < DEV_MSG_NUM_MAX; i++) {
        const __DEV_MSG_LIST* list = DevRegistry_Get(gLists[i]);
        if (list == nullptr || list->pId == nullptr) continue;
        // The list's lock as well (after the module lock, as Destroy takes
        // them), so a report beside running writers reads a settled chain.
        const bool locked = LockList(*list);
        const bool whole = ReportList(i, *list, now);
        if (locked) Device->mutex->Unlock(list->lock);
        // A broken chain ends the whole report with -1. The list's lock is already released at
        // this point, and the module lock must be released too before leaving.
        if (!whole) {
            Device->mutex->Unlock(gModuleLock);
            return -1;
        }
    }
    Device->mutex->Unlock(gModuleLock);
    DevRegistry_Banner(DEV_HERE, "MSG", false);
    return 0;
}

// Filled by position, so the order has to follow the struct. Many entries share a signature, such
// as Empty, Full, Count and Available, and swapping them would still compile.
const __DEV_MSG m_dev_msg = {
    DevMsg_Init,      DevMsg_Deinit, DevMsg_Create, DevMsg_Destroy, DevMsg_Write,
    DevMsg_Read,      DevMsg_Try,    DevMsg_Empty,  DevMsg_Full,    DevMsg_Count,
    DevMsg_Available, DevMsg_Size,   DevMsg_Clean,  DevMsg_Report,
};
