#pragma once

// The host descriptors of the files a guest holds open. A guest may keep far more files open
// than the host lets one process have, and every other process of the guest still needs to
// open files: the pool keeps at most a fixed share of the host's descriptor limit open. When it
// needs one more, the least recently used member gives its descriptor back, remembering where it
// was; it takes one again, in a mode that never truncates, when it is next used.
//
// Members are found by host path, so that a rename carries them along. A member whose host file
// is removed keeps its descriptor for good (it reads and writes on until it closes, as the host
// lets an open file outlive its name); such held members have a share of their own, past which
// a removal of an open file is refused. A file that something else removes or replaces on the
// host while its member's descriptor is given back is not opened again (the member checks the
// identity of what it opens).
//
// Every member operation runs with the pool's lock held (lock(), then use()), so a member is
// never made to give its descriptor back in the middle of one.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/intrusive_list.h"

namespace ulmaro {

class host_descriptor_pool {
public:
    // What a pooled file implements; the pool calls these with its lock held.
    class member {
    public:
        member() = default;
        member(const member &) = delete;
        member &operator=(const member &) = delete;

    protected:
        ~member() = default;
        // Closes the host descriptor, keeping what opening it again needs.
        virtual void release_descriptor() = 0;
        // Opens the host file again where it was; false when it cannot be.
        virtual bool restore_descriptor() = 0;
        // The host file is now found at this path.
        virtual void host_file_moved(const std::string &host) = 0;

    private:
        friend class host_descriptor_pool;
        common::intrusive_link<member> recent{this};
        std::multimap<std::string, member *>::iterator at_path;
        bool joined = false;
        bool indexed = false;
        bool open = false;
        bool held = false;
    };

    // A quarter of the process's soft descriptor limit, from 16 to 4096.
    static std::size_t share_of_host_limit();
    // The pool of that share that every file system of the process uses unless given its own,
    // so that together they keep to the share.
    static std::shared_ptr<host_descriptor_pool> process_pool();

    explicit host_descriptor_pool(std::size_t limit = share_of_host_limit());
    ~host_descriptor_pool();
    host_descriptor_pool(const host_descriptor_pool &) = delete;
    host_descriptor_pool &operator=(const host_descriptor_pool &) = delete;

    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    // The calls below up to leave() take the lock held.
    // Before a descriptor is opened for a new member: makes room for it.
    void make_room();
    // A member whose descriptor for the host path was just opened.
    void join(member &m, const std::string &host);
    // The member's descriptor open (opened again when it was given back), as the most recently
    // used; false when it cannot be opened.
    bool use(member &m);
    // The member goes; its descriptor, when open, is the caller's to close.
    void leave(member &m);

    // What a removal or a move through the pool came to.
    enum class path_change { done, refused, failed };
    // Removes the host file at the path through `remove`, which answers whether it did. Its
    // members keep their descriptors for good and leave the path, once the removal succeeded.
    // Refused, with nothing removed, when that would pass the share of held descriptors or a
    // member's descriptor cannot be opened again.
    path_change remove_path(const std::string &host, const std::function<bool()> &remove);
    // Moves a host file or folder through `move`, which answers whether it did; a file the move
    // replaces (`replaces`) has its members held as a removal does. Once moved, the members at
    // `from`, or below it, follow.
    path_change move_path(const std::string &from, const std::string &to, bool replaces,
        const std::function<bool()> &move);

    std::size_t limit() const { return limit_; }
    std::size_t held_limit() const { return limit_ / 2; }
    // Descriptors open, and of them those held for good.
    std::size_t open_count();
    std::size_t held_count();
    std::size_t member_count();

private:
    // The members at the path, with their descriptors open, before the file loses its name; false
    // past the share of held descriptors or when one cannot be opened again.
    bool open_for_detach(const std::string &host, std::vector<member *> &members);
    // Keeps the members' descriptors for good and takes them off their path.
    void hold(const std::vector<member *> &members);
    // Closes the least recently used descriptor that is not held; false when there is none.
    bool release_one();
    void make_most_recent(member &m);

    std::mutex mutex_;
    const std::size_t limit_;
    std::size_t open_ = 0;
    std::size_t held_ = 0;
    std::size_t members_ = 0;
    // Open descriptors that may be given back, the most recently used first.
    common::intrusive_list<member> recent_;
    std::multimap<std::string, member *> by_path_;
};

}  // namespace ulmaro
