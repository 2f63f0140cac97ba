/*
 * Hands out guarded memory blocks and keeps freed ones for reuse, so repeated requests can skip
 * the system allocator. A request is rounded to a real size, which selects a list; the list
 * supplies a cached node or a new one, and the node is labelled with its caller, marked at both
 * ends and entered in two sorted maps. Freeing finds the block by address, leaves both maps,
 * checks the marks and then caches the block or returns it to the system. State lives in gPool
 * under one mutex that Init creates; Deinit frees even blocks still handed out.
 */
#include "dev_memoryPool.h"

#include <stdlib.h>
#include <string.h>

#include "device.h"

namespace {

constexpr uint32_t kListMax = DEV_MEMORY_POOL_LIST_MAX;
constexpr uint32_t kNodeMax = DEV_MEMORY_POOL_NODE_MAX;
constexpr uint32_t kMapMax = DEV_MEMORY_POOL_MAP_MAX;
// LoadMark and StoreMark move a uint64_t, and the caller's pointer lies this far behind the block
// start, so the value has to stay at sizeof(uint64_t) and agree with DEV_MEMORY_POOL_HEAD.
constexpr uint32_t kMarkBytes = 8;
constexpr uint32_t kGuardBytes = 2 * kMarkBytes;
constexpr size_t kLabelMax = 128;
constexpr float kMegabyte = 1048576.0f;

// Bookkeeping for one block, allocated apart from it. A cached node keeps its labels and times, so
// a mark found damaged at reuse is reported with the data of the last allocation.
struct __DEV_MEMORYPOOL_NODE {
    uint8_t* block;  // null when the system allocation failed
    uint32_t size;   // request size of the current or last allocation
    // Set to 1 once both maps hold the block and back to 0 after a free has passed the mark check,
    // so a damaged block keeps 1.
    uint32_t inUse;
    int64_t timestamp;
    // Milliseconds from the entry of Malloc until the labels were written: the lock wait plus, for
    // a new block, the system allocation.
    int64_t waitTime;
    int64_t allocTime;
    char file[kLabelMax];
    char name[kLabelMax];
};

// Nodes of one real size. Between operations usedCount is at most nodeCount and the difference is
// the number of cached nodes. Both stacks derive their top from these counts, so a count and its
// stack must change together. With 5 nodes and 3 of them used, cached[0] and cached[1] are filled
// and cached[1] goes out next.
struct __DEV_MEMORYPOOL_LIST {
    uint32_t nodeCount;  // nodes that exist, handed out or cached
    uint32_t usedCount;  // nodes handed out
    uint32_t realSize;
    uint32_t freeSlots[kNodeMax];  // stack, top at kNodeMax - 1 - nodeCount
    uint32_t cached[kNodeMax];     // stack, top at nodeCount - usedCount - 1
    __DEV_MEMORYPOOL_NODE* nodes[kNodeMax];
};

// One handed-out block. The sort keys sit beside the slots so that a search
// does not chase the list and node pointers.
struct MapEntry {
    uintptr_t block;
    uint32_t realSize;
    // 16 bits are enough while kNodeMax is 512 and kListMax is 128; raising either beyond 65536
    // would truncate slots in the casts of MallocLocked.
    uint16_t nodeSlot;
    uint16_t listSlot;
};

// A sorted array of which the first count entries are valid. Lookups halve the range, while
// inserting and removing shift the tail.
struct BlockMap {
    uint32_t count;
    MapEntry entries[kMapMax];
};

// A list keeps its slot for as long as it exists, because map entries store listSlot; only the
// slot numbers inside sizeIndex move when lists come and go. The two maps hold the same blocks in
// different orders and are changed together.
struct PoolState {
    uint32_t listCount;
    uint32_t sizeIndex[kListMax];      // list slots by ascending real size
    uint32_t freeListSlots[kListMax];  // stack, top at kListMax - 1 - listCount
    __DEV_MEMORYPOOL_LIST* lists[kListMax];
    BlockMap byAddress;  // ascending block address
    BlockMap bySize;     // ascending real size, then block address
};

struct SizeClass {
    uint32_t bound;
    uint32_t granularity;
};

// Bounds are inclusive and must ascend for the binary search in DevMemoryPool_GetRealSize. Every
// granularity must be a power of two, because the rounding there uses it as a bit mask.
constexpr SizeClass kSizeClasses[] = {
    {512, 512},         {1024, 1024},        {4096, 4096},        {8192, 8192},
    {32768, 32768},     {131072, 65536},     {524288, 131072},    {1048576, 1048576},
    {8388608, 2097152}, {16777216, 4194304}, {33554432, 8388608}, {41943040, 8388608},
};
constexpr size_t kSizeClassCount = sizeof(kSizeClasses) / sizeof(kSizeClasses[0]);

struct Retention {
    uint32_t bound;
    uint32_t kept;  // free nodes a list of at most bound bytes keeps cached
};

// Rows must ascend by bound, since CachedNodesKept takes the first one that fits. Small blocks are
// kept in number, large ones hardly at all.
constexpr Retention kRetention[] = {
    {1024, 128},   {131072, 64},  {262144, 32},  {524288, 10},  {655360, 9},
    {786432, 8},   {917504, 7},   {1048576, 6},  {10485760, 5}, {20971520, 4},
    {31457280, 3}, {41943040, 2}, {52428800, 1}, {62914560, 0},
};

PoolState gPool;
long m_mutex_Id = 0;
// Read without the mutex at the entry of the public functions and again under it in MallocLocked
// and FreeLocked. The acquire load pairs with the release store in Init, so a thread that sees 1
// also sees the reset gPool.
uint32_t gInitialised = 0;

bool Initialised() { return __atomic_load_n(&gInitialised, __ATOMIC_ACQUIRE) != 0; }

long Now() { return Device->time->GetTimestampMs(); }

// A real size of 528 matches the 1024 row and keeps 128 free nodes; 131088 is just past the 131072
// row and keeps 32. Sizes beyond the last bound keep none, so their blocks go straight back to the
// system.
uint32_t CachedNodesKept(uint32_t realSize) {
    for (const Retention& row : kRetention) {
        if (row.bound >= realSize) return row.kept;
    }
    return 0;
}

// A bounded text builder for the node labels: cut like snprintf, never formats.
class Label {
public:
    explicit Label(char (&out)[kLabelMax]) : mOut(out) { mOut[0] = '\0'; }
    // One pass that both measures and copies: labels are short, and a length
    // followed by a copy costs more than the copy itself.
    Label& text(const char* s) {
        while (mLength + 1 < kLabelMax && *s != '\0') mOut[mLength++] = *s++;
        // mLength is at most 127, so this write stays inside the 128 bytes and the text is
        // terminated after each step, even when it was cut.
        mOut[mLength] = '\0';
        return *this;
    }
    // Digits come out lowest first and are then copied backwards: 305 is collected as 5, 0, 3 and
    // written as 305. The do loop makes 0 yield one digit, and the 10 digits of the largest 32-bit
    // value fit the buffer.
    Label& number(unsigned int value) {
        char digits[12];
        size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0 && mLength + 1 < kLabelMax) mOut[mLength++] = digits[--n];
        mOut[mLength] = '\0';
        return *this;
    }

private:
    char (&mOut)[kLabelMax];
    size_t mLength = 0;
};

// Copied with memcpy because the rear mark follows the caller's bytes directly and may be
// unaligned: for a request of 13 bytes it starts at offset 21.
uint64_t LoadMark(const uint8_t* at) {
    uint64_t mark;
    memcpy(&mark, at, sizeof(mark));
    return mark;
}

void StoreMark(uint8_t* at, uint64_t mark) { memcpy(at, &mark, sizeof(mark)); }

// Position of the first entry for which before(entry) is false.
template <class Before>
uint32_t LowerBound(const BlockMap& map, Before before) {
    // Entries below low satisfy before and entries from high onwards do not, which holds only if
    // the map is sorted by the key that before compares. The result can equal count, so a caller
    // must test for that before reading the entry.
    uint32_t low = 0;
    uint32_t high = map.count;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (before(map.entries[middle])) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

uint32_t AddressPosition(uintptr_t block) {
    return LowerBound(gPool.byAddress, [block](const MapEntry& e) { return e.block < block; });
}

// The address breaks ties between blocks of equal real size, which makes the key unique and lets
// one particular block be found among many of the same list.
uint32_t SizePosition(uint32_t realSize, uintptr_t block) {
    return LowerBound(gPool.bySize, [realSize, block](const MapEntry& e) {
        return e.realSize < realSize || (e.realSize == realSize && e.block < block);
    });
}

// Shifts the tail up by one to open a gap: with 5 entries and position 2, three entries move. The
// caller passes the lower bound of the entry's key, otherwise the order that later searches rely
// on is lost. A full map is left unchanged.
bool MapInsert(BlockMap& map, uint32_t position, const MapEntry& entry) {
    if (map.count >= kMapMax) return false;
    memmove(&map.entries[position + 1], &map.entries[position],
            (map.count - position) * sizeof(MapEntry));
    map.entries[position] = entry;
    map.count++;
    return true;
}

// Closes the gap by moving the entries behind it down: with 5 entries and position 2, two entries
// move. The position must be below count, or the length of the move would wrap.
void MapRemove(BlockMap& map, uint32_t position) {
    memmove(&map.entries[position], &map.entries[position + 1],
            (map.count - position - 1) * sizeof(MapEntry));
    map.count--;
}

bool RemoveFromAddressMap(uintptr_t block, MapEntry* removed) {
    uint32_t position = AddressPosition(block);
    // The lower bound is merely the first address not below the one sought, so an unknown block
    // lands on a neighbour or on count; only an exact match may be removed.
    if (position >= gPool.byAddress.count || gPool.byAddress.entries[position].block != block) {
        DEV_LOGE("Find addr map err");
        return false;
    }
    *removed = gPool.byAddress.entries[position];
    MapRemove(gPool.byAddress, position);
    return true;
}

bool RemoveFromSizeMap(uint32_t realSize, uintptr_t block) {
    uint32_t position = SizePosition(realSize, block);
    if (position >= gPool.bySize.count || gPool.bySize.entries[position].block != block ||
        gPool.bySize.entries[position].realSize != realSize) {
        return false;
    }
    MapRemove(gPool.bySize, position);
    return true;
}

// Position in the size index of the first list not smaller than realSize;
// *broken when a null list is met on the way.
uint32_t ListPosition(uint32_t realSize, bool* broken) {
    *broken = false;
    // Searches the slots in sizeIndex by the real size of the list behind each. The result can be
    // listCount when every list is smaller.
    uint32_t low = 0;
    uint32_t high = gPool.listCount;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        const __DEV_MEMORYPOOL_LIST* list = gPool.lists[gPool.sizeIndex[middle]];
        if (list == nullptr) {
            DEV_LOGE("FIND LIST ERR");
            *broken = true;
            return 0;
        }
        if (list->realSize < realSize) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Slot of the list of realSize, created when missing; -1 when none can be had.
long FindOrCreateList(uint32_t realSize) {
    bool broken = false;
    uint32_t position = ListPosition(realSize, &broken);
    if (broken) return -1;
    // The position names the first list that is large enough, which may be larger than asked for.
    // It is used only on an exact match, otherwise a new list is inserted in front of it.
    if (position < gPool.listCount) {
        uint32_t slot = gPool.sizeIndex[position];
        if (gPool.lists[slot]->realSize == realSize) return slot;
    }
    if (gPool.listCount >= kListMax) {
        DEV_LOGE("MemoryPool cannot be allocated, try to increase DEV_MEMORY_POOL_LIST_MAX");
        return -1;
    }
    // Zeroed memory gives null node pointers and counts of 0, so only the real size and the stack
    // of free slots need filling.
    auto* list = static_cast<__DEV_MEMORYPOOL_LIST*>(calloc(1, sizeof(__DEV_MEMORYPOOL_LIST)));
    if (list == nullptr) return -1;
    list->realSize = realSize;
    for (uint32_t i = 0; i < kNodeMax; i++) list->freeSlots[i] = i;
    // Popped while listCount still has its old value: the first list gets slot 127, the second 126
    // as long as none was removed. The count grows only after the index and the slot are filled.
    uint32_t slot = gPool.freeListSlots[kListMax - 1 - gPool.listCount];
    memmove(&gPool.sizeIndex[position + 1], &gPool.sizeIndex[position],
            (gPool.listCount - position) * sizeof(gPool.sizeIndex[0]));
    gPool.sizeIndex[position] = slot;
    gPool.lists[slot] = list;
    gPool.listCount++;
    return slot;
}

// Drops an empty list; every other list keeps its place in the size order.
long RemoveList(uint32_t slot) {
    __DEV_MEMORYPOOL_LIST* list = gPool.lists[slot];
    if (list == nullptr) return -1;
    bool broken = false;
    // The search goes by realSize, so it has to run before the list is freed. Comparing the index
    // entry with slot makes sure that the entry removed is the one of this list.
    uint32_t position = ListPosition(list->realSize, &broken);
    if (broken || position >= gPool.listCount || gPool.sizeIndex[position] != slot) return -1;
    memmove(&gPool.sizeIndex[position], &gPool.sizeIndex[position + 1],
            (gPool.listCount - position - 1) * sizeof(gPool.sizeIndex[0]));
    free(list);
    gPool.lists[slot] = nullptr;
    // The count drops first, so the slot is pushed exactly where the next creation pops it. Going
    // from 3 lists to 2 writes index 125, which FindOrCreateList reads at a count of 2.
    gPool.listCount--;
    gPool.freeListSlots[kListMax - 1 - gPool.listCount] = slot;
    return 0;
}

// Called after a failed allocation, so that a list created just for it does not go on occupying
// one of the kListMax places.
void DropListIfEmpty(uint32_t slot) {
    const __DEV_MEMORYPOOL_LIST* list = gPool.lists[slot];
    if (list != nullptr && list->nodeCount == 0 && list->usedCount == 0) RemoveList(slot);
}

// Frees block and node and pushes the slot for reuse. usedCount is left alone: both callers lower
// it themselves afterwards. A null block, left by a failed system allocation, is fine for free().
void ReleaseNodeToSystem(__DEV_MEMORYPOOL_LIST* list, uint32_t slot) {
    __DEV_MEMORYPOOL_NODE* node = list->nodes[slot];
    node->size = 0;
    free(node->block);
    free(node);
    list->nodes[slot] = nullptr;
    list->nodeCount--;
    list->freeSlots[kNodeMax - 1 - list->nodeCount] = slot;
}

// Compares both guard words and answers -1 with a log and a stack dump if either has changed. The
// rear mark is located through node->size, so the size must still be the one the marks were
// written with. A node without a block has nothing to check.
long DevMemoryPool_Check(const __DEV_MEMORYPOOL_NODE* node) {
    if (node->block == nullptr) return 0;
    const bool front = LoadMark(node->block) != DEV_MEMORY_FRONT_MARK;
    const bool rear = LoadMark(node->block + kMarkBytes + node->size) != DEV_MEMORY_REAR_MARK;
    if (front) {
        for (int i = 0; i < 3; i++) {
            DEV_LOGE("ERROR! Memory check overflow!!!!!! DEV_MEMORY_FRONT_MARK");
        }
    }
    if (rear) {
        for (int i = 0; i < 3; i++) {
            DEV_LOGE("ERROR! Memory check overflow!!!!!! DEV_MEMORY_REAR_MARK");
        }
    }
    if (!front && !rear) return 0;
    DEV_LOGE("[-----------------------------------------------]");
    DEV_LOGE("ERROR! INFO NAME:[%s]", node->name);
    DEV_LOGE("ERROR! INFO FILE:[%s]", node->file);
    DEV_LOGE("ERROR! INFO ADDR:[%p]", static_cast<void*>(node->block));
    DEV_LOGE("ERROR! INFO SIZE:[%d]", static_cast<int>(node->size));
    DEV_LOGE("ERROR! INFO TIMESTAMP :[%ld]", static_cast<long>(node->timestamp));
    DEV_LOGE("ERROR! INFO USED  TIME:[%ldMS]", static_cast<long>(Now() - node->timestamp));
    DEV_LOGE("ERROR! INFO WAIT  TIME:[%ldMS]", static_cast<long>(node->waitTime));
    DEV_LOGE("ERROR! INFO ALLOC TIME:[%ldMS]", static_cast<long>(node->allocTime));
    DEV_LOGE("[-----------------------------------------------]");
    DEV_LOGE("ERROR! Serious errors need to be solved perfectly!!!!!!");
    Device->system->ShowStack(static_cast<unsigned long>(getpid()), DevSystem_Tid());
    return -1;
}

// A node of the list for one allocation: the most recently cached one, else
// a new one with its block. *fresh tells which.
__DEV_MEMORYPOOL_NODE* TakeNode(__DEV_MEMORYPOOL_LIST* list, uint32_t* slot, bool* fresh) {
    // The cached stack is read before usedCount changes, because the increment is what pops it.
    const uint32_t cachedCount = list->nodeCount - list->usedCount;
    if (cachedCount > 0) {
        *slot = list->cached[cachedCount - 1];
        __DEV_MEMORYPOOL_NODE* node = list->nodes[*slot];
        if (node != nullptr && node->inUse == 0) {
            list->usedCount++;
            *fresh = false;
            // Runs before LabelNode replaces the size, while the old rear mark can still be found.
            // This catches writes made to the block after it was freed.
            if (DevMemoryPool_Check(node) != 0) DEV_LOGE("MEM CHECK ERR");
            return node;
        }
    }
    if (list->nodeCount >= kNodeMax) return nullptr;
    auto* node = static_cast<__DEV_MEMORYPOOL_NODE*>(calloc(1, sizeof(__DEV_MEMORYPOOL_NODE)));
    if (node == nullptr) return nullptr;
    *slot = list->freeSlots[kNodeMax - 1 - list->nodeCount];
    *fresh = true;
    list->nodes[*slot] = node;
    list->nodeCount++;
    list->usedCount++;
    // May be null. The node is counted all the same, and MallocLocked undoes that through GiveBack
    // once it has the labels and sees the missing block.
    node->block = static_cast<uint8_t*>(DevMemoryPool_SystemAlloc(list->realSize));
    return node;
}

// Undoes TakeNode after a failed allocation, so the pool is as it was: a
// cached node goes back on top of the cache, a new one back to the system.
void GiveBack(__DEV_MEMORYPOOL_LIST* list, uint32_t slot, bool fresh) {
    if (fresh) {
        ReleaseNodeToSystem(list, slot);
    } else {
        // usedCount still includes this node, so nodeCount - usedCount is the first place above
        // the cached ones; the decrement below then makes it the top again.
        list->cached[list->nodeCount - list->usedCount] = slot;
    }
    list->usedCount--;
}


// measured: the call waited for the lock or made a system allocation, so the
// clock is read again; otherwise the node was obtained within the entry's
// millisecond and both times are 0 without a further clock read.
void LabelNode(__DEV_MEMORYPOOL_NODE* node, unsigned int size, const char* file, unsigned int line,
               const char* name, long t0, bool measured) {
    node->timestamp = t0;
    // From here on the rear mark is expected at the new size, so MallocLocked must rewrite the
    // marks before the node is checked again.
    node->size = size;
    const char* base = file != nullptr ? __DevLog_NoDirFileName(file) : "";
    Label(node->file).text("[").text(base).text("]:[").number(line).text("]");
    Label(node->name).text("[").text(name != nullptr ? name : "").text("]");
    if (!measured) {
        node->waitTime = 0;
        node->allocTime = 0;
        return;
    }
    // The labelled moment is also the first of the two alloc-time stamps.
    const long labelled = Now();
    node->waitTime = labelled - t0;
    node->allocTime = Now() - labelled;
}

void* MallocLocked(unsigned int size, const char* file, unsigned int line, const char* name,
                   long t0, bool waited) {
    // Checked again under the lock: Deinit may have emptied the pool while this call was waiting
    // for the mutex.
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return nullptr;
    }
    const char* where = file != nullptr ? file : "";
    const uint32_t realSize = DevMemoryPool_GetRealSize(size);
    // A real size of 0 means the rounded size does not fit 32 bits; it takes the same error path
    // as a list that cannot be had.
    const long listSlot = realSize != 0 ? FindOrCreateList(realSize) : -1;
    if (listSlot < 0) {
        DEV_LOGE("Find memory pool list ERR [%s][%d][%d]", where, static_cast<int>(line),
                 static_cast<int>(size));
        return nullptr;
    }
    __DEV_MEMORYPOOL_LIST* list = gPool.lists[listSlot];
    uint32_t nodeSlot = 0;
    bool fresh = false;
    __DEV_MEMORYPOOL_NODE* node = TakeNode(list, &nodeSlot, &fresh);
    if (node == nullptr) {
        DEV_LOGE("MemoryPool cannot be allocated, try to increase DEV_MEMORY_POOL_NODE_MAX");
        DEV_LOGE("Find memory pool node ERR [%s][%d][%d]", where, static_cast<int>(line),
                 static_cast<int>(size));
        DropListIfEmpty(static_cast<uint32_t>(listSlot));
        return nullptr;
    }
    LabelNode(node, size, file, line, name, t0, waited || fresh);
    if (node->block == nullptr) {
        DEV_LOGE("malloc memory ERR [%s][%d][%d]", where, static_cast<int>(line),
                 static_cast<int>(size));
        GiveBack(list, nodeSlot, fresh);
        DropListIfEmpty(static_cast<uint32_t>(listSlot));
        return nullptr;
    }
    StoreMark(node->block, DEV_MEMORY_FRONT_MARK);
    // The real size leaves at least 16 bytes beyond the request, so both marks fit. A request of
    // 496 in a 512-byte block puts this one at bytes 504 to 511, the very end.
    StoreMark(node->block + kMarkBytes + size, DEV_MEMORY_REAR_MARK);
    const uintptr_t block = reinterpret_cast<uintptr_t>(node->block);
    const MapEntry entry{block, realSize, static_cast<uint16_t>(nodeSlot),
                         static_cast<uint16_t>(listSlot)};
    const uint32_t addressPosition = AddressPosition(block);
    bool mapped = MapInsert(gPool.byAddress, addressPosition, entry);
    // A block must be in both maps or in neither. If the second insert fails the first is undone,
    // and addressPosition is still right because nothing else has touched that map in between.
    if (mapped && !MapInsert(gPool.bySize, SizePosition(realSize, block), entry)) {
        MapRemove(gPool.byAddress, addressPosition);
        mapped = false;
    }
    if (!mapped) {
        DEV_LOGE("Find memory pool node ERR [%s][%d][%d]", where, static_cast<int>(line),
                 static_cast<int>(size));
        GiveBack(list, nodeSlot, fresh);
        DropListIfEmpty(static_cast<uint32_t>(listSlot));
        return nullptr;
    }
    // Set last, so a node on any of the failure paths above goes back with inUse at 0 and TakeNode
    // can hand it out again.
    node->inUse = 1;
    return node->block + kMarkBytes;
}

// Caches the node or returns it to the system, by the list's retention count.
long DevMemoryPool_RemoveNode(__DEV_MEMORYPOOL_LIST* list, uint32_t slot) {
    if (list->nodeCount == 0) {
        DEV_LOGE("No more remove");
        return -1;
    }
    // Counted while the node still belongs to the used ones. Caching it stores the slot above the
    // present top, and lowering usedCount below then brings it into the stack; releasing it lowers
    // both counts, so the cached number stays the same.
    const uint32_t cachedCount = list->nodeCount - list->usedCount;
    if (cachedCount < CachedNodesKept(list->realSize)) {
        list->cached[cachedCount] = slot;
    } else {
        ReleaseNodeToSystem(list, slot);
    }
    if (list->usedCount > 0) list->usedCount--;
    return 0;
}

long FreeLocked(void* pointer) {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    // Integer arithmetic: the pointer may not be ours at all.
    const uintptr_t block = reinterpret_cast<uintptr_t>(pointer) - kMarkBytes;
    MapEntry entry;
    // Only the address is compared, and the memory behind the pointer is not read before a match.
    // A second free of the same pointer, or a pointer into the middle of a block, finds no entry
    // and ends here.
    if (!RemoveFromAddressMap(block, &entry)) {
        DEV_LOGE("Find memory pool node ERR double free");
        return -1;
    }
    __DEV_MEMORYPOOL_LIST* list = gPool.lists[entry.listSlot];
    __DEV_MEMORYPOOL_NODE* node = list != nullptr ? list->nodes[entry.nodeSlot] : nullptr;
    if (node == nullptr) {
        DEV_LOGE("arg ERR");
        return -1;
    }
    if (!RemoveFromSizeMap(list->realSize, block)) {
        DEV_LOGE("Find memory pool node ERR double free");
        return -1;
    }
    // A damaged block stays out of circulation until Deinit.
    if (DevMemoryPool_Check(node) != 0) {
        DEV_LOGE("Find memory pool node ERR");
        return -1;
    }
    node->inUse = 0;
    // The node may be gone after this call, so nothing below reads it; the list is still there.
    if (DevMemoryPool_RemoveNode(list, entry.nodeSlot) != 0) {
        DEV_LOGE("Find memory pool node ERR");
        return -1;
    }
    // Cached nodes count in nodeCount, so a list disappears only when its last node went back to
    // the system.
    if (list->nodeCount == 0 && list->usedCount == 0 && RemoveList(entry.listSlot) != 0) {
        DEV_LOGE("Find memory pool node ERR");
        return -1;
    }
    return 0;
}

void ListLine(const __DEV_MEMORYPOOL_LIST* list, bool again) {
    const float block = static_cast<float>(list->realSize) / kMegabyte;
    const float allocated = block * static_cast<float>(list->nodeCount);
    if (again) {
        DEV_LOGI(
            "[-------------ALLOCD MEM %8.4f:MB BLOCK SIZE %8.4f:MB USED [%4d/%4d] MAX [%4d]  "
            "-----------]",
            static_cast<double>(allocated), static_cast<double>(block),
            static_cast<int>(list->usedCount), static_cast<int>(list->nodeCount),
            static_cast<int>(kNodeMax));
    } else {
        DEV_LOGI(
            "[--------------ALLOCD MEM %8.4f:MB BLOCK SIZE %8.4f:MB USED [%4d/%4d] MAX [%4d]  "
            "-----------]",
            static_cast<double>(allocated), static_cast<double>(block),
            static_cast<int>(list->usedCount), static_cast<int>(list->nodeCount),
            static_cast<int>(kNodeMax));
    }
}

void Separator() {
    DEV_LOGI(
        "[-----------------------------------------------------------------------------------"
        "-----------------]");
}

const __DEV_MEMORYPOOL_NODE* MappedNode(const MapEntry& entry) {
    const __DEV_MEMORYPOOL_LIST* list = gPool.lists[entry.listSlot];
    return list != nullptr ? list->nodes[entry.nodeSlot] : nullptr;
}

// Runs under the pool mutex. The totals come first, then one line per list, then the blocks in use
// from the largest real size down. A map entry without a node ends the report early.
void ReportLocked() {
    float used = 0.0f;
    for (uint32_t i = 0; i < gPool.byAddress.count; i++) {
        const __DEV_MEMORYPOOL_NODE* node = MappedNode(gPool.byAddress.entries[i]);
        if (node == nullptr) {
            DEV_LOGE("arg ERR");
            return;
        }
        used += static_cast<float>(node->size);
    }
    float allocated = 0.0f;
    for (const __DEV_MEMORYPOOL_LIST* list : gPool.lists) {
        if (list != nullptr) {
            // Cached nodes count here as well, while the used sum holds only requested bytes. One
            // block of 100 bytes in a list of 512 that has a second, cached node gives 100 / 1024,
            // about 9.8 percent.
            allocated += static_cast<float>(list->realSize) * static_cast<float>(list->nodeCount);
        }
    }
    // An empty pool has no rate; it shows as 0.
    const float rate = allocated > 0.0f ? used / allocated * 100.0f : 0.0f;
    DEV_LOGI(
        "[--------------------------------------MEMORY POOL REPORT "
        "SATRT--------------------------------------]");
    DEV_LOGI(
        "[-----------TOTAL USED MEM %8.4f:MB TOTAL ALLOCD MEM %8.4f:MB  RATE  %8.4f "
        "%%----------------]",
        static_cast<double>(used / kMegabyte), static_cast<double>(allocated / kMegabyte),
        static_cast<double>(rate));
    Separator();
    for (const __DEV_MEMORYPOOL_LIST* list : gPool.lists) {
        if (list != nullptr) ListLine(list, false);
    }
    Separator();
    Separator();
    const long now = Now();
    uint32_t shownSize = 0;
    const uint32_t count = gPool.bySize.count;
    for (uint32_t i = count; i-- > 0;) {
        const MapEntry& entry = gPool.bySize.entries[i];
        const __DEV_MEMORYPOOL_LIST* list = gPool.lists[entry.listSlot];
        const __DEV_MEMORYPOOL_NODE* node = MappedNode(entry);
        if (node == nullptr) {
            DEV_LOGE("arg ERR");
            return;
        }
        if (node->inUse == 0) continue;
        // The size order of the map keeps blocks of one list together, so a change of real size is
        // enough to print each list heading once. No list has real size 0, so the first block
        // prints one too.
        if (list->realSize != shownSize) {
            ListLine(list, true);
            shownSize = list->realSize;
        }
        DEV_LOGI("[%d/%d][%s][%s][%p][%.4fMB=%d]TIMESTAMP[%ld]USED[%ldMS]WAIT[%ldMS]ALLOC[%ldMS]",
                 static_cast<int>(i + 1), static_cast<int>(count), node->name, node->file,
                 static_cast<void*>(node->block + kMarkBytes),
                 static_cast<double>(static_cast<float>(node->size) / kMegabyte),
                 static_cast<int>(node->size), static_cast<long>(node->timestamp),
                 static_cast<long>(now - node->timestamp), static_cast<long>(node->waitTime),
                 static_cast<long>(node->allocTime));
    }
    DEV_LOGI(
        "[--------------------------------------MEMORY POOL REPORT END  "
        "--------------------------------------]");
}

// Zeroing alone would leave every entry of the free list stack at slot 0, so the stack is filled
// with distinct slots afterwards.
void ResetState() {
    memset(&gPool, 0, sizeof(gPool));
    for (uint32_t i = 0; i < kListMax; i++) gPool.freeListSlots[i] = i;
}

// Walks the whole slot arrays instead of the maps or stacks, which reaches cached blocks, blocks
// still handed out and damaged ones that are in neither map. Pointers callers still hold are
// invalid afterwards.
void ReleaseEverything() {
    for (__DEV_MEMORYPOOL_LIST*& list : gPool.lists) {
        if (list == nullptr) continue;
        for (__DEV_MEMORYPOOL_NODE*& node : list->nodes) {
            if (node == nullptr) continue;
            free(node->block);
            free(node);
            node = nullptr;
        }
        free(list);
        list = nullptr;
    }
}

}  // namespace

// Finds the first class whose bound holds the request and rounds up to its granularity: 200000
// falls in the 524288 class and becomes 262144. A request above the last bound is logged but still
// served with the granularity of the last class.
uint32_t DevMemoryPool_GetRealSize(unsigned int size) {
    size_t low = 0;
    size_t high = kSizeClassCount;
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (kSizeClasses[middle].bound < size) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == kSizeClassCount) {
        DEV_LOGE("array_max ERR");
        low = kSizeClassCount - 1;
    }
    const uint64_t granularity = kSizeClasses[low].granularity;
    uint64_t real = (size + granularity - 1) & ~(granularity - 1);
    // Makes room for both marks where rounding left too little: 500 rounds to 512 with 12 bytes
    // spare and becomes 528, whereas 496 leaves exactly 16 and stays at 512. A request of 0 yields
    // 16, the marks alone.
    if (real - size < kGuardBytes) real += kGuardBytes;
    // Rounding near 4 GiB would wrap the 32-bit size and undersize the block.
    return real > UINT32_MAX ? 0 : static_cast<uint32_t>(real);
}

// A repeated call does nothing and answers 0. The mutex and the reset state must be ready before
// the flag is stored, since other threads start using both as soon as they see it.
long DevMemoryPool_Init() {
    if (Initialised()) return 0;
    if (Device->mutex->Create(&m_mutex_Id, DEV_TRACE("m_mutex_Id")) != 0) {
        DEV_LOGE("Create mutex ID err");
        return -1;
    }
    ResetState();
    __atomic_store_n(&gInitialised, 1, __ATOMIC_RELEASE);
    return 0;
}

// Reports blocks still in use, then tears everything down even if a step fails; the failures are
// collected and answered as one -1 at the end.
long DevMemoryPool_Deinit() {
    if (!Initialised()) return 0;
    long failure = 0;
    if (Device->mutex->Lock(m_mutex_Id) != 0) {
        failure = -1;
    } else {
        const bool live = gPool.bySize.count > 0;
        // Released before the report because DevMemoryPool_Report takes the same mutex itself.
        Device->mutex->Unlock(m_mutex_Id);
        if (live) failure |= DevMemoryPool_Report();
    }
    const long locked = Device->mutex->Lock(m_mutex_Id);
    ReleaseEverything();
    ResetState();
    // Cleared while the lock is held, so a call that was waiting finds the flag at 0 when it gets
    // in.
    __atomic_store_n(&gInitialised, 0, __ATOMIC_RELEASE);
    if (locked == 0) Device->mutex->Unlock(m_mutex_Id);
    failure |= locked;
    failure |= Device->mutex->Destroy(&m_mutex_Id);
    if (failure != 0) {
        DEV_LOGE("MemoryPool Deinit err[%ld]", failure);
        return -1;
    }
    return 0;
}

void* DevMemoryPool_Malloc(unsigned int size, char const* file, unsigned int line, unsigned long,
                           unsigned long, char const* name) {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return nullptr;
    }
    const long t0 = Now();
    // Only a lock that was busy makes the wait worth a second clock read.
    const long tried = Device->mutex->Trylock(m_mutex_Id);
    // Trylock answers 0 when the lock was taken, a positive value when it was busy and a negative
    // one on error. Only the busy case goes on to the blocking Lock.
    const bool waited = tried > 0;
    if (tried < 0 || (waited && Device->mutex->Lock(m_mutex_Id) != 0)) {
        DEV_LOGE("mutex lock err");
        return nullptr;
    }
    void* pointer = MallocLocked(size, file, line, name, t0, waited);
    Device->mutex->Unlock(m_mutex_Id);
    return pointer;
}

// Freeing null is a successful no-op. Otherwise the result is 0 only if both the free and the
// unlock succeeded, because their codes are combined bitwise.
long DevMemoryPool_Free(void* pointer) {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    if (pointer == nullptr) return 0;
    const long locked = Device->mutex->Lock(m_mutex_Id);
    if (locked != 0) {
        DEV_LOGE("mutex lock err");
        return locked;
    }
    const long result = FreeLocked(pointer);
    return result | Device->mutex->Unlock(m_mutex_Id);
}

long DevMemoryPool_Report() {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    if (Device->mutex->Lock(m_mutex_Id) != 0) {
        DEV_LOGE("ARG ERR");
        return -1;
    }
    ReportLocked();
    return Device->mutex->Unlock(m_mutex_Id);
}

// Filled by position, so the order must follow the struct in the header. Init, Deinit and Report
// share one signature, and the compiler would accept them swapped.
const __DEV_MEMORYPOOL m_dev_memoryPool = {
    DevMemoryPool_Init, DevMemoryPool_Deinit, DevMemoryPool_Malloc,
    DevMemoryPool_Free, DevMemoryPool_Report,
};
