// Device installation from an RPKG archive, and from a ROM image alone, over any bytes: it ends
// with a result, writes only below the data folder's Z: and ROM folders, and the archive's
// entries write no more than the archive holds.

#include "common/host_fs.h"
#include "config/state.h"
#include "fuzz_support.h"
#include "system/device_manager.h"
#include "system/installation/rpkg.h"

#include <string>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto folder = fuzz::fresh_folder("rpkg");
    const auto input = fuzz::scratch_file("rpkg/input/firmware.bin", data, size);
    const common::host_path data_folder((folder / "data").string());
    config::state conf;
    conf.data_storage = data_folder;
    device_manager devices(&conf);
    const common::host_path z_root = data_folder / "drives/z/";
    const common::host_path rom_root = data_folder / "roms/";
    const common::host_path file(input.string());

    std::string code;
    loader::install_rpkg(devices, file, z_root, code, false, [](std::uint64_t, std::uint64_t) {}, {});
    fuzz::require(fuzz::bytes_under(folder / "data") <= size, "an archive's entries write no more than it holds");
    fuzz::require(!std::filesystem::exists(folder / "data/drives/z/temp"), "nothing stays in the extraction folder");

    // The same bytes as a ROM image, alone.
    loader::install_rom_with_optional_rpkg(devices, file, {}, rom_root, z_root, false, {}, {});
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        fuzz::require(name == "data" || name == "input", "nothing is written beside the data folder");
    }
    return 0;
}
