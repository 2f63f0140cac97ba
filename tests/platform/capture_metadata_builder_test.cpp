/*
 * Checks that metadata blocks and the fixed-layout records stored in them can be read back by the
 * code that consumes them. Values go in through chained setters, and come out through
 * VendorMetadataParser or from raw byte offsets, so a change in layout fails here even if writer
 * and struct still agree with each other. The block tests also cover growth, deep copies, misuse
 * and the hand-over of ownership. The record tests cover field positions and index limits.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <stdexcept>
#include <string>

#include <capture_metadata/MetadataBlock.h>
#include <capture_metadata/RecordBuilders.h>
#include <capture_metadata/TagNames.h>
#include <voalgo2/VendorMetadataParser.h>

namespace {

using capture_metadata::AecRecordBuilder;
using capture_metadata::BokehRecordBuilder;
using capture_metadata::MetadataBlock;
namespace tag = capture_metadata::tag;

// Reads through memcpy because a byte offset into a record or metadata block need not be aligned
// for T, and a pointer cast would also break the aliasing rules.
template <class T>
T ValueAt(const void* base, size_t offset) {
    T value;
    memcpy(&value, static_cast<const uint8_t*>(base) + offset, sizeof(value));
    return value;
}

void* Lookup(camera_metadata* meta, const char* name) {
    void* data = nullptr;
    // EXPECT is used because ASSERT cannot return from a function with a result; a failed lookup
    // is recorded under the tag's name and the test carries on.
    EXPECT_EQ(VendorMetadataParser::getVTagValue(meta, name, &data), 0) << name;
    return data;
}

TEST(MetadataBlockTest, GrowsPastItsFirstCapacityKeepingEveryValue) {
    // Room for one entry and 8 data bytes: the six entries below, one of them a record of more
    // than 3,500 bytes, force the block to grow.
    MetadataBlock block(1, 8);
    block.setInt32(tag::kMDMode, 3)
        .setFloat(tag::kUserZoomRatio, 2.0f)
        .setText(tag::kFNumberApplied, "1.4")
        .setByte(tag::kHdrEnabled, 1)
        .setInt32(ANDROID_JPEG_ORIENTATION, 90)
        .setRecord(tag::kInputMetadataBokeh, BokehRecordBuilder().hostWords(61, 1).record());
    camera_metadata* meta = block.get();
    EXPECT_EQ(validate_camera_metadata_structure(meta, nullptr), CAMERA_METADATA_OK);
    EXPECT_EQ(get_camera_metadata_entry_count(meta), 6u);
    EXPECT_EQ(ValueAt<int32_t>(Lookup(meta, tag::kMDMode), 0), 3);
    EXPECT_EQ(ValueAt<float>(Lookup(meta, tag::kUserZoomRatio), 0), 2.0f);
    EXPECT_STREQ(static_cast<const char*>(Lookup(meta, tag::kFNumberApplied)), "1.4");
    EXPECT_EQ(ValueAt<uint8_t>(Lookup(meta, tag::kHdrEnabled), 0), 1);
    EXPECT_EQ(ValueAt<uint32_t>(Lookup(meta, tag::kInputMetadataBokeh), 3548), 61u);
    void* orientation = nullptr;
    // Orientation is a standard tag, so it is looked up by number and not by vendor name. ASSERT
    // stops the test before the pointer is read if the lookup fails.
    ASSERT_EQ(VendorMetadataParser::getTagValue(meta, ANDROID_JPEG_ORIENTATION, &orientation), 0);
    EXPECT_EQ(ValueAt<int32_t>(orientation, 0), 90);

    block.setInt32(tag::kMDMode, 1).erase(tag::kHdrEnabled);
    // The pointer is fetched again with get(), since changing a block may move its storage.
    EXPECT_EQ(ValueAt<int32_t>(Lookup(block.get(), tag::kMDMode), 0), 1);
    EXPECT_FALSE(block.has(tag::kHdrEnabled));
    EXPECT_TRUE(block.has(tag::kFNumberApplied));

    MetadataBlock copy(block);
    block.setInt32(tag::kMDMode, 2);
    EXPECT_EQ(ValueAt<int32_t>(Lookup(copy.get(), tag::kMDMode), 0), 1) << "copies are deep";
}

TEST(MetadataBlockTest, MisuseNamesTheTag) {
    MetadataBlock block;
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string message;
    };
    // The lambdas hold the block by reference and run later, in the loop. The first name differs
    // from the real tag only in the case of one letter, and the last case passes a 4-byte int
    // where 80 bytes are required.
    const Case cases[] = {
        {"unknown name", [&] { block.setInt32("talvex.bokeh.mdMode", 1); },
         "unknown vendor tag \"talvex.bokeh.mdMode\""},
        {"unknown id", [&] { block.setInt32(0xE0003u, 1); }, "unknown tag 0xe0003"},
        {"wrong type", [&] { block.setFloat(tag::kMDMode, 1.0f); },
         "tag \"talvex.bokeh.MDMode\" holds int32 values, not float"},
        {"record of the wrong size", [&] { block.setRecord(tag::kAecFrameControl, 0); },
         "tag \"org.quic.camera2.statsconfigs.AECFrameControl\" takes 80 elements, not 4"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.message) << c.what;
        }
    }
    // A refused call must leave nothing behind, not even an entry without a value.
    EXPECT_EQ(get_camera_metadata_entry_count(block.get()), 0u);
}

TEST(MetadataBlockTest, ReleaseHandsTheBlockOver) {
    MetadataBlock block;
    block.setInt32(tag::kThermalLevel, 4);
    // After release() the caller owns the memory and must free it with free_camera_metadata; the
    // emptied block answers has() with false and throws on a set.
    camera_metadata* meta = block.release();
    EXPECT_EQ(block.get(), nullptr);
    EXPECT_FALSE(block.has(tag::kThermalLevel));
    EXPECT_THROW(block.setInt32(tag::kThermalLevel, 1), std::logic_error);
    EXPECT_EQ(ValueAt<int32_t>(Lookup(meta, tag::kThermalLevel), 0), 4);
    free_camera_metadata(meta);
}

TEST(BokehRecordBuilderTest, FieldsLandAtTheHostOffsets) {
    BokehRecordBuilder builder;
    builder.camera(0)
        .activeArray({8, 6, 4000, 3000})
        .afRegion(100, 200, 299, 399, 5)
        .focusDistanceCm(85)
        .addFace({10, 20, 30, 40})
        .addFace({50, 60, 70, 80});
    builder.camera(1).activeArray({0, 0, 3264, 2448}).focusDistanceCm(120);
    builder.hostWords(61, 1);
    const InputMetadataBokeh& record = builder.record();
    const uint8_t* main = reinterpret_cast<const uint8_t*>(&record);
    // Camera entries are 440 bytes apart, so the same field offset serves both cameras: focus
    // distance is at 236 for main and at 440 + 236 = 676 for aux.
    const uint8_t* aux = main + 440;

    EXPECT_EQ(ValueAt<uint32_t>(main, 28), ValueAt<uint32_t>(main, 32)) << "entry 0 is main";
    EXPECT_NE(ValueAt<uint32_t>(aux, 28), ValueAt<uint32_t>(aux, 32)) << "entry 1 is aux";
    const uint32_t region[5] = {100, 200, 299, 399, 5};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ValueAt<uint32_t>(main, 164 + 4 * i), region[i]);
    const uint32_t active[4] = {8, 6, 4000, 3000};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ValueAt<uint32_t>(main, 184 + 4 * i), active[i]);
    EXPECT_EQ(ValueAt<int32_t>(main, 236), 85);
    EXPECT_EQ(ValueAt<int32_t>(aux, 236), 120);
    EXPECT_EQ(ValueAt<uint32_t>(aux, 184 + 8), 3264u);
    EXPECT_EQ(main[264], 2);
    EXPECT_EQ(ValueAt<uint32_t>(main, 276), 10u);
    // Faces start at 276 and take 16 bytes, so this is the fourth value of the second face: 276 +
    // 16 + 12 = 304.
    EXPECT_EQ(ValueAt<uint32_t>(main, 276 + 16 + 12), 80u);
    EXPECT_EQ(ValueAt<uint32_t>(main, 3548), 61u);
    EXPECT_EQ(ValueAt<uint32_t>(main, 3552), 1u);
}

TEST(BokehRecordBuilderTest, MovesTheMainCameraAndBoundsItsTables) {
    BokehRecordBuilder builder;
    builder.mainCameraAt(1);
    // This reference follows the builder's own record, so the later checks see changes made after
    // this line.
    const auto& entries = builder.record().cameraMetadata;
    EXPECT_NE(entries[0].cameraId, entries[0].primaryCameraId);
    EXPECT_EQ(entries[1].cameraId, entries[1].primaryCameraId);

    auto camera = builder.camera(1);
    for (int i = 0; i < kBokehMaxFaces; ++i) camera.addFace({0, 0, 1, 1});
    EXPECT_THROW(camera.addFace({0, 0, 1, 1}), std::out_of_range);
    // Sets the count directly, without adding faces, and replaces the count left by the loop.
    camera.faceCount(12);
    EXPECT_EQ(entries[1].faceBlock.faceCount, 12);
    EXPECT_THROW(builder.camera(2), std::out_of_range);
    EXPECT_THROW(builder.mainCameraAt(-1), std::out_of_range);
}

TEST(AecRecordBuilderTest, FieldsLandAtTheHostOffsets) {
    AecRecordBuilder builder;
    builder.exposure(0, 10000000, 1.5f, 100.0f)
        .exposure(2, 40000000, 6.0f, 400.0f)
        .luxIndex(250.5f);
    const void* record = &builder.record();
    EXPECT_EQ(ValueAt<float>(record, 12), 100.0f);
    // An exposure slot takes 24 bytes: a 64-bit time, then two floats. Slot 2 therefore starts at
    // 48 with its floats at 56 and 60, and the lux index follows the three slots at 72.
    EXPECT_EQ(ValueAt<uint64_t>(record, 48), 40000000u);
    EXPECT_EQ(ValueAt<float>(record, 56), 6.0f);
    EXPECT_EQ(ValueAt<float>(record, 60), 400.0f);
    EXPECT_EQ(ValueAt<float>(record, 72), 250.5f);
    EXPECT_THROW(builder.exposure(3, 0, 0, 0), std::out_of_range);
}

}  // namespace
