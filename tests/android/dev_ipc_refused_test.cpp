// The IPC module as the phone builds it: the platform refuses System V
// message queues, and every operation answers with its error line.
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dev_ipc.h"
#include "log_capture.h"

using namespace capbokeh_test;

namespace {

TEST(IpcRefusedTest, EveryOperationFailsWithItsErrorLine) {
    unsigned char data[100] = {1, 2, 3};
    struct Case {
        const char* operation;
        long (*call)(unsigned char*);
        long result;
        const char* line;
    };
    const Case cases[] = {
        {"create",
         [](unsigned char*) {
             long id = 0;
             const long result = DevIpc_Create(&id, 0x4321, __FILE__, __LINE__, 0, 0, "id");
             return id == 0 ? result : 99;  // a refused create leaves the id alone
         },
         -1, "IPC Create id err-1"},
        {"destroy",
         [](unsigned char*) {
             long id = 5;
             const long result = DevIpc_Destroy(&id);
             return id == -1 ? result : 99;  // the id is given up all the same
         },
         -1, "IPC Destroy err"},
        {"send", [](unsigned char* bytes) { return DevIpc_Send(5, bytes, 100); }, 0,
         "Send data Size err"},
        {"receive", [](unsigned char* bytes) { return DevIpc_Receive(5, bytes, 100); }, 0,
         "Receive data Size err"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(c.call(data), c.result) << c.operation;
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.line}) << c.operation;
        ASSERT_EQ(log.online().size(), 1u) << c.operation;
        EXPECT_EQ(log.online()[0].priority, ANDROID_LOG_ERROR) << c.operation;
    }
}

// The argument checks come first, as on any platform.
TEST(IpcRefusedTest, ArgumentChecksStillComeFirst) {
    unsigned char data[8] = {};
    LogCapture log;
    EXPECT_EQ(DevIpc_Create(nullptr, 1, __FILE__, __LINE__, 0, 0, "id"), -1);
    EXPECT_EQ(DevIpc_Send(0, data, 8), 0);
    EXPECT_EQ(DevIpc_Receive(5, nullptr, 8), 0);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"IPC id err", "IPC id err", "Receive data err"}));
}

}  // namespace
