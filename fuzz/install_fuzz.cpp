// Installing packages: any bytes installed onto drives of scratch folders answer one of the
// installer's results, and whatever they install stays on the writable drives: the ROM drive's
// folder and the data folder stay empty, and nothing appears beside the drives. An older-format
// package of the second generation without embedded packages writes no file longer than the
// longest its records declare: inflated, or as stored.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "config/state.h"
#include "fuzz_support.h"
#include "loader/sis_old.h"
#include "package/packages.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

const char *const folders[] = {"c", "e", "z", "data"};

struct drives {
    io_system io;
    config::state conf;
    manager::packages packages{&io, &conf, drive_c};

    drives() {
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        for (const char *name : folders) {
            fs::create_directories(root() / name);
        }
        io.mount_host_dir(drive_c, drive_media::physical, internal, (root() / "c").string() + "/");
        io.mount_host_dir(drive_e, drive_media::physical, removable, (root() / "e").string() + "/");
        io.mount_host_dir(drive_z, drive_media::physical, internal | write_protected, (root() / "z").string() + "/");
        conf.data_storage = common::host_path((root() / "data").string());
    }

    static fs::path root() { return fuzz::scratch_folder() / "drives"; }

    // Empties every drive for the next input.
    void clear() {
        for (const char *name : folders) {
            for (const auto &entry : fs::directory_iterator(root() / name)) {
                fs::remove_all(entry.path());
            }
        }
        packages.packages_by_uid.clear();
    }
};

// The longest length the records declare once inflated (and, in a package whose files are stored
// as they are, the stored lengths, which are what is written), or none when the package embeds
// a package (whose own files it does not declare).
std::optional<std::uint64_t> longest_declared(
    const std::vector<std::unique_ptr<loader::sis_old_file_record>> &records, bool stored) {
    std::uint64_t longest = 0;
    for (const auto &record : records) {
        if (const auto *block = dynamic_cast<const loader::sis_old_block *>(record.get())) {
            for (const auto *branch : {&block->then_records, &block->else_records}) {
                const std::optional<std::uint64_t> inner = longest_declared(*branch, stored);
                if (!inner) {
                    return std::nullopt;
                }
                longest = std::max(longest, *inner);
            }
        } else if (const auto *file = dynamic_cast<const loader::sis_old_file *>(record.get())) {
            if (file->file_type == loader::sis_old_file_embedded_package) {
                return std::nullopt;
            }
            for (const loader::sis_old_file_entry &entry : file->entries) {
                longest = std::max<std::uint64_t>(longest, entry.uncompressed_length);
                if (stored) {
                    longest = std::max<std::uint64_t>(longest, entry.length);
                }
            }
        }
    }
    return longest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static drives *d = new drives();
    d->clear();
    const fs::path package = fuzz::scratch_file("package.sis", data, size);
    const std::int32_t result = d->packages.install_package(common::host_path(package.string()), drive_e, {}, {}, false, false);
    fuzz::require(result >= 0 && result <= 2, "an installation answers 0, 1 or 2");
    if (const std::optional<loader::sis_old> old = loader::parse_sis_old(common::host_path(package.string()));
        old && old->generation == 2) {
        if (const std::optional<std::uint64_t> longest = longest_declared(
                old->root.then_records, (old->header.options & loader::sis_old_option_stored) != 0)) {
            // The files go to drive E:; drive C: holds the installer's own records.
            for (const auto &entry : fs::recursive_directory_iterator(drives::root() / "e")) {
                fuzz::require(!entry.is_regular_file() || entry.file_size() <= *longest,
                    "no file is longer than the package declares");
            }
        }
    }
    fuzz::require(fs::is_empty(drives::root() / "z"), "nothing is installed on the ROM drive");
    fuzz::require(fs::is_empty(drives::root() / "data"), "nothing is installed into the data folder");
    std::set<std::string> beside;
    for (const auto &entry : fs::directory_iterator(drives::root())) {
        beside.insert(entry.path().filename().string());
    }
    fuzz::require(beside == std::set<std::string>(std::begin(folders), std::end(folders)), "nothing lands beside the drives");
    std::set<std::string> scratch;
    for (const auto &entry : fs::directory_iterator(fuzz::scratch_folder())) {
        scratch.insert(entry.path().filename().string());
    }
    fuzz::require(scratch == std::set<std::string>{"drives", "package.sis"}, "nothing lands beside the package");
    return 0;
}
