/*
 * Turns a guest process's POSIX requests into calls on the descriptor table and the virtual file
 * system. All registered requests pass through one dispatcher, which checks the caller's errno
 * word and parameter block, runs the handler on a copy of the block, and writes the outcome back
 * before completing. Handlers therefore only return a result and an errno value. Relative paths
 * are resolved against a working directory held here, which starts at the root of the image's
 * drive and moves with chdir.
 */
#include "services/posix/posix_server.h"

#include <cstring>

#include <fmt/format.h>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "services/framework/ipc_context.h"
#include "vfs/io_system.h"
#include "vfs/journal.h"
#include "vfs/vfs.h"

namespace ulmaro::service {

namespace {

// The host bytes of a whole guest range of the process, checked page by page; null when any
// byte of it is unmapped (or, for a writable range, read-only), when it is empty or when it
// would wrap past the top of the address space.
std::uint8_t *guest_range(kernel::process &pr, std::uint32_t address, std::uint32_t size, bool writable) {
    // size is tested for 0 before 1 is subtracted, and the sum is made in 64 bits so that it can't
    // wrap. Address 0xFFFFFFFC with size 4 ends at 0xFFFFFFFF and passes; size 5 fails.
    if (address == 0 || size == 0 || static_cast<std::uint64_t>(address) + size - 1 > 0xFFFFFFFFULL) {
        return nullptr;
    }
    return pr.resolve_range(address, size, writable);
}

} // namespace

// Process id 12 gives "Posix-12".
std::string posix_server_name(std::uint64_t process_id) {
    return fmt::format("Posix-{}", process_id);
}

// file_manager is built from the io member, so io must stay declared before it in the class.
posix_server::posix_server(system *sys, kernel::process *pr, const common::guest_path &image_path)
    : server(pr->get_kernel(), sys, nullptr, posix_server_name(pr->unique_id()), true, false, 2)
    , uid3(std::get<2>(pr->uids()))
    , io(pr->get_kernel()->get_io_system())
    , file_manager(io) {
    set_working_directory(image_path);
    const struct {
        posix_function number;
        const char *name;
        request_work work;
    } requests[] = {
        {posix_read, "Posix::Read", &posix_server::read},
        {posix_write, "Posix::Write", &posix_server::write},
        {posix_dup, "Posix::Dup", &posix_server::dup},
        {posix_dup2, "Posix::Dup2", &posix_server::dup2},
        {posix_open, "Posix::Open", &posix_server::open},
        {posix_close, "Posix::Close", &posix_server::close},
        {posix_lseek, "Posix::LSeek", &posix_server::lseek},
        {posix_fstat, "Posix::Fstat", &posix_server::fstat},
        {posix_chdir, "Posix::Chdir", &posix_server::chdir},
        {posix_mkdir, "Posix::Mkdir", &posix_server::mkdir},
        {posix_unlink, "Posix::Unlink", &posix_server::unlink},
        {posix_stat_path, "Posix::Stat", &posix_server::stat},
        {posix_terminate_process, "Posix::TerminateProcess", &posix_server::terminate_process},
        {posix_getenv, "Posix::Getenv", &posix_server::getenv},
    };
    for (const auto &request : requests) {
        // Copied so that the lambda owns the member pointer; the requests table is a local that is
        // gone once the constructor returns.
        const request_work work = request.work;
        register_ipc_func(request.number, {[this, work](ipc_context &ctx) { serve(ctx, work); }, request.name});
    }
}

posix_server::~posix_server() = default;

void posix_server::set_working_directory(const common::guest_path &path) {
    working_dir = common::guest_path(path.root_name().text() + u"\\");
}

// Runs one request from start to finish. Errors of the POSIX call travel in the errno word and
// ret, while the IPC completion code only tells whether those could be reached.
void posix_server::serve(ipc_context &ctx, request_work work) {
    kernel::process *pr = ctx.sender_process();
    const std::uint32_t errno_address = ctx.msg->args.args[0];
    const std::uint32_t params_address = ctx.msg->args.args[1];
    std::uint8_t *params_bytes = pr ? guest_range(*pr, params_address, sizeof(posix_params), true) : nullptr;
    // Both addresses are checked before any work, so a request that can't report its result has no
    // side effects.
    if (!pr || !guest_range(*pr, errno_address, 4, true) || !params_bytes) {
        ctx.complete(epoc::error_argument);
        return;
    }
    // The handler works on a copy, so its parameters stay the same even if a read's buffer
    // overlaps the block in guest memory.
    posix_params params;
    std::memcpy(&params, params_bytes, sizeof(params));
    const std::int32_t cleared = 0;
    std::memcpy(guest_range(*pr, errno_address, 4, true), &cleared, 4);

    const outcome result = (this->*work)(*pr, params);
    if (result.ended) {
        return;
    }
    // Resolved again: the work may have changed what the process maps.
    std::uint8_t *errno_bytes = guest_range(*pr, errno_address, 4, true);
    params_bytes = guest_range(*pr, params_address, sizeof(posix_params), true);
    // If the work made either place unreachable, the results are dropped but the request still
    // completes, so the caller isn't left waiting.
    if (errno_bytes && params_bytes) {
        std::memcpy(errno_bytes, &result.err, 4);
        std::memcpy(params_bytes + offsetof(posix_params, ret), &result.ret, 4);
        if (result.write_fid) {
            std::memcpy(params_bytes + offsetof(posix_params, fid), &result.fid, 4);
        }
    }
    ctx.complete(0);
}

// Resolves one unit at a time and stops at the NUL, so a string that ends just before an unmapped
// page can still be read.
std::optional<common::guest_path> posix_server::read_path(kernel::process &pr, std::uint32_t address,
    const common::guest_path &folder) {
    std::u16string units;
    // The bound is inclusive to leave room for the NUL: 255 units with the NUL at index 255 are
    // accepted, while a 256th unit other than NUL ends the loop and yields nothing.
    for (std::size_t i = 0; i <= posix_max_path_units; i++) {
        const std::uint8_t *unit = guest_range(pr, address + static_cast<std::uint32_t>(2 * i), 2, false);
        if (!unit) {
            return std::nullopt;
        }
        char16_t value;
        // Copied bytewise because the guest address may be odd.
        std::memcpy(&value, unit, 2);
        if (value == u'\0') {
            return common::guest_path(units).absolute(folder);
        }
        units.push_back(value);
    }
    return std::nullopt;
}

// Resolves the buffer itself, so the callers' earlier check is only there to fail before the
// lookup.
bool posix_server::put_stat(kernel::process &pr, std::uint32_t buffer, const posix_stat &record) {
    std::uint8_t *out = guest_range(pr, buffer, sizeof(posix_stat), true);
    if (!out) {
        return false;
    }
    std::memcpy(out, &record, sizeof(record));
    return true;
}

posix_server::outcome posix_server::read(kernel::process &pr, const posix_params &params) {
    outcome result;
    std::uint8_t *buffer = nullptr;
    // guest_range refuses an empty range, so a zero length skips it and goes on with a null
    // buffer. The descriptor is still checked, and a bad one gives EBADF.
    if (params.length != 0) {
        buffer = guest_range(pr, params.buffer, params.length, true);
        if (!buffer) {
            return {-1, posix_efault};
        }
    }
    const std::uint32_t got = file_manager.read(params.fid, params.length, buffer, result.err);
    result.ret = result.err ? -1 : static_cast<std::int32_t>(got);
    return result;
}

posix_server::outcome posix_server::write(kernel::process &pr, const posix_params &params) {
    outcome result;
    const std::uint8_t *buffer = nullptr;
    if (params.length != 0) {
        // The range need only be readable, since the guest may write out data from read-only
        // memory.
        buffer = guest_range(pr, params.buffer, params.length, false);
        if (!buffer) {
            return {-1, posix_efault};
        }
    }
    const std::uint32_t put = file_manager.write(params.fid, params.length, buffer, result.err);
    result.ret = result.err ? -1 : static_cast<std::int32_t>(put);
    return result;
}

posix_server::outcome posix_server::dup(kernel::process &, const posix_params &params) {
    outcome result;
    const std::optional<std::int32_t> copy = file_manager.dup(params.fid, result.err);
    // An empty optional means failure, with err already set by the file manager.
    result.ret = copy.value_or(-1);
    return result;
}

posix_server::outcome posix_server::dup2(kernel::process &, const posix_params &params) {
    outcome result;
    result.err = file_manager.dup2(params.fid, params.int0);
    result.ret = result.err ? -1 : params.int0;
    return result;
}

// Works in three stages: check path and flags, create or empty the file if needed, then open it
// for the descriptor. For flags 0x601 (create, truncate, access 1) the file is emptied, then
// opened for reading and writing with readable false.
posix_server::outcome posix_server::open(kernel::process &pr, const posix_params &params) {
    const auto flags = static_cast<std::uint32_t>(params.int0);
    const bool private_tmp = flags & posix_private_tmp;
    const common::guest_path folder =
        private_tmp ? common::guest_path(fmt::format("C:\\private\\{:x}\\tmp\\", uid3)) : working_dir;
    const std::optional<common::guest_path> path = read_path(pr, params.wide_path, folder);
    if (!path) {
        return {-1, posix_efault};
    }
    const std::uint32_t access = flags & posix_access_mask;
    // Access is a two-bit number, not two flags: 0 reads, 1 writes, 2 does both, and 3 has no
    // meaning.
    if (access == 3) {
        return {-1, posix_einval};
    }
    const bool exists = io->path_exists(*path);
    const bool create = flags & posix_create;
    if (exists && create && (flags & posix_exclusive)) {
        return {-1, posix_eexist};
    }
    // A private temporary file needs no create flag; it is made below when missing.
    if (!exists && !create && !private_tmp) {
        return {-1, posix_enoent};
    }
    const bool truncate = flags & posix_truncate;
    // Refused here, before anything on the drive has been changed.
    if (truncate && access == 0) {
        return {-1, posix_einval};
    }
    if (private_tmp) {
        // The folder is journaled and made before the file, which can't be created without it.
        io->journal().record_change(folder);
        io->make_dirs(folder);
    }
    // Creating and emptying are one step: open for writing, then close. This handle is separate
    // from the descriptor's, so append or read access can be chosen freely afterwards. A private
    // temporary file is emptied at each open, even without the truncate flag.
    if (!exists || truncate || private_tmp) {
        io->journal().record_change(*path);
        std::unique_ptr<file> emptied = io->open_path(*path, write_mode | bin_mode);
        if (!emptied || !emptied->close()) {
            return {-1, posix_eio};
        }
    }
    std::uint32_t mode = read_mode | bin_mode;
    // Write-only access also opens the file for reading; the readable flag passed to the file
    // manager is what makes the guest's reads fail.
    if (access != 0) {
        mode = (flags & posix_append) ? (append_mode | bin_mode) : (read_mode | write_mode | bin_mode);
    }
    outcome result;
    result.fid = file_manager.open(*path, mode, access != 1, access != 0, result.err);
    result.write_fid = true;
    result.ret = result.err ? -1 : result.fid;
    return result;
}

posix_server::outcome posix_server::close(kernel::process &, const posix_params &params) {
    outcome result;
    file_manager.close(params.fid, result.err);
    result.ret = result.err ? -1 : 0;
    return result;
}

posix_server::outcome posix_server::lseek(kernel::process &, const posix_params &params) {
    // Keeps whence within the values that the file manager casts to file_seek_mode without a
    // check.
    if (params.int1 < 0 || params.int1 > 2) {
        return {-1, posix_einval};
    }
    outcome result;
    const std::uint64_t position = file_manager.seek(params.fid, params.int0, params.int1, result.err);
    result.ret = result.err ? -1 : static_cast<std::int32_t>(static_cast<std::uint32_t>(position));
    return result;
}

posix_server::outcome posix_server::fstat(kernel::process &pr, const posix_params &params) {
    // A bad buffer is reported before the descriptor is looked at, so with both wrong the guest
    // gets EFAULT and not EBADF.
    if (!guest_range(pr, params.buffer, sizeof(posix_stat), true)) {
        return {-1, posix_efault};
    }
    outcome result;
    posix_stat record{};
    file_manager.fstat(params.fid, record, result.err);
    if (result.err == 0 && !put_stat(pr, params.buffer, record)) {
        result.err = posix_efault;
    }
    result.ret = result.err ? -1 : 0;
    return result;
}

posix_server::outcome posix_server::stat(kernel::process &pr, const posix_params &params) {
    const std::optional<common::guest_path> path = read_path(pr, params.wide_path, working_dir);
    // An unreadable path and an unwritable buffer give the same errno, and neither reaches the
    // file system.
    if (!path || !guest_range(pr, params.buffer, sizeof(posix_stat), true)) {
        return {-1, posix_efault};
    }
    outcome result;
    posix_stat record{};
    file_manager.stat(*path, record, result.err);
    if (result.err == 0 && !put_stat(pr, params.buffer, record)) {
        result.err = posix_efault;
    }
    result.ret = result.err ? -1 : 0;
    return result;
}

// The new path is resolved against the current working directory, which changes only after every
// check has passed.
posix_server::outcome posix_server::chdir(kernel::process &pr, const posix_params &params) {
    const std::optional<common::guest_path> path = read_path(pr, params.wide_path, working_dir);
    if (!path) {
        return {-1, posix_efault};
    }
    if (!io->path_exists(*path)) {
        return {-1, posix_enoent};
    }
    if (!io->is_dir(*path)) {
        return {-1, posix_enotdir};
    }
    working_dir = *path;
    return {};
}

posix_server::outcome posix_server::mkdir(kernel::process &pr, const posix_params &params) {
    const std::optional<common::guest_path> path = read_path(pr, params.wide_path, working_dir);
    if (!path) {
        return {-1, posix_efault};
    }
    // Anything of that name counts, file or directory.
    if (io->path_exists(*path)) {
        return {-1, posix_eexist};
    }
    io->journal().record_change(*path);
    if (!io->make_dirs(*path)) {
        return {-1, posix_eio};
    }
    return {};
}

posix_server::outcome posix_server::unlink(kernel::process &pr, const posix_params &params) {
    const std::optional<common::guest_path> path = read_path(pr, params.wide_path, working_dir);
    if (!path) {
        return {-1, posix_efault};
    }
    if (!io->path_exists(*path)) {
        return {-1, posix_enoent};
    }
    if (io->is_dir(*path)) {
        return {-1, posix_eisdir};
    }
    // Recorded only once the target is known to be an existing file, and before it is removed.
    io->journal().record_change(*path);
    if (!io->remove_entry(*path)) {
        return {-1, posix_eacces};
    }
    return {};
}

// The exit reason arrives in the block's fid field. ended makes the dispatcher return at once,
// without touching the killed process's memory.
posix_server::outcome posix_server::terminate_process(kernel::process &pr, const posix_params &params) {
    pr.kill(kernel::entity_exit_type::kill, u"Kill", params.fid);
    outcome result;
    result.ended = true;
    return result;
}

// Reports success with ret 0 for any name, without reading the parameters.
posix_server::outcome posix_server::getenv(kernel::process &, const posix_params &) {
    return {};
}

// One routine both saves and loads, so the order of the three parts is the archive's format and
// must stay the same.
void posix_server::do_state(kernel::state_archive &archive) {
    server::do_state(archive);
    file_manager.snapshot_state(archive);
    archive.value(working_dir);
}

} // namespace ulmaro::service
