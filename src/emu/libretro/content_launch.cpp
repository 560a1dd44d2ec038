// What the loaded content is, and how it becomes a running guest application: the automatic
// device choice, game cards, packages, N-Gage 2.0 games, shortcuts, and the registry of
// content imported before.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/archive.h"
#include "common/checked_join.h"
#include "common/cvt.h"
#include "common/file_transaction.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/path.h"
#include "common/strings.h"
#include "libretro/content.h"
#include "libretro/emulator.h"
#include "package/packages.h"
#include "system/device_manager.h"
#include "system/game_card.h"
#include "system/journals.h"

#include <fmt/format.h>

namespace ulmaro::libretro {

namespace {

// Bytes asked for in one read of copy_from_frontend_vfs and the size of its buffer, so the memory
// a copy takes does not grow with the file.
constexpr std::size_t vfs_copy_chunk = 1024 * 1024;

// Puts the bytes together lowest first, so the result does not depend on the host's byte order: 7A
// 1A 20 10 gives 0x10201A7A. The highest valid offset is 8, the start of the last word. Each byte
// is widened before the shift, as shifting a promoted int by 24 could reach its sign bit.
std::uint32_t le32(const std::array<std::uint8_t, 12> &header, std::size_t at) {
    return static_cast<std::uint32_t>(header[at]) | static_cast<std::uint32_t>(header[at + 1]) << 8 |
           static_cast<std::uint32_t>(header[at + 2]) << 16 | static_cast<std::uint32_t>(header[at + 3]) << 24;
}

// The last component after the host separator; a drive-like colon stays part of the name.
std::string host_file_name(const std::string &path) {
    // A path that ends in '/' gives an empty name, which both callers handle themselves.
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Expects the dot and lower case, as lowercase_extension gives them. ".n-gage" is listed because
// such a file can be a SISX or EKA1 package in disguise, so callers must ask is_ngage2_game first
// to sort out the real N-Gage 2.0 games.
bool is_package_extension(const std::string &extension) {
    return extension == ".sis" || extension == ".sisx" || extension == ".n-gage";
}

// Anything but ngage1 gets the S60v3 label, so content_family::none must be ruled out before the
// call.
const char *family_label(content_family family) {
    return family == content_family::ngage1 ? "N-Gage 1.0 / Symbian 6-8" : "S60v3 / Symbian 9";
}

// A null result stands both for a frontend without file access and for a failed open. A handle, in
// turn, proves that vfs is not null, which the callers rely on when they go on to use vfs->size
// without another test.
retro_vfs_file_handle *vfs_open(const retro_vfs_interface *vfs, const std::string &path) {
    if (!vfs || !vfs->open) {
        return nullptr;
    }
    return vfs->open(path.c_str(), RETRO_VFS_FILE_ACCESS_READ, RETRO_VFS_FILE_ACCESS_HINT_NONE);
}

// vfs must not be null here; that holds because the callers pass a handle that vfs_open gave them.
void vfs_close(const retro_vfs_interface *vfs, retro_vfs_file_handle *file) {
    if (vfs->close) {
        vfs->close(file);
    }
}

// Reads up to size bytes: the count read, or -1.
std::int64_t vfs_read(const retro_vfs_interface *vfs, retro_vfs_file_handle *file, void *buffer, std::uint64_t size) {
    // A frontend without a read function gives the same -1 as a failed read, so one test for a
    // negative count covers both.
    return vfs->read ? vfs->read(file, buffer, size) : -1;
}

// A shortcut is a few short lines: a larger file is refused before it is read. A bad value is
// quoted to max_quoted_value bytes.
constexpr std::uint64_t max_shortcut_bytes = 64 * 1024;
constexpr std::size_t max_quoted_value = 64;

// The whole text of a shortcut into text; done, or why it cannot be read.
launch_result read_shortcut(const std::string &path, const retro_vfs_interface *vfs, std::string &text) {
    // Shared by the host and the URI branch, so both word the refusal alike. The shift turns 65536
    // bytes into the 64 shown as KiB.
    const auto too_large = [&] {
        return launch_result::failed(
            fmt::format("{} is larger than the {} KiB a shortcut takes", path, max_shortcut_bytes >> 10));
    };
    if (!has_uri_scheme(path)) {
        common::file_refusal why = common::file_refusal::none;
        std::optional<std::string> read = common::read_whole_file(common::host_path(path), max_shortcut_bytes, &why);
        // Tested before the empty result, because the general "cannot open" text below would hide
        // that the file is merely too large.
        if (why == common::file_refusal::too_large) {
            return too_large();
        }
        if (!read) {
            return launch_result::failed(fmt::format(
                "cannot open {}{}", path, why == common::file_refusal::not_regular ? ": it is not a regular file" : ""));
        }
        text = std::move(*read);
        return launch_result::done();
    }
    retro_vfs_file_handle *handle = vfs_open(vfs, path);
    if (!handle) {
        return launch_result::failed(fmt::format("cannot open {}", path));
    }
    // The size is needed before any read, both to hold the limit and to size the buffer. A
    // frontend that cannot tell it is treated as if the file could not be opened.
    const std::int64_t size = vfs->size ? vfs->size(handle) : -1;
    launch_result result = launch_result::done();
    if (size < 0) {
        result = launch_result::failed(fmt::format("cannot open {}", path));
    } else if (static_cast<std::uint64_t>(size) > max_shortcut_bytes) {
        result = too_large();
    } else {
        text.assign(static_cast<std::size_t>(size), '\0');
        std::size_t done = 0;
        // The frontend may hand over fewer bytes than asked for, so each read goes on where the
        // last one stopped. A count of 0 means the file ended before its reported size; that is no
        // failure, and the resize after the loop cuts off the zero bytes that were never filled.
        while (done < text.size()) {
            const std::int64_t got = vfs_read(vfs, handle, text.data() + done, text.size() - done);
            if (got < 0) {
                result = launch_result::failed(fmt::format("cannot open {}", path));
                break;
            }
            if (got == 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        text.resize(done);
    }
    // The failures above set result and fall through to here instead of returning, so the handle
    // is closed on each of those ways out.
    vfs_close(vfs, handle);
    return result;
}

// At most max_quoted_value bytes of a value, for a message.
// A size in MiB for a message, to a tenth.
std::string mib(std::uint64_t bytes) {
    // 1572864 bytes give "1.5". The value is rounded, so a size under about 51 KiB shows as "0.0".
    return fmt::format("{:.1f}", static_cast<double>(bytes) / (1 << 20));
}

// A value of 65 bytes comes back as its first 64 and three dots, 67 bytes in all. The cut counts
// bytes, not characters, so it can fall inside a UTF-8 sequence.
std::string quoted_prefix(const std::string &value) {
    return value.size() <= max_quoted_value ? value : value.substr(0, max_quoted_value) + "...";
}

// Drops white space everywhere, not just at the ends, so the '\r' of a CRLF line goes too. The
// cast is needed because std::isspace is undefined for negative char values, which bytes above
// 0x7F can be.
std::string without_white_space(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            out.push_back(c);
        }
    }
    return out;
}

// The UID a package gives itself in its header: UID3 of a SISX package, UID1 of an EKA1 one.
std::optional<std::uint32_t> package_own_uid(const std::string &path, const retro_vfs_interface *vfs) {
    std::array<std::uint8_t, 12> header{};
    // No value stands both for a header that cannot be read and for one that carries neither
    // package mark.
    if (!read_uid_header(path, header, vfs)) {
        return std::nullopt;
    }
    if (le32(header, 0) == sisx_uid1) {
        return le32(header, 8);
    }
    if (le32(header, 8) == eka1_sis_uid3) {
        return le32(header, 0);
    }
    return std::nullopt;
}

// The game a card's entry names: G of a name that ends in "system/apps/G/G.app", with "system"
// at its start or after a '/', the literal parts in any case and G's two spellings alike
// ignoring case. A scan of the name's last four parts, so a name of any length costs its length.
std::optional<std::string> card_game_of(std::string_view name) {
    // From the last part back: the file, the game's folder, "apps", "system".
    std::string parts[4];
    // One past the last character not yet taken. For "card/system/apps/Foo/foo.app" it goes 28,
    // 20, 16, 11 as the parts "foo.app", "Foo", "apps" and "system" are cut off from the back.
    std::size_t end = name.size();
    for (std::size_t i = 0; i < 4; i++) {
        // With end at 0, after a '/' at the very start or for an empty name, end - 1 would wrap
        // round to the largest value and rfind would search the whole name again.
        const std::size_t slash = end == 0 ? std::string_view::npos : name.rfind('/', end - 1);
        // Only the fourth part may have no '/' before it, since "system" can stand at the start of
        // the name. Running out earlier means too few folders.
        if (slash == std::string_view::npos && i < 3) {
            return std::nullopt;
        }
        const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        parts[i] = name.substr(start, end - start);
        end = slash == std::string_view::npos ? 0 : slash;
    }
    constexpr std::size_t extension = 4;
    std::string &file = parts[0];
    // The length test comes first: it keeps the pointer to the last four characters inside the
    // string, and it turns away a file named just ".app", which has no game name.
    if (file.size() <= extension || common::compare_ignore_case(file.c_str() + file.size() - extension, ".app") != 0 ||
        parts[1].empty() || common::compare_ignore_case(parts[2].c_str(), "apps") != 0 ||
        common::compare_ignore_case(parts[3].c_str(), "system") != 0) {
        return std::nullopt;
    }
    // With the extension gone the file's name can be held against its folder's: "FOO.app" becomes
    // "FOO" and matches the folder "Foo".
    file.resize(file.size() - extension);
    if (common::compare_ignore_case(parts[1].c_str(), file.c_str()) != 0) {
        return std::nullopt;
    }
    // The folder's spelling is returned, not the file's. The move is written out because an array
    // element is not moved from implicitly on return.
    return std::move(parts[1]);
}

// Why listing a card refused it, for the user.
std::string card_refusal_reason(const game_card_listing &listing) {
    // A name quoted in a message is cut short and made valid text.
    const std::string entry = common::utf16_to_utf8_replacing(
        common::utf8_to_utf16_replacing(quoted_prefix(listing.refused_entry)));
    // There is no default label, so a compiler can warn when a new refusal value has no text here.
    // The last two cases leave the switch for the general text below it.
    switch (listing.refusal) {
    case game_card_refusal::too_many_entries:
        return fmt::format("the game card holds more than {} files and folders, far more than a card has",
            max_game_card_entries);
    case game_card_refusal::path_too_long:
        return fmt::format("the game card holds a path longer than the {} characters the phone can hold: {}",
            max_game_card_path, entry);
    case game_card_refusal::name_not_utf8:
        return "the game card holds a name that is not valid UTF-8" + (entry.empty() ? "" : ": " + entry);
    case game_card_refusal::special_file:
        return fmt::format("the game card holds {}, which is neither a regular file nor a folder", entry);
    case game_card_refusal::name_too_long_for_host:
        return fmt::format("the game card holds a name longer than the host's file system takes: {}", entry);
    case game_card_refusal::too_large:
        return fmt::format("the game card's files take {} MiB, more than the {} MiB a card holds", mib(listing.needed),
            mib(listing.room));
    case game_card_refusal::no_room:
        return fmt::format("drive E has {} MiB free, and the game card needs {} MiB there", mib(listing.room),
            mib(listing.needed));
    case game_card_refusal::decoder_too_large:
        return fmt::format("the game card's entry {} {}", entry, listing.refused_reason);
    case game_card_refusal::unreadable:
    case game_card_refusal::none:
        break;
    }
    // With no entry named, the card as a whole could not be read; otherwise the entry is the
    // folder that failed.
    return listing.refused_entry.empty() ? std::string("the game card cannot be read")
                                         : fmt::format("the game card's folder {} cannot be read", entry);
}

// Why copying a listed card onto drive E failed: the card installer's result codes in words.
std::string card_install_failure(std::int32_t result) {
    // game_card_installed must not be passed in: it has no case here, so the default would word a
    // success as a failure. Any code without a case of its own also ends up in the default.
    switch (result) {
    case game_card_no_game:
        return "the game card holds no application folder with its .app under system\\apps";
    case game_card_ambiguous:
        return "the game card holds several application folders, and none of them is the one game";
    case game_card_no_aif:
        return "the game's folder on the card holds no .aif registration";
    case game_card_unreadable_aif:
        return "the game's .aif registration on the card cannot be read";
    case game_card_too_large:
        // The shift by 30 turns bytes into whole GiB and drops any fraction.
        return fmt::format(
            "the game card is refused: its files unpack to more than it lists, or it holds more than a card can ({} GiB)",
            max_game_card_bytes >> 30);
    case game_card_disk_full:
        return "drive E, or the host's disk under it, has too little free room for the game card; nothing was copied";
    case game_card_refused:
        return "the game card is refused by its listing";
    default:
        return "a file or folder of the game card could not be read or written onto drive E, so nothing of it was "
               "copied (the log says which)";
    }
}

// Why the package manager's install did not install: its result codes in words, with the
// installer's own words for a refusal when it gave them.
std::string package_install_failure(const std::string &path, std::int32_t result, const std::string &refusal) {
    // The caller passes only non-zero results, as 0 means installed. For a refused or a disk-full
    // install the installer's own words are preferred, and a general explanation takes their place
    // when refusal is empty.
    switch (result) {
    case 1:
        return fmt::format("the install script of {} put nothing on the device", path);
    case 2:
        return fmt::format("{} is not a package the device takes", path);
    case manager::install_too_many_packages:
        return fmt::format("{} would install more than the {} packages one installation may", path,
            manager::install_chain::max_packages);
    case manager::install_registry_too_large:
        return fmt::format("{} describes its packages at more length than the package registry holds", path);
    case manager::install_not_permitted:
        if (!refusal.empty()) {
            return fmt::format("the package installer refused {}: {} (error -46)", path, refusal);
        }
        return fmt::format("the package installer refused {}: it would write into the installer's own folders or over "
                           "a file another package owns, which the log names (error -46)",
            path);
    case manager::install_journal_blocked:
        return fmt::format("{} was not installed: {}", path, refusal);
    case manager::install_disk_full:
        if (!refusal.empty()) {
            return fmt::format("not enough space to install {}: {} (error -26)", path, refusal);
        }
        return fmt::format("not enough space to install {}: it would write more than the disk has free, or past the "
                           "{} GiB one installation may write (error -26)",
            path, manager::install_chain::max_bytes >> 30);
    default:
        return fmt::format("the package installer refused {} (error {})", path, result);
    }
}

} // namespace

// The registry keeps this value beside each path and compares it on lookup, so register_content
// and find_registered_content must both get it here. A change in what is returned for some kind of
// path would make the records of that kind stop matching.
std::uint64_t content_size(const std::string &path, const retro_vfs_interface *vfs) {
    if (has_uri_scheme(path)) {
        retro_vfs_file_handle *file = vfs_open(vfs, path);
        if (!file) {
            return 0;
        }
        const std::int64_t size = vfs->size ? vfs->size(file) : -1;
        vfs_close(vfs, file);
        return size < 0 ? 0 : static_cast<std::uint64_t>(size);
    }
    std::error_code ec;
    // The error_code forms report trouble without throwing. A folder is not a regular file, so a
    // folder card has size 0 and its record matches by path alone, whatever changes inside the
    // folder.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return 0;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

// An archive is known by its extension alone, without opening it or checking that it exists. A URI
// ending in ".zip" therefore counts as well, and callers that need a host path test has_uri_scheme
// themselves.
bool is_game_card(const std::string &path) {
    const std::string extension = lowercase_extension(path);
    if (extension == ".zip" || extension == ".7z" || extension == ".rar") {
        return true;
    }
    std::error_code ec;
    return !has_uri_scheme(path) && std::filesystem::is_directory(path, ec);
}

bool read_uid_header(const std::string &path, std::array<std::uint8_t, 12> &header, const retro_vfs_interface *vfs) {
    if (has_uri_scheme(path)) {
        retro_vfs_file_handle *file = vfs_open(vfs, path);
        if (!file) {
            return false;
        }
        const std::int64_t read = vfs_read(vfs, file, header.data(), header.size());
        vfs_close(vfs, file);
        // One read has to deliver all 12 bytes: a shorter count and -1 both give false, and header
        // may then be partly filled.
        return read == static_cast<std::int64_t>(header.size());
    }
    return common::read_file_head(common::host_path(path), header.data(), header.size()) == header.size();
}

bool is_ngage2_game(const std::string &path, const retro_vfs_interface *vfs) {
    if (lowercase_extension(path) != ".n-gage") {
        return false;
    }
    // Starts as zeros because zeros match neither package mark: a header that nothing was read
    // into leads to true, the answer for an unreadable file.
    std::array<std::uint8_t, 12> header{};
    if (has_uri_scheme(path)) {
        retro_vfs_file_handle *file = vfs_open(vfs, path);
        if (!file) {
            return true;
        }
        vfs_read(vfs, file, header.data(), header.size());
        vfs_close(vfs, file);
    } else if (common::read_file_head(common::host_path(path), header.data(), header.size()) != header.size()) {
        // A file shorter than 12 bytes may have left a few of them in the buffer; clearing it
        // keeps them from being taken for a package mark.
        header.fill(0);
    }
    return le32(header, 0) != sisx_uid1 && le32(header, 8) != eka1_sis_uid3;
}

launch_result copy_from_frontend_vfs(const std::string &path, const std::string &destination,
    const retro_vfs_interface *vfs) {
    // vfs_open makes the same test, but its null result could not tell a frontend without file
    // access from one that failed to open this file, and the two get different messages.
    if (!vfs || !vfs->open) {
        return launch_result::failed(
            fmt::format("{} can only be read through the frontend's VFS, which it does not offer", path));
    }
    retro_vfs_file_handle *file = vfs_open(vfs, path);
    if (!file) {
        return launch_result::failed(fmt::format("the frontend cannot open {}", path));
    }
    // The copy stops at the size the file had when it began: one that keeps growing, or a device
    // behind the frontend's file access, cannot fill the disk.
    const std::int64_t size = vfs->size ? vfs->size(file) : -1;
    if (size < 0) {
        vfs_close(vfs, file);
        return launch_result::failed(fmt::format("the frontend cannot tell the size of {}", path));
    }
    std::uint64_t left = static_cast<std::uint64_t>(size);
    bool copied = false;
    // Whatever stood at the destination is cut to nothing here, and a copy that fails leaves its
    // partial file behind. Cleaning up is the caller's part: install_package_content removes the
    // file, and copy_ngage2_game writes into a staged file that it then does not commit.
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (out) {
        std::vector<char> buffer(vfs_copy_chunk, 0);
        for (;;) {
            // Tested before reading, so an empty file is copied without a read. A file of 2621440
            // bytes takes two reads of 1048576 and one of 524288, and then ends here.
            if (left == 0) {
                copied = true;
                break;
            }
            const std::int64_t read =
                vfs_read(vfs, file, buffer.data(), std::min<std::uint64_t>(buffer.size(), left));
            if (read < 0) {
                break;
            }
            // The file ending before its reported size also ends the copy as done; a negative
            // count or a failed write is what makes it fail.
            if (read == 0) {
                copied = true;
                break;
            }
            if (!out.write(buffer.data(), read)) {
                break;
            }
            left -= static_cast<std::uint64_t>(read);
        }
        // Closed before the state is tested, because the last buffered bytes are written only now
        // and a full disk may first show up here.
        out.close();
        copied = copied && !out.fail();
    }
    vfs_close(vfs, file);
    return copied ? launch_result::done() : launch_result::failed(fmt::format("{} could not be copied from the frontend's VFS into {}", path, destination));
}

// An epoc6 device with "N-Gage" in its model name scores 3, another epoc6 device 2. Other versions
// up to epoc81a score 1, or 2 with that name. The first test relies on the version values being in
// ascending order, and the name search is case-sensitive.
int ngage1_device_score(const device &d) {
    if (d.platform_version > epoc81a) {
        return 0;
    }
    const int base = d.platform_version == epoc6 ? 2 : 1;
    return base + (d.model.find("N-Gage") != std::string::npos ? 1 : 0);
}

// Unlike the N-Gage score this lists single versions, so a platform version missing here scores 0
// and is not chosen for S60v3 content until it gets a case.
int s60v3_device_score(const device &d) {
    switch (d.platform_version) {
    case epoc93fp1:
        return 3;
    case epoc91:
    case epoc93fp2:
        return 2;
    case epoc94:
    case epoc95:
    case epoc100:
        return 1;
    default:
        return 0;
    }
}

common::host_path emulator::content_registry_path() const {
    // A text file in the data folder with one line per import: the UID in hex, the size in
    // decimal, then the path up to the end of the line, as in "1000abcd 2048 /roms/a b.sis".
    // register_content writes this form and find_registered_content reads it, so the two must
    // change together.
    return common::host_path(data_folder) / common::host_path("libretro-content.txt");
}

std::uint32_t emulator::find_registered_content(const std::string &path) {
    std::ifstream in(content_registry_path().string());
    if (!in) {
        // No file simply means that nothing was recorded yet. 0 is the answer for "not found", so
        // it cannot serve as a recorded UID.
        return 0;
    }
    // The size is part of the match: a file replaced under the same path by one of another size
    // counts as new and is installed again.
    const std::uint64_t size = content_size(path, vfs);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::uint32_t uid = 0;
        std::uint64_t recorded = 0;
        // hex stays set on the stream until dec replaces it, so the size would otherwise be read
        // as hex too. A line that does not parse leaves the stream failed and rest empty, which
        // matches no real path.
        fields >> std::hex >> uid >> std::dec >> recorded;
        std::string rest;
        std::getline(fields, rest);
        // Only the single separating space goes, so a path that itself begins with a space, or
        // holds some further on, is compared unchanged.
        if (!rest.empty() && rest[0] == ' ') {
            rest.erase(0, 1);
        }
        if (rest == path && recorded == size) {
            return uid;
        }
    }
    return 0;
}

// Lines are only appended. An older record of the same path with another size stays in the file
// and just no longer matches.
void emulator::register_content(const std::string &path, std::uint32_t uid) {
    const std::uint64_t size = content_size(path, vfs);
    std::ofstream out(content_registry_path().string(), std::ios::app);
    if (out) {
        out << std::hex << uid << std::dec << ' ' << size << ' ' << path << '\n';
    }
}

// Works out the content's family, scores every installed device for it and switches to the best
// one. Wherever the family cannot be told or no device fits, it returns with the current device
// untouched.
void emulator::choose_device_automatic(const std::string &path) {
    if (!sys) {
        return;
    }
    content_family family = content_family::none;
    const std::string extension = lowercase_extension(path);
    // Must come before the package test: ".n-gage" is a package extension too, and a real N-Gage
    // 2.0 game has neither package mark, so the branch below would give up on it.
    if (is_ngage2_game(path, vfs)) {
        family = content_family::s60v3;
    } else if (is_package_extension(extension)) {
        std::array<std::uint8_t, 12> header{};
        if (!read_uid_header(path, header, vfs)) {
            return;
        }
        if (le32(header, 0) == sisx_uid1) {
            family = content_family::s60v3;
        } else if (le32(header, 8) == eka1_sis_uid3) {
            family = content_family::ngage1;
        } else {
            return;
        }
    } else if (has_uri_scheme(path) || !is_game_card(path)) {
        // Shortcuts, unknown files and cards behind a URI tell nothing about the family they need.
        return;
    } else {
        family = content_family::ngage1;
    }

    device_manager &devices = sys->devices();
    const auto score = [family](const device &d) {
        return family == content_family::ngage1 ? ngage1_device_score(d) : s60v3_device_score(d);
    };
    int best_score = 0;
    std::size_t best = 0;
    for (std::size_t i = 0; i < devices.devices.size(); i++) {
        const int s = score(devices.devices[i]);
        // Strictly greater, so the first of several equal devices wins: scores of 1, 3, 3 choose
        // index 1. A score of 0 never gets past the starting value, which leaves best_score at 0
        // when no device fits.
        if (s > best_score) {
            best_score = s;
            best = i;
        }
    }
    if (best_score == 0) {
        LOG_WARN(frontend_cmdline, "Device Automatic: no installed device runs {} content, keeping the current one",
            family_label(family));
        return;
    }
    // The current index is signed and may name no device, so both bounds are checked before it is
    // used. A current device that scores as well as the best is kept: a tie does not cause a
    // switch.
    const std::int32_t current = devices.current;
    if (current >= 0 && static_cast<std::size_t>(current) < devices.devices.size() &&
        score(devices.devices[static_cast<std::size_t>(current)]) == best_score) {
        return;
    }
    // set_device takes an 8-bit index, and without the bound the cast would turn 256 into 0, a
    // different device.
    if (best > 0xFF || !sys->set_device(static_cast<std::uint8_t>(best))) {
        return;
    }
    // Written only after the switch succeeded, so the configuration does not name a device that
    // was not taken.
    conf.device = static_cast<std::int32_t>(best);
    LOG_INFO(frontend_cmdline, "Device Automatic: {} ({})", devices.devices[best].model,
        devices.devices[best].firmware_code);
}

// Copies a card onto drive E and records its game's UID under the card's path. It has to succeed
// before launch_content is called for a card, because that only looks the record up and does not
// install.
launch_result emulator::prepare_game_card(const std::string &path) {
    if (!sys) {
        return launch_result::failed("no device is running");
    }
    if (has_uri_scheme(path)) {
        return launch_result::failed("a game card is read from a host folder or archive, not through the frontend's VFS");
    }
    if (!is_game_card(path)) {
        return launch_result::failed(fmt::format("{} is not a game card (a folder, .zip, .7z or .rar)", path));
    }
    // A record is all that launch_content needs, so a card imported before is not listed or copied
    // again.
    if (find_registered_content(path) != 0) {
        return launch_result::done();
    }
    // Listed once, within the bounds of a card: the installation works from this listing.
    game_card_listing listing = list_game_card(common::host_path(path));
    check_game_card_names(common::host_path(path), listing, common::host_path(sys->device_drive_path(drive_e)));
    // When the drive's space cannot be told, this check is skipped. All the checks share the
    // listing, so the one test of its refusal below covers the listing, the names and the room,
    // and it comes before anything is copied.
    if (const std::optional<drive_space> e_space = sys->drive_space_of(drive_e)) {
        check_game_card_room(common::host_path(path), listing, e_space->room(game_card_keep_free));
    }
    if (listing.refusal != game_card_refusal::none) {
        return launch_result::failed(card_refusal_reason(listing));
    }
    std::vector<std::string> games;
    for (const common::archive_entry_info &entry : listing.entries) {
        if (std::optional<std::string> game = card_game_of(entry.path)) {
            games.push_back(std::move(*game));
        }
    }
    // Found out from the listing alone, so a card without a game is refused while drive E is still
    // untouched.
    if (games.empty()) {
        return launch_result::failed(
            fmt::format("{} holds no system\\apps\\<game>\\<game>.app: not an N-Gage game card", path));
    }
    LOG_INFO(frontend_cmdline, "Copying the game card {} onto drive E", path);
    // Closing the content stops the copy, which leaves drive E as it was.
    const std::int32_t result = sys->install_ngage_game_card(
        path, listing, [](const std::string &name) { LOG_INFO(frontend_cmdline, "Game card: {}", name); },
        [this] { return stop_.load(); });
    if (result != game_card_installed) {
        return launch_result::failed(card_install_failure(result));
    }
    const common::host_path drive_root = common::host_path(data_folder) / common::host_path("drives/e/");
    for (const std::string &game : games) {
        // The game's name is a folder name of the card: it may be any bytes and hold separators,
        // so it is converted without throwing and joined through the checked mapping.
        const std::u16string name = common::utf8_to_utf16_replacing(game);
        const std::u16string folder = u"system/apps/" + name + u"/" + name;
        const auto aif = common::checked_map_guest_path_to_host(drive_root, common::guest_path(folder + u".aif"));
        const auto app = common::checked_map_guest_path_to_host(drive_root, common::guest_path(folder + u".app"));
        std::array<std::uint8_t, 12> header{};
        // The order matters: both mappings must have given a path before either is used. The .app
        // path is a host path, so no VFS is needed to read its header, whose third word is the
        // application's UID; 0 there cannot be recorded and the next game is tried.
        if (!aif || !app || !common::exists(*aif) || !read_uid_header(app->string(), header, nullptr) ||
            le32(header, 8) == 0) {
            continue;
        }
        const std::uint32_t uid = le32(header, 8);
        LOG_INFO(frontend_cmdline, "Game card installed: {} ({:08x})", game, uid);
        // The key is the card's path, not the game's, and the first game that qualifies ends the
        // search, so a card with several games starts this one.
        register_content(path, uid);
        return launch_result::done();
    }
    // Nothing was recorded, so another attempt with this card goes through the listing and the
    // copy again.
    return launch_result::failed("the game card was copied, but none of its applications is registered");
}

// Picks the way to start by kind, in a fixed order: card, N-Gage 2.0 game, package, and whatever
// is left is read as a shortcut. An .n-gage file has to pass the second test before the third,
// which would take it for a package.
launch_result emulator::launch_content(const std::string &path) {
    if (!sys) {
        return launch_result::failed("no device is running");
    }
    if (is_game_card(path) && !has_uri_scheme(path)) {
        if (const std::uint32_t uid = find_registered_content(path)) {
            return launch_app_by_uid(uid);
        }
        return launch_result::failed(fmt::format("{} is not an installed game card", path));
    }
    if (is_ngage2_game(path, vfs)) {
        return copy_ngage2_game(path);
    }
    if (is_package_extension(lowercase_extension(path))) {
        return install_package_content(path);
    }

    std::string text;
    if (launch_result read = read_shortcut(path, vfs, text); !read) {
        return read;
    }
    // The last line may lack a '\n': find then gives npos, min turns that into the text's size,
    // and start moves one past it, which ends the loop. start is moved on before any continue, so
    // a skipped line cannot be read twice.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(':');
        // The key must be "uid" in lower case once white space is removed; a line with another
        // key, or without a colon, is passed over.
        if (colon == std::string_view::npos || without_white_space(line.substr(0, colon)) != "uid") {
            continue;
        }
        const std::string value = without_white_space(line.substr(colon + 1));
        // Base 0 lets the prefix decide: "0x10" is 16, "16" is 16 and "010" is octal 8. A value
        // that does not begin with a number gives 0, which is refused next.
        const auto uid = static_cast<std::uint32_t>(std::strtoull(value.c_str(), nullptr, 0));
        if (uid == 0) {
            return launch_result::failed(fmt::format("{} names an unreadable UID: {}", path, quoted_prefix(value)));
        }
        // The first uid line decides; nothing after it is read.
        return launch_app_by_uid(uid);
    }
    return launch_result::failed(fmt::format("{} is neither a package nor a shortcut naming a uid", path));
}

// Installs a package and starts what it brought. The install call gives only a result code, so the
// new UID is found by comparing the package lists from before and after, then recorded so that the
// next load skips the installation.
launch_result emulator::install_package_content(const std::string &path) {
    if (const std::uint32_t uid = find_registered_content(path)) {
        LOG_INFO(frontend_cmdline, "Already installed as {:08x}", uid);
        return launch_app_by_uid(uid);
    }
    if (!sys->has_package_manager()) {
        return launch_result::failed("the device has no package manager: packages cannot be installed");
    }
    // Must be taken before the install, or the new package could not be told from the old ones.
    const std::vector<std::uint32_t> before = sys->package_uids();
    const drive_number drive = sys->is_listed_product_device() ? drive_d : drive_e;
    LOG_INFO(frontend_cmdline, "Installing {}", path);

    // Stays equal to path for a host file. It differs only when a URI was copied into the import
    // folder, and the code after the install uses that difference to know that there is a copy to
    // delete.
    std::string install_path = path;
    if (has_uri_scheme(path)) {
        const common::host_path import_folder = common::host_path(data_folder) / common::host_path("libretro-import/");
        common::create_directories(import_folder);
        std::string name = host_file_name(path);
        if (name.empty()) {
            name = "package" + lowercase_extension(path);
        }
        // The name comes from outside: it must stay inside the import folder.
        const std::optional<common::host_path> copy = common::checked_join(import_folder, name);
        if (!copy) {
            return launch_result::failed(fmt::format("{} has no file name that can be imported", path));
        }
        install_path = copy->string();
        // A failed copy may have left part of the file, so it is removed before returning. The
        // removal's own error is ignored, which keeps the copy's reason as the one reported.
        if (launch_result copied = copy_from_frontend_vfs(path, install_path, vfs); !copied) {
            std::error_code ec;
            std::filesystem::remove(install_path, ec);
            return copied;
        }
    }
    // The path is the host's, opened by its bytes: only names that go into the device take its
    // encoding.
    const std::int32_t result = sys->install_package(common::host_path(install_path), drive);
    // Done before the result is looked at, so the import copy goes away after a failed install as
    // well. The user's own host file is never removed here, since the two paths are then equal.
    if (install_path != path) {
        std::error_code ec;
        std::filesystem::remove(install_path, ec);
    }
    if (result != 0) {
        return launch_result::failed(package_install_failure(path, result, sys->package_refusal()));
    }

    const std::vector<std::uint32_t> after = sys->package_uids();
    const std::set<std::uint32_t> known(before.begin(), before.end());
    std::uint32_t uid = 0;
    // The first UID that was not there before is taken, in the order the device lists them: A, B
    // before and A, C, B after give C.
    for (const std::uint32_t candidate : after) {
        if (!known.count(candidate)) {
            uid = candidate;
            break;
        }
    }
    if (uid == 0) {
        // Installed again over itself: the package is listed already, under the UID its header
        // gives, but this content was never recorded.
        const std::optional<std::uint32_t> own = package_own_uid(path, vfs);
        // The header's UID counts only if the device really lists it. The header is read from
        // path, not install_path, because an import copy is already deleted by now.
        if (own && std::find(after.begin(), after.end(), *own) != after.end()) {
            uid = *own;
        }
    }
    if (uid == 0) {
        return launch_result::failed("the package installed but registered no new application");
    }
    LOG_INFO(frontend_cmdline, "Installed as {:08x}", uid);
    // Recorded before the start, so if the application fails to start, the next load tries the
    // start again without installing a second time.
    register_content(path, uid);
    return launch_app_by_uid(uid);
}

// Puts the game into drive E's "n-gage" folder and starts the N-Gage application, which does the
// installing. No UID is recorded: the file on drive E is itself the sign that the game was copied.
launch_result emulator::copy_ngage2_game(const std::string &path) {
    const std::string name = host_file_name(path);
    // host_file_name cuts only at '/', so a backslash, a colon or the '?' of a URI can still be in
    // the name and is refused here.
    if (name.empty() || name.find_first_of("<>:\"/\\|*?") != std::string::npos) {
        return launch_result::failed(fmt::format(
            "{}: rename it without < > : \" / \\ | * ?, the N-Gage application cannot read such a name", name));
    }
    const std::string drive = sys->device_drive_path(drive_e);
    if (drive.empty()) {
        return launch_result::failed(fmt::format("no device, so no drive E to put {} on", name));
    }
    const common::host_path folder = common::host_path(drive) / common::host_path("n-gage/");
    const std::optional<common::host_path> destination = common::checked_join(folder, name);
    if (!destination) {
        return launch_result::failed(fmt::format("could not copy {} to drive E", name));
    }
    const std::uint64_t size = content_size(path, vfs);
    // Same name and same size count as the same game; the bytes are not compared. The copy is then
    // skipped, but the application is still started.
    const bool same = common::exists(*destination) && static_cast<std::uint64_t>(common::file_size(*destination)) == size;
    if (!same) {
        // The full size is asked for, with no credit for a game of that name already there,
        // because the old file stays in place until the new one is complete. If the drive's space
        // is unknown, the copy is simply tried.
        if (const std::optional<drive_space> e_space = sys->drive_space_of(drive_e);
            e_space && size > e_space->room(game_card_keep_free)) {
            return launch_result::failed(fmt::format("drive E has {} MiB free, and {} needs {} MiB there",
                mib(e_space->room(game_card_keep_free)), name, mib(size)));
        }
        // A host file is copied beside what it replaces and put in its place whole: a copy that
        // fails, or that the host process does not finish, leaves the game that was there (the
        // next start undoes what the journal records). The folder is the transaction's too: a
        // copy that fails or is refused leaves drive E as it was.
        common::file_transaction stage(common::journal_path(data_folder_of(conf), ngage2_journal));
        // Reads the transaction's failure at the moment it is called, so it must be used right
        // after the step that failed.
        const auto stage_failed = [&] {
            return launch_result::failed(fmt::format("could not copy {} to drive E: {}", name, stage.failure()));
        };
        launch_result copied = launch_result::done();
        if (!stage.make_folder(folder)) {
            copied = stage_failed();
        } else if (has_uri_scheme(path)) {
            // Read through the frontend into the staged file, then put in place as a host file is.
            const std::optional<common::host_path> staged = stage.stage(*destination);
            // The bytes go into the staged file and the commit follows only a complete copy, so a
            // frontend read that breaks off does not touch the game at the destination.
            copied = staged ? copy_from_frontend_vfs(path, staged->string(), vfs) : stage_failed();
            if (copied && !stage.commit()) {
                copied = stage_failed();
            }
        } else if (!stage.add_file(common::host_path(path), *destination, false, true) || !stage.commit()) {
            copied = stage_failed();
        }
        if (!copied) {
            return copied;
        }
        LOG_INFO(frontend_cmdline, "N-Gage 2.0 game {} copied to E:\\n-gage, for the N-Gage application to install", name);
    }
    // What starts is the N-Gage application, not the game itself.
    const launch_result launched = launch_app_by_uid(ngage_app_uid);
    if (!launched) {
        // The game stays on drive E when the start fails, so the message tells what to load first.
        // Loading the game again then finds it there with the same size and goes straight to the
        // start.
        return launch_result::failed(fmt::format(
            "{} is on E:\\n-gage, but the N-Gage 2.0 application, which installs it, does not start ({}): load its "
            ".sis first, then the game",
            name, launched.failure));
    }
    return launched;
}

// Takes the UID of an application or of a package: it is tried as an application first, and then
// the package's own applications are searched for one that is registered.
launch_result emulator::launch_app_by_uid(std::uint32_t uid) {
    if (!sys) {
        return launch_result::failed("no device is running");
    }
    if (!sys->app_list_up()) {
        return launch_result::failed(fmt::format(
            "the application list server is not running, so application {:08x} cannot be started", uid));
    }
    std::uint32_t app = uid;
    // A freshly installed application may not be in the list yet, so an unknown UID triggers one
    // rescan before it is asked for again. A known one starts without that cost.
    if (!sys->app_registered(app)) {
        sys->rescan_app_registries();
    }
    if (!sys->app_registered(app)) {
        // From here 0 means that no application was found, both for a UID that names no package
        // and for a package with none of its applications registered.
        app = 0;
        if (const std::optional<std::vector<std::uint32_t>> sids = sys->package_sids(uid)) {
            for (const std::uint32_t sid : *sids) {
                // The first registered one in the package's order is started; the others are not
                // looked at.
                if (sys->app_registered(sid)) {
                    app = sid;
                    LOG_INFO(frontend_cmdline, "Package {:08x} starts application {:08x}", uid, sid);
                    break;
                }
            }
        }
        if (app == 0) {
            return launch_result::failed(fmt::format("no application is registered with UID {:08x}", uid));
        }
    }
    // app may differ from uid by now. The failure text names uid, the one the content or the
    // registry gave.
    if (!sys->launch_registered_app(app)) {
        return launch_result::failed(fmt::format("the application list server could not start UID {:08x}", uid));
    }
    return launch_result::done();
}

} // namespace ulmaro::libretro
