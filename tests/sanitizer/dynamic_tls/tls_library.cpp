// A library whose thread_local glibc places in a dynamic TLS block (taken from malloc) the first
// time a thread touches it after dlopen.

#include <cstdint>
#include <cstdlib>

namespace {
thread_local void *kept;
}

// Keeps a new block of `size` bytes in the thread_local only and answers where the
// thread_local lies.
extern "C" __attribute__((visibility("default"))) std::uintptr_t keep_in_tls(std::size_t size) {
    kept = std::malloc(size);
    return reinterpret_cast<std::uintptr_t>(&kept);
}
