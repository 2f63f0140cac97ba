// The runtime's start and stop order over every module, and a stop with an
// object left in every registry.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <type_traits>
#include <vector>

#include "device.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "sysroot.h"

using namespace capbokeh_test;

namespace {

// Shared at namespace scope because the recording functions are lambdas without captures, as plain
// function pointers require, and so can reach only globals.
std::vector<std::string> gEvents;
// The real table, to which each recorder forwards. It must be set before the first
// RECORDING_TABLE, which copies a module table through it.
const __DEVICE* gOriginal = nullptr;

// Drops the pointer and then the const from a slot's type, so that a writable copy of the table
// can be declared.
template <class Table>
using TableOf = std::remove_cv_t<std::remove_pointer_t<Table>>;

// A copy of each module table whose Init and Deinit note the call, then run the module's own.
#define RECORDING_TABLE(slot)                                                          \
    TableOf<decltype(__DEVICE::slot)> slot##Recording = [] {                           \
        TableOf<decltype(__DEVICE::slot)> table = *gOriginal->slot;                    \
        table.Init = [] {                                                              \
            gEvents.push_back("Init " #slot);                                          \
            return gOriginal->slot->Init();                                            \
        };                                                                             \
        table.Deinit = [] {                                                            \
            gEvents.push_back("Deinit " #slot);                                        \
            return gOriginal->slot->Deinit();                                          \
        };                                                                             \
        return table;                                                                  \
    }()

// Runs a real start and stop through a copy of the Device table whose modules note their calls
// before forwarding them. The modules therefore do their normal work, and only the order of the
// notes is compared.
TEST(DeviceOrderTest, ModulesStartInOrderAndStopInReverseWithLogLast) {
    TempSysroot sysroot;
    gOriginal = Device;
    RECORDING_TABLE(log);
    RECORDING_TABLE(test);
    RECORDING_TABLE(image);
    RECORDING_TABLE(detector);
    RECORDING_TABLE(pthread);
    RECORDING_TABLE(mutex);
    RECORDING_TABLE(semaphore);
    RECORDING_TABLE(msg);
    RECORDING_TABLE(queue);
    RECORDING_TABLE(pthreadPool);
    RECORDING_TABLE(memoryPool);
    RECORDING_TABLE(timer);
    RECORDING_TABLE(socket);
    RECORDING_TABLE(settings);
    RECORDING_TABLE(libPool);
    // Only Init is replaced here; Deinit stays the module's own. The expected lists name neither
    // ipc nor socket, so a start that ran either one would fail the comparison.
    TableOf<decltype(__DEVICE::ipc)> ipcRecording = *gOriginal->ipc;
    ipcRecording.Init = [] {
        gEvents.push_back("Init ipc");
        return gOriginal->ipc->Init();
    };
    // Copying the whole table first keeps the entries that are not replaced below.
    __DEVICE table = *gOriginal;
    table.log = &logRecording;
    table.test = &testRecording;
    table.image = &imageRecording;
    table.detector = &detectorRecording;
    table.pthread = &pthreadRecording;
    table.mutex = &mutexRecording;
    table.semaphore = &semaphoreRecording;
    table.msg = &msgRecording;
    table.queue = &queueRecording;
    table.pthreadPool = &pthreadPoolRecording;
    table.memoryPool = &memoryPoolRecording;
    table.timer = &timerRecording;
    table.ipc = &ipcRecording;
    table.socket = &socketRecording;
    table.settings = &settingsRecording;
    table.libPool = &libPoolRecording;

    gEvents.clear();
    // Init and Deinit have to run while the recording table is installed, otherwise the calls
    // would go to the real modules unrecorded.
    Device = &table;
    Device->Init();
    // Copied out because the same list is emptied and reused for the stop.
    const std::vector<std::string> started = gEvents;
    gEvents.clear();
    Device->Deinit();
    const std::vector<std::string> stopped = gEvents;
    // The recording tables are locals of this test, so Device must point back at the original
    // before they go out of scope.
    Device = gOriginal;

    EXPECT_EQ(started, (std::vector<std::string>{
                           "Init log", "Init settings", "Init mutex", "Init semaphore",
                           "Init pthread", "Init msg", "Init queue", "Init timer",
                           "Init detector", "Init pthreadPool", "Init memoryPool",
                           "Init libPool", "Init image", "Init test"}));
    // The exact mirror of the start: log comes up first and goes down last, and so is running
    // around all the other modules.
    EXPECT_EQ(stopped, (std::vector<std::string>{
                           "Deinit test", "Deinit image", "Deinit libPool",
                           "Deinit memoryPool", "Deinit pthreadPool", "Deinit detector",
                           "Deinit timer", "Deinit queue", "Deinit msg", "Deinit pthread",
                           "Deinit semaphore", "Deinit mutex", "Deinit settings",
                           "Deinit log"}));
}

void IgnoreTimer(long, void*) {}
void* QuickThread(void*) { return nullptr; }

// Registries keep the address of each creator's id variable: these outlive the test.
long gMutexId, gSemaphoreId, gMsgId, gQueueId, gTimerId, gDetectorId, gThreadId;
DevImageBuf gImage;

// Leaves one object in each of nine registries, stops the runtime, and looks for each object's
// trace name in the reports. A second, empty run then shows that the stop cleared them.
TEST(DeviceOrderTest, StopReportsWhatEveryRegistryStillHoldsAndReleasesIt) {
    TempSysroot sysroot;
    Device->Init();
    ASSERT_EQ(Device->mutex->Create(&gMutexId, DEV_TRACE("gMutexId")), 0);
    ASSERT_EQ(Device->semaphore->Create(&gSemaphoreId, DEV_TRACE("gSemaphoreId")), 0);
    ASSERT_EQ(Device->msg->Create(&gMsgId, MSG_TYPE_NONE, 4, DEV_TRACE("gMsgId")), 0);
    ASSERT_EQ(Device->queue->Create(&gQueueId, 4096, DEV_TRACE("gQueueId")), 0);
    ASSERT_EQ(Device->timer->Create(&gTimerId, IgnoreTimer, nullptr, DEV_TRACE("gTimerId")), 0);
    ASSERT_EQ(Device->detector->Create(&gDetectorId, DEV_TRACE("gDetectorId")), 0);
    ASSERT_EQ(Device->pthread->Create(&gThreadId, QuickThread, nullptr, DEV_TRACE("gThreadId")), 0);
    // The registry neither stops nor joins threads: join it here, the record stays.
    ASSERT_EQ(Device->pthread->Join(gThreadId, nullptr), 0);
    // A block has no id variable, so the trace name "leftBlock" is what identifies it in the
    // report.
    void* block = Device->memoryPool->Malloc(1000, DEV_TRACE("leftBlock"));
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(Device->image->Alloc(&gImage, 64, 64, 64, 64, 0, DEV_IMAGE_FORMAT_YUV420NV12,
                                   DEV_TRACE("gImage")),
              0);

    const std::vector<std::string> reports = StopAndCollectLeaks();
    // Matches the name anywhere in a line, so the test does not depend on the rest of the report's
    // wording.
    auto reported = [&](const std::string& name) {
        for (const std::string& line : reports) {
            if (line.find(name) != std::string::npos) return true;
        }
        return false;
    };
    for (const char* name : {"gMutexId", "gSemaphoreId", "gMsgId", "gQueueId", "gTimerId",
                             "gDetectorId", "gThreadId", "leftBlock", "gImage"}) {
        // EXPECT instead of ASSERT lets the loop go on and list every missing name in one run.
        EXPECT_TRUE(reported(name)) << name << " was not reported at the stop";
    }

    // Started again, the registries hold nothing of the earlier run.
    Device->Init();
    // Nothing is created in this second run, so any line here would be left over from the first.
    EXPECT_TRUE(StopAndCollectLeaks().empty());
}

// Looks the symbols up by unmangled name, as a loader using dlsym would. A function that lost its
// C linkage would be exported under a mangled name and not be found.
TEST(DeviceOrderTest, TablesAndVariablesAreExportedUnderTheirPlainNames) {
    // RTLD_NOLOAD does not load anything: it returns a handle only if the plugin is already in the
    // process, and null otherwise.
    void* plugin = dlopen(CAPBOKEH_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(plugin, nullptr);
    for (const char* name :
         {"Device", "m_DEV_LOG_level", "m_DEV_LOG_group", "m_dev_log", "m_dev_test",
          "m_dev_system", "m_dev_time", "m_dev_file", "m_dev_image", "m_dev_detector",
          "m_dev_pthread", "m_dev_mutex", "m_dev_semaphore", "m_dev_msg", "m_dev_queue",
          "m_dev_pthreadPool", "m_dev_memoryPool", "m_dev_verified", "m_dev_timer",
          "m_dev_ipc", "m_dev_socket", "m_dev_settings", "m_dev_libPool", "connect", "Entry"}) {
        EXPECT_NE(dlsym(plugin, name), nullptr) << name;
    }
    // The dlopen above added a reference even without loading, and this gives it back.
    dlclose(plugin);
}

}  // namespace
