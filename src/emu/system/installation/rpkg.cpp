/*
 * Installs a device from a ROM image alone or with an archive of Z: drive files; both ways clear
 * the temp folder, extract into it and end in install_dump, which runs the callback that copies
 * the ROM image before registration. Archive reading is a loop over one stream: read_entry checks
 * an entry's head and leaves the position at its data, extract_rpkg_entry consumes that data, and
 * the next round starts there. Progress is nested, each layer scaling the numbers of the one below
 * to leave room for its own last steps.
 */
#include "system/installation/rpkg.h"

#include <stdexcept>

#include "common/cvt.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/stream.h"
#include "common/strings.h"
#include "loader/rom.h"
#include "loader/rom_extract.h"
#include "system/software.h"

namespace ulmaro::loader {

namespace {

constexpr const char *rom_file_name = "SYM.ROM";

void report(const extract_progress &progress, std::uint64_t done, std::uint64_t total) {
    if (progress) {
        progress(done, total);
    }
}

// Copies the user's ROM image to {ROM root}/{code}/SYM.ROM, replacing an older one, before the
// device is registered: a device is registered only with its ROM image.
before_registering store_rom_image(const common::host_path &rom, const common::host_path &rom_root) {
    // Both paths are captured by value, since the callback runs later, inside install_dump.
    // move_rom stays false, so the user's file is copied and remains; with no user data set, the
    // ROM image is all that is placed.
    return [rom, rom_root](const detected_product &product) {
        device_files files;
        files.rom = rom;
        files.rom_root = rom_root;
        return place_device_files(product.firmware_code, files);
    };
}

std::string utf8_or_placeholder(const std::u16string &text) {
    // Text that cannot be converted throws; it is only for the log, so it must not end the
    // installation.
    try {
        return common::utf16_to_utf8(text);
    } catch (const std::range_error &) {
        return "(not valid UTF-16)";
    }
}

enum class header_result {
    version1,
    version2,
    too_short,
    corrupted,
};

header_result read_header(common::ro_stream &archive, rpkg_header &header) {
    if (archive.read(header.magic, sizeof(header.magic)) != sizeof(header.magic)) {
        return header_result::too_short;
    }
    bool version2 = false;
    // Each letter fills a 32-bit word, so the magic takes 16 bytes. Once it begins with RPK, the
    // fourth word must be 2 or G.
    if (header.magic[0] == 'R' && header.magic[1] == 'P' && header.magic[2] == 'K') {
        if (header.magic[3] == '2') {
            version2 = true;
        } else if (header.magic[3] != 'G') {
            return header_result::corrupted;
        }
    }
    // Any other magic is read as version 1, as older archives were written.
    std::uint64_t read = sizeof(header.magic);
    read += archive.read(&header.major, 1);
    read += archive.read(&header.minor, 1);
    read += archive.read(&header.build, 2);
    read += archive.read(&header.count, 4);
    // Version 1 adds up to 16 + 1 + 1 + 2 + 4 = 24 bytes. Version 2 reads 8 more and compares with
    // the size the header states, so a complete header must state 32. A cut-off version 1 header
    // falls short of 24 and counts as corrupted.
    std::uint64_t expected = 24;
    if (version2) {
        read += archive.read(&header.header_size, 4);
        read += archive.read(&header.machine_uid, 4);
        expected = header.header_size;
    }
    if (read != expected) {
        return header_result::corrupted;
    }
    return version2 ? header_result::version2 : header_result::version1;
}

enum class entry_result {
    read,
    end,
    malformed,
};

// Reads an entry's start, path and data size; nothing is sized before it is known to fit what
// is left of the archive.
entry_result read_entry(common::ro_stream &archive, std::uint64_t archive_size, rpkg_entry &entry) {
    // No bytes at all at an entry boundary is the regular end of the archive; 1 to 23 bytes are a
    // cut-off entry.
    const std::uint64_t got = archive.read(&entry.start, sizeof(entry.start));
    if (got == 0) {
        return entry_result::end;
    }
    if (got != sizeof(entry.start)) {
        return entry_result::malformed;
    }
    const std::uint64_t left = archive_size - std::min(archive_size, archive.tell());
    const std::uint64_t units = entry.start.path_length;
    // Three units are the prefix extract_rpkg_entry cuts off. The upper limit keeps 8 bytes for
    // the data size and counts 2 bytes a unit: with 100 bytes left, (100 - 8) / 2 = 46 units fit.
    // Dividing what is left, not multiplying units, means a huge path_length cannot overflow.
    if (units < 3 || units > (left - std::min<std::uint64_t>(left, 8)) / 2) {
        return entry_result::malformed;
    }
    entry.path.resize(static_cast<std::size_t>(units));
    if (!common::read_exact(archive, entry.path.data(), units * 2) ||
        !common::read_exact(archive, &entry.data_size, sizeof(entry.data_size))) {
        return entry_result::malformed;
    }
    // Comparing with the rest, instead of adding data_size to the position, keeps a size near the
    // 64-bit limit from wrapping.
    if (entry.data_size > archive_size - archive.tell()) {
        return entry_result::malformed;
    }
    return entry_result::read;
}

} // namespace

namespace {

device_installation_error install_rom_and_archive(device_manager &devices, const common::host_path &rom,
    const common::host_path &rpkg, const common::host_path &rom_root, const common::host_path &z_root,
    bool isolated_drives, const extract_progress &progress, const extract_cancel &cancel) {
    if (!common::exists(rom)) {
        return device_installation_error::file_not_found;
    }
    // An empty path means no archive was given, and the ROM must then hold the Z: files itself. A
    // path that is given but leads nowhere is refused, without falling back to the ROM.
    if (rpkg.empty()) {
        if (rom_needs_rpkg(rom)) {
            return device_installation_error::rpkg_missing;
        }
        return install_rom(devices, rom, rom_root, z_root, isolated_drives, progress, cancel);
    }
    if (!common::exists(rpkg)) {
        return device_installation_error::rpkg_missing;
    }
    extract_progress archive_progress;
    if (progress) {
        // install_rpkg already keeps a tenth back; this scales again. An archive of 900 bytes has
        // a total of 1000, its last entry reports 900, and the caller sees 810 of 1000.
        archive_progress = [&progress](std::uint64_t done, std::uint64_t total) { progress(done * 9 / 10, total); };
    }
    std::string code;
    const auto result = install_rpkg(
        devices, rpkg, z_root, code, isolated_drives, archive_progress, cancel, store_rom_image(rom, rom_root));
    if (result != device_installation_error::none) {
        return result;
    }
    report(progress, 10, 10);
    return device_installation_error::none;
}

} // namespace

// Whatever escapes a reader on a damaged file is logged and fails the installation, so that a
// firmware folder cannot take the host program down.
device_installation_error install_rom_with_optional_rpkg(device_manager &devices, const common::host_path &rom,
    const common::host_path &rpkg, const common::host_path &rom_root, const common::host_path &z_root,
    bool isolated_drives, const extract_progress &progress, const extract_cancel &cancel) {
    try {
        return install_rom_and_archive(devices, rom, rpkg, rom_root, z_root, isolated_drives, progress, cancel);
    } catch (const std::exception &e) {
        LOG_ERROR(system, "The firmware {} cannot be read ({}); it is not installed", rom.string(), e.what());
        // An exception skips the cleanup in the functions called above, so the partly filled
        // extraction folder is removed here.
        common::delete_folder(extraction_folder(z_root));
        return device_installation_error::general_failure;
    }
}

bool rom_needs_rpkg(const common::host_path &rom) {
    common::ro_std_file_stream stream(rom, common::regular_only);
    if (!stream.valid()) {
        return false;
    }
    const auto image = load_rom(stream);
    if (!image) {
        return false;
    }
    // Any other base address settles it without looking for files; with this one, a single version
    // file found on Z: is enough to do without an archive.
    if (image->header.rom_base != eka1_rom_base_address) {
        return true;
    }
    for (const std::string &path : get_rom_version_paths()) {
        if (image->get_entry_info(common::guest_path("z:\\" + path))) {
            return false;
        }
    }
    return true;
}

device_installation_error install_rom(device_manager &devices, const common::host_path &rom,
    const common::host_path &rom_root, const common::host_path &z_root, bool isolated_drives,
    const extract_progress &progress, const extract_cancel &cancel) {
    common::ro_std_file_stream stream(rom, common::regular_only);
    const common::host_path temp = extraction_folder(z_root);
    // What an interrupted installation left there must not become part of this device.
    common::delete_folder(temp);
    extract_progress rom_progress;
    if (progress) {
        // Extraction fills the first third: 300 of 300 becomes 100 of 300, which the report of 1
        // of 3 below continues.
        rom_progress = [&progress](std::uint64_t done, std::uint64_t total) { progress(done / 3, total); };
    }
    if (!extract_rom_files(stream, temp.string(), rom_progress, cancel)) {
        common::delete_folder(temp);
        return device_installation_error::rom_dump_failed;
    }
    report(progress, 1, 3);
    detected_product product;
    // Without a UID, install_dump takes it from the HAL library. It also removes temp on its own
    // failures, so nothing is left to clean here.
    const auto installed =
        install_dump(devices, z_root, std::nullopt, isolated_drives, product, store_rom_image(rom, rom_root));
    if (installed != device_installation_error::none) {
        return installed;
    }
    report(progress, 2, 3);
    report(progress, 3, 3);
    return device_installation_error::none;
}

device_installation_error install_rpkg(device_manager &devices, const common::host_path &rpkg,
    const common::host_path &z_root, std::string &firmware_code, bool isolated_drives,
    const extract_progress &progress, const extract_cancel &cancel, const before_registering &place) {
    common::ro_std_file_stream archive(rpkg, common::regular_only);
    if (!archive.valid()) {
        return device_installation_error::file_not_found;
    }
    const std::uint64_t size = archive.size();
    const std::uint64_t total = size * 10 / 9;
    rpkg_header header{};
    const header_result kind = read_header(archive, header);
    if (kind == header_result::too_short) {
        return device_installation_error::archive_too_short;
    }
    if (kind == header_result::corrupted) {
        return device_installation_error::archive_corrupted;
    }
    const common::host_path temp = extraction_folder(z_root);
    // What an interrupted installation left there must not become part of this device.
    common::delete_folder(temp);

    std::set<std::string> created_folders;
    std::uint64_t extracted = 0;
    bool failed = false;
    for (;;) {
        rpkg_entry entry;
        const entry_result got = read_entry(archive, size, entry);
        if (got == entry_result::end) {
            break;
        }
        if (got == entry_result::malformed) {
            LOG_ERROR(system, "The archive {} holds a malformed entry after {} entries", rpkg.string(), extracted);
            failed = true;
            break;
        }
        LOG_INFO(system, "Extracting: {}", utf8_or_placeholder(entry.path));
        if (!extract_rpkg_entry(z_root, archive, entry, total, created_folders, progress, cancel)) {
            failed = true;
            break;
        }
        extracted++;
        report(progress, archive.tell(), total);
    }
    // Asked before failed, because a cancelled copy also ends the loop with failed set and would
    // otherwise be answered as archive_corrupted.
    if (cancel && cancel()) {
        common::delete_folder(temp);
        return device_installation_error::general_failure;
    }
    // The count is checked for version 2 alone; a version 1 archive is complete when it ends at an
    // entry boundary.
    if (failed || (kind == header_result::version2 && extracted != header.count)) {
        if (!failed) {
            LOG_ERROR(system, "The archive {} holds {} entries, its header says {}", rpkg.string(), extracted,
                header.count);
        }
        common::delete_folder(temp);
        return device_installation_error::archive_corrupted;
    }
    report(progress, 9, 10);
    detected_product product;
    const std::uint32_t machine_uid = kind == header_result::version2 ? header.machine_uid : 0;
    const auto installed = install_dump(devices, z_root, machine_uid, isolated_drives, product, place);
    if (installed != device_installation_error::none) {
        return installed;
    }
    firmware_code = common::lowercase_string(product.firmware_code);
    report(progress, 10, 10);
    return device_installation_error::none;
}

// The path must have at least three units, or substr throws; read_entry ensures that. For
// Z:\sys\a.dll the relative path is sys\a.dll.
bool extract_rpkg_entry(const common::host_path &z_root, common::ro_stream &archive, const rpkg_entry &entry,
    std::uint64_t progress_total, std::set<std::string> &created_folders, const extract_progress &progress,
    const extract_cancel &cancel) {
    // The drive letter, its colon and the backslash go; the rest is a path on drive Z:.
    const std::u16string relative = entry.path.substr(3);
    const auto path = entry_host_path(extraction_folder(z_root), relative);
    if (!path) {
        return false;
    }
    const common::host_path folder = path->file_directory();
    // The set spans all entries of one archive and spares a directory creation for each further
    // file in a folder.
    const bool new_folder = !created_folders.contains(folder.string());
    if (new_folder) {
        common::create_directories(folder);
    }
    // The data starts at the current position, read_entry having just consumed the size field. The
    // callback ignores its count and reports the position in the whole archive.
    const copy_result copied = copy_to_host_file(archive, archive.tell(), entry.data_size, *path, cancel,
        [&](std::uint64_t) { report(progress, archive.tell(), progress_total); });
    if (copied == copy_result::open_failed) {
        LOG_INFO(system, "Skipping with real path: {}, dir: {}", path->string(), folder.string());
        return false;
    }
    if (copied != copy_result::done) {
        log_copy_failure(copied, relative, *path);
        return false;
    }
    if (new_folder) {
        created_folders.insert(folder.string());
    }
    return true;
}

} // namespace ulmaro::loader
