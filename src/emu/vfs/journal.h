#pragma once

// Puts the host files behind the guest drives back into the state they had at a
// checkpoint. Before a guest file changes, its state before its first change
// since the checkpoint is kept: it did not exist, it was a directory, or it was
// a file whose content and write time are held in memory.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/path.h"

namespace ulmaro {

class io_system;

class journal {
public:
    // A checkpoint lives as long as some owner holds its token.
    using token = std::shared_ptr<const void>;

    enum class change_kind : std::int32_t {
        absent = 0,
        kept_file = 1,
        kept_directory = 2,
    };

    struct change_record {
        change_kind kind = change_kind::absent;
        std::vector<std::uint8_t> content;
        std::int64_t time = 0; // host file-time clock ticks
        bool has_time = false;
    };

    explicit journal(io_system &io);

    token checkpoint();
    // Keeps the path's present state, once per checkpoint; nothing while no checkpoint exists.
    void record_change(const common::guest_path &path);
    // Keeps both names and everything beneath them.
    void record_move(const common::guest_path &from, const common::guest_path &to);
    // Brings back the state of every path changed since the checkpoint; false for
    // an unknown token. The checkpoint stays and can be rolled back to again.
    bool rollback(const token &checkpoint_token);

private:
    struct frame {
        std::weak_ptr<const void> owner;
        // Hashed: the paths of a chain of new folders share long beginnings, which an ordered
        // map compares again at every step of every look-up.
        std::unordered_map<common::guest_path, change_record> records;
    };
    // A parent's host path; absent when it is known not to exist (its own parent does not).
    struct parent_host {
        std::string host;
        bool absent = false;
    };

    void drop_expired_frames();
    void record_path(const common::guest_path &path);
    // With `absent`, the path is known not to exist and is not looked for.
    void record_resolved(const common::guest_path &path, const std::string &host_text, bool absent = false);
    std::optional<parent_host> parent_host_path(const common::guest_path &path, const common::guest_path &parent,
        const std::string &host_text);
    void record_tree(const common::guest_path &a, const std::optional<common::guest_path> &b);
    void apply_records(const std::map<common::guest_path, change_record> &records);

    io_system &io_;
    std::vector<frame> frames_;
};

} // namespace ulmaro
