/*
 * Exercises the message lists behind Device->msg, checking return values together with the exact
 * log lines. A list is created with a type and a maximum, is known by an id from 1 to 255, and
 * either copies messages or, as a reference list, keeps the writer's pointer. MsgTest wraps
 * Create, Write and Read for text messages, and one table of failing calls serves both the
 * unknown-id and the stopped-module tests. Tests that stop the module or use up the mutex registry
 * restore both before they end, and the last test runs writers, readers and unlocked queries side
 * by side.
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

const char kReportStart[] =
    "[-------------------------------------MSG REPORT SATRT--------------------------------------]";
const char kReportEnd[] =
    "[-------------------------------------MSG REPORT END  --------------------------------------]";

using Lines = std::vector<std::string>;

// True when text equals pattern, each '#' in pattern standing for one or more digits.
bool MatchesWithNumbers(const std::string& text, const std::string& pattern) {
    size_t t = 0;
    for (char expected : pattern) {
        if (expected != '#') {
            if (t >= text.size() || text[t] != expected) return false;
            t++;
            continue;
        }
        // Each '#' takes every digit it finds, so a pattern must not put a digit or another '#'
        // right after it. "KEEP[#MS]" matches "KEEP[12MS]" but not "KEEP[MS]", because at least
        // one digit is required.
        const size_t start = t;
        while (t < text.size() && isdigit(static_cast<unsigned char>(text[t]))) t++;
        if (t == start) return false;
    }
    // Text left over after the pattern counts as a mismatch, so this is a full match and not a
    // prefix test.
    return t == text.size();
}

class MsgTest : public RuntimeTest {
  protected:
    const __DEV_MSG* msg = Device->msg;

    // Every list made through this helper records the line of this DEV_TRACE. A test that checks
    // the recorded line has to call msg->Create itself.
    long Create(long* id, Enum_MSG_TYPE type, long maximum, const char* name = "msgId") {
        return msg->Create(id, type, maximum, DEV_TRACE(name));
    }

    // The length leaves out the terminating zero, so "first" is stored as 5 bytes. The cast is
    // needed because Write takes a non-const pointer.
    long Write(long id, const std::string& text) {
        return msg->Write(id, const_cast<char*>(text.data()), static_cast<long>(text.size()));
    }

    // Reads the next message of a copying list; "" when Read took nothing.
    std::string Read(long id) {
        // A message longer than 256 bytes would be refused by Read and come back as "", just as if
        // the list were empty. Test messages therefore stay shorter.
        char buffer[256] = {};
        const long n = msg->Read(id, buffer, sizeof(buffer));
        return std::string(buffer, static_cast<size_t>(n > 0 ? n : 0));
    }
};

// The new list has to show 256 free places, and none of the four queries may write to the log.
TEST_F(MsgTest, MaximumZeroMeans256) {
    long id = 0;
    ASSERT_EQ(Create(&id, MSG_TYPE_NONE, 0), 0);
    ASSERT_GE(id, 1);
    EXPECT_EQ(msg->Available(id), 256);
    EXPECT_EQ(msg->Full(id), 0);
    EXPECT_EQ(msg->Empty(id), 1);
    EXPECT_EQ(msg->Count(id), 0);
    EXPECT_TRUE(log_->messages().empty());
    EXPECT_EQ(msg->Destroy(&id), 0);
}

TEST_F(MsgTest, ReadOrderFollowsTheListType) {
    struct Case {
        Enum_MSG_TYPE type;
        Lines expected;
    };
    const Case cases[] = {
        {MSG_TYPE_NONE, {"first", "second!", "third message"}},
        {MSG_TYPE_LIFO, {"third message", "second!", "first"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        long id = 0;
        ASSERT_EQ(Create(&id, c.type, 8), 0);
        for (const char* text : {"first", "second!", "third message"}) {
            EXPECT_EQ(Write(id, text), static_cast<long>(strlen(text)));
        }
        EXPECT_EQ(msg->Count(id), 3);
        for (const std::string& expected : c.expected) {
            // Size answers for the message the next Read would take, so it follows the list type
            // as well. The sizes are 5, 7 and 13 in writing order, and 13, 7 and 5 under LIFO.
            EXPECT_EQ(msg->Size(id), static_cast<long>(expected.size()));
            EXPECT_EQ(Read(id), expected);
        }
        EXPECT_EQ(msg->Empty(id), 1);
        EXPECT_TRUE(log_->messages().empty());
        EXPECT_EQ(msg->Destroy(&id), 0);
    }
}

// Reads fall between the writes here, so a message must still queue behind the older ones: "ccc"
// is written after "a" was read and comes out after "bb". Each text has its own length, which
// makes the return values tell them apart too.
TEST_F(MsgTest, WritesAndReadsInterleave) {
    long id = 0;
    ASSERT_EQ(Create(&id, MSG_TYPE_NONE, 4), 0);
    EXPECT_EQ(Write(id, "a"), 1);
    EXPECT_EQ(Write(id, "bb"), 2);
    EXPECT_EQ(Read(id), "a");
    EXPECT_EQ(Write(id, "ccc"), 3);
    EXPECT_EQ(Read(id), "bb");
    EXPECT_EQ(Read(id), "ccc");
    EXPECT_EQ(Write(id, "dddd"), 4);
    EXPECT_EQ(Read(id), "dddd");
    EXPECT_EQ(msg->Empty(id), 1);
    EXPECT_EQ(msg->Destroy(&id), 0);
}

// A full list is a normal state and not an error, so Write answers 0 and Try answers -1 without a
// log line. A caller can tell this from a bad argument only by the missing line.
TEST_F(MsgTest, FullListRefusesSilently) {
    long id = 0;
    ASSERT_EQ(Create(&id, MSG_TYPE_NONE, 2), 0);
    EXPECT_EQ(Write(id, "A"), 1);
    EXPECT_EQ(Write(id, "B"), 1);
    EXPECT_EQ(Write(id, "C"), 0);
    EXPECT_TRUE(log_->messages().empty());
    EXPECT_EQ(msg->Full(id), 1);
    EXPECT_EQ(msg->Available(id), 0);
    char probe = 0;
    EXPECT_EQ(msg->Try(id, &probe, 1), -1);
    EXPECT_TRUE(log_->messages().empty());
    EXPECT_EQ(Read(id), "A");
    EXPECT_EQ(Read(id), "B");
    EXPECT_EQ(msg->Empty(id), 1) << "the refused message was not stored";
    EXPECT_EQ(msg->Destroy(&id), 0);
}

// With room for two, writing C drops A under either reading order. LIFO changes only which of the
// two remaining messages is read first. The 0 that Write returns here does not mean the message
// was lost, as it does on a list without the overwrite flag.
TEST_F(MsgTest, OverwriteDropsTheOldestMessage) {
    struct Case {
        Enum_MSG_TYPE type;
        Lines left;  // in reading order
    };
    const Case cases[] = {
        {MSG_TYPE_OVERWRITE, {"B", "C"}},
        {MSG_TYPE_OVERWRITE | MSG_TYPE_LIFO, {"C", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        long id = 0;
        ASSERT_EQ(Create(&id, c.type, 2), 0);
        EXPECT_EQ(Write(id, "A"), 1);
        EXPECT_EQ(Write(id, "B"), 1);
        EXPECT_EQ(Write(id, "C"), 0) << "an overwrite answers 0";
        EXPECT_EQ(msg->Count(id), 2);
        EXPECT_EQ(msg->Full(id), 1);
        char probe = 0;
        EXPECT_EQ(msg->Try(id, &probe, 1), -1) << "Try refuses a full list also here";
        for (const std::string& expected : c.left) EXPECT_EQ(Read(id), expected);
        EXPECT_EQ(msg->Empty(id), 1);
        EXPECT_TRUE(log_->messages().empty());
        EXPECT_EQ(msg->Destroy(&id), 0);
    }
}

// Dropping a message from a reference list gives up the stored pointer only; the writer's array
// must stay as it was.
TEST_F(MsgTest, OverwriteOfAReferenceListLeavesTheWriterBuffer) {
    long id = 0;
    ASSERT_EQ(Create(&id, MSG_TYPE_REFERENCE | MSG_TYPE_OVERWRITE, 1), 0);
    char first[4] = "one";
    char second[4] = "two";
    EXPECT_EQ(msg->Write(id, first, 4), 4);
    EXPECT_EQ(msg->Write(id, second, 4), 0);
    EXPECT_STREQ(first, "one");
    void* pointer = nullptr;
    // Read returns the length given to Write, 4, and not the size of the pointer it copies out.
    EXPECT_EQ(msg->Read(id, &pointer, sizeof(pointer)), 4);
    EXPECT_EQ(pointer, second);
    EXPECT_EQ(msg->Destroy(&id), 0);
}

// Zero and negative lengths get the size message and a null pointer with a valid length gets the
// data message. None of the three may leave anything in the list.
TEST_F(MsgTest, WriteRefusesEmptyMessagesAndNullData) {
    long id = 0;
    ASSERT_EQ(Create(&id, MSG_TYPE_NONE, 4), 0);
    char byte = 'x';
    EXPECT_EQ(msg->Write(id, &byte, 0), 0);
    EXPECT_EQ(msg->Write(id, &byte, -4), 0);
    EXPECT_EQ(msg->Write(id, nullptr, 1), 0);
    EXPECT_EQ(log_->messages(), (Lines{"Msg size err", "Msg size err", "Msg data err"}));
    EXPECT_EQ(msg->Count(id), 0);
    EXPECT_EQ(msg->Destroy(&id), 0);
}

TEST_F(MsgTest, ReadRefusalsLeaveTheMessage) {
    long id = 0;
    ASSERT_EQ(Create(&id, MSG_TYPE_NONE, 4), 0);
    char buffer[16];
    EXPECT_EQ(msg->Read(id, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(log_->messages(), Lines{"Msg data err"}) << "an empty list";

    ASSERT_EQ(Write(id, "sixsix"), 6);
    log_->clear();
    EXPECT_EQ(msg->Read(id, nullptr, 16), 0);
    EXPECT_EQ(log_->messages(), Lines{"Msg data err"});
    EXPECT_EQ(msg->Count(id), 1);

    // A buffer too small for the message is refused, not overrun or cut.
    log_->clear();
    // A known fill makes even a partial copy visible: all 16 bytes must still hold it after the
    // refused read.
    memset(buffer, 0xCC, sizeof(buffer));
    // The message has 6 bytes, so 5 are too few and 6 are just enough. The refused message stays
    // first in line, and the next Read gets it whole.
    EXPECT_EQ(msg->Read(id, buffer, 5), 0);
    EXPECT_EQ(log_->messages(), Lines{"Msg size err"});
    EXPECT_EQ(std::vector<char>(buffer, buffer + 16), std::vector<char>(16, '\xCC'));
    EXPECT_EQ(msg->Count(id), 1);
    EXPECT_EQ(msg->Size(id), 6);
    EXPECT_EQ(msg->Read(id, buffer, 6), 6);
    EXPECT_EQ(std::string(buffer, 6), "sixsix");
    EXPECT_EQ(msg->Destroy(&id), 0);
}

TEST_F(MsgTest, ReferenceListHandsBackTheWriterPointer) {
    long id = 0;
    ASSERT_EQ(Create(&id, MSG_TYPE_REFERENCE, 4), 0);
    char buffer[32] = "shared buffer";
    EXPECT_EQ(msg->Write(id, buffer, 20), 20);
    EXPECT_EQ(msg->Size(id), 20);

    // Reading a reference list copies out a pointer, so a size of 4 is refused where pointers take
    // 8 bytes. The message stays for the read that follows.
    void* tooSmall[1] = {nullptr};
    EXPECT_EQ(msg->Read(id, tooSmall, 4), 0) << "the destination must hold a pointer";
    EXPECT_EQ(log_->messages(), Lines{"Msg size err"});

    void* pointer = nullptr;
    EXPECT_EQ(msg->Read(id, &pointer, sizeof(pointer)), 20);
    EXPECT_EQ(pointer, buffer);
    EXPECT_STREQ(buffer, "shared buffer") << "the contents are not touched";
    EXPECT_EQ(msg->Empty(id), 1);
    EXPECT_EQ(msg->Destroy(&id), 0);
}

// Try answers whether a buffer may be written again. The stored message covers bytes 16 to 31: a
// region from 8 with length 8 ends at byte 15 and is free, while length 9 reaches byte 16 and is
// refused. The same message in a copying list blocks nothing, because the writer's buffer is no
// longer needed after Write.
TEST_F(MsgTest, TryRefusesRegionsStillReferenced) {
    struct Case {
        const char* name;
        long offset;  // from the buffer start; the message covers 16..31
        long length;
        long expected;
    };
    const Case cases[] = {
        {"ends where the message starts", 8, 8, 0},
        {"ends one byte into it", 8, 9, -1},
        {"inside", 20, 2, -1},
        {"covers it", 0, 64, -1},
        {"starts where the message ends", 32, 8, -1},
        {"starts one byte later", 33, 8, 0},
    };
    long reference = 0;
    long copying = 0;
    ASSERT_EQ(Create(&reference, MSG_TYPE_REFERENCE, 4, "reference"), 0);
    ASSERT_EQ(Create(&copying, MSG_TYPE_NONE, 4, "copying"), 0);
    char buffer[64] = {};
    ASSERT_EQ(msg->Write(reference, buffer + 16, 16), 16);
    ASSERT_EQ(msg->Write(copying, buffer + 16, 16), 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_->clear();
        EXPECT_EQ(msg->Try(reference, buffer + c.offset, c.length), c.expected);
        EXPECT_EQ(log_->messages(), c.expected == 0 ? Lines{} : Lines{"addr is used"});
        EXPECT_EQ(msg->Try(copying, buffer + c.offset, c.length), 0)
            << "a copying list keeps no region";
    }
    EXPECT_EQ(msg->Count(reference), 1) << "Try changes nothing";
    log_->clear();
    // Offset 40 lies outside the referenced bytes, so the zero length alone causes this refusal.
    EXPECT_EQ(msg->Try(reference, buffer + 40, 0), -1);
    EXPECT_EQ(log_->messages(), Lines{"Msg size err"});
    EXPECT_EQ(msg->Destroy(&reference), 0);
    EXPECT_EQ(msg->Destroy(&copying), 0);
}

TEST_F(MsgTest, TryOnAnEmptyRoomyListAccepts) {
    long id = 0;
    ASSERT_EQ(Create(&id, MSG_TYPE_REFERENCE, 2), 0);
    char buffer[8];
    EXPECT_EQ(msg->Try(id, buffer, 8), 0);
    EXPECT_EQ(msg->Write(id, buffer, 8), 8);
    // The list has room for two and holds one message, so this refusal comes from the buffer still
    // being referenced and not from a full list.
    EXPECT_EQ(msg->Try(id, buffer, 8), -1);
    void* pointer = nullptr;
    EXPECT_EQ(msg->Read(id, &pointer, sizeof(pointer)), 8);
    EXPECT_EQ(msg->Try(id, buffer, 8), 0) << "a buffer read back is free again";
    EXPECT_EQ(msg->Destroy(&id), 0);
}

// Clean has to empty copying, reference and LIFO lists alike and give back all 8 places, while the
// list itself and its id stay valid.
TEST_F(MsgTest, CleanReleasesEveryMessage) {
    struct Case {
        Enum_MSG_TYPE type;
    };
    for (Case c : {Case{MSG_TYPE_NONE}, Case{MSG_TYPE_REFERENCE}, Case{MSG_TYPE_LIFO}}) {
        SCOPED_TRACE(c.type);
        long id = 0;
        ASSERT_EQ(Create(&id, c.type, 8), 0);
        char buffers[3][8] = {"one", "two", "three"};
        for (char* buffer : buffers) ASSERT_EQ(msg->Write(id, buffer, 8), 8);
        EXPECT_EQ(msg->Clean(id), 0);
        EXPECT_EQ(msg->Count(id), 0);
        EXPECT_EQ(msg->Empty(id), 1);
        EXPECT_EQ(msg->Available(id), 8);
        EXPECT_STREQ(buffers[1], "two") << "writers' buffers are not touched";
        EXPECT_TRUE(log_->messages().empty());
        // Asking an empty list for its next size answers 0 and also logs a line, so this call
        // comes after the check that Clean itself was silent.
        EXPECT_EQ(msg->Size(id), 0);
        EXPECT_EQ(log_->messages(), Lines{"Msg data err"});
        log_->clear();
        EXPECT_EQ(Write(id, "again"), 5) << "the list is usable after Clean";
        EXPECT_EQ(msg->Destroy(&id), 0);
    }
}

TEST_F(MsgTest, DoubleCreateKeepsTheFirstList) {
    long id = 0;
    ASSERT_EQ(Create(&id, MSG_TYPE_NONE, 4), 0);
    const long first = id;
    ASSERT_EQ(Write(id, "kept"), 4);
    log_->clear();
    // A variable that already holds a live id counts as created: the call answers 0, leaves a
    // warning, and ignores the new type and maximum. Callers should therefore start with an id of
    // 0.
    EXPECT_EQ(Create(&id, MSG_TYPE_LIFO, 9), 0);
    const std::string line = "double Create " + std::to_string(first);
    EXPECT_EQ(log_->messages(), Lines{line});
    EXPECT_EQ(log_->find(line).priority, ANDROID_LOG_WARN);
    EXPECT_EQ(id, first);
    // One message in a list of four leaves three places. A maximum of 9 taken from the second call
    // would show here.
    EXPECT_EQ(msg->Available(id), 3) << "the first maximum stays";
    EXPECT_EQ(Read(id), "kept");
    EXPECT_EQ(msg->Destroy(&id), 0);
}

TEST_F(MsgTest, RegistryHolds255Lists) {
    std::vector<long> ids(DEV_MSG_NUM_MAX - 1, 0);
    for (long& id : ids) {
        ASSERT_EQ(Create(&id, MSG_TYPE_NONE, 1), 0);
        ASSERT_GE(id, 1);
    }
    // Ids are handed out from 1 upwards, so the 255th list gets 255. Zero is left to mean "no
    // list".
    EXPECT_EQ(ids.back(), 255);
    log_->clear();
    long extra = 0;
    // Create answers 0 even when no slot is left, so the return value alone does not prove
    // success. The caller has to look at the id, which stays 0.
    EXPECT_EQ(Create(&extra, MSG_TYPE_NONE, 1), 0);
    EXPECT_EQ(extra, 0) << "the id variable tells the failure";
    EXPECT_EQ(log_->messages(), Lines{"Msg Create Insufficient quantity"});
    for (long& id : ids) EXPECT_EQ(msg->Destroy(&id), 0);
}

// Lists share the mutex registry; one whose lock could not be created exists
// but refuses every locked operation.
TEST_F(MsgTest, ListWithoutALockRefusesLockedOperations) {
    // Uses up the mutex registry so that the list created next cannot get a lock. A filler that
    // received no mutex keeps 0, and the loop at the end skips it.
    std::vector<long> fillers(DEV_MUTEX_NUM_MAX, 0);
    for (long& filler : fillers) {
        if (Device->mutex->Create(&filler, DEV_TRACE("filler")) != 0) break;
    }
    long id = 0;
    ASSERT_EQ(Create(&id, MSG_TYPE_NONE, 4), 0);
    ASSERT_GE(id, 1);
    log_->clear();
    char buffer[8] = "x";
    EXPECT_EQ(msg->Write(id, buffer, 1), 0);
    EXPECT_EQ(msg->Read(id, buffer, 8), 0);
    EXPECT_EQ(msg->Try(id, buffer, 1), -1);
    EXPECT_EQ(msg->Size(id), 0);
    EXPECT_EQ(msg->Clean(id), -1);
    // Write, Read, Try, Size and Clean each log one line, and each returns its own failure value.
    EXPECT_EQ(log_->count("mutex Lock err"), 5u);
    log_->clear();
    EXPECT_EQ(msg->Count(id), 0);
    EXPECT_EQ(msg->Empty(id), 1);
    EXPECT_TRUE(log_->messages().empty()) << "the queries take no lock";
    // Destroy has to work without the lock, or such a list could not be removed.
    EXPECT_EQ(msg->Destroy(&id), 0);
    EXPECT_EQ(id, 0);
    for (long& filler : fillers) {
        if (filler != 0) Device->mutex->Destroy(&filler);
    }
}

TEST_F(MsgTest, CreateRefusesUnusableArguments) {
    EXPECT_EQ(msg->Create(nullptr, MSG_TYPE_NONE, 4, DEV_TRACE("none")), -1);
    long id = 7;
    // The variable already holds 7, yet the size message appears and not the one for a double
    // create, so the maximum is checked before the id. Zero would be accepted as 256; only
    // negative values are refused.
    EXPECT_EQ(Create(&id, MSG_TYPE_NONE, -1), -1);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(log_->messages(), (Lines{"Msg id err", "Msg size err"}));
}

// Destroying a list that still holds a message is silent and releases it. Because the variable is
// set to 0, a second Destroy finds no valid id and fails instead of hitting a list that took over
// the slot.
TEST_F(MsgTest, DestroyClearsTheIdVariable) {
    long id = 0;
    ASSERT_EQ(Create(&id, MSG_TYPE_NONE, 4), 0);
    ASSERT_EQ(Write(id, "left over"), 9);
    EXPECT_EQ(msg->Destroy(&id), 0);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(log_->messages().empty());
    EXPECT_EQ(msg->Destroy(&id), -1);
    EXPECT_EQ(msg->Destroy(nullptr), -1);
    EXPECT_EQ(log_->messages(), (Lines{"Msg Id err", "Msg id err"}));

    log_->clear();
    // 100 is in range but no list has it, which counts as already destroyed: the answer is 0 and
    // the variable is cleared all the same.
    long empty = 100;
    EXPECT_EQ(msg->Destroy(&empty), 0) << "an empty slot";
    EXPECT_EQ(empty, 0);
    EXPECT_TRUE(log_->messages().empty());
}

TEST_F(MsgTest, DeinitReportsEveryMessageThenReleasesAll) {
    long id = 0;
    // The next statement must follow directly, because its DEV_TRACE line is part of the expected
    // report. Create is called without the helper for the same reason.
    const unsigned int line = __LINE__ + 1;
    ASSERT_EQ(msg->Create(&id, MSG_TYPE_REFERENCE | MSG_TYPE_LIFO, 5, DEV_TRACE("reported")), 0);
    char older[8] = "older";
    char newer[16] = "newer";
    ASSERT_EQ(msg->Write(id, older, 8), 8);
    ASSERT_EQ(msg->Write(id, newer, 16), 16);
    long copy = 0;
    ASSERT_EQ(Create(&copy, MSG_TYPE_NONE, 0, "copies"), 0);
    ASSERT_EQ(Write(copy, "abc"), 3);
    const long kept = id;

    {
        LogLevelScope info(DEV_LOG_INFO);
        log_->clear();
        EXPECT_EQ(msg->Deinit(), 0);
    }
    EXPECT_EQ(id, kept) << "the caller's id variable keeps its value";
    const Lines lines = log_->messages();
    // The start line, one line for each of the two lists, three message lines and the end line
    // make seven.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], kReportStart);
    char expected[256];
    // The report shows the list number one above its id, hence kept + 1. TYPE[3] is the reference
    // and LIFO flags together, and 2/5 is the message count against the maximum.
    snprintf(expected, sizeof(expected),
             "[---MSG  [%ld][reported][dev_msg_test.cpp][%u]pId[%p]TYPE[3]COUNT[2/5]---]", kept + 1,
             line, static_cast<void*>(&id));
    EXPECT_EQ(lines[1], expected);
    // Reading order: newest first under LIFO.
    const char* const data[] = {newer, older};
    const long lengths[] = {16, 8};
    for (int i = 0; i < 2; i++) {
        // snprintf fills in the known values and leaves each '#' in place, so the result serves as
        // the pattern for the timestamp and the time kept, which vary.
        char dataLine[160];
        snprintf(dataLine, sizeof(dataLine),
                 "[---DATA [%d/2]pId[%p]data[%p]LENGTH[%ld]TIMESTAMP[#]KEEP[#MS]---]", i + 1,
                 static_cast<void*>(&id), static_cast<const void*>(data[i]), lengths[i]);
        EXPECT_TRUE(MatchesWithNumbers(lines[2 + i], dataLine)) << lines[2 + i];
    }
    EXPECT_NE(lines[4].find("[copies]"), std::string::npos);
    EXPECT_NE(lines[4].find("TYPE[0]COUNT[1/256]"), std::string::npos);
    EXPECT_EQ(lines[5].rfind("[---DATA [1/1]", 0), 0u);
    EXPECT_EQ(lines[6], kReportEnd);

    // Without this Init the Write below would answer "Msg Init err" and say nothing about whether
    // the list itself is gone.
    ASSERT_EQ(msg->Init(), 0);
    log_->clear();
    EXPECT_EQ(Write(kept, "x"), 0);
    EXPECT_EQ(log_->messages(), Lines{"Msg Message err"}) << "the list is gone";
}

// One call that takes an id and the value it must return when it fails. A failing Empty answers 1
// and so does a failing Full, so a caller that trusts them neither reads nor writes.
struct FailureCase {
    const char* name;
    std::function<long(long)> call;
    long answer;
    bool locked;  // checked like Write; the queries answer "Msg list err" for an empty slot
};

const std::vector<FailureCase>& FailureCases() {
    // Static storage lets the lambdas use the buffer without capturing it, and keeps the table
    // alive behind the returned reference.
    static char buffer[16];
    static const std::vector<FailureCase> cases = {
        {"Write", [](long id) { return Device->msg->Write(id, buffer, 1); }, 0, true},
        {"Read", [](long id) { return Device->msg->Read(id, buffer, 16); }, 0, true},
        {"Try", [](long id) { return Device->msg->Try(id, buffer, 1); }, -1, true},
        {"Size", [](long id) { return Device->msg->Size(id); }, 0, true},
        {"Clean", [](long id) { return Device->msg->Clean(id); }, -1, true},
        {"Empty", [](long id) { return Device->msg->Empty(id); }, 1, false},
        {"Full", [](long id) { return Device->msg->Full(id); }, 1, false},
        {"Count", [](long id) { return Device->msg->Count(id); }, 0, false},
        {"Available", [](long id) { return Device->msg->Available(id); }, 0, false},
    };
    return cases;
}

TEST_F(MsgTest, UnknownIdsAreRefused) {
    long destroyed = 0;
    ASSERT_EQ(Create(&destroyed, MSG_TYPE_NONE, 1), 0);
    // Destroy sets its variable to 0, so the id is copied first to have one that is in range but
    // points to an empty slot.
    const long stale = destroyed;
    ASSERT_EQ(msg->Destroy(&destroyed), 0);
    for (const FailureCase& c : FailureCases()) {
        // 0 and 256 lie just outside the valid range of 1 to 255, and -1 stands for negative ids.
        for (long id : {0L, -1L, 256L}) {
            SCOPED_TRACE(std::string(c.name) + " id " + std::to_string(id));
            log_->clear();
            EXPECT_EQ(c.call(id), c.answer);
            EXPECT_EQ(log_->messages(), Lines{"Msg Id err"});
        }
        SCOPED_TRACE(std::string(c.name) + " empty slot");
        log_->clear();
        EXPECT_EQ(c.call(stale), c.answer);
        EXPECT_EQ(log_->messages(), Lines{c.locked ? "Msg Message err" : "Msg list err"});
    }
}

TEST_F(MsgTest, StoppedModuleAnswersMsgInitErr) {
    long id = 0;
    ASSERT_EQ(Create(&id, MSG_TYPE_NONE, 1), 0);
    const long kept = id;
    ASSERT_EQ(msg->Destroy(&id), 0);
    ASSERT_EQ(msg->Deinit(), 0);
    // The id is in range but its slot is empty, and still the init message is expected, so the
    // module's state is checked before the slot.
    for (const FailureCase& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        log_->clear();
        EXPECT_EQ(c.call(kept), c.answer);
        EXPECT_EQ(log_->messages(), Lines{"Msg Init err"});
    }
    log_->clear();
    long fresh = 3;
    EXPECT_EQ(Create(&fresh, MSG_TYPE_NONE, 1), -1);
    EXPECT_EQ(fresh, 3);
    EXPECT_EQ(log_->messages(), Lines{"Msg Init err"});
    log_->clear();
    // On a stopped module Destroy answers 0 for any argument, even null, and leaves the variable
    // alone. The caller's 3 therefore survives, unlike with a running module, which would clear
    // it.
    EXPECT_EQ(msg->Destroy(&fresh), 0);
    EXPECT_EQ(msg->Destroy(nullptr), 0);
    EXPECT_EQ(fresh, 3);
    EXPECT_TRUE(log_->messages().empty()) << "Destroy before Init is silent";
    EXPECT_EQ(msg->Report(), -1);
    EXPECT_EQ(log_->messages(), Lines{"NOT INIT"});
    EXPECT_EQ(msg->Deinit(), 0);
    EXPECT_EQ(msg->Init(), 0);
    EXPECT_EQ(msg->Init(), 0) << "a second Init changes nothing";
    fresh = 0;
    ASSERT_EQ(Create(&fresh, MSG_TYPE_NONE, 1), 0);
    EXPECT_EQ(msg->Destroy(&fresh), 0);
}

TEST_F(MsgTest, ModuleLockFailureLeavesTheModuleStopped) {
    // The module has to be stopped first, since Init on a running module changes nothing and would
    // not ask for a lock.
    ASSERT_EQ(msg->Deinit(), 0);
    std::vector<long> fillers(DEV_MUTEX_NUM_MAX, 0);
    for (long& filler : fillers) {
        if (Device->mutex->Create(&filler, DEV_TRACE("filler")) != 0) break;
    }
    log_->clear();
    // Init answers 0 although it could not create its lock. The failure shows in the log line and
    // in the Create that is refused next.
    EXPECT_EQ(msg->Init(), 0);
    EXPECT_EQ(log_->count("Mutex Create  err"), 1u);
    log_->clear();
    long id = 0;
    EXPECT_EQ(Create(&id, MSG_TYPE_NONE, 1), -1);
    EXPECT_EQ(log_->messages(), Lines{"Msg Init err"});
    for (long& filler : fillers) {
        if (filler != 0) Device->mutex->Destroy(&filler);
    }
    // With the fillers gone Init can get its lock, and the module has to work again without any
    // other repair.
    EXPECT_EQ(msg->Init(), 0);
    ASSERT_EQ(Create(&id, MSG_TYPE_NONE, 1), 0);
    EXPECT_EQ(msg->Destroy(&id), 0);
}

// Messages carry their writer and sequence number; readers check that each
// arrives once, intact, and in its writer's order.
struct Stamp {
    uint32_t writer;
    uint32_t sequence;
};

size_t StampedLength(uint32_t writer, uint32_t sequence) {
    // Lengths run from 8 to 64 bytes and can be computed again from the stamp, so a reader notices
    // a cut message. Writer 2 with sequence 50 gives 8 + (14 + 50) % 57 = 15.
    return sizeof(Stamp) + (writer * 7 + sequence) % 57;
}

unsigned char PayloadByte(uint32_t writer, uint32_t sequence, size_t i) {
    // The byte depends on writer, sequence and position, so parts of two messages mixed together
    // are very likely to show. The cast keeps the low 8 bits.
    return static_cast<unsigned char>(writer * 31 + sequence * 13 + i);
}

TEST_F(MsgTest, WritersAndReadersShareOneList) {
    constexpr uint32_t kWriters = 3;
    constexpr uint32_t kReaders = 2;
    constexpr uint32_t kPerWriter = 3000;
    long id = 0;
    ASSERT_EQ(Create(&id, MSG_TYPE_NONE, 32), 0);
    // One counter for each message, at writer x 3000 + sequence: message 5 of writer 2 is at 6005.
    // Each must end at exactly 1, which catches both lost and repeated messages.
    std::vector<std::atomic<uint8_t>> seen(kWriters * kPerWriter);
    std::atomic<uint32_t> received{0};
    std::atomic<uint32_t> errors{0};
    std::atomic<bool> writing{true};

    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < kWriters; w++) {
        threads.emplace_back([&, w] {
            unsigned char message[sizeof(Stamp) + 64];
            for (uint32_t s = 0; s < kPerWriter; s++) {
                const size_t length = StampedLength(w, s);
                const Stamp stamp{w, s};
                memcpy(message, &stamp, sizeof(stamp));
                for (size_t i = sizeof(Stamp); i < length; i++) message[i] = PayloadByte(w, s, i);
                // A full list answers 0 without a line: try again.
                while (msg->Write(id, message, static_cast<long>(length)) == 0) {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (uint32_t r = 0; r < kReaders; r++) {
        threads.emplace_back([&] {
            // The order is checked within one reader only. The other reader takes some of the
            // messages, so the sequences seen here must rise but may have gaps. The any flags are
            // needed because last starts at 0, which would make a first message with sequence 0
            // look out of order.
            uint32_t last[kWriters] = {};
            bool any[kWriters] = {};
            unsigned char message[sizeof(Stamp) + 64];
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (received.load() < kWriters * kPerWriter) {
                if (std::chrono::steady_clock::now() > deadline) {
                    errors++;  // a message went missing: stop rather than hang
                    break;
                }
                // Reading an empty list logs a line, so the count is asked first. The count takes
                // no lock, so the other reader may still take the last message before the Read
                // below, which then answers 0.
                if (msg->Count(id) == 0) {
                    std::this_thread::yield();
                    continue;
                }
                const long n = msg->Read(id, message, sizeof(message));
                if (n == 0) continue;  // another reader was first
                Stamp stamp;
                memcpy(&stamp, message, sizeof(stamp));
                // The range checks on writer and sequence come first, since both values are used
                // as array indexes further on.
                if (stamp.writer >= kWriters || stamp.sequence >= kPerWriter ||
                    static_cast<size_t>(n) != StampedLength(stamp.writer, stamp.sequence) ||
                    (any[stamp.writer] && stamp.sequence <= last[stamp.writer])) {
                    errors++;
                    // A bad message still counts as received, otherwise the readers would wait for
                    // the total until the deadline.
                    received++;
                    continue;
                }
                for (size_t i = sizeof(Stamp); i < static_cast<size_t>(n); i++) {
                    if (message[i] != PayloadByte(stamp.writer, stamp.sequence, i)) {
                        errors++;
                        break;
                    }
                }
                any[stamp.writer] = true;
                last[stamp.writer] = stamp.sequence;
                seen[stamp.writer * kPerWriter + stamp.sequence]++;
                received++;
            }
        });
    }
    // Unlocked queries and the report run beside the writers and readers.
    std::thread observer([&] {
        while (writing.load()) {
            const long count = msg->Count(id);
            if (count < 0 || count > 32 || msg->Available(id) < 0) errors++;
            // No info level is opened in this test, so the report's lines stay out of the log that
            // is checked at the end. The call is here to walk the lists while others change them.
            msg->Report();
            std::this_thread::yield();
        }
    });
    // The observer loops until writing is false, so the flag may be cleared only after the writers
    // and readers have ended, and the observer is joined last. Joining it before clearing the flag
    // would hang.
    for (std::thread& thread : threads) thread.join();
    writing.store(false);
    observer.join();

    EXPECT_EQ(errors.load(), 0u);
    EXPECT_EQ(received.load(), kWriters * kPerWriter);
    size_t missing = 0;
    // Anything other than exactly one read counts, so despite its name the total includes messages
    // that arrived twice.
    for (const std::atomic<uint8_t>& once : seen) missing += once.load() == 1 ? 0 : 1;
    EXPECT_EQ(missing, 0u) << "every message read exactly once";
    EXPECT_EQ(msg->Empty(id), 1);
    for (const std::string& line : log_->messages()) {
        EXPECT_EQ(line, "Msg data err") << "only a reader beaten to the last message may log";
    }
    EXPECT_EQ(msg->Destroy(&id), 0);
}

}  // namespace
