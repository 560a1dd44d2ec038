// The library manager's images executing in place, its executive-call entry,
// the checks of the user library's executive-call variant and the EKA1
// thread start-up code.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/armemitter/arm_emitter.h"
#include "common/call_charge.h"
#include "common/log.h"
#include "common/stream.h"
#include "kernel/call_counter.h"
#include "kernel/chunk.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "mem/address_space.h"
#include "mem/memory_system.h"
#include "vfs/io_system.h"

namespace ulmaro::hle {

namespace {

// The EKA1 executive call that lists the entry points a process's image wants called.
constexpr std::uint32_t static_call_list_call = 0xFE;
constexpr std::uint32_t bootstrap_code_size = 0x1000;
constexpr std::uint32_t max_header_bytes = sizeof(loader::rom_image_header);

// The most one call is charged: far above a time slice, and small enough that its ticks at any
// CPU clock fit 64 bits.
constexpr std::uint64_t max_call_ns = 4'000'000'000;

// Charges a call's cost to the run in progress, and so to its thread's time slice, as the call
// returns, however it returns: the fixed cost of a call and the work host code added while it
// served it, in emulated time turned into CPU ticks.
struct call_cost {
    explicit call_cost(kernel_system &kern)
        : kern(kern) {
        // Work done on this host thread between calls is no call's.
        common::call_charge::take();
    }
    ~call_cost() {
        const std::uint64_t ns = std::min(common::call_charge::call_ns + common::call_charge::take(), max_call_ns);
        const std::uint64_t ticks = ns * kern.get_cpu_clock_hz() / 1'000'000'000;
        kern.get_cpu()->charge(static_cast<std::uint32_t>(std::min<std::uint64_t>(ticks, 0xFFFFFFFF)));
    }
    call_cost(const call_cost &) = delete;
    call_cost &operator=(const call_cost &) = delete;

    kernel_system &kern;
};

}  // namespace

bool lib_manager::call_svc(std::uint32_t number) {
    std::lock_guard guard(kern->lock());
    kernel::thread *caller = kern->current_thread();
    const call_cost cost(*kern);
    // The boundary of every guest call into the kernel: what a handler throws ends that call
    // with KErrGeneral in r0 for the calling thread, never the emulation.
    try {
        if (number == 0xFF) {
            // Host code may own an ARM SVC 255 as its own call point (a trampoline's); every
            // other one resumes patched code.
            arm::core *cpu = kern->get_cpu();
            const bool thumb = cpu->get_cpsr() & 0x20;
            if (!thumb && kern->run_host_call_callbacks(caller, cpu->get_pc() - 4)) {
                return true;
            }
            jump_to_patched_address();
            return true;
        }
        return svcs.call(kern, number);
    } catch (const std::exception &e) {
        end_failed_call(number, caller, e.what());
    } catch (...) {
        end_failed_call(number, caller, "an unknown error");
    }
    return true;
}

void lib_manager::end_failed_call(std::uint32_t number, kernel::thread *caller, const char *what) {
    if (const common::log_turn turn = failed_calls.note(number)) {
        LOG_ERROR(kernel, "Executive call 0x{:X} failed on the host ({}); it answers {}{}", number, what,
            epoc::error_general, turn.end());
    }
    // A handler that had already switched threads leaves the registers to the thread now running.
    if (caller && kern->current_thread() == caller) {
        kern->get_cpu()->set_reg(0, static_cast<std::uint32_t>(epoc::error_general));
    }
}

kernel::codeseg *lib_manager::load_as_romimg(const loader::romimg &img, const common::guest_path &path,
    bool header_only) {
    const loader::rom_image_header &h = img.header;
    const load_call call(*this);
    if (kernel::codeseg *existing = kern->find_codeseg_by_entry_point(h.entry_point)) {
        return existing;
    }
    const image_level level(*this, path);
    if (!level.taken()) {
        return nullptr;
    }
    kernel::codeseg_create_info info;
    info.full_path = path;
    info.uids[0] = h.uid1;
    info.uids[1] = h.uid2;
    info.uids[2] = h.uid3;
    info.code_base = h.code_address;
    info.data_base = h.data_bss_linear_base;
    info.code_size = h.code_size;
    info.text_size = h.text_size;
    info.data_size = h.data_size;
    info.bss_size = h.bss_size;
    info.exception_descriptor = h.exception_descriptor;
    info.code_load_addr = h.code_address;
    info.data_load_addr = h.data_address;
    info.entry_point = h.entry_point;
    info.export_table = img.exports;
    std::memcpy(&info.security_info, h.security_info, sizeof(info.security_info));
    // The initial data is copied out of the ROM through the checked accessor.
    std::vector<std::uint8_t> data(h.data_size);
    if (!data.empty() && !mem->memory(-1).read(h.data_address, data.data(), h.data_size)) {
        LOG_WARN(kernel, "Initial data of {} at 0x{:X} is not mapped", path.string(), h.data_address);
    }
    info.data_pointer = data.data();
    const std::string name = path.empty() ? std::string("codeseg") : codeseg_name_from_path(path);
    auto *seg = kern->create<kernel::codeseg>(name, std::move(info));
    const std::size_t earlier = pending_codesegs.size();
    seg->set_pending_load(true);
    pending_codesegs.push_back(seg);
    bool ok = true;
    if (!header_only) {
        ok = resolve_rom_dependency(h.dll_ref_table_address, seg);
        if (ok) {
            try_patch_codeseg(seg);
        }
    }
    return finish_load(seg, earlier, ok);
}

bool lib_manager::resolve_rom_dependency(std::uint32_t table_address, kernel::codeseg *owner) {
    if (table_address == 0) {
        return true;
    }
    const mem::guest_memory memory = mem->memory(-1);
    std::uint16_t count = 0;
    if (!memory.read_value(table_address + 2, count) || count == 0) {
        return true;
    }
    const bool eka2 = !is_eka1();
    for (std::uint16_t i = 0; i < count; i++) {
        const std::uint32_t entry = table_address + 4 + i * (eka2 ? 4u : 8u);
        std::uint32_t key = 0;
        std::uint32_t header_address = 0;
        if (eka2) {
            if (!memory.read_value(entry, header_address) || !memory.read_value(header_address + 16, key)) {
                continue;
            }
        } else if (!memory.read_value(entry, key)) {
            continue;
        }
        if (kernel::codeseg *seg = kern->find_codeseg_by_entry_point(key)) {
            owner->add_dependency({seg, {}});
            continue;
        }
        if (!eka2) {
            // The header's entry point field, 16 bytes in, holds the key: look back for it.
            const std::uint32_t start = key & ~3u;
            std::uint32_t moved = 0;
            bool matched = false;
            for (; moved <= 100; moved++) {
                std::uint32_t word = 0;
                if (memory.read_value(start - 4 * moved, word) && word == key) {
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                LOG_ERROR(kernel, "Unable to find DLL image for entry point address: 0x{:X}", key);
                continue;
            }
            std::uint32_t repeats = 0;
            for (std::uint32_t word = 0; repeats < 100; repeats++) {
                if (!memory.read_value(start - 4 * (moved + repeats + 1), word) || word != key) {
                    break;
                }
            }
            header_address = start - 16 - 4 * moved - 4 * repeats;
        }
        if (header_address == 0) {
            continue;
        }
        // Only what is mapped is read: the header, or what lies before the end of its page.
        std::vector<std::uint8_t> bytes(max_header_bytes);
        if (!memory.read(header_address, bytes.data(), max_header_bytes)) {
            const std::uint32_t to_page_end = mem::min_page_size - (header_address & (mem::min_page_size - 1));
            bytes.resize(std::min(max_header_bytes, to_page_end));
            if (!memory.read(header_address, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
                continue;
            }
        }
        common::ro_buf_stream stream(bytes.data(), bytes.size());
        std::optional<loader::romimg> img = loader::parse_romimg(stream, *memory_view, kern->get_epoc_version(), false);
        if (!img) {
            continue;
        }
        common::guest_path path;
        for (const common::guest_path &search : search_paths) {
            common::guest_path dir = search;
            if (search.root_name().empty()) {
                std::u16string text;
                text.push_back(static_cast<char16_t>(u'A' + find_media_drive()));
                text.push_back(u':');
                dir = common::guest_path(text + search.text());
            }
            if (std::optional<common::guest_path> name = io ? io->rom_entry_name_by_address(dir, header_address)
                                                            : std::nullopt) {
                path = common::guest_path(dir.text() + name->text());
                break;
            }
        }
        if (kernel::codeseg *seg = load_as_romimg(*img, path, false)) {
            owner->add_dependency({seg, {}});
        } else if (failure == epoc::error_no_memory) {
            return false;
        }
    }
    return true;
}

bool lib_manager::map_rom_image(common::ro_stream &stream, std::uint32_t code_address) {
    if (mem->get_host_pointer(code_address, -1)) {
        return true;
    }
    const std::uint32_t header_size = kern->get_epoc_version() >= epoc81b ? 120 : 100;
    const std::uint32_t header_address = code_address - header_size;
    const std::uint32_t granularity = 1u << (8 + mem->control->page_bits);
    const std::uint32_t base = header_address & ~(granularity - 1);
    const std::uint32_t offset = header_address - base;
    const std::uint64_t size = stream.size() + offset;
    auto *made = kern->create<kernel::chunk>(mem, nullptr, "ROFS image", offset, static_cast<std::uint32_t>(size),
        size, 7, kernel::chunk_type::normal, kernel::chunk_access::kernel_mapping, kernel::chunk_named, 0, base);
    if (!made->has_memory()) {
        LOG_ERROR(kernel, "Can't map a ROM image linked at 0x{:X}", header_address);
        kern->destroy(made);
        return false;
    }
    stream.seek(0, common::seek_where::beg);
    const std::uint64_t wanted = stream.size();
    if (stream.read(made->host_base() + offset, wanted) != wanted) {
        kern->destroy(made);
        return false;
    }
    stream.seek(0, common::seek_where::beg);
    return true;
}

bool lib_manager::is_newer_epoc91_euser() {
    if (newer_euser_known) {
        return newer_euser;
    }
    if (kern->get_epoc_version() != epoc91) {
        return true;
    }
    kernel::codeseg *euser = load(common::guest_path(u"Z:\\sys\\bin\\euser.dll"));
    if (!euser) {
        return false;
    }
    newer_euser = euser->get_export(2177) != 0;
    newer_euser_known = true;
    return newer_euser;
}

void lib_manager::detect_fp2_svc_numbering() {
    if (fp2_checked || kern->get_epoc_version() <= epoc94) {
        return;
    }
    fp2_checked = true;
    kernel::codeseg *euser = load(common::guest_path(u"Z:\\sys\\bin\\euser.dll"));
    if (!euser) {
        return;
    }
    svcs.detect_fp2_svc_numbering(mem->memory(-1), euser->get_export(922));
}

bool lib_manager::build_eka1_thread_bootstrap() {
    using namespace common::armgen;
    if (!bootstrap_chunk) {
        bootstrap_chunk = kern->create<kernel::chunk>(mem, nullptr, "EKA1ThreadBootstrapCodeChunk", 0,
            bootstrap_code_size, bootstrap_code_size, 7, kernel::chunk_type::normal, kernel::chunk_access::kernel_mapping,
            kernel::chunk_named);
        if (!bootstrap_chunk->has_memory()) {
            LOG_ERROR(kernel, "Failed to create bootstrap chunk for EKA1 thread!");
            kern->destroy(bootstrap_chunk);
            bootstrap_chunk = nullptr;
            return false;
        }
    }
    kernel::codeseg *euser = load(common::guest_path(u"euser.dll"));
    if (!euser) {
        LOG_ERROR(kernel, "Unable to load euser.dll to build EKA1 bootstrap code!");
        return false;
    }
    // A user library loaded into memory rather than run in place from the ROM is placed once
    // for the kernel, so that the start-up code reaches it at one address in every process, as
    // it reaches the ROM's.
    if (euser->lookup(nullptr, 397) == 0 && euser->get_export(397) != 0) {
        euser->attach(nullptr, true);
        euser->unmark();
    }
    const std::uint32_t x166 = euser->lookup(nullptr, 166);
    const std::uint32_t x1127 = euser->lookup(nullptr, 1127);
    const std::uint32_t x397 = euser->lookup(nullptr, 397);

    armx_emitter emit(bootstrap_chunk->host_base());
    emit.set_cc(CC_AL);
    // Routine A: calls every listed entry point but the last with the value in R0.
    std::uint8_t *caller = emit.writable_code_ptr();
    emit.push(6, R3, R4, R5, R6, R7, R14);
    emit.load_immediate(R3, 0x194, false);
    emit.sub(SP, SP, R3);
    emit.load_immediate(R3, 100, false);
    emit.str(R3, SP, 0);
    emit.mov(R5, R0);
    emit.mov(R0, SP);
    emit.add(R1, SP, 4);
    emit.mov(R14, PC);
    emit.svc(static_call_list_call);
    emit.mov(R6, 0);
    emit.ldr(R4, SP, 0);
    emit.sub(R4, R4, 1);
    emit.add(SP, SP, 4);
    const std::uint8_t *loop = emit.code_ptr();
    emit.cmp(R6, R4);
    const fixup_branch to_done = emit.branch_placeholder_cc(CC_GE);
    emit.mov(R0, R5);
    emit.lsl(R12, R6, 2);
    emit.add(R12, R12, SP);
    emit.ldr(R12, R12, 0);
    emit.blx(R12);
    emit.add(R6, R6, 1);
    emit.b(loop);
    emit.patch_branch_target(to_done);
    emit.load_immediate(R3, 0x190, false);
    emit.add(SP, SP, R3);
    emit.pop(6, R3, R4, R5, R6, R7, R15);
    emit.flush_literal_pool();

    // Routine B: the thread entry stub, entered with R1 = SP = the thread-start record.
    std::uint8_t *stub = emit.writable_code_ptr();
    emit.mov(R4, R1);
    emit.ldr(R0, R4, 0x30);
    emit.cmp(R0, 0);
    const fixup_branch to_second = emit.branch_placeholder_cc(CC_EQ);
    emit.load_immediate(R12, x1127, false);
    emit.blx(R12);
    const fixup_branch to_run = emit.branch_placeholder();
    emit.patch_branch_target(to_second);
    emit.mov(R0, 0);
    emit.ldr(R1, R4, 0x34);
    emit.ldr(R2, R4, 0x38);
    emit.load_immediate(R3, 0x1000, false);
    emit.load_immediate(R12, x166, false);
    emit.blx(R12);
    emit.load_immediate(R12, x1127, false);
    emit.blx(R12);
    emit.patch_branch_target(to_run);
    emit.mov(R0, 1);
    emit.bl(caller);
    emit.ldr(R0, R4, 0xC);
    emit.ldr(R12, R4, 8);
    emit.add(SP, SP, 0x40);
    emit.blx(R12);
    emit.load_immediate(R12, x397, false);
    emit.blx(R12);
    emit.flush_literal_pool();

    entry_point_caller = caller;
    thread_entry_stub = stub;
    kern->get_cpu()->clear_icache();
    return true;
}

std::uint32_t lib_manager::get_thread_entry_stub() {
    if (!thread_entry_stub || !bootstrap_chunk) {
        return 0;
    }
    return bootstrap_chunk->base(nullptr) + static_cast<std::uint32_t>(thread_entry_stub - bootstrap_chunk->host_base());
}

std::uint32_t lib_manager::get_entry_point_caller() {
    if (!entry_point_caller || !bootstrap_chunk) {
        return 0;
    }
    return bootstrap_chunk->base(nullptr) +
        static_cast<std::uint32_t>(entry_point_caller - bootstrap_chunk->host_base());
}

}  // namespace ulmaro::hle
