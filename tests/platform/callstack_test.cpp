/*
 * Captures the call stacks of a parked thread, of the calling thread and of a thread id that does
 * not exist, and checks the resulting lines. The parked thread publishes its id, sets gParked and
 * waits; the test captures it in that state, then sets gRelease and joins it. gMutex guards both
 * flags.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <utils/CallStack.h>
#include <utils/Printer.h>

namespace {

class CollectingPrinter : public android::Printer {
public:
    void printLine(const char* line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

bool AnyLineHas(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

std::mutex gMutex;
std::condition_variable gChanged;
bool gParked = false;
bool gRelease = false;
std::atomic<pid_t> gParkedTid{0};

// Internal linkage on purpose: named only through the full symbol table.
__attribute__((noinline)) void ParkedInnerFrame() {
    gParkedTid = static_cast<pid_t>(syscall(SYS_gettid));
    std::unique_lock<std::mutex> lock(gMutex);
    gParked = true;
    gChanged.notify_all();
    // Waiting gives up gMutex, so the test can lock it to set gRelease.
    gChanged.wait(lock, [] { return gRelease; });
}

__attribute__((noinline)) void ParkedOuterFrame() {
    ParkedInnerFrame();
    // Keeps the call above from becoming a tail call, which would drop this function's frame from
    // the stack.
    asm volatile("");
}

TEST(CallStackTest, CapturesAnotherThreadWithItsOwnFrames) {
    std::thread parked(ParkedOuterFrame);
    {
        std::unique_lock<std::mutex> lock(gMutex);
        gChanged.wait(lock, [] { return gParked; });
    }
    android::CallStack stack;
    stack.update(0, gParkedTid.load());
    CollectingPrinter printer;
    stack.print(printer);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gRelease = true;
    }
    gChanged.notify_all();
    // Joined before the first ASSERT: a failed one returns early, and destroying a joinable thread
    // ends the program.
    parked.join();

    ASSERT_GT(printer.lines.size(), 2u);
    EXPECT_EQ(printer.lines[0].rfind("#00 pc ", 0), 0u) << printer.lines[0];
    EXPECT_TRUE(AnyLineHas(printer.lines, "ParkedInnerFrame")) << printer.lines[0];
    EXPECT_TRUE(AnyLineHas(printer.lines, "ParkedOuterFrame"));
    EXPECT_FALSE(AnyLineHas(printer.lines, "CaptureHandler")) << "the handler's frames are cut";
}

// Not inlined, so that it has a frame of its own, which must come first in the output.
__attribute__((noinline)) size_t CaptureHere(std::vector<std::string>* lines) {
    android::CallStack stack;
    stack.update(0);
    CollectingPrinter printer;
    stack.print(printer);
    *lines = printer.lines;
    return stack.size();
}

TEST(CallStackTest, CapturesTheCallingThread) {
    std::vector<std::string> lines;
    EXPECT_GT(CaptureHere(&lines), 1u);
    EXPECT_NE(lines[0].find("CaptureHere"), std::string::npos) << lines[0];
}

TEST(CallStackTest, MissingThreadGivesOneExplainingLine) {
    android::CallStack stack;
    // This id is 1073741823, far above Linux's thread id limit of 4194304.
    stack.update(0, 0x3fffffff);
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack.frame(0), "<no such thread>");
}

TEST(PrinterTest, FormatLineReachesPrintLine) {
    CollectingPrinter printer;
    printer.printFormatLine("%s-%d", "frame", 3);
    EXPECT_EQ(printer.lines, std::vector<std::string>{"frame-3"});
}

}  // namespace
