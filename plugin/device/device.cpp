/*
 * Starts and stops the whole runtime and defines the table through which callers reach each
 * module. Starts are counted: the first one brings the modules up in a fixed order, and the stop
 * that returns the count to zero takes them down in reverse, with the log up first and down last.
 * A base timer watches each of these two passes and prints the working thread's stack if the pass
 * takes too long. A setting decides whether start and stop are serialised by a lock.
 */
#include "device.h"

#include <pthread.h>
#include <stdint.h>

#include <atomic>

namespace {

// The watchdog only reports; a pass that runs past this time is neither aborted nor retried.
constexpr unsigned long kWatchdogMs = 2000;

pthread_mutex_t gDeviceLock = PTHREAD_MUTEX_INITIALIZER;
// Plain integer guarded by gDeviceLock; with the lock setting off, callers must not start and stop
// from several threads at once.
uint32_t gInitCount = 0;
std::atomic<uint8_t> gInitialised{0};
// The thread running the start or the stop, for the watchdog's stack print.
std::atomic<uint32_t> gPid{0};
std::atomic<uint32_t> gTid{0};
// Zero in either watchdog id means no timer exists, which is what StopWatchdog tests.
long gWatchdogInit = 0;
long gWatchdogDeinit = 0;

void Dev_Timer_handler_init(void*) {
    DEV_LOGW("[-------------------------------------DEVICE INIT TIME OUT REPORT START  "
             "--------------------------------------]");
    Device->system->ShowStack(gPid.load(std::memory_order_relaxed),
                              gTid.load(std::memory_order_relaxed));
    DEV_LOGW("[-------------------------------------DEVICE INIT TIME OUT REPORT END    "
             "--------------------------------------]");
}

void Dev_Timer_handler_deinit(void*) {
    DEV_LOGW("[-------------------------------------DEVICE DEINIT TIME OUT REPORT START  "
             "------------------------------------]");
    Device->system->ShowStack(gPid.load(std::memory_order_relaxed),
                              gTid.load(std::memory_order_relaxed));
    DEV_LOGW("[-------------------------------------DEVICE DEINIT TIME OUT REPORT END    "
             "------------------------------------]");
}

// Must run before StartWatchdog, so that the handler finds the ids of the thread doing this pass
// and not those of an earlier one.
void RememberCaller() {
    gPid.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
    gTid.store(static_cast<uint32_t>(DevSystem_Tid()), std::memory_order_relaxed);
}

// The watchdog is optional: if the timer can't be created, the start or stop goes on without it.
void StartWatchdog(long* id, DevTimer_BaseHandler handler) {
    if (Device->timer->CreateBase(id, handler) == 0) Device->timer->StartBase(*id, kWatchdogMs);
}

// Clearing the id at the end keeps a second call from destroying the same handle twice.
void StopWatchdog(long* id) {
    if (*id == 0) return;
    Device->timer->StopBase(*id);
    Device->timer->DestroyBase(*id);
    *id = 0;
}

// Modules of later builds may still be missing from the table.
template <class Table>
void StartModule(const Table* table) {
    // The module's return value is dropped, so a module that fails to start doesn't hold back
    // those after it.
    if (table != nullptr && table->Init != nullptr) table->Init();
}

template <class Table>
void StopModule(const Table* table) {
    if (table != nullptr && table->Deinit != nullptr) table->Deinit();
}

// The lock decision is taken once, so a start that switches the setting
// neither leaves the lock held nor releases one it did not take.
class DeviceLock {
public:
    // This reads the setting before the settings module's Init has run, so settings must be
    // readable from the outset. The mutex is not recursive: with the lock on, a module's Init or
    // Deinit must not call device_Init or device_Deinit.
    DeviceLock() : mLocked(DevSettings_Int(DEV_SETTINGS_SDK_PTHREAD_SUPPORT) == 1) {
        if (mLocked) pthread_mutex_lock(&gDeviceLock);
    }
    ~DeviceLock() {
        if (mLocked) pthread_mutex_unlock(&gDeviceLock);
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    const bool mLocked;
};

}  // namespace

void device_Init() {
    DeviceLock lock;
    // Only the first start does the work, but each call counts. Two starts and two stops take the
    // count through 1, 2, 1, 0, and the modules stop at the last step.
    if (gInitCount == 0 && gInitialised.load() == 0) {
        RememberCaller();
        StartWatchdog(&gWatchdogInit, Dev_Timer_handler_init);
        // The log comes up ahead of the modules so that the version line and their own messages
        // can be written.
        Device->log->Init();
        const __DEV_SETTINGS_ITEM* settings = DevSettings_getter();
        DEV_LOGI("DEVICE [%s] VERSION[%s] RELEASE[%d] INIT",
                 settings[DEV_SETTINGS_SDK_PROJECT_NAME].value.s,
                 settings[DEV_SETTINGS_SDK_PROJECT_VERSION].value.s,
                 settings[DEV_SETTINGS_SDK_PROJECT_RELEASE].value.i);
        StartModule(Device->settings);
        StartModule(Device->mutex);
        StartModule(Device->semaphore);
        StartModule(Device->pthread);
        StartModule(Device->msg);
        StartModule(Device->queue);
        StartModule(Device->timer);
        StartModule(Device->detector);
        StartModule(Device->pthreadPool);
        StartModule(Device->memoryPool);
        StartModule(Device->libPool);
        StartModule(Device->image);
        StartModule(Device->test);
        StopWatchdog(&gWatchdogInit);
        // Set only after the last module has started, so device_Handler does nothing while the
        // start is still under way.
        gInitialised.store(1);
    }
    gInitCount++;
}

void device_Handler() {
    // The acquire load pairs with the store at the end of device_Init, so a thread that sees 1
    // also sees what the modules set up.
    if (gInitialised.load(std::memory_order_acquire) != 0) Device->test->Handler();
}

void device_Deinit() {
    DeviceLock lock;
    // A stop without a start is a caller error; it must not wrap the count.
    if (gInitCount == 0) return;
    gInitCount--;
    if (gInitialised.load() != 0 && gInitCount == 0) {
        RememberCaller();
        StartWatchdog(&gWatchdogDeinit, Dev_Timer_handler_deinit);
        const __DEV_SETTINGS_ITEM* settings = DevSettings_getter();
        DEV_LOGI("DEVICE [%s] VERSION[%s] RELEASE[%d] DEINIT",
                 settings[DEV_SETTINGS_SDK_PROJECT_NAME].value.s,
                 settings[DEV_SETTINGS_SDK_PROJECT_VERSION].value.s,
                 settings[DEV_SETTINGS_SDK_PROJECT_RELEASE].value.i);
        // Keep this list the exact reverse of the one in device_Init, so that a module stops
        // before those started ahead of it.
        StopModule(Device->test);
        StopModule(Device->image);
        StopModule(Device->libPool);
        StopModule(Device->memoryPool);
        StopModule(Device->pthreadPool);
        StopModule(Device->detector);
        StopModule(Device->timer);
        StopModule(Device->queue);
        StopModule(Device->msg);
        StopModule(Device->pthread);
        StopModule(Device->semaphore);
        StopModule(Device->mutex);
        StopModule(Device->settings);
        Device->log->Deinit();
        // The watchdog is released last, after the timer module and the log have stopped, so a
        // hang in any of those steps is still covered.
        StopWatchdog(&gWatchdogDeinit);
        gInitCount = 0;
        gInitialised.store(0);
    }
}

// Slots of modules not built yet stay null; the start and stop skip them.
static const __DEVICE m_device = {
    device_Init,
    device_Handler,
    device_Deinit,
    &m_dev_log,
    &m_dev_test,
    &m_dev_system,
    &m_dev_time,
    &m_dev_file,
    &m_dev_image,
    &m_dev_detector,
    &m_dev_pthread,
    &m_dev_mutex,
    &m_dev_semaphore,
    &m_dev_msg,
    &m_dev_queue,
    &m_dev_pthreadPool,
    &m_dev_memoryPool,
    &m_dev_verified,
    &m_dev_timer,
    &m_dev_ipc,
    &m_dev_socket,
    &m_dev_settings,
    &m_dev_libPool,
};

// The pointer is set by constant initialisation, but the modules behind it are usable only as far
// as they work before device_Init.
const __DEVICE* Device = &m_device;
