/*
 * Pins down the answers of the socket module, which are fixed apart from a flag that Init sets and
 * Deinit clears. Calls are listed as SocketCase rows, and ExpectAnswers runs each one and compares
 * its result and log output. FixedCases holds the rows that must hold in both states, and the
 * tests append the Register and Connect rows, whose answers change with the flag.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device.h"
#include "log_capture.h"
#include "runtime_fixture.h"

using namespace capbokeh_test;

namespace {

// The module's flag is process-wide: every test leaves it clear.
class SocketTest : public ::testing::Test {
  protected:
    void TearDown() override { Device->socket->Deinit(); }
};

// The call is stored as a function so that it runs inside ExpectAnswers, under the flag state and
// log capture of that moment.
struct SocketCase {
    const char* what;
    std::function<long()> call;
    long result;
    bool logs;  // "SOCKET ERR"
};

void ExpectAnswers(const std::vector<SocketCase>& cases, const char* state) {
    for (const SocketCase& c : cases) {
        // A fresh capture for each row keeps one row's message from counting against the next.
        LogCapture log;
        EXPECT_EQ(c.call(), c.result) << c.what << " " << state;
        std::vector<std::string> expected;
        if (c.logs) expected.push_back("SOCKET ERR");
        EXPECT_EQ(log.messages(), expected) << c.what << " " << state;
        // If the expected line is missing, the comparison above has already failed; the empty
        // check keeps the index below in range.
        if (c.logs && !log.online().empty()) {
            EXPECT_EQ(log.online()[0].priority, ANDROID_LOG_ERROR) << c.what;
        }
    }
}

// These are globals so that the lambdas in the tables can use them without capturing anything.
int gSocket = 3;
unsigned char gBytes[4] = {1, 2, 3, 4};
unsigned char gAddress[4] = {127, 0, 0, 1};

void Callback(int, int) {}

long Connect(int* socket, unsigned char* address) {
    return Device->socket->Connect(socket, address, 80, 8080, 1, DEV_TRACE("socket"));
}

// The answers that do not depend on the flag.
std::vector<SocketCase> FixedCases() {
    // A negative number logs an error, but the results differ: Close returns -1, while Send and
    // Recv still return 0. Zero is accepted as a socket number. Status answers -1 silently, and
    // Send takes a null buffer with length -5 without complaint.
    return {
        {"Handler", [] { return Device->socket->Handler(); }, 0, false},
        {"Close 0", [] { return Device->socket->Close(0); }, 0, false},
        {"Close 7", [] { return Device->socket->Close(7); }, 0, false},
        {"Close -1", [] { return Device->socket->Close(-1); }, -1, true},
        {"Status", [] { return Device->socket->Status(&gSocket); }, -1, false},
        {"Status null", [] { return Device->socket->Status(nullptr); }, -1, false},
        {"Send", [] { return Device->socket->Send(gSocket, gBytes, 4); }, 0, false},
        {"Send -1", [] { return Device->socket->Send(-1, gBytes, 4); }, 0, true},
        {"Send null", [] { return Device->socket->Send(gSocket, nullptr, -5); }, 0, false},
        {"Recv", [] { return Device->socket->Recv(gSocket, gBytes, 4); }, 0, false},
        {"Recv -2", [] { return Device->socket->Recv(-2, gBytes, 4); }, 0, true},
        {"Keeplive", [] { return DevSocket_Keeplive(gSocket); }, 0, false},
    };
}

TEST_F(SocketTest, AnswersWithTheFlagClear) {
    std::vector<SocketCase> cases = FixedCases();
    cases.push_back(
        {"Register", [] { return Device->socket->Register(&gSocket, Callback); }, -1, true});
    cases.push_back({"Connect", [] { return Connect(&gSocket, gAddress); }, -1, true});
    cases.push_back({"Connect null", [] { return Connect(nullptr, nullptr); }, -1, true});
    ExpectAnswers(cases, "flag clear");
}

TEST_F(SocketTest, AnswersWithTheFlagSet) {
    EXPECT_EQ(Device->socket->Init(), 0);
    std::vector<SocketCase> cases = FixedCases();
    cases.push_back(
        {"Register", [] { return Device->socket->Register(&gSocket, Callback); }, 0, false});
    // With the flag set, Register does not look at its arguments: nulls succeed as well.
    cases.push_back(
        {"Register null", [] { return Device->socket->Register(nullptr, nullptr); }, 0, false});
    // Connect returns -1 in both states; the flag just decides whether an error is logged.
    cases.push_back({"Connect", [] { return Connect(&gSocket, gAddress); }, -1, false});
    cases.push_back({"Connect null", [] { return Connect(nullptr, nullptr); }, -1, false});
    ExpectAnswers(cases, "flag set");

    EXPECT_EQ(Device->socket->Deinit(), 0);
    ExpectAnswers({{"Register after Deinit",
                    [] { return Device->socket->Register(&gSocket, Callback); }, -1, true}},
                  "flag cleared");
}

TEST_F(SocketTest, ConnectNeverLeavesTheSocketChanged) {
    Device->socket->Init();
    // Connect receives a pointer and could write through it, so the value is checked after the
    // failure.
    int socket = 12;
    EXPECT_EQ(Connect(&socket, gAddress), -1);
    EXPECT_EQ(socket, 12);
}

TEST_F(SocketTest, ProcessHooksDoNothing) {
    LogCapture log;
    // At verbose level even the lowest-priority message would reach the capture.
    LogLevelScope verbose(DEV_LOG_VERBOSE);
    proc_main_device(0);
    proc_main_task(1);
    EXPECT_TRUE(log.messages().empty());
}

class SocketRuntimeTest : public RuntimeTest {};

// The device table starts neither ipc nor socket.
TEST_F(SocketRuntimeTest, RuntimeStartLeavesTheSocketFlagClear) {
    // Register serves as the probe here, as it fails and logs when the flag is clear.
    EXPECT_EQ(Device->socket->Register(&gSocket, Callback), -1);
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"SOCKET ERR"});
}

}  // namespace
