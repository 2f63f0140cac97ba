// One Begin/End pair, its log lines filtered out at the default threshold.
#include <benchmark/benchmark.h>

#include "device.h"

namespace {

void BM_BeginEnd(benchmark::State& state) {
    const unsigned long forecast = static_cast<unsigned long>(state.range(0));
    Device->Init();
    long id = 0;
    Device->detector->Create(&id, DEV_TRACE("bench"));
    for (auto _ : state) {
        Device->detector->Begin(id, DEV_DETECTOR_CALLER, "bench stage", forecast);
        benchmark::DoNotOptimize(Device->detector->End(id));
    }
    Device->detector->Destroy(&id);
    Device->Deinit();
}
// 0: no forecast, the countdown is left alone; 1000: the plugin's usual watch.
BENCHMARK(BM_BeginEnd)->Arg(0)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
