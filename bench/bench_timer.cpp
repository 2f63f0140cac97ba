// Dispatch pass cost and timer lateness with the whole timer table armed.
#include <benchmark/benchmark.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "device.h"

namespace {

constexpr long kHourMs = 3600 * 1000;

// The detector module owns one timer (its countdown); a long Begin arms it,
// so together with the table's other 126 timers all 127 are armed.
struct FullTable {
    long ids[DEV_TIMER_NUM_MAX] = {};
    long detector = 0;
    size_t count = 0;

    FullTable(DevTimer_Callback callback, void* argument) {
        Device->Init();
        Device->detector->Create(&detector, DEV_TRACE("bench detector"));
        Device->detector->Begin(detector, DEV_DETECTOR_CALLER, "armed countdown", kHourMs);
        // Ids 1..127, one of them the countdown's.
        while (count < DEV_TIMER_NUM_MAX - 2 &&
               Device->timer->Create(&ids[count], callback, argument, DEV_TRACE("bench")) == 0) {
            count++;
        }
    }
    ~FullTable() {
        for (size_t i = 0; i < count; i++) Device->timer->Destroy(&ids[i]);
        Device->detector->End(detector);
        Device->detector->Destroy(&detector);
        Device->Deinit();
    }
};

void Ignore(long, void*) {}

// One Start re-arms a timer and runs a full pass: expiry scan, action sweep
// and next-expiry search over 127 armed records, and the base timer re-arm.
void BM_DispatchPass127Armed(benchmark::State& state) {
    FullTable table(Ignore, nullptr);
    for (size_t i = 0; i < table.count; i++) Device->timer->Start(table.ids[i], kHourMs, 0);
    state.counters["armed"] = static_cast<double>(table.count + 1);
    size_t next = 0;
    for (auto _ : state) {
        Device->timer->Start(table.ids[next], kHourMs, 0);
        next = (next + 1) % table.count;
    }
}
BENCHMARK(BM_DispatchPass127Armed);

long NowUs() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<long>(now.tv_sec) * 1000000L + now.tv_usec;
}

// Each timer re-arms itself with its own period and remembers the wall-clock
// millisecond it is due at; its callback measures how late it runs.
struct Lateness {
    std::mutex mutex;
    std::vector<long> samplesUs;
    long dueMs[DEV_TIMER_NUM_MAX] = {};  // 0: unknown (the clock ticked during Start)
    std::atomic<bool> running{true};
};
Lateness* gLateness = nullptr;

long PeriodMs(long id) { return 3 + id % 23; }

void Rearm(long id) {
    const long before = Device->time->GetTimestampMs();
    Device->timer->Start(id, PeriodMs(id), 0);
    const long after = Device->time->GetTimestampMs();
    gLateness->dueMs[id] = before == after ? before + PeriodMs(id) : 0;
}

void Measure(long id, void*) {
    const long nowUs = NowUs();
    Lateness& lateness = *gLateness;
    {
        std::lock_guard<std::mutex> lock(lateness.mutex);
        if (lateness.dueMs[id] != 0) {
            lateness.samplesUs.push_back(nowUs - lateness.dueMs[id] * 1000);
        }
        if (lateness.running.load()) Rearm(id);
    }
}

// range(0) of the armed timers keep firing (each callback re-arms its timer,
// which runs a pass of its own); the others wait an hour.
void BM_TimerLateness127Armed(benchmark::State& state) {
    Lateness lateness;
    lateness.samplesUs.reserve(1 << 20);
    gLateness = &lateness;
    const size_t firing = static_cast<size_t>(state.range(0));
    {
        FullTable table(Measure, nullptr);
        for (auto _ : state) {
            {
                std::lock_guard<std::mutex> lock(lateness.mutex);
                for (size_t i = 0; i < table.count; i++) {
                    if (i < firing) {
                        Rearm(table.ids[i]);
                    } else {
                        Device->timer->Start(table.ids[i], kHourMs, 0);
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::seconds(3));
            lateness.running = false;
        }
        for (size_t i = 0; i < table.count; i++) Device->timer->Stop(table.ids[i]);
    }
    std::vector<long> samples;
    {
        std::lock_guard<std::mutex> lock(lateness.mutex);
        samples = lateness.samplesUs;
    }
    gLateness = nullptr;
    if (samples.empty()) {
        state.SkipWithError("no timer fired");
        return;
    }
    std::sort(samples.begin(), samples.end());
    auto percentile = [&](double p) {
        return static_cast<double>(samples[static_cast<size_t>(p * (samples.size() - 1))]);
    };
    state.counters["samples"] = static_cast<double>(samples.size());
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["max_us"] = static_cast<double>(samples.back());
}
BENCHMARK(BM_TimerLateness127Armed)
    ->ArgName("firing")
    ->Arg(8)
    ->Arg(32)
    ->Arg(DEV_TIMER_NUM_MAX - 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
