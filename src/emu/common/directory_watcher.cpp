/*
 * Turns inotify events into callbacks on one background thread. The thread sleeps in poll, reads a
 * batch of events, groups neighbours of the same folder and calls each registration on that
 * folder. Registrations are shared with the threads that call watch and unwatch, under one mutex
 * that is released around each callback; running_id_ and a condition variable let unwatch wait for
 * a call in progress. An eventfd wakes the thread for shutdown.
 */
#include "common/directory_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "common/log.h"

namespace ulmaro::common {

namespace {

constexpr std::uint32_t host_watch_mask = IN_MODIFY | IN_CREATE | IN_DELETE;
// A read fails when the buffer cannot hold the next event, so this must stay above the 16-byte
// header plus the longest file name and its null.
constexpr std::size_t read_buffer_size = 16384;

// Several host bits may combine into one result. A mask with none of these bits gives 0, and
// deliver still passes such a change on.
std::uint32_t change_flags_of(std::uint32_t mask) {
    std::uint32_t flags = 0;
    if (mask & IN_DELETE) {
        flags |= directory_change_flag::deleted;
    }
    if (mask & IN_CREATE) {
        flags |= directory_change_flag::created;
    }
    if (mask & IN_MOVED_FROM) {
        flags |= directory_change_flag::moved_from;
    }
    if (mask & IN_MOVED_TO) {
        flags |= directory_change_flag::moved_to;
    }
    if (mask & (IN_MODIFY | IN_ATTRIB)) {
        flags |= directory_change_flag::modified;
    }
    return flags;
}

} // namespace

class directory_watcher_impl {
public:
    directory_watcher_impl();
    ~directory_watcher_impl();

    std::int32_t watch(const host_path &folder, directory_watch_callback callback, void *userdata);
    bool unwatch(std::int32_t id, bool wait);

private:
    // userdata is handed back to the callback as it came and is never freed here.
    struct registration {
        std::int32_t id;
        directory_watch_callback callback;
        void *userdata;
    };

    void run();
    void deliver(const char *data, std::size_t length);
    // Calls every registration on one folder with the same list of changes.
    void deliver_run(int descriptor, const std::vector<directory_change> &changes);

    // Started in the constructor's body, not its initializer list, since the members declared
    // below must be ready before run uses them.
    std::thread thread_;
    std::vector<char> buffer_;
    // -1 marks a watcher that could not be set up: watch then returns 0, and the destructor has
    // nothing to undo.
    int inotify_fd_ = -1;
    int stop_fd_ = -1;
    std::atomic<bool> stop_{false};

    // Guards the registrations; never held while a callback runs, so callbacks may unwatch.
    std::mutex mutex_;
    // One host watch per folder, with every registration on it in registration order.
    std::map<int, std::vector<registration>> watches_;
    // Starts at 1 because 0 means failure to callers of watch and no callback in running_id_.
    std::int32_t next_id_ = 1;
    // The registration whose callback the watch thread is calling (0 for none), so that unwatch
    // can wait for it: the caller frees the callback's user data once unwatch returns.
    std::int32_t running_id_ = 0;
    std::condition_variable callback_done_;
};

directory_watcher_impl::directory_watcher_impl() {
    inotify_fd_ = inotify_init1(IN_CLOEXEC);
    if (inotify_fd_ < 0) {
        LOG_ERROR(common, "Error creating INotify instance!");
        inotify_fd_ = -1;
        return;
    }
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    // Without the stop event the thread could not be woken from its endless poll, so the watcher
    // gives up inotify too.
    if (stop_fd_ < 0) {
        LOG_ERROR(common, "Error creating the watcher stop event!");
        close(inotify_fd_);
        inotify_fd_ = -1;
        stop_fd_ = -1;
        return;
    }
    buffer_.resize(read_buffer_size);
    thread_ = std::thread([this] { run(); });
}

// The order matters: registrations go first so that no further callback starts, then the thread is
// woken and joined, which waits for a callback still running, and only then are the descriptors it
// polls closed. It must not run on the watch thread, which cannot join itself.
directory_watcher_impl::~directory_watcher_impl() {
    if (inotify_fd_ < 0) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        for (const auto &[descriptor, registrations] : watches_) {
            inotify_rm_watch(inotify_fd_, descriptor);
        }
        watches_.clear();
    }
    stop_.store(true);
    // An eventfd takes writes of exactly eight bytes, added to its counter; any nonzero value
    // makes it readable.
    const std::uint64_t one = 1;
    if (write(stop_fd_, &one, sizeof(one)) != static_cast<ssize_t>(sizeof(one))) {
        LOG_ERROR(common, "Error waking the watch thread up for shutdown!");
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    close(stop_fd_);
    close(inotify_fd_);
}

std::int32_t directory_watcher_impl::watch(const host_path &folder, directory_watch_callback callback, void *userdata) {
    if (inotify_fd_ < 0) {
        LOG_ERROR(common, "Error creating new inotify watch!");
        return 0;
    }
    // Held from before the host watch is made until the registration is stored, so an event that
    // arrives at once finds its registration when deliver_run takes the lock.
    const std::lock_guard lock(mutex_);
    // Watching a folder the host already watches gives back the same descriptor.
    const int descriptor = inotify_add_watch(inotify_fd_, folder.c_str(), host_watch_mask);
    if (descriptor < 0) {
        LOG_ERROR(common, "Error creating new inotify watch!");
        return 0;
    }
    const std::int32_t id = next_id_++;
    watches_[descriptor].push_back({id, std::move(callback), userdata});
    return id;
}

// The host watch is shared by the registrations on a folder and is removed only with the last of
// them. With wait set, the call goes on to block until the callback of this id is over, even when
// the id was not found.
bool directory_watcher_impl::unwatch(std::int32_t id, bool wait) {
    std::unique_lock lock(mutex_);
    bool found = false;
    for (auto it = watches_.begin(); it != watches_.end() && !found; ++it) {
        auto &registrations = it->second;
        for (auto reg = registrations.begin(); reg != registrations.end(); ++reg) {
            if (reg->id != id) {
                continue;
            }
            registrations.erase(reg);
            if (registrations.empty()) {
                if (inotify_rm_watch(inotify_fd_, it->first) != 0) {
                    LOG_WARN(common, "Can not removing watch from inotify!");
                }
                watches_.erase(it);
            }
            found = true;
            break;
        }
    }
    // Ids are never reused, so waiting also covers a registration dropped earlier whose call is
    // still running. A callback that unwatches from the watch thread would wait for itself.
    if (wait && std::this_thread::get_id() != thread_.get_id()) {
        // The wait releases the mutex, which the watch thread needs in order to clear running_id_.
        callback_done_.wait(lock, [&] { return running_id_ != id; });
    }
    return found;
}

// Loops until the stop event or an error that a retry would not cure. The poll has no timeout, so
// an idle watcher uses no processor time.
void directory_watcher_impl::run() {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (!stop_.load()) {
        fds[0].revents = 0;
        fds[1].revents = 0;
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            LOG_ERROR(common, "Error waiting for notify event!");
            return;
        }
        // Looked at before the inotify descriptor, so changes still queued at shutdown are
        // dropped.
        if (fds[1].revents & POLLIN) {
            return;
        }
        if (!(fds[0].revents & POLLIN)) {
            continue;
        }
        // The descriptor is a blocking one, but poll has just reported data and this is its only
        // reader. inotify returns whole events, never part of one.
        const ssize_t got = read(inotify_fd_, buffer_.data(), buffer_.size());
        if (got > 0) {
            deliver(buffer_.data(), static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        LOG_ERROR(common, "Error reading notify event!");
        return;
    }
}

// Splits the batch into runs of neighbouring events with the same descriptor, keeping the host's
// order. Descriptors 1, 1, 2, 1 give three runs, of two, one and one changes.
void directory_watcher_impl::deliver(const char *data, std::size_t length) {
    std::vector<directory_change> run;
    int run_descriptor = -1;
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= length) {
        inotify_event header;
        // Copied out because an event inside a char buffer need not be aligned for the struct.
        std::memcpy(&header, data + offset, sizeof(header));
        const char *name = data + offset + sizeof(inotify_event);
        // len counts the null padding after the name: "a.txt" may come with len 16, of which 5 are
        // kept while offset moves by 16 + 16. It is 0 for an event on the watched folder itself.
        const std::size_t name_length = header.len ? strnlen(name, header.len) : 0;
        offset += sizeof(inotify_event) + header.len;
        if (!run.empty() && header.wd != run_descriptor) {
            deliver_run(run_descriptor, run);
            run.clear();
        }
        run_descriptor = header.wd;
        run.push_back({host_path(std::string(name, name_length)), change_flags_of(header.mask)});
    }
    if (!run.empty()) {
        deliver_run(run_descriptor, run);
    }
}

// Takes the ids first and looks each one up again just before its call, since callbacks may add or
// remove registrations meanwhile. One added during the run does not get this run's changes.
void directory_watcher_impl::deliver_run(int descriptor, const std::vector<directory_change> &changes) {
    std::vector<std::int32_t> ids;
    {
        const std::lock_guard lock(mutex_);
        const auto it = watches_.find(descriptor);
        // The folder was unwatched after its events had been queued.
        if (it == watches_.end()) {
            return;
        }
        for (const auto &reg : it->second) {
            ids.push_back(reg.id);
        }
    }
    for (const std::int32_t id : ids) {
        directory_watch_callback callback;
        void *userdata = nullptr;
        {
            // A registration removed by an earlier callback of this run is not called. The
            // registration is marked running under the same lock it is found under, so an
            // unwatch either removes it before it is taken or waits until its call ends.
            const std::lock_guard lock(mutex_);
            const auto it = watches_.find(descriptor);
            if (it == watches_.end()) {
                return;
            }
            for (const auto &reg : it->second) {
                if (reg.id == id) {
                    callback = reg.callback;
                    userdata = reg.userdata;
                    running_id_ = id;
                }
            }
        }
        if (callback) {
            callback(userdata, changes);
            // The copy goes before unwatch may return: what it holds may belong to the user data.
            callback = nullptr;
            {
                // Cleared under the mutex, so that a waiter cannot test the old value and then go
                // to sleep after the notification has passed.
                const std::lock_guard lock(mutex_);
                running_id_ = 0;
            }
            // Wakes all waiters, as more than one thread may be in unwatch; each tests for its own
            // id.
            callback_done_.notify_all();
        }
    }
}

// Copies of a directory_watcher share one thread and one set of registrations, which end with the
// last copy.
directory_watcher::directory_watcher()
    : impl_(std::make_shared<directory_watcher_impl>()) {
}

std::int32_t directory_watcher::watch(const host_path &folder, directory_watch_callback callback, void *userdata, std::uint32_t) {
    return impl_->watch(folder, std::move(callback), userdata);
}

bool directory_watcher::unwatch(std::int32_t id) {
    return impl_->unwatch(id, true);
}

bool directory_watcher::drop(std::int32_t id) {
    return impl_->unwatch(id, false);
}

} // namespace ulmaro::common
