// One producer thread moves 1 GiB in 81,920-byte pieces through a
// 41,943,040-byte byte queue to one consumer thread. Each run also times a
// one-thread memcpy of the same 1 GiB, once as one call and once in the same
// pieces, so the ratios compare like with like on this machine and load.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "device.h"

namespace {

constexpr long kCapacity = 41943040;
constexpr long kPiece = 81920;
constexpr size_t kTotal = size_t{1} << 30;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point begin, Clock::time_point end) {
    return std::chrono::duration<double>(end - begin).count();
}

// 1 GiB is 13,107 whole pieces and one of 16,384 bytes.
long PieceAt(size_t offset) {
    return static_cast<long>(std::min<size_t>(kPiece, kTotal - offset));
}

// Source and destination of 1 GiB each, touched once so no run pays for page faults.
struct Streams {
    std::vector<unsigned char> source;
    std::vector<unsigned char> destination;
    Streams() : source(kTotal), destination(kTotal) {
        for (size_t i = 0; i < kTotal; i++) source[i] = static_cast<unsigned char>(i * 131 >> 7);
        memset(destination.data(), 0, kTotal);
    }
};

Streams& TheStreams() {
    static Streams streams;
    return streams;
}

// Where the producer takes and the consumer puts the bytes at a stream offset:
// the 1 GiB buffers, or one piece-sized buffer each that stays in cache.
struct Ends {
    const unsigned char* source;
    unsigned char* destination;
    bool whole;
    const unsigned char* From(size_t offset) const { return whole ? source + offset : source; }
    unsigned char* To(size_t offset) const { return whole ? destination + offset : destination; }
};

void WaitUntil(long (*query)(long), long id, long wanted) {
    while (query(id) < wanted) std::this_thread::yield();
}

// Block copies on both sides.
void TransferByCopy(long id, const Ends& ends) {
    std::thread producer([&] {
        for (size_t offset = 0; offset < kTotal; offset += kPiece) {
            const long n = PieceAt(offset);
            WaitUntil(Device->queue->Available, id, n);
            Device->queue->Write(id, const_cast<unsigned char*>(ends.From(offset)), n);
        }
    });
    for (size_t offset = 0; offset < kTotal; offset += kPiece) {
        const long n = PieceAt(offset);
        WaitUntil(Device->queue->Count, id, n);
        Device->queue->Read(id, ends.To(offset), n);
    }
    producer.join();
}

// Reservations: each side copies straight into or out of the storage.
void TransferInPlace(long id, const Ends& ends) {
    std::thread producer([&] {
        size_t offset = 0;
        while (offset < kTotal) {
            void* region = nullptr;
            const long n = Device->queue->GetWritePtr(id, &region, PieceAt(offset));
            if (n == 0) {
                std::this_thread::yield();
                continue;
            }
            memcpy(region, ends.From(offset), static_cast<size_t>(n));
            Device->queue->MarkWriteDone(id);
            offset += static_cast<size_t>(n);
        }
    });
    size_t offset = 0;
    while (offset < kTotal) {
        void* region = nullptr;
        const long n = Device->queue->GetReadPtr(id, &region, PieceAt(offset));
        if (n == 0) {
            std::this_thread::yield();
            continue;
        }
        memcpy(ends.To(offset), region, static_cast<size_t>(n));
        Device->queue->MarkReadDone(id);
        offset += static_cast<size_t>(n);
    }
    producer.join();
}

void RunTransfer(benchmark::State& state, void (*transfer)(long, const Ends&), bool whole) {
    Streams& streams = TheStreams();
    std::vector<unsigned char> pieceIn(streams.source.begin(), streams.source.begin() + kPiece);
    std::vector<unsigned char> pieceOut(kPiece);
    const Ends ends = whole ? Ends{streams.source.data(), streams.destination.data(), true}
                            : Ends{pieceIn.data(), pieceOut.data(), false};
    long id = 0;
    if (Device->queue->Create(&id, kCapacity, DEV_TRACE("benchQueue")) != 0) {
        state.SkipWithError("queue create failed");
        return;
    }
    // One lap through the storage first, so its pages are in place.
    std::vector<unsigned char> lap(kCapacity);
    Device->queue->Write(id, lap.data(), kCapacity);
    Device->queue->Read(id, lap.data(), kCapacity);

    double queueSeconds = 0;
    double memcpySeconds = 0;
    double piecewiseSeconds = 0;
    bool intact = true;
    for (auto _ : state) {
        memset(whole ? streams.destination.data() : pieceOut.data(), 0, whole ? kTotal : kPiece);
        const Clock::time_point begin = Clock::now();
        transfer(id, ends);
        const Clock::time_point transferred = Clock::now();
        // Every piece of the cached run carries the same bytes, the short last one included.
        intact = intact &&
                 (whole ? memcmp(streams.source.data(), streams.destination.data(), kTotal) == 0
                        : pieceOut == pieceIn);
        const Clock::time_point copyBegin = Clock::now();
        memcpy(streams.destination.data(), streams.source.data(), kTotal);
        benchmark::ClobberMemory();
        const Clock::time_point copied = Clock::now();
        for (size_t offset = 0; offset < kTotal; offset += kPiece) {
            memcpy(streams.destination.data() + offset, streams.source.data() + offset,
                   static_cast<size_t>(PieceAt(offset)));
        }
        benchmark::ClobberMemory();
        const Clock::time_point end = Clock::now();
        queueSeconds += Seconds(begin, transferred);
        memcpySeconds += Seconds(copyBegin, copied);
        piecewiseSeconds += Seconds(copied, end);
        state.SetIterationTime(Seconds(begin, transferred));
    }
    Device->queue->Destroy(&id);
    if (!intact) state.SkipWithError("the destination differs from the source");

    const double bytes = static_cast<double>(kTotal) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["queue_GBps"] = bytes / queueSeconds / 1e9;
    state.counters["memcpy_GBps"] = bytes / memcpySeconds / 1e9;
    state.counters["piecewise_memcpy_GBps"] = bytes / piecewiseSeconds / 1e9;
    state.counters["vs_memcpy"] = memcpySeconds / queueSeconds;
    state.counters["vs_piecewise_memcpy"] = piecewiseSeconds / queueSeconds;
}

// Producer reads the 1 GiB source, consumer writes the 1 GiB destination.
void BM_QueueTransfer1GiB(benchmark::State& state) {
    RunTransfer(state, TransferByCopy, true);
}
void BM_QueueTransferInPlace1GiB(benchmark::State& state) {
    RunTransfer(state, TransferInPlace, true);
}
// The shape of the two-thread test: pieces made and checked in cache, so
// only the queue's own storage streams through memory.
void BM_QueueTransferCachedPieces1GiB(benchmark::State& state) {
    RunTransfer(state, TransferByCopy, false);
}

BENCHMARK(BM_QueueTransfer1GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_QueueTransferInPlace1GiB)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_QueueTransferCachedPieces1GiB)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    Device->Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Device->Deinit();
    return 0;
}
