// Installing packages: any bytes installed onto drives of scratch folders answer one of the
// installer's results, and whatever they install stays on the writable drives: the ROM drive's
// folder and the data folder stay empty, and nothing appears beside the drives.

#include <filesystem>
#include <set>
#include <string>

#include "config/state.h"
#include "fuzz_support.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static drives *d = new drives();
    d->clear();
    const fs::path package = fuzz::scratch_file("package.sis", data, size);
    const std::int32_t result = d->packages.install_package(common::host_path(package.string()), drive_e, {}, {}, false, false);
    fuzz::require(result >= 0 && result <= 2, "an installation answers 0, 1 or 2");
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
