#include "vfs/drive_usage.h"

#include <algorithm>

#include "common/thread.h"

namespace ulmaro {

namespace {

std::uint64_t in_blocks(std::uint64_t bytes, std::uint64_t block) {
    return bytes / block * block + (bytes % block ? block : 0);
}

} // namespace

drive_usage::~drive_usage() {
    stop();
}

void drive_usage::stop() {
    std::thread walker;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        jobs_.clear();
        walker = std::move(walker_);
    }
    wake_.notify_all();
    walked_.notify_all();
    if (walker.joinable()) {
        walker.join();
    }
    std::lock_guard guard(lock_);
    stopping_ = false;
    for (record &r : records_) {
        r = record{};
        r.generation = ++generations_;
    }
}

void drive_usage::set_host_space_query(host_space_query query) {
    std::lock_guard guard(lock_);
    host_space_ = std::move(query);
    for (record &r : records_) {
        r.host_known = false;
    }
}

void drive_usage::set_refresh_after(std::chrono::milliseconds after) {
    std::lock_guard guard(lock_);
    refresh_after_ = after;
}

void drive_usage::wait_for_walks() {
    std::unique_lock guard(lock_);
    walked_.wait(guard, [this] { return (jobs_.empty() && !walker_busy_) || stopping_; });
}

void drive_usage::forget(drive_number drv) {
    std::lock_guard guard(lock_);
    records_[drv] = record{};
    records_[drv].generation = ++generations_;
}

drive_usage::record &drive_usage::record_of(drive_number drv, const std::string &folder, bool removable) {
    record &r = records_[drv];
    if (r.folder != folder) {
        r = record{};
        r.folder = folder;
        r.generation = ++generations_;
    }
    r.removable = removable;
    return r;
}

void drive_usage::ask_host(record &r) {
    r.host_known = false;
    // A drive's folder not made yet lies on the file system of the nearest folder above it.
    for (std::string at = r.folder; !at.empty();) {
        if (const std::optional<common::volume_space> host = host_space_ ? host_space_(common::host_path(at))
                                                                          : std::nullopt) {
            r.host_known = true;
            r.host_available = host->available;
            r.block = host->block ? host->block : 4096;
            break;
        }
        while (!at.empty() && at.back() == '/') {
            at.pop_back();
        }
        const std::size_t slash = at.rfind('/');
        at.resize(slash == std::string::npos ? 0 : slash + 1);
    }
    r.host_asked = clock::now();
    r.granted = 0;
}

void drive_usage::schedule_walk(drive_number drv, record &r) {
    const clock::time_point now = clock::now();
    const clock::duration wait = std::max<clock::duration>(refresh_after_, r.walk_length * 10);
    if (r.walking || (r.counted && now - r.walk_ended < wait) || stopping_) {
        return;
    }
    r.walking = true;
    jobs_.push_back(walk_job{drv, r.folder, r.generation, r.noted});
    if (!walker_.joinable()) {
        walker_ = std::thread([this] { walker_main(); });
    }
    wake_.notify_one();
}

void drive_usage::finish_walk(const walk_job &job, std::uint64_t found, clock::duration length, bool background) {
    std::lock_guard guard(lock_);
    record &r = records_[job.drive];
    if (r.generation != job.generation) {
        return;
    }
    if (background) {
        r.walking = false;
    }
    r.counted = true;
    r.walked = static_cast<std::int64_t>(std::min<std::uint64_t>(found, INT64_MAX));
    r.noted_at_walk = job.noted_at_start;
    r.walk_ended = clock::now();
    r.walk_length = length;
}

void drive_usage::walker_main() {
    common::set_thread_name("Ulmaro drive walker");
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) {
            walked_.notify_all();
            return;
        }
        const walk_job job = std::move(jobs_.front());
        jobs_.pop_front();
        walker_busy_ = true;
        guard.unlock();
        const clock::time_point began = clock::now();
        const std::optional<std::uint64_t> found = common::folder_allocated_bytes(common::host_path(job.folder), &stopping_);
        if (found) {
            finish_walk(job, *found, clock::now() - began, true);
        }
        guard.lock();
        walker_busy_ = false;
        walked_.notify_all();
    }
}

drive_space drive_usage::space(drive_number drv, const std::string &folder, bool removable, std::uint64_t card,
    bool exact) {
    const std::optional<std::uint64_t> set_size = removable && card ? std::optional(card) : std::nullopt;
    std::unique_lock guard(lock_);
    record &r = record_of(drv, folder, removable);
    const std::uint64_t generation = r.generation;
    ask_host(r);
    if (exact && set_size) {
        const walk_job job{drv, folder, r.generation, r.noted};
        guard.unlock();
        const clock::time_point began = clock::now();
        const std::optional<std::uint64_t> found = common::folder_allocated_bytes(common::host_path(folder));
        finish_walk(job, found.value_or(0), clock::now() - began, false);
        guard.lock();
    } else {
        schedule_walk(drv, r);
    }
    drive_space result;
    result.used = r.generation == generation ? r.used() : 0;
    result.host_free = r.host_known ? r.host_available : 0;
    result.set_size = set_size;
    return result;
}

std::optional<room_refusal> drive_usage::resize(drive_number drv, const std::string &folder, bool removable,
    std::uint64_t card, std::uint64_t from, std::uint64_t to) {
    std::lock_guard guard(lock_);
    return resize_record(drv, record_of(drv, folder, removable), card, from, to);
}

std::optional<std::optional<room_refusal>> drive_usage::resize_known(drive_number drv, std::uint64_t card,
    std::uint64_t from, std::uint64_t to) {
    std::lock_guard guard(lock_);
    record &r = records_[drv];
    if (r.folder.empty()) {
        return std::nullopt;
    }
    return resize_record(drv, r, card, from, to);
}

std::optional<room_refusal> drive_usage::resize_record(drive_number drv, record &r, std::uint64_t card,
    std::uint64_t from, std::uint64_t to) {
    const std::optional<std::uint64_t> set_size = r.removable && card ? std::optional(card) : std::nullopt;
    const std::uint64_t before = in_blocks(from, r.block);
    const std::uint64_t after = in_blocks(to, r.block);
    if (after <= before) {
        r.noted -= static_cast<std::int64_t>(before - after);
        return std::nullopt;
    }
    const std::uint64_t growth = after - before;
    // A host that cannot be asked (a content URI, say) leaves only the set size to bound it.
    const auto room_for = [&] {
        drive_space space;
        space.used = r.used();
        space.host_free = !r.host_known ? UINT64_MAX : r.host_available > r.granted ? r.host_available - r.granted : 0;
        space.set_size = set_size;
        return space.room(r.host_known ? host_reserve : 0);
    };
    if (!r.host_known || clock::now() - r.host_asked >= host_ask_interval || room_for() < growth + host_ask_slack) {
        ask_host(r);
    }
    if (const std::uint64_t room = room_for(); growth > room) {
        return room_refusal{drv, growth, room};
    }
    r.noted += static_cast<std::int64_t>(growth);
    r.granted += growth;
    return std::nullopt;
}

void drive_usage::changed(drive_number drv, const std::string &folder, std::int64_t bytes) {
    std::lock_guard guard(lock_);
    // A change on a drive not met since it was mounted counts for nothing: its first walk sees
    // the folder as the change left it.
    record &r = records_[drv];
    if (r.folder == folder) {
        r.noted += bytes;
    }
}

} // namespace ulmaro
