/*
 * Records performance-lock calls as text events and keeps a running count of live locks; no boost
 * is requested here. The lock methods report to one shared manager through record(), which appends
 * the event and adjusts the count under a single mutex.
 */
#include <voalgo2/VoaPerfManager.h>

namespace voalgo2 {

void VoaPerfLock::AcquirePerfLock(unsigned int ms) {
    VoaPerfManager::getInstance()->record("acquire " + std::to_string(ms), 0);
}

void VoaPerfLock::VoAlgoAcquirePerfLock(unsigned int ms, Perf_Lock_Algo algo) {
    VoaPerfManager::getInstance()->record(
        "acquire " + std::to_string(ms) + " algo " + std::to_string(static_cast<int>(algo)), 0);
}

void VoaPerfLock::ReleasePerfLock() { VoaPerfManager::getInstance()->record("release", 0); }

void VoaPerfLock::Destory() {
    VoaPerfManager::getInstance()->record("destroy", -1);
    // The object frees itself, so it must come from new, as in CreatePerfLock, and must not be
    // touched afterwards.
    delete this;
}

VoaPerfManager* VoaPerfManager::getInstance() {
    static VoaPerfManager* instance = new VoaPerfManager();
    return instance;
}

VoaPerfLock* VoaPerfManager::CreatePerfLock() {
    {
        // The inner scope drops the mutex before record() takes it again; std::mutex is not
        // recursive, so holding it would deadlock.
        std::lock_guard<std::mutex> lock(mMutex);
        if (mCreateFails) return nullptr;
    }
    record("create", 1);
    return new VoaPerfLock();
}

void VoaPerfManager::setCreateFails(bool fails) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCreateFails = fails;
}

std::vector<std::string> VoaPerfManager::events() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
}

void VoaPerfManager::clearEvents() {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.clear();
}

int VoaPerfManager::liveLocks() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLive;
}

void VoaPerfManager::record(const std::string& event, int liveDelta) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back(event);
    mLive += liveDelta;
}

}  // namespace voalgo2
