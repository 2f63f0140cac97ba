#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <capbokeh/logcat_capture.h>

#include "device.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "sysroot.h"
#include "text_match.h"

using namespace capbokeh_test;

// Stands in for the pool's system allocation: fails the next N requests.
namespace {
// Number of coming system allocations that still have to fail; zero passes every request on to
// malloc. It is atomic because the pool is also called from several threads at once.
std::atomic<int> gFailAllocations{0};
}  // namespace

// Nothing in these tests calls this directly, so it has to keep external linkage, outside the
// anonymous namespaces, for the pool to link to it.
void* DevMemoryPool_SystemAlloc(size_t size) {
    int pending = gFailAllocations.load();
    while (pending > 0) {
        // A failed exchange reloads pending, so the loop tests the fresh value again. Two threads
        // therefore cannot use up the same failure and the count cannot drop below zero. With a
        // count of 1, the first request takes it to 0 and gets null, and the next one reaches
        // malloc.
        if (gFailAllocations.compare_exchange_weak(pending, pending - 1)) return nullptr;
    }
    return malloc(size);
}

namespace {

constexpr unsigned int kMiB = 1048576;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // vsnprintf cuts longer text to 1023 characters and still terminates it, so an expected line
    // must stay below that length to be compared whole.
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    // compare() clips the range to the text's own length, so a text shorter than the prefix simply
    // compares unequal and needs no length check.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Builds the line the report prints for one list. The size becomes a float before the division,
// since an integer division would give 0 below one MiB. The first figure covers all nodes, used
// and cached: 1024 bytes with 2 nodes is 0.00195 and prints as 0.0020, beside a block size of
// 0.0010.
std::string ListLine(unsigned int realSize, int used, int nodes) {
    return Format(
        "[--------------ALLOCD MEM %8.4f:MB BLOCK SIZE %8.4f:MB USED [%4d/%4d] MAX "
        "[%4d]  -----------]",
        static_cast<double>(static_cast<float>(realSize) / kMiB * nodes),
        static_cast<double>(static_cast<float>(realSize) / kMiB), used, nodes, 512);
}

uint64_t MarkAt(const void* at) {
    uint64_t mark;
    // The rear mark follows the last requested byte directly and may be unaligned: after a
    // 100-byte request it starts at offset 100, which is no multiple of 8. Copying the bytes
    // avoids a misaligned read.
    memcpy(&mark, at, sizeof(mark));
    return mark;
}

class MemoryPoolTest : public RuntimeTest {
protected:
    void TearDown() override {
        // A failure left over from a test that ended early would otherwise hit the teardown or the
        // next test's allocations.
        gFailAllocations.store(0);
        RuntimeTest::TearDown();
    }

    // Every report line, at the info level the report is printed at.
    std::vector<std::string> Report() {
        LogLevelScope info(DEV_LOG_INFO);
        // Clearing first keeps earlier lines out of the result. Clearing again afterwards lets a
        // later check for an empty log ignore the report itself.
        log_->clear();
        EXPECT_EQ(Device->memoryPool->Report(), 0);
        std::vector<std::string> lines = log_->messages();
        log_->clear();
        return lines;
    }

    // The per-list lines of the report's list section, in slot order.
    std::vector<std::string> Lists() {
        std::vector<std::string> lists;
        for (const std::string& line : Report()) {
            // The block section repeats this text as a heading for each size, but with 13 dashes
            // instead of 14, so this prefix picks the list section alone.
            if (StartsWith(line, "[--------------ALLOCD")) lists.push_back(line);
        }
        return lists;
    }

    // A fresh, empty pool for the next case; nothing may be alive now.
    void Restart() {
        // The capture is dropped before the stop and made anew after Init, so nothing logged in
        // between reaches the next case. Nodes that are merely cached do not count as leaks here:
        // the retention test restarts while its list still holds them.
        log_.reset();
        EXPECT_TRUE(StopAndCollectLeaks().empty());
        Device->Init();
        log_ = std::make_unique<LogCapture>();
    }

    void FreeAll(std::vector<void*>& blocks) {
        for (void* block : blocks) EXPECT_EQ(Device->memoryPool->Free(block), 0);
        blocks.clear();
    }
};

// One request in bytes and the block size expected for it, marks included. A real size of 0 stands
// for a refused request.
struct RealSizeCase {
    unsigned int request;
    uint32_t real;
};

// The expected values fit one rule: round up to a multiple of the size class's step, then add 16
// bytes only if fewer than 16 are spare. 4000 rounds to 4096 with 96 spare and stays there, while
// 4090 leaves 6 and becomes 4112. An exact multiple such as 8192 has nothing spare and becomes
// 8208.
TEST(MemoryPoolRealSizeTest, RoundsBySizeClassAndLeavesRoomForBothMarks) {
    const RealSizeCase cases[] = {
        {0, 16},  // no room at all: only the marks
        {1, 512},
        {100, 512},
        {496, 512},
        {497, 528},  // 15 bytes spare are too few for the marks
        {512, 528},
        {513, 1024},
        {600, 1024},
        {1000, 1024},
        {1024, 1040},
        {4000, 4096},
        {4090, 4112},
        {8192, 8208},
        {100000, 131072},
        {200000, 262144},
        {3000000, 4194304},
        {18000000, 25165824},
        {41943040, 41943056},
        {4286578688u, 4286578704u},  // the largest request that still fits 32 bits
        {4294967295u, 0},            // rounding would wrap: refused
    };
    for (const RealSizeCase& c : cases) {
        EXPECT_EQ(DevMemoryPool_GetRealSize(c.request), c.real) << "request " << c.request;
    }
}

// 40 MiB is still served without a message. 100 MiB is 12.5 steps of 8388608 bytes and rounds up
// to 13, which leaves 4 MiB spare, so no bytes are added for the marks. Exactly one line is logged
// for it.
TEST(MemoryPoolRealSizeTest, RequestsBeyondTheTableUseTheLastRow) {
    LogCapture log;
    EXPECT_EQ(DevMemoryPool_GetRealSize(41943040), 41943056u);
    EXPECT_EQ(log.count("array_max ERR"), 0u);
    const unsigned int hundredMb = 100 * kMiB;
    EXPECT_EQ(DevMemoryPool_GetRealSize(hundredMb), 13u * 8388608u);
    EXPECT_EQ(log.count("array_max ERR"), 1u);
}

// Has to be a plain TEST, because the fixture would have the pool running already. Each of the
// four calls logs its own line, and even a null Free answers -1 here, although a running pool
// answers 0.
TEST(MemoryPoolNotInitTest, RefusesEveryOperationBeforeTheRuntimeStarts) {
    LogCapture log;
    EXPECT_EQ(Device->memoryPool->Malloc(100, DEV_TRACE("early")), nullptr);
    int local = 0;
    EXPECT_EQ(Device->memoryPool->Free(&local), -1);
    EXPECT_EQ(Device->memoryPool->Free(nullptr), -1);
    EXPECT_EQ(Device->memoryPool->Report(), -1);
    EXPECT_EQ(log.count("NOT INIT"), 4u);
}

TEST_F(MemoryPoolTest, ZeroByteBlockHoldsJustTheTwoMarks) {
    auto* p = static_cast<uint8_t*>(Device->memoryPool->Malloc(0, DEV_TRACE("empty")));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MarkAt(p - 8), DEV_MEMORY_FRONT_MARK);
    // With no requested bytes between them the two marks touch, so the rear mark sits at the
    // returned pointer itself: 8 + 0 + 8 bytes make the 16-byte block listed below.
    EXPECT_EQ(MarkAt(p), DEV_MEMORY_REAR_MARK);
    EXPECT_EQ(Lists(), std::vector<std::string>{ListLine(16, 1, 1)});
    EXPECT_EQ(Device->memoryPool->Free(p), 0);
    EXPECT_TRUE(log_->messages().empty());
}

TEST_F(MemoryPoolTest, MarksFenceTheRequestedBytes) {
    auto* p = static_cast<uint8_t*>(Device->memoryPool->Malloc(100, DEV_TRACE("fenced")));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_EQ(MarkAt(p - 8), DEV_MEMORY_FRONT_MARK);
    // The rear mark follows the 100 requested bytes and not the end of the 512-byte block. That is
    // why even a one-byte overrun into the unused remainder is noticed.
    EXPECT_EQ(MarkAt(p + 100), DEV_MEMORY_REAR_MARK);
    memset(p, 0xAB, 100);  // the whole request is the caller's
    EXPECT_EQ(Device->memoryPool->Free(p), 0);
    // Free checks both marks and logs any damage, so an empty log shows that filling all 100 bytes
    // reached neither of them.
    EXPECT_TRUE(log_->messages().empty());
}

TEST_F(MemoryPoolTest, RequestsOfOneRealSizeShareAList) {
    void* a = Device->memoryPool->Malloc(600, DEV_TRACE("a"));
    void* b = Device->memoryPool->Malloc(1000, DEV_TRACE("b"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // 600 and 1000 both round to 1024, so one list holds two used nodes, and 2 x 1024 bytes print
    // as 0.0020 MB.
    EXPECT_EQ(Lists(),
              std::vector<std::string>{"[--------------ALLOCD MEM   0.0020:MB BLOCK SIZE   "
                                       "0.0010:MB USED [   2/   2] MAX [ 512]  -----------]"});
    // 100 and 512 bytes round to 512 and 528: two more lists.
    void* c = Device->memoryPool->Malloc(100, DEV_TRACE("c"));
    void* d = Device->memoryPool->Malloc(512, DEV_TRACE("d"));
    EXPECT_EQ(Lists().size(), 3u);
    for (void* p : {a, b, c, d}) EXPECT_EQ(Device->memoryPool->Free(p), 0);
    // 1024-byte lists keep their nodes cached.
    EXPECT_EQ(Lists().size(), 3u);
}

// Checks the whole report line by line. The used total counts requested bytes, 600 + 3000 + 1000 =
// 4600, and the allocated total counts block sizes, 4096 + 2 x 1024 = 6144. The rate is therefore
// 4600 / 6144, or 74.8698 percent.
TEST_F(MemoryPoolTest, ReportListsTotalsListsAndBlocksLargestFirst) {
    const long before = Device->time->GetTimestampMs();
    // DEV_TRACE records the line it stands on, so each __LINE__ + 1 must stay directly above the
    // allocation it describes. A blank line or comment between the two would break the expected
    // text.
    const unsigned int smallLine = __LINE__ + 1;
    void* small = Device->memoryPool->Malloc(600, DEV_TRACE("small"));
    const unsigned int largeLine = __LINE__ + 1;
    void* large = Device->memoryPool->Malloc(3000, DEV_TRACE("large"));
    const unsigned int otherLine = __LINE__ + 1;
    void* other = Device->memoryPool->Malloc(1000, DEV_TRACE("other"));
    const long after = Device->time->GetTimestampMs();
    ASSERT_TRUE(small && large && other);

    std::vector<std::string> lines = Report();
    // Eight lines up to the heading of the 4096-byte blocks, then that block, the 1024-byte
    // heading, its two blocks, and the closing line make 13.
    ASSERT_EQ(lines.size(), 13u);
    const std::string separator =
        "[----------------------------------------------------------------------------------------"
        "------------]";
    // The 4096-byte list was created last, so it holds the lower slot and comes first.
    const std::vector<std::string> head = {
        "[--------------------------------------MEMORY POOL REPORT "
        "SATRT--------------------------------------]",
        "[-----------TOTAL USED MEM   0.0044:MB TOTAL ALLOCD MEM   0.0059:MB  RATE   74.8698 "
        "%----------------]",
        separator,
        "[--------------ALLOCD MEM   0.0039:MB BLOCK SIZE   0.0039:MB USED [   1/   1] MAX [ 512]  "
        "-----------]",
        "[--------------ALLOCD MEM   0.0020:MB BLOCK SIZE   0.0010:MB USED [   2/   2] MAX [ 512]  "
        "-----------]",
        separator,
        separator,
        "[-------------ALLOCD MEM   0.0039:MB BLOCK SIZE   0.0039:MB USED [   1/   1] MAX [ 512]  "
        "-----------]",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), head);

    // Within one size the higher address comes first; entries count from the map's start.
    void* high = std::max(small, other);
    void* low = std::min(small, other);
    struct Shown {
        void* pointer;
        const char* name;
        unsigned int line;
        const char* size;
    };
    // Which of the two 1024-byte blocks has the higher address depends on what malloc returned, so
    // the expected name, line and size are looked up by pointer at run time.
    auto shown = [&](void* p) {
        if (p == small) return Shown{p, "small", smallLine, "0.0006MB=600"};
        return Shown{p, "other", otherLine, "0.0010MB=1000"};
    };
    // These rows match the report from index 8 on. The row with an empty label stands for the
    // heading of the 1024-byte size, which has no pointer, name or timestamp to check.
    const std::vector<std::pair<std::string, Shown>> blocks = {
        {"[3/3]", Shown{large, "large", largeLine, "0.0029MB=3000"}},
        {"", Shown{}},
        {"[2/3]", shown(high)},
        {"[1/3]", shown(low)},
    };
    for (size_t i = 0; i < blocks.size(); i++) {
        const std::string& line = lines[8 + i];
        if (blocks[i].first.empty()) {
            EXPECT_EQ(
                line,
                "[-------------ALLOCD MEM   0.0020:MB BLOCK SIZE   0.0010:MB USED [   2/   2] "
                "MAX [ 512]  -----------]");
            continue;
        }
        const Shown& block = blocks[i].second;
        const std::string prefix =
            Format("%s[[%s]][[dev_memoryPool_test.cpp]:[%u]][%p][%s]", blocks[i].first.c_str(),
                   block.name, block.line, block.pointer, block.size);
        ASSERT_TRUE(StartsWith(line, prefix)) << line << "\nexpected start: " << prefix;
        // The timestamp and durations differ from run to run, so only their layout is matched. Of
        // the numbers, just the timestamp is checked, which has to lie between the two clock
        // readings taken around the allocations.
        std::vector<long> numbers;
        ASSERT_TRUE(MatchNumbers(line.substr(prefix.size()),
                                 "TIMESTAMP[#]USED[#MS]WAIT[#MS]ALLOC[#MS]", &numbers))
            << line;
        const long stamp = numbers[0];
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
    }
    EXPECT_EQ(lines.back(),
              "[--------------------------------------MEMORY POOL REPORT END  "
              "--------------------------------------]");
    for (void* p : {small, large, other}) EXPECT_EQ(Device->memoryPool->Free(p), 0);
}

// With nothing allocated the rate has no divisor, and the report has to show 0.0000 instead of a
// not-a-number value. The start line, the totals, three separators and the end line make up the
// six lines.
TEST_F(MemoryPoolTest, EmptyPoolReportsAZeroRate) {
    std::vector<std::string> lines = Report();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1],
              "[-----------TOTAL USED MEM   0.0000:MB TOTAL ALLOCD MEM   0.0000:MB  RATE    0.0000 "
              "%----------------]");
}

// 50, 100 and 200 bytes all round to 512, so a cached node serves any of them whatever it held
// before. b was freed last and comes back first. The count stays at 2 of 2, which shows that no
// new node was made.
TEST_F(MemoryPoolTest, FreedBlocksComeBackMostRecentFirst) {
    void* a = Device->memoryPool->Malloc(100, DEV_TRACE("a"));
    void* b = Device->memoryPool->Malloc(100, DEV_TRACE("b"));
    ASSERT_NE(a, b);
    EXPECT_EQ(Device->memoryPool->Free(a), 0);
    EXPECT_EQ(Device->memoryPool->Free(b), 0);
    void* first = Device->memoryPool->Malloc(50, DEV_TRACE("first"));
    void* second = Device->memoryPool->Malloc(200, DEV_TRACE("second"));
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    EXPECT_EQ(Lists(), std::vector<std::string>{ListLine(512, 2, 2)});
    EXPECT_EQ(Device->memoryPool->Free(first), 0);
    EXPECT_EQ(Device->memoryPool->Free(second), 0);
    EXPECT_TRUE(log_->messages().empty()) << "reused blocks carry intact marks";
}

// kept is the highest number of freed nodes that a list of this size holds on to.
struct RetentionCase {
    unsigned int request;
    unsigned int realSize;
    int kept;
};

TEST_F(MemoryPoolTest, ListsKeepFreedNodesUpToTheirRetentionCount) {
    const RetentionCase cases[] = {
        {100, 512, 128},  // the 1024-byte row
        {2000, 4096, 64},     {200000, 262144, 32},  {300000, 393216, 10},    {524288, 524304, 9},
        {600000, 1048576, 6}, {3000000, 4194304, 5}, {18000000, 25165824, 3},
    };
    for (const RetentionCase& c : cases) {
        SCOPED_TRACE(c.request);
        std::vector<void*> blocks;
        // The loop runs one past kept on purpose, so that exactly one freed node exceeds the
        // limit. For a request of 300000 that means 11 blocks in use, and 0 of 10 listed after all
        // are freed.
        for (int i = 0; i <= c.kept; i++) {
            blocks.push_back(Device->memoryPool->Malloc(c.request, DEV_TRACE("kept")));
            ASSERT_NE(blocks.back(), nullptr);
        }
        EXPECT_EQ(Lists(), std::vector<std::string>{ListLine(c.realSize, c.kept + 1, c.kept + 1)});
        FreeAll(blocks);
        EXPECT_EQ(Lists(), std::vector<std::string>{ListLine(c.realSize, 0, c.kept)});
        // The cached nodes serve the next round without growing the list.
        for (int i = 0; i < c.kept; i++) {
            blocks.push_back(Device->memoryPool->Malloc(c.request, DEV_TRACE("again")));
        }
        EXPECT_EQ(Lists(), std::vector<std::string>{ListLine(c.realSize, c.kept, c.kept)});
        FreeAll(blocks);
        // The cached nodes would keep this list in the report, and the next case expects to see a
        // single line.
        Restart();
    }
}

// A 64 MiB block belongs to a size that caches nothing, so freeing the last block has to remove
// the list as well instead of leaving an empty one in the report.
TEST_F(MemoryPoolTest, ListWithoutRetentionIsDroppedWithItsLastBlock) {
    void* p = Device->memoryPool->Malloc(64 * kMiB, DEV_TRACE("huge"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Lists().size(), 1u);
    EXPECT_EQ(Device->memoryPool->Free(p), 0);
    EXPECT_TRUE(Lists().empty());
}

TEST_F(MemoryPoolTest, HundredMegabyteRequestRoundsToTheLastRow) {
    void* p = Device->memoryPool->Malloc(100 * kMiB, DEV_TRACE("hundred"));
    ASSERT_NE(p, nullptr);
    // Has to come before Lists(), which clears the log. A count of one also shows that a single
    // allocation reports the oversized request once.
    EXPECT_EQ(log_->count("array_max ERR"), 1u);
    EXPECT_EQ(Lists(), std::vector<std::string>{"[--------------ALLOCD MEM 104.0000:MB BLOCK SIZE "
                                                "104.0000:MB USED [   1/   1] MAX [ 512]  "
                                                "-----------]"});
    EXPECT_EQ(Device->memoryPool->Free(p), 0);
}

TEST_F(MemoryPoolTest, NullPointerFreesAsSuccess) {
    EXPECT_EQ(Device->memoryPool->Free(nullptr), 0);
    EXPECT_TRUE(log_->messages().empty());
}

// A freed block that sits in the cache, a stack address and an address inside a live block are all
// refused with the same two lines. The third case shows that only the exact pointer handed out is
// accepted. Comparing the reports before and after shows that a refusal changes no counts.
TEST_F(MemoryPoolTest, SecondFreeAndForeignPointersAreRefusedAndChangeNothing) {
    void* kept = Device->memoryPool->Malloc(100, DEV_TRACE("kept"));
    void* freed = Device->memoryPool->Malloc(100, DEV_TRACE("freed"));
    ASSERT_EQ(Device->memoryPool->Free(freed), 0);
    long local[4] = {};
    struct Case {
        const char* what;
        void* pointer;
    };
    const Case cases[] = {
        {"second free", freed},
        {"stack address", &local[1]},
        {"inside a live block", static_cast<uint8_t*>(kept) + 8},
    };
    const std::vector<std::string> before = Report();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_->clear();
        EXPECT_NE(Device->memoryPool->Free(c.pointer), 0);
        EXPECT_EQ(log_->messages(),
                  (std::vector<std::string>{"Find addr map err",
                                            "Find memory pool node ERR double free"}));
        std::vector<std::string> after = Report();
        // Block lines carry the time since allocation; compare all but those.
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); i++) {
            // The only live block is entry 1 of 1, so this prefix matches its line and no other.
            if (StartsWith(after[i], "[1/")) continue;
            EXPECT_EQ(after[i], before[i]);
        }
    }
    EXPECT_EQ(Device->memoryPool->Free(kept), 0);
}

// The lines of a failed mark check, from the first banner to the stack.
std::vector<std::string> CheckReport(const std::vector<std::string>& messages,
                                     const std::string& firstLine) {
    // If the first line is missing the result is empty, and the size assertion in the calling test
    // stops it before any line is indexed.
    auto start = std::find(messages.begin(), messages.end(), firstLine);
    return std::vector<std::string>(start, messages.end());
}

TEST_F(MemoryPoolTest, OverrunPastTheRequestIsCaughtOnFreeAndTheBlockRetired) {
    const unsigned int line = __LINE__ + 1;
    auto* p = static_cast<uint8_t*>(Device->memoryPool->Malloc(100, DEV_TRACE("overrun")));
    ASSERT_NE(p, nullptr);
    // Flipping all bits changes the byte whatever the mark's value is, whereas storing a constant
    // could happen to match it.
    p[100] ^= 0xFF;  // one byte past the request
    EXPECT_NE(Device->memoryPool->Free(p), 0);

    const std::vector<std::string> lines = log_->messages();
    const std::string rear = "ERROR! Memory check overflow!!!!!! DEV_MEMORY_REAR_MARK";
    EXPECT_EQ(log_->count(rear), 3u);
    EXPECT_EQ(log_->count("ERROR! Memory check overflow!!!!!! DEV_MEMORY_FRONT_MARK"), 0u);
    std::vector<std::string> report = CheckReport(lines, rear);
    // The banner is printed three times, so the details start at index 3. The stack section that
    // opens at index 14 has no fixed length, so the closing line is reached from the back.
    ASSERT_GE(report.size(), 17u);
    const std::string bar = "[-----------------------------------------------]";
    EXPECT_EQ(report[3], bar);
    EXPECT_EQ(report[4], "ERROR! INFO NAME:[[overrun]]");
    EXPECT_EQ(report[5], Format("ERROR! INFO FILE:[[dev_memoryPool_test.cpp]:[%u]]", line));
    // The report gives the address of the front mark, 8 bytes before the pointer the caller holds.
    EXPECT_EQ(report[6], Format("ERROR! INFO ADDR:[%p]", static_cast<void*>(p - 8)));
    EXPECT_EQ(report[7], "ERROR! INFO SIZE:[100]");
    EXPECT_TRUE(MatchNumbers(report[8], "ERROR! INFO TIMESTAMP :[#]")) << report[8];
    EXPECT_TRUE(MatchNumbers(report[9], "ERROR! INFO USED  TIME:[#MS]")) << report[9];
    EXPECT_TRUE(MatchNumbers(report[10], "ERROR! INFO WAIT  TIME:[#MS]")) << report[10];
    EXPECT_TRUE(MatchNumbers(report[11], "ERROR! INFO ALLOC TIME:[#MS]")) << report[11];
    EXPECT_EQ(report[12], bar);
    EXPECT_EQ(report[13], "ERROR! Serious errors need to be solved perfectly!!!!!!");
    EXPECT_TRUE(StartsWith(report[14], "[-------------------------------------SYSTEM STACK SATRT"))
        << report[14];
    EXPECT_EQ(report.back(), "Find memory pool node ERR");

    // The damaged block stays handed out and is never given again.
    EXPECT_EQ(Lists(), std::vector<std::string>{ListLine(512, 1, 1)});
    void* next = Device->memoryPool->Malloc(100, DEV_TRACE("next"));
    EXPECT_NE(next, p);
    EXPECT_EQ(Lists(), std::vector<std::string>{ListLine(512, 2, 2)});
    EXPECT_EQ(Device->memoryPool->Free(next), 0);
    EXPECT_NE(Device->memoryPool->Free(p), 0) << "out of the maps: a second free is refused";
}

TEST_F(MemoryPoolTest, DamageToACachedBlockIsReportedWhenItIsReused) {
    auto* p = static_cast<uint8_t*>(Device->memoryPool->Malloc(100, DEV_TRACE("cached")));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Device->memoryPool->Free(p), 0);
    // Writing here is possible only because a 512-byte list caches its freed nodes. For a size
    // without retention the memory would already have gone back to the system.
    p[-1] ^= 0xFF;  // the byte before the user pointer, while the block is cached
    auto* again = static_cast<uint8_t*>(Device->memoryPool->Malloc(100, DEV_TRACE("again")));
    EXPECT_EQ(again, p) << "the damaged block is still handed out";

    const std::string front = "ERROR! Memory check overflow!!!!!! DEV_MEMORY_FRONT_MARK";
    EXPECT_EQ(log_->count(front), 3u);
    EXPECT_EQ(log_->count("ERROR! Memory check overflow!!!!!! DEV_MEMORY_REAR_MARK"), 0u);
    std::vector<std::string> report = CheckReport(log_->messages(), front);
    ASSERT_GE(report.size(), 5u);
    // The check has to run before the new owner's name is recorded, otherwise the report would say
    // "again" and hide who held the block before the damage.
    EXPECT_EQ(report[4], "ERROR! INFO NAME:[[cached]]") << "the report names the last owner";
    EXPECT_EQ(log_->messages().back(), "MEM CHECK ERR");

    // The marks were written afresh for the new owner.
    EXPECT_EQ(MarkAt(again - 8), DEV_MEMORY_FRONT_MARK);
    log_->clear();
    EXPECT_EQ(Device->memoryPool->Free(again), 0);
    EXPECT_TRUE(log_->messages().empty());
}

struct ListDropCase {
    const char* what;
    unsigned int sizes[3];  // ascending; the one at dropped keeps no cached node
    int dropped;
};

// Removes the list in the first, middle or last position and then allocates the two remaining
// sizes again. Each must show 2 of 2, meaning its old list was found. A lookup that lost the list
// would start a new one at 1 of 1 and add a line to the report.
TEST_F(MemoryPoolTest, DroppingAListLeavesEveryOtherListFindable) {
    const ListDropCase cases[] = {
        {"middle", {1000, 64 * kMiB, 80 * kMiB}, 1},
        {"first", {64 * kMiB, 72 * kMiB, 80 * kMiB}, 0},
        {"last", {1000, 3000, 80 * kMiB}, 2},
    };
    for (const ListDropCase& c : cases) {
        SCOPED_TRACE(c.what);
        void* blocks[3];
        for (int i = 0; i < 3; i++) {
            blocks[i] = Device->memoryPool->Malloc(c.sizes[i], DEV_TRACE("list"));
            ASSERT_NE(blocks[i], nullptr);
        }
        ASSERT_EQ(Lists().size(), 3u);
        ASSERT_EQ(Device->memoryPool->Free(blocks[c.dropped]), 0);
        ASSERT_EQ(Lists().size(), 2u);

        // The other sizes must find their own lists again, not make new ones.
        std::vector<void*> more;
        for (int i = 0; i < 3; i++) {
            if (i == c.dropped) continue;
            more.push_back(Device->memoryPool->Malloc(c.sizes[i], DEV_TRACE("again")));
            ASSERT_NE(more.back(), nullptr);
        }
        std::vector<std::string> expected;
        for (int i = 2; i >= 0; i--) {  // newest list first
            if (i != c.dropped)
                expected.push_back(ListLine(DevMemoryPool_GetRealSize(c.sizes[i]), 2, 2));
        }
        EXPECT_EQ(Lists(), expected);
        // And the dropped size gets a list of its own again.
        more.push_back(Device->memoryPool->Malloc(c.sizes[c.dropped], DEV_TRACE("back")));
        EXPECT_EQ(Lists().size(), 3u);
        // The block at dropped was freed above, so only the other two originals join the blocks to
        // be freed.
        for (int i = 0; i < 3; i++) {
            if (i != c.dropped) more.push_back(blocks[i]);
        }
        FreeAll(more);
        Restart();
    }
}

TEST_F(MemoryPoolTest, FailedSystemAllocationLeavesThePoolAsItWas) {
    // A failure in a new list takes the list away again.
    gFailAllocations.store(1);
    const unsigned int line = __LINE__ + 1;
    EXPECT_EQ(Device->memoryPool->Malloc(100, DEV_TRACE("failing")), nullptr);
    EXPECT_EQ(log_->messages(),
              std::vector<std::string>{Format("malloc memory ERR [%s][%u][100]", __FILE__, line)});
    EXPECT_TRUE(Lists().empty());

    // A failure in a list with a live block leaves that list's counts alone.
    void* live = Device->memoryPool->Malloc(100, DEV_TRACE("live"));
    ASSERT_NE(live, nullptr);
    gFailAllocations.store(1);
    EXPECT_EQ(Device->memoryPool->Malloc(100, DEV_TRACE("failing")), nullptr);
    EXPECT_EQ(Lists(), std::vector<std::string>{ListLine(512, 1, 1)});

    // The slot given back is the next one taken, and every node can be used.
    std::vector<void*> blocks{live};
    for (int i = 1; i < 512; i++) {
        blocks.push_back(Device->memoryPool->Malloc(100, DEV_TRACE("fill")));
        ASSERT_NE(blocks.back(), nullptr) << i;
    }
    EXPECT_EQ(Lists(), std::vector<std::string>{ListLine(512, 512, 512)});
    FreeAll(blocks);
}

// 100 and 200 bytes share the 512-byte list, so the 513th request is refused although its size
// differs. The pool opens no second list for the same size, and the refusal leaves the count at
// 512 of 512.
TEST_F(MemoryPoolTest, AListHoldsAtMostFiveHundredTwelveBlocks) {
    std::vector<void*> blocks;
    for (int i = 0; i < 512; i++) {
        blocks.push_back(Device->memoryPool->Malloc(100, DEV_TRACE("fill")));
        ASSERT_NE(blocks.back(), nullptr);
    }
    const unsigned int line = __LINE__ + 1;
    EXPECT_EQ(Device->memoryPool->Malloc(200, DEV_TRACE("one too many")), nullptr);
    EXPECT_EQ(log_->messages(),
              (std::vector<std::string>{
                  "MemoryPool cannot be allocated, try to increase DEV_MEMORY_POOL_NODE_MAX",
                  Format("Find memory pool node ERR [%s][%u][200]", __FILE__, line)}));
    EXPECT_EQ(Lists(), std::vector<std::string>{ListLine(512, 512, 512)});
    // A different size class is unaffected.
    void* other = Device->memoryPool->Malloc(600, DEV_TRACE("other"));
    EXPECT_NE(other, nullptr);
    blocks.push_back(other);
    FreeAll(blocks);
}

TEST_F(MemoryPoolTest, AllocationThatWaitsForThePoolLockRecordsTheWait) {
    // A report holds the pool lock while it prints: a sink that stalls on the
    // report's first line keeps the lock busy for a known time.
    static std::atomic<bool> entered;
    entered = false;
    // A cached block, so that the allocation makes no system allocation of its own.
    ASSERT_EQ(Device->memoryPool->Free(Device->memoryPool->Malloc(100, DEV_TRACE("cached"))), 0);
    log_.reset();
    capbokeh_logcat_set_sink(
        [](void*, int, const char*, const char*) {
            // exchange() returns the old value, so just the first line sleeps, and the rest of the
            // report passes without delay.
            if (!entered.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(150));
        },
        nullptr);
    void* waited = nullptr;
    {
        // The report prints at info level, so this scope has to last until the reporter thread has
        // been joined.
        LogLevelScope info(DEV_LOG_INFO);
        std::thread reporter([] { Device->memoryPool->Report(); });
        while (!entered) std::this_thread::yield();
        waited = Device->memoryPool->Malloc(100, DEV_TRACE("waited"));
        reporter.join();
    }
    capbokeh_logcat_set_sink(nullptr, nullptr);
    log_ = std::make_unique<LogCapture>();
    ASSERT_NE(waited, nullptr);

    std::vector<long> numbers;
    for (const std::string& line : Report()) {
        const size_t at = line.find("TIMESTAMP[");
        if (line.find("[[waited]]") == std::string::npos || at == std::string::npos) continue;
        ASSERT_TRUE(MatchNumbers(line.substr(at), "TIMESTAMP[#]USED[#MS]WAIT[#MS]ALLOC[#MS]",
                                 &numbers))
            << line;
    }
    // No matching line leaves the vector empty, and this assertion stops the test before it reads
    // the wait time.
    ASSERT_EQ(numbers.size(), 4u) << "no report line for the block";
    // The numbers follow the pattern's order, so index 2 is the wait. The lock stays busy for 150
    // ms, and asking for 100 leaves 50 ms for this thread to notice the flag and start its
    // allocation.
    EXPECT_GE(numbers[2], 100) << "the wait for the lock is the block's wait time";
    EXPECT_EQ(Device->memoryPool->Free(waited), 0);
}

TEST_F(MemoryPoolTest, ThreadsAllocateAndFreeConcurrently) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &failures] {
            std::vector<uint8_t*> mine;
            for (int round = 0; round < kRounds; round++) {
                // Sizes run from 64 to 4096 bytes in powers of two, so the threads compete for
                // several lists at once. Each thread holds at most 9 blocks, 36 in all, which
                // keeps every list far below its limit of 512.
                const unsigned int size = 64u << (round % 7);
                auto* p =
                    static_cast<uint8_t*>(Device->memoryPool->Malloc(size, DEV_TRACE("threaded")));
                if (p == nullptr) {
                    failures++;
                    continue;
                }
                // The block is filled with the thread's own number. If the pool gave one block to
                // two threads, the check of the first byte before the free could show the other
                // thread's number.
                memset(p, t, size);
                mine.push_back(p);
                if (mine.size() > 8) {
                    uint8_t* old = mine.front();
                    mine.erase(mine.begin());
                    if (old[0] != t || Device->memoryPool->Free(old) != 0) failures++;
                }
            }
            for (uint8_t* p : mine) {
                if (p[0] != t || Device->memoryPool->Free(p) != 0) failures++;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // A damaged mark or a refused free would have left a line here.
    EXPECT_TRUE(log_->messages().empty());
}

// Starts and stops the runtime itself with a block still alive. Stopping has to print the pool's
// report with the 1024-byte list at 1 of 1. After that the pool answers as it does before any
// start.
TEST(MemoryPoolDeinitTest, StopReportsLiveBlocksAndReleasesThem) {
    TempSysroot sysroot;
    Device->Init();
    void* leaked = Device->memoryPool->Malloc(1000, DEV_TRACE("leaked"));
    ASSERT_NE(leaked, nullptr);
    std::vector<std::string> leaks = StopAndCollectLeaks();
    ASSERT_FALSE(leaks.empty());
    EXPECT_EQ(leaks.front(),
              "[--------------------------------------MEMORY POOL REPORT "
              "SATRT--------------------------------------]");
    EXPECT_NE(std::find(leaks.begin(), leaks.end(), ListLine(1024, 1, 1)), leaks.end());
    // Nothing is left for the leak checker: the stop freed the block.
    LogCapture log;
    EXPECT_EQ(Device->memoryPool->Report(), -1);
    EXPECT_EQ(log.count("NOT INIT"), 1u);
}

}  // namespace
