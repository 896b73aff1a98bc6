// Heap use of one thread: while a HeapCounter lives, the bytes its thread allocates (malloc,
// operator new and the rest) are counted (the simulated device's threads stay out of the figure).
#pragma once

namespace qz_bench {

class HeapCounter {
public:
    HeapCounter();
    ~HeapCounter();
    HeapCounter(const HeapCounter&) = delete;
    HeapCounter& operator=(const HeapCounter&) = delete;
    // The most bytes live at once since construction.
    long long peak() const;
};

}  // namespace qz_bench
