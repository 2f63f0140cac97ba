/*
 * Drives the byte queues behind Device->queue through their function table: creation and
 * destruction by id, block and fixed-width transfers, in-place reservations, status queries,
 * reports, and starting and stopping the module. A typical test creates a queue into a local id,
 * moves bytes, and compares both the return codes and the exact lines caught by log_. Log checks
 * cover the complete list of messages, so a test clears log_ before the step it wants to judge.
 * The closing part runs one producer thread against one consumer thread, with stream content
 * computed from its position so that the two sides need no shared reference copy.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "log_capture.h"
#include "runtime_fixture.h"

using namespace capbokeh_test;

namespace {

#if defined(__SANITIZE_THREAD__)
// GCC announces the thread sanitizer with a macro, Clang through __has_feature. The __has_feature
// call has an #if of its own because a preprocessor without that feature could not parse it beside
// the defined() test.
#define QUEUE_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUEUE_TEST_TSAN 1
#endif
#endif

// These texts are compared as whole strings, so spelling, case and spacing must match what the
// module logs character by character.
const char kFull[] = "Queue Buffer is full";
const char kEmpty[] = "Queue Buffer is Empty";
const char kListErr[] = "Queue list err";
const char kInitErr[] = "Queue Init err";
const char kArgErr[] = "Queue arg err";
const char kReportStart[] =
    "[-------------------------------------QUEUE REPORT "
    "SATRT--------------------------------------]";
const char kReportEnd[] =
    "[-------------------------------------QUEUE REPORT END  "
    "--------------------------------------]";

// True when text equals pattern, each '#' in pattern standing for one or more digits.
bool MatchesWithNumbers(const std::string& text, const std::string& pattern) {
    // t walks through text while the loop walks through pattern. With "KEEP[#MS]" against
    // "KEEP[12MS]", the '#' consumes "12" and the next comparison is 'M' with 'M'.
    size_t t = 0;
    for (char expected : pattern) {
        if (expected != '#') {
            // The length test comes first, so a text shorter than the pattern fails here without
            // being indexed past its end.
            if (t >= text.size() || text[t] != expected) return false;
            t++;
            continue;
        }
        // The digit run is taken greedily and without backtracking, so a pattern with a digit
        // right after '#' cannot match. The cast matters because isdigit is undefined for negative
        // char values.
        const size_t start = t;
        while (t < text.size() && isdigit(static_cast<unsigned char>(text[t]))) t++;
        if (t == start) return false;
    }
    // Leftover text is a mismatch too; without this test a line with extra characters at the end
    // would pass.
    return t == text.size();
}

// Neighbouring bytes differ, so a shifted or swapped piece shows up in a comparison. Values wrap
// at 256: Bytes(3, 0xFF) gives FF, 00, 01.
std::vector<unsigned char> Bytes(size_t n, unsigned char first) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; i++) bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

class QueueTest : public RuntimeTest {
  protected:
    // Read while the fixture is being constructed, after the RuntimeTest base, so Device must
    // already be usable by then.
    const __DEV_QUEUE* queue = Device->queue;

    // DEV_TRACE is expanded inside this helper, so queues made through it share this one source
    // line. A test that checks the reported line has to call queue->Create itself.
    long Create(long* id, long size, const char* name = "queueId") {
        return queue->Create(id, size, DEV_TRACE(name));
    }

    // A fresh queue with both indexes at 0 and its storage address.
    unsigned char* CreateAt(long* id, long size) {
        // Reserving and committing the full size on both sides takes each index from 0 to the end,
        // where it wraps to 0 again. The base address is learned on the way, since a new queue
        // hands out its storage from the first byte. EXPECT is used because ASSERT needs a
        // function returning void.
        EXPECT_EQ(Create(id, size), 0);
        void* base = nullptr;
        EXPECT_EQ(queue->GetWritePtr(*id, &base, size), size);
        EXPECT_EQ(queue->MarkWriteDone(*id), 0);
        void* read = nullptr;
        EXPECT_EQ(queue->GetReadPtr(*id, &read, size), size);
        EXPECT_EQ(queue->MarkReadDone(*id), 0);
        EXPECT_EQ(read, base);
        return static_cast<unsigned char*>(base);
    }

    // Moves n bytes in and out, so that both indexes stand n further on.
    void Advance(long id, long n) {
        // The bytes are zeros, and n must fit into the free space. A failing ASSERT leaves this
        // helper but not the calling test, which goes on with unmoved indexes.
        std::vector<unsigned char> bytes(static_cast<size_t>(n));
        ASSERT_EQ(queue->Write(id, bytes.data(), n), n);
        ASSERT_EQ(queue->Read(id, bytes.data(), n), n);
    }

    std::vector<unsigned char> ReadAll(long id) {
        // Sized from Count, so the read asks for exactly what is stored and logs no shortage. An
        // empty queue skips the read, because data() of an empty vector may be null.
        std::vector<unsigned char> bytes(static_cast<size_t>(queue->Count(id)));
        if (!bytes.empty()) {
            EXPECT_EQ(queue->Read(id, bytes.data(), static_cast<long>(bytes.size())),
                      static_cast<long>(bytes.size()));
        }
        return bytes;
    }
};

TEST_F(QueueTest, NewQueueIsEmptyWithTheWholeCapacityFree) {
    // The variable has to start at 0: Create refuses one that still holds the id of a live queue.
    long id = 0;
    ASSERT_EQ(Create(&id, 4096), 0);
    EXPECT_GE(id, 1);
    EXPECT_EQ(queue->Empty(id), 1);
    EXPECT_EQ(queue->Full(id), 0);
    EXPECT_EQ(queue->Count(id), 0);
    // The full 4096 bytes are usable, with none held back to tell full from empty. Equal indexes
    // are therefore ambiguous by themselves and the stored count has to decide.
    EXPECT_EQ(queue->Available(id), 4096);
    EXPECT_EQ(queue->ContigAvailable(id), 4096);
    EXPECT_TRUE(log_->messages().empty());
    EXPECT_EQ(queue->Destroy(&id), 0);
}

TEST_F(QueueTest, FullQueueRefusesFurtherWrites) {
    long id = 0;
    ASSERT_EQ(Create(&id, 64), 0);
    std::vector<unsigned char> bytes = Bytes(64, 1);
    // Filling the queue exactly also brings the write index back to the read index, the same
    // position as in an empty queue, yet Full and Empty must differ.
    EXPECT_EQ(queue->Write(id, bytes.data(), 64), 64);
    EXPECT_EQ(queue->Full(id), 1);
    EXPECT_EQ(queue->Empty(id), 0);
    EXPECT_EQ(queue->Available(id), 0);
    EXPECT_EQ(queue->ContigAvailable(id), 0);

    // The two kinds of write refuse differently: a fixed-width one answers -1 and logs nothing, a
    // block write answers 0 bytes and logs a line.
    EXPECT_EQ(queue->Write8Bit(id, 0xEE), -1);
    EXPECT_TRUE(log_->messages().empty()) << "a fixed-width write that does not fit is silent";
    unsigned char one = 0xEE;
    EXPECT_EQ(queue->Write(id, &one, 1), 0);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{kFull});
    EXPECT_EQ(ReadAll(id), bytes) << "refused writes change nothing";
    EXPECT_EQ(queue->Destroy(&id), 0);
}

TEST_F(QueueTest, FixedWidthWritesNeedTheirWholeWidth) {
    long id = 0;
    ASSERT_EQ(Create(&id, 8), 0);
    std::vector<unsigned char> bytes = Bytes(7, 10);
    // Seven of eight bytes are taken, leaving one free. That is too little for 2, 4 or 8 bytes but
    // enough for the single byte written afterwards.
    ASSERT_EQ(queue->Write(id, bytes.data(), 7), 7);
    EXPECT_EQ(queue->Write16Bit(id, 0xBEEF), -1);
    EXPECT_EQ(queue->Write32Bit(id, 1), -1);
    EXPECT_EQ(queue->Write64Bit(id, 1), -1);
    // A refused value must not leave a part behind: storing the one byte that fits would raise the
    // count to 8.
    EXPECT_EQ(queue->Count(id), 7);
    EXPECT_EQ(queue->Available(id), 1);
    EXPECT_EQ(queue->Write8Bit(id, 0x77), 0);
    bytes.push_back(0x77);
    EXPECT_EQ(ReadAll(id), bytes);
    EXPECT_TRUE(log_->messages().empty());
    EXPECT_EQ(queue->Destroy(&id), 0);
}

// Values keep their native byte order and need no alignment.
TEST_F(QueueTest, FixedWidthValuesRoundTripAtAnyOffset) {
    long id = 0;
    ASSERT_EQ(Create(&id, 64), 0);
    // The sizes 1, 2, 4 and 8 put the later values at offsets 1, 3 and 7, none of them aligned for
    // its type.
    ASSERT_EQ(queue->Write8Bit(id, 0x11), 0);
    ASSERT_EQ(queue->Write16Bit(id, 0x2233), 0);
    ASSERT_EQ(queue->Write32Bit(id, 0x44556677u), 0);
    ASSERT_EQ(queue->Write64Bit(id, 0x8899AABBCCDDEEFFul), 0);
    EXPECT_EQ(queue->Count(id), 15);

    // The expected bytes are those of a little-endian machine: 0x2233 is stored as 33, 22. The
    // last value also relies on unsigned long having 8 bytes.
    const std::vector<unsigned char> expected = {0x11, 0x33, 0x22, 0x77, 0x66, 0x55, 0x44, 0xFF,
                                                 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88};
    unsigned char stored[15] = {};
    ASSERT_EQ(queue->Read(id, stored, 15), 15);
    EXPECT_EQ(std::vector<unsigned char>(stored, stored + 15), expected);

    // The same 15 bytes go in as a block and come out as values, which shows that both kinds of
    // access share one plain byte stream without any framing.
    ASSERT_EQ(queue->Write(id, stored, 15), 15);
    unsigned char v8 = 0;
    unsigned short v16 = 0;
    unsigned int v32 = 0;
    unsigned long v64 = 0;
    EXPECT_EQ(queue->Read8Bit(id, &v8), 0);
    EXPECT_EQ(queue->Read16Bit(id, &v16), 0);
    EXPECT_EQ(queue->Read32Bit(id, &v32), 0);
    EXPECT_EQ(queue->Read64Bit(id, &v64), 0);
    EXPECT_EQ(v8, 0x11);
    EXPECT_EQ(v16, 0x2233);
    EXPECT_EQ(v32, 0x44556677u);
    EXPECT_EQ(v64, 0x8899AABBCCDDEEFFul);
    EXPECT_EQ(queue->Empty(id), 1);
    EXPECT_EQ(queue->Destroy(&id), 0);
}

// In the cases below, stored is one byte less than the width that read asks for, the closest
// possible miss.
struct ShortReadCase {
    const char* name;
    long stored;
    std::function<long(long)> read;
};

TEST_F(QueueTest, FixedWidthReadsNeedTheirWholeWidthStored) {
    // The lambdas capture nothing, so they reach the queue table through Device and not through
    // the fixture's member.
    const ShortReadCase cases[] = {
        {"8 of 0", 0,
         [](long id) {
             unsigned char v;
             return Device->queue->Read8Bit(id, &v);
         }},
        {"16 of 1", 1,
         [](long id) {
             unsigned short v;
             return Device->queue->Read16Bit(id, &v);
         }},
        {"32 of 3", 3,
         [](long id) {
             unsigned int v;
             return Device->queue->Read32Bit(id, &v);
         }},
        {"64 of 7", 7,
         [](long id) {
             unsigned long v;
             return Device->queue->Read64Bit(id, &v);
         }},
    };
    for (const ShortReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        long id = 0;
        ASSERT_EQ(Create(&id, 16), 0);
        std::vector<unsigned char> bytes = Bytes(static_cast<size_t>(c.stored), 1);
        // The zero case skips the write, since the vector is empty and its data() may be null,
        // which Write would refuse as a bad argument.
        if (c.stored > 0) {
            ASSERT_EQ(queue->Write(id, bytes.data(), c.stored), c.stored);
        }
        log_->clear();
        EXPECT_EQ(c.read(id), -1);
        EXPECT_TRUE(log_->messages().empty());
        EXPECT_EQ(ReadAll(id), bytes) << "the short read leaves the bytes in place";
        EXPECT_EQ(queue->Destroy(&id), 0);
    }
}

TEST_F(QueueTest, FixedWidthReadsRefuseANullResultBeforeTheId) {
    long id = 0;
    ASSERT_EQ(Create(&id, 16), 0);
    ASSERT_EQ(queue->Write64Bit(id, 42), 0);
    // A live id, the reserved 0 and a number beyond the registry give the same answer. The null
    // check thus comes before the lookup; otherwise the last two would log the list error instead.
    for (long target : {id, 0L, 300L}) {
        SCOPED_TRACE(target);
        log_->clear();
        EXPECT_EQ(queue->Read8Bit(target, nullptr), -2);
        EXPECT_EQ(queue->Read16Bit(target, nullptr), -2);
        EXPECT_EQ(queue->Read32Bit(target, nullptr), -2);
        EXPECT_EQ(queue->Read64Bit(target, nullptr), -2);
        // With parentheses this builds four copies of the line, one for each call above.
        EXPECT_EQ(log_->messages(), std::vector<std::string>(4, kArgErr));
    }
    EXPECT_EQ(queue->Count(id), 8);
    EXPECT_EQ(queue->Destroy(&id), 0);
}

TEST_F(QueueTest, BlockReadTakesWhatIsStored) {
    long id = 0;
    ASSERT_EQ(Create(&id, 32), 0);
    std::vector<unsigned char> bytes = Bytes(10, 50);
    ASSERT_EQ(queue->Write(id, bytes.data(), 10), 10);
    unsigned char out[32] = {};
    // A block read is not all or nothing like the fixed-width ones: asked for 25 with 10 stored,
    // it delivers 10 and logs the pair as [25:10].
    EXPECT_EQ(queue->Read(id, out, 25), 10);
    EXPECT_EQ(log_->messages(),
              std::vector<std::string>{"The buffer is not enough to read size[25:10]"});
    EXPECT_EQ(std::vector<unsigned char>(out, out + 10), bytes);
    EXPECT_EQ(queue->Empty(id), 1);

    log_->clear();
    // With nothing stored the line is a different one, and the answer 0 equals the one for a
    // refused argument, so the log is what tells them apart.
    EXPECT_EQ(queue->Read(id, out, 1), 0);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{kEmpty});
    EXPECT_EQ(queue->Destroy(&id), 0);
}

// Whatever kind of operation meets the end exactly, its index starts over.
TEST_F(QueueTest, OperationEndingAtTheEndReturnsItsIndexToZero) {
    // The block lambdas turn their byte count into 0 or -1, so that the loop can check the five
    // kinds of operation in the same way.
    struct Case {
        const char* name;
        long width;
        std::function<long(long)> write;
        std::function<long(long)> read;
    };
    const Case cases[] = {
        {"block", 8,
         [](long id) {
             unsigned char b[8] = {};
             return Device->queue->Write(id, b, 8) == 8 ? 0L : -1L;
         },
         [](long id) {
             unsigned char b[8] = {};
             return Device->queue->Read(id, b, 8) == 8 ? 0L : -1L;
         }},
        {"8 bit", 1, [](long id) { return Device->queue->Write8Bit(id, 1); },
         [](long id) {
             unsigned char v;
             return Device->queue->Read8Bit(id, &v);
         }},
        {"16 bit", 2, [](long id) { return Device->queue->Write16Bit(id, 1); },
         [](long id) {
             unsigned short v;
             return Device->queue->Read16Bit(id, &v);
         }},
        {"32 bit", 4, [](long id) { return Device->queue->Write32Bit(id, 1); },
         [](long id) {
             unsigned int v;
             return Device->queue->Read32Bit(id, &v);
         }},
        {"64 bit", 8, [](long id) { return Device->queue->Write64Bit(id, 1); },
         [](long id) {
             unsigned long v;
             return Device->queue->Read64Bit(id, &v);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long id = 0;
        // Three operations of equal width end exactly at the end. For 32 bit the capacity is 12,
        // and the write index goes 4, 8, 12 and from there to 0.
        const long capacity = 3 * c.width;
        unsigned char* base = CreateAt(&id, capacity);
        for (int i = 0; i < 3; i++) ASSERT_EQ(c.write(id), 0);
        EXPECT_EQ(queue->Full(id), 1);
        for (int i = 0; i < 3; i++) ASSERT_EQ(c.read(id), 0);
        // A reservation stops at the end of the storage, so being granted the whole capacity
        // proves that the write index is at 0 and not still at the end.
        void* next = nullptr;
        EXPECT_EQ(queue->GetWritePtr(id, &next, capacity), capacity)
            << "the whole storage lies ahead of the write index again";
        EXPECT_EQ(next, base);
        // Committing is needed for the read half: the bytes must count as stored before GetReadPtr
        // can offer the full capacity.
        EXPECT_EQ(queue->MarkWriteDone(id), 0);
        void* nextRead = nullptr;
        EXPECT_EQ(queue->GetReadPtr(id, &nextRead, capacity), capacity);
        EXPECT_EQ(nextRead, base);
        EXPECT_EQ(queue->MarkReadDone(id), 0);
        EXPECT_EQ(queue->Destroy(&id), 0);
    }
}

// An operation that does not fit before the end goes on at the start of the
// storage, so sizes that do not divide the capacity still work.
TEST_F(QueueTest, OperationCrossingTheEndContinuesAtTheStart) {
    // In the cases below offset plus width exceeds capacity, so the write has to split. The 64-bit
    // case puts 6 of its 8 bytes at offsets 5 to 10 and the other 2 at the start.
    struct Case {
        const char* name;
        long capacity;
        long offset;
        long width;
        std::function<long(long, const unsigned char*)> write;
    };
    const Case cases[] = {
        {"block", 10, 7, 6,
         [](long id, const unsigned char* v) {
             // Write takes a non-const pointer, hence the cast.
             return Device->queue->Write(id, const_cast<unsigned char*>(v), 6) == 6 ? 0L : -1L;
         }},
        {"16 bit", 5, 4, 2,
         [](long id, const unsigned char* v) {
             unsigned short value;
             // Copying the bytes into the value keeps their memory order, so the stored bytes can
             // be compared with the source without regard to byte order.
             memcpy(&value, v, 2);
             return Device->queue->Write16Bit(id, value);
         }},
        {"32 bit", 6, 3, 4,
         [](long id, const unsigned char* v) {
             unsigned int value;
             memcpy(&value, v, 4);
             return Device->queue->Write32Bit(id, value);
         }},
        {"64 bit", 11, 5, 8,
         [](long id, const unsigned char* v) {
             unsigned long value;
             memcpy(&value, v, 8);
             return Device->queue->Write64Bit(id, value);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long id = 0;
        unsigned char* base = CreateAt(&id, c.capacity);
        Advance(id, c.offset);
        const std::vector<unsigned char> value = Bytes(static_cast<size_t>(c.width), 0xA0);
        ASSERT_EQ(c.write(id, value.data()), 0);
        EXPECT_EQ(queue->Count(id), c.width);

        // Looks at the storage directly, so a split at the wrong place is found even if reading
        // back would undo it. For the block case tail is 10 - 7 = 3: three bytes at base + 7 and
        // three at base.
        const long tail = c.capacity - c.offset;
        EXPECT_EQ(memcmp(base + c.offset, value.data(), static_cast<size_t>(tail)), 0);
        EXPECT_EQ(memcmp(base, value.data() + tail, static_cast<size_t>(c.width - tail)), 0);

        std::vector<unsigned char> out(static_cast<size_t>(c.width));
        ASSERT_EQ(queue->Read(id, out.data(), c.width), c.width);
        EXPECT_EQ(out, value);
        EXPECT_EQ(queue->Empty(id), 1);

        // Both indexes stand at width - tail: the next write lands there.
        ASSERT_EQ(queue->Write8Bit(id, 0x5A), 0);
        // After the 64-bit case the index is 8 - 6 = 2. A wrap that reset the index to 0 without
        // adding the carried-over bytes would put 0x5A in the wrong place.
        EXPECT_EQ(base[c.width - tail], 0x5A);
        unsigned char back = 0;
        EXPECT_EQ(queue->Read8Bit(id, &back), 0);
        EXPECT_EQ(back, 0x5A);
        EXPECT_TRUE(log_->messages().empty());
        EXPECT_EQ(queue->Destroy(&id), 0);
    }
}

TEST_F(QueueTest, ReadCrossingTheEndContinuesAtTheStart) {
    long id = 0;
    CreateAt(&id, 10);
    // With both indexes at 8 of 10, the five bytes are stored as 1, 2 at offsets 8 and 9 and 3, 4,
    // 5 at offsets 0 to 2.
    Advance(id, 8);
    std::vector<unsigned char> bytes = Bytes(5, 1);
    ASSERT_EQ(queue->Write(id, bytes.data(), 5), 5);
    unsigned short first = 0;
    ASSERT_EQ(queue->Read16Bit(id, &first), 0);
    // The bytes 01, 02 read as 0x0201 on a little-endian machine. This read finishes at the end of
    // the storage, so the block read after it has to begin at offset 0.
    EXPECT_EQ(first, 0x0201);
    unsigned char rest[3] = {};
    EXPECT_EQ(queue->Read(id, rest, 3), 3);
    EXPECT_EQ(std::vector<unsigned char>(rest, rest + 3), std::vector<unsigned char>({3, 4, 5}));
    EXPECT_EQ(queue->Destroy(&id), 0);
}

TEST_F(QueueTest, WriteReservationRules) {
    long id = 0;
    unsigned char* base = CreateAt(&id, 16);
    // CreateAt has committed its own reservations, so nothing is pending on either side and both
    // calls answer -5.
    EXPECT_EQ(queue->MarkWriteDone(id), -5);
    EXPECT_EQ(queue->MarkReadDone(id), -5);

    void* pointer = nullptr;
    EXPECT_EQ(queue->GetWritePtr(id, &pointer, 10), 10);
    EXPECT_EQ(pointer, base);
    // A recognisable non-null value, so that an untouched variable can be told from one set to
    // null.
    void* second = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(queue->GetWritePtr(id, &second, 4), 0) << "one reservation at a time";
    EXPECT_EQ(second, reinterpret_cast<void*>(0x1234)) << "the pointer is left alone";
    EXPECT_EQ(queue->Count(id), 0) << "nothing counts before the commit";
    memset(pointer, 0x3C, 3);  // less than reserved: the whole reservation is committed
    EXPECT_EQ(queue->MarkWriteDone(id), 0);
    EXPECT_EQ(queue->Count(id), 10);
    EXPECT_EQ(queue->MarkWriteDone(id), -5);

    // Stops at the end of the storage; the rest comes after the index wraps.
    EXPECT_EQ(queue->GetWritePtr(id, &pointer, 100), 6);
    EXPECT_EQ(pointer, base + 10);
    EXPECT_EQ(queue->MarkWriteDone(id), 0);
    EXPECT_EQ(queue->Full(id), 1);

    // A full queue and a pending reservation both answer 0, but here the pointer is overwritten
    // with null while in the pending case it kept its value.
    pointer = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(queue->GetWritePtr(id, &pointer, 4), 0);
    EXPECT_EQ(pointer, nullptr) << "a full queue hands out a null pointer";
    // An answer of 0 reserves nothing, so there is nothing to commit.
    EXPECT_EQ(queue->MarkWriteDone(id), -5);
    EXPECT_EQ(queue->GetWritePtr(id, nullptr, 4), 0);
    EXPECT_TRUE(log_->messages().empty());
    EXPECT_EQ(queue->Destroy(&id), 0);
}

TEST_F(QueueTest, ReadReservationRules) {
    long id = 0;
    unsigned char* base = CreateAt(&id, 16);
    void* pointer = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(queue->GetReadPtr(id, &pointer, 4), 0);
    EXPECT_EQ(pointer, nullptr) << "an empty queue hands out a null pointer";

    // From offset 12 the eight bytes split into 4 at offsets 12 to 15 and 4 at 0 to 3, which takes
    // two reservations to read in place.
    Advance(id, 12);
    std::vector<unsigned char> bytes = Bytes(8, 1);
    ASSERT_EQ(queue->Write(id, bytes.data(), 8), 8);
    EXPECT_EQ(queue->GetReadPtr(id, &pointer, 100), 4) << "stops at the end of the storage";
    EXPECT_EQ(pointer, base + 12);
    EXPECT_EQ(memcmp(pointer, bytes.data(), 4), 0);
    void* second = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(queue->GetReadPtr(id, &second, 4), 0);
    EXPECT_EQ(second, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(queue->Count(id), 8) << "nothing is taken before the release";
    EXPECT_EQ(queue->MarkReadDone(id), 0);
    EXPECT_EQ(queue->Count(id), 4);
    // Releasing the first part moved the read index to the end and so to 0, where the second half
    // is waiting.
    EXPECT_EQ(queue->GetReadPtr(id, &pointer, 100), 4);
    EXPECT_EQ(pointer, base);
    EXPECT_EQ(memcmp(pointer, bytes.data() + 4, 4), 0);
    EXPECT_EQ(queue->MarkReadDone(id), 0);
    EXPECT_EQ(queue->Empty(id), 1);
    EXPECT_EQ(queue->MarkReadDone(id), -5);
    EXPECT_EQ(queue->GetReadPtr(id, nullptr, 4), 0);
    EXPECT_TRUE(log_->messages().empty());
    EXPECT_EQ(queue->Destroy(&id), 0);
}

TEST_F(QueueTest, ContigAvailableFollowsTheIndexes) {
    struct Case {
        const char* name;
        long written;
        long read;
        long writtenAgain;
        long expected;
    };
    // The answer is the larger of the free tail and the free head, or the gap up to the read index
    // once the write index is behind it. Written 14 and read 12 leaves a tail of 2 and a head of
    // 12, hence 12. With both indexes at 5 and nothing stored the answer is the capacity, 16, not
    // the 11 bytes from index 5 to the end.
    const Case cases[] = {
        {"write ahead, tail larger", 10, 4, 0, 6},
        {"write ahead, head larger", 14, 12, 0, 12},
        {"equal and empty", 5, 5, 0, 16},
        {"equal and full", 16, 0, 0, 0},
        {"write behind", 16, 10, 4, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long id = 0;
        ASSERT_EQ(Create(&id, 16), 0);
        std::vector<unsigned char> bytes(16);
        ASSERT_EQ(queue->Write(id, bytes.data(), c.written), c.written);
        if (c.read > 0) {
            ASSERT_EQ(queue->Read(id, bytes.data(), c.read), c.read);
        }
        if (c.writtenAgain > 0) {
            ASSERT_EQ(queue->Write(id, bytes.data(), c.writtenAgain), c.writtenAgain);
        }
        EXPECT_EQ(queue->ContigAvailable(id), c.expected);
        // Unlike the contiguous figure, this is plain bookkeeping: 16 - 16 + 10 - 4 = 6 for the
        // last case.
        EXPECT_EQ(queue->Available(id), 16 - c.written + c.read - c.writtenAgain);
        EXPECT_EQ(queue->Destroy(&id), 0);
    }
}

TEST_F(QueueTest, CleanEmptiesAndZeroesTheStorage) {
    long id = 0;
    unsigned char* base = CreateAt(&id, 32);
    // Moves the indexes off 0, so that finding them back at 0 later is due to Clean.
    Advance(id, 5);
    void* pointer = nullptr;
    // The queue is empty here, so this call reserves nothing and does not block the reservation
    // made below.
    ASSERT_EQ(queue->GetReadPtr(id, &pointer, 1), 0);
    std::vector<unsigned char> bytes(20, 0xAA);
    ASSERT_EQ(queue->Write(id, bytes.data(), 20), 20);
    ASSERT_EQ(queue->GetReadPtr(id, &pointer, 4), 4);  // a pending read is dropped too

    EXPECT_EQ(queue->Clean(id), 0);
    EXPECT_EQ(queue->Empty(id), 1);
    EXPECT_EQ(queue->Count(id), 0);
    EXPECT_EQ(queue->MarkReadDone(id), -5);
    // Reads the storage through the base address, as the queue functions would not show bytes that
    // no longer count as stored.
    EXPECT_EQ(std::vector<unsigned char>(base, base + 32), std::vector<unsigned char>(32, 0));
    ASSERT_EQ(queue->GetWritePtr(id, &pointer, 32), 32) << "both indexes are back at 0";
    EXPECT_EQ(pointer, base);
    EXPECT_EQ(queue->MarkWriteDone(id), 0);
    EXPECT_EQ(queue->Destroy(&id), 0);
}

// Sizes a queue cannot have, a missing id variable and negative lengths are
// refused with a line, changing nothing.
TEST_F(QueueTest, RefusesUnusableArguments) {
    // 2147483648 is one more than the largest 32-bit signed value, so the size limit lies below it
    // although long can hold it.
    for (long size : {0L, -1L, 2147483648L}) {
        SCOPED_TRACE(size);
        log_->clear();
        // A refused Create must leave the variable as it was, which the arbitrary 77 makes
        // visible.
        long id = 77;
        EXPECT_EQ(Create(&id, size), -1);
        EXPECT_EQ(id, 77);
        EXPECT_EQ(log_->messages(), (std::vector<std::string>{kArgErr, "Create ID err"}));
    }
    log_->clear();
    EXPECT_EQ(queue->Create(nullptr, 16, DEV_TRACE("none")), -1);
    EXPECT_EQ(log_->messages(), (std::vector<std::string>{kArgErr, "Create ID err"}));

    long id = 0;
    ASSERT_EQ(Create(&id, 16), 0);
    unsigned char byte = 1;
    log_->clear();
    // For the same mistakes Write answers -2 and Read answers 0, so a reader cannot tell a bad
    // argument from an empty queue by the return value.
    EXPECT_EQ(queue->Write(id, nullptr, 1), -2);
    EXPECT_EQ(queue->Write(id, &byte, -1), -2);
    EXPECT_EQ(queue->Read(id, nullptr, 1), 0);
    EXPECT_EQ(queue->Read(id, &byte, -1), 0);
    EXPECT_EQ(log_->messages(), std::vector<std::string>(4, kArgErr));

    void* pointer = &byte;
    // A negative length is handled like a full queue: 0, a null pointer, no log line and no
    // reservation.
    EXPECT_EQ(queue->GetWritePtr(id, &pointer, -8), 0);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(queue->MarkWriteDone(id), -5);
    EXPECT_EQ(queue->Count(id), 0);
    EXPECT_EQ(queue->Destroy(&id), 0);
}

// One row per queue function that takes an id, shared by the tests for unknown ids and for the
// stopped module.
struct FailureCase {
    const char* name;
    std::function<long(long)> call;
    long unknownId;  // answer for an unknown id
    long notInit;    // answer before Init
};

const std::vector<FailureCase>& FailureCases() {
    // Static targets can be used in the lambdas without a capture and outlive the call. They have
    // to be real addresses, since a null result pointer would be refused before the id is looked
    // at.
    static unsigned char byte;
    static unsigned short word;
    static unsigned int dword;
    static unsigned long qword;
    static void* pointer;
    // On failure Empty and Full both answer 1, so a caller polling them sees neither data to read
    // nor room to write.
    static const std::vector<FailureCase> cases = {
        {"Write8Bit", [](long id) { return Device->queue->Write8Bit(id, 1); }, -1, -1},
        {"Write16Bit", [](long id) { return Device->queue->Write16Bit(id, 1); }, -1, -1},
        {"Write32Bit", [](long id) { return Device->queue->Write32Bit(id, 1); }, -1, -1},
        {"Write64Bit", [](long id) { return Device->queue->Write64Bit(id, 1); }, -1, -1},
        {"Write", [](long id) { return Device->queue->Write(id, &byte, 1); }, 0, 0},
        {"Read8Bit", [](long id) { return Device->queue->Read8Bit(id, &byte); }, -1, -1},
        {"Read16Bit", [](long id) { return Device->queue->Read16Bit(id, &word); }, -1, -1},
        {"Read32Bit", [](long id) { return Device->queue->Read32Bit(id, &dword); }, -1, -1},
        {"Read64Bit", [](long id) { return Device->queue->Read64Bit(id, &qword); }, -1, -1},
        {"Read", [](long id) { return Device->queue->Read(id, &byte, 1); }, 0, 0},
        {"Empty", [](long id) { return Device->queue->Empty(id); }, 1, 1},
        {"Full", [](long id) { return Device->queue->Full(id); }, 1, 1},
        {"Count", [](long id) { return Device->queue->Count(id); }, 0, 0},
        {"Available", [](long id) { return Device->queue->Available(id); }, 0, 0},
        {"ContigAvailable", [](long id) { return Device->queue->ContigAvailable(id); }, 0, 0},
        {"Clean", [](long id) { return Device->queue->Clean(id); }, -1, -1},
        {"GetWritePtr", [](long id) { return Device->queue->GetWritePtr(id, &pointer, 1); }, 0, 0},
        {"MarkWriteDone", [](long id) { return Device->queue->MarkWriteDone(id); }, -1, -1},
        {"GetReadPtr", [](long id) { return Device->queue->GetReadPtr(id, &pointer, 1); }, 0, 0},
        {"MarkReadDone", [](long id) { return Device->queue->MarkReadDone(id); }, -1, -1},
    };
    return cases;
}

TEST_F(QueueTest, UnknownIdsAnswerQueueListErr) {
    long destroyed = 0;
    ASSERT_EQ(Create(&destroyed, 8), 0);
    // Destroy sets its variable to 0, so the old number has to be saved first. It then stands for
    // an id within range whose slot is empty.
    const long stale = destroyed;
    ASSERT_EQ(queue->Destroy(&destroyed), 0);
    for (const FailureCase& c : FailureCases()) {
        // 0 and -3 lie below the first id, 256 is one above the highest, and stale has no queue
        // any more.
        for (long id : {0L, -3L, 256L, stale}) {
            SCOPED_TRACE(std::string(c.name) + " id " + std::to_string(id));
            log_->clear();
            EXPECT_EQ(c.call(id), c.unknownId);
            EXPECT_EQ(log_->messages(), std::vector<std::string>{kListErr});
        }
    }
}

TEST_F(QueueTest, StoppedModuleAnswersQueueInitErr) {
    long id = 0;
    ASSERT_EQ(Create(&id, 8), 0);
    const long kept = id;
    ASSERT_EQ(queue->Destroy(&id), 0);
    // From here until Init the module is stopped, and the queue functions answer from their
    // not-started branch before looking at the id.
    ASSERT_EQ(queue->Deinit(), 0);
    for (const FailureCase& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        log_->clear();
        EXPECT_EQ(c.call(kept), c.notInit);
        EXPECT_EQ(log_->messages(), std::vector<std::string>{kInitErr});
    }
    log_->clear();
    long fresh = 5;
    // Because the return value is 0 here as well, a caller learns that no queue was made from its
    // unchanged id variable.
    EXPECT_EQ(Create(&fresh, 8), 0) << "a create before Init answers 0";
    EXPECT_EQ(fresh, 5);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{kInitErr});
    log_->clear();
    EXPECT_EQ(queue->Destroy(&fresh), 0);
    EXPECT_EQ(fresh, 5);
    EXPECT_EQ(queue->Destroy(nullptr), 0);
    EXPECT_TRUE(log_->messages().empty()) << "Destroy before Init is silent";
    EXPECT_EQ(queue->Report(), -1);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"NOT INIT"});
    // Stopping an already stopped module succeeds too, so Deinit and Init may both be repeated.
    EXPECT_EQ(queue->Deinit(), 0);
    EXPECT_EQ(queue->Init(), 0);
    EXPECT_EQ(queue->Init(), 0) << "a second Init changes nothing";
    ASSERT_EQ(Create(&fresh, 8), 0);
    EXPECT_EQ(queue->Destroy(&fresh), 0);
}

TEST_F(QueueTest, ModuleLockFailureLeavesTheModuleStopped) {
    ASSERT_EQ(queue->Deinit(), 0);
    // Uses up the mutex slots so that Init cannot get the lock it needs. Slots already in use
    // elsewhere make the loop stop early, and the remaining fillers keep their 0.
    std::vector<long> fillers(DEV_MUTEX_NUM_MAX, 0);
    for (long& filler : fillers) {
        if (Device->mutex->Create(&filler, DEV_TRACE("filler")) != 0) break;
    }
    // The filler that did not fit may have logged a line of its own, which must not be counted for
    // Init.
    log_->clear();
    // Init answers 0 even when its lock cannot be made; the failure shows in the log and in the
    // calls that follow.
    EXPECT_EQ(queue->Init(), 0);
    EXPECT_EQ(log_->count("Mutex Create  err"), 1u);
    log_->clear();
    long id = 9;
    EXPECT_EQ(Create(&id, 8), 0);
    EXPECT_EQ(id, 9);
    EXPECT_EQ(queue->Count(1), 0);
    // One line comes from Create and one from Count, proof that the module still counts as
    // stopped.
    EXPECT_EQ(log_->messages(), std::vector<std::string>(2, kInitErr));
    for (long& filler : fillers) {
        if (filler != 0) Device->mutex->Destroy(&filler);
    }
    // With the slots free again a second Init succeeds, so the earlier failure left nothing behind
    // that prevents a restart.
    EXPECT_EQ(queue->Init(), 0);
    id = 0;
    ASSERT_EQ(Create(&id, 8), 0);
    EXPECT_EQ(queue->Destroy(&id), 0);
}

TEST_F(QueueTest, DoubleCreateKeepsTheFirstQueue) {
    long id = 0;
    ASSERT_EQ(Create(&id, 8), 0);
    const long first = id;
    ASSERT_EQ(queue->Write8Bit(id, 0x42), 0);
    log_->clear();
    // The variable still holds a live id, and replacing it would lose the caller's handle to the
    // first queue.
    EXPECT_EQ(Create(&id, 8), -1);
    const std::string line = "double Create " + std::to_string(first);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{line});
    EXPECT_EQ(log_->find(line).priority, ANDROID_LOG_WARN);
    EXPECT_EQ(id, first);
    // The byte written before the refused Create must still be there, so the queue was neither
    // replaced nor cleared.
    EXPECT_EQ(queue->Count(id), 1);
    unsigned char value = 0;
    EXPECT_EQ(queue->Read8Bit(id, &value), 0);
    EXPECT_EQ(value, 0x42);
    EXPECT_EQ(queue->Destroy(&id), 0);
}

TEST_F(QueueTest, RegistryHolds255Queues) {
    // One less than DEV_QUEUE_NUM_MAX, because ids start at 1 and 0 stands for no queue.
    std::vector<long> ids(DEV_QUEUE_NUM_MAX - 1, 0);
    for (long& id : ids) ASSERT_EQ(Create(&id, 1), 0);
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), 255);
    log_->clear();
    long extra = 0;
    EXPECT_EQ(Create(&extra, 1), -1);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(log_->messages(),
              (std::vector<std::string>{"Queue Insufficient quantity", "Create ID err"}));
    // A freed slot is handed out again, lowest first.
    long freed = ids[9];
    // ids[9] held id 10 and is 0 after this call, which is why the number was copied first and why
    // the clean-up loop below tests for 0.
    ASSERT_EQ(queue->Destroy(&ids[9]), 0);
    EXPECT_EQ(Create(&extra, 1), 0);
    EXPECT_EQ(extra, freed);
    EXPECT_EQ(queue->Destroy(&extra), 0);
    for (long& id : ids) {
        if (id != 0) {
            EXPECT_EQ(queue->Destroy(&id), 0);
        }
    }
}

TEST_F(QueueTest, DestroyClearsTheIdVariable) {
    long id = 0;
    ASSERT_EQ(Create(&id, 8), 0);
    log_->clear();
    EXPECT_EQ(queue->Destroy(&id), 0);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(log_->messages().empty());
    // The first Destroy has set id to 0, so a repeated call is refused instead of reaching a queue
    // that took over the slot. The two log lines differ in one capital letter.
    EXPECT_EQ(queue->Destroy(&id), -1);
    EXPECT_EQ(queue->Destroy(nullptr), -1);
    EXPECT_EQ(log_->messages(), (std::vector<std::string>{"Msg Id err", "Msg id err"}));

    log_->clear();
    // In range but without a queue: still -1, yet the variable is cleared and nothing is logged,
    // unlike for id 0.
    long empty = 200;
    EXPECT_EQ(queue->Destroy(&empty), -1) << "an empty slot";
    EXPECT_EQ(empty, 0);
    EXPECT_TRUE(log_->messages().empty());
}

TEST_F(QueueTest, AnyCopyOfTheIdDestroysTheQueue) {
    long id = 0;
    ASSERT_EQ(Create(&id, 8), 0);
    // An id is a plain number, not an owner. Destroying through the copy clears the copy, while
    // the original variable keeps a number that no longer names a queue.
    long copy = id;
    EXPECT_EQ(queue->Destroy(&copy), 0);
    EXPECT_EQ(copy, 0);
    EXPECT_EQ(queue->Count(id), 0);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{kListErr});
}

TEST_F(QueueTest, DeinitReportsLiveQueuesThenReleasesThem) {
    long id = 0;
    // Must stay directly above the Create call, whose line number the report is expected to show.
    const unsigned int line = __LINE__ + 1;
    ASSERT_EQ(queue->Create(&id, 64, DEV_TRACE("reportedQueue")), 0);
    void* storage = nullptr;
    // Ten bytes committed and three read leave the read index at 3 and a count of 7, giving
    // SIZE[3/7/64] in the report.
    ASSERT_EQ(queue->GetWritePtr(id, &storage, 10), 10);
    ASSERT_EQ(queue->MarkWriteDone(id), 0);
    unsigned char bytes[3];
    ASSERT_EQ(queue->Read(id, bytes, 3), 3);
    const long kept = id;

    {
        // The scope object lives just for the Deinit call, so the changed log level does not reach
        // the checks after it.
        LogLevelScope info(DEV_LOG_INFO);
        log_->clear();
        EXPECT_EQ(queue->Deinit(), 0);
    }
    EXPECT_EQ(id, kept) << "the caller's id variable keeps its value";
    const std::vector<std::string> lines = log_->messages();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kReportStart);
    EXPECT_EQ(lines[2], kReportEnd);
    // SIZE shows the read index, the count and the capacity.
    char expected[256];
    // The addresses and the line are filled in exactly, while '#' is left for the times, which
    // differ from run to run. The number after QUEUE is the id plus one: id 1 is shown as 2.
    snprintf(expected, sizeof(expected),
             "[---QUEUE [%ld][reportedQueue][dev_queue_test.cpp][%u]pId[%p]TIMESTAMP[#]KEEP[#MS]"
             "DATA[%p]SIZE[3/7/64]---]",
             kept + 1, line, static_cast<void*>(&id), storage);
    EXPECT_TRUE(MatchesWithNumbers(lines[1], expected)) << lines[1] << "\n" << expected;

    // Starting again does not bring the old queue back: the saved id now names an empty slot.
    ASSERT_EQ(queue->Init(), 0);
    log_->clear();
    EXPECT_EQ(queue->Count(kept), 0);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{kListErr}) << "the queue is gone";
}

TEST_F(QueueTest, ReportListsQueuesInSlotOrder) {
    long first = 0;
    long second = 0;
    ASSERT_EQ(Create(&first, 8, "first"), 0);
    ASSERT_EQ(Create(&second, 16, "second"), 0);
    LogLevelScope info(DEV_LOG_INFO);
    log_->clear();
    EXPECT_EQ(queue->Report(), 0);
    const std::vector<std::string> lines = log_->messages();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], kReportStart);
    // Searches for parts of the line, as the rest holds addresses and times that this test does
    // not care about.
    EXPECT_NE(lines[1].find("[first]"), std::string::npos);
    EXPECT_NE(lines[1].find("SIZE[0/0/8]"), std::string::npos);
    EXPECT_NE(lines[2].find("[second]"), std::string::npos);
    EXPECT_NE(lines[2].find("SIZE[0/0/16]"), std::string::npos);
    EXPECT_EQ(lines[3], kReportEnd);
    EXPECT_EQ(queue->Destroy(&first), 0);
    EXPECT_EQ(queue->Destroy(&second), 0);
}

// Every byte of the stream is known from its position, so a lost, doubled,
// reordered or torn piece shows as a mismatch.
uint64_t PatternWord(uint64_t word) {
    // Arithmetic is modulo 2^64, and since the multiplier is odd, different words give different
    // values. Adding 1 keeps word 0 from being eight zero bytes, which fresh storage could match
    // by accident.
    return (word + 1) * 0x9E3779B97F4A7C15ull;
}

unsigned char PatternByte(uint64_t offset) {
    // The upper bits of offset choose the word and the lowest three the byte in it, low byte
    // first. Offset 10 is byte 2 of word 1, a shift by 16. This agrees with the word copies below
    // on a little-endian machine.
    return static_cast<unsigned char>(PatternWord(offset >> 3) >> ((offset & 7) * 8));
}

void FillPattern(unsigned char* out, uint64_t offset, size_t n) {
    // Single bytes lead up to a multiple of 8 in the stream, then whole words follow, then the
    // rest. Offset 5 with n = 20 gives 3 bytes, 2 words and 1 byte.
    size_t i = 0;
    for (; i < n && ((offset + i) & 7) != 0; i++) out[i] = PatternByte(offset + i);
    for (; i + 8 <= n; i += 8) {
        const uint64_t word = PatternWord((offset + i) >> 3);
        // memcpy is needed because the stream position is aligned here but the address out + i may
        // not be.
        memcpy(out + i, &word, 8);
    }
    for (; i < n; i++) out[i] = PatternByte(offset + i);
}

// The count of bytes that differ from the pattern.
size_t CountMismatches(const unsigned char* in, uint64_t offset, size_t n) {
    size_t bad = 0;
    size_t i = 0;
    for (; i < n && ((offset + i) & 7) != 0; i++) bad += in[i] != PatternByte(offset + i);
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        memcpy(&word, in + i, 8);
        // Whole words are compared first for speed; a word that differs is counted again byte by
        // byte, so the result stays a number of bytes.
        if (word == PatternWord((offset + i) >> 3)) continue;
        for (size_t b = 0; b < 8; b++) bad += in[i + b] != PatternByte(offset + i + b);
    }
    for (; i < n; i++) bad += in[i] != PatternByte(offset + i);
    return bad;
}

// Each piece length is an upper limit: the last piece shrinks to what remains of total, and a
// reservation may return less than asked.
struct TransferCase {
    const char* name;
    long capacity;
    long writePiece;
    long readPiece;
    uint64_t total;
    bool inPlace;  // reservations instead of block copies
};

// googletest finds this overload by argument type, so it must stay in the namespace of
// TransferCase. Without it the parameter would be printed as raw bytes.
void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.name;
}

#ifdef QUEUE_TEST_TSAN
// Every access is checked by the race detector: fewer bytes, every one still verified.
constexpr uint64_t kStreamBytes = 256ull << 20;  // six laps of the 40 MiB storage
#else
constexpr uint64_t kStreamBytes = 1ull << 30;
#endif

class QueueTransferTest : public QueueTest, public ::testing::WithParamInterface<TransferCase> {};

// Spins until ready() holds; false when the stream stalls for a minute.
bool WaitFor(const std::function<bool()>& ready, const std::atomic<bool>& failed) {
    // The deadline belongs to a single wait, not to the whole stream, and steady_clock is not
    // affected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        // Watching failed lets one thread give up as soon as the other does; otherwise join would
        // have to sit out the full minute.
        if (failed.load() || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_P(QueueTransferTest, OneProducerOneConsumerMoveEveryByteIntact) {
    const TransferCase& c = GetParam();
    long id = 0;
    ASSERT_EQ(Create(&id, c.capacity), 0);
    std::atomic<bool> failed{false};
    std::atomic<size_t> mismatches{0};
    // Plain integers suffice: each is used by a single thread while the stream runs, and the test
    // body reads them after both joins.
    uint64_t produced = 0;
    uint64_t consumed = 0;

    std::thread producer([&] {
        std::vector<unsigned char> piece(static_cast<size_t>(c.writePiece));
        while (produced < c.total && !failed.load()) {
            // Limits the last piece. A total of 67,108,864 in pieces of 4093 leaves 36 bytes for
            // the final write.
            const long want =
                static_cast<long>(std::min<uint64_t>(c.writePiece, c.total - produced));
            if (c.inPlace) {
                void* region = nullptr;
                long n = 0;
                // The successful poll is itself the reservation, so n and region must be kept from
                // it. Polls that answer 0 reserve nothing and can be repeated. Near the end of the
                // storage n may be less than want.
                if (!WaitFor([&] { return (n = queue->GetWritePtr(id, &region, want)) > 0; },
                             failed)) {
                    failed.store(true);
                    break;
                }
                // The region must be filled before the commit, because from then on the consumer
                // may read it.
                FillPattern(static_cast<unsigned char*>(region), produced, static_cast<size_t>(n));
                if (queue->MarkWriteDone(id) != 0) failed.store(true);
                produced += static_cast<uint64_t>(n);
            } else {
                FillPattern(piece.data(), produced, static_cast<size_t>(want));
                // Waiting for room first keeps Write from logging a full queue, which would break
                // the check for an empty log. The room cannot shrink before the write, since this
                // thread is the one that uses it up.
                if (!WaitFor([&] { return queue->Available(id) >= want; }, failed) ||
                    queue->Write(id, piece.data(), want) != want) {
                    failed.store(true);
                    break;
                }
                produced += static_cast<uint64_t>(want);
            }
        }
    });
    std::thread consumer([&] {
        std::vector<unsigned char> piece(static_cast<size_t>(c.readPiece));
        while (consumed < c.total && !failed.load()) {
            const long want =
                static_cast<long>(std::min<uint64_t>(c.readPiece, c.total - consumed));
            if (c.inPlace) {
                void* region = nullptr;
                long n = 0;
                if (!WaitFor([&] { return (n = queue->GetReadPtr(id, &region, want)) > 0; },
                             failed)) {
                    failed.store(true);
                    break;
                }
                // The check has to finish before the release, which gives the region back to the
                // producer for overwriting.
                mismatches += CountMismatches(static_cast<unsigned char*>(region), consumed,
                                              static_cast<size_t>(n));
                if (queue->MarkReadDone(id) != 0) failed.store(true);
                consumed += static_cast<uint64_t>(n);
            } else {
                // Reading too early would deliver a short piece and log a line, so the thread
                // waits for the whole piece. As the sole reader it can rely on the count not
                // falling in between.
                if (!WaitFor([&] { return queue->Count(id) >= want; }, failed) ||
                    queue->Read(id, piece.data(), want) != want) {
                    failed.store(true);
                    break;
                }
                mismatches += CountMismatches(piece.data(), consumed, static_cast<size_t>(want));
                consumed += static_cast<uint64_t>(want);
            }
        }
    });
    // Both threads must have ended before the queue is destroyed and before the plain counters are
    // read.
    producer.join();
    consumer.join();

    EXPECT_FALSE(failed.load()) << "produced " << produced << ", consumed " << consumed;
    EXPECT_EQ(consumed, c.total);
    EXPECT_EQ(mismatches.load(), 0u);
    EXPECT_EQ(queue->Empty(id), 1);
    EXPECT_TRUE(log_->messages().empty());
    EXPECT_EQ(queue->Destroy(&id), 0);
}

// In the last case 16 writes of 4093 reach 65,488, so the next one splits into 48 bytes at the end
// and 4045 at the start. The case names become part of the test names, so they must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, QueueTransferTest,
    ::testing::Values(
        // 81,920-byte pieces divide the 41,943,040-byte storage: 512 pieces a lap.
        TransferCase{"BlockPieces", 41943040, 81920, 81920, kStreamBytes, false},
        TransferCase{"InPlace", 41943040, 81920, 81920, kStreamBytes / 4, true},
        // Sizes that divide nothing: writes and reads cross the end of the storage.
        TransferCase{"CrossingTheEnd", 65536, 4093, 1000, kStreamBytes / 16, false}),
    [](const ::testing::TestParamInfo<TransferCase>& info) { return info.param.name; });

}  // namespace
