// Holds a CPU boost from the host for as long as the holder lives.
#pragma once

#include <android/log.h>
#include <voalgo2/VoaPerfManager.h>
#include <vodebug/VoDebug.h>

#include "device.h"

// Reports go to the host log: logcat under the runtime's tag, and the host's
// system log when its debug mask asks for it.
#define PERF_LOCK_REPORT(priority, letter, fmt, ...)                                          \
    do {                                                                                      \
        if (vodebug::gVoCamLogLevel <= (priority) && (vodebug::gVoCamLogGroup & 1) != 0) {    \
            __android_log_print((priority), DevSettings_Tag(), "%s %s:%d %s() " fmt,          \
                                vodebug::Log::voaGroupToString(1),                            \
                                vodebug::Log::getFileName(__FILE__), __LINE__, __func__,      \
                                ##__VA_ARGS__);                                               \
        }                                                                                     \
        if ((vodebug::gVoCamLogGroup & 1) != 0 && vodebug::gVoCamDebugMask > 0) {             \
            vodebug::Log::logSystem(1, (letter), __FILE__, __func__, __LINE__, fmt,           \
                                    ##__VA_ARGS__);                                           \
        }                                                                                     \
    } while (0)

namespace voalgo2 {

// The constructor acquires and the destructor releases, so the scope of the object bounds the
// boost. Both cope with a lock that could not be created, which lets the caller carry on without a
// boost.
class PluginPerfLockManager {
public:
    PluginPerfLockManager(unsigned int milliseconds, Perf_Lock_Algo algo)
        : mPerfLock(VoaPerfManager::getInstance()->CreatePerfLock()) {
        // No status reaches the caller here; the report is the only sign. The member stays null
        // and the destructor then does nothing.
        if (mPerfLock == nullptr) {
            PERF_LOCK_REPORT(ANDROID_LOG_ERROR, "E", "VoaPerfLock create fail");
            return;
        }
        // Algo 0 selects the plain call: 200 ms with algo 0 ends in AcquirePerfLock(200). Other
        // values are passed on with the time.
        if (algo != 0) {
            mPerfLock->VoAlgoAcquirePerfLock(milliseconds, algo);
            PERF_LOCK_REPORT(ANDROID_LOG_INFO, "I",
                             "PluginPerfLockManager  VoAcquirePerfLock for Algo, boost cpu %d ms",
                             static_cast<int>(milliseconds));
        } else {
            mPerfLock->AcquirePerfLock(milliseconds);
            PERF_LOCK_REPORT(ANDROID_LOG_INFO, "I",
                             "PluginPerfLockManager  AcquirePerfLock, boost cpu %d ms",
                             static_cast<int>(milliseconds));
        }
    }

    ~PluginPerfLockManager() {
        if (mPerfLock == nullptr) return;
        // Release has to come first, because Destory deletes the lock and the pointer is dead
        // after it.
        mPerfLock->ReleasePerfLock();
        mPerfLock->Destory();
        mPerfLock = nullptr;
        PERF_LOCK_REPORT(ANDROID_LOG_INFO, "I", "PluginPerfLockManager  ReleasePerfLock");
    }

    // A copy would hold the same pointer, and the second destructor would release and destroy a
    // lock that is already gone.
    PluginPerfLockManager(const PluginPerfLockManager&) = delete;
    PluginPerfLockManager& operator=(const PluginPerfLockManager&) = delete;

private:
    // Owned from creation until Destory; null when creation failed.
    VoaPerfLock* mPerfLock;
};

}  // namespace voalgo2
