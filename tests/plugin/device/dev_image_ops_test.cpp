/*
 * Checks the image functions reached through Device->image (dumping, resizing, merging, colour
 * conversion and drawing) and the rectangle helper DevImage_intersection. The fixture allocates
 * images through the runtime itself and frees them before the runtime's tear-down. Many tests
 * paint a pattern that depends on position, run one operation and compute the expected bytes from
 * the same formula, while a fill value such as 0xEE or 0x80 marks bytes that must stay untouched.
 * Refused calls are checked by both result and log message, so tables of such cases clear the log
 * before each call.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "device.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "sysroot.h"
#include "text_match.h"

using namespace capbokeh_test;

namespace {

const char kDumpDir[] = "/data/vendor/camera";

// Gives Alloc a descriptor with null planes and zero sizes instead of indeterminate stack
// contents.
DevImageBuf Zeroed() {
    DevImageBuf image;
    memset(&image, 0, sizeof(image));
    return image;
}

class ImageOpsTest : public RuntimeTest {
protected:
    // The images have to be freed while the runtime is still up, so this runs ahead of the base
    // tear-down. The result of Free is checked too, which lets damage around a block fail the test
    // that caused it.
    void TearDown() override {
        for (DevImageBuf* image : mAllocated) EXPECT_EQ(Device->image->Free(image), 0);
        RuntimeTest::TearDown();
    }

    // An image freed at tear-down; every stored byte set to fill.
    DevImageBuf* Make(uint32_t format, uint32_t w, uint32_t s, uint32_t h, uint32_t sh,
                      uint8_t fill = 0) {
        // Each descriptor lives in its own heap block, so the pointers handed to tests and kept in
        // mAllocated stay valid when the vector grows.
        mImages.push_back(std::make_unique<DevImageBuf>(Zeroed()));
        DevImageBuf* image = mImages.back().get();
        EXPECT_EQ(Device->image->Alloc(image, w, s, h, sh, 0, static_cast<DevImage_Format>(format),
                                       DEV_TRACE("ops")),
                  0);
        mAllocated.push_back(image);
        // NV12 and NV21 store their half-height chroma right behind the luma, so sh * 3 / 2 lines
        // from plane[0] cover both: 16 lines become 24. For other formats the fill covers sh lines
        // from plane[0].
        const size_t lines =
            format == DEV_IMAGE_FORMAT_YUV420NV12 || format == DEV_IMAGE_FORMAT_YUV420NV21
                ? sh * 3 / 2
                : sh;
        memset(image->plane[0], fill, static_cast<size_t>(s) * lines);
        return image;
    }

    // Returns bare file names, sorted because directory iteration has no fixed order. The folder
    // must exist, or the iterator throws.
    std::vector<std::string> DumpFiles() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(sysroot_->path(kDumpDir))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // DumpImage does not create the folder: DumpRefusesBadArguments removes it and expects the
    // open to fail.
    void SetUp() override {
        RuntimeTest::SetUp();
        std::filesystem::create_directories(sysroot_->path(kDumpDir));
    }

private:
    // Owns the descriptors. They outlive TearDown, which still needs them to free the pixel memory
    // through the pointers in mAllocated.
    std::vector<std::unique_ptr<DevImageBuf>> mImages;
    std::vector<DevImageBuf*> mAllocated;
};

uint8_t Pattern(size_t plane, size_t line, size_t x) {
    return static_cast<uint8_t>(plane * 101 + line * 7 + x * 3 + 1);
}

// Writes a pattern into the lines and bytes a dump reads; padding stays as filled.
void PaintLines(DevImageBuf* image, size_t plane, uint32_t bytes, uint32_t lines) {
    for (uint32_t y = 0; y < lines; y++) {
        for (uint32_t x = 0; x < bytes; x++) {
            image->plane[plane][static_cast<size_t>(y) * image->stride[plane] + x] =
                Pattern(plane, y, x);
        }
    }
}

// Takes bytes per line and line count for each plane and joins the planes without stride padding.
// For {{10, 6}, {10, 3}} that is 60 + 30 = 90 bytes. It must use the same Pattern arguments as
// PaintLines.
std::string ExpectedDump(const std::vector<std::pair<uint32_t, uint32_t>>& planes) {
    std::string expected;
    for (size_t p = 0; p < planes.size(); p++) {
        for (uint32_t y = 0; y < planes[p].second; y++) {
            for (uint32_t x = 0; x < planes[p].first; x++) expected.push_back(Pattern(p, y, x));
        }
    }
    return expected;
}

// The stride of 4096 leaves 96 bytes of 0xEE behind each 4000-byte line, which would appear in the
// file if a dump wrote whole strides.
TEST_F(ImageOpsTest, DumpOfAFullNv12ImageWritesItsLinesWithoutPadding) {
    DevImageBuf* image = Make(DEV_IMAGE_FORMAT_YUV420NV12, 4000, 4096, 3000, 3000, 0xEE);
    PaintLines(image, 0, 4000, 3000);
    PaintLines(image, 1, 4000, 1500);
    // The line naming the dumped file needs info level; DumpWritesEachFormatsPlanes runs without
    // this scope and expects an empty log.
    LogLevelScope info(DEV_LOG_INFO);
    EXPECT_EQ(Device->image->DumpImage(image, "bokeh_capture_outputMain", 7, ".NV12"), 0);
    const std::vector<std::string> files = DumpFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(MatchNumbers(files[0],
                             "bokeh_capture_outputMain_#-#-#-#-#-#-#_4000x3000_FORMAT_35_7_.NV12"))
        << files[0];
    const std::string content = sysroot_->read(std::string(kDumpDir) + "/" + files[0]);
    // 4000 x 3000 luma bytes plus 4000 x 1500 chroma bytes. With padding it would be 4096 x 4500 =
    // 18432000.
    ASSERT_EQ(content.size(), 18000000u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 18 MB strings.
    EXPECT_TRUE(content == ExpectedDump({{4000, 3000}, {4000, 1500}})) << "lines out of place";
    EXPECT_EQ(log_->count("DUMP IMAGE:[" + std::string(kDumpDir) + "/" + files[0] + "]"), 1u);
}

TEST_F(ImageOpsTest, DumpWritesEachFormatsPlanes) {
    struct Case {
        const char* name;
        uint32_t format;
        uint32_t w, s, h;
        std::vector<std::pair<uint32_t, uint32_t>> planes;  // bytes per line, lines
    };
    // Widths are in pixels and the plane lists in bytes. Packed raw10 needs 8 x 10 / 8 = 10 bytes
    // a line, and the 16-bit formats need 10 x 2 = 20. NV16 keeps all 6 chroma lines, while NV21
    // and P010 keep 3.
    const std::vector<Case> cases = {
        {"y8", DEV_IMAGE_FORMAT_Y8, 10, 16, 6, {{10, 6}}},
        {"nv16", DEV_IMAGE_FORMAT_YUV422NV16, 10, 16, 6, {{10, 6}, {10, 6}}},
        {"nv21", DEV_IMAGE_FORMAT_YUV420NV21, 10, 16, 6, {{10, 6}, {10, 3}}},
        {"raw10", DEV_IMAGE_FORMAT_RAWPLAIN10, 8, 16, 6, {{10, 6}}},
        {"raw16", DEV_IMAGE_FORMAT_RAWPLAIN16, 10, 32, 6, {{20, 6}}},
        {"y16", DEV_IMAGE_FORMAT_Y16, 10, 32, 6, {{20, 6}}},
        {"p010", DEV_IMAGE_FORMAT_YUV420P010, 10, 32, 6, {{20, 6}, {20, 3}}},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        DevImageBuf* image = Make(c.format, c.w, c.s, c.h, c.h, 0xEE);
        for (size_t p = 0; p < c.planes.size(); p++) {
            PaintLines(image, p, c.planes[p].first, c.planes[p].second);
        }
        const std::string tag = std::string("case_") + c.name;
        EXPECT_EQ(Device->image->DumpImage(image, tag.c_str(), static_cast<unsigned>(i), ".bin"),
                  0);
        std::vector<std::string> files = DumpFiles();
        // The dumps of all cases gather in one folder, so the file is found by its tag prefix. A
        // new case name must not extend an existing one, or the search could pick the wrong file.
        auto file = std::find_if(files.begin(), files.end(), [&](const std::string& f) {
            return f.compare(0, tag.size(), tag) == 0;
        });
        ASSERT_NE(file, files.end());
        EXPECT_EQ(sysroot_->read(std::string(kDumpDir) + "/" + *file), ExpectedDump(c.planes));
    }
    EXPECT_TRUE(log_->messages().empty());
}

TEST_F(ImageOpsTest, DumpOfAnUnsupportedFormatLeavesAnEmptyFile) {
    DevImageBuf* image = Make(DEV_IMAGE_FORMAT_Y8, 16, 16, 16, 16);
    // A shallow copy that shares the pixels of the Y8 image. It is not in mAllocated, so the
    // memory is freed once, through the original.
    DevImageBuf rgba = *image;
    rgba.format = DEV_IMAGE_FORMAT_RGBA888;
    EXPECT_EQ(Device->image->DumpImage(&rgba, "rgba", 1, ".rgba"), -1);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"format not support"});
    // The file is opened before the format is rejected, so a failed dump still leaves an empty
    // file with a complete name.
    const std::vector<std::string> files = DumpFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(MatchNumbers(files[0], "rgba_#-#-#-#-#-#-#_16x16_FORMAT_255_1_.rgba")) << files[0];
    EXPECT_EQ(sysroot_->read(std::string(kDumpDir) + "/" + files[0]), "");
}

TEST_F(ImageOpsTest, DumpRefusesBadArguments) {
    DevImageBuf* image = Make(DEV_IMAGE_FORMAT_Y8, 16, 16, 16, 16);
    // These copies share the planes of the valid image and each spoils one field, so the expected
    // message can come from that field alone.
    DevImageBuf noWidth = *image;
    noWidth.width = 0;
    DevImageBuf noHeight = *image;
    noHeight.height = 0;
    DevImageBuf noPlane = *image;
    noPlane.plane[0] = nullptr;
    struct Case {
        DevImageBuf* image;
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, ".y", "buf addr err"},  {image, nullptr, "name err"},
        {&noWidth, ".y", "width err"},    {&noHeight, ".y", "height err"},
        {&noPlane, ".y", "buf addr err"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        log_->clear();
        EXPECT_EQ(Device->image->DumpImage(c.image, "bad", 0, c.name), -2);
        EXPECT_EQ(log_->messages(), std::vector<std::string>{c.message});
    }
    // Argument checks come before the file is opened, so none of the refused calls leaves a file.
    // This has to be checked before the folder is removed, since listing a missing folder throws.
    EXPECT_TRUE(DumpFiles().empty());
    // A dump folder that cannot be written.
    std::filesystem::remove_all(sysroot_->path(kDumpDir));
    log_->clear();
    EXPECT_EQ(Device->image->DumpImage(image, "nowhere", 0, ".y"), -2);
    // One failed call logs the same text twice.
    EXPECT_EQ(log_->messages(), (std::vector<std::string>{"open file err", "open file err"}));
}

TEST_F(ImageOpsTest, DumpDataWritesTheBytesUnderADataName) {
    char data[] = "depth header and map";
    // The text has 20 characters, so its terminating zero is not dumped. Success returns the byte
    // count here, whereas DumpImage returns 0, and the file name carries no dimensions or format.
    EXPECT_EQ(Device->image->DumpData(data, 20, "bokeh_capture_depth", 3, ".bin"), 20);
    const std::vector<std::string> files = DumpFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(MatchNumbers(files[0], "bokeh_capture_depth_#-#-#-#-#-#-#_3_.bin")) << files[0];
    EXPECT_EQ(sysroot_->read(std::string(kDumpDir) + "/" + files[0]), "depth header and map");
    EXPECT_EQ(Device->image->DumpData(nullptr, 20, "t", 3, ".bin"), -2);
    EXPECT_EQ(Device->image->DumpData(data, 20, "t", 3, nullptr), -2);
    EXPECT_EQ(log_->messages(), (std::vector<std::string>{"buf addr err", "name err"}));
}

TEST_F(ImageOpsTest, ResizeHalvesAGreyImageByTakingEverySecondPixel) {
    DevImageBuf* src = Make(DEV_IMAGE_FORMAT_Y8, 100, 112, 100, 100);
    DevImageBuf* dst = Make(DEV_IMAGE_FORMAT_Y8, 50, 64, 50, 50, 0xEE);
    PaintLines(src, 0, 100, 100);
    EXPECT_EQ(Device->image->ReSize(dst, src), 0);
    for (uint32_t y = 0; y < 50; y++) {
        for (uint32_t x = 0; x < 64; x++) {
            // Destination pixel (3, 1) must equal source pixel (6, 2), which is 14 + 18 + 1 = 33.
            // Columns 50 to 63 are stride padding and keep the fill.
            const uint8_t want = x < 50 ? Pattern(0, 2 * y, 2 * x) : 0xEE;
            ASSERT_EQ(dst->plane[0][y * 64 + x], want) << y << "," << x;
        }
    }
}

// With a single source byte, every sampled coordinate has to come out as 0. Any step beyond it
// would read outside the pixel and bring in a value other than 0x42.
TEST_F(ImageOpsTest, ResizeEnlargementStaysInsideTheSource) {
    DevImageBuf* src = Make(DEV_IMAGE_FORMAT_Y8, 1, 1, 1, 1, 0x42);
    DevImageBuf* dst = Make(DEV_IMAGE_FORMAT_Y8, 1000, 1000, 2, 2);
    EXPECT_EQ(Device->image->ReSize(dst, src), 0);
    EXPECT_TRUE(
        std::all_of(dst->plane[0], dst->plane[0] + 2000, [](uint8_t b) { return b == 0x42; }));
}

TEST_F(ImageOpsTest, ResizeOfEqualSizesCopiesAndOtherCasesAreRefused) {
    DevImageBuf* nv12 = Make(DEV_IMAGE_FORMAT_YUV420NV12, 16, 16, 16, 16, 0x11);
    DevImageBuf* nv12Out = Make(DEV_IMAGE_FORMAT_YUV420NV12, 16, 16, 16, 16, 0x22);
    EXPECT_EQ(Device->image->ReSize(nv12Out, nv12), 0);
    // 16 x 16 x 3 / 2 = 384 bytes, which covers luma and chroma together.
    EXPECT_TRUE(std::all_of(nv12Out->plane[0], nv12Out->plane[0] + 384,
                            [](uint8_t b) { return b == 0x11; }));
    DevImageBuf* half = Make(DEV_IMAGE_FORMAT_YUV420NV12, 8, 8, 8, 8);
    DevImageBuf* y8 = Make(DEV_IMAGE_FORMAT_Y8, 8, 8, 8, 8);
    DevImageBuf empty = *y8;
    empty.width = 0;
    struct Case {
        const char* what;
        DevImageBuf* dst;
        DevImageBuf* src;
        long result;
        const char* message;
    };
    // The different-formats pair has equal sizes, so only the format can cause the refusal. The
    // not-grey pair differs in size: NV12 can be copied at equal size, as above, but not scaled.
    const Case cases[] = {
        {"no source", y8, nullptr, -2, "arg err"},
        {"no destination", nullptr, y8, -2, "arg err"},
        {"different formats", y8, half, -2, "format err"},
        {"empty destination", &empty, y8, -2, "width height err"},
        {"not grey", half, nv12, -1, "format not support"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_->clear();
        EXPECT_EQ(Device->image->ReSize(c.dst, c.src), c.result);
        EXPECT_EQ(log_->messages(), std::vector<std::string>{c.message});
    }
}

// With factor 2 the 40 x 30 source shrinks to 20 x 15 in the corner of the destination, and the
// rest keeps 0xEE. The strides differ, 48 against 40, so using one for the other would show.
TEST_F(ImageOpsTest, MergeSubsamplesIntoTheTopLeftCorner) {
    DevImageBuf* src = Make(DEV_IMAGE_FORMAT_YUV420NV12, 40, 48, 30, 30);
    DevImageBuf* dst = Make(DEV_IMAGE_FORMAT_YUV420NV12, 40, 40, 30, 30, 0xEE);
    PaintLines(src, 0, 40, 30);
    PaintLines(src, 1, 40, 15);
    EXPECT_EQ(Device->image->Merge(dst, src, 2), 0);
    for (uint32_t y = 0; y < 30; y++) {
        for (uint32_t x = 0; x < 40; x++) {
            const uint8_t want = (y < 15 && x < 20) ? Pattern(0, 2 * y, 2 * x) : 0xEE;
            ASSERT_EQ(dst->plane[0][y * 40 + x], want) << "luma " << y << "," << x;
        }
    }
    // Chroma: every second pair of every second chroma line, whole pairs.
    for (uint32_t y = 0; y < 15; y++) {
        for (uint32_t x = 0; x < 40; x++) {
            const uint32_t pair = x / 2;
            const uint8_t want = (y < 8 && pair < 10) ? Pattern(1, 2 * y, 4 * pair + x % 2) : 0xEE;
            ASSERT_EQ(dst->plane[1][y * 40 + x], want) << "chroma " << y << "," << x;
        }
    }
}

// The halved source is 32 x 32, larger than the 16 x 16 destination, so the copy has to be
// clipped. All 16 x 24 bytes of both planes are still filled.
TEST_F(ImageOpsTest, MergeIntoASmallDestinationStaysInsideIt) {
    DevImageBuf* src = Make(DEV_IMAGE_FORMAT_YUV420NV12, 64, 64, 64, 64, 0x33);
    DevImageBuf* dst = Make(DEV_IMAGE_FORMAT_YUV420NV12, 16, 16, 16, 16, 0xEE);
    EXPECT_EQ(Device->image->Merge(dst, src, 2), 0);
    EXPECT_TRUE(
        std::all_of(dst->plane[0], dst->plane[0] + 16 * 24, [](uint8_t b) { return b == 0x33; }));
    EXPECT_TRUE(log_->messages().empty());
}

TEST_F(ImageOpsTest, MergeRefusesOrFallsBackToCopy) {
    DevImageBuf* a = Make(DEV_IMAGE_FORMAT_YUV420NV12, 16, 16, 16, 16, 0x11);
    DevImageBuf* b = Make(DEV_IMAGE_FORMAT_YUV420NV12, 16, 16, 16, 16, 0x22);
    EXPECT_EQ(Device->image->Merge(b, a, 0), 0) << "factor 0 copies";
    // Looks at the chroma plane, which shows that the copy does not end with the luma.
    EXPECT_EQ(b->plane[1][0], 0x11);
    DevImageBuf* y8 = Make(DEV_IMAGE_FORMAT_Y8, 16, 16, 16, 16);
    DevImageBuf* y8b = Make(DEV_IMAGE_FORMAT_Y8, 16, 16, 16, 16);
    DevImageBuf empty = *a;
    empty.height = 0;
    struct Case {
        const char* what;
        DevImageBuf* dst;
        DevImageBuf* src;
        long result;
        const char* message;
    };
    // Unlike the resize table, this one also has an empty source. The grey pair shares one format
    // and so passes the format comparison before it is refused as unsupported, with -1 instead of
    // -2.
    const Case cases[] = {
        {"no source", a, nullptr, -2, "arg err"},
        {"no destination", nullptr, a, -2, "arg err"},
        {"different formats", a, y8, -2, "format err"},
        {"empty destination", &empty, a, -2, "width height err"},
        {"empty source", a, &empty, -2, "width height err"},
        {"grey", y8b, y8, -1, "format not support"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_->clear();
        EXPECT_EQ(Device->image->Merge(c.dst, c.src, 2), c.result);
        EXPECT_EQ(log_->messages(), std::vector<std::string>{c.message});
    }
}

TEST_F(ImageOpsTest, Yuv420spToRgbaFollowsTheConversionFormulas) {
    struct Case {
        uint8_t y, v, u;
        uint8_t rgb[3];
    };
    const Case cases[] = {
        {128, 128, 128, {128, 128, 128}},
        {0, 255, 128, {144, 0, 0}},        // 1.13983 x 127 = 144.8, truncated
        {255, 128, 255, {255, 204, 255}},  // 255 - 0.39465 x 127 = 204.9
        {16, 128, 0, {16, 66, 0}},         // 16 + 0.39465 x 128 = 66.5; 16 - 260.1 clamps
    };
    for (const Case& c : cases) {
        // Cast because a uint8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(c.y));
        char y[2 * 4];
        char uv[2 * 4];
        char rgba[4 * 2 * 2];
        memset(y, static_cast<char>(c.y), sizeof(y));
        // V comes first in each pair, then U.
        for (int i = 0; i < 8; i += 2) {
            uv[i] = static_cast<char>(c.v);
            uv[i + 1] = static_cast<char>(c.u);
        }
        // Strides are 4 and the image is 2 x 2, so one chroma pair colours all four pixels. The
        // output has no padding: 4 pixels x 4 bytes fill the 16-byte buffer exactly.
        EXPECT_EQ(Device->image->Yuv420sp2Rgba(y, uv, rgba, 4, 4, 2, 2), 0);
        for (int p = 0; p < 4; p++) {
            // Plain char may be signed, in which case 255 would read as -1; the cast compares the
            // stored byte.
            EXPECT_EQ(static_cast<uint8_t>(rgba[4 * p]), c.rgb[0]) << p;
            EXPECT_EQ(static_cast<uint8_t>(rgba[4 * p + 1]), c.rgb[1]) << p;
            EXPECT_EQ(static_cast<uint8_t>(rgba[4 * p + 2]), c.rgb[2]) << p;
            EXPECT_EQ(static_cast<uint8_t>(rgba[4 * p + 3]), 255) << p;
        }
    }
}

TEST_F(ImageOpsTest, RgbaToYuv420spTakesChromaFromTheTopLeftPixel) {
    // Red at the top-left of the 2 x 2 block, blue elsewhere.
    unsigned char rgba[2 * 2 * 4] = {255, 0, 0, 9, 0, 0, 255, 9, 0, 0, 255, 9, 0, 0, 255, 9};
    char y[2 * 3];
    char uv[2 * 3];
    memset(y, 0x77, sizeof(y));
    memset(uv, 0x77, sizeof(uv));
    // The strides of 3 for a width of 2 leave one padding byte per line, so y[3] and y[4] are the
    // second line. The alpha value 9 plays no part in the expected results.
    EXPECT_EQ(Device->image->Rgba2Yuv420sp(y, uv, reinterpret_cast<char*>(rgba), 3, 3, 2, 2), 0);
    EXPECT_EQ(static_cast<uint8_t>(y[0]), 76);  // 0.299 x 255 = 76.2
    EXPECT_EQ(static_cast<uint8_t>(y[1]), 29);  // 0.114 x 255 = 29.1
    EXPECT_EQ(static_cast<uint8_t>(y[3]), 29);
    EXPECT_EQ(static_cast<uint8_t>(y[4]), 29);
    EXPECT_EQ(static_cast<uint8_t>(y[2]), 0x77) << "stride padding untouched";
    // Blue fills three of the four pixels, so a chroma average would give other values than the
    // ones for pure red.
    EXPECT_EQ(static_cast<uint8_t>(uv[0]), 255);  // V = 156 + 128 clamps
    EXPECT_EQ(static_cast<uint8_t>(uv[1]), 91);   // U = -37 + 128
    EXPECT_EQ(static_cast<uint8_t>(uv[2]), 0x77);
}

TEST_F(ImageOpsTest, ColourConversionsRefuseBadArguments) {
    char plane[64] = {};
    using Conversion = long (*)(char*, char*, char*, int, int, int, int);
    // Both conversions share one signature and the same checks, so a single table of calls serves
    // them. One small buffer can stand in for all planes because a refused call has no pixels to
    // process.
    for (Conversion convert : {Device->image->Yuv420sp2Rgba, Device->image->Rgba2Yuv420sp}) {
        log_->clear();
        EXPECT_EQ(convert(nullptr, plane, plane, 4, 4, 2, 2), -2);
        EXPECT_EQ(convert(plane, nullptr, plane, 4, 4, 2, 2), -2);
        EXPECT_EQ(convert(plane, plane, nullptr, 4, 4, 2, 2), -2);
        EXPECT_EQ(convert(plane, plane, plane, 4, 4, 0, 2), -2);
        EXPECT_EQ(convert(plane, plane, plane, 4, 4, 2, 0), -2);
        EXPECT_EQ(convert(plane, plane, plane, 4, 4, -2, 2), -2);
        EXPECT_EQ(log_->messages(),
                  (std::vector<std::string>{"py addr err", "puv addr err", "rgba addr err",
                                            "width err", "height err", "width err"}));
    }
}

// Checks every luma and chroma byte of an NV12 image against two masks.
void ExpectDrawn(const DevImageBuf* image, const std::function<bool(int, int)>& luma,
                 const std::function<bool(int, int)>& chroma, uint8_t lumaValue,
                 uint8_t chromaValue, uint8_t background) {
    // Signed coordinates let the masks work with plain int arithmetic.
    const int w = static_cast<int>(image->width);
    const int h = static_cast<int>(image->height);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const uint8_t want = luma(x, y) ? lumaValue : background;
            ASSERT_EQ(image->plane[0][y * image->stride[0] + x], want) << "luma " << x << "," << y;
        }
    }
    // Here y counts chroma lines, each covering two luma lines, and x counts bytes, so both bytes
    // of a pair are expected to hold the same value. A failed ASSERT leaves this helper only; the
    // calling test continues.
    for (int y = 0; y < h / 2; y++) {
        for (int x = 0; x < w; x++) {
            const uint8_t want = chroma(x, y) ? chromaValue : background;
            ASSERT_EQ(image->plane[1][y * image->stride[1] + x], want)
                << "chroma " << x << "," << y;
        }
    }
}

// Both ends are included, so a span of s pixels from x0 ends at x0 + s - 1.
bool In(int v, int low, int high) { return v >= low && v <= high; }

TEST_F(ImageOpsTest, DrawPointFillsASquareOfAtLeastTenPixels) {
    struct Case {
        const char* what;
        __DevImage_point point;
        int size;
        int color;
        int x0, y0, s;
        uint8_t luma, chroma;
    };
    // The corner is the centre minus half the size, kept inside the image. Size 4 is raised to 10,
    // and 3 - 5 = -2 becomes 0. For {20, 21} and size 12 it is 14 and 15. For 63 it would be 58,
    // but 58 + 10 passes 64, so it moves back to 54.
    const Case cases[] = {
        {"clamped to the origin", {3, 3}, 4, 0, 0, 0, 10, 255, 0},
        {"centred", {20, 21}, 12, 1, 14, 15, 12, 81, 238},
        {"moved back inside", {63, 63}, 10, 0, 54, 54, 10, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DevImageBuf* image = Make(DEV_IMAGE_FORMAT_YUV420NV12, 64, 64, 64, 64, 0x80);
        EXPECT_EQ(Device->image->DrawPoint(image, c.point, c.size, c.color), 0);
        ExpectDrawn(
            image,
            [&](int x, int y) {
                return In(x, c.x0, c.x0 + c.s - 1) && In(y, c.y0, c.y0 + c.s - 1);
            },
            [&](int x, int y) {
                return In(x, c.x0, c.x0 + c.s - 1) && In(y, c.y0 / 2, c.y0 / 2 + (c.s - 1) / 2);
            },
            c.luma, c.chroma, 0x80);
    }
}

// A 10-pixel square cannot fit into 6 x 6, so it is cut to the image and covers all of it. The
// stride equals the width, which leaves no padding to absorb a stray write.
TEST_F(ImageOpsTest, DrawPointOnAnImageSmallerThanTheSquareStaysInside) {
    DevImageBuf* image = Make(DEV_IMAGE_FORMAT_YUV420NV12, 6, 6, 6, 6, 0x80);
    EXPECT_EQ(Device->image->DrawPoint(image, {3, 3}, 10, 0), 0);
    ExpectDrawn(
        image, [](int, int) { return true; }, [](int, int) { return true; }, 255, 0, 0x80);
}

TEST_F(ImageOpsTest, DrawPointSkipsOtherFormatsAndRefusesNoImage) {
    DevImageBuf* image = Make(DEV_IMAGE_FORMAT_Y8, 32, 32, 32, 32, 0x80);
    // An unsupported format is logged but returns 0 here, whereas ReSize and Merge return -1 for
    // it.
    EXPECT_EQ(Device->image->DrawPoint(image, {10, 10}, 10, 0), 0);
    EXPECT_TRUE(std::all_of(image->plane[0], image->plane[0] + 32 * 32,
                            [](uint8_t b) { return b == 0x80; }));
    EXPECT_EQ(Device->image->DrawPoint(nullptr, {10, 10}, 10, 0), -2);
    EXPECT_EQ(log_->messages(), (std::vector<std::string>{"format not support", "py addr err"}));
}

TEST_F(ImageOpsTest, DrawRectOutlinesWithEvenBars) {
    struct Case {
        const char* what;
        int thickness;
        int color;
        int outer0, outer1, inner0, inner1;  // luma ring, square in both axes
    };
    // The rectangle has its corner at 10 and a size of 20, so its edges lie at 10 and 30. A
    // 4-pixel bar is centred on an edge: 10 - 2 = 8 to 11, and 28 to 31. Odd thicknesses are
    // rounded up to even, while zero and negative values give single lines at 10 and 30.
    const Case cases[] = {
        {"thickness 3 makes 4-pixel bars", 3, 2, 8, 31, 12, 27},
        {"thickness 4", 4, 3, 8, 31, 12, 27},
        {"thickness 0 makes 1-pixel bars", 0, 1, 10, 30, 11, 29},
        {"negative thickness", -5, 5, 10, 30, 11, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DevImageBuf* image = Make(DEV_IMAGE_FORMAT_YUV420NV12, 64, 64, 64, 64, 0x80);
        EXPECT_EQ(Device->image->DrawRect(image, {10, 10, 20, 20}, c.thickness, c.color), 0);
        auto ring = [&](int x, int y) {
            return In(x, c.outer0, c.outer1) && In(y, c.outer0, c.outer1) &&
                   !(In(x, c.inner0, c.inner1) && In(y, c.inner0, c.inner1));
        };
        // Chroma: the bars' lines halved; the vertical bars run from top to bottom - 1.
        const int t = c.inner0 - c.outer0;
        auto chroma = [&](int x, int y) {
            const bool columns = In(x, c.outer0, c.outer1);
            const bool bar = In(y, c.outer0 / 2, (c.outer0 + t - 1) / 2) ||
                             In(y, (c.inner1 + 1) / 2, c.outer1 / 2);
            const bool side =
                (In(x, c.outer0, c.inner0 - 1) || In(x, c.inner1 + 1, c.outer1)) && In(y, 5, 14);
            return (columns && bar) || side;
        };
        // The chroma value is the colour times 60, cut to one byte: 2 gives 120, and 5 gives 300 -
        // 256 = 44.
        const uint8_t value = static_cast<uint8_t>(c.color * 60);
        ExpectDrawn(image, ring, chroma, 255, value, 0x80);
    }
}

TEST_F(ImageOpsTest, DrawRectOnTheImageBorderStaysInside) {
    // The rectangle equals the image, so its right and bottom edges lie at 64, one past the last
    // pixel, and bars centred there have to be pulled back or cut. The thicknesses cover the
    // single line, even and odd paths.
    for (int thickness : {0, 1, 2, 7}) {
        SCOPED_TRACE(thickness);
        DevImageBuf* image = Make(DEV_IMAGE_FORMAT_YUV420NV12, 64, 64, 64, 64, 0x80);
        EXPECT_EQ(Device->image->DrawRect(image, {0, 0, 64, 64}, thickness, 4), 0);
        EXPECT_EQ(image->plane[0][0], 255);
        EXPECT_EQ(image->plane[0][63 * 64], 255) << "the left bar reaches the last line";
    }
    // A bar past the last line or chroma line would hit the block's rear
    // mark, which tear-down checks when it frees the images.
}

TEST_F(ImageOpsTest, DrawRectSkipsOtherFormatsAndRefusesNoImage) {
    DevImageBuf* image = Make(DEV_IMAGE_FORMAT_Y8, 32, 32, 32, 32, 0x80);
    // As with DrawPoint, a format that cannot be drawn on is logged, leaves the pixels alone and
    // returns 0.
    EXPECT_EQ(Device->image->DrawRect(image, {4, 4, 10, 10}, 2, 1), 0);
    EXPECT_TRUE(std::all_of(image->plane[0], image->plane[0] + 32 * 32,
                            [](uint8_t b) { return b == 0x80; }));
    EXPECT_EQ(Device->image->DrawRect(nullptr, {4, 4, 10, 10}, 2, 1), -2);
    EXPECT_EQ(log_->messages(), (std::vector<std::string>{"format not support", "py addr err"}));
}

TEST(ImageIntersectionTest, OverlapOrNothingComparedUnsigned) {
    struct Case {
        DevRectEXT a, b, result;
    };
    // Rectangles are left, top, right, bottom. The second row takes the larger left and top, 5 and
    // 2, and the smaller right and bottom, 10 and 8. No overlap is reported as all zeros, not as a
    // zero-width rectangle at the shared edge. A signed comparison would turn the last row into
    // {0, 0, 10, 10}.
    const Case cases[] = {
        {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 0, 0}},  // touching edges share nothing
        {{0, 0, 10, 10}, {5, 2, 20, 8}, {5, 2, 10, 8}},
        {{2, 3, 4, 5}, {0, 0, 64, 64}, {2, 3, 4, 5}},
        {{-5, 0, 10, 10}, {0, 0, 20, 20}, {0, 0, 0, 0}},  // -5 is the larger left unsigned
    };
    for (const Case& c : cases) {
        const DevRectEXT got = DevImage_intersection(c.a, c.b);
        EXPECT_EQ(got.left, c.result.left);
        EXPECT_EQ(got.top, c.result.top);
        EXPECT_EQ(got.right, c.result.right);
        EXPECT_EQ(got.bottom, c.result.bottom);
    }
}

}  // namespace
