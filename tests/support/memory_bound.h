#pragma once

// Runs a piece of work in a child process whose memory is bounded, and reports how far its
// resident memory grew: a reader that sizes buffers by a damaged file's claims fails inside the
// bound instead of exhausting the machine, and one that stays small shows it by its peak.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <string>

namespace ulmaro::test {

struct bounded_run {
    // The work ran to its end and answered true.
    bool completed = false;
    // How far the child's peak resident memory rose above what it held when the work began.
    std::uint64_t peak_growth = 0;
};

namespace memory_bound_detail {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM", "VmSize"); 0 when absent.
inline std::uint64_t status_bytes(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            return std::stoull(line.substr(key.size())) * 1024;
        }
    }
    return 0;
}

// Resets VmHWM to the current resident size (writing 5 to clear_refs does that); false where the
// kernel or a sandbox offers no such reset.
inline bool reset_resident_peak() {
    FILE *refs = std::fopen("/proc/self/clear_refs", "w");
    if (!refs) {
        return false;
    }
    const bool written = std::fputs("5", refs) >= 0;
    return std::fclose(refs) == 0 && written;
}

} // namespace memory_bound_detail

// Whether a child's resident peak measures the memory its work touched. ThreadSanitizer writes
// the shadow of every block it hands out (four bytes for each byte of it) when the block is made,
// so there a large block the work barely touches shows as five times its size: bounds on peaks
// that large blocks meet by staying untouched hold in the other builds only.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool peaks_follow_touched_memory = false;
#else
inline constexpr bool peaks_follow_touched_memory = true;
#endif

// What a resident peak may hold beyond the memory the work keeps, by the build: AddressSanitizer
// keeps freed blocks in a quarantine (256 MiB unless ASAN_OPTIONS sets quarantine_size_mb) to
// catch uses after free, and its allocator and shadow take more, so a work that allocates and
// frees much looks larger there by up to the quarantine. Bounds on peaks add this; they bind in the
// plain build, where it is 0.
inline std::uint64_t sanitizer_peak_allowance() {
#if defined(__SANITIZE_ADDRESS__)
    std::uint64_t quarantine_mib = 256;
    if (const char *options = std::getenv("ASAN_OPTIONS")) {
        const std::string text(options);
        const std::string key = "quarantine_size_mb=";
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            if (at == 0 || text[at - 1] == ':' || text[at - 1] == ' ' || text[at - 1] == ',') {
                quarantine_mib = std::strtoull(text.c_str() + at + key.size(), nullptr, 10);
            }
        }
    }
    return (quarantine_mib + 32) << 20;
#else
    return 0;
#endif
}

// Runs the work in a forked child that may map at most `limit` bytes more than it had mapped at
// the fork (a larger allocation fails there, and the child dies of it). The child's resident
// peak is reset before the work starts, so the growth reported is the work's own.
inline bounded_run run_bounded(std::uint64_t limit, const std::function<bool()> &work) {
    int report[2];
    if (pipe(report) != 0) {
        return {};
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return {};
    }
    if (child == 0) {
        close(report[0]);
#if !defined(__SANITIZE_THREAD__)
        // ThreadSanitizer maps its own memory as the program runs: there only the peak tells.
        const std::uint64_t mapped = memory_bound_detail::status_bytes("VmSize");
        const rlimit bound{mapped + limit, mapped + limit};
        setrlimit(RLIMIT_AS, &bound);
#endif
        // A forked child starts with its parent's peak: once reset, the peak is the work's own.
        // Where it cannot be reset, the growth is measured above the inherited peak (a bound the
        // work passes by more than the parent ever held still shows), and the output says so.
        const bool reset = memory_bound_detail::reset_resident_peak();
        std::uint64_t before = memory_bound_detail::status_bytes("VmRSS");
        const std::uint64_t inherited = memory_bound_detail::status_bytes("VmHWM");
        if (!reset || inherited > before + (std::uint64_t{1} << 20)) {
            std::fprintf(stderr, "the resident peak could not be reset (%llu KiB held, %llu KiB peak): the growth "
                "is measured above the peak the child inherited\n", static_cast<unsigned long long>(before >> 10),
                static_cast<unsigned long long>(inherited >> 10));
            before = std::max(before, inherited);
        }
        // Nothing may return into the test program from the child: an exception ends it too.
        bool done = false;
        try {
            done = work();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "the bounded work threw: %s\n", e.what());
            _exit(4);
        }
        const std::uint64_t peak = memory_bound_detail::status_bytes("VmHWM");
        const std::uint64_t growth = peak > before ? peak - before : 0;
        if (write(report[1], &growth, sizeof(growth)) != sizeof(growth)) {
            _exit(3);
        }
        _exit(done ? 0 : 2);
    }
    close(report[1]);
    bounded_run run;
    std::uint64_t growth = 0;
    const bool reported = read(report[0], &growth, sizeof(growth)) == sizeof(growth);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.completed = reported && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peak_growth = growth;
    return run;
}

} // namespace ulmaro::test
