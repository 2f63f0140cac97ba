/*
 * Checks that ParallelFor covers a range completely, cuts it into fixed slices, copes with nested
 * and concurrent calls, and passes on an exception thrown by a body. Visits counts how often each
 * index reaches a body, and comparing the counts with all ones exposes skipped as well as repeated
 * indices. The shared counters are atomic because bodies may run at the same time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "algo_parallel.h"

namespace {

// How often each index of [0, count) was handed to a body.
std::vector<int> Visits(int count, int threads) {
    std::vector<std::atomic<int>> seen(count > 0 ? count : 0);
    voalgo::ParallelFor(count, threads, [&](int begin, int end) {
        EXPECT_LT(begin, end);
        for (int i = begin; i < end; ++i) seen[i].fetch_add(1);
    });
    std::vector<int> visits;
    for (auto& v : seen) visits.push_back(v.load());
    return visits;
}

TEST(ParallelForTest, HandsOutEveryIndexOnce) {
    struct Case {
        int count;
        int threads;
    };
    // Covers an empty range, fewer indices than threads, a single thread and uneven division, such
    // as 601 indices on 8 threads.
    for (const Case& c : {Case{0, 4}, Case{1, 8}, Case{7, 8}, Case{100, 1}, Case{100, 3},
                          Case{601, 8}, Case{64, 64}}) {
        std::vector<int> visits = Visits(c.count, c.threads);
        EXPECT_EQ(visits, std::vector<int>(c.count, 1))
            << c.count << " indices on " << c.threads << " threads";
    }
}

TEST(ParallelForTest, SlicesDoNotDependOnWhoRunsThem) {
    std::vector<std::pair<int, int>> first(8), second(8);
    for (auto* slices : {&first, &second}) {
        std::atomic<int> next{0};
        voalgo::ParallelFor(600, 8, [&](int begin, int end) {
            (*slices)[next.fetch_add(1)] = {begin, end};
        });
        // Slices may arrive in any order, so they are sorted first; 600 indices on 8 threads make
        // slices of 75.
        std::sort(slices->begin(), slices->end());
    }
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.front(), std::make_pair(0, 75));
    EXPECT_EQ(first.back(), std::make_pair(525, 600));
}

TEST(ParallelForTest, NestedAndConcurrentCallersAllFinish) {
    std::atomic<long> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                voalgo::ParallelFor(6, 4, [&](int begin, int end) {
                    for (int i = begin; i < end; ++i)
                        voalgo::ParallelFor(100, 4, [&](int b, int e) { total += e - b; });
                });
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    // 4 callers, 20 rounds, 6 outer and 100 inner indices: 48000 in total.
    EXPECT_EQ(total.load(), 4L * 20 * 6 * 100);
}

TEST(ParallelForTest, AFailingSliceReachesTheCallerAfterTheOthers) {
    std::atomic<int> finished{0};
    EXPECT_THROW(voalgo::ParallelFor(80, 8,
                                     [&](int begin, int) {
                                         // 80 indices on 8 threads make slices of 10, so exactly
                                         // one begins at 40 and seven others finish.
                                         if (begin == 40) throw std::runtime_error("slice");
                                         std::this_thread::yield();
                                         finished.fetch_add(1);
                                     }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 7) << "the other slices ran to their end";
    EXPECT_EQ(Visits(80, 8), std::vector<int>(80, 1)) << "the helpers are still there";
}

}  // namespace
