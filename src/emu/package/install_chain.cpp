/*
 * Keeps the bounds of one installation across the packages it installs in turn. A link object
 * holds a package file in the chain while it is installed, and the outermost link resets the tally
 * of packages, bytes and drive room that nested ones share. Callers ask may_enter before making a
 * link, pass a space_plan to reserve before writing, and report surplus and progress through
 * reserve_more and watch_space. The first refusal for room or size is kept as text.
 */
#include "package/install_chain.h"

#include "common/log.h"
#include "common/names.h"
#include "vfs/io_system.h"

#include <sys/stat.h>

#include <algorithm>
#include <cwctype>

#include <fmt/format.h>

namespace ulmaro::manager {

namespace {

// A file as the host knows it, whatever path, link or hard link names it; none when the path
// names no file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> identity_of(const common::host_path &path) {
    struct stat64 st;
    if (stat64(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return std::pair<std::uint64_t, std::uint64_t>{st.st_dev, st.st_ino};
}

} // namespace

install_chain::link::link(install_chain &chain, const common::host_path &path, std::uint32_t uid)
    : chain_(chain) {
    if (chain_.entries_.empty()) {
        chain_.start_tally();
        // The refusal of an installation stays to be read once it has ended.
        chain_.refusal_.clear();
    }
    // A file that cannot be examined is entered without an identity: holds_path cannot match it,
    // but its UID still keeps a second package of that UID out.
    chain_.entries_.push_back({identity_of(path), uid});
}

install_chain::link::~link() {
    // The last entry is taken off, whichever link asks, so links must end in the reverse order of
    // their making, as nested local objects do.
    chain_.entries_.pop_back();
    if (chain_.entries_.empty()) {
        chain_.start_tally();
    }
}

void install_chain::start_tally() {
    drive_room_.clear();
    packages_ = 0;
    reserved_ = 0;
    since_asked_ = 0;
}

bool install_chain::holds_path(const common::host_path &path) const {
    const std::optional<std::pair<std::uint64_t, std::uint64_t>> file = identity_of(path);
    // Without an identity of its own the path matches nothing; file is tested first, since two
    // missing identities would compare equal.
    return file && std::any_of(entries_.begin(), entries_.end(), [&](const entry &e) { return e.file == file; });
}

bool install_chain::may_enter(const common::host_path &path, std::uint32_t uid) const {
    if (!has_room()) {
        LOG_ERROR(packages, "Packages nest deeper than {} levels, not installing {}", max_depth, path.string());
        return false;
    }
    if (holds_path(path)) {
        LOG_ERROR(packages, "{} is being installed already, not installing it inside itself", path.string());
        return false;
    }
    if (std::any_of(entries_.begin(), entries_.end(), [&](const entry &e) { return e.uid == uid; })) {
        LOG_ERROR(packages, "A package of UID 0x{:X} is being installed already, not installing {} inside it", uid,
            path.string());
        return false;
    }
    return true;
}

bool install_chain::take_package(std::string_view name) {
    // With 63 counted the 64th package is taken; with 64 the next is refused and the count stays.
    if (packages_ >= max_packages) {
        LOG_ERROR(packages, "An installation installs at most {} packages, not installing {}", max_packages, name);
        return false;
    }
    packages_++;
    return true;
}

void install_chain::space_plan::add(const common::host_path &folder, std::uint64_t bytes) {
    // Sizes come from the package: a sum past 64 bits is past every bound anyway.
    const auto add_to = [](std::uint64_t &sum, std::uint64_t more) {
        // The test subtracts because the addition could wrap: with sum 10 below UINT64_MAX, adding
        // 25 finds 25 > 10 and stays at the maximum.
        sum = more > UINT64_MAX - sum ? UINT64_MAX : sum + more;
    };
    add_to(by_folder_[folder.string()], bytes);
    add_to(total_, bytes);
}

void install_chain::space_plan::add_to_drive(char16_t letter, std::uint64_t bytes, const common::host_path &fallback) {
    // 'C' and 'c' must share one plan, and drive_room_ is looked up by the same lower-case letter.
    letter = static_cast<char16_t>(std::towlower(letter));
    auto [at, first] = by_drive_.try_emplace(letter);
    drive_plan &drive = at->second;
    if (first && io_) {
        drive.folder = io_->host_path_of(common::guest_path(std::u16string{letter, u':', u'\\'}));
        const std::int32_t number = char16_to_drive(letter);
        if (number >= 0 && number < drive_count) {
            if (const std::optional<drive_space> space = io_->space_of(static_cast<drive_number>(number))) {
                drive.free = space->room(keep_free);
            }
        }
    }
    drive.bytes = bytes > UINT64_MAX - drive.bytes ? UINT64_MAX : drive.bytes + bytes;
    // The bytes also count against the host folder's file system, and total_ grows here alone, so
    // they are not counted twice.
    add(drive.folder ? common::host_path(*drive.folder) : fallback, bytes);
}

bool install_chain::reserve(const space_plan &plan, std::string_view package) {
    // reserved_ never passes max_bytes, as both functions that raise it test first, so this
    // subtraction cannot wrap; adding to a total_ held at UINT64_MAX could. With 1.5 GiB reserved,
    // a plan of 600 MiB exceeds the 512 MiB left.
    if (plan.total_ > max_bytes - reserved_) {
        LOG_ERROR(packages,
            "{} would write {} bytes, more than the {} an installation may write with the {} written before it",
            package, plan.total_, max_bytes, reserved_);
        refuse(fmt::format("it would write {} bytes, more than the {} GiB one installation may write", plan.total_,
            max_bytes >> 30));
        return false;
    }
    // A drive's room is asked once per installation: what the installation planned for it
    // before may not be written yet, and is taken from that room here. Drives come first, so
    // that a refusal names the drive the user knows.
    for (const auto &[letter, drive] : plan.by_drive_) {
        if (!drive.free && !drive_room_.count(letter)) {
            continue;
        }
        // An earlier figure is kept: a drive first seen with 100 MiB and then planned for 60 has
        // 40 left, even if io still reports 100. The 0 is never stored, because a drive without
        // either figure was skipped above.
        const std::uint64_t left = drive_room_.try_emplace(letter, drive.free.value_or(0)).first->second;
        if (drive.bytes > left) {
            const char shown = static_cast<char>(std::towupper(letter));
            LOG_ERROR(packages, "Not enough space to install {}: it needs {} bytes on drive {}, which has {} free",
                package, drive.bytes, shown, left);
            refuse(fmt::format("it needs {} bytes on drive {}, which has {} free", drive.bytes, shown, left));
            return false;
        }
    }
    // Folders of one file system share its space.
    struct volume {
        std::uint64_t available = 0;
        std::uint64_t needed = 0;
        std::string folder;
    };
    std::map<std::uint64_t, volume> volumes;
    for (const auto &[folder, bytes] : plan.by_folder_) {
        if (folder.empty()) {
            continue;
        }
        const std::optional<common::volume_space> space =
            free_space ? free_space(common::host_path(folder)) : std::nullopt;
        if (!space) {
            continue;
        }
        volume &v = volumes[space->device];
        v.available = space->available;
        // Two folders on one disk with 500 MiB to spare that need 300 each would pass alone, but
        // together they need 600. The sum cannot wrap, as total_ is within max_bytes by now.
        v.needed += bytes;
        v.folder = folder;
    }
    for (const auto &[device, v] : volumes) {
        // The first test keeps the unsigned subtraction from wrapping. With 100 MiB available, 36
        // may be used.
        if (v.available < keep_free || v.available - keep_free < v.needed) {
            LOG_ERROR(packages,
                "Not enough space to install {}: it needs {} bytes on the disk of {}, which has {} free", package,
                v.needed, v.folder, v.available);
            refuse(fmt::format("it needs {} bytes on the host's disk under {}, which has {} free, {} MiB of it kept "
                               "free",
                v.needed, v.folder, v.available, keep_free >> 20));
            return false;
        }
    }
    // Taken only now that no check can refuse any more, so a refused plan uses up nothing. Each
    // drive found here passed the test against its room above, so the subtraction cannot wrap.
    for (const auto &[letter, drive] : plan.by_drive_) {
        if (const auto room = drive_room_.find(letter); room != drive_room_.end()) {
            room->second -= drive.bytes;
        }
    }
    reserved_ += plan.total_;
    return true;
}

bool install_chain::reserve_more(std::uint64_t bytes, std::string_view file, char16_t drive) {
    if (bytes > max_bytes - reserved_) {
        LOG_ERROR(packages, "{} unpacks past the {} bytes an installation may write", file, max_bytes);
        refuse(fmt::format("{} unpacks past the {} GiB one installation may write", file, max_bytes >> 30));
        return false;
    }
    // Only a drive whose room reserve recorded is limited here; for others just max_bytes applies.
    const auto room = drive_room_.find(static_cast<char16_t>(std::towlower(drive)));
    if (room != drive_room_.end()) {
        if (bytes > room->second) {
            const char shown = static_cast<char>(std::towupper(drive));
            LOG_ERROR(packages, "{} unpacks past the {} bytes its drive has free", file, room->second);
            refuse(fmt::format("{} unpacks {} bytes more than its package declared, past the {} bytes drive {} has "
                               "free",
                file, bytes, room->second, shown));
            return false;
        }
        room->second -= bytes;
    }
    reserved_ += bytes;
    return true;
}

void install_chain::refuse(std::string why) {
    if (refusal_.empty()) {
        refusal_ = std::move(why);
    }
}

bool install_chain::watch_space(std::uint64_t bytes, const common::host_path &folder) {
    // The count runs across files and folders: 10 MiB and then 7 reach 17, past the 16 MiB
    // interval, and the folder of the second write is the one asked about.
    since_asked_ += bytes;
    if (since_asked_ < free_space_interval) {
        return true;
    }
    since_asked_ = 0;
    // An unknown free space does not stop the installation.
    const std::optional<common::volume_space> space = free_space ? free_space(folder) : std::nullopt;
    // Another interval's bytes, and a buffer's past it, may go before the next ask: twice the
    // interval must be left now.
    if (space && space->available < 2 * free_space_interval) {
        LOG_ERROR(packages, "Stopped installing: the disk of {} has only {} bytes free", folder.string(),
            space->available);
        refuse(fmt::format("the host's disk under {} filled while it installed: {} bytes are free", folder.string(),
            space->available));
        return false;
    }
    return true;
}

} // namespace ulmaro::manager
