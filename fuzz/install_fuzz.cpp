// Installing packages: any bytes installed onto drives of scratch folders answer one of the
// installer's results, and whatever they install stays on the writable drives: the ROM drive's
// folder and the data folder stay empty, and nothing appears beside the drives. An older-format
// package of the second generation without embedded packages writes no file longer than the
// longest its records declare: inflated, or as stored. The drives lie on a disk of 72 MiB
// (what an installation leaves free and 8 MiB more), so packages that declare more than it
// holds, nested and embedded packages among them, are refused; whatever installs, the disk never
// holds more than that, and a package refused for its size, its packages' number or its
// registry entries leaves nothing on the drives. Nor does any installation that fails: it
// changes nothing, and one that succeeds leaves none of the names it wrote its files under.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "config/state.h"
#include "fuzz_support.h"
#include "package/install_chain.h"
#include "loader/sis_old.h"
#include "package/packages.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

const char *const folders[] = {"c", "e", "z", "data"};

constexpr std::uint64_t disk_size = manager::install_chain::keep_free + (8u << 20);

// The bytes the regular files below a folder hold.
std::uint64_t bytes_below(const fs::path &folder) {
    std::uint64_t total = 0;
    std::error_code failed;
    for (auto it = fs::recursive_directory_iterator(folder, failed);
         !failed && it != fs::recursive_directory_iterator(); it.increment(failed)) {
        if (it->is_regular_file(failed)) {
            total += it->file_size(failed);
        }
    }
    return total;
}

bool holds_files(const fs::path &folder) {
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            return true;
        }
    }
    return false;
}

// Whether a name an installation writes its files under, or its journal, is left below the folder.
bool holds_staged_names(const fs::path &folder) {
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".~ulm") || name == "journal") {
            return true;
        }
    }
    return false;
}

struct drives {
    io_system io;
    config::state conf;
    std::unique_ptr<manager::packages> installer;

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

    // Empties every drive, and gives the next input a new package manager.
    void clear() {
        for (const char *name : folders) {
            for (const auto &entry : fs::directory_iterator(root() / name)) {
                fs::remove_all(entry.path());
            }
        }
        installer = std::make_unique<manager::packages>(&io, &conf, drive_c);
        // One disk under both writable drives, as full as they are.
        installer->installing.free_space = [](const common::host_path &) -> std::optional<common::volume_space> {
            const std::uint64_t used = bytes_below(root() / "c") + bytes_below(root() / "e");
            return common::volume_space{1, used < disk_size ? disk_size - used : 0};
        };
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
    const std::int32_t result = d->installer->install_package(common::host_path(package.string()), drive_e, {}, {}, false, false);
    fuzz::require((result >= 0 && result <= 4) || result == manager::install_disk_full
            || result == manager::install_not_permitted,
        "an installation answers 0 to 4, that the disk is full, or that it may not write what it would");
    fuzz::require(bytes_below(drives::root() / "c") + bytes_below(drives::root() / "e") <= disk_size,
        "the drives never hold more than their disk");
    if (result != 0) {
        fuzz::require(!holds_files(drives::root() / "c") && !holds_files(drives::root() / "e"),
            "a failed installation leaves nothing");
    }
    fuzz::require(!holds_staged_names(drives::root()), "no staged file or journal is left");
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
