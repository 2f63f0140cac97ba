// The runtime's thread pool against a plain std::thread + condition-variable
// queue of the same shape (six workers, 24 slots) and asio's thread_pool on as
// many threads (the standalone form of boost::asio, when its headers are
// there), in the same run: throughput of empty tasks and the latency from
// post to task start.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Not under ThreadSanitizer, which does not follow asio's fences.
#if __has_include(<asio/thread_pool.hpp>) && !defined(__SANITIZE_THREAD__)
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#define CAPBOKEH_BENCH_ASIO 1
#endif

#include "device.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 2000;

class PlainPool {
  public:
    PlainPool(size_t workers, size_t capacity) : mCapacity(capacity) {
        for (size_t i = 0; i < workers; i++) mThreads.emplace_back([this] { Run(); });
    }

    ~PlainPool() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mNotEmpty.notify_all();
        for (std::thread& thread : mThreads) thread.join();
    }

    void Post(DevPthreadPool_Function function, void* first, void* second) {
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mNotFull.wait(lock, [this] { return mQueue.size() < mCapacity; });
            mQueue.push_back(Task{function, first, second});
        }
        mNotEmpty.notify_one();
    }

  private:
    struct Task {
        DevPthreadPool_Function function;
        void* first;
        void* second;
    };

    void Run() {
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                mNotEmpty.wait(lock, [this] { return mStop || !mQueue.empty(); });
                if (mQueue.empty()) return;
                task = mQueue.front();
                mQueue.pop_front();
            }
            mNotFull.notify_one();
            task.function(task.first, task.second);
        }
    }

    const size_t mCapacity;
    std::mutex mMutex;
    std::condition_variable mNotEmpty;
    std::condition_variable mNotFull;
    std::deque<Task> mQueue;
    bool mStop = false;
    std::vector<std::thread> mThreads;
};

// Starts the runtime once for the whole program; errors only, so that the
// pool's full-queue warnings do not turn the throughput run into log output.
struct Runtime {
    Runtime() {
        Device->Init();
        Device->log->Level(DEV_LOG_ERROR);
    }
    ~Runtime() { Device->Deinit(); }
};

Runtime& TheRuntime() {
    static Runtime runtime;
    return runtime;
}

void* CountTask(void* counter, void*) {
    static_cast<std::atomic<long>*>(counter)->fetch_add(1, std::memory_order_release);
    return nullptr;
}

void* StampTask(void* stamp, void*) {
    static_cast<std::atomic<Clock::rep>*>(stamp)->store(Clock::now().time_since_epoch().count(),
                                                        std::memory_order_release);
    return nullptr;
}

void WaitCount(const std::atomic<long>& counter, long target) {
    while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// The caller's ids are taken once: DEV_TRACE asks the kernel for both on every
// call, which would put two system calls into each post.
const unsigned long kPid = static_cast<unsigned long>(getpid());
const unsigned long kTid = DevSystem_Tid();

void PostToRuntime(DevPthreadPool_Function function, void* first) {
    if (Device->pthreadPool->Post(function, first, nullptr, __FILE__, __LINE__, kPid, kTid,
                                  "bench") != 0)
        std::abort();
}

template <class PostFn>
void Throughput(benchmark::State& state, PostFn post) {
    std::atomic<long> done{0};
    long posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) post(CountTask, &done);
        posted += kBatch;
        WaitCount(done, posted);
    }
    state.SetItemsProcessed(posted);
}

// Post on an idle pool and time until the task runs; the wait for the next
// round lets the worker go back to its wait first.
template <class PostFn>
void Latency(benchmark::State& state, PostFn post) {
    std::atomic<Clock::rep> stamp{0};
    for (auto _ : state) {
        stamp.store(0, std::memory_order_relaxed);
        const Clock::time_point posted = Clock::now();
        post(StampTask, &stamp);
        Clock::rep started;
        while ((started = stamp.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
        state.SetIterationTime(
            std::chrono::duration<double>(Clock::duration(started) - posted.time_since_epoch())
                .count());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void BM_ThroughputRuntimePool(benchmark::State& state) {
    TheRuntime();
    Throughput(state, PostToRuntime);
}

void BM_ThroughputPlainQueue(benchmark::State& state) {
    PlainPool pool(DEV_PTHREADPOOL_WORKER_NUM, DEV_PTHREADPOOL_QUEUE_MAX);
    Throughput(state, [&](DevPthreadPool_Function function, void* first) {
        pool.Post(function, first, nullptr);
    });
}

void BM_LatencyRuntimePool(benchmark::State& state) {
    TheRuntime();
    Latency(state, PostToRuntime);
}

void BM_LatencyPlainQueue(benchmark::State& state) {
    PlainPool pool(DEV_PTHREADPOOL_WORKER_NUM, DEV_PTHREADPOOL_QUEUE_MAX);
    Latency(state, [&](DevPthreadPool_Function function, void* first) {
        pool.Post(function, first, nullptr);
    });
}

#ifdef CAPBOKEH_BENCH_ASIO
void BM_ThroughputAsioPool(benchmark::State& state) {
    asio::thread_pool pool(DEV_PTHREADPOOL_WORKER_NUM);
    Throughput(state, [&](DevPthreadPool_Function function, void* first) {
        asio::post(pool, [function, first] { function(first, nullptr); });
    });
    pool.join();
}

void BM_LatencyAsioPool(benchmark::State& state) {
    asio::thread_pool pool(DEV_PTHREADPOOL_WORKER_NUM);
    Latency(state, [&](DevPthreadPool_Function function, void* first) {
        asio::post(pool, [function, first] { function(first, nullptr); });
    });
    pool.join();
}

BENCHMARK(BM_ThroughputAsioPool)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatencyAsioPool)->UseManualTime()->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK(BM_ThroughputRuntimePool)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughputPlainQueue)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatencyRuntimePool)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatencyPlainQueue)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
