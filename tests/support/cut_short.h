#pragma once

// Ends a test's child process where a host process that is killed would end: at a chosen rename
// or flush to the disk, before it happens. Include it in one file of a test program: it stands in
// for the C library's rename, renameat and fsync in the whole program, and passes every call on
// while the counters are 0.

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

namespace ulmaro::test {

// The rename (by path or within a folder) that brings this from 1 to 0 does not happen, and the
// process ends there.
inline int renames_before_death = 0;
// The same for flushes to the disk.
inline int syncs_before_death = 0;
// Asked, once set, before each rename and each flush to the disk: true makes that call fail with
// EIO, as a failing disk would, and the process goes on.
inline std::function<bool()> fail_rename;
inline std::function<bool()> fail_sync;

inline bool failing(const std::function<bool()> &fail) {
    if (fail && fail()) {
        errno = EIO;
        return true;
    }
    return false;
}

// Runs `work` in a forked child that ends at the `at`-th rename, or, with `after_moves`, at its
// second flush to the disk (the one after every move is done); whether the child ended there
// (true) or ran `work` to its end first (false), nothing when it ended otherwise (a crash). The
// parent's files are then as a killed host process would leave them.
template <typename Work>
inline std::optional<bool> cut_short(bool after_moves, int at, Work &&work) {
    const pid_t child = fork();
    if (child == 0) {
        if (after_moves) {
            syncs_before_death = 2;
        } else {
            renames_before_death = at;
        }
        work();
        _exit(1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        return std::nullopt;
    }
    return WEXITSTATUS(status) == 0;
}

} // namespace ulmaro::test

extern "C" int rename(const char *from, const char *to) {
    if (ulmaro::test::renames_before_death != 0 && --ulmaro::test::renames_before_death == 0) {
        _exit(0);
    }
    if (ulmaro::test::failing(ulmaro::test::fail_rename)) {
        return -1;
    }
    using rename_function = int (*)(const char *, const char *);
    static const auto library_rename = reinterpret_cast<rename_function>(dlsym(RTLD_NEXT, "rename"));
    return library_rename(from, to);
}

extern "C" int renameat(int from_folder, const char *from, int to_folder, const char *to) {
    if (ulmaro::test::renames_before_death != 0 && --ulmaro::test::renames_before_death == 0) {
        _exit(0);
    }
    if (ulmaro::test::failing(ulmaro::test::fail_rename)) {
        return -1;
    }
    using rename_function = int (*)(int, const char *, int, const char *);
    static const auto library_rename = reinterpret_cast<rename_function>(dlsym(RTLD_NEXT, "renameat"));
    return library_rename(from_folder, from, to_folder, to);
}

extern "C" int fsync(int fd) {
    if (ulmaro::test::syncs_before_death != 0 && --ulmaro::test::syncs_before_death == 0) {
        _exit(0);
    }
    if (ulmaro::test::failing(ulmaro::test::fail_sync)) {
        return -1;
    }
    using sync_function = int (*)(int);
    static const auto library_sync = reinterpret_cast<sync_function>(dlsym(RTLD_NEXT, "fsync"));
    return library_sync(fd);
}
