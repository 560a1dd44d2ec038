// N-Gage 1.0 game cards: finding the game on a card, installing a card folder or archive onto
// drive E:, and mounting a zipped card as a drive of its own. Names inside a card are matched
// exactly first, then without regard to case, since cards were made on hosts that ignore case.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/archive.h"
#include "common/checked_join.h"
#include "common/cvt.h"
#include "common/dir_iterator.h"
#include "common/file_transaction.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/path.h"
#include "common/stream.h"
#include "common/strings.h"
#include "loader/e32img.h"
#include "services/applist/apa_app_registry.h"
#include "system/device_manager.h"
#include "system/journals.h"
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

// Whether a path is an entry of the card itself: there, and not a link to elsewhere.
bool on_card(const host_path &path) {
    return common::exists(path) && !common::is_symbolic_link(path);
}

// A file of a folder: the exact name when it exists, else its case-insensitive match.
std::optional<host_path> find_file_in(const host_path &folder, const std::string &name) {
    const host_path exact = folder / host_path(name);
    if (on_card(exact)) {
        return exact;
    }
    const std::string found = find_ignoring_case(folder, name, find_file);
    if (found.empty() || !on_card(folder / host_path(found))) {
        return std::nullopt;
    }
    return folder / host_path(found);
}

// A sub-folder, found the same way, with a separator at its end.
std::optional<host_path> find_folder_in(const host_path &folder, const std::string &name) {
    const host_path exact = folder_path(folder, name);
    if (on_card(folder / host_path(name))) {
        return exact;
    }
    const std::string found = find_ignoring_case(folder, name, find_folder);
    if (found.empty() || !on_card(folder / host_path(found))) {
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
    limits.max_entries = max_game_card_entries;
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

// Walks a card folder depth first. Each entry's path is its folder's path and its name, so
// nothing is resolved again per entry, and the walk stops at the first entry past a bound: a
// tree thousands of levels deep or a folder of a million files costs no more than the bounds.
void list_card_folder(const host_path &card, game_card_listing &listing) {
    const auto refuse = [&listing](game_card_refusal why, std::string entry) {
        listing.refusal = why;
        listing.refused_entry = std::move(entry);
    };
    // Folders still to list, by their path below the card; the next is at the back.
    std::vector<std::string> pending{std::string()};
    std::vector<std::string> found;
    while (!pending.empty()) {
        const std::string relative = std::move(pending.back());
        pending.pop_back();
        const auto iterator = common::make_directory_iterator(relative.empty() ? card : folder_path(card, relative));
        iterator->detail = true;
        found.clear();
        common::dir_entry entry;
        for (;;) {
            entry.type = static_cast<std::int32_t>(common::file_type::missing);
            const int step = iterator->next_entry(entry);
            if (step == -2) {
                return refuse(game_card_refusal::unreadable, relative);
            }
            if (step != 0) {
                break;
            }
            const std::string &name = entry.name.string();
            if (name == "." || name == "..") {
                continue;
            }
            std::string path = relative.empty() ? name : relative + "/" + name;
            if (entry.link) {
                LOG_WARN(system, "Skipping {} of the game card: links are not copied", path);
                continue;
            }
            if (listing.entries.size() == max_game_card_entries) {
                return refuse(game_card_refusal::too_many_entries, {});
            }
            if (common::utf16_length_of_utf8(path) > max_game_card_path) {
                return refuse(game_card_refusal::path_too_long, std::move(path));
            }
            if (!common::is_valid_utf8(name)) {
                LOG_ERROR(system, "The game card holds a name that is not valid UTF-8: {}", path);
                return refuse(game_card_refusal::name_not_utf8, std::move(path));
            }
            const bool is_folder = entry.type == find_folder;
            if (!is_folder && entry.type != static_cast<std::int32_t>(common::file_type::regular)) {
                return refuse(game_card_refusal::special_file, std::move(path));
            }
            common::archive_entry_info info;
            info.path = path;
            info.is_directory = is_folder;
            info.size = is_folder ? 0 : entry.size;
            info.size_known = !is_folder;
            listing.entries.push_back(std::move(info));
            if (is_folder) {
                found.push_back(std::move(path));
            }
        }
        // Reversed, so that the folders are listed in the order the host gave them.
        pending.insert(pending.end(), std::make_move_iterator(found.rbegin()), std::make_move_iterator(found.rend()));
    }
}

void list_card_archive(const host_path &card, game_card_listing &listing) {
    const common::archives::list_result listed = common::archives::list_entries(card.string(), listing.entries,
        {max_game_card_entries, max_game_card_path});
    switch (listed.outcome) {
    case common::archives::list_outcome::done:
        return;
    case common::archives::list_outcome::failed:
        listing.refusal = game_card_refusal::unreadable;
        break;
    case common::archives::list_outcome::too_many_entries:
        listing.refusal = game_card_refusal::too_many_entries;
        break;
    case common::archives::list_outcome::name_too_long:
        listing.refusal = game_card_refusal::path_too_long;
        break;
    case common::archives::list_outcome::name_not_utf8:
        listing.refusal = game_card_refusal::name_not_utf8;
        break;
    case common::archives::list_outcome::decoder_too_large:
        listing.refusal = game_card_refusal::decoder_too_large;
        break;
    }
    listing.refused_entry = listed.entry;
    listing.refused_reason = listed.reason;
}

}  // namespace

game_card_listing list_game_card(const host_path &card) {
    game_card_listing listing;
    if (common::is_dir(card)) {
        list_card_folder(card, listing);
    } else {
        list_card_archive(card, listing);
    }
    if (listing.refusal != game_card_refusal::none) {
        listing.entries.clear();
    }
    return listing;
}

namespace {

// Where a listed card's files lie in its listing: below its root in an archive, everything in a
// card folder.
std::string listed_root(const host_path &card, const game_card_listing &listing) {
    return common::is_dir(card) ? std::string() : find_card_root(listing.entries, "system/apps/").value_or("");
}

// Whether a path below the card's root lies in its system folder's libs or programs, which are
// copied into the game's folder as well.
bool copied_twice(std::string_view path) {
    const std::string lowered = common::lowercase_string(std::string(path));
    return lowered.starts_with("system/libs/") || lowered.starts_with("system/programs/");
}

// The bytes of the card's files below its root, and what its installation writes onto E.
std::pair<std::uint64_t, std::uint64_t> card_bytes(const host_path &card, const game_card_listing &listing) {
    const std::string root = listed_root(card, listing);
    // Sizes come from the card: a sum past 64 bits is past every bound anyway.
    const auto add_to = [](std::uint64_t &sum, std::uint64_t more) {
        sum = more > UINT64_MAX - sum ? UINT64_MAX : sum + more;
    };
    std::uint64_t own = 0;
    std::uint64_t on_e = 0;
    for (const common::archive_entry_info &entry : listing.entries) {
        if (entry.is_directory || entry.path.size() <= root.size() || entry.path.compare(0, root.size(), root) != 0) {
            continue;
        }
        add_to(own, entry.size);
        add_to(on_e, entry.size);
        if (copied_twice(std::string_view(entry.path).substr(root.size()))) {
            add_to(on_e, entry.size);
        }
    }
    return {own, on_e};
}

}  // namespace

std::uint64_t game_card_bytes_on_e(const host_path &card, const game_card_listing &listing) {
    return card_bytes(card, listing).second;
}

void check_game_card_room(const host_path &card, game_card_listing &listing, std::uint64_t room) {
    if (listing.refusal != game_card_refusal::none) {
        return;
    }
    const auto [own, on_e] = card_bytes(card, listing);
    if (own > max_game_card_bytes) {
        LOG_ERROR(system, "The game card's files take {} bytes, more than the {} a card holds", own,
            max_game_card_bytes);
        listing.refusal = game_card_refusal::too_large;
        listing.needed = own;
        listing.room = max_game_card_bytes;
    } else if (on_e > room) {
        LOG_ERROR(system, "The game card needs {} bytes on drive E, which has {} free", on_e, room);
        listing.refusal = game_card_refusal::no_room;
        listing.needed = on_e;
        listing.room = room;
    }
}

void check_game_card_names(const host_path &card, game_card_listing &listing, const host_path &folder) {
    if (listing.refusal != game_card_refusal::none) {
        return;
    }
    std::string existing = folder.string();
    while (!existing.empty() && ::access(existing.c_str(), F_OK) != 0) {
        const std::size_t slash = existing.find_last_of('/', existing.size() > 1 ? existing.size() - 2 : 0);
        existing = slash == std::string::npos ? std::string() : existing.substr(0, slash + 1);
    }
    const long most = existing.empty() ? -1 : ::pathconf(existing.c_str(), _PC_NAME_MAX);
    if (most <= 0) {
        return;
    }
    // An archived card's files are written from below its root; a card folder's from below it.
    const std::string root = common::is_dir(card) ? std::string()
                                                  : find_card_root(listing.entries, "system/apps/").value_or("");
    for (const common::archive_entry_info &entry : listing.entries) {
        if (entry.path.compare(0, root.size(), root) != 0) {
            continue;
        }
        for (std::size_t at = root.size(); at < entry.path.size();) {
            const std::size_t end = std::min(entry.path.find('/', at), entry.path.size());
            if (end - at > static_cast<std::size_t>(most)) {
                LOG_ERROR(system, "The game card's entry {} has a name of {} bytes; the host's file system under {} "
                    "takes names of {}", entry.path, end - at, existing, most);
                listing.refusal = game_card_refusal::name_too_long_for_host;
                listing.refused_entry = entry.path;
                return;
            }
            at = end + 1;
        }
    }
}

host_path system_impl::cache_base() const {
    if (!cache_folder.empty()) {
        return as_folder(host_path(cache_folder));
    }
    // Resolved against the data folder, never the frontend's working folder.
    return as_folder(common::absolute_path_from_base(host_path("cache/")));
}

void system_impl::recover_copies() {
    std::vector<host_path> roots = io->drive_folders();
    roots.push_back(cache_base());
    recover_journals(data_folder_of(*conf), roots);
    // An earlier version unpacked archived cards here, outside any journal, and left what a
    // host process ended midway until the next card: the folder is the system's own.
    common::delete_folder(as_folder(cache_base() / host_path("ngagecard/")));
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
            if (entry.type != find_folder || entry.link || name == "." || name == ".." ||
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

int system_impl::check_card_room(const host_path &card, const game_card_listing &listing) {
    // Without drive E: the installation fails where it looks for the drive.
    const std::optional<drive_space> e_space = io->space_of(drive_e);
    if (!e_space) {
        return game_card_installed;
    }
    game_card_listing checked;
    checked.entries = listing.entries;
    check_game_card_room(card, checked, e_space->room(game_card_keep_free));
    return checked.refusal == game_card_refusal::too_large ? game_card_too_large
        : checked.refusal == game_card_refusal::no_room    ? game_card_disk_full
                                                           : game_card_installed;
}

int system_impl::install_ngage_game_card(const host_path &card, const game_found_callback &found,
    const game_card_progress &progress, const game_card_listing *listing, const game_card_cancel &stop) {
    // A copy the host process left unfinished goes first: its journal is the one this copy keeps.
    recover_copies();
    if (!common::is_dir(card)) {
        return install_ngage_game_card_archive(card, found, progress, listing, stop);
    }
    // The listing bounds what is copied: the copy walks the folder again, within those bytes.
    game_card_listing own;
    if (!listing) {
        own = list_game_card(card);
        listing = &own;
    }
    if (listing->refusal != game_card_refusal::none) {
        return game_card_refused;
    }
    if (const int room = check_card_room(card, *listing)) {
        return room;
    }
    // Every file and folder the card brings is staged beside where it goes and put in place once
    // all are there: a card that fails midway, or whose copy the host process does not finish,
    // leaves E: as it was (the next start undoes what the journal records).
    common::file_transaction stage(
        common::journal_path(data_folder_of(*conf), game_card_journal), game_card_bytes_on_e(card, *listing));
    return install_ngage_game_card_folder(card, found, progress, false, stage, stop);
}

int system_impl::install_ngage_game_card_folder(const host_path &card, const game_found_callback &found,
    const game_card_progress &progress, bool move_card, common::file_transaction &stage,
    const game_card_cancel &stop) {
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
    const auto failed = [&] {
        LOG_ERROR(system, "Failed to copy N-Gage card content from {} to {}: {}", card.string(), e_root.string(),
            stage.failure().empty() ? std::string("a folder of it cannot be read") : stage.failure());
        // Stopped, what a quarter of a second does not drop is left to the next start.
        stage.abandon(stop);
        return game_card_install_failed;
    };
    if (!stage.make_folder(e_system)) {
        return failed();
    }

    // The card's libs and programs go into the game's folder as well.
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
            if (entry.type != find_folder || entry.link || name == "." || name == "..") {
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

    // The card onto E:, reported over [base, base + card_copy_range) of the range.
    const auto copy_card = [&](std::uint64_t base) {
        const auto card_copy = scaled(progress, [range, base](const game_card_progress &to, std::uint64_t done,
                                                    std::uint64_t total) {
            to(static_cast<std::size_t>(base + done * card_copy_range / total), range);
        });
        if (!common::copy_folder_mapped(card, e_root, move_card ? std::uint32_t{common::folder_copy_move} : 0u,
                card_copy, stop, &stage)) {
            return false;
        }
        if (progress) {
            progress(static_cast<std::size_t>(base + card_copy_range), range);
        }
        return true;
    };
    // The card's libs and programs into the game's folder, reported from base on.
    const auto copy_libs = [&](std::uint64_t base) {
        if (libs.empty() && programs.empty()) {
            return true;
        }
        const std::uint64_t span = !libs.empty() && !programs.empty() ? card_copy_range / 2 : card_copy_range;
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
            if (!common::copy_folder_mapped(folder_path(*system_folder, *name), as_folder(*destination), 0,
                    copy_progress, stop, &stage)) {
                return false;
            }
            base += span;
        }
        return true;
    };
    // The card's files leave it as they are moved onto E:: its libs and programs are copied
    // into the game's folder first.
    const bool copied = move_card ? copy_libs(0) && copy_card(range - card_copy_range)
                                  : copy_card(0) && copy_libs(card_copy_range);
    if (!copied || !stage.commit(stop)) {
        return failed();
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
            // A name that is not UTF-8 has no guest spelling to map.
        }
    }
    if (progress) {
        progress(range, range);
    }
    return game_card_installed;
}

int system_impl::install_ngage_game_card_archive(const host_path &archive, const game_found_callback &found,
    const game_card_progress &progress, const game_card_listing *listing, const game_card_cancel &stop) {
    game_card_listing own;
    if (!listing) {
        own = list_game_card(archive);
        listing = &own;
    }
    if (listing->refusal == game_card_refusal::unreadable) {
        LOG_ERROR(system, "Unable to read the N-Gage game card archive {}", archive.string());
        return game_card_install_failed;
    }
    if (listing->refusal != game_card_refusal::none) {
        return game_card_refused;
    }
    const std::vector<common::archive_entry_info> &entries = listing->entries;
    const std::optional<std::string> root = find_card_root(entries, "system/apps/");
    if (!root) {
        return game_card_no_game;
    }
    // Drive E: must take the card before anything is unpacked.
    if (const int room = check_card_room(archive, *listing)) {
        return room;
    }
    // The card is unpacked into a folder of the transaction's own, which goes whatever the outcome
    // (the next start removes it when the host process ends midway), and its files are moved onto
    // E: from there in the same transaction.
    common::file_transaction stage(
        common::journal_path(data_folder_of(*conf), game_card_journal), game_card_bytes_on_e(archive, *listing));
    const std::optional<host_path> unpacked_into = stage.scratch_folder(cache_base());
    if (!unpacked_into) {
        LOG_ERROR(system, "Unable to unpack the N-Gage game card archive {}: {}", archive.string(), stage.failure());
        return game_card_install_failed;
    }
    const host_path extraction = *unpacked_into;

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
        archive.string(), card_mapper(*root, extraction), extract_progress, stop, card_limits(extraction), &entries);
    if (!unpacked) {
        LOG_ERROR(system, "Unable to unpack the N-Gage game card archive {}", archive.string());
        stage.abandon(stop);
        return unpacked.outcome == common::archives::extract_outcome::too_large ? game_card_too_large
            : unpacked.outcome == common::archives::extract_outcome::disk_full  ? game_card_disk_full
                                                                                : game_card_install_failed;
    }
    // The extraction is the system's own folder: its files are moved onto E:, not copied again.
    return install_ngage_game_card_folder(extraction, found, install_progress, true, stage, stop);
}

int system_impl::mount_game_zip(drive_number drive, drive_media media, const host_path &archive,
    std::uint32_t attributes, const game_card_progress &progress, const game_card_cancel &cancel) {
    const game_card_listing listing = list_game_card(archive);
    if (listing.refusal != game_card_refusal::none) {
        return game_zip_unlisted;
    }
    const std::optional<std::string> root = find_card_root(listing.entries, "system/");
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
    const common::archives::extract_result unpacked = common::archives::extract(archive.string(),
        card_mapper(*root, temporary), extract_progress, cancel, card_limits(temporary), &listing.entries);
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
