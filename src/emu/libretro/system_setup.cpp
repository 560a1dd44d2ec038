// System setup on the host's thread and bring-up on the emulator thread.

#include "common/host_fs.h"
#include "common/log.h"
#include "config/app_settings.h"
#include "libretro/builtin_files.h"
#include "libretro/emulator.h"

#include <cstdio>
#include <cstring>

namespace ulmaro::libretro {

namespace {

// Whether the file holds exactly these bytes.
bool holds(const common::host_path &path, const unsigned char *bytes, std::size_t size) {
    std::FILE *file = common::open_c_file(path, "rb");
    if (!file) {
        return false;
    }
    bool same = std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) == static_cast<long>(size);
    if (same) {
        std::rewind(file);
        unsigned char chunk[65536];
        std::size_t at = 0;
        while (same && at < size) {
            const std::size_t n = std::fread(chunk, 1, std::min(sizeof(chunk), size - at), file);
            same = n > 0 && std::memcmp(chunk, bytes + at, n) == 0;
            at += n;
        }
    }
    std::fclose(file);
    return same;
}

} // namespace

bool emulator::setup_system(const std::string &folder) {
    data_folder = folder;
    write_builtin_files();
    // Every bare relative host name (config.yml, bindings/, compat/, the bank paths) resolves
    // against the data folder from here on, whatever folder the host runs in.
    common::set_base_directory(common::host_path(data_folder));
    conf.deserialize(true);
    conf.data_storage = common::host_path(data_folder);
    app_settings = std::make_unique<config::app_settings>(conf);
    return true;
}

void emulator::write_builtin_files() {
    const common::host_path folder(data_folder);
    for (std::size_t i = 0; i < builtin_file_count; i++) {
        const builtin_file &record = builtin_files[i];
        const common::host_path path = folder / common::host_path(record.path);
        // Files already in place keep their times, so the host sees nothing change.
        if (holds(path, record.bytes, record.size)) {
            continue;
        }
        common::create_directories(path.file_directory());
        std::FILE *file = common::open_c_file(path, "wb");
        if (!file) {
            LOG_ERROR(frontend_cmdline, "Could not write {}", path.string());
            continue;
        }
        const bool written = std::fwrite(record.bytes, 1, record.size, file) == record.size;
        if (std::fclose(file) != 0 || !written) {
            LOG_ERROR(frontend_cmdline, "Could not write {}", path.string());
        }
    }
}

} // namespace ulmaro::libretro
