// Guest memory that the kernel sets up itself: the chunk over the device's ROM image, the EKA1
// kernel process, and the small kernel-owned chunks whose data or code executive calls hand to
// guest programs (locale character-set block, static kernel data, EKA1 DLL global data, the
// code an EKA1 thread enters its exception handler through).

#include <cstring>

#include "common/armemitter/arm_emitter.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/virtual_memory.h"
#include "kernel/chunk.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/memory_system.h"
#include "mem/model_factory.h"

namespace ulmaro {

using kernel::chunk;
using kernel::chunk_access;
using kernel::chunk_type;

namespace {

constexpr std::uint32_t kernel_process_uid3 = 0x100000B9;
constexpr std::uint32_t patch_rom_reserve_address = 0x52000000;
constexpr std::uint64_t patch_rom_reserve_size = 0x2000000;
constexpr std::uint64_t charset_chunk_size = 0x1000;
constexpr std::uint64_t global_data_chunk_size = 0x20000;
constexpr std::uint32_t dll_data_chunk_size = 0x100000;
constexpr std::uint64_t custom_advance_chunk_size = 0x1000;
// The executive call that ends an EKA1 exception handler's run.
constexpr std::uint32_t restore_thread_exception_state_call = 0xC20000;

}  // namespace

// Maps the image by one of two routes, then builds the ROM chunk over the host memory that
// results. A failure after the first mapping step leaves rom_map null and rom_map_size 0, so a
// later call can try again; the refusal for a ROM already mapped leaves that mapping as it is.
bool kernel_system::map_rom(std::uint32_t base, const std::string &path) {
    if (!mem) {
        return false;
    }
    // One ROM at a time: the kernel keeps one host mapping for it, given back at reset.
    if (rom_map) {
        LOG_ERROR(kernel, "A ROM is already mapped; {} is not mapped", path);
        return false;
    }
    const std::int64_t file_size = common::file_size(common::host_path(path));
    // An empty or missing image has nothing to map.
    if (file_size <= 0) {
        return false;
    }
    const auto size = static_cast<std::uint64_t>(file_size);
    mem::control_base *control = mem->control.get();
    std::uint32_t chunk_address = base;
    std::uint64_t chunk_size = size;
    // Splits the base at the model's section size. With a mask of 0xFFFFF, a base of 0x408C0000
    // would give aligned 0x40800000 and offset 0xC0000.
    const std::uint32_t aligned = base & ~control->section_mask;
    const std::uint32_t offset = base - aligned;
    // Only the multiple model with an unaligned base needs the copy below. In the other cases the
    // file's own mapping backs the chunk, which then starts at base itself.
    if (control->model_type() == mem::memory_model_multiple && offset != 0) {
        LOG_INFO(kernel, "ROM base 0x{:X} is not chunk-aligned, mapping the ROM at offset 0x{:X} of a chunk at 0x{:X}",
            base, offset, aligned);
        // A non-zero rom_map_size also marks the mapping as anonymous memory, which
        // release_host_mapping relies on. It is set before the mapping is known to exist, so the
        // failure path has to clear it again.
        rom_map_size = offset + size;
        rom_map = static_cast<std::uint8_t *>(common::map_memory(rom_map_size));
        if (!rom_map) {
            rom_map_size = 0;
            return false;
        }
        if (!common::commit(rom_map, rom_map_size, common::prot_read_write)) {
            release_host_mapping();
            return false;
        }
        void *image = common::map_file(path, common::prot_read, 0, false);
        if (!image) {
            release_host_mapping();
            return false;
        }
        // Placing the image at offset within the buffer makes its first byte appear at aligned +
        // offset, which is the base asked for. The chunk therefore covers offset + size bytes, not
        // just the image.
        std::memcpy(rom_map + offset, image, size);
        // The copy is all the chunk needs: the file mapping goes at once.
        common::unmap_file(image);
        chunk_address = aligned;
        chunk_size = rom_map_size;
    } else {
        // Mapped readable first and made writable after, so that a read-only file maps too; the
        // mapping is private, so guest writes never reach the file.
        rom_map = static_cast<std::uint8_t *>(common::map_file(path, common::prot_read, 0, false));
        // Zero records that rom_map is a file mapping, so that it is given back with unmap_file
        // and not unmap_memory.
        rom_map_size = 0;
        if (!rom_map) {
            return false;
        }
        if (!common::change_protection(rom_map, size, common::prot_read_write)) {
            release_host_mapping();
            return false;
        }
    }
    LOG_TRACE(kernel, "Rom mapped to address: 0x{:x}", reinterpret_cast<std::uintptr_t>(rom_map));
    chunk *rom = create<chunk>(mem, nullptr, "ROM", 0, static_cast<std::uint32_t>(chunk_size), chunk_size,
        common::prot_all, chunk_type::normal, chunk_access::kernel_mapping, kernel::chunk_named, 0, chunk_address,
        rom_map);
    if (!rom->has_memory()) {
        LOG_ERROR(kernel, "Can't create ROM chunk!");
        // The chunk was built over rom_map, so it goes first and the host memory after it.
        destroy(rom);
        release_host_mapping();
        return false;
    }
    return true;
}

// Gives back the ROM's host memory by the call that matches how it was obtained. It does nothing
// harmful when no ROM is mapped, and the cleared pointer is what lets map_rom accept another
// image.
void kernel_system::release_host_mapping() {
    if (rom_map) {
        if (rom_map_size != 0) {
            common::unmap_memory(rom_map, rom_map_size);
        } else {
            common::unmap_file(rom_map);
        }
    }
    rom_map = nullptr;
    rom_map_size = 0;
}

// Makes the EKA1 kernel process with its one thread and the reserved patch range. On other
// kernels, or before memory exists, it returns quietly and kernel_process keeps its value.
void kernel_system::create_kernel_process() {
    if (!is_eka1() || !mem) {
        return;
    }
    kernel_process = create<kernel::process>(mem, "ekern", common::guest_path(u"ekern.exe"), u"");
    process_created_hook(kernel_process);
    kernel_process->set_flags(kernel_process->get_flags() | kernel::process_flag_kernel);
    auto [uid1, uid2, uid3] = kernel_process->uids();
    // Only the third UID is replaced; the first two are read back and passed through unchanged.
    kernel_process->set_uids({uid1, uid2, kernel_process_uid3});
    create<kernel::thread>(mem, timing, kernel_process, kernel::local_access, "Supervisor", 0, 1000, 0, 1000, false, 0,
        0, 0);
    // The range starts and ends at 0 where the other chunks here pass their full size. It reserves
    // guest addresses 0x52000000 up to 0x54000000 without asking for any memory in them.
    create<chunk>(mem, nullptr, "SpaceReservePatchROM", 0, 0, patch_rom_reserve_size, common::prot_read_write,
        chunk_type::normal, chunk_access::kernel_mapping, kernel::chunk_named, 0, patch_rom_reserve_address);
}

// Builds the block on the first call; later calls return the same guest address.
std::uint32_t kernel_system::get_locale_charset_data() {
    if (!charset_chunk) {
        charset_chunk = create<chunk>(mem, nullptr, "Kernel global data", 0, charset_chunk_size, charset_chunk_size,
            common::prot_read_write, chunk_type::normal, chunk_access::kernel_mapping, kernel::chunk_named);
        std::uint8_t *host = charset_chunk->host_base();
        if (!host) {
            return 0;
        }
        std::memset(host, 0, 8);
        if (is_eka1()) {
            const std::uint32_t chunk_base = charset_chunk->base(nullptr);
            // The pointers are guest addresses into this same chunk. For a chunk at 0x1000 the
            // words are 0, 0x1008, 0x1010 and 1: the second points at the third, and the third at
            // the 16 zero bytes cleared just after the block.
            const std::uint32_t block[4] = {0, chunk_base + 8, chunk_base + 16, 1};
            std::memcpy(host, block, sizeof(block));
            std::memset(host + sizeof(block), 0, 16);
        }
    }
    return charset_chunk->base(nullptr);
}

// Copies data into a shared chunk by moving an offset forward, and returns its guest address, or 0
// when it does not fit. Blocks are not freed one by one and equal data is not shared, so a caller
// that needs the same data again should keep the address.
std::uint32_t kernel_system::put_global_kernel_data(const void *data, std::uint64_t size) {
    if (!global_data_chunk) {
        global_data_chunk = create<chunk>(mem, nullptr, "Global static kernel data", 0, global_data_chunk_size,
            global_data_chunk_size, common::prot_read_write, chunk_type::normal, chunk_access::kernel_mapping,
            kernel::chunk_named);
        global_data_offset = 0;
    }
    std::uint8_t *host = global_data_chunk->host_base();
    // Comparing with the space left avoids a sum that a huge size could wrap. The subtraction
    // cannot go below zero, because the offset never passes the chunk's size.
    if (!host || size > global_data_chunk_size - global_data_offset) {
        LOG_ERROR(kernel, "No room for 0x{:x} bytes of global kernel data", size);
        return 0;
    }
    std::memcpy(host + global_data_offset, data, size);
    const std::uint32_t address = global_data_chunk->base(nullptr) + static_cast<std::uint32_t>(global_data_offset);
    // Rounds up so that the next block starts on a word boundary: 5 bytes stored at offset 0 move
    // the offset to 8. The chunk size is itself a multiple of 4, so rounding stays within it.
    global_data_offset = (global_data_offset + size + 3) & ~std::uint64_t{3};
    return address;
}

std::uint32_t kernel_system::put_global_kernel_words(const std::uint32_t *words, std::uint64_t count) {
    return put_global_kernel_data(words, count * 4);
}

std::uint32_t kernel_system::put_global_kernel_string(const std::string &text) {
    // The extra byte stores the terminator, so "abc" takes 4 bytes and guest code can read it as a
    // C string.
    return put_global_kernel_data(text.c_str(), text.size() + 1);
}

// Gives a DLL id its one block of global data. On failure neither address nor host is written, so
// callers must test the result before using them.
bool kernel_system::allocate_dll_global_data(std::int32_t id, std::uint32_t size, std::uint32_t &address,
    std::uint8_t **host) {
    if (!dll_data_chunk) {
        dll_data_chunk = create<chunk>(mem, nullptr, "EKA1_DllGlobalDataChunk", 0, dll_data_chunk_size,
            dll_data_chunk_size, common::prot_read_write, chunk_type::normal, chunk_access::global,
            kernel::chunk_named);
    }
    // A second request for the same id is refused, not answered with the old block;
    // dll_global_data looks that up. The sum is done in 64 bits because a 32-bit one could wrap
    // for a large size and pass the test.
    if (!dll_data_chunk->host_base() || dll_data_blocks.count(id) ||
        std::uint64_t{dll_data_offset} + size > dll_data_chunk_size) {
        return false;
    }
    dll_data_blocks.emplace(id, dll_data_block{dll_data_offset, size});
    address = dll_data_chunk->base(nullptr) + dll_data_offset;
    if (host) {
        *host = dll_data_chunk->host_base() + dll_data_offset;
    }
    // Blocks lie end to end in order of request: after sizes 0x10 and 0x24 the next one starts at
    // offset 0x34.
    dll_data_offset += size;
    return true;
}

// Finds the block allocate_dll_global_data made for the id. Zero means there is none, and then
// host and size are left unwritten; either may be null if not wanted.
std::uint32_t kernel_system::dll_global_data(std::int32_t id, std::uint8_t **host, std::uint32_t *size) {
    const auto found = dll_data_blocks.find(id);
    if (!dll_data_chunk || found == dll_data_blocks.end()) {
        return 0;
    }
    if (host) {
        *host = dll_data_chunk->host_base() + found->second.offset;
    }
    if (size) {
        *size = found->second.size;
    }
    return dll_data_chunk->base(nullptr) + found->second.offset;
}

// Writes the exception entry code once and returns its guest address. The chunk is created with
// prot_all because the guest has to execute what the host writes here.
std::uint32_t kernel_system::custom_advance_code_address() {
    if (!custom_advance_chunk) {
        custom_advance_chunk = create<chunk>(mem, nullptr, "Custom advance code", 0, custom_advance_chunk_size,
            custom_advance_chunk_size, common::prot_all, chunk_type::normal, chunk_access::kernel_mapping,
            kernel::chunk_named);
        std::uint8_t *host = custom_advance_chunk->host_base();
        if (!host) {
            return 0;
        }
        using namespace common::armgen;
        armx_emitter emitter(host);
        emitter.set_cc(CC_AL);
        // The start is taken from the emitter and not assumed to be the chunk's first byte, so the
        // address returned below matches wherever the code really begins.
        custom_advance_offset = static_cast<std::uint32_t>(emitter.code_ptr() - host);
        // The thread's r0-r3, r12, lr and pc lie on its stack; r0 is the exception type and r1
        // the handler. The stack stays 8-byte aligned around the call, and the executive call
        // returns to lr, the ADD after it, which drops the padding and pops the seven words.
        emitter.sub(SP, SP, operand2(4u));
        emitter.blx(R1);
        // In ARM state, reading PC gives the instruction's own address plus 8. With this MOV at
        // 0x100, the SVC is at 0x104 and LR becomes 0x108, the ADD. An instruction inserted
        // between them would break the return address.
        emitter.mov(LR, operand2(PC));
        emitter.svc(operand2(restore_thread_exception_state_call));
        emitter.add(SP, SP, operand2(4u));
        // Loading PC here resumes the thread at its saved address, so execution does not run on
        // into the literal pool written after it.
        emitter.pop(7, R0, R1, R2, R3, R12, LR, PC);
        emitter.flush_literal_pool();
    }
    return custom_advance_chunk->base(nullptr) + custom_advance_offset;
}

// Drops the kernel's pointers without destroying the objects, so their destruction has to happen
// elsewhere. Offsets and the block table are cleared together with their chunks: a stale offset
// would make a new chunk start part-used, and a stale id would be refused. The ROM mapping is left
// to release_host_mapping.
void kernel_system::forget_kernel_data() {
    kernel_process = nullptr;
    charset_chunk = nullptr;
    global_data_chunk = nullptr;
    global_data_offset = 0;
    custom_advance_chunk = nullptr;
    custom_advance_offset = 0;
    dll_data_chunk = nullptr;
    dll_data_blocks.clear();
    dll_data_offset = 0;
}

}  // namespace ulmaro
