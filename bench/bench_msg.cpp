// Message list write/read pairs per second: one message in, the same one out.
#include <benchmark/benchmark.h>

#include <vector>

#include "device.h"

namespace {

// Each write is followed at once by a read, so the list never builds up a backlog and list types
// with different read orders can be compared on equal terms.
void RunPairs(benchmark::State& state, Enum_MSG_TYPE type) {
    const long length = state.range(0);
    long id = 0;
    Device->msg->Create(&id, type, 0, DEV_TRACE("benchMsg"));
    // The id starts at 0, so a create that leaves it unset also lands here, before any write or
    // destroy.
    if (id < 1) {
        state.SkipWithError("list create failed");
        return;
    }
    std::vector<unsigned char> in(static_cast<size_t>(length), 0x5A);
    // Leaves room for one pointer beyond the payload: with 8-byte pointers, a 16-byte message gets
    // a 24-byte buffer.
    std::vector<unsigned char> out(static_cast<size_t>(length) + sizeof(void*));
    for (auto _ : state) {
        Device->msg->Write(id, in.data(), length);
        benchmark::DoNotOptimize(Device->msg->Read(id, out.data(), static_cast<long>(out.size())));
    }
    Device->msg->Destroy(&id);
    state.SetItemsProcessed(state.iterations());
    // kIsRate divides by the measured time: 1000 pairs in 0.5 s report 2000.
    state.counters["pairs_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MsgCopyPair(benchmark::State& state) {
    RunPairs(state, MSG_TYPE_NONE);
}
void BM_MsgLifoCopyPair(benchmark::State& state) {
    RunPairs(state, MSG_TYPE_LIFO);
}
void BM_MsgReferencePair(benchmark::State& state) {
    RunPairs(state, MSG_TYPE_REFERENCE);
}

BENCHMARK(BM_MsgCopyPair)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_MsgLifoCopyPair)->Arg(256);
BENCHMARK(BM_MsgReferencePair)->Arg(16)->Arg(65536);

}  // namespace

int main(int argc, char** argv) {
    // Written out instead of BENCHMARK_MAIN so that Init and Deinit bracket every run.
    Device->Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Device->Deinit();
    return 0;
}
