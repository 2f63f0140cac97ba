/*
 * Exercises the image calls of Device from outside: allocating a record's block and planes,
 * freeing, copying, cloning, reporting, and describing a host buffer without allocating. Results
 * are read from return codes, from the record's fields and, mostly word for word, from captured
 * log lines. Messages pile up in log_ and the report helpers clear it, so a test must assert on
 * earlier messages before it asks for a report. Tests that need the runtime not yet started, or
 * that stop it themselves, use plain TEST instead of the fixture. Records start out filled with a
 * known byte, so an untouched field can be told from a written one.
 */
#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include <voalgo2/PluginWraper.h>

#include "device.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "sysroot.h"

using namespace capbokeh_test;

namespace {

// The attribute makes the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not accept it in this position on a function definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // Output is cut at 1023 characters plus the terminator, so a longer expected line would come
    // back short and could not match.
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// A text shorter than the prefix gives false: compare clips the count to what the text has, and
// start position 0 is valid even for an empty string.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Sets the record's bytes as one block rather than field by field, which lets AllBytes later judge
// the whole of sizeof(DevImageBuf) in one go.
DevImageBuf Filled(uint8_t byte) {
    DevImageBuf image;
    memset(&image, byte, sizeof(image));
    return image;
}

// With size 0 the answer is true, since no byte disagrees.
bool AllBytes(const void* data, size_t size, uint8_t byte) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::all_of(bytes, bytes + size, [byte](uint8_t b) { return b == byte; });
}

// Short forms of the image calls for the tests below. The helpers that count images or find sizes
// parse report text, so they break if the wording of the report lines changes.
class ImageTest : public RuntimeTest {
protected:
    // The sizes go in as width, stride, height, slice height and offset, in the order the runtime
    // takes them. The format is a plain number cast to the enum here, so a test can also pass
    // codes such as 0x1234 that the runtime refuses. The name ends up in the pool's block name,
    // which PoolRequest searches for.
    long Alloc(DevImageBuf* image, uint32_t w, uint32_t s, uint32_t h, uint32_t sh, uint32_t o,
               uint32_t format, const char* name = "image") {
        return Device->image->Alloc(image, w, s, h, sh, o, static_cast<DevImage_Format>(format),
                                    DEV_TRACE(name));
    }

    // The size the pool was asked for under the block name of image name.
    long PoolRequest(const std::string& name) {
        // The helper reads the report at info level, so the level is set before Report is called.
        // The log is cleared first, which drops whatever the test had captured until then.
        LogLevelScope info(DEV_LOG_INFO);
        log_->clear();
        Device->memoryPool->Report();
        // Stays -1 when no line carries the block name. If several live blocks share the name, the
        // last line in the report wins, so give a block its own name when its size matters.
        long found = -1;
        for (const std::string& line : log_->messages()) {
            if (line.find("[[imageAlloc_" + name + "]]") == std::string::npos) continue;
            // "...[0.0527MB=55296]TIMESTAMP[...": the request size ends the field.
            const size_t end = line.find("]TIMESTAMP[");
            // The search runs backwards from the end of the field, so it finds the nearest "MB="
            // before it. For "MB=55296]TIMESTAMP[" start is at the M, start + 3 at the first
            // digit, and end - start - 3 is 5, the number of digits.
            const size_t start = line.rfind("MB=", end);
            if (end != std::string::npos && start != std::string::npos) {
                found = std::stol(line.substr(start + 3, end - start - 3));
            }
        }
        log_->clear();
        return found;
    }

    // Returns what the image report logs, header and footer included. The log is empty before the
    // report and again afterwards, so lines from the report do not leak into a test's next
    // comparison of messages.
    std::vector<std::string> ReportLines() {
        LogLevelScope info(DEV_LOG_INFO);
        log_->clear();
        EXPECT_EQ(Device->image->Report(), 0);
        std::vector<std::string> lines = log_->messages();
        log_->clear();
        return lines;
    }

    // Counts one line per registered image. The header and footer begin with a longer run of
    // dashes, so the prefix with exactly three dashes before IMAGE does not match them.
    size_t ImagesReported() {
        std::vector<std::string> lines = ReportLines();
        return static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return StartsWith(l, "[---IMAGE ["); }));
    }
};

// Codes 0, 2 and 36 lie right beside known ones, so a lookup that treated codes as a continuous
// range would fail here.
TEST(ImageFormatTest, NamesEveryFormatAndUnknownForTheRest) {
    const std::pair<unsigned int, const char*> cases[] = {
        {1, "Y8"},
        {5, "YUV422NV16"},
        {6, "YUYV"},
        {17, "YUV420NV21"},
        {32, "RAWPLAIN16"},
        {35, "YUV420NV12"},
        {37, "RAWPLAIN10"},
        {255, "RGBA888"},
        {0x20363159, "Y16"},
        {0x7FA30C0A, "YUV420P010"},
        {0xFFFFFFFF, "UNKNOWN"},
        {0, "UNKNOWN"},
        {2, "UNKNOWN"},
        {36, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(Device->image->FormatString(c.first), c.second) << c.first;
    }
}

// Needs a runtime that has not been started, hence no fixture. The table behind Device->image must
// still be callable then, with each call logging its refusal and returning -1.
TEST(ImageNotInitTest, AllocFreeAndReportRefuseBeforeTheRuntimeStarts) {
    LogCapture log;
    DevImageBuf image = Filled(0);
    EXPECT_EQ(
        Device->image->Alloc(&image, 16, 16, 16, 16, 0, DEV_IMAGE_FORMAT_Y8, DEV_TRACE("early")),
        -1);
    EXPECT_EQ(Device->image->Free(&image), -1);
    EXPECT_EQ(Device->image->Report(), -1);
    EXPECT_EQ(log.count("NOT INIT"), 3u);
    EXPECT_EQ(log.find("NOT INIT").tag, "VoAlgoEngine");
    // The refused Alloc must not have left anything in the record.
    EXPECT_TRUE(AllBytes(&image, sizeof(image), 0));
}

// One row of the layout table. Sizes are in bytes, while stride counts pixels for allocation: the
// raw16 row has stride 128 and slice height 64, and its block is 128 x 64 x 2 = 16384 bytes.
struct LayoutCase {
    const char* name;
    uint32_t format, w, s, h, sh, o;
    // The size asked of the pool: all planes at stride x slice height, plus the offset in front.
    // For nv21 that is 128 x 64 = 8192, times 3/2 = 12288, plus 32 = 12320.
    long blockSize;
    uint32_t planeCount;
    long plane1;  // bytes from plane 0, -1 when unused
    // Picture bytes, without the padding from stride and slice height: raw10 at 100 x 50 gives
    // 5000 x 5/4 = 6250, though its block is 128 x 64 x 5/4 = 10240.
    uint32_t planeSize[2];
};

// Ties together three views of one allocation per format: the size the pool was asked for, the
// fields of the record, and the memory itself, which is written from end to end before it is
// freed.
TEST_F(ImageTest, AllocSizesTheBlockAndLaysOutThePlanesPerFormat) {
    const LayoutCase cases[] = {
        {"nv12",
         DEV_IMAGE_FORMAT_YUV420NV12,
         128,
         192,
         128,
         192,
         0,
         55296,
         2,
         36864,
         {16384, 8192}},
        {"nv21", DEV_IMAGE_FORMAT_YUV420NV21, 100, 128, 50, 64, 32, 12320, 2, 8192, {5000, 2500}},
        {"y8", DEV_IMAGE_FORMAT_Y8, 100, 128, 50, 64, 16, 8208, 1, -1, {5000, 0}},
        {"nv16", DEV_IMAGE_FORMAT_YUV422NV16, 100, 128, 50, 64, 0, 16384, 2, 8192, {5000, 5000}},
        {"raw10", DEV_IMAGE_FORMAT_RAWPLAIN10, 100, 128, 50, 64, 0, 10240, 1, -1, {6250, 0}},
        {"raw16", DEV_IMAGE_FORMAT_RAWPLAIN16, 100, 128, 50, 64, 0, 16384, 1, -1, {10000, 0}},
        {"y16", DEV_IMAGE_FORMAT_Y16, 100, 128, 50, 64, 8, 16392, 1, -1, {10000, 0}},
        {"p010", DEV_IMAGE_FORMAT_YUV420P010, 100, 128, 50, 64, 0, 24576, 2, 16384, {10000, 5000}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-zero fill, so the checks on unused planes prove that Alloc itself cleared those
        // entries.
        DevImageBuf image = Filled(0x5A);
        ASSERT_EQ(Alloc(&image, c.w, c.s, c.h, c.sh, c.o, c.format, c.name), 0);
        // Looks the block up by the case name, and has to run while the image is still allocated.
        EXPECT_EQ(PoolRequest(c.name), c.blockSize);
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image.width, c.w);
        EXPECT_EQ(image.height, c.h);
        EXPECT_EQ(image.offset, c.o);
        EXPECT_EQ(image.planeCount, c.planeCount);
        ASSERT_NE(image.plane[0], nullptr);
        // Covers all three plane slots, not just the used ones: entries from planeCount on must be
        // zero.
        for (uint32_t i = 0; i < 3; i++) {
            const bool used = i < c.planeCount;
            EXPECT_EQ(image.stride[i], used ? c.s : 0u) << i;
            EXPECT_EQ(image.sliceHeight[i], used ? c.sh : 0u) << i;
            EXPECT_EQ(image.planeSize[i], used ? c.planeSize[i] : 0u) << i;
            // Allocated planes have handle 0 as well, unlike matched ones, which take the host's
            // handle.
            EXPECT_EQ(image.handle[i], 0) << i;
            if (!used) {
                EXPECT_EQ(image.plane[i], nullptr) << i;
            }
        }
        if (c.plane1 >= 0) {
            // The second plane starts after the full padded first plane, not after its picture
            // bytes. For p010 that is 128 x 64 x 2 = 16384.
            EXPECT_EQ(image.plane[1] - image.plane[0], c.plane1);
        }
        // The whole block is the image's: writing all of it damages no mark.
        memset(image.plane[0] - c.o, 0xC3, static_cast<size_t>(c.blockSize));
        // Damage to the mark behind the block would show up in the log as the overflow message
        // counted next, so the order of write, free and count matters.
        EXPECT_EQ(Device->image->Free(&image), 0);
        EXPECT_EQ(log_->count("ERROR! Memory check overflow!!!!!! DEV_MEMORY_REAR_MARK"), 0u);
    }
}

// Bad arguments give -2 and are found before the record is touched, so the 0x5A fill survives.
// Failures found later, such as an unsupported format, give -1 and leave the record zeroed
// instead.
TEST_F(ImageTest, AllocRefusesBadGeometryAndLeavesTheRecordAlone) {
    struct Case {
        const char* what;
        uint32_t w, s, h, sh;
        const char* message;
    };
    // Each row misses its limit by one, 127 against 128, which pins the comparison exactly: equal
    // values are accepted by other tests here.
    const Case cases[] = {
        {"stride below width", 128, 127, 128, 128, "stride err"},
        {"slice height below height", 128, 128, 128, 127, "sliceHeight err"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_->clear();
        DevImageBuf image = Filled(0x5A);
        EXPECT_EQ(Alloc(&image, c.w, c.s, c.h, c.sh, 0, DEV_IMAGE_FORMAT_YUV420NV12), -2);
        EXPECT_EQ(log_->messages(), std::vector<std::string>{c.message});
        EXPECT_TRUE(AllBytes(&image, sizeof(image), 0x5A));
    }
    log_->clear();
    EXPECT_EQ(Alloc(nullptr, 16, 16, 16, 16, 0, DEV_IMAGE_FORMAT_Y8), -2);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"buf addr err"});
    EXPECT_EQ(log_->online()[0].tag, "VoAlgoEngine");
}

// RGBA888 and YUYV have names in FormatString, yet cannot be allocated; having a name does not
// mean a format is supported.
TEST_F(ImageTest, AllocOfAnUnsupportedFormatFailsWithAZeroedRecord) {
    for (uint32_t format :
         {uint32_t{DEV_IMAGE_FORMAT_RGBA888}, uint32_t{DEV_IMAGE_FORMAT_YUYV}, uint32_t{0x1234}}) {
        SCOPED_TRACE(format);
        log_->clear();
        DevImageBuf image = Filled(0x5A);
        EXPECT_EQ(Alloc(&image, 64, 64, 64, 64, 0, format), -1);
        EXPECT_EQ(log_->messages(), std::vector<std::string>{"format not support"});
        EXPECT_TRUE(AllBytes(&image, sizeof(image), 0));
        // A failed record frees harmlessly.
        log_->clear();
        EXPECT_EQ(Device->image->Free(&image), -2);
        EXPECT_EQ(log_->messages(), std::vector<std::string>{"no image buff"});
    }
}

// 65536 x 65536 is 4294967296, which is 0 when cut to 32 bits. A size computed in 32 bits would
// ask for almost nothing and seem to succeed, whereas the call must fail and zero the record.
TEST_F(ImageTest, AllocBeyondThirtyTwoBitsIsRefused) {
    DevImageBuf image = Filled(0x5A);
    EXPECT_EQ(Alloc(&image, 65536, 65536, 65536, 65536, 0, DEV_IMAGE_FORMAT_Y8), -1);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"malloc err"});
    EXPECT_TRUE(AllBytes(&image, sizeof(image), 0));
}

// The second call returns -1 although it did allocate: the record now points at the new block and
// still has a single registry entry. The return code alone therefore does not say that the record
// is empty.
TEST_F(ImageTest, SecondAllocIntoARegisteredRecordIsADoubleCreate) {
    DevImageBuf image = Filled(0);
    ASSERT_EQ(Alloc(&image, 32, 32, 32, 32, 0, DEV_IMAGE_FORMAT_Y8, "first"), 0);
    // Saved before the second call, which overwrites plane[0]. With offset 0 the plane address is
    // also the start of the block, so it can go straight to the pool below.
    uint8_t* firstBlock = image.plane[0];
    EXPECT_EQ(Alloc(&image, 32, 32, 32, 32, 0, DEV_IMAGE_FORMAT_Y8, "second"), -1);
    const LogLine line = log_->find(Format("double Create %p", static_cast<void*>(&image)));
    EXPECT_EQ(line.priority, 5) << "warning";
    EXPECT_NE(image.plane[0], firstBlock) << "the record holds the new block";
    EXPECT_EQ(ImagesReported(), 1u);
    // The first block is no longer the record's; only the pool can take it back.
    EXPECT_EQ(Device->memoryPool->Free(firstBlock), 0);
    EXPECT_EQ(Device->image->Free(&image), 0);
    EXPECT_EQ(ImagesReported(), 0u);
}

// Running out of registry entries is not an allocation failure. The 128th image gets its block and
// a result of 0, and just a log line tells that reports will not list it.
TEST_F(ImageTest, FullRegistryStillAllocatesButTracksOnly127Images) {
    // Sized once and not grown afterwards, so the addresses of the records stay the same from
    // Alloc to Free.
    std::vector<DevImageBuf> images(128, Filled(0));
    for (size_t i = 0; i < 127; i++) {
        ASSERT_EQ(Alloc(&images[i], 16, 16, 16, 16, 0, DEV_IMAGE_FORMAT_Y8), 0);
    }
    EXPECT_TRUE(log_->messages().empty());
    EXPECT_EQ(Alloc(&images[127], 16, 16, 16, 16, 0, DEV_IMAGE_FORMAT_Y8), 0);
    EXPECT_EQ(log_->messages(),
              std::vector<std::string>{"The number of image pools is not enough, the number of "
                                       "threads needs to be increased DEV_IMAGE_NUM_MAX"});
    EXPECT_NE(images[127].plane[0], nullptr);
    EXPECT_EQ(ImagesReported(), 127u);
    // The untracked 128th record is freed with the same result as the tracked ones.
    for (DevImageBuf& image : images) EXPECT_EQ(Device->image->Free(&image), 0);
    EXPECT_EQ(ImagesReported(), 0u);
}

// Free works back from plane[0] by the offset to find the block. A result of zero counts as no
// block, whether the plane is null or equals the offset, as with 64 - 64 below.
TEST_F(ImageTest, FreeRefusesRecordsWithoutABlock) {
    EXPECT_EQ(Device->image->Free(nullptr), -2);
    DevImageBuf empty = Filled(0);
    EXPECT_EQ(Device->image->Free(&empty), -2);
    // A plane that is exactly the offset past address 0 names no block either.
    DevImageBuf offsetOnly = Filled(0);
    offsetOnly.offset = 64;
    offsetOnly.plane[0] = reinterpret_cast<uint8_t*>(uintptr_t{64});
    EXPECT_EQ(Device->image->Free(&offsetOnly), -2);
    EXPECT_EQ(log_->messages(),
              (std::vector<std::string>{"buf addr err", "no image buff", "no image buff"}));
}

// The record looks valid to the image code, as it has a plane and offset 0, so Free gets as far as
// the pool. The pool does not know the stack buffer and turns it down with -1, where a record
// without a block gives -2.
TEST_F(ImageTest, FreeOfAMatchedRecordIsRefusedByThePool) {
    uint8_t pixels[64 * 48];
    DevImageBuf matched = Filled(0);
    matched.format = DEV_IMAGE_FORMAT_Y8;
    matched.plane[0] = pixels;
    EXPECT_EQ(Device->image->Free(&matched), -1);
    EXPECT_EQ(log_->count("Find memory pool node ERR double free"), 1u);
}

// Compares the report exactly, including the place of allocation. The local function pointer and
// the format constant keep the call short enough for one source line, which the line number check
// depends on.
TEST_F(ImageTest, ReportListsEachImageWithItsPlanes) {
    DevImageBuf image = Filled(0);
    auto alloc = Device->image->Alloc;
    const DevImage_Format nv12 = DEV_IMAGE_FORMAT_YUV420NV12;
    // Must stand directly above the call that uses DEV_TRACE, since the report shows the number of
    // that line. Anything put between the two, even a comment, or a call wrapped over several
    // lines, can make the expected number wrong.
    const unsigned int line = __LINE__ + 1;
    const long allocated = alloc(&image, 128, 192, 128, 192, 0, nv12, DEV_TRACE("reported"));
    ASSERT_EQ(allocated, 0);
    std::vector<std::string> lines = ReportLines();
    // Each plane prints its address with stride x slice height, and the unused third plane prints
    // a null pointer and 0x0. The text also contains this file's name, so renaming the file means
    // changing it here.
    const std::vector<std::string> expected = {
        "[-------------------------------------IMAGE REPORT "
        "SATRT--------------------------------------]",
        Format(
            "[---IMAGE [1][reported][dev_image_test.cpp][%u]IMAGE[%p]WxH[128x128]FORMAT[YUV420NV12]"
            "OFFSET[0]P1[%p][192x192]P2[%p][192x192]P3[%p][0x0]---]",
            line, static_cast<void*>(&image), static_cast<void*>(image.plane[0]),
            static_cast<void*>(image.plane[1]), static_cast<void*>(nullptr)),
        "[-------------------------------------IMAGE REPORT END  "
        "--------------------------------------]",
    };
    EXPECT_EQ(lines, expected);
    LogLevelScope info(DEV_LOG_INFO);
    Device->image->Report();
    for (const LogLine& l : log_->online()) EXPECT_EQ(l.tag, "VoAlgoEngine") << l.text;
    EXPECT_EQ(Device->image->Free(&image), 0);
}

// Starts and stops the runtime itself, because the stop is what is tested. Neither image is freed
// by the test; after the stop their plane pointers are stale and must not be used.
TEST(ImageDeinitTest, StopReportsLiveImagesAndFreesThem) {
    TempSysroot sysroot;
    Device->Init();
    DevImageBuf a = Filled(0);
    DevImageBuf b = Filled(0);
    ASSERT_EQ(Device->image->Alloc(&a, 64, 64, 32, 32, 0, DEV_IMAGE_FORMAT_YUV420NV12,
                                   DEV_TRACE("left a")),
              0);
    ASSERT_EQ(
        Device->image->Alloc(&b, 64, 64, 32, 32, 0, DEV_IMAGE_FORMAT_Y16, DEV_TRACE("left b")), 0);
    std::vector<std::string> leaks = StopAndCollectLeaks();
    // Header, one line for each of the two images in order of allocation, and footer. An extra
    // line would mean that something else was still held.
    ASSERT_EQ(leaks.size(), 4u);
    EXPECT_EQ(leaks[0],
              "[-------------------------------------IMAGE REPORT "
              "SATRT--------------------------------------]");
    EXPECT_TRUE(StartsWith(leaks[1], "[---IMAGE [1][left a]")) << leaks[1];
    EXPECT_TRUE(StartsWith(leaks[2], "[---IMAGE [2][left b]")) << leaks[2];
    EXPECT_EQ(leaks[3],
              "[-------------------------------------IMAGE REPORT END  "
              "--------------------------------------]");
    // Their blocks went back before the pool stopped: no pool report.
}

// One format for the copy test. Here the strides act as bytes from one line to the next, so 16-bit
// rows need at least twice the width: raw16 has 30 pixels, 60 bytes per line and stride 64.
struct CopyCase {
    const char* name;
    uint32_t format;
    uint32_t w, h;
    uint32_t srcStride, dstStride;
    std::vector<std::pair<uint32_t, uint32_t>> planes;  // bytes per line, lines
};

// Lines of plane p's storage in an allocated record.
uint32_t StorageLines(const DevImageBuf& image, uint32_t p) {
    // Formats with 4:2:0 chroma keep half as many chroma lines; NV16 is 4:2:2 and keeps them all.
    const bool halfChroma = image.format == DEV_IMAGE_FORMAT_YUV420NV12 ||
                            image.format == DEV_IMAGE_FORMAT_YUV420NV21 ||
                            image.format == DEV_IMAGE_FORMAT_YUV420P010;
    // Integer division drops the half line of an odd height: slice height 21 gives 10 chroma
    // lines, the number the odd height copy case expects.
    return p == 1 && halfChroma ? image.sliceHeight[p] / 2 : image.sliceHeight[p];
}

// Fills every stored byte of image with a pattern unique to the block.
void Paint(DevImageBuf& image, uint8_t seed) {
    for (uint32_t p = 0; p < image.planeCount; p++) {
        // Stride is taken as bytes here. For 16-bit formats Alloc reserves twice this much, so the
        // painted part is the part that a copy with byte strides can reach.
        const size_t bytes = static_cast<size_t>(image.stride[p]) * StorageLines(image, p);
        for (size_t i = 0; i < bytes; i++)
            image.plane[p][i] = static_cast<uint8_t>(seed + i * 7 + p);
    }
}

// Checks every byte of the destination's lines, not just the picture: inside the picture it must
// equal the source, and in the padding it must equal what was there before.
TEST_F(ImageTest, CopyMovesEachPlaneLineByLineAndLeavesThePaddingAlone) {
    const std::vector<CopyCase> cases = {
        {"y8", DEV_IMAGE_FORMAT_Y8, 30, 20, 32, 48, {{30, 20}}},
        {"nv16", DEV_IMAGE_FORMAT_YUV422NV16, 30, 20, 32, 40, {{30, 20}, {30, 20}}},
        {"nv21", DEV_IMAGE_FORMAT_YUV420NV21, 30, 20, 32, 40, {{30, 20}, {30, 10}}},
        {"nv12 odd height", DEV_IMAGE_FORMAT_YUV420NV12, 30, 21, 32, 40, {{30, 21}, {30, 10}}},
        {"raw16", DEV_IMAGE_FORMAT_RAWPLAIN16, 30, 20, 64, 80, {{60, 20}}},
        {"y16", DEV_IMAGE_FORMAT_Y16, 30, 20, 64, 64, {{60, 20}}},
        {"p010", DEV_IMAGE_FORMAT_YUV420P010, 30, 20, 64, 72, {{60, 20}, {60, 10}}},
        {"raw10", DEV_IMAGE_FORMAT_RAWPLAIN10, 32, 20, 48, 64, {{40, 20}}},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        DevImageBuf src = Filled(0);
        DevImageBuf dst = Filled(0);
        ASSERT_EQ(Alloc(&src, c.w, c.srcStride, c.h, c.h, 0, c.format, "src"), 0);
        ASSERT_EQ(Alloc(&dst, c.w, c.dstStride, c.h, c.h, 0, c.format, "dst"), 0);
        // The seeds differ by 100 and the strides by multiples of 8. A source byte and the
        // destination byte it replaces therefore differ by 100 plus a multiple of 8, which is
        // never 0 modulo 256, so a skipped byte cannot pass unnoticed.
        Paint(src, 1);
        Paint(dst, 101);
        DevImageBuf before = dst;
        // A deep copy of the pixels. The record saved in before shares the destination's plane
        // pointers, so it can prove only that the fields stayed the same.
        std::vector<std::vector<uint8_t>> original;
        for (uint32_t p = 0; p < dst.planeCount; p++) {
            original.emplace_back(dst.plane[p],
                                  dst.plane[p] + dst.stride[p] * StorageLines(dst, p));
        }
        EXPECT_EQ(Device->image->Copy(&dst, &src), 0);
        EXPECT_EQ(memcmp(&before, &dst, sizeof(dst)), 0) << "the record is not changed";
        ASSERT_EQ(dst.planeCount, c.planes.size());
        for (uint32_t p = 0; p < dst.planeCount; p++) {
            const uint32_t bytes = c.planes[p].first;
            const uint32_t lines = c.planes[p].second;
            for (uint32_t y = 0; y < StorageLines(dst, p); y++) {
                for (uint32_t x = 0; x < dst.stride[p]; x++) {
                    const size_t at = static_cast<size_t>(y) * dst.stride[p] + x;
                    const bool copied = y < lines && x < bytes;
                    const uint8_t want =
                        copied ? src.plane[p][static_cast<size_t>(y) * src.stride[p] + x]
                               : original[p][at];
                    ASSERT_EQ(dst.plane[p][at], want)
                        << "plane " << p << " line " << y << " x " << x;
                }
            }
        }
        EXPECT_TRUE(log_->messages().empty());
        EXPECT_EQ(Device->image->Free(&src), 0);
        EXPECT_EQ(Device->image->Free(&dst), 0);
    }
}

// Copy accepts two sizes that are each other's swap, although it refuses other differences with
// "size err". Using the source's size for both would then run past the destination's lines or its
// end.
TEST_F(ImageTest, SizeSwappedCopyStaysInsideTheDestination) {
    struct Case {
        const char* what;
        uint32_t srcW, srcH;
    };
    // Landscape into portrait (narrower destination) and portrait into landscape (shorter one).
    const Case cases[] = {{"narrower", 40, 30}, {"shorter", 30, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DevImageBuf src = Filled(0);
        DevImageBuf dst = Filled(0);
        ASSERT_EQ(
            Alloc(&src, c.srcW, c.srcW, c.srcH, c.srcH, 0, DEV_IMAGE_FORMAT_YUV420NV12, "src"), 0);
        ASSERT_EQ(
            Alloc(&dst, c.srcH, c.srcH, c.srcW, c.srcW, 0, DEV_IMAGE_FORMAT_YUV420NV12, "dst"), 0);
        Paint(src, 1);
        // Fills both planes in one go, which works because the chroma plane follows the luma plane
        // directly: 30 x 40 x 3/2 = 1800 bytes in the narrower case.
        memset(dst.plane[0], 0xEE, static_cast<size_t>(dst.stride[0]) * dst.sliceHeight[0] * 3 / 2);
        EXPECT_EQ(Device->image->Copy(&dst, &src), 0);
        // The shape both share is copied, without rotation; nothing else is touched.
        const uint32_t w = std::min(dst.width, src.width);
        const uint32_t h = std::min(dst.height, src.height);
        for (uint32_t p = 0; p < 2; p++) {
            const uint32_t lines = p == 0 ? dst.sliceHeight[0] : dst.sliceHeight[0] / 2;
            const uint32_t copiedLines = p == 0 ? h : h / 2;
            for (uint32_t y = 0; y < lines; y++) {
                for (uint32_t x = 0; x < dst.stride[p]; x++) {
                    const uint8_t got = dst.plane[p][y * dst.stride[p] + x];
                    const uint8_t want = (y < copiedLines && x < w)
                                             ? src.plane[p][y * src.stride[p] + x]
                                             : uint8_t{0xEE};
                    ASSERT_EQ(got, want) << "plane " << p << " line " << y << " x " << x;
                }
            }
        }
        EXPECT_EQ(Device->image->Free(&src), 0);
        EXPECT_EQ(Device->image->Free(&dst), 0);
        EXPECT_TRUE(log_->messages().empty()) << "the guard marks are intact";
    }
}

// Apart from the size row, the pairs have equal width and height, so the size check cannot hide
// the format check. Formats with the same sample size, such as Y16 and RAWPLAIN16, are still not
// interchangeable.
TEST_F(ImageTest, CopyRefusesBadArgumentsAndMismatchedFormats) {
    DevImageBuf nv12 = Filled(0), nv21 = Filled(0), y8 = Filled(0), raw10 = Filled(0),
                y16 = Filled(0), raw16 = Filled(0), p010 = Filled(0), nv16 = Filled(0),
                other = Filled(0);
    ASSERT_EQ(Alloc(&nv12, 16, 16, 16, 16, 0, DEV_IMAGE_FORMAT_YUV420NV12), 0);
    ASSERT_EQ(Alloc(&nv21, 16, 16, 16, 16, 0, DEV_IMAGE_FORMAT_YUV420NV21), 0);
    ASSERT_EQ(Alloc(&y8, 16, 16, 16, 16, 0, DEV_IMAGE_FORMAT_Y8), 0);
    ASSERT_EQ(Alloc(&raw10, 16, 20, 16, 16, 0, DEV_IMAGE_FORMAT_RAWPLAIN10), 0);
    ASSERT_EQ(Alloc(&y16, 16, 32, 16, 16, 0, DEV_IMAGE_FORMAT_Y16), 0);
    ASSERT_EQ(Alloc(&raw16, 16, 32, 16, 16, 0, DEV_IMAGE_FORMAT_RAWPLAIN16), 0);
    ASSERT_EQ(Alloc(&p010, 16, 32, 16, 16, 0, DEV_IMAGE_FORMAT_YUV420P010), 0);
    ASSERT_EQ(Alloc(&nv16, 16, 16, 16, 16, 0, DEV_IMAGE_FORMAT_YUV422NV16), 0);
    ASSERT_EQ(Alloc(&other, 16, 16, 8, 8, 0, DEV_IMAGE_FORMAT_Y8), 0);
    // Relabelled copies of the y8 record that share its block. They are left out of the freeing
    // loop at the end, as the block must go back just once.
    DevImageBuf rgba = y8;
    rgba.format = DEV_IMAGE_FORMAT_RGBA888;
    DevImageBuf yuyv = y8;
    yuyv.format = DEV_IMAGE_FORMAT_YUYV;

    struct Case {
        const char* what;
        DevImageBuf* dst;
        DevImageBuf* src;
        long result;
        const char* message;
    };
    // Where the message shows numbers, the source format comes first: [35:17] is NV12 into NV21.
    // An unsupported source format gives -1 instead of -2, even when both sides agree on it.
    const Case cases[] = {
        {"no destination", nullptr, &y8, -2, "dst addr err"},
        {"no source", &y8, nullptr, -2, "py addr err"},
        {"different size", &other, &y8, -2, "size err"},
        {"nv12 into nv21", &nv21, &nv12, -2, "format err[35:17]"},
        {"nv21 into nv12", &nv12, &nv21, -2, "format err[17:35]"},
        {"y8 into nv12", &nv12, &y8, -2, "format err"},
        {"nv16 into y8", &y8, &nv16, -2, "format err"},
        {"raw16 into y16", &y16, &raw16, -2, "format err"},
        {"y16 into raw16", &raw16, &y16, -2, "format err"},
        {"p010 into nv12", &nv12, &p010, -2, "format err"},
        {"raw10 into y16", &y16, &raw10, -2, "format err"},
        {"rgba source", &y8, &rgba, -1, "format not support"},
        {"yuyv source", &yuyv, &yuyv, -1, "format not support"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_->clear();
        EXPECT_EQ(Device->image->Copy(c.dst, c.src), c.result);
        EXPECT_EQ(log_->messages(), std::vector<std::string>{c.message});
    }
    for (DevImageBuf* image : {&nv12, &nv21, &y8, &raw10, &y16, &raw16, &p010, &nv16, &other}) {
        EXPECT_EQ(Device->image->Free(image), 0);
    }
}

// A null plane inside a valid record is logged but does not fail the call: Copy still returns 0.
// Callers cannot rely on the result alone to know that both planes were copied.
TEST_F(ImageTest, CopyWithAMissingPlaneSkipsThatPlaneOnly) {
    DevImageBuf src = Filled(0);
    DevImageBuf dst = Filled(0);
    ASSERT_EQ(Alloc(&src, 16, 16, 16, 16, 0, DEV_IMAGE_FORMAT_YUV420NV12, "src"), 0);
    ASSERT_EQ(Alloc(&dst, 16, 16, 16, 16, 0, DEV_IMAGE_FORMAT_YUV420NV12, "dst"), 0);
    memset(src.plane[0], 0x11, 16 * 16 * 3 / 2);
    memset(dst.plane[0], 0x22, 16 * 16 * 3 / 2);
    // The plane is removed from a copy of the record, so dst keeps its own pointer for the check
    // that the chroma bytes are still 0x22.
    DevImageBuf view = dst;
    view.plane[1] = nullptr;
    EXPECT_EQ(Device->image->Copy(&view, &src), 0);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"dst addr err"});
    EXPECT_TRUE(AllBytes(dst.plane[0], 16 * 16, 0x11));
    EXPECT_TRUE(AllBytes(dst.plane[1], 16 * 8, 0x22));
    EXPECT_EQ(Device->image->Free(&src), 0);
    EXPECT_EQ(Device->image->Free(&dst), 0);
}

// Each group of five bytes holds four samples: four bytes with the upper eight bits, then one byte
// with the low two bits of each, first sample lowest. For 01 02 03 04 E4, sample 1 is 0x02 << 2
// plus bits 01 of E4, which makes 0x0009.
TEST_F(ImageTest, Raw10UnpacksIntoSixteenBitSamples) {
    DevImageBuf src = Filled(0);
    DevImageBuf dst = Filled(0);
    // 8 x 2 pixels: four groups of five bytes, strides ignored.
    ASSERT_EQ(Alloc(&src, 8, 16, 2, 2, 0, DEV_IMAGE_FORMAT_RAWPLAIN10, "packed"), 0);
    ASSERT_EQ(Alloc(&dst, 8, 16, 2, 2, 0, DEV_IMAGE_FORMAT_RAWPLAIN16, "plain"), 0);
    // The last two groups separate the two parts of a sample: only low bits set gives 0x0003, only
    // upper bits set gives 0x03FC.
    const uint8_t packed[20] = {0x01, 0x02, 0x03, 0x04, 0xE4, 0xFF, 0x00, 0x80, 0x7F, 0x1B,
                                0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    memcpy(src.plane[0], packed, sizeof(packed));
    // The unpacking line is logged at info level, so the level has to be set before Copy runs.
    LogLevelScope info(DEV_LOG_INFO);
    EXPECT_EQ(Device->image->Copy(&dst, &src), 0);
    const uint16_t expected[16] = {0x0004, 0x0009, 0x000E, 0x0013,  // the documented example
                                   0x03FF, 0x0002, 0x0201, 0x01FC,  // low bits 11, 10, 01, 00
                                   0x0003, 0x0003, 0x0003, 0x0003, 0x03FC, 0x03FC, 0x03FC, 0x03FC};
    for (int i = 0; i < 16; i++) {
        // Samples are stored low byte first. They are put together byte by byte, so the check does
        // not depend on alignment or on the byte order of the machine.
        const uint16_t sample =
            static_cast<uint16_t>(dst.plane[0][2 * i] | (dst.plane[0][2 * i + 1] << 8));
        EXPECT_EQ(sample, expected[i]) << "sample " << i;
    }
    const LogLine line = log_->find("Quad CFA dummy unpacking (mipi10 --> plain16)");
    EXPECT_EQ(line.priority, 4) << "info";
    EXPECT_EQ(Device->image->Free(&src), 0);
    EXPECT_EQ(Device->image->Free(&dst), 0);
}

// A host buffer of 16-bit samples whose stride counts pixels holds less than
// the unpacking writes for the whole picture: it stops at the plane's end.
TEST_F(ImageTest, Raw10UnpackingStopsWhereTheDestinationPlaneEnds) {
    std::vector<uint8_t> packed(8 * 4 * 5 / 4, 0x55);
    // The smallest size the match accepts for this shape: three steps of 8 bytes and one full line
    // of 8 x 2 = 16, together 40. All 32 samples would take 64 bytes. Eight more bytes are
    // allocated behind it as a guard.
    const size_t destinationBytes = 8 * 3 + 16;  // 8-pixel stride, 3 more lines, then a last line
    std::unique_ptr<uint8_t[]> destination(new uint8_t[destinationBytes + 8]);
    memset(destination.get(), 0xEE, destinationBytes + 8);
    voalgo2::ImageParams host;
    memset(&host, 0, sizeof(host));
    host.format = DEV_IMAGE_FORMAT_RAWPLAIN16;
    host.width = 8;
    host.height = 4;
    host.planeStride = 8;
    host.sliceHeight = 4;
    host.numberOfPlanes = 1;
    host.pAddr[0] = destination.get();
    host.planeSize[0] = destinationBytes;
    DevImageBuf dst = Filled(0);
    ASSERT_EQ(Device->image->MatchToImage(&host, &dst), 0);
    // Built by hand around a plain vector, so it is neither registered nor freed through Device.
    // Stride 10 is the packed line: 8 x 5/4.
    DevImageBuf src = Filled(0);
    src.format = DEV_IMAGE_FORMAT_RAWPLAIN10;
    src.width = 8;
    src.height = 4;
    src.planeCount = 1;
    src.stride[0] = 10;
    src.sliceHeight[0] = 4;
    src.plane[0] = packed.data();
    EXPECT_EQ(Device->image->Copy(&dst, &src), 0);
    // The record's lines (8 x 4 stride bytes) take four groups of four samples;
    // nothing past the buffer is written.
    EXPECT_TRUE(AllBytes(destination.get() + destinationBytes, 8, 0xEE));
    // Bytes 24 to 31 belong to the fourth group, so this shows that unpacking did not stop too
    // early.
    EXPECT_FALSE(AllBytes(destination.get() + 24, 8, 0xEE));
}

// A clone has the stride, slice height and offset of the source, not a tightly packed layout, and
// is a registered image of its own that must be freed separately.
TEST_F(ImageTest, CloneAllocatesTheSourceShapeAndCopiesIt) {
    DevImageBuf src = Filled(0);
    ASSERT_EQ(Alloc(&src, 30, 32, 20, 24, 16, DEV_IMAGE_FORMAT_YUV420NV21, "original"), 0);
    Paint(src, 9);
    DevImageBuf clone = Filled(0);
    EXPECT_EQ(Device->image->Clone(&clone, &src, DEV_TRACE("clone")), 0);
    // 16 + 32 x 24 x 3/2 = 1168 bytes, the same request as for the source.
    EXPECT_EQ(PoolRequest("clone"), 16 + 32 * 24 * 3 / 2);
    EXPECT_EQ(clone.format, src.format);
    EXPECT_EQ(clone.offset, 16u);
    EXPECT_EQ(clone.stride[0], 32u);
    EXPECT_EQ(clone.sliceHeight[0], 24u);
    // Compares 30 of the 32 bytes in a line, since the copy leaves the padding out.
    for (uint32_t y = 0; y < 20; y++) {
        EXPECT_EQ(memcmp(clone.plane[0] + y * 32, src.plane[0] + y * 32, 30), 0) << y;
    }
    for (uint32_t y = 0; y < 10; y++) {
        EXPECT_EQ(memcmp(clone.plane[1] + y * 32, src.plane[1] + y * 32, 30), 0) << y;
    }
    EXPECT_EQ(ImagesReported(), 2u);

    DevImageBuf rgba = src;
    rgba.format = DEV_IMAGE_FORMAT_RGBA888;
    DevImageBuf failed = Filled(0);
    log_->clear();
    // The allocation inside Clone fails first and logs its reason, then Clone adds its own line.
    // It returns -2, not the -1 that Alloc itself gives for this format.
    EXPECT_EQ(Device->image->Clone(&failed, &rgba, DEV_TRACE("failed")), -2);
    EXPECT_EQ(log_->messages(), (std::vector<std::string>{"format not support", "Alloc err"}));
    log_->clear();
    EXPECT_EQ(Device->image->Clone(nullptr, &src, DEV_TRACE("x")), -2);
    EXPECT_EQ(Device->image->Clone(&failed, nullptr, DEV_TRACE("x")), -2);
    EXPECT_EQ(log_->messages(), (std::vector<std::string>{"dst addr err", "py addr err"}));

    EXPECT_EQ(Device->image->Free(&clone), 0);
    EXPECT_EQ(Device->image->Free(&src), 0);
}

// Builds a consistent 4000 x 3000 description for each match test to use or to spoil. The planes
// it claims are millions of bytes long while the callers pass 4000 bytes of storage, so these
// records may be matched and inspected but their pixels must not be read or written.
voalgo2::ImageParams HostImage(uint32_t format, uint32_t planes, uint8_t* base) {
    voalgo2::ImageParams host;
    memset(&host, 0, sizeof(host));
    host.format = format;
    host.width = 4000;
    host.height = 3000;
    host.planeStride = 8192;  // bytes: also 4000 pixels of 16 bits or of packed RAW10
    host.sliceHeight = 3008;
    host.numberOfPlanes = planes;
    // Each plane gets its own handle and address, so mixed-up indexes show. Planes after the first
    // have half the lines, 1504 of 3008.
    for (int i = 0; i < 3; i++) {
        host.handle[i] = 40 + i;
        host.pAddr[i] = base + 1000 * i;
        host.planeSize[i] = uint64_t{8192} * (i == 0 ? 3008 : 1504);
    }
    return host;
}

// Matching points the record at the host's memory and copies its geometry, so nothing has to be
// freed afterwards. Only as many planes are filled as the host gives, even three for NV12.
TEST_F(ImageTest, MatchCopiesTheHostGeometryWithoutAllocating) {
    uint8_t storage[4000];
    struct Case {
        uint32_t format;
        uint32_t planes;
        uint32_t planeCount;
    };
    const Case cases[] = {
        {DEV_IMAGE_FORMAT_YUV420NV12, 2, 2}, {DEV_IMAGE_FORMAT_YUV420NV21, 2, 2},
        {DEV_IMAGE_FORMAT_RAWPLAIN16, 1, 1}, {DEV_IMAGE_FORMAT_RAWPLAIN10, 1, 1},
        {DEV_IMAGE_FORMAT_Y16, 1, 1},        {DEV_IMAGE_FORMAT_YUV420NV12, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        voalgo2::ImageParams host = HostImage(c.format, c.planes, storage);
        DevImageBuf image = Filled(0);
        image.offset = 77;
        EXPECT_EQ(Device->image->MatchToImage(&host, &image), 0);
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image.width, 4000u);
        EXPECT_EQ(image.height, 3000u);
        EXPECT_EQ(image.planeCount, c.planeCount);
        EXPECT_EQ(image.offset, 77u) << "left as found";
        for (uint32_t i = 0; i < 3; i++) {
            const bool used = i < c.planeCount;
            EXPECT_EQ(image.stride[i], used ? 8192u : 0u);
            EXPECT_EQ(image.sliceHeight[i], used ? 3008u : 0u);
            // A matched record stores stride x slice height for each used plane, chroma included,
            // although the host gave half of that for chroma. Alloc stores picture bytes here
            // instead.
            EXPECT_EQ(image.planeSize[i], used ? 8192u * 3008u : 0u);
            EXPECT_EQ(image.plane[i], used ? storage + 1000 * i : nullptr);
            EXPECT_EQ(image.handle[i], used ? static_cast<int32_t>(40 + i) : 0);
        }
    }
    EXPECT_TRUE(log_->messages().empty());
    EXPECT_EQ(ImagesReported(), 0u) << "matched records are not registered";
}

// Too many planes are cut to the three a record can hold. The message ends in err, yet the call
// returns 0.
TEST_F(ImageTest, MatchOfFourPlanesKeepsThreeAndSucceeds) {
    uint8_t storage[4000];
    voalgo2::ImageParams host = HostImage(DEV_IMAGE_FORMAT_YUV420NV12, 4, storage);
    DevImageBuf image = Filled(0);
    EXPECT_EQ(Device->image->MatchToImage(&host, &image), 0);
    EXPECT_EQ(image.planeCount, 3u);
    EXPECT_EQ(image.plane[2], storage + 2000);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"MatchToImage numberOfPlanes 4>3 err"});
}

// One way to spoil a valid host description, with the single message it must cause. The change is
// a plain function pointer, so its lambda cannot capture anything.
struct RefusedBuffer {
    const char* what;
    uint32_t format;
    void (*change)(voalgo2::ImageParams* host);
    const char* message;
};

// A host buffer whose description promises more than its planes hold is
// refused before anything reads or writes it; the record keeps no plane.
TEST_F(ImageTest, MatchRefusesPlanesThatDoNotHoldWhatTheRecordPromises) {
    uint8_t storage[4000];
    // Sizes follow from HostImage: the luma plane needs 8192 x 3008 = 24641536 bytes, the 4:2:0
    // chroma plane half of that, 12320768. A packed RAW10 line needs 4000 x 5/4 = 5000 bytes, so
    // stride 4999 is one too few.
    const RefusedBuffer cases[] = {
        {"luma plane smaller than stride x slice height", DEV_IMAGE_FORMAT_YUV420NV12,
         [](voalgo2::ImageParams* h) { h->planeSize[0] = 8192u * 3008u - 1; },
         "MatchToImage plane 0 size 24641535<24641536 err"},
        {"chroma plane smaller than half of it", DEV_IMAGE_FORMAT_YUV420NV21,
         [](voalgo2::ImageParams* h) { h->planeSize[1] = 64; },
         "MatchToImage plane 1 size 64<12320768 err"},
        {"no size given", DEV_IMAGE_FORMAT_Y16,
         [](voalgo2::ImageParams* h) { h->planeSize[0] = 0; },
         "MatchToImage plane 0 size 0<24641536 err"},
        {"width past the stride", DEV_IMAGE_FORMAT_YUV420NV12,
         [](voalgo2::ImageParams* h) {
             h->width = 1u << 20;
             h->planeStride = 640;
         },
         "MatchToImage width 1048576 stride 640 err"},
        {"RAW10 line past the stride", DEV_IMAGE_FORMAT_RAWPLAIN10,
         [](voalgo2::ImageParams* h) { h->planeStride = 4999; },
         "MatchToImage width 4000 stride 4999 err"},
        {"height past the slice height", DEV_IMAGE_FORMAT_YUV420NV12,
         [](voalgo2::ImageParams* h) { h->height = 3009; },
         "MatchToImage height 3009 sliceHeight 3008 err"},
        {"16-bit lines counted in pixels, size of bytes", DEV_IMAGE_FORMAT_Y16,
         [](voalgo2::ImageParams* h) {
             // Stride 4096 is less than the 8000 bytes of a line but covers 4000 pixels, so it is
             // accepted as a pixel count. The plane must then hold 2999 steps of 4096 and one full
             // last line of 8000 bytes: 12291904, more than the 12288000 given.
             h->planeStride = 4096;
             h->sliceHeight = 3000;
             h->planeSize[0] = 4096u * 3000u;
         },
         "MatchToImage plane 0 size 12288000<12291904 err"},
        {"one plane for 4:2:0", DEV_IMAGE_FORMAT_YUV420NV12,
         [](voalgo2::ImageParams* h) { h->numberOfPlanes = 1; },
         "MatchToImage numberOfPlanes 1<2 err"},
        {"no planes", DEV_IMAGE_FORMAT_Y16, [](voalgo2::ImageParams* h) { h->numberOfPlanes = 0; },
         "MatchToImage numberOfPlanes 0<1 err"},
        {"chroma plane without an address", DEV_IMAGE_FORMAT_YUV420NV12,
         [](voalgo2::ImageParams* h) { h->pAddr[1] = nullptr; }, "MatchToImage plane 1 addr err"},
        // In 32 bits 65536 x 65536 is 0, which any size would cover.
        {"stride x slice height past 32 bits", DEV_IMAGE_FORMAT_YUV420NV12,
         [](voalgo2::ImageParams* h) {
             h->planeStride = 65536;
             h->sliceHeight = 65536;
             h->planeSize[0] = 0;
         },
         "MatchToImage plane 0 size 0<4294967296 err"},
        {"a plane of more than 4 GiB", DEV_IMAGE_FORMAT_YUV420NV12,
         [](voalgo2::ImageParams* h) {
             h->planeStride = 65536;
             h->sliceHeight = 65536;
             // The buffer is big enough this time, 8589934592 bytes, but 65536 x 65536 =
             // 4294967296 is one more than 32 bits can hold, so the match is refused all the same.
             h->planeSize[0] = h->planeSize[1] = uint64_t{1} << 33;
         },
         "MatchToImage plane 0 size 4294967296 err"},
    };
    for (const RefusedBuffer& c : cases) {
        SCOPED_TRACE(c.what);
        log_->clear();
        voalgo2::ImageParams host =
            HostImage(c.format, c.format == DEV_IMAGE_FORMAT_Y16 ? 1 : 2, storage);
        if (c.format == DEV_IMAGE_FORMAT_RAWPLAIN10) host.numberOfPlanes = 1;
        // Runs after the plane count has been set for the format, so that rows which change
        // numberOfPlanes are not overwritten.
        c.change(&host);
        DevImageBuf image = Filled(0);
        EXPECT_EQ(Device->image->MatchToImage(&host, &image), -2);
        EXPECT_EQ(log_->messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(image.format, 0u);
        EXPECT_EQ(image.plane[0], nullptr);
        EXPECT_EQ(image.plane[1], nullptr);
    }
}

// The stride is stored as given, 4096, and is not turned into bytes. Code that walks such a record
// must know that the step is shorter than the 8000 bytes of a line.
TEST_F(ImageTest, MatchTakesSixteenBitLinesCountedInPixelsWhenThePlaneHoldsThem) {
    uint8_t storage[4000];
    voalgo2::ImageParams host = HostImage(DEV_IMAGE_FORMAT_Y16, 1, storage);
    host.planeStride = 4096;
    host.planeSize[0] = 2u * 4096u * 3008u;
    DevImageBuf image = Filled(0);
    EXPECT_EQ(Device->image->MatchToImage(&host, &image), 0);
    EXPECT_EQ(image.stride[0], 4096u);
    EXPECT_TRUE(log_->messages().empty());
}

// Y8, NV16 and P010 can be allocated and copied but not matched. After this refusal the record is
// partly filled, so the return code has to be checked before its width or height is used.
TEST_F(ImageTest, MatchRefusesFormatsTheHostPathDoesNotCarry) {
    uint8_t storage[4000];
    for (uint32_t format :
         {uint32_t{DEV_IMAGE_FORMAT_Y8}, uint32_t{DEV_IMAGE_FORMAT_YUV422NV16},
          uint32_t{DEV_IMAGE_FORMAT_YUV420P010}, uint32_t{DEV_IMAGE_FORMAT_RGBA888}}) {
        SCOPED_TRACE(format);
        log_->clear();
        voalgo2::ImageParams host = HostImage(format, 2, storage);
        DevImageBuf image = Filled(0);
        EXPECT_EQ(Device->image->MatchToImage(&host, &image), -1);
        EXPECT_EQ(log_->messages(),
                  std::vector<std::string>{Format("format not support=%u", format)});
        // Geometry is written before the format is looked at; the format is not.
        EXPECT_EQ(image.width, 4000u);
        EXPECT_EQ(image.height, 3000u);
        EXPECT_EQ(image.planeCount, 2u);
        EXPECT_EQ(image.format, 0u);
        EXPECT_EQ(image.plane[0], nullptr);
    }
    log_->clear();
    DevImageBuf image = Filled(0);
    voalgo2::ImageParams host = HostImage(DEV_IMAGE_FORMAT_YUV420NV12, 2, storage);
    EXPECT_EQ(Device->image->MatchToImage(nullptr, &image), -2);
    EXPECT_EQ(Device->image->MatchToImage(&host, nullptr), -2);
    EXPECT_EQ(log_->messages(), (std::vector<std::string>{"arg err", "arg err"}));
    // Returns -1 even though both pointers are set.
    EXPECT_EQ(Device->image->MatchToVoid(&image, &host), -1);
}

// Each thread works on records of its own, so what they share is the registry and the pool behind
// the calls. At most eight images exist at a time, far below the limit of 127.
TEST_F(ImageTest, ThreadsAllocateCopyAndFreeConcurrently) {
    constexpr int kThreads = 4;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 50; round++) {
                DevImageBuf a = Filled(0);
                DevImageBuf b = Filled(0);
                // Widths cycle through 16, 24, 32 and 40, shifted by the thread number, so that
                // threads ask for differing block sizes.
                const uint32_t w = 16 + 8 * ((round + t) % 4);
                // If Alloc fails, Clone is skipped and b stays zeroed. Freeing it then fails too,
                // so one bad round can add two to the count.
                if (Device->image->Alloc(&a, w, w, 16, 16, 0, DEV_IMAGE_FORMAT_YUV420NV12,
                                         DEV_TRACE("a")) != 0 ||
                    Device->image->Clone(&b, &a, DEV_TRACE("b")) != 0) {
                    failures++;
                }
                if (Device->image->Free(&a) != 0 || Device->image->Free(&b) != 0) failures++;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Read after the joins, when no thread can still hold an image: an entry left over here means
    // the registry lost track of a Free.
    EXPECT_EQ(ImagesReported(), 0u);
}

}  // namespace
