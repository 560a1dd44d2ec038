#pragma once

// Watches host folders for changes (Linux inotify) on a thread of its own. Callbacks run on
// that thread: hand work over or lock what they touch. A callback may call unwatch.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/path.h"

namespace ulmaro::common {

// Bits of directory_change::change_flags.
namespace directory_change_flag {
inline constexpr std::uint32_t deleted = 0x01;
inline constexpr std::uint32_t created = 0x02;
inline constexpr std::uint32_t moved_from = 0x04;
inline constexpr std::uint32_t moved_to = 0x08;
inline constexpr std::uint32_t modified = 0x10;
} // namespace directory_change_flag

struct directory_change {
    // The entry's name inside the watched folder, without the folder.
    host_path filename;
    std::uint32_t change_flags = 0;
};

using directory_watch_callback = std::function<void(void *userdata, const std::vector<directory_change> &changes)>;

class directory_watcher_impl;

class directory_watcher {
public:
    directory_watcher();

    // A positive id for the registration, or 0 when the host refuses to watch the folder. Each
    // registration has its own id and gets every change of its folder, also when the same
    // folder is watched more than once.
    std::int32_t watch(const host_path &folder, directory_watch_callback callback, void *userdata, std::uint32_t flags);
    // False for an id that is not registered. Returns once no callback of the registration is
    // running or about to run, so its user data may be freed then; from inside one of this
    // watcher's callbacks it returns at once.
    bool unwatch(std::int32_t id);
    // Removes the registration without waiting for a running callback of it, for callers that
    // hold a lock such a callback may need; a later unwatch of the id waits for that call and
    // answers false.
    bool drop(std::int32_t id);

private:
    std::shared_ptr<directory_watcher_impl> impl_;
};

} // namespace ulmaro::common
