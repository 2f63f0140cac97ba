/*
 * Exercises the clock, sleep, stack dump, checksum and text helpers, the text ones as plain Dev_
 * functions and the rest through the global Device table. Results are compared with the C library,
 * std::chrono or fixed expected values. Two tests open a LogCapture before their calls and read
 * the messages back afterwards, so the order of the calls decides the order of the expected lines.
 * No test here runs Device->Init; each calls straight into the module tables.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "device.h"
#include "log_capture.h"

using namespace capbokeh_test;
using namespace std::chrono_literals;

namespace {

TEST(DevTimeTest, RecordMatchesTheLocalClock) {
    __DevTimeBuf time;
    const time_t before = ::time(nullptr);
    ASSERT_EQ(Device->time->GetTime(&time), 0);
    struct tm local;
    localtime_r(&before, &local);
    // struct tm counts years from 1900 and months from 0, so a tm_year of 124 with a tm_mon of 0
    // must appear in the record as 2024 and 1.
    EXPECT_EQ(time.year, local.tm_year + 1900);
    EXPECT_EQ(time.month, local.tm_mon + 1);
    EXPECT_EQ(time.day, local.tm_mday);
    EXPECT_GE(time.nanoseconds, 0);
    EXPECT_LT(time.nanoseconds, 1000000000);
    EXPECT_EQ(time.reserved, 0);
}

TEST(DevTimeTest, TimeStringShape) {
    char text[DEV_TIME_STR_MAX];
    ASSERT_EQ(Device->time->GetTimeStr(text), 0);
    // Year, five two-digit groups, then a fraction of six to nine digits: at the longest 4 + 5 * 3
    // + 1 + 9 = 29 characters, the bound checked next.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}(-\d{2}){5}-\d{6,9})"))) << text;
    EXPECT_LE(strlen(text), 29u);
}

TEST(DevTimeTest, NullArguments) {
    LogCapture log;
    EXPECT_EQ(Device->time->GetTime(nullptr), -1);
    EXPECT_EQ(Device->time->SetTime(nullptr), -1);
    // GetTimeStr differs from the two calls above in both its result and its lower-case message.
    EXPECT_EQ(Device->time->GetTimeStr(nullptr), -2);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"ARG ERR", "ARG ERR", "arg err"}));
    __DevTimeBuf any{};
    EXPECT_EQ(Device->time->SetTime(&any), 0);
}

TEST(DevTimeTest, TimestampIsWallClockMilliseconds) {
    const long ms = Device->time->GetTimestampMs();
    const long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_LE(std::labs(now - ms), 1000);
}

TEST(DevSystemTest, SleepsLastAtLeastTheirTime) {
    // steady_clock ignores changes to the wall clock. Only a lower bound is tested, because the
    // scheduler may wake the thread late.
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Device->system->SleepMs(30), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 30ms);
    begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Device->system->SleepUs(20000), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 20ms);
    EXPECT_EQ(Device->system->Init(), 0);
    EXPECT_EQ(Device->system->Handler(), 0);
    EXPECT_EQ(Device->system->Deinit(), 0);
}

TEST(DevSystemTest, ShowStackPrintsBannersAndFrames) {
    LogCapture log;
    ASSERT_EQ(Device->system->ShowStack(static_cast<unsigned long>(getpid()), DevSystem_Tid()), 0);
    const auto messages = log.messages();
    // Opening banner, at least one frame, closing banner.
    ASSERT_GE(messages.size(), 3u);
    char start[160];
    // %4d pads to four columns, so a pid of 42 gets two leading spaces. Spelling and dashes must
    // equal the logged line exactly.
    snprintf(start, sizeof(start),
             "[-------------------------------------SYSTEM STACK SATRT PID TID   %4d  "
             "%4d-------------------]",
             static_cast<int>(getpid()), static_cast<int>(DevSystem_Tid()));
    EXPECT_EQ(messages.front(), start);
    EXPECT_EQ(messages.back(),
              "[-------------------------------------SYSTEM STACK END  "
              "--------------------------------------]");
    // With position 0, rfind can match only at the start of the line, which makes this a prefix
    // test.
    EXPECT_EQ(messages[1].rfind("BOKEH_CAPTURE: #00 pc ", 0), 0u) << messages[1];
    for (const LogLine& line : log.online()) EXPECT_EQ(line.priority, 5);
}

struct CrcCase {
    const char* text;
    unsigned short crc16Ffff;
    unsigned short crc16Zero;
    unsigned int crc32;
};

TEST(DevVerifiedTest, PublishedCheckValues) {
    const CrcCase cases[] = {{"123456789", 0x29B1, 0x31C3, 0xCBF43926u},
                             {"", 0xFFFF, 0x0000, 0x00000000u},
                             {"a", 0x9D77, 0x7C87, 0xE8B7BE43u}};
    for (const CrcCase& c : cases) {
        auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(c.text));
        const auto length = static_cast<unsigned int>(strlen(c.text));
        EXPECT_EQ(Device->verified->Crc16(data, length, 0xFFFF), c.crc16Ffff) << c.text;
        EXPECT_EQ(Device->verified->Crc16(data, length, 0), c.crc16Zero) << c.text;
        EXPECT_EQ(Device->verified->Crc32(data, length, 0), c.crc32) << c.text;
    }
}

TEST(DevVerifiedTest, Crc32ContinuesFromAPreviousResult) {
    unsigned char text[] = "The quick brown fox jumps over the lazy dog";
    // 43 leaves out the terminator. The split run covers 10 + 33 characters, with the first sum
    // passed as the seed of the second.
    const unsigned int whole = Device->verified->Crc32(text, 43, 0);
    const unsigned int first = Device->verified->Crc32(text, 10, 0);
    EXPECT_EQ(Device->verified->Crc32(text + 10, 33, first), whole);
    EXPECT_EQ(whole, 0x414FA339u);
}

TEST(DevStringTest, HexTextToByte) {
    struct Case {
        const char* text;
        int result;
        unsigned char out;
        const char* after;
    };
    // The text is upper-cased in place even when conversion fails, as "1g" shows. Only the low
    // eight bits survive, so "1FF" gives 0xFF, and empty text counts as a valid zero.
    const Case cases[] = {{"ff", 1, 0xFF, "FF"}, {"1FF", 1, 0xFF, "1FF"}, {"1g", 0, 0x55, "1G"},
                          {"", 1, 0x00, ""},     {"0a", 1, 0x0A, "0A"}};
    for (const Case& c : cases) {
        unsigned char text[8];
        snprintf(reinterpret_cast<char*>(text), sizeof(text), "%s", c.text);
        // A marker value: finding 0x55 afterwards proves that a failed conversion did not write
        // the output.
        unsigned char out = 0x55;
        EXPECT_EQ(Dev_xstoi(text, &out), c.result) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
        EXPECT_STREQ(reinterpret_cast<char*>(text), c.after);
    }
    unsigned char out = 0;
    EXPECT_EQ(Dev_xstoi(nullptr, &out), 0);
}

TEST(DevStringTest, HexTextToBytesAndBack) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    unsigned int count = 0;
    // Digits pair up from the left, so "ABC" splits into AB and a lone C, which becomes 0x0C.
    EXPECT_EQ(Dev_atox("ABC", bytes, &count), 1);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[1], 0x0C);
    // Without an output buffer the result is the number of characters, 3, not the number of bytes,
    // 2.
    EXPECT_EQ(Dev_atox("ABC", nullptr, &count), 3) << "length only";
    EXPECT_EQ(Dev_atox("", bytes, &count), 0);
    EXPECT_EQ(count, 0u);
    bytes[0] = 0x77;
    EXPECT_EQ(Dev_atox("zz", bytes, &count), 0);
    EXPECT_EQ(bytes[0], 0x77) << "a failed pair leaves its byte";

    const unsigned char raw[] = {0x00, 0x9F, 0xA5};
    char text[8];
    EXPECT_EQ(Dev_xtoa(raw, text, 3), 6);
    EXPECT_STREQ(text, "009FA5");
}

TEST(DevStringTest, Tokenizer) {
    char text[] = ",,a,b";
    char* save = nullptr;
    // Leading separators yield no empty tokens. Later calls pass null and continue from save, and
    // once the text is used up the result stays null.
    EXPECT_STREQ(Dev_strtok_r(text, ",", &save), "a");
    EXPECT_STREQ(Dev_strtok_r(nullptr, ",", &save), "b");
    EXPECT_EQ(Dev_strtok_r(nullptr, ",", &save), nullptr);
    EXPECT_EQ(Dev_strtok_r(nullptr, ",", &save), nullptr);
}

}  // namespace
