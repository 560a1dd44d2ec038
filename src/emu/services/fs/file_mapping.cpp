/*
 * Answers the request that maps a section of a file into the sender's process. The arguments are
 * checked first, then the node is found by handle or opened by path, and the section is read into
 * fresh host memory that backs a read-only chunk. Until the mapping object exists, the request
 * must undo each step itself; from then on the object owns the chunk and the memory and holds a
 * reference to the node. The guest gets the chunk's base address and a handle to the mapping.
 */
#include "services/fs/file_mapping.h"

#include "common/names.h"
#include "common/virtual_memory.h"
#include "kernel/chunk.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "mem/memory_system.h"
#include "services/fs/fs_node.h"
#include "services/fs/fs_server.h"
#include "services/fs/fs_server_client.h"
#include "services/fs/paths.h"
#include "vfs/io_system.h"

namespace ulmaro {

namespace {

constexpr std::uint32_t protection_read_write = 3;
constexpr std::uint32_t protection_read = 1;
// Together with the page size it bounds the length so that the rounded size still fits 32 bits:
// with pages of 4096 the longest length, 0x7FFFEFFF, rounds to 0x7FFFF000.
constexpr std::uint64_t largest_length = 0x7FFFFFFF;
constexpr std::uint32_t removable_drive = 0x20;

std::uint64_t power_of_two_at_least(std::uint64_t value) {
    std::uint64_t result = 1;
    while (result < value) {
        result <<= 1;
    }
    return result;
}

}  // namespace

std::uint64_t mapped_size_of(std::uint64_t length, std::uint64_t page_size) {
    const std::uint64_t page = power_of_two_at_least(page_size);
    // The mask works only for a power of two, hence the rounding of the page size. Length 5000
    // with pages of 4096: 5000 + 4095 = 9095, cut down to 8192.
    return (length + page - 1) & ~(page - 1);
}

fs_file_mapping::fs_file_mapping(kernel_system *kern, fs_node *node, kernel::chunk *chunk, void *host_memory,
    std::uint64_t host_size)
    : kern(kern)
    , node(node)
    , chunk(chunk)
    , host_memory(host_memory)
    , host_size(host_size) {
    // Keeps the node alive after the handle that led to it is gone, as happens at the end of each
    // mapping by path.
    node->retain();
}

fs_file_mapping::~fs_file_mapping() {
    free_resources();
}

void fs_file_mapping::free_resources() {
    // The chunk pointer doubles as the mark of a mapping not yet freed, so the destructor may
    // follow an earlier call.
    if (!chunk) {
        return;
    }
    // A chunk that went with its process is no longer listed, and the kernel says so.
    kern->destroy(chunk);
    chunk = nullptr;
    node->release();
    // Comes after the chunk is destroyed, because the chunk was built over this memory.
    common::unmap_memory(host_memory, static_cast<std::size_t>(host_size));
}

void fs_server_client::file_mapping(service::ipc_context *ctx) {
    std::optional<file_mapping_params> params = ctx->get_argument_data_from_descriptor<file_mapping_params>(1);
    if (!params || ctx->get_argument_data_size(2) < 4 || ctx->get_argument_data_size(3) < 4) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // The known flags add up to 3, so a larger value has an unknown bit. After the next test only
    // 0 and 2 remain.
    if (params->flags > (mapping_flag_unsupported | mapping_flag_removable)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    if (params->flags & mapping_flag_unsupported) {
        ctx->complete(epoc::error_not_supported);
        return;
    }
    kernel_system *kern = server->get_kernel();
    const std::uint64_t page_size = kern->get_memory_system()->page_size();
    if (params->length == 0 || params->offset % power_of_two_at_least(page_size) != 0 ||
        params->length > largest_length - page_size) {
        ctx->complete(epoc::error_argument);
        return;
    }

    // Request 146 opens the file for the mapping alone: its handle never outlives the request.
    const bool by_path = (ctx->msg->function & 0xFF) == 146;
    std::uint32_t handle = 0;
    if (by_path) {
        const std::optional<common::guest_path> given = ctx->get_argument_value<common::guest_path>(0);
        if (!given) {
            ctx->complete(epoc::error_argument);
            return;
        }
        const std::optional<common::guest_path> path = absolute_path(ctx, *given, current_path);
        if (!path) {
            return;
        }
        if (const std::int32_t error =
                new_node(get_server()->io(), ctx->msg->sender, *path, params->open_mode, false, false, handle)) {
            // No handle was made, so this completes directly; finish would try to remove one.
            ctx->complete(error);
            return;
        }
    } else {
        handle = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    }
    // Every exit below goes through here, directly or by drop, so a handle opened for the mapping
    // is removed first. The node may go with it and must not be used afterwards.
    const auto finish = [&](std::int32_t code) {
        if (by_path) {
            obj_table.remove(handle);
        }
        ctx->complete(code);
    };

    fs_node *node = node_of(handle);
    file *f = node ? node->get_file() : nullptr;
    if (!f) {
        finish(epoc::error_bad_handle);
        return;
    }
    if (!(node->vfs_mode & read_mode)) {
        finish(epoc::error_access_denied);
        return;
    }
    const common::guest_path path = f->file_name();
    io_system *io = get_server()->io();
    const std::optional<drive> drv =
        io && !path.empty() ? io->drive_info(static_cast<drive_number>(char16_to_drive(path.text()[0])))
                            : std::nullopt;
    if (drv && (drv->attribute & removable_drive) && !(params->flags & mapping_flag_removable)) {
        finish(epoc::error_not_supported);
        return;
    }
    const std::uint64_t size = f->size();
    // The first test keeps the subtraction from wrapping below zero. A file of 10000 bytes at
    // offset 8192 has 1808 left, so a length of 2000 is refused.
    if (size <= params->offset || size - params->offset < params->length) {
        finish(epoc::error_argument);
        return;
    }

    const std::uint64_t mapped = mapped_size_of(params->length, page_size);
    void *memory = common::map_memory(static_cast<std::size_t>(mapped));
    // The host must be able to write here to read the file in; the guest's chunk is created with
    // read protection.
    if (!memory || !common::change_protection(memory, static_cast<std::size_t>(mapped), protection_read_write)) {
        if (memory) {
            common::unmap_memory(memory, static_cast<std::size_t>(mapped));
        }
        finish(epoc::error_no_memory);
        return;
    }
    const auto top = static_cast<std::uint32_t>(mapped);
    auto *chunk = kern->create<kernel::chunk>(kern->get_memory_system(), ctx->sender_process(), "FileMapping", 0,
        top, mapped, protection_read, kernel::chunk_type::normal, kernel::chunk_access::local,
        kernel::chunk_anonymous, 0, 0, static_cast<std::uint8_t *>(memory));
    // For failures before the mapping exists. Once it does, it frees the chunk and the memory
    // itself, and calling this would free them twice.
    const auto drop = [&](std::int32_t code) {
        kern->destroy(chunk);
        common::unmap_memory(memory, static_cast<std::size_t>(mapped));
        finish(code);
    };
    if (!chunk->has_memory()) {
        drop(epoc::error_no_memory);
        return;
    }
    const auto length = static_cast<std::uint32_t>(params->length);
    if (f->read_at(params->offset, memory, 1, length) < length) {
        drop(epoc::error_general);
        return;
    }

    fs_file_mapping *mapping =
        get_server()->obj_container.make_new<fs_file_mapping>(kern, node, chunk, memory, mapped);
    get_server()->file_attribs[path].add_holder(node->owner_uid);
    const std::uint32_t mapping_handle = obj_table.add(mapping);
    if (mapping_handle == 0) {
        get_server()->obj_container.remove(mapping);
        finish(epoc::error_no_memory);
        return;
    }
    std::int32_t error = epoc::error_none;
    const std::uint32_t base = chunk->base(ctx->sender_process());
    // The failing write sets the error that is answered. Removing the mapping's handle takes back
    // a mapping the guest was not fully told about.
    if (!ctx->write_data_to_descriptor_argument(2, &base, 4, &error) ||
        !ctx->write_data_to_descriptor_argument(3, &mapping_handle, 4, &error)) {
        obj_table.remove(mapping_handle);
        finish(error);
        return;
    }
    finish(epoc::error_none);
}

}  // namespace ulmaro
