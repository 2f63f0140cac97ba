// Splits a range of lines over a few threads.
#pragma once

#include <algorithm>
#include <thread>
#include <vector>

namespace voalgo {

// Calls body(begin, end) on consecutive slices of [0, count), on at most threads
// threads (the calling thread takes the first slice).
template <typename Body>
void ParallelFor(int count, int threads, const Body& body) {
    if (count <= 0) return;
    int n = std::max(1, std::min(threads, count));
    if (n == 1) {
        body(0, count);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(n - 1);
    int slice = (count + n - 1) / n;
    for (int t = 1; t < n; ++t) {
        int begin = t * slice;
        int end = std::min(count, begin + slice);
        if (begin >= end) break;
        try {
            workers.emplace_back([&body, begin, end] { body(begin, end); });
        } catch (...) {
            body(begin, end);  // no thread to be had: do the slice here
        }
    }
    body(0, std::min(count, slice));
    for (auto& worker : workers) worker.join();
}

}  // namespace voalgo
