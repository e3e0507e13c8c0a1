// A counting allocator for peak-heap figures: include it in exactly one file
// of a program. heap_live() is what is allocated now, heap_peak() the most
// since the last reset_heap_peak(); heap_allocations() and heap_allocated()
// count the blocks handed out and their bytes, ever.
//
// With the GNU C library (and no sanitizer, which brings an allocator of its
// own) the program's malloc, calloc, realloc and the aligned allocations are
// replaced, so every block the process takes is seen: operator new in all its
// forms, the C library's own users and every other library's. Elsewhere, and
// under a sanitizer, every form of operator new is replaced instead.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESMIR_HEAP_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TESMIR_HEAP_UNDER_SANITIZER 1
#endif
#endif

#if defined(__GLIBC__) && !defined(TESMIR_HEAP_UNDER_SANITIZER)
#define TESMIR_HEAP_COUNTS_MALLOC 1
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}
#endif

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
inline std::atomic<std::size_t> g_count{0};
inline std::atomic<std::size_t> g_total{0};

inline void raise_peak(std::size_t now) noexcept {
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// Counts a block that was just handed out; passes it on.
inline void* counted(void* p) noexcept {
    if (p == nullptr) return nullptr;
    const std::size_t bytes = block_size(p);
    g_count.fetch_add(1, std::memory_order_relaxed);
    g_total.fetch_add(bytes, std::memory_order_relaxed);
    raise_peak(g_live.fetch_add(bytes, std::memory_order_relaxed) + bytes);
    return p;
}

inline void uncount(void* p) noexcept {
    if (p != nullptr) g_live.fetch_sub(block_size(p), std::memory_order_relaxed);
}

#ifndef TESMIR_HEAP_COUNTS_MALLOC
inline bool over_aligned(std::size_t alignment) noexcept { return alignment > alignof(std::max_align_t); }

#ifdef _WIN32
// An over-aligned block inside a plain one, whose address sits just before
// it: the C runtime has no size query for its own aligned blocks.
inline void* aligned_inside(std::size_t size, std::size_t alignment) noexcept {
    void* outer = std::malloc(size + alignment + sizeof(void*));
    if (outer == nullptr) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(outer) + sizeof(void*);
    auto* inner = reinterpret_cast<void*>((start + alignment - 1) & ~(std::uintptr_t{alignment} - 1));
    static_cast<void**>(inner)[-1] = outer;
    return inner;
}
inline void* outer_block(void* inner) noexcept { return static_cast<void**>(inner)[-1]; }
#endif

// A counted block of `size` bytes, aligned as asked.
inline void* allocate_or_null(std::size_t size, std::size_t alignment = 0) noexcept {
    if (size == 0) size = 1;
    if (over_aligned(alignment)) {
#ifdef _WIN32
        void* inner = aligned_inside(size, alignment);
        if (inner != nullptr) counted(outer_block(inner));
        return inner;
#else
        void* p = nullptr;
        return posix_memalign(&p, alignment, size) == 0 ? counted(p) : nullptr;
#endif
    }
    return counted(std::malloc(size));
}

inline void* allocate(std::size_t size, std::size_t alignment = 0) {
    void* p = allocate_or_null(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

inline void release(void* p, [[maybe_unused]] std::size_t alignment = 0) noexcept {
    if (p == nullptr) return;
#ifdef _WIN32
    if (over_aligned(alignment)) p = outer_block(p);
#endif
    uncount(p);
    std::free(p);
}
#endif

}  // namespace heap_detail

inline std::size_t heap_live() { return heap_detail::g_live.load(); }
inline std::size_t heap_peak() { return heap_detail::g_peak.load(); }
inline void reset_heap_peak() { heap_detail::g_peak.store(heap_detail::g_live.load()); }
inline std::size_t heap_allocations() { return heap_detail::g_count.load(); }
inline std::size_t heap_allocated() { return heap_detail::g_total.load(); }
// Whether blocks the C library hands out directly are counted too.
inline constexpr bool kHeapCountsMalloc =
#ifdef TESMIR_HEAP_COUNTS_MALLOC
    true;
#else
    false;
#endif

}  // namespace tesmir::bench

#ifdef TESMIR_HEAP_COUNTS_MALLOC
// The C library's allocator, counted. Moving a block with realloc counts the
// old and the new block together for a moment, as they are.
extern "C" {
void* malloc(std::size_t size) noexcept { return tesmir::bench::heap_detail::counted(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) noexcept {
    return tesmir::bench::heap_detail::counted(__libc_calloc(count, size));
}
void free(void* p) noexcept {
    tesmir::bench::heap_detail::uncount(p);
    __libc_free(p);
}
void* realloc(void* p, std::size_t size) noexcept {
    using namespace tesmir::bench::heap_detail;
    if (p == nullptr) return counted(__libc_malloc(size));
    if (size == 0) {
        free(p);
        return nullptr;
    }
    const std::size_t old_bytes = block_size(p);
    void* q = __libc_realloc(p, size);
    if (q == nullptr) return nullptr;
    const std::size_t new_bytes = block_size(q);
    g_count.fetch_add(1, std::memory_order_relaxed);
    g_total.fetch_add(new_bytes, std::memory_order_relaxed);
    if (q != p) {
        raise_peak(g_live.fetch_add(new_bytes, std::memory_order_relaxed) + new_bytes);
        g_live.fetch_sub(old_bytes, std::memory_order_relaxed);
    } else if (new_bytes >= old_bytes) {
        raise_peak(g_live.fetch_add(new_bytes - old_bytes, std::memory_order_relaxed) + new_bytes - old_bytes);
    } else {
        g_live.fetch_sub(old_bytes - new_bytes, std::memory_order_relaxed);
    }
    return q;
}
void* reallocarray(void* p, std::size_t count, std::size_t size) noexcept {
    if (size != 0 && count > static_cast<std::size_t>(-1) / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, count * size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return tesmir::bench::heap_detail::counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(std::size_t size) noexcept { return memalign(4096, size); }
void* pvalloc(std::size_t size) noexcept { return memalign(4096, (size + 4095) & ~std::size_t{4095}); }
}
#else
// Every form of operator new and delete, plain, sized, aligned and nothrow.
void* operator new(std::size_t size) { return tesmir::bench::heap_detail::allocate(size); }
void* operator new[](std::size_t size) { return tesmir::bench::heap_detail::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return tesmir::bench::heap_detail::allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return tesmir::bench::heap_detail::allocate_or_null(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return tesmir::bench::heap_detail::allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return tesmir::bench::heap_detail::allocate(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return tesmir::bench::heap_detail::allocate_or_null(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return tesmir::bench::heap_detail::allocate_or_null(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { tesmir::bench::heap_detail::release(p); }
void operator delete[](void* p) noexcept { tesmir::bench::heap_detail::release(p); }
void operator delete(void* p, std::size_t) noexcept { tesmir::bench::heap_detail::release(p); }
void operator delete[](void* p, std::size_t) noexcept { tesmir::bench::heap_detail::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { tesmir::bench::heap_detail::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { tesmir::bench::heap_detail::release(p); }
void operator delete(void* p, std::align_val_t a) noexcept {
    tesmir::bench::heap_detail::release(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a) noexcept {
    tesmir::bench::heap_detail::release(p, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept {
    tesmir::bench::heap_detail::release(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept {
    tesmir::bench::heap_detail::release(p, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    tesmir::bench::heap_detail::release(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    tesmir::bench::heap_detail::release(p, static_cast<std::size_t>(a));
}
#endif
