#pragma once

// Drives of host folders in a folder of the test process for the messaging index: C: internal
// and Z: a ROM drive holding a msgs.rsc of the tests' writer; the messaging folder made on C:;
// and the sqlite3 tool over the database the index writes there.

#include <filesystem>
#include <string>

#include "common/path.h"
#include "loader/rom.h"
#include "support/command_output.h"
#include "support/process_folder.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"
#include "vfs/rom_file_system.h"

namespace ulmaro::test {

inline constexpr const char *msv_device_code = "msv-kit";

struct msv_drives {
    process_folder folder;
    loader::rom no_image;
    io_system io;
    common::guest_path msg_folder{u"C:\\private\\1000484b\\Mail2\\msv-kit\\"};

    // The resource (a file of the writer's output folder) goes to the ROM path given.
    explicit msv_drives(const std::string &name, const std::string &resource = "msgs.rsc",
        const std::string &rom_path = "resource/messaging/msgs.rsc")
        : folder("msv-" + name) {
        std::filesystem::create_directories(root() / "c");
        const std::filesystem::path rom_file = root() / "z" / msv_device_code / rom_path;
        std::filesystem::create_directories(rom_file.parent_path());
        if (!resource.empty()) {
            std::filesystem::copy_file(std::filesystem::path(ULMARO_TEST_MSV_DIR) / resource, rom_file);
        }
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        io.add_file_system(create_rom_file_system(no_image, nullptr, epoc94, msv_device_code));
        io.mount_host_dir(drive_c, drive_media::physical, internal, (root() / "c").string() + "/");
        io.mount_host_dir(drive_z, drive_media::rom, internal | write_protected, (root() / "z").string() + "/");
        io.make_dirs(msg_folder);
    }
    ~msv_drives() { io.shutdown(); }
    msv_drives(const msv_drives &) = delete;
    msv_drives &operator=(const msv_drives &) = delete;

    const std::filesystem::path &root() const { return folder.path(); }
    std::string database() { return io.host_path_of(msg_folder / common::guest_path(u"messaging.db")).value_or(""); }
    std::string host_of(const common::guest_path &path) { return io.host_path_of(path).value_or(""); }

    // What the sqlite3 tool prints for the statements, rows one a line, columns split by '|'.
    std::string sql(const std::string &statements) {
        return command_output(std::string(ULMARO_SQLITE3) + " " + shell_quoted(database()) + " " +
            shell_quoted(statements));
    }
};

} // namespace ulmaro::test
