// The metadata block: [header][entry table][data area] in one allocation.
// Entries refer to their value by an offset into the data area; the data area
// is kept packed (no holes) in entry order, so a block's bytes are all it needs.
#include <system/camera_metadata.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "camera_metadata_tag_table.h"

// Builds, searches and edits a block of tagged values held in one relocatable allocation.
// place_camera_metadata lays out an empty block, allocate_camera_metadata does so on the heap, and
// copies are laid out afresh and then filled. Adding appends a table entry and a value slot, while
// updating and deleting shift the values behind the changed slot and correct their offsets.
// Lookups and adding first check the header with HeaderSound; update and delete need the stricter
// EntriesSound, since one bad offset would make a shift corrupt other values. Nothing here locks,
// so callers sharing a block must serialise changes themselves.
struct camera_metadata {
    uint32_t magic;
    uint32_t version;
    uint32_t size;  // bytes of the whole block
    uint32_t flags;
    uint32_t entry_count;
    uint32_t entry_capacity;
    uint32_t entries_start;  // from the block's start
    uint32_t data_count;     // bytes of the data area in use
    uint32_t data_capacity;
    uint32_t data_start;  // from the block's start
};

namespace {

struct PackedEntry {
    uint32_t tag;
    // Counted in elements of type, not bytes. Zero still takes up a slot.
    uint32_t count;
    uint32_t data_offset;  // from the data area's start
    uint8_t type;
    // Spells out the padding so that add_camera_metadata_entry can zero it and no unset bytes end
    // up in a block.
    uint8_t reserved[3];
};

static_assert(sizeof(camera_metadata) == 40, "block header layout");
static_assert(sizeof(PackedEntry) == 16, "entry layout");

constexpr uint32_t kMagic = 0x42444d43;  // "CMDB"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kFlagHeapOwned = 1;  // free_camera_metadata may release it
// Must divide the 40-byte header size, because the entry table starts right behind the header and
// HeaderSound demands an aligned start.
constexpr uint64_t kAlign = CAMERA_METADATA_DATA_ALIGNMENT;
constexpr uint64_t kMaxBlockSize = 0xFFFFFFFFu;

// With an alignment of 8, 20 becomes 27 / 8 * 8 = 24, and 24 stays 24. Callers bound n first, so
// the addition cannot wrap.
uint64_t AlignUp(uint64_t n) {
    return (n + kAlign - 1) / kAlign * kAlign;
}

// Data-area bytes of a value, or 0 when type is unknown or the size overflows.
uint64_t SlotSize(uint8_t type, uint64_t count) {
    const uint64_t element = get_camera_metadata_type_size(type);
    // Dividing the limit rather than multiplying the count keeps a huge count from wrapping into a
    // small size that would pass the capacity checks.
    if (element == 0 || count > kMaxBlockSize / element) return 0;
    const uint64_t bytes = AlignUp(count * element);
    // An empty value still gets one alignment unit. That keeps 0 free as the failure result and
    // gives each entry an offset of its own, which ShiftDataAfter relies on when it compares
    // offsets.
    return bytes < kAlign ? kAlign : bytes;
}

// Block size for the capacities, or 0 when it would not fit the 32-bit header.
uint64_t BlockSize(uint64_t entry_capacity, uint64_t data_capacity) {
    if (entry_capacity > kMaxBlockSize / sizeof(PackedEntry) || data_capacity > kMaxBlockSize) {
        return 0;
    }
    // With 8-byte alignment, 16 entries and 4096 data bytes need 40 + 256 + 4096 = 4392 bytes.
    const uint64_t size =
        sizeof(camera_metadata) + entry_capacity * sizeof(PackedEntry) + AlignUp(data_capacity);
    return size > kMaxBlockSize ? 0 : size;
}

// Looks at the magic and version only. Code that follows the header's offsets has to pass
// HeaderSound first.
bool IsBlock(const camera_metadata_t* m) {
    return m != nullptr && m->magic == kMagic && m->version == kVersion;
}

PackedEntry* Entries(camera_metadata_t* m) {
    return reinterpret_cast<PackedEntry*>(reinterpret_cast<uint8_t*>(m) + m->entries_start);
}
const PackedEntry* Entries(const camera_metadata_t* m) {
    return reinterpret_cast<const PackedEntry*>(reinterpret_cast<const uint8_t*>(m) +
                                                m->entries_start);
}
uint8_t* Data(camera_metadata_t* m) {
    return reinterpret_cast<uint8_t*>(m) + m->data_start;
}
const uint8_t* Data(const camera_metadata_t* m) {
    return reinterpret_cast<const uint8_t*>(m) + m->data_start;
}

bool CountFits(const CameraMetadataTagInfo& info, size_t count) {
    return info.fixedCount == 0 || info.fixedCount == count;
}

// The header's own numbers agree: the entry table and the data area lie inside
// the block, one after the other, and what is in use fits what is reserved.
bool HeaderSound(const camera_metadata_t* m) {
    if (!IsBlock(m) || m->size < sizeof(camera_metadata)) return false;
    // Widened to 64 bits before multiplying, so an enormous entry_capacity cannot wrap and appear
    // to end before data_start.
    const uint64_t tableEnd =
        static_cast<uint64_t>(m->entries_start) + uint64_t{m->entry_capacity} * sizeof(PackedEntry);
    return m->entries_start >= sizeof(camera_metadata) && m->entries_start % kAlign == 0 &&
           m->entry_count <= m->entry_capacity && tableEnd <= m->data_start &&
           m->data_start % kAlign == 0 && uint64_t{m->data_start} + m->data_capacity <= m->size &&
           m->data_count <= m->data_capacity;
}

// The entry's value slot lies inside the data area in use.
bool SlotInside(const camera_metadata_t* m, const PackedEntry& e) {
    // A slot of 0 marks an unknown type or an impossible count and has to fail here, because an
    // offset plus 0 could pass the bound.
    const uint64_t slot = SlotSize(e.type, e.count);
    return slot != 0 && e.data_offset % kAlign == 0 &&
           uint64_t{e.data_offset} + slot <= m->data_count;
}

// Every entry as the tag table says (known tag, its type, its fixed count),
// each tag once, and no two values sharing bytes.
bool EntriesSound(const camera_metadata_t* m) {
    if (!HeaderSound(m)) return false;
    const PackedEntry* entries = Entries(m);
    std::vector<uint32_t> tags;
    std::vector<std::pair<uint64_t, uint64_t>> slots;  // offset, end
    tags.reserve(m->entry_count);
    slots.reserve(m->entry_count);
    for (uint32_t i = 0; i < m->entry_count; ++i) {
        const PackedEntry& e = entries[i];
        CameraMetadataTagInfo info;
        if (!SlotInside(m, e) || !LookUpCameraMetadataTag(e.tag, &info) || e.type != info.type ||
            !CountFits(info, e.count)) {
            return false;
        }
        tags.push_back(e.tag);
        slots.emplace_back(e.data_offset, e.data_offset + SlotSize(e.type, e.count));
    }
    // Sorting puts equal tags side by side, so one pass over neighbours finds a duplicate.
    std::sort(tags.begin(), tags.end());
    if (std::adjacent_find(tags.begin(), tags.end()) != tags.end()) return false;
    std::sort(slots.begin(), slots.end());
    for (size_t i = 1; i < slots.size(); ++i) {
        // Slots that only touch are accepted, such as 0 to 8 followed by 8 to 24.
        if (slots[i].first < slots[i - 1].second) return false;
    }
    return true;
}

// Hands out a pointer into the block, not a copy of the value, so a later update or delete may
// leave it pointing at other bytes. It checks nothing; callers verify the index and the slot
// first.
void FillEntry(camera_metadata_t* m, size_t index, camera_metadata_entry_t* out) {
    const PackedEntry& e = Entries(m)[index];
    out->index = index;
    out->tag = e.tag;
    out->type = e.type;
    out->count = e.count;
    out->data.u8 = Data(m) + e.data_offset;
}

// Scans the whole table because entries stand in the order they were added, not sorted by tag.
// Returns -1 when the tag is absent.
long FindIndex(const camera_metadata_t* m, uint32_t tag) {
    const PackedEntry* entries = Entries(m);
    for (uint32_t i = 0; i < m->entry_count; ++i) {
        if (entries[i].tag == tag) return i;
    }
    return -1;
}

// Writes a value and zeroes the rest of its slot.
void WriteSlot(uint8_t* slot, uint64_t slotSize, const void* data, uint64_t bytes) {
    // An empty value may come with a null data pointer, which memcpy must not be given.
    if (bytes > 0) memcpy(slot, data, bytes);
    memset(slot + bytes, 0, slotSize - bytes);
}

// Moves every value behind the slot at offset by delta bytes.
void ShiftDataAfter(camera_metadata_t* m, uint32_t offset, uint64_t oldSlot, int64_t delta) {
    uint8_t* data = Data(m);
    const uint64_t tailStart = offset + oldSlot;
    // The old and new places of the tail can overlap, hence memmove. When growing, the caller must
    // already have checked data_capacity.
    memmove(data + tailStart + delta, data + tailStart, m->data_count - tailStart);
    PackedEntry* entries = Entries(m);
    for (uint32_t i = 0; i < m->entry_count; ++i) {
        // Strictly greater leaves the changed entry's own offset alone. Comparing offsets instead
        // of table positions works even if values are stored in another order than their entries.
        if (entries[i].data_offset > offset) {
            entries[i].data_offset = static_cast<uint32_t>(entries[i].data_offset + delta);
        }
    }
    // Has to follow the memmove, which needs the old count to know the tail's length.
    m->data_count = static_cast<uint32_t>(m->data_count + delta);
    // data_count is already the new one, so this clears just the bytes given up: shrinking from 32
    // to 16 zeroes bytes 16 to 31.
    if (delta < 0) memset(data + m->data_count, 0, static_cast<size_t>(-delta));
}

}  // namespace

extern "C" {

size_t calculate_camera_metadata_size(size_t entry_capacity, size_t data_capacity) {
    return static_cast<size_t>(BlockSize(entry_capacity, data_capacity));
}

// This is what add_camera_metadata_entry takes from the data area, so the sum over all planned
// values is the data_capacity to reserve.
size_t calculate_camera_metadata_entry_data_size(uint8_t type, size_t count) {
    return static_cast<size_t>(SlotSize(type, count));
}

// The memory stays the caller's: the block lacks kFlagHeapOwned, so free_camera_metadata leaves it
// alone. A null, misaligned or too small dst gives nullptr with nothing written.
camera_metadata_t* place_camera_metadata(void* dst, size_t dst_size, size_t entry_capacity,
                                         size_t data_capacity) {
    const uint64_t size = BlockSize(entry_capacity, data_capacity);
    if (dst == nullptr || size == 0 || dst_size < size ||
        reinterpret_cast<uintptr_t>(dst) % kAlign != 0) {
        return nullptr;
    }
    memset(dst, 0, size);
    auto* m = static_cast<camera_metadata_t*>(dst);
    m->magic = kMagic;
    m->version = kVersion;
    m->size = static_cast<uint32_t>(size);
    m->entry_capacity = static_cast<uint32_t>(entry_capacity);
    m->entries_start = sizeof(camera_metadata);
    // Records the rounded capacity, as those bytes are reserved anyway: a request for 100 gives
    // 104 with 8-byte alignment.
    m->data_capacity = static_cast<uint32_t>(AlignUp(data_capacity));
    m->data_start =
        static_cast<uint32_t>(sizeof(camera_metadata) + entry_capacity * sizeof(PackedEntry));
    return m;
}

camera_metadata_t* allocate_camera_metadata(size_t entry_capacity, size_t data_capacity) {
    const uint64_t size = BlockSize(entry_capacity, data_capacity);
    if (size == 0) return nullptr;
    void* memory = malloc(size);
    // A failed malloc arrives there as a null dst and is refused; the free below accepts the null
    // pointer.
    camera_metadata_t* m = place_camera_metadata(memory, size, entry_capacity, data_capacity);
    if (m == nullptr) {
        free(memory);
        return nullptr;
    }
    m->flags |= kFlagHeapOwned;
    return m;
}

void free_camera_metadata(camera_metadata_t* metadata) {
    if (IsBlock(metadata) && (metadata->flags & kFlagHeapOwned) != 0) {
        metadata->magic = 0;  // a stale pointer no longer looks like a block
        free(metadata);
    }
}

size_t get_camera_metadata_size(const camera_metadata_t* m) {
    return IsBlock(m) ? m->size : 0;
}

// The smallest dst_size that copy_camera_metadata accepts for this block, since spare capacity is
// not copied.
size_t get_camera_metadata_compact_size(const camera_metadata_t* m) {
    return IsBlock(m) ? static_cast<size_t>(BlockSize(m->entry_count, m->data_count)) : 0;
}

size_t get_camera_metadata_entry_count(const camera_metadata_t* m) {
    return IsBlock(m) ? m->entry_count : 0;
}
size_t get_camera_metadata_entry_capacity(const camera_metadata_t* m) {
    return IsBlock(m) ? m->entry_capacity : 0;
}
size_t get_camera_metadata_data_count(const camera_metadata_t* m) {
    return IsBlock(m) ? m->data_count : 0;
}
size_t get_camera_metadata_data_capacity(const camera_metadata_t* m) {
    return IsBlock(m) ? m->data_capacity : 0;
}

// Writes a new header instead of copying the old one, so the capacities shrink to what is in use
// and the heap flag is not inherited. Entry offsets count from the data area's start, so they stay
// right although data_start may differ.
camera_metadata_t* copy_camera_metadata(void* dst, size_t dst_size, const camera_metadata_t* src) {
    if (!HeaderSound(src)) return nullptr;
    camera_metadata_t* m = place_camera_metadata(dst, dst_size, src->entry_count, src->data_count);
    if (m == nullptr) return nullptr;
    m->entry_count = src->entry_count;
    m->data_count = src->data_count;
    memcpy(Entries(m), Entries(src), src->entry_count * sizeof(PackedEntry));
    memcpy(Data(m), Data(src), src->data_count);
    return m;
}

// The clone has no spare capacity, so adding to it fails as long as it keeps all its entries.
camera_metadata_t* clone_camera_metadata(const camera_metadata_t* src) {
    if (!HeaderSound(src)) return nullptr;
    camera_metadata_t* m = allocate_camera_metadata(src->entry_count, src->data_count);
    if (m == nullptr) return nullptr;
    m->entry_count = src->entry_count;
    m->data_count = src->data_count;
    memcpy(Entries(m), Entries(src), src->entry_count * sizeof(PackedEntry));
    memcpy(Data(m), Data(src), src->data_count);
    return m;
}

int validate_camera_metadata_structure(const camera_metadata_t* m, const size_t* expected_size) {
    // The order of the checks matters: alignment and the caller's size come before any header
    // read, and the header's size is held against the caller's before an offset is followed. With
    // a null expected_size, the header's own size is the only bound.
    if (m == nullptr || reinterpret_cast<uintptr_t>(m) % kAlign != 0) return CAMERA_METADATA_ERROR;
    if (expected_size != nullptr && *expected_size < sizeof(camera_metadata)) {
        return CAMERA_METADATA_ERROR;
    }
    if (!IsBlock(m) || m->size < sizeof(camera_metadata)) return CAMERA_METADATA_ERROR;
    if (expected_size != nullptr && m->size > *expected_size) return CAMERA_METADATA_ERROR;
    return EntriesSound(m) ? CAMERA_METADATA_OK : CAMERA_METADATA_ERROR;
}

// Changes nothing unless every check passes. A tag already present is refused; its value is
// changed through update_camera_metadata_entry.
int add_camera_metadata_entry(camera_metadata_t* dst, uint32_t tag, const void* data,
                              size_t data_count) {
    CameraMetadataTagInfo info;
    if (!HeaderSound(dst) || !LookUpCameraMetadataTag(tag, &info) || !CountFits(info, data_count) ||
        (data == nullptr && data_count > 0) || FindIndex(dst, tag) >= 0) {
        return CAMERA_METADATA_ERROR;
    }
    const uint64_t slot = SlotSize(info.type, data_count);
    // The sum is 64 bits wide because slot is, so it cannot wrap. With 8-byte alignment, three
    // int32 values take 12 bytes and need a slot of 16.
    if (slot == 0 || dst->entry_count >= dst->entry_capacity ||
        dst->data_count + slot > dst->data_capacity) {
        return CAMERA_METADATA_ERROR;
    }
    PackedEntry& e = Entries(dst)[dst->entry_count];
    e = PackedEntry{tag, static_cast<uint32_t>(data_count), dst->data_count, info.type, {0, 0, 0}};
    WriteSlot(Data(dst) + e.data_offset, slot, data,
              data_count * get_camera_metadata_type_size(info.type));
    dst->data_count = static_cast<uint32_t>(dst->data_count + slot);
    dst->entry_count++;
    return CAMERA_METADATA_OK;
}

int find_camera_metadata_entry(camera_metadata_t* src, uint32_t tag,
                               camera_metadata_entry_t* entry) {
    if (!HeaderSound(src)) return CAMERA_METADATA_ERROR;
    const long index = FindIndex(src, tag);
    if (index < 0) return CAMERA_METADATA_NOT_FOUND;
    // HeaderSound says nothing about single entries, so the slot is checked before a pointer to it
    // is handed out.
    if (!SlotInside(src, Entries(src)[index])) return CAMERA_METADATA_ERROR;
    if (entry != nullptr) FillEntry(src, static_cast<size_t>(index), entry);
    return CAMERA_METADATA_OK;
}

int find_camera_metadata_ro_entry(const camera_metadata_t* src, uint32_t tag,
                                  camera_metadata_ro_entry_t* entry) {
    camera_metadata_entry_t found;
    // Casting const away is harmless because the search only reads. found is filled only on
    // success, so it is not touched otherwise.
    const int result = find_camera_metadata_entry(const_cast<camera_metadata_t*>(src), tag, &found);
    if (result == CAMERA_METADATA_OK && entry != nullptr) {
        entry->index = found.index;
        entry->tag = found.tag;
        entry->type = found.type;
        entry->count = found.count;
        entry->data.u8 = found.data.u8;
    }
    return result;
}

int get_camera_metadata_entry(camera_metadata_t* src, size_t index,
                              camera_metadata_entry_t* entry) {
    if (!HeaderSound(src) || entry == nullptr || index >= src->entry_count ||
        !SlotInside(src, Entries(src)[index])) {
        return CAMERA_METADATA_ERROR;
    }
    FillEntry(src, index, entry);
    return CAMERA_METADATA_OK;
}

int update_camera_metadata_entry(camera_metadata_t* dst, size_t index, const void* data,
                                 size_t data_count, camera_metadata_entry_t* updated_entry) {
    // Moving values around is only safe in a block whose entries are sound.
    if (!EntriesSound(dst) || index >= dst->entry_count || (data == nullptr && data_count > 0)) {
        return CAMERA_METADATA_ERROR;
    }
    // Stays valid through the shift, which rewrites offsets but does not move the table.
    PackedEntry& e = Entries(dst)[index];
    CameraMetadataTagInfo info;
    if (!LookUpCameraMetadataTag(e.tag, &info) || !CountFits(info, data_count)) {
        return CAMERA_METADATA_ERROR;
    }
    const uint64_t oldSlot = SlotSize(e.type, e.count);
    const uint64_t newSlot = SlotSize(e.type, data_count);
    // EntriesSound ensures that oldSlot is at most data_count, so the subtraction cannot wrap.
    if (newSlot == 0 || dst->data_count - oldSlot + newSlot > dst->data_capacity) {
        return CAMERA_METADATA_ERROR;
    }
    const uint64_t bytes = data_count * get_camera_metadata_type_size(e.type);
    // The new value may come from this very block, which the shift below moves.
    void* copy = nullptr;
    const auto from = reinterpret_cast<uintptr_t>(data);
    const auto block = reinterpret_cast<uintptr_t>(dst);
    // Two ranges overlap when each starts before the other ends. The copy is also needed without a
    // shift, as the memcpy in WriteSlot must not overlap its source.
    if (bytes > 0 && from + bytes > block && from < block + dst->size) {
        copy = malloc(bytes);
        // Nothing has been changed yet, so the block keeps its old value on this failure.
        if (copy == nullptr) return CAMERA_METADATA_ERROR;
        memcpy(copy, data, bytes);
        data = copy;
    }
    // A new count often fits the same slot: with 8-byte alignment, going from 5 bytes to 7 moves
    // nothing.
    if (newSlot != oldSlot) {
        ShiftDataAfter(dst, e.data_offset, oldSlot,
                       static_cast<int64_t>(newSlot) - static_cast<int64_t>(oldSlot));
    }
    WriteSlot(Data(dst) + e.data_offset, newSlot, data, bytes);
    e.count = static_cast<uint32_t>(data_count);
    free(copy);
    if (updated_entry != nullptr) FillEntry(dst, index, updated_entry);
    return CAMERA_METADATA_OK;
}

// Entries behind the deleted one drop by one index, so indexes obtained earlier no longer match.
int delete_camera_metadata_entry(camera_metadata_t* dst, size_t index) {
    if (!EntriesSound(dst) || index >= dst->entry_count) return CAMERA_METADATA_ERROR;
    PackedEntry* entries = Entries(dst);
    const uint64_t slot = SlotSize(entries[index].type, entries[index].count);
    // Runs while the entry is still in the table, as its offset and size say what to remove. With
    // slots 0 to 8, 8 to 24 and 24 to 32, deleting the middle one moves the last to 8 and lowers
    // data_count from 32 to 16.
    ShiftDataAfter(dst, entries[index].data_offset, slot, -static_cast<int64_t>(slot));
    memmove(&entries[index], &entries[index + 1],
            (dst->entry_count - index - 1) * sizeof(PackedEntry));
    dst->entry_count--;
    memset(&entries[dst->entry_count], 0, sizeof(PackedEntry));
    return CAMERA_METADATA_OK;
}

}  // extern "C"
