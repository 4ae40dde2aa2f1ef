/*
 * Replaces the global allocation operators with malloc and free versions that bump one shared
 * relaxed atomic, so a benchmark reads the running total before and after its loop and subtracts.
 */
#pragma once
// Counts heap allocations in a benchmark binary: include in exactly one .cpp of it.
#include <atomic>
#include <cstdlib>
#include <new>

namespace kivo::bench {
inline std::atomic<long long> g_allocations{0};
inline long long allocations() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace kivo::bench

void* operator new(std::size_t n) {
    kivo::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request becomes one byte, since malloc(0) may return null and would look like
    // exhaustion.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Forwards without counting, so an array allocation adds one, not two.
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    kivo::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
