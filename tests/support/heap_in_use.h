#pragma once

// The bytes of heap the process holds in allocations, for tests that bound what a structure
// keeps: glibc's count in a plain build, the sanitizer allocator's own count where one replaces
// glibc's malloc (there glibc's count stays at nothing, and every bound would hold vacuously).

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ULMARO_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ULMARO_TEST_SANITIZER_HEAP 1
#endif
#endif

#ifdef ULMARO_TEST_SANITIZER_HEAP
// The sanitizer runtimes' own count of the bytes allocated and not yet freed (GCC ships the
// runtime without its interface headers, so it is declared here).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace ulmaro::test {

inline std::size_t heap_in_use() {
#ifdef ULMARO_TEST_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

} // namespace ulmaro::test
