#include "vfs/host_descriptor_pool.h"

#include <algorithm>
#include <vector>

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
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, smallest_share, largest_share);
}

std::shared_ptr<host_descriptor_pool> host_descriptor_pool::process_pool() {
    static const std::shared_ptr<host_descriptor_pool> pool = std::make_shared<host_descriptor_pool>();
    return pool;
}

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
        if (!m.held) {
            make_most_recent(m);
        }
        return true;
    }
    make_room();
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

bool host_descriptor_pool::detach_path(const std::string &host) {
    const std::lock_guard guard(mutex_);
    const auto [first, last] = by_path_.equal_range(host);
    const auto count = static_cast<std::size_t>(std::distance(first, last));
    if (count == 0) {
        return true;
    }
    if (held_ + count > held_limit()) {
        LOG_ERROR(vfs, "{} open files were removed and are still open: {} is not removed while open", held_, host);
        return false;
    }
    std::vector<member *> detached;
    for (auto at = first; at != last; ++at) {
        detached.push_back(at->second);
    }
    for (member *m : detached) {
        if (!use(*m)) {
            LOG_ERROR(vfs, "{} is open but can't be opened again: it is not removed", host);
            return false;
        }
    }
    for (member *m : detached) {
        m->recent.unlink();
        m->held = true;
        held_++;
        by_path_.erase(m->at_path);
        m->indexed = false;
    }
    return true;
}

void host_descriptor_pool::path_moved(const std::string &from, const std::string &to) {
    const std::lock_guard guard(mutex_);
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
    for (member *m : moved) {
        std::string path = to + m->at_path->first.substr(from.size());
        by_path_.erase(m->at_path);
        m->at_path = by_path_.emplace(path, m);
        m->host_file_moved(path);
    }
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
