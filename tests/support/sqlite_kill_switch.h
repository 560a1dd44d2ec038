#pragma once

// A crash at a chosen point of SQLite's work on its files. The kill switch is a file system
// between SQLite's file systems and the host's: it passes every call on, and once armed (in a
// child process) it ends the process with SIGKILL just before its Nth change to a file (a write,
// a truncation, a sync, a deletion), so that the files are left as a crash there leaves them.
// A process killed leaves to the kernel all it wrote; syncs, which matter only when the host
// itself stops, are counted but skipped, so that streams run fast on a busy disk.
//
// install_sqlite_kill_switch must run before any database opens in the process (a test's static
// initializer): the confining file system takes the default file system it finds as its host.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace ulmaro::test {

namespace kill_switch_detail {

inline sqlite3_vfs *host = nullptr;
// Changes left before the one that ends the process; 0 when not armed.
inline std::uint64_t changes_left = 0;

struct file {
    sqlite3_file base;
    sqlite3_file *real;
};

inline sqlite3_file *real_of(sqlite3_file *f) {
    return reinterpret_cast<file *>(f)->real;
}

// Counts a change, ending the process when it is the one armed for.
inline void change() {
    if (changes_left != 0 && --changes_left == 0) {
        ::raise(SIGKILL);
    }
}

inline int close(sqlite3_file *f) {
    sqlite3_file *real = real_of(f);
    return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}
inline int read(sqlite3_file *f, void *out, int amount, sqlite3_int64 offset) {
    return real_of(f)->pMethods->xRead(real_of(f), out, amount, offset);
}
inline int write(sqlite3_file *f, const void *data, int amount, sqlite3_int64 offset) {
    change();
    return real_of(f)->pMethods->xWrite(real_of(f), data, amount, offset);
}
inline int truncate(sqlite3_file *f, sqlite3_int64 size) {
    change();
    return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
inline int sync(sqlite3_file *, int) {
    change();
    return SQLITE_OK;
}
inline int size(sqlite3_file *f, sqlite3_int64 *out) {
    return real_of(f)->pMethods->xFileSize(real_of(f), out);
}
inline int lock(sqlite3_file *f, int level) {
    return real_of(f)->pMethods->xLock(real_of(f), level);
}
inline int unlock(sqlite3_file *f, int level) {
    return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
inline int check_reserved_lock(sqlite3_file *f, int *out) {
    return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
inline int control(sqlite3_file *f, int op, void *argument) {
    return real_of(f)->pMethods->xFileControl(real_of(f), op, argument);
}
inline int sector_size(sqlite3_file *f) {
    return real_of(f)->pMethods->xSectorSize(real_of(f));
}
inline int device_characteristics(sqlite3_file *f) {
    return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}

inline const sqlite3_io_methods methods = {1, close, read, write, truncate, sync, size, lock, unlock,
    check_reserved_lock, control, sector_size, device_characteristics, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr};

constexpr int real_offset = static_cast<int>((sizeof(file) + 15) & ~std::size_t{15});

inline int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *out_flags) {
    auto *wrapper = reinterpret_cast<file *>(f);
    wrapper->base.pMethods = nullptr;
    wrapper->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(f) + real_offset);
    wrapper->real->pMethods = nullptr;
    const int result = host->xOpen(host, name, wrapper->real, flags, out_flags);
    if (result == SQLITE_OK) {
        wrapper->base.pMethods = &methods;
    } else if (wrapper->real->pMethods) {
        wrapper->real->pMethods->xClose(wrapper->real);
    }
    return result;
}

inline int remove(sqlite3_vfs *, const char *name, int) {
    change();
    return host->xDelete(host, name, 0);
}

}  // namespace kill_switch_detail

inline bool install_sqlite_kill_switch() {
    static sqlite3_vfs vfs = [] {
        kill_switch_detail::host = sqlite3_vfs_find(nullptr);
        sqlite3_vfs made = *kill_switch_detail::host;
        made.zName = "ulmaro-test-kill-switch";
        made.pNext = nullptr;
        made.szOsFile = kill_switch_detail::real_offset + kill_switch_detail::host->szOsFile;
        made.xOpen = kill_switch_detail::open;
        made.xDelete = kill_switch_detail::remove;
        return made;
    }();
    static const bool registered = sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
    return registered;
}

// Runs work in a child process that dies just before its Nth change to a file (N from 1); a child
// that outlives its work exits with 0. Whether the child was killed; fails the test when it ended
// otherwise.
inline bool run_killed_before_change(std::uint64_t change, const std::function<void()> &work) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        kill_switch_detail::changes_left = change;
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        return true;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the child ended with status " << status;
    }
    return false;
}

// A copy of a database and of the journal beside it, as a crash left them, in a folder of its
// own: the sqlite3 tool opened on the copy replays the journal as SQLite recovers a database.
inline std::string copy_with_journal(const std::string &database, const std::filesystem::path &folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string copy = (folder / std::filesystem::path(database).filename()).string();
    for (const char *suffix : {"", "-journal"}) {
        if (std::filesystem::exists(database + suffix)) {
            std::filesystem::copy_file(database + suffix, copy + suffix);
        }
    }
    return copy;
}

}  // namespace ulmaro::test
