// The instances a library has handed out, so that a stale, foreign or released
// handle is refused instead of dereferenced.
#pragma once

#include <mutex>
#include <unordered_set>

namespace voalgo {

template <typename Instance>
class HandleRegistry {
public:
    void Add(Instance* instance) {
        std::lock_guard<std::mutex> lock(mMutex);
        mLive.insert(instance);
    }
    // The live instance behind handle, or null.
    Instance* Find(void* handle) const {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mLive.find(static_cast<Instance*>(handle));
        return it == mLive.end() ? nullptr : *it;
    }
    // Forgets handle; true when it was live.
    bool Remove(void* handle) {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLive.erase(static_cast<Instance*>(handle)) != 0;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLive.size();
    }

private:
    mutable std::mutex mMutex;
    std::unordered_set<Instance*> mLive;
};

}  // namespace voalgo
