/*
 * Owns a camera_metadata block and writes tags into it, checking type and count and enlarging the
 * block when an entry does not fit. TagRef resolves a tag first and throws if it is unknown. The
 * setters all end in setTyped, which updates or adds the entry and, on failure, calls grow and
 * tries again. After release() or a move the block pointer may be null: setters then throw, while
 * erase does nothing and has reports false. Failures surface as exceptions, not result codes.
 */
#include <capture_metadata/MetadataBlock.h>

#include <stdio.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace capture_metadata {

namespace {

const char* TypeName(int type) {
    switch (type) {
        case TYPE_BYTE:
            return "byte";
        case TYPE_INT32:
            return "int32";
        case TYPE_FLOAT:
            return "float";
        case TYPE_INT64:
            return "int64";
        case TYPE_DOUBLE:
            return "double";
        case TYPE_RATIONAL:
            return "rational";
        default:
            return "unknown";
    }
}

// No padding is applied, so 255 becomes "0xff". The longest 32-bit result is ten characters plus
// the terminator, which fits the buffer.
std::string HexId(uint32_t id) {
    char text[16];
    snprintf(text, sizeof(text), "0x%x", id);
    return text;
}

// Turns a null result into bad_alloc, so that callers need no null check of their own.
camera_metadata* Allocate(size_t entries, size_t bytes) {
    camera_metadata* block = allocate_camera_metadata(entries, bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// Moves every entry of from into to, which must have room for them.
void CopyEntries(camera_metadata* from, camera_metadata* to) {
    const size_t count = get_camera_metadata_entry_count(from);
    for (size_t i = 0; i < count; ++i) {
        camera_metadata_entry_t entry;
        get_camera_metadata_entry(from, i, &entry);
        // The data pointer refers to memory inside from, so from must stay unchanged during the
        // loop. The byte view serves for every type because the library takes the element type
        // from the tag.
        if (add_camera_metadata_entry(to, entry.tag, entry.data.u8, entry.count) !=
            CAMERA_METADATA_OK) {
            throw std::logic_error("metadata block copy lost an entry");
        }
    }
}

}  // namespace

// The label is filled before the lookup so that the error text can name the tag. A null name is
// replaced first, because a std::string must not be built from a null pointer.
TagRef::TagRef(const char* name) : mId(0), mLabel(name ? name : "(null)") {
    if (name == nullptr || find_camera_metadata_vendor_tag(name, &mId) != CAMERA_METADATA_OK) {
        throw std::invalid_argument("unknown vendor tag \"" + mLabel + "\"");
    }
}

TagRef::TagRef(uint32_t id) : mId(id) {
    const char* name = get_camera_metadata_tag_name(id);
    if (name == nullptr) throw std::invalid_argument("unknown tag " + HexId(id));
    mLabel = name;
}

MetadataBlock::MetadataBlock(size_t entryCapacity, size_t dataCapacity)
    : mBlock(Allocate(entryCapacity, dataCapacity)) {}

MetadataBlock::~MetadataBlock() {
    free_camera_metadata(mBlock);
}

MetadataBlock::MetadataBlock(const MetadataBlock& other) : mBlock(nullptr) {
    // A source without a block yields a copy without a block instead of an error.
    if (other.mBlock != nullptr) {
        mBlock = clone_camera_metadata(other.mBlock);
        if (mBlock == nullptr) throw std::bad_alloc();
    }
}

MetadataBlock& MetadataBlock::operator=(const MetadataBlock& other) {
    if (this != &other) {
        // Cloning into a local first means a failed allocation throws while this object still
        // holds its old block. After the swap, the old block is freed by the local's destructor.
        MetadataBlock copy(other);
        std::swap(mBlock, copy.mBlock);
    }
    return *this;
}

MetadataBlock::MetadataBlock(MetadataBlock&& other) noexcept : mBlock(other.mBlock) {
    other.mBlock = nullptr;
}

// The previous block passes to other and is freed when other is destroyed, not here. Moving an
// object onto itself leaves it unchanged.
MetadataBlock& MetadataBlock::operator=(MetadataBlock&& other) noexcept {
    std::swap(mBlock, other.mBlock);
    return *this;
}

// The caller becomes the owner and has to free the block. The null left behind keeps the
// destructor from freeing it a second time.
camera_metadata* MetadataBlock::release() {
    camera_metadata* block = mBlock;
    mBlock = nullptr;
    return block;
}

MetadataBlock& MetadataBlock::setByte(TagRef tag, uint8_t value) {
    return setTyped(tag, TYPE_BYTE, &value, 1);
}

MetadataBlock& MetadataBlock::setInt32(TagRef tag, int32_t value) {
    return setTyped(tag, TYPE_INT32, &value, 1);
}

MetadataBlock& MetadataBlock::setFloat(TagRef tag, float value) {
    return setTyped(tag, TYPE_FLOAT, &value, 1);
}

// The terminating zero is stored too: "ab" takes 3 elements and an empty text takes 1. A tag with
// a fixed count must allow for it.
MetadataBlock& MetadataBlock::setText(TagRef tag, const std::string& text) {
    return setTyped(tag, TYPE_BYTE, text.c_str(), text.size() + 1);
}

// The type is read from the tag, so setTyped cannot notice a mismatch with the caller's data. That
// data must hold count elements of the tag's own type.
MetadataBlock& MetadataBlock::setValues(TagRef tag, const void* data, size_t count) {
    return setTyped(tag, static_cast<uint8_t>(get_camera_metadata_tag_type(tag.id())), data, count);
}

MetadataBlock& MetadataBlock::setTyped(const TagRef& tag, uint8_t type, const void* data,
                                       size_t count) {
    if (mBlock == nullptr) throw std::logic_error("metadata block was released");
    const int tagType = get_camera_metadata_tag_type(tag.id());
    if (tagType != type) {
        throw std::invalid_argument("tag \"" + tag.label() + "\" holds " + TypeName(tagType) +
                                    " values, not " + TypeName(type));
    }
    // A fixed count of 0 means the tag accepts any number of elements; a fixed count of 4 rejects
    // 3.
    const size_t fixed = get_camera_metadata_tag_fixed_count(tag.id());
    if (fixed != 0 && fixed != count) {
        throw std::invalid_argument("tag \"" + tag.label() + "\" takes " + std::to_string(fixed) +
                                    " elements, not " + std::to_string(count));
    }
    // Up to 4 bytes are stored in the entry itself and need no data space; larger values are
    // rounded up to a multiple of 8. One int32 therefore gives 0, and three give 16.
    const size_t bytes = calculate_camera_metadata_entry_data_size(type, count);
    // The first pass uses the block as it is, the second the enlarged one. The lookup is repeated
    // in each pass because grow replaces mBlock.
    for (int attempt = 0; attempt < 2; ++attempt) {
        camera_metadata_entry_t entry;
        int result;
        if (find_camera_metadata_entry(mBlock, tag.id(), &entry) == CAMERA_METADATA_OK) {
            result = update_camera_metadata_entry(mBlock, entry.index, data, count, nullptr);
        } else {
            result = add_camera_metadata_entry(mBlock, tag.id(), data, count);
        }
        if (result == CAMERA_METADATA_OK) return *this;
        grow(1, bytes);
    }
    throw std::logic_error("tag \"" + tag.label() + "\" does not fit a grown block");
}

// Erasing an absent tag, or erasing from an object without a block, is not an error.
MetadataBlock& MetadataBlock::erase(TagRef tag) {
    camera_metadata_entry_t entry;
    if (mBlock != nullptr &&
        find_camera_metadata_entry(mBlock, tag.id(), &entry) == CAMERA_METADATA_OK) {
        delete_camera_metadata_entry(mBlock, entry.index);
    }
    return *this;
}

bool MetadataBlock::has(TagRef tag) const {
    return mBlock != nullptr &&
           find_camera_metadata_entry(mBlock, tag.id(), nullptr) == CAMERA_METADATA_OK;
}

// Takes the larger of double the capacity and what is used plus what is needed. With 16 data
// bytes, all used, and 24 more wanted, max(32, 40) gives 40. The sum also gets a block of capacity
// 0 off the ground, where doubling would stay at 0.
void MetadataBlock::grow(size_t entries, size_t bytes) {
    const size_t entryCapacity = std::max(get_camera_metadata_entry_capacity(mBlock) * 2,
                                          get_camera_metadata_entry_count(mBlock) + entries);
    const size_t dataCapacity = std::max(get_camera_metadata_data_capacity(mBlock) * 2,
                                         get_camera_metadata_data_count(mBlock) + bytes);
    camera_metadata* bigger = Allocate(entryCapacity, dataCapacity);
    try {
        // mBlock stays in place until the copy has succeeded, so an exception leaves the old
        // contents intact and only the new block is freed. After success, pointers into the old
        // block are no longer valid.
        CopyEntries(mBlock, bigger);
    } catch (...) {
        free_camera_metadata(bigger);
        throw;
    }
    free_camera_metadata(mBlock);
    mBlock = bigger;
}

}  // namespace capture_metadata
