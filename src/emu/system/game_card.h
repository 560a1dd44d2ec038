#pragma once

// N-Gage 1.0 game cards: the content of a game's memory card, as a host folder or an archive,
// holding the game as an application folder under system\apps\. The system finds the game on
// the card and copies the card onto drive E:, or mounts a zipped card as a drive of its own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/archive.h"
#include "common/path.h"

namespace ulmaro {

// The application folders of a card, as the host lists them.
struct game_card_app_folders {
    // The build that runs: the folder whose .aif was read.
    std::string app_folder;
    // On a card with two builds ("Game" and "Game_1"), the one not chosen; otherwise empty.
    std::string other_build_folder;
    // On a card with two builds the folder without the "_1"; otherwise the one folder.
    std::string base_folder;
};

// Results of finding and installing a card; finding gives 0 to 4.
enum game_card_result : int {
    game_card_installed = 0,
    // No system\apps folder, no application folder, or an archive without "system/apps/".
    game_card_no_game = 1,
    // More than two candidate folders, or two that both or neither end in "_1".
    game_card_ambiguous = 2,
    game_card_no_aif = 3,
    game_card_unreadable_aif = 4,
    // No drive E:, the copy onto it failed, or the archive cannot be read or unpacked.
    game_card_install_failed = 5,
    // The archive lists more than a card holds, or its entries unpack past their listed sizes.
    game_card_too_large = 6,
    // The card needs more room than drive E has free (or unpacking the archive would fill the
    // host's disk).
    game_card_disk_full = 7,
    // Its listing refused the card (game_card_listing tells why).
    game_card_refused = 8,
};

enum game_zip_mount_result : int {
    game_zip_mounted = 0,
    game_zip_unlisted = 1,
    game_zip_no_system_folder = 2,
    game_zip_extraction_failed = 3,
    game_zip_too_large = 4,
    game_zip_disk_full = 5,
};

// The most a memory card of the phones holds: an archived card that lists or unpacks to more is
// refused.
inline constexpr std::uint64_t max_game_card_bytes = std::uint64_t{2} << 30;
// What unpacking an archived card leaves free on the host's disk, at the least.
inline constexpr std::uint64_t game_card_keep_free = std::uint64_t{64} << 20;
// The longest path of a card's entry, in characters: the phone's file server holds full names
// of at most 256. That bounds a card's depth too: such a path nests at most 128 folders.
inline constexpr std::size_t max_game_card_path = 256;
// The most files and folders a card may hold; real cards hold hundreds to a few thousand.
inline constexpr std::size_t max_game_card_entries = 16384;

// Why listing a card refused it.
enum class game_card_refusal {
    none,
    // The archive cannot be read, or a folder of the card cannot be listed.
    unreadable,
    too_many_entries,
    path_too_long,
    // An archive entry's name that is not valid UTF-8.
    name_not_utf8,
    // An entry of a card folder that is neither a regular file nor a folder nor a link (links
    // are skipped).
    special_file,
    // A name, within the phone's bounds, longer than the host's file system takes.
    name_too_long_for_host,
    // The card's files take more than a card holds.
    too_large,
    // Installing the card needs more room than drive E has free.
    no_room,
    // An archive entry would need a decoder larger than an entry may have.
    decoder_too_large,
};

// A card's entries, listed once before anything is copied, in the card's order: an archive's
// names as stored (every '\' made '/'), a card folder's paths relative to it with '/' between
// names; folders among them. The listing stops at the first entry past a bound.
struct game_card_listing {
    std::vector<common::archive_entry_info> entries;
    game_card_refusal refusal = game_card_refusal::none;
    // The path of the entry that refused the card; empty when no one entry did.
    std::string refused_entry;
    // For decoder_too_large: what the entry declares, in words that follow its name.
    std::string refused_reason;
    // For too_large and no_room: the bytes the card takes or needs on drive E, and the most it
    // may take or the room E has.
    std::uint64_t needed = 0;
    std::uint64_t room = 0;
};

// Lists a card folder or archive within the bounds. A card folder's symbolic links are skipped
// with a log line, as an archive's links are: what they point at is not on the card. A card
// folder's names must be UTF-8, as an archive's are.
game_card_listing list_game_card(const common::host_path &card);
// What installing a listed card writes onto drive E: its files below its root, and its libs and
// programs once more in the game's folder.
std::uint64_t game_card_bytes_on_e(const common::host_path &card, const game_card_listing &listing);
// Refuses a listed card whose files take more than a card holds, or whose installation needs
// more than `room` (what drive E has free, less what the host keeps free), before anything is
// copied.
void check_game_card_room(const common::host_path &card, game_card_listing &listing, std::uint64_t room);
// Refuses a listed card one of whose names that would be written is longer than the file system
// under `folder` (the host folder of drive E, or the nearest one that exists above it) takes:
// the phone holds names of 256 characters, a host name of two-byte characters as few as 127.
void check_game_card_names(const common::host_path &card, game_card_listing &listing, const common::host_path &folder);

// Called once with the game's caption (UTF-8), before anything is copied.
using game_found_callback = std::function<void(const std::string &caption)>;
// The work done so far as a value out of a range.
using game_card_progress = std::function<void(std::size_t value, std::size_t range)>;
// True stops the extraction.
using game_card_cancel = std::function<bool()>;

}  // namespace ulmaro
