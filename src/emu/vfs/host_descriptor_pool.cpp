/*
 * Keeps the number of open host descriptors within a limit by closing the least recently used one
 * when another is needed. A map by host path and a recency list are kept in step: an open member
 * that may be closed is in both, one given back is only in the map, and a held one is in neither.
 * A new member comes through make_room() and then join(), later operations through use(), and
 * leave() undoes whatever state was reached.
 */
#include "vfs/host_descriptor_pool.h"

#include <algorithm>

#include <sys/resource.h>

#include "common/log.h"

namespace ulmaro {

namespace {

constexpr std::size_t smallest_share = 16;
constexpr std::size_t largest_share = 4096;

}  // namespace

std::size_t host_descriptor_pool::share_of_host_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return largest_share;
    }
    // Soft limits of 1024, 40 and 100000 give 256, 16 (10 raised) and 4096 (25000 lowered).
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, smallest_share, largest_share);
}

std::shared_ptr<host_descriptor_pool> host_descriptor_pool::process_pool() {
    static const std::shared_ptr<host_descriptor_pool> pool = std::make_shared<host_descriptor_pool>();
    return pool;
}

// A limit of 1 would make held_limit() 0 and refuse every removal of an open file; 2 allows one
// held member beside one that can give way.
host_descriptor_pool::host_descriptor_pool(std::size_t limit)
    : limit_(std::max<std::size_t>(limit, 2)) {}

host_descriptor_pool::~host_descriptor_pool() = default;

void host_descriptor_pool::make_most_recent(member &m) {
    // Relinking the first member onto itself would break the list.
    if (recent_.front() != &m) {
        recent_.push_front(m.recent);
    }
}

bool host_descriptor_pool::release_one() {
    member *victim = recent_.back();
    if (!victim) {
        return false;
    }
    victim->recent.unlink();
    victim->release_descriptor();
    victim->open = false;
    open_--;
    return true;
}

void host_descriptor_pool::make_room() {
    while (open_ >= limit_ && release_one()) {
    }
}

void host_descriptor_pool::join(member &m, const std::string &host) {
    m.joined = true;
    m.open = true;
    m.at_path = by_path_.emplace(host, &m);
    m.indexed = true;
    make_most_recent(m);
    open_++;
    members_++;
}

bool host_descriptor_pool::use(member &m) {
    if (!m.joined) {
        return false;
    }
    if (m.open) {
        // A held member stays off the list; linked again, it could be closed by release_one() with
        // no name left to open it by.
        if (!m.held) {
            make_most_recent(m);
        }
        return true;
    }
    make_room();
    // On failure the member stays joined but closed, so a later use() tries again.
    if (!m.restore_descriptor()) {
        return false;
    }
    m.open = true;
    open_++;
    make_most_recent(m);
    return true;
}

void host_descriptor_pool::leave(member &m) {
    if (!m.joined) {
        return;
    }
    m.recent.unlink();
    if (m.indexed) {
        by_path_.erase(m.at_path);
        m.indexed = false;
    }
    if (m.open) {
        open_--;
    }
    if (m.held) {
        held_--;
    }
    members_--;
    m.joined = m.open = m.held = false;
}

bool host_descriptor_pool::open_for_detach(const std::string &host, std::vector<member *> &members) {
    const auto [first, last] = by_path_.equal_range(host);
    for (auto at = first; at != last; ++at) {
        members.push_back(at->second);
    }
    if (members.empty()) {
        return true;
    }
    if (held_ + members.size() > held_limit()) {
        LOG_ERROR(vfs, "{} open files were removed and are still open: {} is not removed while open", held_, host);
        return false;
    }
    // Each use() puts its member at the front of the list. Held and wanted members together are at
    // most half the limit, so room for a later one is made by closing an older member, not one
    // opened earlier in this loop.
    for (member *m : members) {
        if (!use(*m)) {
            LOG_ERROR(vfs, "{} is open but can't be opened again: it is not removed", host);
            return false;
        }
    }
    return true;
}

void host_descriptor_pool::hold(const std::vector<member *> &members) {
    for (member *m : members) {
        m->recent.unlink();
        m->held = true;
        held_++;
        // Off the map, so that a new file at the same path is not taken for this one; `indexed`
        // keeps leave() from erasing the entry twice.
        by_path_.erase(m->at_path);
        m->indexed = false;
    }
}

// `remove` runs with the lock held, so it must not call lock() or the counting calls, which take
// the same mutex.
host_descriptor_pool::path_change host_descriptor_pool::remove_path(const std::string &host,
    const std::function<bool()> &remove) {
    const std::lock_guard guard(mutex_);
    std::vector<member *> members;
    if (!open_for_detach(host, members)) {
        return path_change::refused;
    }
    if (!remove()) {
        return path_change::failed;
    }
    hold(members);
    return path_change::done;
}

host_descriptor_pool::path_change host_descriptor_pool::move_path(const std::string &from, const std::string &to,
    bool replaces, const std::function<bool()> &move) {
    const std::lock_guard guard(mutex_);
    std::vector<member *> replaced;
    if (replaces && !open_for_detach(to, replaced)) {
        return path_change::refused;
    }
    if (!move()) {
        return path_change::failed;
    }
    hold(replaced);
    // The path itself, and what lies below it as a folder ('0' follows '/').
    std::vector<member *> moved;
    const auto exact = by_path_.equal_range(from);
    for (auto at = exact.first; at != exact.second; ++at) {
        moved.push_back(at->second);
    }
    const auto below_first = by_path_.lower_bound(from + '/');
    const auto below_last = by_path_.lower_bound(from + '0');
    for (auto at = below_first; at != below_last; ++at) {
        moved.push_back(at->second);
    }
    // Moving /d/a to /d/b takes a member at /d/a/x to /d/b/x. The members were collected first
    // because this loop erases and adds map entries.
    for (member *m : moved) {
        std::string path = to + m->at_path->first.substr(from.size());
        by_path_.erase(m->at_path);
        m->at_path = by_path_.emplace(path, m);
        m->host_file_moved(path);
    }
    return path_change::done;
}

std::size_t host_descriptor_pool::open_count() {
    const std::lock_guard guard(mutex_);
    return open_;
}

std::size_t host_descriptor_pool::held_count() {
    const std::lock_guard guard(mutex_);
    return held_;
}

std::size_t host_descriptor_pool::member_count() {
    const std::lock_guard guard(mutex_);
    return members_;
}

}  // namespace ulmaro
