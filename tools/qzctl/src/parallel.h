// Runs work items on a bounded number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace qzctl::parallel {

// Calls work(i) for every i in [0, count), on at most `jobs` threads at once (the calling thread
// counts as none of them), and returns when all calls have returned. Items are taken in index
// order. `work` must not throw.
template <typename Work>
void for_each_index(std::size_t count, std::size_t jobs, Work&& work) {
    const std::size_t threads = std::min(count, std::max<std::size_t>(jobs, 1));
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t)
        pool.emplace_back(worker);
}

}  // namespace qzctl::parallel
