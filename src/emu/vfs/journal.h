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
    // A path with the hash of its key, built unit by unit so that the hash of a leading part
    // is a step of the whole path's: a chain of new folders is hashed in one pass.
    struct hashed_path {
        common::guest_path path;
        std::uint64_t hash = 0;
        friend bool operator==(const hashed_path &a, const hashed_path &b) {
            return a.hash == b.hash && a.path == b.path;
        }
    };
    struct hash_of_path {
        std::size_t operator()(const hashed_path &p) const noexcept { return static_cast<std::size_t>(p.hash); }
    };
    static constexpr std::uint64_t hash_start = 0xCBF29CE484222325ull;
    static std::uint64_t hash_step(std::uint64_t hash, char16_t unit) {
        return (hash ^ unit) * 0x100000001B3ull;
    }
    static hashed_path hashed(common::guest_path path);

    struct frame {
        std::weak_ptr<const void> owner;
        // Hashed: the paths of a chain of new folders share long beginnings, which an ordered
        // map compares again at every step of every look-up.
        std::unordered_map<hashed_path, change_record, hash_of_path> records;
    };
    void drop_expired_frames();
    void record_path(const common::guest_path &path);
    void record_resolved(const common::guest_path &path, const std::string &host_text);
    // Fills the record with the state of a path that exists; false when it can't be kept.
    bool keep_present(const common::guest_path &path, const std::string &host_text, bool is_dir,
        change_record &record);
    void record_tree(const common::guest_path &a, const std::optional<common::guest_path> &b);
    void apply_records(const std::map<common::guest_path, change_record> &records);

    io_system &io_;
    std::vector<frame> frames_;
};

} // namespace ulmaro
