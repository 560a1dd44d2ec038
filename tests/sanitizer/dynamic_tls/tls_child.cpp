// Child of the dynamic TLS test: loads the library, takes BLOCKS small blocks (kept reachable)
// so that the library's TLS block lands further on in the heap, keeps a block in the library's
// thread_local and prints the TLS block's offset in its page. The leak check runs at exit.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
void *blocks[4096];
}

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf("Usage: %s LIBRARY BLOCKS\n\nLoads LIBRARY, makes BLOCKS small allocations, keeps one in the "
                    "library's thread_local and prints that TLS block's offset in its page.\n",
            argv[0]);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY BLOCKS\n", argv[0]);
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW);
    auto keep = library ? reinterpret_cast<std::uintptr_t (*)(std::size_t)>(dlsym(library, "keep_in_tls")) : nullptr;
    const long count = std::strtol(argv[2], nullptr, 10);
    if (!keep || count < 0 || count > 4096) {
        std::fprintf(stderr, "cannot load %s or bad count %s\n", argv[1], argv[2]);
        return 2;
    }
    for (long i = 0; i < count; i++) {
        blocks[i] = std::malloc(8);
    }
    const std::uintptr_t at = keep(100);
    std::printf("offset %u\n", static_cast<unsigned>(at % 4096));
    std::fflush(stdout);
    return 0;
}
