#pragma once

// A package manager on drives of host folders in a fresh folder of the build tree: C: (the
// registry drive), E: and a write-protected Z: (a host folder as well), and a data folder; with the bytes of the
// controllers of the installation package fixtures.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "config/state.h"
#include "package/packages.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

namespace ulmaro::test {

struct package_drives {
    std::filesystem::path root;
    io_system io;
    config::state conf;
    manager::packages packages;

    explicit package_drives(const std::string &name)
        : root(std::filesystem::path(ULMARO_BINARY_DIR) / "test-scratch" / (name + "-" + std::to_string(::getpid())))
        , packages(&io, &conf, drive_c) {
        std::filesystem::remove_all(root);
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        for (const char *drive : {"c", "e", "z", "data"}) {
            std::filesystem::create_directories(root / drive);
        }
        io.mount_host_dir(drive_c, drive_media::physical, internal, (root / "c").string() + "/");
        io.mount_host_dir(drive_e, drive_media::physical, removable, (root / "e").string() + "/");
        io.mount_host_dir(drive_z, drive_media::physical, internal | write_protected, (root / "z").string() + "/");
        conf.data_storage = common::host_path((root / "data").string());
    }
    ~package_drives() {
        io.shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    package_drives(const package_drives &) = delete;
    package_drives &operator=(const package_drives &) = delete;

    // The host file of a path below the root, its folders made.
    std::filesystem::path put(const std::string &relative, const std::string &bytes) {
        const std::filesystem::path path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The whole record of a registration, its file descriptions with it, as its registry file
    // holds it; an empty record when there is none.
    manager::package_record stored(std::uint32_t uid, std::int32_t index = 0) {
        const manager::package_record *registered = packages.package_by_uid(uid, index);
        std::optional<manager::package_record> whole =
            registered ? packages.stored_record(*registered) : std::nullopt;
        return whole ? std::move(*whole) : manager::package_record{};
    }
    std::filesystem::path registry_folder(std::uint32_t uid) const {
        char name[16];
        std::snprintf(name, sizeof(name), "%08x", uid);
        return root / "c" / "sys" / "install" / "sisregistry" / name;
    }
};

// The body of a stub fixture's controller: what follows the field's type and length.
inline std::vector<std::uint8_t> stub_controller_body(const std::string &stub) {
    std::ifstream in(std::filesystem::path(ULMARO_TEST_SIS_DIR) / "sis_controller" / stub, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 8) {
        return {};
    }
    const std::uint32_t length = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | std::uint32_t{bytes[7]} << 24;
    return {bytes.begin() + 8, bytes.begin() + 8 + length};
}

// A record as an installer makes it.
inline manager::package_record make_package(std::uint32_t uid, const std::u16string &name,
    std::uint32_t install_type = manager::install_type_installation) {
    manager::package_record r;
    r.uid = uid;
    r.package_name = name;
    r.vendor_name = u"Vendor";
    r.install_type = install_type;
    r.removable = 1;
    r.format_minor = 4;
    r.controllers = {{{1, 0, 0}, 0, {1, ""}}};
    return r;
}

} // namespace ulmaro::test
