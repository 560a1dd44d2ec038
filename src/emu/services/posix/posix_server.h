#pragma once

// The POSIX server of an EKA1 process ("Posix-" and the process id): the guest C library's file
// and process calls. Every request carries the guest addresses of the caller's errno word and
// of its parameter block; results go back into them, and the request completes with 0 unless
// those two cannot be reached (-6).

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/path.h"
#include "kernel/server.h"
#include "services/posix/posix_file_manager.h"

namespace ulmaro {
class io_system;
namespace kernel {
class process;
}
} // namespace ulmaro

namespace ulmaro::service {

// The parameter block the guest C library passes; only these fields are used.
struct posix_params {
    std::int32_t ret;
    std::int32_t fid;
    std::int32_t int0;
    std::int32_t int1;
    std::uint32_t reserved0[3];
    std::uint32_t buffer;
    std::uint32_t reserved1;
    std::uint32_t wide_path;
    std::uint32_t reserved2[4];
    std::uint32_t length;
    std::uint32_t reserved3[2];
};
static_assert(sizeof(posix_params) == 68);
static_assert(offsetof(posix_params, fid) == 4);
static_assert(offsetof(posix_params, int0) == 8);
static_assert(offsetof(posix_params, int1) == 12);
static_assert(offsetof(posix_params, buffer) == 28);
static_assert(offsetof(posix_params, wide_path) == 36);
static_assert(offsetof(posix_params, length) == 56);

// Open flags of the guest C library.
enum posix_open_flag : std::uint32_t {
    posix_access_mask = 0x3,
    posix_append = 0x8,
    posix_create = 0x200,
    posix_truncate = 0x400,
    posix_exclusive = 0x800,
    posix_private_tmp = 0x10000000,
};

enum posix_function : std::int32_t {
    posix_read = 0,
    posix_write = 1,
    posix_dup = 11,
    posix_dup2 = 12,
    posix_open = 13,
    posix_close = 14,
    posix_lseek = 15,
    posix_fstat = 16,
    posix_chdir = 18,
    posix_mkdir = 19,
    posix_unlink = 22,
    posix_stat_path = 23,
    posix_terminate_process = 34,
    posix_getenv = 35,
};

// The longest path a request may name, in UTF-16 units before its NUL.
inline constexpr std::size_t posix_max_path_units = 255;

std::string posix_server_name(std::uint64_t process_id);

class posix_server final : public server {
public:
    posix_server(system *sys, kernel::process *pr, const common::guest_path &image_path);
    ~posix_server() override;

    // The working directory becomes the path's root name and one backslash.
    void set_working_directory(const common::guest_path &path);
    void do_state(kernel::state_archive &archive) override;

    const common::guest_path &working_directory() const { return working_dir; }
    posix_file_manager &files() { return file_manager; }
    std::uint32_t owner_uid3() const { return uid3; }

private:
    // What one request's work reports back into the parameter block.
    struct outcome {
        std::int32_t ret = 0;
        std::int32_t err = 0;
        // Open writes the descriptor into the block's fid as well.
        bool write_fid = false;
        std::int32_t fid = 0;
        // TerminateProcess ends the caller: nothing is written or completed.
        bool ended = false;
    };
    using request_work = outcome (posix_server::*)(kernel::process &pr, const posix_params &params);

    void serve(ipc_context &ctx, request_work work);

    outcome read(kernel::process &pr, const posix_params &params);
    outcome write(kernel::process &pr, const posix_params &params);
    outcome dup(kernel::process &pr, const posix_params &params);
    outcome dup2(kernel::process &pr, const posix_params &params);
    outcome open(kernel::process &pr, const posix_params &params);
    outcome close(kernel::process &pr, const posix_params &params);
    outcome lseek(kernel::process &pr, const posix_params &params);
    outcome fstat(kernel::process &pr, const posix_params &params);
    outcome chdir(kernel::process &pr, const posix_params &params);
    outcome mkdir(kernel::process &pr, const posix_params &params);
    outcome unlink(kernel::process &pr, const posix_params &params);
    outcome stat(kernel::process &pr, const posix_params &params);
    outcome terminate_process(kernel::process &pr, const posix_params &params);
    outcome getenv(kernel::process &pr, const posix_params &params);

    // The request's path made absolute against the folder; none (EFAULT) when it cannot be read.
    std::optional<common::guest_path> read_path(kernel::process &pr, std::uint32_t address,
        const common::guest_path &folder);
    // Copies the record into the guest's buffer; false (EFAULT) when the buffer cannot take it.
    bool put_stat(kernel::process &pr, std::uint32_t buffer, const posix_stat &record);

    std::uint32_t uid3;
    io_system *io;
    posix_file_manager file_manager;
    common::guest_path working_dir;
};

} // namespace ulmaro::service
