#include "heap_counter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local long long live_bytes = 0;
thread_local long long peak_bytes = 0;

void* allocate(std::size_t size) {
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (pointer == nullptr) throw std::bad_alloc();
    if (counting) {
        live_bytes += static_cast<long long>(malloc_usable_size(pointer));
        if (live_bytes > peak_bytes) peak_bytes = live_bytes;
    }
    return pointer;
}

void release(void* pointer) noexcept {
    if (counting && pointer != nullptr) live_bytes -= static_cast<long long>(malloc_usable_size(pointer));
    std::free(pointer);
}

}  // namespace

namespace qz_bench {

HeapCounter::HeapCounter() {
    live_bytes = peak_bytes = 0;
    counting = true;
}
HeapCounter::~HeapCounter() { counting = false; }
long long HeapCounter::peak() const { return peak_bytes; }

}  // namespace qz_bench

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
