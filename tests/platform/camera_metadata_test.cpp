/*
 * Checks how camera metadata is kept in one contiguous block: entries are added, found, updated,
 * deleted, copied and validated, and the same storage is then reached through VendorMetadataParser
 * by tag name or id. A block has a fixed entry and data capacity, and values are padded to 8-byte
 * slots, so many expectations are sums over those slots. The damage tests copy a sound block into
 * a vector of 64-bit words, alter bytes there and expect a refusal. Entry pointers lead into the
 * block, so a change that moves data makes earlier ones stale.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <system/camera_metadata.h>
#include <voalgo2/CameraMetadataRecords.h>
#include <voalgo2/VendorMetadataParser.h>

namespace {

// Lets unique_ptr release a block with free_camera_metadata, so that a test that returns early
// from a failed ASSERT still frees it. unique_ptr does not call the deleter for null.
struct BlockDeleter {
    void operator()(camera_metadata_t* block) const { free_camera_metadata(block); }
};
using Block = std::unique_ptr<camera_metadata_t, BlockDeleter>;

// Looks up the numeric id of a vendor tag name. EXPECT is used because ASSERT needs a function
// returning void, so an unknown name records a failure and the test goes on.
uint32_t VendorTag(const char* name) {
    uint32_t tag = 0;
    EXPECT_EQ(find_camera_metadata_vendor_tag(name, &tag), CAMERA_METADATA_OK) << name;
    return tag;
}

// Tells whether the given number of bytes starting at p lies within the block's total size.
// Addresses are compared as integers because the order of pointers into unrelated objects is
// unspecified. A value that stops exactly at the block's end still counts as inside.
bool InsideBlock(const camera_metadata_t* block, const void* p, size_t bytes) {
    const auto begin = reinterpret_cast<uintptr_t>(block);
    const auto at = reinterpret_cast<uintptr_t>(p);
    return at >= begin && at + bytes <= begin + get_camera_metadata_size(block);
}

// Finds the entry by tag and not by index, so it still works after other entries were moved or
// deleted. The tag must be present and hold at least one int32.
int32_t Int32At(camera_metadata_t* block, uint32_t tag) {
    camera_metadata_entry_t entry;
    EXPECT_EQ(find_camera_metadata_entry(block, tag, &entry), CAMERA_METADATA_OK);
    return entry.data.i32[0];
}

TEST(CameraMetadataBlockTest, AddedValuesAreFoundInsideTheBlockAligned) {
    Block block(allocate_camera_metadata(8, 256));
    ASSERT_NE(block, nullptr);
    const int32_t orientation = 270;
    const uint8_t afState = ANDROID_CONTROL_AF_STATE_FOCUSED_LOCKED;
    const float zoom = 2.5f;
    ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_JPEG_ORIENTATION, &orientation, 1),
              CAMERA_METADATA_OK);
    ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_CONTROL_AF_STATE, &afState, 1),
              CAMERA_METADATA_OK);
    ASSERT_EQ(add_camera_metadata_entry(block.get(), VendorTag("talvex.snapshot.userZoomRatio"),
                                        &zoom, 1),
              CAMERA_METADATA_OK);
    EXPECT_EQ(get_camera_metadata_entry_count(block.get()), 3u);

    camera_metadata_entry_t entry;
    ASSERT_EQ(find_camera_metadata_entry(block.get(), ANDROID_CONTROL_AF_STATE, &entry),
              CAMERA_METADATA_OK);
    // Entries keep the order in which they were added, so the second one has index 1.
    EXPECT_EQ(entry.index, 1u);
    EXPECT_EQ(entry.type, TYPE_BYTE);
    EXPECT_EQ(entry.count, 1u);
    EXPECT_EQ(entry.data.u8[0], afState);
    // The whole 8-byte slot must lie in the block, not just the single byte of the value.
    EXPECT_TRUE(InsideBlock(block.get(), entry.data.u8, CAMERA_METADATA_DATA_ALIGNMENT));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(entry.data.u8) % CAMERA_METADATA_DATA_ALIGNMENT, 0u);

    ASSERT_EQ(
        find_camera_metadata_entry(block.get(), VendorTag("talvex.snapshot.userZoomRatio"), &entry),
        CAMERA_METADATA_OK);
    EXPECT_EQ(entry.type, TYPE_FLOAT);
    EXPECT_EQ(entry.data.f[0], zoom);
    EXPECT_EQ(Int32At(block.get(), ANDROID_JPEG_ORIENTATION), orientation);
    EXPECT_EQ(find_camera_metadata_entry(block.get(), ANDROID_SENSOR_SENSITIVITY, &entry),
              CAMERA_METADATA_NOT_FOUND);
    EXPECT_EQ(validate_camera_metadata_structure(block.get(), nullptr), CAMERA_METADATA_OK);
}

TEST(CameraMetadataBlockTest, ShortValuesArePaddedWithZerosToTheirSlot) {
    Block block(allocate_camera_metadata(4, 64));
    const uint32_t text = VendorTag("talvex.bokeh.fNumberApplied");
    // The count of 3 leaves out the literal's terminating null, so five bytes of the 8-byte slot
    // are padding.
    ASSERT_EQ(add_camera_metadata_entry(block.get(), text, "1.4", 3), CAMERA_METADATA_OK);
    const int32_t next = -1;  // all bits set right behind the text's slot
    ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_SENSOR_SENSITIVITY, &next, 1),
              CAMERA_METADATA_OK);
    camera_metadata_entry_t entry;
    ASSERT_EQ(find_camera_metadata_entry(block.get(), text, &entry), CAMERA_METADATA_OK);
    EXPECT_EQ(calculate_camera_metadata_entry_data_size(TYPE_BYTE, 3),
              size_t{CAMERA_METADATA_DATA_ALIGNMENT});
    // Reads the full slot, five bytes beyond entry.count, to see the padding itself.
    const std::string slot(reinterpret_cast<const char*>(entry.data.u8),
                           CAMERA_METADATA_DATA_ALIGNMENT);
    // The explicit length matters: without it the expected string would end at the first zero and
    // hold three characters.
    EXPECT_EQ(slot, std::string("1.4\0\0\0\0\0", 8));
}

TEST(CameraMetadataBlockTest, RefusesEntriesThatDoNotBelong) {
    Block block(allocate_camera_metadata(2, 16));
    const int32_t value = 1;
    // Sixteen bytes would just fit the data area, so this case is refused for the record's fixed
    // size and not for lack of room.
    const uint8_t record[16] = {};
    // Eight int32 values take 32 bytes, twice what the block holds.
    const int32_t many[8] = {};
    struct Case {
        const char* what;
        uint32_t tag;
        const void* data;
        size_t count;
    };
    const Case cases[] = {
        {"unknown standard tag", 0x10002, &value, 1},
        {"unknown vendor tag", VENDOR_SECTION_START + 0xFFFF, &value, 1},
        {"record of the wrong size",
         VendorTag("com.qti.chi.multicamerainputmetadata.InputMetadataBokeh"), record,
         sizeof(record)},
        {"null data", ANDROID_JPEG_ORIENTATION, nullptr, 1},
        {"more data than the block holds", ANDROID_JPEG_ORIENTATION, many, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(add_camera_metadata_entry(block.get(), c.tag, c.data, c.count),
                  CAMERA_METADATA_ERROR)
            << c.what;
    }
    // A refused add must leave no trace: no entry slot taken and no data bytes reserved.
    EXPECT_EQ(get_camera_metadata_entry_count(block.get()), 0u);
    EXPECT_EQ(get_camera_metadata_data_count(block.get()), 0u);

    ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_JPEG_ORIENTATION, &value, 1),
              CAMERA_METADATA_OK);
    EXPECT_EQ(add_camera_metadata_entry(block.get(), ANDROID_JPEG_ORIENTATION, &value, 1),
              CAMERA_METADATA_ERROR)
        << "a tag is held once";
    // This takes the second and last entry slot. The two padded values also use up the 16 data
    // bytes.
    ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_SENSOR_SENSITIVITY, &value, 1),
              CAMERA_METADATA_OK);
    EXPECT_EQ(
        add_camera_metadata_entry(block.get(), ANDROID_CONTROL_AE_EXPOSURE_COMPENSATION, &value, 1),
        CAMERA_METADATA_ERROR)
        << "entry table full";
    EXPECT_EQ(add_camera_metadata_entry(nullptr, ANDROID_JPEG_ORIENTATION, &value, 1),
              CAMERA_METADATA_ERROR);
}

// Three entries whose values change size; every other value must stay intact.
class CameraMetadataEditTest : public ::testing::Test {
  protected:
    // Each of the three values takes one 8-byte slot, so 24 bytes are in use. The text is added
    // between the two numbers, so resizing it affects the place of the value behind it. Its count
    // of 4 includes the terminating null.
    void SetUp() override {
        block_.reset(allocate_camera_metadata(4, 128));
        ASSERT_EQ(add_camera_metadata_entry(block_.get(), ANDROID_JPEG_ORIENTATION, &first_, 1),
                  CAMERA_METADATA_OK);
        ASSERT_EQ(add_camera_metadata_entry(block_.get(), text_, "2.8", 4), CAMERA_METADATA_OK);
        ASSERT_EQ(add_camera_metadata_entry(block_.get(), ANDROID_SENSOR_SENSITIVITY, &last_, 1),
                  CAMERA_METADATA_OK);
    }

    // Looks the text up afresh on each call, because an update may have moved it, and copies
    // exactly entry.count bytes. The value from SetUp therefore ends in a null character, while
    // those written by the tests do not.
    std::string Text() {
        camera_metadata_entry_t entry;
        EXPECT_EQ(find_camera_metadata_entry(block_.get(), text_, &entry), CAMERA_METADATA_OK);
        return std::string(reinterpret_cast<const char*>(entry.data.u8), entry.count);
    }

    // Checks the values on both sides of the text and then the block as a whole, since both values
    // could read correctly while other offsets or counts are wrong.
    void ExpectNeighboursIntact() {
        EXPECT_EQ(Int32At(block_.get(), ANDROID_JPEG_ORIENTATION), first_);
        EXPECT_EQ(Int32At(block_.get(), ANDROID_SENSOR_SENSITIVITY), last_);
        EXPECT_EQ(validate_camera_metadata_structure(block_.get(), nullptr), CAMERA_METADATA_OK);
    }

    Block block_;
    // Resolved while the fixture is constructed, so it is ready when SetUp adds the text.
    const uint32_t text_ = VendorTag("talvex.bokeh.fNumberApplied");
    const int32_t first_ = 90;
    const int32_t last_ = 800;
};

TEST_F(CameraMetadataEditTest, UpdateGrowsAndShrinksAValueInPlace) {
    const size_t used = get_camera_metadata_data_count(block_.get());
    const std::string longer = "1.4 applied by the user";
    camera_metadata_entry_t entry;
    ASSERT_EQ(find_camera_metadata_entry(block_.get(), text_, &entry), CAMERA_METADATA_OK);
    // Passing entry as the output refreshes it, so that it describes the enlarged value and can be
    // used for the next update.
    ASSERT_EQ(update_camera_metadata_entry(block_.get(), entry.index, longer.data(), longer.size(),
                                           &entry),
              CAMERA_METADATA_OK);
    EXPECT_EQ(entry.count, longer.size());
    EXPECT_EQ(Text(), longer);
    ExpectNeighboursIntact();
    // The text grows from 4 to 23 bytes, so its slot goes from 8 to 24 bytes and the total from 24
    // to 40.
    EXPECT_EQ(get_camera_metadata_data_count(block_.get()), used + 16);

    // One byte needs just an 8-byte slot again, so the total falls back from 40 to 24. The last
    // argument is null because the refreshed entry is not needed.
    ASSERT_EQ(update_camera_metadata_entry(block_.get(), entry.index, "4", 1, nullptr),
              CAMERA_METADATA_OK);
    EXPECT_EQ(Text(), "4");
    ExpectNeighboursIntact();
    EXPECT_EQ(get_camera_metadata_data_count(block_.get()), used) << "the data area stays packed";
}

TEST_F(CameraMetadataEditTest, UpdateMayTakeItsValueFromTheSameBlock) {
    // Forty characters make ten int32 values and five 8-byte slots, so no padding is involved in
    // the comparisons below.
    const std::string pattern = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    camera_metadata_entry_t text;
    ASSERT_EQ(find_camera_metadata_entry(block_.get(), text_, &text), CAMERA_METADATA_OK);
    // The refreshed entry matters here: text.data.u8 serves as a source below and must point at
    // the enlarged value.
    ASSERT_EQ(update_camera_metadata_entry(block_.get(), text.index, pattern.data(), pattern.size(),
                                           &text),
              CAMERA_METADATA_OK);
    // Growing the first value moves the text, which is the new value's source.
    camera_metadata_entry_t first;
    ASSERT_EQ(find_camera_metadata_entry(block_.get(), ANDROID_JPEG_ORIENTATION, &first),
              CAMERA_METADATA_OK);
    // The text is taken as 40 / 4 = 10 int32 elements. The first slot grows from 8 to 40 bytes,
    // which shifts the text by 32 bytes while the source pointer still names its old place. An
    // update that moved the data before securing its source would store the wrong bytes.
    ASSERT_EQ(update_camera_metadata_entry(block_.get(), first.index, text.data.u8,
                                           pattern.size() / sizeof(int32_t), &first),
              CAMERA_METADATA_OK);
    // The new value must equal the text as it was before the move, and the text itself must have
    // survived at its new place.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data.u8), pattern.size()), pattern);
    EXPECT_EQ(Text(), pattern);
    EXPECT_EQ(Int32At(block_.get(), ANDROID_SENSOR_SENSITIVITY), last_);
    EXPECT_EQ(validate_camera_metadata_structure(block_.get(), nullptr), CAMERA_METADATA_OK);
}

TEST_F(CameraMetadataEditTest, DeleteKeepsTheOtherEntries) {
    camera_metadata_entry_t entry;
    ASSERT_EQ(find_camera_metadata_entry(block_.get(), text_, &entry), CAMERA_METADATA_OK);
    ASSERT_EQ(delete_camera_metadata_entry(block_.get(), entry.index), CAMERA_METADATA_OK);
    EXPECT_EQ(find_camera_metadata_entry(block_.get(), text_, &entry), CAMERA_METADATA_NOT_FOUND);
    EXPECT_EQ(get_camera_metadata_entry_count(block_.get()), 2u);
    // The text's slot is gone and the gap is closed: 24 - 8 = 16 bytes.
    EXPECT_EQ(get_camera_metadata_data_count(block_.get()), 16u);
    ExpectNeighboursIntact();
    // The remaining entries have indexes 0 and 1, so index 2, which was valid before the deletion,
    // is now out of range.
    EXPECT_EQ(delete_camera_metadata_entry(block_.get(), 2), CAMERA_METADATA_ERROR);
}

TEST(CameraMetadataBlockTest, BlockBytesCopiedElsewhereStayValid) {
    Block block(allocate_camera_metadata(4, 64));
    const int32_t orientation = 180;
    const float gain = 3.25f;
    ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_JPEG_ORIENTATION, &orientation, 1),
              CAMERA_METADATA_OK);
    ASSERT_EQ(add_camera_metadata_entry(block.get(), VendorTag("com.qti.sensorbps.gain"), &gain, 1),
              CAMERA_METADATA_OK);

    // A plain byte copy, as a block travels between processes.
    const size_t size = get_camera_metadata_size(block.get());
    // Words of 64 bits give the copy the 8-byte alignment its values need. The extra word makes up
    // for a remainder that the division drops.
    std::vector<uint64_t> moved(size / sizeof(uint64_t) + 1);
    memcpy(moved.data(), block.get(), size);
    // The original is freed before the copy is read, so the copy has to stand on its own: values
    // are found by offsets within the block, not by pointers into the old one.
    block.reset();
    auto* copy = reinterpret_cast<camera_metadata_t*>(moved.data());
    EXPECT_EQ(validate_camera_metadata_structure(copy, &size), CAMERA_METADATA_OK);
    EXPECT_EQ(Int32At(copy, ANDROID_JPEG_ORIENTATION), orientation);
    camera_metadata_entry_t entry;
    ASSERT_EQ(find_camera_metadata_entry(copy, VendorTag("com.qti.sensorbps.gain"), &entry),
              CAMERA_METADATA_OK);
    EXPECT_TRUE(InsideBlock(copy, entry.data.f, sizeof(float)));
    EXPECT_EQ(entry.data.f[0], gain);

    // Compact copies keep every value and no spare room.
    const size_t compact = get_camera_metadata_compact_size(copy);
    EXPECT_LT(compact, size);
    // There is no extra word here, so the compact size must be a multiple of 8. That fits a
    // 40-byte header, 16-byte entries and 8-byte slots.
    std::vector<uint64_t> tight(compact / sizeof(uint64_t));
    // A buffer eight bytes too small must be refused with null; the next call gets the full size
    // and succeeds in the same memory.
    EXPECT_EQ(copy_camera_metadata(tight.data(), compact - 8, copy), nullptr);
    camera_metadata_t* placed = copy_camera_metadata(tight.data(), compact, copy);
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(Int32At(placed, ANDROID_JPEG_ORIENTATION), orientation);
    EXPECT_EQ(add_camera_metadata_entry(placed, ANDROID_SENSOR_SENSITIVITY, &orientation, 1),
              CAMERA_METADATA_ERROR)
        << "no spare entry";
    // The clone has memory of its own, which Block releases, whereas placed lives in the vector
    // tight.
    Block clone(clone_camera_metadata(placed));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(get_camera_metadata_size(clone.get()), compact);
    EXPECT_EQ(Int32At(clone.get(), ANDROID_JPEG_ORIENTATION), orientation);
    free_camera_metadata(placed);  // caller memory: not released, stays usable
    EXPECT_EQ(Int32At(placed, ANDROID_JPEG_ORIENTATION), orientation);
}

TEST(CameraMetadataBlockTest, ValidationRefusesDamagedBlocks) {
    Block block(allocate_camera_metadata(2, 32));
    const int32_t value = 7;
    ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_JPEG_ORIENTATION, &value, 1),
              CAMERA_METADATA_OK);
    const size_t size = get_camera_metadata_size(block.get());
    // Stands for a buffer one byte shorter than the size the block records for itself, as if its
    // end had been cut off.
    const size_t shorter = size - 1;
    EXPECT_EQ(validate_camera_metadata_structure(block.get(), &shorter), CAMERA_METADATA_ERROR);
    EXPECT_EQ(validate_camera_metadata_structure(nullptr, nullptr), CAMERA_METADATA_ERROR);

    // Header word offsets: size 8, entry_count 16, data_count 28, data_start 36;
    // the first entry's data offset sits at 40 + 8.
    struct Damage {
        const char* what;
        size_t offset;
        uint32_t value;
    };
    // Each case breaks one rule of a block with 2 entry slots, 32 data bytes and one 8-byte value
    // in use. For example, the 40-byte header and two 16-byte entries reach to byte 72, so a size
    // of 48 ends before the data area, and an entry offset of 64 lies beyond the 8 bytes in use.
    const Damage damages[] = {
        {"magic", 0, 0x12345678},
        {"size below the data area", 8, 48},
        {"more entries than capacity", 16, 3},
        {"data count past capacity", 28, 4096},
        {"data area past the end", 36, 0x10000},
        {"entry data past the data in use", 48, 64},
    };
    for (const Damage& d : damages) {
        // A new copy for each case keeps the damage from adding up, so a refusal can be traced to
        // the one altered word.
        std::vector<uint64_t> bytes(size / sizeof(uint64_t) + 1);
        memcpy(bytes.data(), block.get(), size);
        memcpy(reinterpret_cast<uint8_t*>(bytes.data()) + d.offset, &d.value, sizeof(d.value));
        EXPECT_EQ(validate_camera_metadata_structure(
                      reinterpret_cast<camera_metadata_t*>(bytes.data()), &size),
                  CAMERA_METADATA_ERROR)
            << d.what;
    }
}

// The entry table as the block lays it out, for damaging entries by hand.
struct RawEntry {
    uint32_t tag;
    uint32_t count;
    uint32_t dataOffset;
    uint8_t type;
    uint8_t reserved[3];
};
// The tests lay this struct over raw block bytes, so its size must equal the step from one entry
// to the next; otherwise e[1] and those after it would straddle two entries.
static_assert(sizeof(RawEntry) == 16, "entry layout");
// Distance from the start of the block to its first entry. It has to change together with the
// header's layout, or the damage would hit the wrong fields.
constexpr size_t kHeaderBytes = 40;

// One way to spoil the entry table. The function gets a pointer to entry 0 of a copy and may index
// just the entries that were added.
struct EntryDamage {
    const char* what;
    std::function<void(RawEntry* entries)> damage;
};

// A block whose header is sound but whose entries contradict the tag table or
// each other is refused by validation, and update and delete leave it as it
// is instead of moving values by offsets that cannot be trusted.
TEST(CameraMetadataBlockTest, ValidationRefusesEntriesThatContradictTheTagTable) {
    const uint32_t bokehTag = VendorTag("com.qti.chi.multicamerainputmetadata.InputMetadataBokeh");
    const uint32_t aecTag = VendorTag("org.quic.camera2.statsconfigs.AECFrameControl");
    // The four values take 8 + 8 + 3584 + 80 = 3680 of the 4096 data bytes and four of the five
    // entry slots, so a later refusal cannot come from a full block.
    Block block(allocate_camera_metadata(5, 4096));
    const int32_t orientation = 90, iso = 200;
    // These lengths match the fixed counts of the two record tags; add refuses a record of another
    // length.
    const std::vector<uint8_t> bokeh(3584, 1), aec(80, 2);
    ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_JPEG_ORIENTATION, &orientation, 1),
              CAMERA_METADATA_OK);
    ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_SENSOR_SENSITIVITY, &iso, 1),
              CAMERA_METADATA_OK);
    ASSERT_EQ(add_camera_metadata_entry(block.get(), bokehTag, bokeh.data(), bokeh.size()),
              CAMERA_METADATA_OK);
    ASSERT_EQ(add_camera_metadata_entry(block.get(), aecTag, aec.data(), aec.size()),
              CAMERA_METADATA_OK);
    // The undamaged block has to pass first, or the refusals below would say nothing about the
    // damage.
    ASSERT_EQ(validate_camera_metadata_structure(block.get(), nullptr), CAMERA_METADATA_OK);
    const size_t size = get_camera_metadata_size(block.get());

    // Indexes follow the order of adding: orientation, sensitivity, bokeh record, AEC record.
    // Several cases break as little as possible. The repeated tag keeps a matching type and count,
    // so just its uniqueness is violated, and 0x7FFFFFF8 is a multiple of 8, so its alignment does
    // not give it away.
    const EntryDamage damages[] = {
        {"a fixed-size record stored as one float",
         [](RawEntry* e) {
             // Four bytes at this offset still lie inside the data, so it takes the tag table's
             // type and fixed count to see that the entry is wrong.
             e[2].type = TYPE_FLOAT;
             e[2].count = 1;
         }},
        {"a one-byte AEC record", [](RawEntry* e) { e[3].count = 1; }},
        {"a byte where the tag holds int32", [](RawEntry* e) { e[0].type = TYPE_BYTE; }},
        {"an unknown tag", [](RawEntry* e) { e[1].tag = 0x00990001; }},
        {"an unknown vendor tag", [](RawEntry* e) { e[1].tag = 0x8000FFFF; }},
        {"a tag twice", [](RawEntry* e) { e[1].tag = ANDROID_JPEG_ORIENTATION; }},
        {"two values sharing bytes", [](RawEntry* e) { e[1].dataOffset = e[0].dataOffset; }},
        {"a value reaching into the next", [](RawEntry* e) { e[2].dataOffset = e[1].dataOffset; }},
        {"an offset past the data area", [](RawEntry* e) { e[3].dataOffset = 0x7FFFFFF8; }},
        {"an unknown element type", [](RawEntry* e) { e[0].type = 9; }},
    };
    for (const EntryDamage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint64_t> bytes(size / sizeof(uint64_t) + 1);
        memcpy(bytes.data(), block.get(), size);
        auto* damaged = reinterpret_cast<camera_metadata_t*>(bytes.data());
        d.damage(reinterpret_cast<RawEntry*>(reinterpret_cast<uint8_t*>(bytes.data()) +
                                             kHeaderBytes));
        EXPECT_EQ(validate_camera_metadata_structure(damaged, &size), CAMERA_METADATA_ERROR);
        // Taken after the damage, so the comparison at the end covers what update and delete do to
        // any byte, header included.
        const std::vector<uint64_t> before = bytes;
        const int32_t value = 1;
        // Index 0 and a single int32 suit the orientation entry of the undamaged block, so the
        // error comes from the block's state and not from the arguments.
        EXPECT_EQ(update_camera_metadata_entry(damaged, 0, &value, 1, nullptr),
                  CAMERA_METADATA_ERROR);
        // All four entries are tried, including those the case left alone: damage in one entry
        // blocks edits of the others too.
        for (size_t index = 0; index < 4; ++index)
            EXPECT_EQ(delete_camera_metadata_entry(damaged, index), CAMERA_METADATA_ERROR);
        EXPECT_EQ(bytes, before) << "the block was changed";
    }
}

// Reads hand out only values that lie inside the data in use.
TEST(CameraMetadataBlockTest, FindRefusesAnEntryOutsideTheData) {
    Block block(allocate_camera_metadata(1, 16));
    const int32_t orientation = 90;
    ASSERT_EQ(add_camera_metadata_entry(block.get(), ANDROID_JPEG_ORIENTATION, &orientation, 1),
              CAMERA_METADATA_OK);
    const size_t size = get_camera_metadata_size(block.get());
    std::vector<uint64_t> bytes(size / sizeof(uint64_t) + 1);
    memcpy(bytes.data(), block.get(), size);
    auto* raw = reinterpret_cast<uint8_t*>(bytes.data());
    auto* damaged = reinterpret_cast<camera_metadata_t*>(raw);
    // A million int32 values would need 4,000,000 bytes, while the block has 16. The tag is left
    // as it was, so the lookup still matches the entry and the range check has to stop it.
    reinterpret_cast<RawEntry*>(raw + kHeaderBytes)->count = 1000000;
    camera_metadata_entry_t entry;
    // A present entry with an unusable value gives an error and not CAMERA_METADATA_NOT_FOUND, so
    // a caller can tell it from an absent tag.
    EXPECT_EQ(find_camera_metadata_entry(damaged, ANDROID_JPEG_ORIENTATION, &entry),
              CAMERA_METADATA_ERROR);
    EXPECT_EQ(get_camera_metadata_entry(damaged, 0, &entry), CAMERA_METADATA_ERROR);
    void* data = nullptr;
    // The parser reports this as -EINVAL, whereas an absent tag gives -ENOENT, and it leaves the
    // output pointer as it was.
    EXPECT_EQ(VendorMetadataParser::getTagValue(damaged, ANDROID_JPEG_ORIENTATION, &data),
              -EINVAL);
    EXPECT_EQ(data, nullptr);
}

TEST(CameraMetadataTagsTest, EveryTagOfTheCaptureIsKnownWithItsType) {
    struct Expected {
        const char* name;
        int type;
        // The number of elements the tag must hold, or 0 where the table sets no fixed count.
        size_t fixedCount;
    };
    const Expected tags[] = {
        {"talvex.bokeh.fNumberApplied", TYPE_BYTE, 0},
        {"talvex.bokeh.MDMode", TYPE_INT32, 0},
        {"talvex.portrait.lighting", TYPE_INT32, 0},
        {"talvex.bokeh.hdrEnabled", TYPE_BYTE, 0},
        {"talvex.ai.asd.enabled", TYPE_INT32, 0},
        {"talvex.ai.asd.sceneDetected", TYPE_INT32, 0},
        {"talvex.ai.misd.laserDist", TYPE_FLOAT, 0},
        {"org.quic.camera2.statsconfigs.AECFrameControl", TYPE_BYTE, sizeof(AECFrameControl)},
        {"talvex.bokeh.superNightEnabled", TYPE_BYTE, 0},
        {"talvex.kora.supernight.mode", TYPE_INT32, 0},
        {"talvex.beauty.beautyMode", TYPE_INT32, 0},
        {"talvex.thermal.thermalLevel", TYPE_INT32, 0},
        {"talvex.snapshot.userZoomRatio", TYPE_FLOAT, 0},
        {"talvex.bokeh.fallback", TYPE_BYTE, 0},
        {"com.talvex.sessionparams.stylizationType", TYPE_BYTE, 0},
        {"com.qti.chi.multicamerainputmetadata.InputMetadataBokeh", TYPE_BYTE,
         sizeof(InputMetadataBokeh)},
        {"com.qti.sensorbps.gain", TYPE_FLOAT, 0},
        {"talvex.beauty.skinSmoothRatio", TYPE_INT32, 0},
        {"talvex.beauty.enlargeEyeRatio", TYPE_INT32, 0},
        {"talvex.beauty.slimFaceRatio", TYPE_INT32, 0},
        {"talvex.beauty.noseRatio", TYPE_INT32, 0},
        {"talvex.beauty.chinRatio", TYPE_INT32, 0},
        {"talvex.beauty.lipsRatio", TYPE_INT32, 0},
        {"talvex.beauty.hairlineRatio", TYPE_INT32, 0},
        {"talvex.beauty.eyeBrowDyeRatio", TYPE_INT32, 0},
    };
    std::vector<uint32_t> ids;
    for (const Expected& t : tags) {
        uint32_t id = 0;
        ASSERT_EQ(find_camera_metadata_vendor_tag(t.name, &id), CAMERA_METADATA_OK) << t.name;
        // Vendor ids start at VENDOR_SECTION_START, above the standard ids checked below, so the
        // two ranges do not mix.
        EXPECT_GE(id, VENDOR_SECTION_START) << t.name;
        EXPECT_EQ(get_camera_metadata_tag_type(id), t.type) << t.name;
        EXPECT_EQ(get_camera_metadata_tag_fixed_count(id), t.fixedCount) << t.name;
        EXPECT_STREQ(get_camera_metadata_tag_name(id), t.name);
        // Comparing with the ids gathered so far covers each pair of names once.
        for (uint32_t other : ids) EXPECT_NE(other, id) << t.name << " shares its id";
        ids.push_back(id);
    }

    struct Standard {
        uint32_t id;
        int type;
    };
    // The ids are written as numbers to pin the values themselves; named constants would still
    // agree with the table if both changed together.
    const Standard standard[] = {
        {0x70003, TYPE_INT32},  // jpeg orientation
        {0xE0002, TYPE_INT32},  // sensor sensitivity
        {0x10001, TYPE_INT32},  // AE exposure compensation
        {0x10020, TYPE_BYTE},   // AF state
    };
    for (const Standard& s : standard) {
        EXPECT_EQ(get_camera_metadata_tag_type(s.id), s.type) << std::hex << s.id;
    }
    uint32_t id = 0;
    EXPECT_EQ(find_camera_metadata_vendor_tag("talvex.bokeh.mdmode", &id),
              CAMERA_METADATA_NOT_FOUND)
        << "names are case-sensitive";
    EXPECT_EQ(find_camera_metadata_vendor_tag(nullptr, &id), CAMERA_METADATA_NOT_FOUND);
    // The id right after sensor sensitivity is not in the table, and -1 reports that.
    EXPECT_EQ(get_camera_metadata_tag_type(0xE0003), -1);
}

class VendorMetadataParserTest : public ::testing::Test {
  protected:
    // The 256 data bytes hold the small values used here but not the 3584-byte bokeh record;
    // SetWritesOrReplaces depends on that.
    void SetUp() override { block_.reset(allocate_camera_metadata(4, 256)); }
    Block block_;
};

TEST_F(VendorMetadataParserTest, HandsBackTheValueInsideTheBlock) {
    int32_t mode = 2;
    ASSERT_EQ(VendorMetadataParser::setVTagValue(block_.get(), "talvex.bokeh.MDMode", &mode, 1), 0);
    void* data = nullptr;
    ASSERT_EQ(VendorMetadataParser::getVTagValue(block_.get(), "talvex.bokeh.MDMode", &data), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(InsideBlock(block_.get(), data, sizeof(int32_t)));
    // The result must be the block's own copy. Getting the caller's variable back would mean that
    // set had kept the pointer instead of the value.
    EXPECT_NE(data, static_cast<void*>(&mode));
    int32_t read = 0;
    // Copying the bytes out avoids relying on the type or alignment behind an untyped pointer.
    memcpy(&read, data, sizeof(read));
    EXPECT_EQ(read, 2);

    void* byId = nullptr;
    ASSERT_EQ(
        VendorMetadataParser::getTagValue(block_.get(), VendorTag("talvex.bokeh.MDMode"), &byId),
        0);
    // Lookup by name and lookup by id must lead to the same entry, hence to the same address.
    EXPECT_EQ(byId, data);
}

TEST_F(VendorMetadataParserTest, SizedReadsHandBackTheBytesOfTheValue) {
    const float gain = 2.5f;
    ASSERT_EQ(VendorMetadataParser::setVTagValue(block_.get(), "com.qti.sensorbps.gain",
                                                 const_cast<float*>(&gain), 1),
              0);
    const int32_t none = 0;
    // A count of 0 stores an entry without elements, which is not the same as an absent tag: the
    // read below succeeds.
    ASSERT_EQ(VendorMetadataParser::setVTagValue(block_.get(), "talvex.bokeh.MDMode",
                                                 const_cast<int32_t*>(&none), 0),
              0);
    void* data = nullptr;
    // Starts at a size that neither value has, so a read that fails to write it is noticed.
    size_t bytes = 99;
    EXPECT_EQ(VendorMetadataParser::getVTagValue(block_.get(), "com.qti.sensorbps.gain", &data,
                                                 &bytes),
              0);
    EXPECT_EQ(bytes, sizeof(float));
    data = nullptr;
    EXPECT_EQ(VendorMetadataParser::getVTagValue(block_.get(), "talvex.bokeh.MDMode", &data,
                                                 &bytes),
              0);
    // A non-null pointer does not promise any readable bytes; the size has to be checked before
    // reading.
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(bytes, 0u) << "an empty value";
}

TEST_F(VendorMetadataParserTest, LeavesTheDataPointerAloneOnFailure) {
    const int32_t orientation = 90;
    // One present tag keeps the block from being empty and serves the successful read at the end
    // of the test.
    ASSERT_EQ(add_camera_metadata_entry(block_.get(), ANDROID_JPEG_ORIENTATION, &orientation, 1),
              CAMERA_METADATA_OK);
    int sentinel = 0;
    struct Case {
        const char* what;
        int expected;
        // Takes the address of the output pointer and returns the status, so reads by name and by
        // id can share one loop.
        std::function<int(void**)> call;
    };
    camera_metadata_t* meta = block_.get();
    const Case cases[] = {
        {"absent vendor tag", -ENOENT,
         [&](void** d) {
             return VendorMetadataParser::getVTagValue(meta, "talvex.bokeh.MDMode", d);
         }},
        {"unknown name", -ENOENT,
         [&](void** d) { return VendorMetadataParser::getVTagValue(meta, "talvex.no.such", d); }},
        {"absent standard tag", -ENOENT,
         [&](void** d) {
             return VendorMetadataParser::getTagValue(meta, ANDROID_SENSOR_SENSITIVITY, d);
         }},
        {"null block", -EINVAL,
         [&](void** d) {
             return VendorMetadataParser::getVTagValue(nullptr, "talvex.bokeh.MDMode", d);
         }},
        {"null name", -EINVAL,
         [&](void** d) { return VendorMetadataParser::getVTagValue(meta, nullptr, d); }},
        {"null block by id", -EINVAL,
         [&](void** d) {
             return VendorMetadataParser::getTagValue(nullptr, ANDROID_JPEG_ORIENTATION, d);
         }},
    };
    for (const Case& c : cases) {
        void* data = nullptr;
        EXPECT_EQ(c.call(&data), c.expected) << c.what;
        EXPECT_EQ(data, nullptr) << c.what;
        // The second call starts from a non-null pointer: a failing read that stored null would
        // pass the check above but not this one.
        void* marked = &sentinel;
        c.call(&marked);
        EXPECT_EQ(marked, &sentinel) << c.what;
    }
    // The tag is absent as well, yet the answer is -EINVAL and not -ENOENT, so the missing output
    // pointer takes precedence over the lookup.
    EXPECT_EQ(VendorMetadataParser::getVTagValue(meta, "talvex.bokeh.MDMode", nullptr), -EINVAL);
    void* data = nullptr;
    EXPECT_EQ(VendorMetadataParser::getTagValue(meta, ANDROID_JPEG_ORIENTATION, &data), 0);
    EXPECT_NE(data, nullptr);
}

TEST_F(VendorMetadataParserTest, SetWritesOrReplaces) {
    float zoom = 1.5f;
    ASSERT_EQ(
        VendorMetadataParser::setVTagValue(block_.get(), "talvex.snapshot.userZoomRatio", &zoom, 1),
        0);
    zoom = 4.0f;
    ASSERT_EQ(
        VendorMetadataParser::setVTagValue(block_.get(), "talvex.snapshot.userZoomRatio", &zoom, 1),
        0);
    // The second set replaced the value of the existing entry, as a block holds a tag once.
    EXPECT_EQ(get_camera_metadata_entry_count(block_.get()), 1u);
    void* data = nullptr;
    ASSERT_EQ(
        VendorMetadataParser::getVTagValue(block_.get(), "talvex.snapshot.userZoomRatio", &data),
        0);
    float read = 0;
    memcpy(&read, data, sizeof(read));
    EXPECT_EQ(read, 4.0f);

    // A hundred bytes would fit the block, so -EINVAL here is about the wrong length. The full
    // record below has the right length and fails for lack of room instead, with -ENOSPC.
    uint8_t tooShort[100] = {};
    EXPECT_EQ(VendorMetadataParser::setVTagValue(
                  block_.get(), "com.qti.chi.multicamerainputmetadata.InputMetadataBokeh", tooShort,
                  sizeof(tooShort)),
              -EINVAL);
    InputMetadataBokeh record{};
    EXPECT_EQ(VendorMetadataParser::setVTagValue(
                  block_.get(), "com.qti.chi.multicamerainputmetadata.InputMetadataBokeh", &record,
                  sizeof(record)),
              -ENOSPC)
        << "256 data bytes do not hold the record";
    EXPECT_EQ(VendorMetadataParser::setVTagValue(block_.get(), "talvex.no.such", &zoom, 1),
              -ENOENT);
    EXPECT_EQ(
        VendorMetadataParser::setVTagValue(nullptr, "talvex.snapshot.userZoomRatio", &zoom, 1),
        -EINVAL);
    // The tag is present and could be replaced, but a null source with a count of 1 is refused.
    EXPECT_EQ(VendorMetadataParser::setVTagValue(block_.get(), "talvex.snapshot.userZoomRatio",
                                                 nullptr, 1),
              -EINVAL);
}

}  // namespace
