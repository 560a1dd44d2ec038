#pragma once

// A file server on a kernel whose drives are host folders in a scratch directory (C: and E:
// as the system mounts them, Z: as the ROM drive's folder), with client processes that send it
// requests through real kernel sessions. Each client has a page of data for descriptors and
// request statuses.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../common/test_support.h"
#include "kernel/codeseg.h"
#include "kernel/session.h"
#include "services/framework/typical_server.h"
#include "services/fs/fs_server.h"
#include "services/fs/fs_server_client.h"
#include "support/kernel_machine.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"
#include "vfs/rom_file_system.h"

namespace ulmaro::test {

// Argument types of the EKA2 flags word.
enum fs_arg : std::int32_t { arg_int = 0, arg_des8 = 4, arg_des16 = 5, arg_desc8 = 6, arg_desc16 = 7 };
constexpr std::int32_t fs_flags(fs_arg a0, fs_arg a1 = arg_int, fs_arg a2 = arg_int, fs_arg a3 = arg_int) {
    return a0 | (a1 << 3) | (a2 << 6) | (a3 << 9);
}

inline constexpr std::int32_t cap_tcb = 0;
inline constexpr std::int32_t cap_all_files = 11;
inline constexpr std::int32_t status_pending = static_cast<std::int32_t>(0x80000001);

struct fs_client {
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    service::session *ss = nullptr;
    std::uint32_t base = 0;
    std::uint32_t used = 0;
    std::uint32_t size = 0;
};

struct fs_machine {
    static constexpr const char *rom_code = "rom";

    // With a pool, the host drives' open files share its descriptors instead of the process's.
    explicit fs_machine(epocver version = epoc94, std::vector<drive_number> drives = {drive_c, drive_e, drive_z},
        std::shared_ptr<host_descriptor_pool> pool = nullptr)
        : root("fs-server") {
        io.init();
        io.add_file_system(pool ? std::make_shared<physical_file_system>(version, rom_code, std::move(pool))
                                : create_physical_file_system(version, rom_code));
        // Z: without an image: its files come from the ROM folder as an installed firmware's do.
        io.add_file_system(create_rom_file_system(rom_image, nullptr, version, rom_code));
        for (const drive_number drive : drives) {
            std::filesystem::create_directories(host(drive));
            if (drive == drive_z) {
                io.mount_host_dir(drive, drive_media::rom, write_protected | internal, mount_folder(drive));
            } else {
                io.mount_host_dir(drive, drive_media::physical, drive == drive_e ? removable : internal,
                    mount_folder(drive));
            }
        }
        machine = std::make_unique<kernel_machine>(version, static_cast<std::int32_t>(arm::cpu_backend::dynarmic),
            nullptr, &io);
        service::install_framework(*machine->kern);
        server = machine->kern->create<fs_server>(nullptr);
    }
    ~fs_machine() {
        machine.reset();
        io.shutdown();
    }

    kernel_system &kern() { return *machine->kern; }

    // The folder a drive is mounted on; a ROM drive's files lie in its device's subfolder.
    std::string mount_folder(drive_number drive) const { return root / std::string(1, static_cast<char>('a' + drive)); }
    // The host folder behind a drive's root.
    std::string host(drive_number drive) const {
        return drive == drive_z ? mount_folder(drive) + "/" + rom_code : mount_folder(drive);
    }
    // The host file of a path below a drive's root ("System/Temp/x").
    std::string host(drive_number drive, const std::string &rest) const { return host(drive) + "/" + rest; }

    // A process running an image with the secure id, capabilities and third UID, with one
    // thread and a session to the server, not yet connected.
    fs_client make_client(std::uint32_t secure_id = 0x10203040, std::vector<std::int32_t> caps = {},
        std::uint32_t uid3 = 0x10203040, std::uint32_t data_size = 0x10000) {
        static const std::uint32_t code = 0xE12FFF1E;
        kernel::codeseg_create_info info;
        info.full_path = common::guest_path(u"Z:\\sys\\bin\\client.exe");
        info.uids[0] = 0x1000007A;
        info.uids[2] = uid3;
        info.code_size = 4;
        info.text_size = 4;
        info.code_pointer = reinterpret_cast<const std::uint8_t *>(&code);
        info.security_info = epoc::security_info(caps);
        info.security_info.secure_id = secure_id;
        fs_client c;
        c.pr = machine->make_process("client" + std::to_string(clients++));
        c.pr->attach_image(kern().create<kernel::codeseg>("client.exe", std::move(info)), 0x2000, 0x1000, 0x10000,
            0);
        c.thr = machine->make_thread(c.pr, "main");
        c.base = machine->make_data(c.pr, data_size);
        c.size = data_size;
        c.ss = kern().create<service::session>(server, 0);
        return c;
    }

    // Connects; the session object the server made.
    fs_server_client *connect(fs_client &c, std::uint32_t version_word = 0x00010002) {
        EXPECT_EQ(send(c, service::connect_function, kernel::ipc_arg(version_word, 0)), 0);
        return static_cast<fs_server_client *>(server->find_session(c.ss->unique_id()));
    }

    // Request records come and go with their requests: the space is taken again from the
    // start once it runs out.
    std::uint32_t alloc(fs_client &c, std::uint32_t bytes) {
        const std::uint32_t rounded = (bytes + 7) & ~7u;
        EXPECT_LE(rounded, c.size);
        if (c.used + rounded > c.size) {
            c.used = 0;
        }
        const std::uint32_t at = c.base + c.used;
        c.used += rounded;
        return at;
    }
    // A request status marked pending; its address.
    std::uint32_t status(fs_client &c) {
        const std::uint32_t at = alloc(c, 8);
        const std::uint32_t pending[2] = {0x80000001u, 2};
        c.pr->get_memory().write(at, pending, 8);
        return at;
    }
    // Sends on the client's thread and has the server take the message; the status afterwards.
    std::int32_t send(fs_client &c, std::int32_t function, kernel::ipc_arg args = {}, std::uint32_t *status_out = nullptr) {
        const std::uint32_t at = status(c);
        if (status_out) {
            *status_out = at;
        }
        EXPECT_TRUE(machine->become(c.thr));
        EXPECT_EQ(c.ss->send_receive_sync(function, args, at), 0);
        server->process_accepted_msg();
        return word(c, at);
    }

    // Opens with request 30, 31 or 32: the handle, or the error.
    std::int32_t open(fs_client &c, std::int32_t request, const std::u16string &path, std::uint32_t mode) {
        const std::uint32_t handle = des8_of(c, std::uint32_t{0});
        const std::int32_t result = send(c, request,
            kernel::ipc_arg(des16(c, path), mode, 0, handle, fs_flags(arg_desc16, arg_int, arg_int, arg_des8)));
        return result == 0 ? read_record<std::int32_t>(c, handle) : result;
    }
    // Requests that take a path in argument 0 and nothing else, or a second path in argument 1.
    std::int32_t on_path(fs_client &c, std::int32_t request, const std::u16string &path, std::uint32_t a1 = 0) {
        return send(c, request, kernel::ipc_arg(des16(c, path), a1, fs_flags(arg_desc16)));
    }
    std::int32_t on_paths(fs_client &c, std::int32_t request, const std::u16string &from, const std::u16string &to) {
        return send(c, request, kernel::ipc_arg(des16(c, from), des16(c, to), fs_flags(arg_desc16, arg_desc16)));
    }

    std::int32_t word(fs_client &c, std::uint32_t address) {
        std::int32_t value = 0;
        c.pr->get_memory().read_value(address, value);
        return value;
    }

    // A TPtr8 over `max` bytes holding the bytes; the descriptor's address.
    std::uint32_t des8(fs_client &c, const std::string &bytes, std::uint32_t max) {
        const std::uint32_t data = alloc(c, std::max<std::uint32_t>(max, 1));
        c.pr->get_memory().write(data, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        const std::uint32_t d = alloc(c, 12);
        const std::uint32_t header[3] = {static_cast<std::uint32_t>(bytes.size()) | (2u << 28), max, data};
        c.pr->get_memory().write(d, header, 12);
        return d;
    }
    template <typename T>
    std::uint32_t des8_of(fs_client &c, const T &record, std::uint32_t max = sizeof(T)) {
        return des8(c, std::string(reinterpret_cast<const char *>(&record), sizeof(T)), max);
    }
    // A TPtr16 over `max` units holding the text.
    std::uint32_t des16(fs_client &c, const std::u16string &text, std::uint32_t max = 0) {
        if (max == 0) {
            max = std::max<std::uint32_t>(static_cast<std::uint32_t>(text.size()), 1);
        }
        const std::uint32_t data = alloc(c, 2 * max);
        c.pr->get_memory().write(data, text.data(), static_cast<std::uint32_t>(text.size() * 2));
        const std::uint32_t d = alloc(c, 12);
        const std::uint32_t header[3] = {static_cast<std::uint32_t>(text.size()) | (2u << 28), max, data};
        c.pr->get_memory().write(d, header, 12);
        return d;
    }
    std::string read8(fs_client &c, std::uint32_t d) {
        std::uint32_t header[3] = {};
        c.pr->get_memory().read(d, header, 12);
        std::string out(header[0] & 0xFFFFFF, '\0');
        c.pr->get_memory().read(header[2], out.data(), static_cast<std::uint32_t>(out.size()));
        return out;
    }
    template <typename T>
    T read_record(fs_client &c, std::uint32_t d) {
        T value{};
        const std::string bytes = read8(c, d);
        std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
        return value;
    }
    std::u16string read16(fs_client &c, std::uint32_t d) {
        std::uint32_t header[3] = {};
        c.pr->get_memory().read(d, header, 12);
        std::u16string out(header[0] & 0xFFFFFF, u'\0');
        c.pr->get_memory().read(header[2], out.data(), static_cast<std::uint32_t>(out.size() * 2));
        return out;
    }

    test::scratch_dir root;
    loader::rom rom_image;
    io_system io;
    std::unique_ptr<kernel_machine> machine;
    fs_server *server = nullptr;
    int clients = 0;
};

}  // namespace ulmaro::test
