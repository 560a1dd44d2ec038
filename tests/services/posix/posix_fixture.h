/*
 * Sets up a client process with a session to a POSIX server over two scratch host folders, and
 * sends requests as a guest would. posix_drives owns the folders and mounts them; posix_rig puts
 * the client, server, session and guest buffers on top. The request helpers start from block(),
 * fill in the fields they need and go through send() to send_at(), which copies the block into
 * client memory, sends it and reads the answers back. All requests share one errno word, one block
 * and one path buffer, so each request overwrites what the one before left there.
 */
#pragma once

// An EKA1 client process with a POSIX server over drives C: and E: in a scratch folder, and the
// request form the guest C library uses: the errno word and the parameter block in the
// client's memory, a path as NUL-terminated UTF-16.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kernel/chunk.h"
#include "kernel/session.h"
#include "services/posix/posix_server.h"
#include "support/ipc_client.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

namespace ulmaro::test {

struct posix_drives {
    // The process id keeps parallel test runs apart. Within one process the name must differ
    // between rigs that live at the same time, because the constructor wipes the folder.
    explicit posix_drives(const std::string &name)
        : root(std::filesystem::path(ULMARO_BINARY_DIR) / "test-scratch" /
              ("posix-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "c");
        std::filesystem::create_directories(root / "e");
        io.init();
        io.add_file_system(create_physical_file_system(epoc6, ""));
        io.mount_host_dir(drive_c, drive_media::physical, internal, (root / "c").string() + "/");
        io.mount_host_dir(drive_e, drive_media::physical, removable, (root / "e").string() + "/");
    }
    ~posix_drives() {
        io.shutdown();
        // The overload with an error code does not throw on a file system error; an exception
        // leaving the destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // A copy would delete the same scratch folder a second time.
    posix_drives(const posix_drives &) = delete;
    posix_drives &operator=(const posix_drives &) = delete;

    std::filesystem::path put(const std::string &relative, const std::string &bytes) {
        const std::filesystem::path path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the bytes are on the host before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A missing file reads as an empty string too, so callers that care about existence must check
    // it separately.
    std::string contents(const std::string &relative) const {
        std::ifstream in(root / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path root;
    io_system io;
};

struct posix_result {
    // Completion is the status of the request itself. A call that fails in the POSIX sense still
    // completes with 0 and reports through ret and err; a negative completion means the request
    // was not carried out.
    std::int32_t completion;
    std::int32_t ret;
    std::int32_t err;
    std::int32_t fid;
};

struct posix_rig {
    explicit posix_rig(const std::string &name, std::uint32_t uid3 = 0)
        : drives(name)
        , client(epoc6, &drives.io) {
        client.pr->set_uids({0x1000007A, 0, uid3});
        // The kernel takes the server over, so svr only borrows it. The image path puts the
        // starting folder on C:, which is where relative names in the tests resolve.
        svr = static_cast<service::posix_server *>(client.machine.kern->add_object(std::make_unique<service::posix_server>(
            nullptr, client.pr, common::guest_path(u"C:\\System\\Apps\\Kit\\Kit.app"))));
        ss = client.machine.kern->create<service::session>(svr, 4);
        errno_word = client.alloc(4);
        params = client.alloc(sizeof(service::posix_params));
        // Room for 300 UTF-16 units, the closing NUL included; path() does not check the length.
        path_buffer = client.alloc(2 * 300);
    }

    // The parameter block to send; ret and fid start at markers that show what was written.
    service::posix_params block() const {
        service::posix_params p{};
        p.ret = 0x5A5A5A5A;
        p.fid = 0x3C3C3C3C;
        return p;
    }
    std::uint32_t path(const std::u16string &text) {
        std::u16string units = text;
        units.push_back(u'\0');
        // The length is in bytes, two for each unit: a name of three letters is sent as 4 units,
        // or 8 bytes.
        client.pr->get_memory().write(path_buffer, units.data(), static_cast<std::uint32_t>(units.size() * 2));
        return path_buffer;
    }
    posix_result send(std::int32_t function, const service::posix_params &p) {
        return send_at(function, p, errno_word, params);
    }
    // The same with the errno word and the block named at other addresses.
    posix_result send_at(std::int32_t function, const service::posix_params &p, std::uint32_t errno_at,
        std::uint32_t params_at) {
        const std::int32_t marker = 0x77777777;
        // The marker goes to the rig's own errno word even when errno_at names another address, so
        // 0x77777777 in the result shows that the server left that word alone.
        client.pr->get_memory().write_value(errno_word, marker);
        client.pr->get_memory().write(params, &p, sizeof(p));
        const std::int32_t completion = client.send(ss, function, ipc_args(errno_at, params_at));
        service::posix_params out{};
        client.pr->get_memory().read(params, &out, sizeof(out));
        return {completion, out.ret, client.read(errno_word), out.fid};
    }
    posix_result open(const std::u16string &name, std::int32_t flags) {
        service::posix_params p = block();
        p.int0 = flags;
        p.wide_path = path(name);
        return send(service::posix_open, p);
    }
    // The meaning of the two integers depends on the request: lseek takes an offset and a whence,
    // dup2 takes the new descriptor in int0.
    posix_result on_fid(std::int32_t function, std::int32_t fid, std::int32_t int0 = 0, std::int32_t int1 = 0) {
        service::posix_params p = block();
        p.fid = fid;
        p.int0 = int0;
        p.int1 = int1;
        return send(function, p);
    }
    posix_result transfer(std::int32_t function, std::int32_t fid, std::uint32_t buffer, std::uint32_t length) {
        service::posix_params p = block();
        p.fid = fid;
        p.buffer = buffer;
        p.length = length;
        return send(function, p);
    }
    posix_result on_path(std::int32_t function, const std::u16string &name, std::uint32_t buffer = 0) {
        service::posix_params p = block();
        p.wide_path = path(name);
        p.buffer = buffer;
        return send(function, p);
    }

    // Declared before client, which holds the address of drives.io and so must be destroyed first.
    posix_drives drives;
    ipc_client client;
    service::posix_server *svr = nullptr;
    service::session *ss = nullptr;
    std::uint32_t errno_word = 0;
    std::uint32_t params = 0;
    std::uint32_t path_buffer = 0;
};

} // namespace ulmaro::test
