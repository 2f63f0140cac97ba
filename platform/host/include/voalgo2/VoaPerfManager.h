// CPU boost locks of the host. On a desktop the boost is simulated: every
// acquire and release is recorded so that tests can see what a plugin held.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace voalgo2 {

enum Perf_Lock_Algo {
    PERF_LOCK_ALGO_NONE = 0,
    PERF_LOCK_ALGO_CAPTURE = 1,
    PERF_LOCK_ALGO_PREVIEW = 2,
};

class VoaPerfLock {
public:
    // Boost for ms milliseconds or until released.
    void AcquirePerfLock(unsigned int ms);
    void VoAlgoAcquirePerfLock(unsigned int ms, Perf_Lock_Algo algo);
    void ReleasePerfLock();
    // Frees the lock; the pointer is invalid afterwards.
    void Destory();

private:
    friend class VoaPerfManager;
    VoaPerfLock() = default;
    ~VoaPerfLock() = default;
};

class VoaPerfManager {
public:
    static VoaPerfManager* getInstance();

    // A new lock, or null (when a test asked creation to fail).
    VoaPerfLock* CreatePerfLock();

    // Simulation controls and record, for tests and tools.
    void setCreateFails(bool fails);
    // Events in order: "create", "acquire <ms>", "acquire <ms> algo <n>", "release", "destroy".
    std::vector<std::string> events() const;
    void clearEvents();
    // Locks created and not yet destroyed.
    int liveLocks() const;

    void record(const std::string& event, int liveDelta);

private:
    VoaPerfManager() = default;
    mutable std::mutex mMutex;
    bool mCreateFails = false;
    int mLive = 0;
    std::vector<std::string> mEvents;
};

}  // namespace voalgo2
