#pragma once

// A font and bitmap server beside a file server on a kernel whose drives are scratch folders
// (fs_machine), with clients that hold a session on each server.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fs/fs_machine.h"
#include "kernel/chunk.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/fbscli.h"
#include "services/fbs/requests/bitmap.h"
#include "services/fbs/requests/bitwise_bitmap.h"

namespace ulmaro::test {

struct fbs_client {
    fs_client fs;
    service::session *ss = nullptr;
    // The client's handle of its file server session.
    std::uint32_t fs_handle = 0;
};

struct fbs_machine : fs_machine {
    explicit fbs_machine(epocver version = epoc94)
        : fs_machine(version) {
        fbs = kern().create<fbs_server>(nullptr);
    }

    fbs_client make_fbs_client(std::uint32_t secure_id = 0x10203040, std::vector<std::int32_t> caps = {}) {
        fbs_client c;
        c.fs = make_client(secure_id, std::move(caps));
        c.ss = kern().create<service::session>(fbs, 0);
        c.fs_handle = kern().add_handle_for_thread(c.fs.thr, c.fs.ss, kernel::owner_process);
        return c;
    }

    std::int32_t send_fbs(fbs_client &c, std::int32_t function, kernel::ipc_arg args = {},
        std::uint32_t *status_out = nullptr) {
        const std::uint32_t at = status(c.fs);
        if (status_out) {
            *status_out = at;
        }
        EXPECT_TRUE(machine->become(c.fs.thr));
        EXPECT_EQ(c.ss->send_receive_sync(function, args, at), 0);
        fbs->process_accepted_msg();
        return word(c.fs, at);
    }

    fbscli *connect_fbs(fbs_client &c) {
        EXPECT_EQ(send_fbs(c, service::connect_function, kernel::ipc_arg(0x00000004, 0)), 0);
        return static_cast<fbscli *>(fbs->find_session(c.ss->unique_id()));
    }

    // A bitmap_handle_info answer in a descriptor of `max` bytes (its length preset).
    std::uint32_t answer(fbs_client &c, std::uint32_t max = 12, std::uint32_t length = 0) {
        return des8(c.fs, std::string(length, '\0'), max);
    }

    // A bitmap made by request 14 (short layout); its handle info.
    bitmap_handle_info create(fbs_client &c, std::int32_t width, std::int32_t height, std::int32_t mode) {
        const std::int32_t spec[6] = {width, height, mode, 0, 0, 0};
        const std::uint32_t d = des8(c.fs, std::string(reinterpret_cast<const char *>(spec), 24), 24);
        // EKA1 clients number the request two higher.
        EXPECT_EQ(send_fbs(c, kern().is_eka1() ? 16 : 14, kernel::ipc_arg(d, 0, 4)), 0);
        std::int32_t reply[6] = {};
        std::memcpy(reply, read8(c.fs, d).data(), 24);
        return {static_cast<std::uint32_t>(reply[3]), static_cast<std::uint32_t>(reply[4]),
            static_cast<std::uint32_t>(reply[5])};
    }
    epoc::bitwise_bitmap *record_of(const bitmap_handle_info &info) {
        return reinterpret_cast<epoc::bitwise_bitmap *>(fbs->shared_chunk_base + info.address_offset);
    }

    // The number of blocks each allocator has in use.
    std::size_t active_blocks() const {
        std::size_t count = 0;
        for (epoc::chunk_allocator *allocator : {fbs->shared_chunk_allocator.get(), fbs->large_chunk_allocator.get()}) {
            for (const auto &block : allocator->blocks) {
                count += block.active ? 1 : 0;
            }
        }
        return count;
    }

    fbs_server *fbs = nullptr;
};

inline std::vector<std::uint8_t> read_host_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace ulmaro::test
