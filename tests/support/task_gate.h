// A gate that threads or tasks arrive at and wait behind until the test opens
// it; the test waits for arrivals and departures instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace capbokeh_test {

class TaskGate {
  public:
    TaskGate() = default;
    TaskGate(const TaskGate&) = delete;
    TaskGate& operator=(const TaskGate&) = delete;

    // A test that stops early must not leave threads blocked on a gate that goes away.
    ~TaskGate() {
        std::unique_lock<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mWaiting == 0; });
    }

    // Counts an arrival and blocks until the gate is open.
    void Enter() {
        std::unique_lock<std::mutex> lock(mMutex);
        mArrivals++;
        mWaiting++;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mOpen; });
        mWaiting--;
        mChanged.notify_all();
    }

    // Counts a departure; the last thing a thread does with the gate.
    void Leave() {
        std::lock_guard<std::mutex> lock(mMutex);
        mDepartures++;
        mChanged.notify_all();
    }

    void Open() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

    bool WaitArrivals(size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mArrivals >= n; });
    }

    bool WaitDepartures(size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mDepartures >= n; });
    }

    size_t arrivals() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mArrivals;
    }

    size_t departures() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDepartures;
    }

  private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = false;
    size_t mArrivals = 0;
    size_t mDepartures = 0;
    size_t mWaiting = 0;
};

}  // namespace capbokeh_test
