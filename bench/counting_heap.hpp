// A counting allocator for peak-heap figures: it replaces the program's
// operator new and delete, so include it in exactly one file of a program.
// heap_live() is what is allocated now, heap_peak() the most since the last
// reset_heap_peak().
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace tesmir::bench {
namespace heap_detail {

// The size of the block the C library gave for p.
inline std::size_t block_size(void* p) noexcept {
#ifdef _WIN32
    return _msize(p);
#else
    return malloc_usable_size(p);
#endif
}

inline std::atomic<std::size_t> g_live{0};
inline std::atomic<std::size_t> g_peak{0};

inline void* allocate_or_null(std::size_t size) noexcept {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) return nullptr;
    const std::size_t bytes = block_size(p);
    const std::size_t now = g_live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

inline void* allocate(std::size_t size) {
    void* p = allocate_or_null(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

inline void release(void* p) noexcept {
    if (p == nullptr) return;
    g_live.fetch_sub(block_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace heap_detail

inline std::size_t heap_live() { return heap_detail::g_live.load(); }
inline std::size_t heap_peak() { return heap_detail::g_peak.load(); }
inline void reset_heap_peak() { heap_detail::g_peak.store(heap_detail::g_live.load()); }

}  // namespace tesmir::bench

void* operator new(std::size_t size) { return tesmir::bench::heap_detail::allocate(size); }
void* operator new[](std::size_t size) { return tesmir::bench::heap_detail::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return tesmir::bench::heap_detail::allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return tesmir::bench::heap_detail::allocate_or_null(size);
}
void operator delete(void* p) noexcept { tesmir::bench::heap_detail::release(p); }
void operator delete[](void* p) noexcept { tesmir::bench::heap_detail::release(p); }
void operator delete(void* p, std::size_t) noexcept { tesmir::bench::heap_detail::release(p); }
void operator delete[](void* p, std::size_t) noexcept { tesmir::bench::heap_detail::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { tesmir::bench::heap_detail::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { tesmir::bench::heap_detail::release(p); }
