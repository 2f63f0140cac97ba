// Splits a range of lines over a few threads.
#pragma once

#include <algorithm>

namespace voalgo {

// Runs call(context, i) for every slice i of [0, slices) on at most threads threads,
// the calling thread included, and returns when all are done. The helpers are
// parked threads kept for the process, so that a capture's many short parallel
// steps do not each start and join threads. When they are busy with another
// caller's slices (or a slice itself splits its work), fresh threads help
// instead. An exception thrown by a slice reaches the caller once all are done.
void RunSlices(int slices, int threads, void (*call)(const void* context, int slice),
               const void* context);

// Calls body(begin, end) on consecutive slices of [0, count), on at most threads
// threads. The slices are the same whichever threads run them.
template <typename Body>
void ParallelFor(int count, int threads, const Body& body) {
    if (count <= 0) return;
    const int n = std::max(1, std::min(threads, count));
    if (n == 1) {
        body(0, count);
        return;
    }
    struct Split {
        const Body* body;
        int count;
        int slice;
    };
    const Split split{&body, count, (count + n - 1) / n};
    const int slices = (count + split.slice - 1) / split.slice;
    RunSlices(
        slices, n,
        [](const void* context, int i) {
            const Split& s = *static_cast<const Split*>(context);
            const int begin = i * s.slice;
            (*s.body)(begin, std::min(s.count, begin + s.slice));
        },
        &split);
}

}  // namespace voalgo
