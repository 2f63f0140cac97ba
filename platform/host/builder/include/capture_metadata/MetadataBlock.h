// One camera metadata block owned by the caller, filled tag by tag. Misuse
// (unknown tag, wrong element type or count) throws std::invalid_argument
// naming the tag.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <type_traits>

#include <system/camera_metadata.h>

namespace capture_metadata {

// A tag given by dotted vendor name or by numeric id.
class TagRef {
  public:
    TagRef(const char* name);  // NOLINT: implicit by design
    TagRef(uint32_t id);       // NOLINT: implicit by design

    uint32_t id() const { return mId; }
    const std::string& label() const { return mLabel; }

  private:
    uint32_t mId;
    std::string mLabel;
};

class MetadataBlock {
  public:
    explicit MetadataBlock(size_t entryCapacity = 16, size_t dataCapacity = 4096);
    ~MetadataBlock();
    MetadataBlock(const MetadataBlock& other);
    MetadataBlock& operator=(const MetadataBlock& other);
    MetadataBlock(MetadataBlock&& other) noexcept;
    MetadataBlock& operator=(MetadataBlock&& other) noexcept;

    // The block; valid until the next change, which may move it to grow it.
    camera_metadata* get() const { return mBlock; }
    // Hands the block over; the caller frees it with free_camera_metadata.
    camera_metadata* release();

    MetadataBlock& setByte(TagRef tag, uint8_t value);
    MetadataBlock& setInt32(TagRef tag, int32_t value);
    MetadataBlock& setFloat(TagRef tag, float value);
    // A text value: its characters and a terminating zero.
    MetadataBlock& setText(TagRef tag, const std::string& text);
    // count elements of the tag's own type.
    MetadataBlock& setValues(TagRef tag, const void* data, size_t count);
    template <class Record>
    MetadataBlock& setRecord(TagRef tag, const Record& record) {
        static_assert(std::is_trivially_copyable<Record>::value, "records are plain bytes");
        return setTyped(tag, TYPE_BYTE, &record, sizeof(Record));
    }
    MetadataBlock& erase(TagRef tag);
    bool has(TagRef tag) const;

  private:
    MetadataBlock& setTyped(const TagRef& tag, uint8_t type, const void* data, size_t count);
    void grow(size_t entries, size_t bytes);

    camera_metadata* mBlock;
};

}  // namespace capture_metadata
