/*
 * Tests the message queue calls reached through Device->ipc against real System V queues. Sends
 * and receives go through the interface, while msgget and msgctl are called directly to inspect a
 * queue, shrink it or remove it independently. Most cases check both the return value and the
 * captured log text, because a result of 0 can mean an empty queue, a refused argument or an empty
 * message. The fixture hands out keys and records ids so that its queues are gone after each test.
 * The last test runs outside the fixture, on a thread with its own IPC namespace.
 */
#include <android/log.h>
#include <errno.h>
#include <string.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "log_capture.h"

using namespace capbokeh_test;

namespace {

// Byte i is seed + 7 * i, cut to 8 bits: seed 3 gives 3, 10, 17 and so on. Different seeds differ
// at each position, so a mixed-up message can't compare equal.
std::vector<unsigned char> Pattern(size_t size, unsigned char seed) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<unsigned char>(seed + i * 7);
    return bytes;
}

// Asks the kernel directly, so the answer doesn't depend on the code under test. Any IPC_STAT
// failure counts as absent.
bool QueueExists(long id) {
    msqid_ds status;
    return msgctl(static_cast<int>(id), IPC_STAT, &status) == 0;
}

// Queues keyed by this process's id, so suites running beside it never
// share one; every queue a test makes is removed, whatever the outcome.
class IpcTest : public ::testing::Test {
  protected:
    // Shifting the pid left by two leaves the low two bits for n, so n must stay within 0 to 3.
    // For pid 5 the keys are 0x43000014 to 0x43000017, and pid 6 starts at 0x43000018. A larger n
    // would run into the next process's keys.
    static long Key(int n) { return 0x43000000L + (static_cast<long>(getpid()) << 2) + n; }

    // System V queues outlive the process that made them, so one left under a reused pid would
    // otherwise be opened with its old messages.
    void SetUp() override { RemoveKeyedQueues(); }

    void TearDown() override {
        // Results are ignored because a test may already have destroyed the queue, or tracked the
        // same id twice. The pass by key that follows also catches a queue whose id was never
        // tracked.
        for (long id : mQueues) msgctl(static_cast<int>(id), IPC_RMID, nullptr);
        RemoveKeyedQueues();
    }

    long Create(int n = 0) {
        long id = 0;
        // EXPECT is needed here: ASSERT returns without a value, which doesn't compile in a
        // function returning long. On failure the test goes on with whatever id holds.
        EXPECT_EQ(Device->ipc->Create(&id, Key(n), DEV_TRACE("id")), 0);
        Track(id);
        return id;
    }

    void Track(long id) {
        if (id > 0) mQueues.push_back(id);
    }

    LogCapture log_;

  private:
    static void RemoveKeyedQueues() {
        for (int n = 0; n < 4; n++) {
            // Without IPC_CREAT in the flags this only looks a queue up, so the cleanup can't
            // create what it is meant to remove.
            int queue = msgget(static_cast<key_t>(Key(n)), 0);
            if (queue >= 0) msgctl(queue, IPC_RMID, nullptr);
        }
    }

    std::vector<long> mQueues;
};

TEST_F(IpcTest, MessageIsReceivedWholeByAnyLargeEnoughBuffer) {
    EXPECT_EQ(Device->ipc->Init(), 0);
    const long id = Create();
    ASSERT_GT(id, 0);
    // The buffer is an exact fit, one byte larger, and the largest size Receive accepts. The
    // result must be the message length, 100, and not the buffer size.
    for (long size : {100L, 101L, DEV_IPC_TEXT_MAX - 1L}) {
        std::vector<unsigned char> sent = Pattern(100, static_cast<unsigned char>(size));
        ASSERT_EQ(Device->ipc->Send(id, sent.data(), 100), 100) << size;
        std::vector<unsigned char> received(static_cast<size_t>(size), 0);
        EXPECT_EQ(Device->ipc->Receive(id, received.data(), size), 100) << size;
        received.resize(100);
        EXPECT_EQ(received, sent) << size;
    }
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(IpcTest, MessagesKeepTheirOrder) {
    const long id = Create();
    // Lengths are 11, 12 and 13 for seeds 1, 2 and 3, so a swapped pair shows in both the returned
    // size and the bytes.
    for (unsigned char seed : {1, 2, 3}) {
        std::vector<unsigned char> sent = Pattern(10 + seed, seed);
        ASSERT_EQ(Device->ipc->Send(id, sent.data(), static_cast<long>(sent.size())),
                  static_cast<long>(sent.size()));
    }
    for (unsigned char seed : {1, 2, 3}) {
        std::vector<unsigned char> received(64);
        ASSERT_EQ(Device->ipc->Receive(id, received.data(), 64), 10 + seed);
        received.resize(10 + seed);
        EXPECT_EQ(received, Pattern(10 + seed, seed));
    }
}

TEST_F(IpcTest, EmptyQueueAnswersZeroAtOnce) {
    const long id = Create();
    unsigned char buffer[16];
    EXPECT_EQ(Device->ipc->Receive(id, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(log_.messages(), std::vector<std::string>{"Receive data Size err"});
    EXPECT_EQ(log_.online()[0].priority, ANDROID_LOG_ERROR);
}

TEST_F(IpcTest, MessageLongerThanTheBufferStaysQueued) {
    const long id = Create();
    std::vector<unsigned char> sent = Pattern(100, 9);
    ASSERT_EQ(Device->ipc->Send(id, sent.data(), 100), 100);
    std::vector<unsigned char> received(100);
    // One byte too small. The message must be neither cut to 99 bytes nor dropped, which the
    // full-size receive afterwards proves.
    EXPECT_EQ(Device->ipc->Receive(id, received.data(), 99), 0);
    EXPECT_EQ(log_.messages(), std::vector<std::string>{"Receive data Size err"});
    EXPECT_EQ(Device->ipc->Receive(id, received.data(), 100), 100);
    EXPECT_EQ(received, sent);
}

TEST_F(IpcTest, SizeLimits) {
    const long id = Create();
    // One byte more than the limit, so even the sizes expected to be refused are backed by real
    // memory.
    std::vector<unsigned char> data = Pattern(DEV_IPC_TEXT_MAX + 1, 3);
    struct Case {
        long size;
        long sent;  // 0 with "Send data Size err"
    };
    const Case cases[] = {
        {DEV_IPC_TEXT_MAX - 1, DEV_IPC_TEXT_MAX - 1},
        {DEV_IPC_TEXT_MAX, 0},
        {DEV_IPC_TEXT_MAX + 1, 0},
        {-1, 0},
        {0, 0},  // an empty message goes out; its size is 0
    };
    for (const Case& c : cases) {
        log_.clear();
        EXPECT_EQ(Device->ipc->Send(id, data.data(), c.size), c.sent) << c.size;
        // Both a refusal and an empty message return 0, so only the size tells which cases must
        // log.
        const bool refused = c.sent == 0 && c.size != 0;
        EXPECT_EQ(log_.count("Send data Size err"), refused ? 1u : 0u) << c.size;
    }
    std::vector<unsigned char> buffer(DEV_IPC_TEXT_MAX + 1);
    log_.clear();
    // Two messages are queued by now, the longest allowed and the empty one. These two refusals
    // must leave both in place for the reads below.
    EXPECT_EQ(Device->ipc->Receive(id, buffer.data(), DEV_IPC_TEXT_MAX), 0);
    EXPECT_EQ(Device->ipc->Receive(id, buffer.data(), -1), 0);
    EXPECT_EQ(log_.count("Receive data Size err"), 2u);
    EXPECT_EQ(Device->ipc->Receive(id, buffer.data(), DEV_IPC_TEXT_MAX - 1), DEV_IPC_TEXT_MAX - 1);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + DEV_IPC_TEXT_MAX - 1, buffer.begin()));
    EXPECT_EQ(Device->ipc->Receive(id, buffer.data(), 10), 0) << "the empty message";
    EXPECT_EQ(Device->ipc->Receive(id, buffer.data(), 10), 0) << "nothing left";
    // Two refused sizes plus the read of the drained queue make three. Reading the empty message
    // returns 0 too but must not log.
    EXPECT_EQ(log_.count("Receive data Size err"), 3u);
}

TEST_F(IpcTest, FullQueueFailsTheSendAtOnce) {
    const long id = Create();
    msqid_ds status;
    ASSERT_EQ(msgctl(static_cast<int>(id), IPC_STAT, &status), 0);
    // The first 150 bytes fit in 200, and a second 150 would make 300. Nobody reads the queue, so
    // a send that waited for room would hang the test. Starting from the IPC_STAT result keeps the
    // owner and mode, which IPC_SET also writes.
    status.msg_qbytes = 200;
    ASSERT_EQ(msgctl(static_cast<int>(id), IPC_SET, &status), 0);
    std::vector<unsigned char> data = Pattern(150, 1);
    EXPECT_EQ(Device->ipc->Send(id, data.data(), 150), 150);
    EXPECT_EQ(Device->ipc->Send(id, data.data(), 150), 0);
    EXPECT_EQ(log_.messages(), std::vector<std::string>{"Send data Size err"});
}

TEST_F(IpcTest, BadArgumentsAreRefusedInOrder) {
    const long id = Create();
    unsigned char byte[1] = {0};
    long zero = 0;
    long negative = -1;
    // The low 32 bits are all zero, so this checks the range of the full long before any narrowing
    // to int. It needs a long wider than 32 bits.
    long tooLarge = 1L << 40;
    struct Case {
        const char* what;
        std::function<long()> call;
        long result;
        const char* line;
    };
    // Calls with several bad arguments pin the order of the checks: data pointer, then size, then
    // id. Send(0, nullptr, DEV_IPC_TEXT_MAX) breaks all three and must report only the data.
    const Case cases[] = {
        {"Create null id", [&] { return Device->ipc->Create(nullptr, Key(1), DEV_TRACE("id")); },
         -1, "IPC id err"},
        {"Destroy null id", [&] { return Device->ipc->Destroy(nullptr); }, -1, "IPC id err"},
        {"Destroy id 0", [&] { return Device->ipc->Destroy(&zero); }, -1, "IPC id err"},
        {"Destroy id -1", [&] { return Device->ipc->Destroy(&negative); }, -1, "IPC id err"},
        {"Destroy id beyond int", [&] { return Device->ipc->Destroy(&tooLarge); }, -1,
         "IPC id err"},
        {"Send null data", [&] { return Device->ipc->Send(id, nullptr, 1); }, 0, "Send data err"},
        {"Send null data first", [&] { return Device->ipc->Send(0, nullptr, DEV_IPC_TEXT_MAX); }, 0,
         "Send data err"},
        {"Send size before id", [&] { return Device->ipc->Send(0, byte, DEV_IPC_TEXT_MAX); }, 0,
         "Send data Size err"},
        {"Send id 0", [&] { return Device->ipc->Send(0, byte, 1); }, 0, "IPC id err"},
        {"Send id -3", [&] { return Device->ipc->Send(-3, byte, 1); }, 0, "IPC id err"},
        {"Send id beyond int", [&] { return Device->ipc->Send(1L << 40, byte, 1); }, 0,
         "IPC id err"},
        {"Receive null buffer", [&] { return Device->ipc->Receive(id, nullptr, 1); }, 0,
         "Receive data err"},
        {"Receive null buffer first",
         [&] { return Device->ipc->Receive(0, nullptr, DEV_IPC_TEXT_MAX); }, 0, "Receive data err"},
        {"Receive size before id", [&] { return Device->ipc->Receive(0, byte, DEV_IPC_TEXT_MAX); },
         0, "Receive data Size err"},
        {"Receive id 0", [&] { return Device->ipc->Receive(0, byte, 1); }, 0, "IPC id err"},
        {"Receive id -3", [&] { return Device->ipc->Receive(-3, byte, 1); }, 0, "IPC id err"},
    };
    for (const Case& c : cases) {
        log_.clear();
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(log_.messages(), std::vector<std::string>{c.line}) << c.what;
    }
    // A refused Destroy leaves the caller's id as it was, unlike one that gets as far as the
    // removal.
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(negative, -1);
    EXPECT_EQ(tooLarge, 1L << 40);
    EXPECT_TRUE(QueueExists(id)) << "no refused call touched the queue";
}

TEST_F(IpcTest, DestroyTwice) {
    long id = Create();
    // Destroy overwrites id with -1, so a copy is needed to ask the kernel about the queue
    // afterwards.
    const long queue = id;
    EXPECT_EQ(Device->ipc->Destroy(&id), 0);
    EXPECT_EQ(id, -1);
    EXPECT_FALSE(QueueExists(queue));
    EXPECT_TRUE(log_.messages().empty());
    EXPECT_EQ(Device->ipc->Destroy(&id), -1);
    EXPECT_EQ(log_.messages(), std::vector<std::string>{"IPC id err"});
}

TEST_F(IpcTest, DestroyOfAQueueRemovedElsewhereFails) {
    long id = Create();
    ASSERT_EQ(msgctl(static_cast<int>(id), IPC_RMID, nullptr), 0);
    EXPECT_EQ(Device->ipc->Destroy(&id), -1);
    // The id is reset even though the removal failed, so a retry would be refused as a bad id.
    EXPECT_EQ(id, -1);
    EXPECT_EQ(log_.messages(), std::vector<std::string>{"IPC Destroy err"});
}

TEST_F(IpcTest, SameKeyOpensTheSameQueue) {
    const long first = Create(2);
    const long second = Create(2);
    EXPECT_EQ(first, second);
    std::vector<unsigned char> sent = Pattern(32, 5);
    ASSERT_EQ(Device->ipc->Send(first, sent.data(), 32), 32);
    std::vector<unsigned char> received(32);
    EXPECT_EQ(Device->ipc->Receive(second, received.data(), 32), 32);
    EXPECT_EQ(received, sent);
}

TEST_F(IpcTest, MessageCrossesToAnotherProcess) {
    const long key = Key(3);  // the child's own pid would make another key
    const long id = Create(3);
    std::vector<unsigned char> sent = Pattern(200, 11);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens the queue by its key, as a separate process would.
        long own = 0;
        bool ok = Device->ipc->Create(&own, key, DEV_TRACE("own")) == 0 && own == id &&
                  Device->ipc->Send(own, sent.data(), 200) == 200;
        // The child holds a copy of the fixture, and leaving normally could run TearDown and
        // remove the queue before the parent reads it. Its result travels in the exit code because
        // a failed expectation here wouldn't reach the parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waiting first guarantees the message is queued, since Receive answers 0 at once on an empty
    // queue.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::vector<unsigned char> received(200);
    EXPECT_EQ(Device->ipc->Receive(id, received.data(), 200), 200);
    EXPECT_EQ(received, sent);
}

// The first queue of an IPC namespace gets identifier 0, which send, receive
// and destroy refuse; a fresh namespace on a thread of its own shows it.
TEST(IpcNamespaceTest, FirstQueueOfANamespaceIsUsable) {
    bool isolated = false;
    int unshareError = 0;
    long id = 0;
    // -2 is neither the 0 of success nor the -1 of failure, so it shows a call that never ran.
    long created = -2;
    long sent = 0;
    long received = 0;
    long destroyed = -2;
    std::thread worker([&] {
        // unshare moves only the calling thread, so the rest of the process keeps its namespace.
        // The new one starts without queues, which is why a fixed key can't clash.
        if (unshare(CLONE_NEWIPC) != 0) {
            // errno belongs to the thread, so it must be copied out before the worker ends.
            unshareError = errno;
            return;
        }
        isolated = true;
        created = Device->ipc->Create(&id, 0x51, DEV_TRACE("id"));
        unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        unsigned char buffer[8] = {};
        sent = Device->ipc->Send(id, data, 8);
        received = Device->ipc->Receive(id, buffer, 8);
        // Folds a content mismatch into the size, so the single check for 8 below covers both.
        if (memcmp(data, buffer, 8) != 0) received = -1;
        destroyed = Device->ipc->Destroy(&id);
    });
    // The worker writes plain locals, which may be read only after the join. The skip also has to
    // happen here, as it returns from the function it is in.
    worker.join();
    if (!isolated) GTEST_SKIP() << "no private IPC namespace here: " << strerror(unshareError);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(sent, 8);
    EXPECT_EQ(received, 8);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(id, -1);
}

}  // namespace
