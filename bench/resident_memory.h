// The process's resident size, read from /proc, and a sampler that keeps its
// peak while a piece of work runs (short-lived work areas count too).
// HeldKiB first hands the allocator's free memory back to the system, so that
// what one benchmark freed does not hide what the next one allocates.
#pragma once

#include <malloc.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace bench {

inline long ResidentKiB() {
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    long size = 0, resident = 0;
    const int read = fscanf(statm, "%ld %ld", &size, &resident);
    fclose(statm);
    return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

inline long HeldKiB() {
    malloc_trim(0);
    return ResidentKiB();
}

class ResidentPeak {
public:
    ResidentPeak() : mPeak(ResidentKiB()), mSampler([this] { Sample(); }) {}
    ~ResidentPeak() { Stop(); }

    // Stops sampling and returns the largest resident size seen, in KiB.
    long Stop() {
        if (mSampler.joinable()) {
            mStop = true;
            mSampler.join();
            Keep(ResidentKiB());
        }
        return mPeak;
    }

private:
    void Sample() {
        while (!mStop) {
            Keep(ResidentKiB());
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    void Keep(long kib) { mPeak = std::max(mPeak.load(), kib); }

    std::atomic<long> mPeak;
    std::atomic<bool> mStop{false};
    std::thread mSampler;
};

}  // namespace bench
