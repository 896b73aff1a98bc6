#include "heap_counter.h"

#include <malloc.h>

#include <cstddef>

// Every allocation of the process goes through these (operator new included); they forward to
// the C library's own allocator and count what the counting thread holds.
// The C library's own entry points have reserved names by nature.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

thread_local bool counting = false;
thread_local long long live_bytes = 0;
thread_local long long peak_bytes = 0;

void add(void* pointer) {
    if (!counting || pointer == nullptr)
        return;
    live_bytes += static_cast<long long>(malloc_usable_size(pointer));
    if (live_bytes > peak_bytes)
        peak_bytes = live_bytes;
}

void remove(void* pointer) {
    if (counting && pointer != nullptr)
        live_bytes -= static_cast<long long>(malloc_usable_size(pointer));
}

}  // namespace

// Parameters named as the C library declares them.
extern "C" {

void* malloc(std::size_t size) {
    void* pointer = __libc_malloc(size);
    add(pointer);
    return pointer;
}

void* calloc(std::size_t nmemb, std::size_t size) {
    void* pointer = __libc_calloc(nmemb, size);
    add(pointer);
    return pointer;
}

void* realloc(void* ptr, std::size_t size) {
    remove(ptr);
    void* moved = __libc_realloc(ptr, size);
    add(moved != nullptr ? moved : (size == 0 ? nullptr : ptr));
    return moved;
}

void free(void* ptr) {
    remove(ptr);
    __libc_free(ptr);
}

}  // extern "C"

namespace qz_bench {

HeapCounter::HeapCounter() {
    live_bytes = peak_bytes = 0;
    counting = true;
}
HeapCounter::~HeapCounter() {
    counting = false;
}
// NOLINTNEXTLINE(readability-convert-member-functions-to-static): a counter's own figure
long long HeapCounter::peak() const {
    return peak_bytes;
}

}  // namespace qz_bench
