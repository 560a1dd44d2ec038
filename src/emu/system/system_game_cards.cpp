// N-Gage 1.0 game cards: finding the game on a card, installing a card folder or archive onto
// drive E:, and mounting a zipped card as a drive of its own. Names inside a card are matched
// exactly first, then without regard to case, since cards were made on hosts that ignore case.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/archive.h"
#include "common/checked_join.h"
#include "common/cvt.h"
#include "common/dir_iterator.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/path.h"
#include "common/stream.h"
#include "common/strings.h"
#include "loader/e32img.h"
#include "services/applist/apa_app_registry.h"
#include "system/system_impl.h"

namespace ulmaro {

namespace {

using common::host_path;

constexpr std::int32_t find_folder = 4;
constexpr std::int32_t find_file = 3;

// Progress of a folder installation: the card copy fills the first 100, the copies of libs and
// programs the rest of the range.
constexpr std::size_t card_copy_range = 100;
// Progress of an archive installation: extraction fills the first half, the installation of
// the extracted folder the second.
constexpr std::size_t archive_range = 1000;

bool has_build_suffix(const std::string &name) {
    return name.size() >= 2 && name.compare(name.size() - 2, 2, "_1") == 0;
}

// A folder's path with a separator at its end.
host_path as_folder(const host_path &path) {
    std::string text = path.string();
    if (text.empty() || !common::is_separator(text.back())) {
        text.push_back(common::get_separator(false));
    }
    return host_path(std::move(text));
}

host_path folder_path(const host_path &parent, const std::string &name) {
    return as_folder(parent / host_path(name));
}

// The host spelling of a name in a folder, ignoring case; empty when there is none (or the name
// cannot be a guest name at all).
std::string find_ignoring_case(const host_path &folder, const std::string &name, std::int32_t kind) {
    try {
        return common::find_entry_ignore_case(folder, common::guest_path(std::string_view(name)), kind);
    } catch (const std::range_error &) {
        return {};
    }
}

// A file of a folder: the exact name when it exists, else its case-insensitive match.
std::optional<host_path> find_file_in(const host_path &folder, const std::string &name) {
    const host_path exact = folder / host_path(name);
    if (common::exists(exact)) {
        return exact;
    }
    const std::string found = find_ignoring_case(folder, name, find_file);
    if (found.empty()) {
        return std::nullopt;
    }
    return folder / host_path(found);
}

// A sub-folder, found the same way, with a separator at its end.
std::optional<host_path> find_folder_in(const host_path &folder, const std::string &name) {
    const host_path exact = folder_path(folder, name);
    if (common::exists(exact)) {
        return exact;
    }
    const std::string found = find_ignoring_case(folder, name, find_folder);
    if (found.empty()) {
        return std::nullopt;
    }
    return folder_path(folder, found);
}

std::optional<host_path> executable_of(const host_path &apps, const std::string &folder) {
    return find_file_in(folder_path(apps, folder), folder + ".app");
}

// An executable that names an application: at least 12 bytes, its third UID not 0.
bool has_application_uid(const host_path &apps, const std::string &folder) {
    const std::optional<host_path> executable = executable_of(apps, folder);
    if (!executable) {
        return false;
    }
    std::FILE *file = common::open_c_file(*executable, "rb");
    if (!file) {
        return false;
    }
    std::uint8_t uids[12];
    const bool read = std::fread(uids, 1, sizeof(uids), file) == sizeof(uids);
    std::fclose(file);
    const std::uint32_t uid3 = static_cast<std::uint32_t>(uids[8]) | (static_cast<std::uint32_t>(uids[9]) << 8) |
                               (static_cast<std::uint32_t>(uids[10]) << 16) |
                               (static_cast<std::uint32_t>(uids[11]) << 24);
    return read && uid3 != 0;
}

bool is_loadable_image(const host_path &apps, const std::string &folder) {
    const std::optional<host_path> executable = executable_of(apps, folder);
    if (!executable) {
        return false;
    }
    common::ro_std_file_stream stream(*executable);
    return stream.valid() && loader::parse_e32img(&stream, true).has_value();
}

// The first counting position of the lower-case needle in a lower-cased name: at the start or
// right after a '/'.
std::optional<std::size_t> counting_position(const std::string &lowered, const std::string &needle) {
    for (std::size_t at = lowered.find(needle); at != std::string::npos; at = lowered.find(needle, at + 1)) {
        if (at == 0 || lowered[at - 1] == '/') {
            return at;
        }
    }
    return std::nullopt;
}

// The card's root inside an archive: the shortest prefix in front of the needle, the earliest
// entry among equals, with its case as listed. An empty root is a card at the archive's top.
std::optional<std::string> find_card_root(const std::vector<common::archive_entry_info> &entries,
    const std::string &needle) {
    std::optional<std::string> root;
    for (const auto &entry : entries) {
        const std::optional<std::size_t> at = counting_position(common::lowercase_string(entry.path), needle);
        if (at && (!root || *at < root->size())) {
            root = entry.path.substr(0, *at);
        }
    }
    return root;
}

// Sends the entries below the root to the folder, each through the checked join of what follows
// the root; every other entry is skipped. The destination is worked out from the entry the
// extractor hands over rather than from how many calls came before, since the extractor does
// not ask about the entries it refuses itself (links, names leaving the folder).
common::archives::target_mapper card_mapper(const std::string &root, const host_path &folder) {
    return [root, folder](common::archive_entry_info &entry) -> std::string {
        if (entry.path.size() <= root.size() || entry.path.compare(0, root.size(), root) != 0) {
            return {};
        }
        const std::optional<host_path> target = common::checked_join(folder, entry.path.substr(root.size()));
        return target ? target->string() : std::string();
    };
}

// An archived card unpacks to what a card holds, each entry to its listed size, and leaves the
// host's disk some room.
common::archives::extract_limits card_limits(const host_path &folder) {
    common::archives::extract_limits limits;
    limits.max_total = max_game_card_bytes;
    limits.hold_to_listed_sizes = true;
    limits.disk = folder;
    limits.keep_free = game_card_keep_free;
    return limits;
}

// A progress function that scales what it is given before passing it on; reports with a total
// of 0 are dropped.
template <typename Scale>
common::folder_copy_progress scaled(const game_card_progress &progress, Scale scale) {
    if (!progress) {
        return {};
    }
    return [progress, scale](std::uint64_t done, std::uint64_t total) {
        if (total != 0) {
            scale(progress, done, total);
        }
    };
}

}  // namespace

host_path system_impl::cache_base() const {
    if (!cache_folder.empty()) {
        return as_folder(host_path(cache_folder));
    }
    // Resolved against the data folder, never the frontend's working folder.
    return as_folder(common::absolute_path_from_base(host_path("cache/")));
}

int system_impl::find_ngage_game_card_app(const host_path &apps_folder, apa_app_registry &registration,
    game_card_app_folders *folders) {
    std::vector<std::string> candidates;
    {
        const auto listing = common::make_directory_iterator(apps_folder);
        listing->detail = true;
        if (!listing->is_valid()) {
            return game_card_no_game;
        }
        common::dir_entry entry;
        for (;;) {
            entry.type = 0;
            if (listing->next_entry(entry) != 0) {
                break;
            }
            const std::string &name = entry.name.string();
            if (entry.type != find_folder || name == "." || name == ".." ||
                common::compare_ignore_case(name.c_str(), "Browser") == 0) {
                continue;
            }
            candidates.push_back(name);
        }
    }

    const auto one_build_suffix = [&] {
        return candidates.size() == 2 && has_build_suffix(candidates[0]) != has_build_suffix(candidates[1]);
    };
    if (candidates.empty()) {
        return game_card_no_game;
    }
    if (candidates.size() > 2 || (candidates.size() == 2 && !one_build_suffix())) {
        std::erase_if(candidates, [&](const std::string &name) { return !has_application_uid(apps_folder, name); });
        if (candidates.empty()) {
            return game_card_no_game;
        }
        if (candidates.size() > 2) {
            return game_card_ambiguous;
        }
    }

    game_card_app_folders chosen;
    if (candidates.size() == 1) {
        chosen = {candidates[0], {}, candidates[0]};
    } else {
        if (!one_build_suffix()) {
            return game_card_ambiguous;
        }
        const std::string &second = has_build_suffix(candidates[0]) ? candidates[0] : candidates[1];
        const std::string &base = has_build_suffix(candidates[0]) ? candidates[1] : candidates[0];
        if (is_loadable_image(apps_folder, second)) {
            chosen = {second, base, base};
        } else {
            LOG_WARN(system, "{} is not a loadable image, running the {} build instead", second, base);
            chosen = {base, second, base};
        }
    }

    const std::optional<host_path> aif =
        find_file_in(folder_path(apps_folder, chosen.app_folder), chosen.app_folder + ".aif");
    if (!aif) {
        return game_card_no_aif;
    }
    common::ro_std_file_stream stream(*aif);
    const app_registration_reader &read = components.read_app_registration;
    if (!stream.valid() || !read || !read(stream, registration, drive_e, get_system_language())) {
        return game_card_unreadable_aif;
    }
    if (folders) {
        *folders = std::move(chosen);
    }
    return game_card_installed;
}

bool system_impl::find_installed_ngage_game_card_app(apa_app_registry &registration) {
    static const std::u16string apps_guest = u"E:\\system\\apps\\";
    const std::optional<std::string> apps = io->host_path_of(common::guest_path(apps_guest));
    if (!apps) {
        return false;
    }
    game_card_app_folders folders;
    if (find_ngage_game_card_app(host_path(*apps), registration, &folders) != game_card_installed) {
        return false;
    }
    const host_path executable = host_path(folders.app_folder) / host_path(folders.app_folder + ".app");
    registration.info.app_path.assign(
        common::add_path_u16(apps_guest, common::utf8_to_utf16_replacing(executable.string()), true));
    return true;
}

int system_impl::install_ngage_game_card(const host_path &card, const game_found_callback &found,
    const game_card_progress &progress) {
    if (!common::is_dir(card)) {
        return install_ngage_game_card_archive(card, found, progress);
    }
    return install_ngage_game_card_folder(card, found, progress);
}

int system_impl::install_ngage_game_card_folder(const host_path &card, const game_found_callback &found,
    const game_card_progress &progress) {
    const std::optional<host_path> system_folder = find_folder_in(card, "system");
    if (!system_folder) {
        return game_card_no_game;
    }
    const std::optional<host_path> apps_folder = find_folder_in(*system_folder, "apps");
    if (!apps_folder) {
        return game_card_no_game;
    }
    apa_app_registry registration;
    game_card_app_folders folders;
    if (const int found_result = find_ngage_game_card_app(*apps_folder, registration, &folders)) {
        return found_result;
    }
    if (found) {
        found(common::utf16_to_utf8_replacing(registration.info.long_caption.text()));
    }

    const std::optional<drive> e_drive = io->drive_info(drive_e);
    if (!e_drive) {
        return game_card_install_failed;
    }
    host_path current;
    common::get_current_directory(current);
    const host_path e_root = host_path(e_drive->real_path).absolute(current);
    const host_path e_system = as_folder(common::map_guest_path_to_host(e_root, common::guest_path(u"system")));
    if (!common::exists(e_system)) {
        common::create_directories(e_system);
    }

    // The card's libs and programs go into the game's own folder as well.
    std::string libs;
    std::string programs;
    std::size_t range = card_copy_range;
    {
        const auto listing = common::make_directory_iterator(*system_folder);
        listing->detail = true;
        common::dir_entry entry;
        while (listing->is_valid() && (libs.empty() || programs.empty())) {
            entry.type = 0;
            if (listing->next_entry(entry) != 0) {
                break;
            }
            const std::string &name = entry.name.string();
            if (entry.type != find_folder || name == "." || name == "..") {
                continue;
            }
            if (common::compare_ignore_case(name.c_str(), "libs") == 0) {
                libs = name;
                range = 2 * card_copy_range;
            } else if (common::compare_ignore_case(name.c_str(), "programs") == 0) {
                programs = name;
                range = 2 * card_copy_range;
            }
        }
    }

    const auto card_copy = scaled(progress, [range](const game_card_progress &to, std::uint64_t done,
                                                std::uint64_t total) {
        to(static_cast<std::size_t>(done * card_copy_range / total), range);
    });
    if (!common::copy_folder_mapped(card, e_root, 0, card_copy)) {
        LOG_ERROR(system, "Failed to copy N-Gage card content from {} to {}", card.string(), e_root.string());
        return game_card_install_failed;
    }

    // Only the chosen build is registered.
    if (!folders.other_build_folder.empty()) {
        const std::string &other = folders.other_build_folder;
        try {
            const common::guest_path aif(std::string_view("apps\\" + other + "\\" + other + ".aif"));
            if (const std::optional<host_path> target = common::checked_map_guest_path_to_host(e_system, aif)) {
                common::remove(*target);
            }
        } catch (const std::range_error &) {
            // A name that is not UTF-8 was copied under its own bytes; it cannot be mapped.
        }
    }
    if (progress) {
        progress(card_copy_range, range);
    }

    if (!libs.empty() || !programs.empty()) {
        const std::uint64_t span = !libs.empty() && !programs.empty() ? card_copy_range / 2 : card_copy_range;
        std::uint64_t base = card_copy_range;
        std::optional<host_path> destination;
        try {
            destination = common::checked_map_guest_path_to_host(e_system,
                common::guest_path(std::string_view("apps\\" + folders.base_folder)));
        } catch (const std::range_error &) {
        }
        for (const std::string *name : {&libs, &programs}) {
            if (name->empty() || !destination) {
                continue;
            }
            const auto copy_progress = scaled(progress, [range, base, span](const game_card_progress &to,
                                                            std::uint64_t done, std::uint64_t total) {
                to(static_cast<std::size_t>(base + span * done / total), range);
            });
            common::copy_folder_mapped(folder_path(*system_folder, *name), as_folder(*destination), 0, copy_progress);
            base += span;
        }
    }
    if (progress) {
        progress(range, range);
    }
    return game_card_installed;
}

int system_impl::install_ngage_game_card_archive(const host_path &archive, const game_found_callback &found,
    const game_card_progress &progress) {
    std::vector<common::archive_entry_info> entries;
    if (!common::archives::list_entries(archive.string(), entries)) {
        LOG_ERROR(system, "Unable to read the N-Gage game card archive {}", archive.string());
        return game_card_install_failed;
    }
    const std::optional<std::string> root = find_card_root(entries, "system/apps/");
    if (!root) {
        return game_card_no_game;
    }
    const host_path extraction = as_folder(cache_base() / host_path("ngagecard/"));
    common::delete_folder(extraction);
    common::create_directories(extraction);

    const auto extract_progress = scaled(progress, [](const game_card_progress &to, std::uint64_t done,
                                                       std::uint64_t total) {
        to(static_cast<std::size_t>((done * archive_range / 2) / total), archive_range);
    });
    game_card_progress install_progress;
    if (progress) {
        install_progress = [progress](std::size_t value, std::size_t range) {
            if (range != 0) {
                progress((value * archive_range / 2) / range + archive_range / 2, archive_range);
            }
        };
    }

    const common::archives::extract_result unpacked = common::archives::extract(
        archive.string(), card_mapper(*root, extraction), extract_progress, {}, card_limits(extraction));
    if (!unpacked) {
        LOG_ERROR(system, "Unable to unpack the N-Gage game card archive {}", archive.string());
        common::delete_folder(extraction);
        return unpacked.outcome == common::archives::extract_outcome::too_large ? game_card_too_large
            : unpacked.outcome == common::archives::extract_outcome::disk_full  ? game_card_disk_full
                                                                                : game_card_install_failed;
    }
    const int result = install_ngage_game_card_folder(extraction, found, install_progress);
    common::delete_folder(extraction);
    return result;
}

int system_impl::mount_game_zip(drive_number drive, drive_media media, const host_path &archive,
    std::uint32_t attributes, const game_card_progress &progress, const game_card_cancel &cancel) {
    std::vector<common::archive_entry_info> entries;
    if (!common::archives::list_entries(archive.string(), entries)) {
        return game_zip_unlisted;
    }
    const std::optional<std::string> root = find_card_root(entries, "system/");
    if (!root) {
        return game_zip_no_system_folder;
    }
    const host_path temporary = as_folder(cache_base() / host_path("temp/"));
    common::delete_folder(temporary);
    common::create_directories(temporary);

    common::archives::progress_callback extract_progress;
    if (progress) {
        extract_progress = [progress](std::uint64_t done, std::uint64_t total) {
            progress(static_cast<std::size_t>(done), static_cast<std::size_t>(total));
        };
    }
    const common::archives::extract_result unpacked = common::archives::extract(
        archive.string(), card_mapper(*root, temporary), extract_progress, cancel, card_limits(temporary));
    if (!unpacked) {
        common::delete_folder(temporary);
        return unpacked.outcome == common::archives::extract_outcome::too_large ? game_zip_too_large
            : unpacked.outcome == common::archives::extract_outcome::disk_full  ? game_zip_disk_full
                                                                                : game_zip_extraction_failed;
    }
    mount(drive, media, temporary.string(), attributes | removable);
    return game_zip_mounted;
}

}  // namespace ulmaro
