#pragma once

// The package files being installed right now, outermost first, with their UIDs, and what the
// outermost installation has taken so far. Installations nest (packages extracted by a package,
// packages embedded in an older-format one); a package that holds itself, or a copy of one it is
// inside, would nest without end, and extracting a file over a package that is still being read
// would destroy it. The chain refuses both. Packages may also fan out (a package holding eight
// packages that each hold eight more): one installation, with everything it installs in turn,
// registers at most max_packages packages and writes at most max_bytes, and no more than the
// host's file systems hold, less keep_free, nor than its drives have free.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/host_fs.h"
#include "common/path.h"

namespace ulmaro {
class io_system;
}

namespace ulmaro::manager {

class install_chain {
public:
    static constexpr std::size_t max_depth = 8;
    // Real packages install a handful of packages (an application and the libraries it needs).
    static constexpr std::size_t max_packages = 64;
    // The most a memory card of the phones holds.
    static constexpr std::uint64_t max_bytes = std::uint64_t{2} << 30;
    // What an installation leaves free on the host's file system, at the least.
    static constexpr std::uint64_t keep_free = std::uint64_t{64} << 20;
    // While files are written the free space is asked again after this many bytes.
    static constexpr std::uint64_t free_space_interval = std::uint64_t{16} << 20;

    using free_space_query = std::function<std::optional<common::volume_space>(const common::host_path &)>;

    // Holds one installation in the chain for its lifetime; the first one starts a new tally.
    class link {
    public:
        link(install_chain &chain, const common::host_path &path, std::uint32_t uid);
        ~link();
        link(const link &) = delete;
        link &operator=(const link &) = delete;

    private:
        install_chain &chain_;
    };

    // What an installation is about to write, by the host folders it goes below (the roots of
    // its target drives; none for data inflated and written nowhere, which counts all the same)
    // and by the drives it goes to, checked at once against what the tally, the host's file
    // systems and the drives' room leave.
    class space_plan {
    public:
        // The drives' folders and room are asked of io (each drive once); without it only the
        // folders given count.
        explicit space_plan(io_system *io = nullptr) : io_(io) {}

        void add(const common::host_path &folder, std::uint64_t bytes);
        // Bytes that go to the drive of the letter: below its host folder (`fallback` when it
        // has none), within the room the drive has free.
        void add_to_drive(char16_t letter, std::uint64_t bytes, const common::host_path &fallback = {});
        std::uint64_t total() const { return total_; }

    private:
        friend class install_chain;
        struct drive_plan {
            std::optional<std::string> folder;
            std::optional<std::uint64_t> free;
            std::uint64_t bytes = 0;
        };
        io_system *io_;
        std::map<std::string, std::uint64_t> by_folder_;
        std::map<char16_t, drive_plan> by_drive_;
        std::uint64_t total_ = 0;
    };

    // Whether another installation may start inside the ones under way.
    bool has_room() const { return entries_.size() < max_depth; }
    // False, with a log line, when the chain is full or already installs the path or the UID.
    bool may_enter(const common::host_path &path, std::uint32_t uid) const;
    // Whether the path names one of the package files under way: the same file, by whatever
    // path, link or hard link.
    bool holds_path(const common::host_path &path) const;

    // Counts one more package of the installation; false, with a log line naming it, past
    // max_packages.
    bool take_package(std::string_view name);
    // Whether the installation has taken max_packages already.
    bool packages_spent() const { return packages_ >= max_packages; }
    // Takes the plan's bytes into the tally when they fit max_bytes with what the installation
    // wrote so far, fit every file system's free space less keep_free and fit what each drive had
    // free when the installation first planned for it, less what it planned for it since; false,
    // with a log line naming the package, when they do not.
    bool reserve(const space_plan &plan, std::string_view package);
    // Takes bytes a file writes past what its package declared (to the drive of the letter, when
    // given); false, with a log line, past max_bytes or the drive's room.
    bool reserve_more(std::uint64_t bytes, std::string_view file, char16_t drive = 0);
    // Counts bytes written below a folder; false, with a log line, once the free space there
    // (asked every free_space_interval bytes) is less than twice that interval: others write to
    // the disk too, and the installation stops before it fills it.
    bool watch_space(std::uint64_t bytes, const common::host_path &folder);

    // The host's free space; tests put another in its place.
    free_space_query free_space = common::free_space;

    // The first refusal for room or size of the installation under way, in words for its user
    // (which drive or disk, what it needs, what it has); empty when there was none.
    const std::string &refusal() const { return refusal_; }

private:
    struct entry {
        // The package file's device and inode.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> file;
        std::uint32_t uid;
    };

    void start_tally();
    void refuse(std::string why);

    std::vector<entry> entries_;
    // What each drive the installation writes to has left for it, by lower-case letter.
    std::map<char16_t, std::uint64_t> drive_room_;
    std::size_t packages_ = 0;
    std::uint64_t reserved_ = 0;
    std::uint64_t since_asked_ = 0;
    std::string refusal_;
};

} // namespace ulmaro::manager
