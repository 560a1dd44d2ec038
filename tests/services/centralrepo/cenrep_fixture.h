#pragma once

// Drives of host folders in a fresh folder of the build tree for the central repository: C: and
// D: internal, E: removable, Z: a ROM drive; a device manager whose current device has the
// firmware code "RM-KIT"; and a client of a repository server on them, sending requests from
// one guest thread through as many sessions as a test opens.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "config/state.h"
#include "kernel/session.h"
#include "services/centralrepo/central_repo_server.h"
#include "support/ipc_client.h"
#include "system/device_manager.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"
#include "vfs/rom_file_system.h"

namespace ulmaro::test {

inline constexpr const char *cenrep_device_code = "RM-KIT";

struct cenrep_drives {
    std::filesystem::path root;
    loader::rom no_image;
    config::state conf;
    io_system io;
    device_manager devices;

    explicit cenrep_drives(const std::string &name)
        : root(std::filesystem::path(ULMARO_BINARY_DIR) / "test-scratch" / ("cenrep-" + name + "-" + std::to_string(::getpid())))
        , conf(with_data(root))
        , devices(&conf) {
        std::filesystem::remove_all(root);
        for (const char *drive : {"c", "d", "e", "z", "data"}) {
            std::filesystem::create_directories(root / drive);
        }
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        // A ROM drive without an image: its files come from its host folder, one per firmware.
        io.add_file_system(create_rom_file_system(no_image, nullptr, epoc94, cenrep_device_code));
        io.mount_host_dir(drive_c, drive_media::physical, internal, (root / "c").string() + "/");
        io.mount_host_dir(drive_d, drive_media::physical, internal, (root / "d").string() + "/");
        io.mount_host_dir(drive_e, drive_media::physical, removable, (root / "e").string() + "/");
        io.mount_host_dir(drive_z, drive_media::rom, internal | write_protected, (root / "z").string() + "/");
        device kit;
        kit.firmware_code = cenrep_device_code;
        devices.devices.push_back(kit);
        devices.current = 0;
    }
    ~cenrep_drives() {
        io.shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    cenrep_drives(const cenrep_drives &) = delete;
    cenrep_drives &operator=(const cenrep_drives &) = delete;

    static config::state with_data(const std::filesystem::path &root) {
        config::state made;
        made.data_storage = common::host_path((root / "data").string());
        return made;
    }

    // A file below the root ("c/private/10202be9/1234.txt"), its folders made. The ROM drive's
    // files lie in "z/rm-kit/".
    std::filesystem::path put(const std::string &relative, const std::string &bytes) {
        const std::filesystem::path path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string read(const std::string &relative) const {
        std::ifstream in(root / relative, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool exists(const std::string &relative) const { return std::filesystem::exists(root / relative); }
    // The per-device persists folder of C:, as the host sees it.
    static std::string device_persists() { return "c/Private/10202BE9/persists/rm-kit/"; }
};

// A text repository with the settings given, one a line.
inline std::string cenrep_text(const std::string &settings, const std::string &head = "") {
    return "cenrep\nversion 1\n" + head + "[main]\n" + settings;
}

inline std::string word_bytes(std::uint32_t value) {
    return std::string(reinterpret_cast<const char *>(&value), 4);
}
inline std::uint32_t word_at(const std::string &bytes, std::size_t at = 0) {
    std::uint32_t value = 0;
    if (bytes.size() >= at + 4) {
        std::memcpy(&value, bytes.data() + at, 4);
    }
    return value;
}

struct cenrep_client {
    explicit cenrep_client(const std::string &name, epocver version = epoc94)
        : drives(name)
        , client(version) {
        server = client.machine.kern->create<service::central_repo_server>(nullptr, &drives.io, &drives.devices,
            service::repository_load_hook{});
    }

    // A connected session.
    service::session *connect() {
        service::session *ss = client.machine.kern->create<service::session>(server, 8);
        EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(1)), 0);
        return ss;
    }
    // Opens the repository: its subsession id, or the failure status negated into the result.
    std::int32_t open(service::session *ss, std::uint32_t uid) {
        const std::uint32_t id_des = client.buffer8("", 4);
        const std::int32_t status = client.send(ss, 0, ipc_args(uid, 0, 0, id_des, des8_arg(3)));
        return status == 0 ? static_cast<std::int32_t>(word_at(client.contents<char>(id_des))) : status;
    }
    std::int32_t close(service::session *ss, std::uint32_t id) { return client.send(ss, 35, ipc_args(0, 0, 0, id)); }

    std::int32_t set_int(service::session *ss, std::uint32_t id, std::uint32_t key, std::int32_t value) {
        return client.send(ss, 6, ipc_args(key, static_cast<std::uint32_t>(value), 0, id));
    }
    std::int32_t create_int(service::session *ss, std::uint32_t id, std::uint32_t key, std::int32_t value) {
        return client.send(ss, 1, ipc_args(key, static_cast<std::uint32_t>(value), 0, id));
    }
    // The status, and the value in `value` when it was found.
    std::int32_t get_int(service::session *ss, std::uint32_t id, std::uint32_t key, std::int32_t &value) {
        const std::uint32_t out = client.buffer8("", 4);
        const std::int32_t status = client.send(ss, 5, ipc_args(key, out, 0, id, des8_arg(1)));
        value = static_cast<std::int32_t>(word_at(client.contents<char>(out)));
        return status;
    }
    std::int32_t start(service::session *ss, std::uint32_t id, std::uint32_t mode) {
        return client.send(ss, 27, ipc_args(mode, 0, 0, id));
    }
    // The status; the key information word in `info`.
    std::int32_t commit(service::session *ss, std::uint32_t id, std::uint32_t &info) {
        const std::uint32_t out = client.buffer8(word_bytes(0xDEADBEEF), 4);
        const std::int32_t status = client.send(ss, 28, ipc_args(out, 0, 0, id, des8_arg(0)));
        info = word_at(client.contents<char>(out));
        return status;
    }
    // Sends a request that may stay pending; the guest address of its request status.
    std::uint32_t post(service::session *ss, std::int32_t function, kernel::ipc_arg args) {
        const std::uint32_t status = client.alloc(8);
        const std::uint32_t pending[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, pending, 8);
        EXPECT_EQ(ss->send_receive_sync(function, args, status), 0);
        ss->get_server()->process_accepted_msg();
        return status;
    }

    cenrep_drives drives;
    ipc_client client;
    service::central_repo_server *server = nullptr;
};

} // namespace ulmaro::test
