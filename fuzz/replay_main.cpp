// Runs a fuzz target once over every file named on the command line or held in a folder
// named there, the way libFuzzer replays a corpus. Of libFuzzer's options it keeps the
// bounds, so that a replay fails as a fuzzing run would: -timeout=S (seconds one input may
// take), -rss_limit_mb=M (the most memory the process may have held) and -malloc_limit_mb=M
// (the most one allocation may ask for, outside the sanitizers, which keep their own
// allocator); others are ignored.

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace fs = std::filesystem;

namespace {

long timeout_seconds = 0;
long rss_limit_mb = 0;
std::size_t malloc_limit_bytes = 0;

long peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

bool run_file(const fs::path &path, int &count) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    count++;
    if (timeout_seconds > 0 && seconds > static_cast<double>(timeout_seconds)) {
        std::fprintf(stderr, "%s took %.1f s, more than the %ld s allowed\n", path.c_str(), seconds, timeout_seconds);
        return false;
    }
    if (rss_limit_mb > 0 && peak_rss_mb() > rss_limit_mb) {
        std::fprintf(stderr, "%s took the process to %ld MiB, more than the %ld MiB allowed\n", path.c_str(),
            peak_rss_mb(), rss_limit_mb);
        return false;
    }
    return true;
}

void print_usage(const char *program) {
    std::printf("Usage: %s [-timeout=S] [-rss_limit_mb=M] [-malloc_limit_mb=M] FILE_OR_FOLDER...\n"
                "\n"
                "Runs this fuzz target once over every file named and every file held in a folder named,\n"
                "as libFuzzer replays a corpus; other libFuzzer options are ignored.\n"
                "\n"
                "  -timeout=S       an input may take at most S seconds\n"
                "  -rss_limit_mb=M  the process may hold at most M MiB\n"
                "  -malloc_limit_mb=M  one allocation may ask for at most M MiB\n"
                "  -h, --help       show this help\n"
                "\n"
                "Exit status: 0 when every input ran within the bounds; 1 when one did not (named on\n"
                "stderr) or when no input was found.\n",
        fs::path(program).filename().c_str());
}

} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ULMARO_REPLAY_OWN_ALLOCATOR 1
#endif
#endif
#ifndef ULMARO_REPLAY_OWN_ALLOCATOR
// An allocation past the limit ends the replay as libFuzzer's limit ends a run: a decoder sized
// by an input's claim shows at its allocation, before it touches a page.
extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);

namespace {
void check_allocation(std::size_t size) {
    if (malloc_limit_bytes != 0 && size > malloc_limit_bytes) {
        std::fprintf(stderr, "an allocation of %zu bytes, more than the %zu MiB allowed\n", size,
            malloc_limit_bytes >> 20);
        std::_Exit(1);
    }
}
} // namespace

extern "C" void *malloc(std::size_t size) {
    check_allocation(size);
    return __libc_malloc(size);
}
extern "C" void *calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    check_allocation(count * size);
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *old, std::size_t size) {
    check_allocation(size);
    return __libc_realloc(old, size);
}
#endif
#endif

int main(int argc, char **argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            print_usage(argv[0]);
            return 0;
        } else if (std::strncmp(argv[i], "-timeout=", 9) == 0) {
            timeout_seconds = std::atol(argv[i] + 9);
        } else if (std::strncmp(argv[i], "-rss_limit_mb=", 14) == 0) {
            rss_limit_mb = std::atol(argv[i] + 14);
        } else if (std::strncmp(argv[i], "-malloc_limit_mb=", 17) == 0) {
            malloc_limit_bytes = static_cast<std::size_t>(std::atol(argv[i] + 17)) << 20;
        } else if (argv[i][0] != '-') {
            inputs.emplace_back(argv[i]);
        }
    }
    int count = 0;
    for (const auto &path : inputs) {
        std::vector<fs::path> files;
        if (fs::is_directory(path)) {
            for (const auto &entry : fs::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
        } else {
            files.push_back(path);
        }
        for (const auto &file : files) {
            if (!run_file(file, count)) {
                return 1;
            }
        }
    }
    std::printf("replayed %d inputs\n", count);
    return count > 0 ? 0 : 1;
}
