// The memory pool against the C library's malloc/free, in steady state:
// an 18,000,000-byte image block at default malloc settings and with the
// mmap threshold pinned at 128 KiB, and small blocks of 64 B to 4 KiB.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "device.h"

namespace {

constexpr unsigned int kImageBytes = 18000000;
constexpr size_t kPage = 4096;
constexpr int kBatch = 32;

enum Touch : int64_t { kFirstByte = 0, kEveryPage = 1 };

void TouchBlock(uint8_t* block, size_t size, int64_t touch) {
    if (touch == kFirstByte) {
        block[0] = 1;
    } else {
        for (size_t at = 0; at < size; at += kPage) block[at] = 1;
    }
    benchmark::ClobberMemory();
}

// The caller's ids are taken once: DEV_TRACE asks the kernel for both on
// every call, which would put two system calls into each figure.
const unsigned long kPid = static_cast<unsigned long>(getpid());
const unsigned long kTid = DevSystem_Tid();

void* PoolMalloc(size_t size) {
    return Device->memoryPool->Malloc(static_cast<unsigned int>(size), __FILE__, __LINE__, kPid,
                                      kTid, "bench");
}

void PoolFree(void* block) { Device->memoryPool->Free(block); }

// One block of size: allocated, touched, released. The first round outside
// the timing puts both allocators into their steady state.
template <void* (*Allocate)(size_t), void (*Release)(void*)>
void OneBlock(benchmark::State& state, size_t size, int64_t touch) {
    void* warm = Allocate(size);
    if (warm == nullptr) {
        state.SkipWithError("allocation failed");
        return;
    }
    TouchBlock(static_cast<uint8_t*>(warm), size, touch);
    Release(warm);
    for (auto _ : state) {
        auto* block = static_cast<uint8_t*>(Allocate(size));
        benchmark::DoNotOptimize(block);
        TouchBlock(block, size, touch);
        Release(block);
    }
}

// kBatch blocks held at once, as a request holds its buffers.
template <void* (*Allocate)(size_t), void (*Release)(void*)>
void Batch(benchmark::State& state, size_t size) {
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& block : blocks) {
            block = Allocate(size);
            benchmark::DoNotOptimize(block);
            static_cast<uint8_t*>(block)[0] = 1;
        }
        for (void* block : blocks) Release(block);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Pinning the threshold turns off glibc's adaptive threshold for good, so
// the pinned figures come last; the pool restarts to take its block under
// the pin too.
void PinMmapThreshold() {
    static bool pinned = false;
    if (pinned) return;
    pinned = true;
    Device->Deinit();
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Without this the free top of the heap, grown at default settings,
    // would still serve the block and no mmap would happen.
    malloc_trim(0);
    Device->Init();
}

void RegisterImage(const std::string& phase, bool pin) {
    for (int64_t touch : {kFirstByte, kEveryPage}) {
        const std::string suffix = phase + (touch == kFirstByte ? "/first_byte" : "/every_page");
        benchmark::RegisterBenchmark(("image_18MB/pool/" + suffix).c_str(),
                                     [touch, pin](benchmark::State& state) {
                                         if (pin) PinMmapThreshold();
                                         OneBlock<PoolMalloc, PoolFree>(state, kImageBytes, touch);
                                     })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("image_18MB/malloc/" + suffix).c_str(),
                                     [touch, pin](benchmark::State& state) {
                                         if (pin) PinMmapThreshold();
                                         OneBlock<malloc, free>(state, kImageBytes, touch);
                                     })
            ->Unit(benchmark::kMicrosecond);
    }
}

void RegisterSmall() {
    for (size_t size : {64, 256, 1024, 4096}) {
        const std::string name = std::to_string(size);
        benchmark::RegisterBenchmark(("small/pool/" + name).c_str(), [size](benchmark::State& s) {
            OneBlock<PoolMalloc, PoolFree>(s, size, kFirstByte);
        });
        benchmark::RegisterBenchmark(("small/malloc/" + name).c_str(), [size](benchmark::State& s) {
            OneBlock<malloc, free>(s, size, kFirstByte);
        });
        benchmark::RegisterBenchmark(
            ("small_batch32/pool/" + name).c_str(),
            [size](benchmark::State& s) { Batch<PoolMalloc, PoolFree>(s, size); });
        benchmark::RegisterBenchmark(("small_batch32/malloc/" + name).c_str(),
                                     [size](benchmark::State& s) { Batch<malloc, free>(s, size); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Nothing of the runtime's own logging belongs in the figures.
    Device->log->Level(DEV_LOG_ERROR + 1);
    Device->Init();

    RegisterImage("default", false);
    RegisterSmall();
    RegisterImage("mmap_threshold_128KiB", true);
    benchmark::RunSpecifiedBenchmarks();

    Device->Deinit();
    benchmark::Shutdown();
    return 0;
}
