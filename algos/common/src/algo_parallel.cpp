#include "algo_parallel.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace voalgo {

namespace {

// One caller's slices, each claimed by whichever thread is free first.
class Job {
public:
    Job(void (*call)(const void*, int), const void* context, int slices)
        : call_(call), context_(context), slices_(slices) {}

    void Work() {
        for (int i = next_.fetch_add(1); i < slices_; i = next_.fetch_add(1)) {
            try {
                call_(context_, i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex_);
                if (!failure_) failure_ = std::current_exception();
            }
        }
    }

    // Called once every thread has left Work.
    void RethrowFailure() {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void (*call_)(const void*, int);
    const void* context_;
    const int slices_;
    std::atomic<int> next_{0};
    std::mutex failureMutex_;
    std::exception_ptr failure_;
};

// Threads parked between jobs, one caller's job at a time. The caller works on its
// own job too and only waits for the slices helpers have already claimed, so a job
// completes even when no helper joins in.
class Helpers {
public:
    static Helpers& Shared() {
        static Helpers helpers;
        return helpers;
    }

    ~Helpers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    // Runs job with up to seats helpers; false, doing nothing, when another job has
    // the helpers.
    bool TryRun(Job& job, int seats) {
        bool idle = false;
        if (!busy_.compare_exchange_strong(idle, true)) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (static_cast<int>(threads_.size()) < seats) {
                try {
                    threads_.emplace_back([this] { Serve(); });
                } catch (...) {
                    break;  // fewer helpers, same result
                }
            }
            job_ = &job;
            openSeats_ = seats;
            ++generation_;
        }
        wake_.notify_all();
        job.Work();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            openSeats_ = 0;  // helpers waking only now stay out
            left_.wait(lock, [this] { return working_ == 0; });
            job_ = nullptr;
        }
        busy_.store(false);
        return true;
    }

private:
    Helpers() = default;

    void Serve() {
        unsigned long joined = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock,
                       [&] { return stopping_ || (generation_ != joined && openSeats_ > 0); });
            if (stopping_) return;
            joined = generation_;
            --openSeats_;
            ++working_;
            Job* job = job_;
            lock.unlock();
            job->Work();
            lock.lock();
            if (--working_ == 0) left_.notify_all();
        }
    }

    std::atomic<bool> busy_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable left_;
    std::vector<std::thread> threads_;
    Job* job_ = nullptr;
    int openSeats_ = 0;
    int working_ = 0;
    unsigned long generation_ = 0;
    bool stopping_ = false;
};

}  // namespace

void RunSlices(int slices, int threads, void (*call)(const void* context, int slice),
               const void* context) {
    Job job(call, context, slices);
    const int helpers = std::min(threads, slices) - 1;
    if (helpers <= 0) {
        job.Work();
    } else if (!Helpers::Shared().TryRun(job, helpers)) {
        std::vector<std::thread> fresh;
        fresh.reserve(helpers);
        for (int t = 0; t < helpers; ++t) {
            try {
                fresh.emplace_back([&job] { job.Work(); });
            } catch (...) {
                break;  // no thread to be had: the others take its slices
            }
        }
        job.Work();
        for (std::thread& thread : fresh) thread.join();
    }
    job.RethrowFailure();
}

}  // namespace voalgo
