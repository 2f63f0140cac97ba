// Cost of a log statement the level filter drops, and of one that is emitted
// on both paths (logcat sink and the host's offline log).
#include <benchmark/benchmark.h>

#include <capbokeh/logcat_capture.h>

#include "device.h"

namespace {

// Swallows each line, so the emitting benchmarks time the logging path and not a real sink's
// output.
void DropLine(void*, int, const char*, const char*) {}

void BM_LogDroppedByLevel(benchmark::State& state) {
    // Info ranks below this threshold, so the level check alone drops the line.
    Device->log->Level(DEV_LOG_WARN);
    int value = 0;
    for (auto _ : state) {
        DEV_LOGI("dropped line %d %s", value++, "text");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LogDroppedByLevel);

void BM_LogDroppedByGroup(benchmark::State& state) {
    // Logs at error level below, so that the group mask and not the level threshold does the
    // dropping.
    Device->log->Group(DEV_LOG_GROUP_PLUGIN);
    int value = 0;
    for (auto _ : state) {
        DEV_LOGE("dropped line %d %s", value++, "text");
        benchmark::ClobberMemory();
    }
    // The mask outlives this function; left narrowed, it would also drop the lines the later
    // benchmarks need emitted.
    Device->log->Group(0xff);
}
BENCHMARK(BM_LogDroppedByGroup);

void BM_LogEmittedBothPaths(benchmark::State& state) {
    capbokeh_logcat_set_sink(DropLine, nullptr);
    Device->log->Level(DEV_LOG_WARN);
    int value = 0;
    for (auto _ : state) {
        DEV_LOGW("emitted line %d %s", value++, "text");
    }
    capbokeh_logcat_set_sink(nullptr, nullptr);
}
BENCHMARK(BM_LogEmittedBothPaths);

void BM_LogEmittedOnlineOnly(benchmark::State& state) {
    capbokeh_logcat_set_sink(DropLine, nullptr);
    // With the offline path off, the gap to BM_LogEmittedBothPaths is what that path costs. It is
    // switched back on after the loop because the setting is shared by the whole process.
    Device->log->OfflineEnable(0);
    int value = 0;
    for (auto _ : state) {
        DEV_LOGW("emitted line %d %s", value++, "text");
    }
    Device->log->OfflineEnable(1);
    capbokeh_logcat_set_sink(nullptr, nullptr);
}
BENCHMARK(BM_LogEmittedOnlineOnly);

}  // namespace

BENCHMARK_MAIN();
