/*
 * Hosts a small ARM program: the constructor wires a monitor, a core and a memory system together,
 * load() fills guest memory and sets the start registers, and run() drives the core until
 * finished_ is set. The core calls back into on_svc() and on_exception() during a slice, and these
 * report to run() through finished_, fault_pending_ and exit_code_. A bad call or instruction ends
 * in fail() at once, while a data fault is only noted and then settled by run() after the slice.
 * load() needs a machine whose ok() is true, and run() needs a load() that succeeded.
 */
#include "bare_machine.h"

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "cpu/cpu_backend.h"
#include "cpu/dynarmic_core.h"
#include "mem/model_factory.h"

namespace ulmaro::guest {

namespace {

constexpr std::uint32_t page_size = 0x1000;
constexpr std::uint32_t section_size = 0x100000;

// Works only when to is a power of two, since to - 1 serves as the mask. The sum is made in 64
// bits so that adding to - 1 can't wrap: 0x10234 to a page gives 0x11233, masked to 0x11000.
constexpr std::uint32_t round_up(std::uint64_t v, std::uint32_t to) {
    return static_cast<std::uint32_t>((v + to - 1) & ~std::uint64_t{to - 1});
}

// Linux system call numbers the runner serves, and the error codes it gives.
constexpr std::uint32_t sys_exit = 1;
constexpr std::uint32_t sys_write = 4;
constexpr std::uint32_t sys_exit_group = 248;
constexpr std::int32_t error_bad_file = -9;
constexpr std::int32_t error_fault = -14;

}  // namespace

bare_machine::bare_machine(std::int32_t backend, bool fastmem, int memory_model, bool precise) : model_(memory_model) {
    monitor_ = arm::make_exclusive_monitor(backend, 1);
    if (monitor_) {
        core_ = arm::make_cpu_core(monitor_.get(), backend);
    }
    // A null core is what ok() reports; everything below stays null too, so such a machine can
    // only give its error().
    if (!core_) {
        error_ = fmt::format("the {} backend is not built yet", arm::cpu_backend_display_name(static_cast<std::uint32_t>(backend)));
        return;
    }
    monitor_port_ = std::make_unique<arm::monitor_memory_port>(monitor_.get());
    core_port_ = std::make_unique<arm::core_memory_port>(core_.get());
    monitor_port_->attach(core_.get(), core_port_.get());
    memory_ = std::make_unique<mem::memory_system>(monitor_port_.get(), &options_, model_, false);
    mmu_ = memory_->create_mmu(core_port_.get());
    process_ = mem::make_memory_process(memory_->control.get(), model_);
    // The cast is null for the other backends, for which precise has no effect.
    if (auto *recompiler = dynamic_cast<arm::dynarmic_core *>(core_.get())) {
        recompiler->set_precise_memory_faults(precise);
    }
    // The memory system offers the recompiler its view of each address space;
    // without it the recompiler goes through the flat page table.
    if (!fastmem) {
        core_->host_view_callback = nullptr;
    }
    // Both callbacks hold this, so the machine must stay where it was built; its unique_ptr
    // members rule out copies and its declared destructor suppresses the implicit move.
    core_->svc_callback = [this](std::uint32_t number) { on_svc(number); };
    core_->exception_callback = [this](arm::exception_type kind, arm::vaddress address) {
        return on_exception(kind, address);
    };
}

bare_machine::~bare_machine() {
    // The chunks belong to the process, which must go before the memory system.
    process_.reset();
    memory_.reset();
    // The ports and the monitor are still alive here: they go as members after this body, the
    // monitor last because it is declared first.
    core_.reset();
}

// commit_offset counts from base, not from address zero. Null means that the chunk was refused,
// landed elsewhere or could not be committed; in the last two cases it is deleted again, so a
// failed call leaves no chunk behind.
mem::mem_model_chunk *bare_machine::make_chunk(std::uint32_t base, std::uint32_t size, std::uint32_t commit_offset,
    std::uint32_t commit_size) {
    mem::chunk_creation_info info;
    info.size = round_up(size, section_size);
    info.flags = mem::chunk_flag_local | mem::chunk_flag_disconnected;
    info.perm = 3;
    info.address = base;
    mem::mem_model_chunk *chunk = nullptr;
    if (process_->create_chunk(chunk, info) != 0) {
        return nullptr;
    }
    if (chunk->base(process_.get()) != base || chunk->commit(commit_offset, commit_size, false) <= 0) {
        process_->delete_chunk(chunk);
        return nullptr;
    }
    return chunk;
}

void bare_machine::protect(std::uint32_t address, std::uint32_t size, std::uint32_t permission) {
    const int id = process_->address_space_id();
    mem::control_base &control = *memory_->control;
    for (std::uint32_t page = address; page < address + size; page += page_size) {
        // Pages without an entry are passed over. The permission replaces the one the entry held,
        // including the read and write that make_chunk() asks for.
        if (mem::page_entry *entry = control.get_page_entry(id, page)) {
            entry->perm = permission;
        }
    }
    // The flat tables and the recompiler's view follow the entries, so a
    // write to code faults.
    control.update_flat_range(address, size);
}

bool bare_machine::load(const elf_image &image, const std::vector<std::string> &args) {
    std::uint32_t low = 0xFFFFFFFF, high = 0;
    for (const auto &segment : image.segments) {
        low = std::min(low, segment.address & ~(page_size - 1));
        high = std::max(high, round_up(std::uint64_t{segment.address} + segment.memory_size, page_size));
    }
    // One chunk holds the whole image, at the section the program was linked
    // for; the stack has the sections after it.
    const std::uint32_t base = low & ~(section_size - 1);
    mem::mem_model_chunk *chunk = make_chunk(base, high - base, low - base, high - low);
    if (!chunk) {
        error_ = fmt::format("can't place the program at 0x{:08x}", base);
        return false;
    }
    // A segment with no file bytes (.bss alone) has nothing to copy, and no data pointer.
    for (const auto &segment : image.segments) {
        if (!segment.bytes.empty()) {
            // Only the file bytes are written, so the tail up to memory_size counts on committed
            // pages reading as zero. The copy uses the host pointer, which is why a segment
            // without write permission can be filled.
            std::memcpy(chunk->host_base() + (segment.address - base), segment.bytes.data(), segment.bytes.size());
        }
    }
    for (const auto &segment : image.segments) {
        const std::uint32_t first = segment.address & ~(page_size - 1);
        const std::uint32_t last = round_up(std::uint64_t{segment.address} + segment.memory_size, page_size);
        protect(first, last - first, segment.permission);
    }
    const std::uint32_t stack_base = round_up(high, section_size);
    mem::mem_model_chunk *stack = make_chunk(stack_base, stack_size, 0, stack_size);
    if (!stack) {
        error_ = "can't make the stack";
        return false;
    }
    protect(stack_base, stack_size, 3);

    // The Linux start-up stack: argc, argv, an empty environment and auxiliary vector, then the strings.
    std::vector<std::uint8_t> strings;
    std::vector<std::uint32_t> offsets;
    for (const auto &arg : args) {
        offsets.push_back(static_cast<std::uint32_t>(strings.size()));
        strings.insert(strings.end(), arg.begin(), arg.end());
        strings.push_back(0);
    }
    // Strings sit at the very top, aligned down to 8. For "a.elf" and "x" with the stack ending at
    // 0x400000, they take 8 bytes at 0x3FFFF8, and argv holds 0x3FFFF8 and 0x3FFFFE.
    const std::uint32_t strings_at = (stack_base + stack_size - static_cast<std::uint32_t>(strings.size())) & ~7u;
    std::vector<std::uint32_t> words;
    words.push_back(static_cast<std::uint32_t>(args.size()));
    for (std::uint32_t offset : offsets) {
        words.push_back(strings_at + offset);
    }
    // One zero ends argv, one ends the empty environment, and the last two form the null entry
    // that ends the auxiliary vector.
    words.insert(words.end(), {0, 0, 0, 0});
    // The ARM calling standard wants sp on 8 bytes. In the example above, 7 words take 28 bytes,
    // so 0x3FFFDC is lowered to 0x3FFFD8; argc must be the word at sp itself.
    const std::uint32_t sp = (strings_at - static_cast<std::uint32_t>(words.size() * 4)) & ~7u;
    const int id = process_->address_space_id();
    mem::guest_memory guest = memory_->memory(id);
    // The arguments may use no more than the upper half of the stack, which leaves the program at
    // least the lower half. This is tested before either write is tried.
    if (sp < stack_base + stack_size / 2 || !guest.write(strings_at, strings.data(), static_cast<std::uint32_t>(strings.size())) ||
        !guest.write(sp, words.data(), static_cast<std::uint32_t>(words.size() * 4))) {
        error_ = "the arguments don't fit on the stack";
        return false;
    }

    mmu_->set_current_address_space(id);
    core_->set_asid(static_cast<std::uint32_t>(id));
    arm::register_context ctx;
    ctx.gpr[13] = sp;
    ctx.gpr[15] = image.entry & ~1u;
    // Bit 0 of the entry selects Thumb and is not part of the address: 0x210101 starts at 0x210100
    // with cpsr 0x30, user mode plus the T bit. An even entry gives 0x10, ARM state.
    ctx.cpsr = 0x10 | ((image.entry & 1) ? 0x20 : 0);
    core_->load_context(ctx);
    core_->flush_tlb();
    core_->clear_icache();
    return true;
}

int bare_machine::run() {
    while (!finished_) {
        core_->run(slice_instructions);
        executed_ += core_->executed_count();
        // A fault leaves finished_ false, so it has to be settled here, after the core has
        // returned and its pc can be asked for. In the recompiler's fast mode nothing is printed;
        // the caller learns of it from fault_needs_replay().
        if (fault_pending_) {
            fault_pending_ = false;
            auto *recompiler = dynamic_cast<arm::dynarmic_core *>(core_.get());
            if (recompiler && !recompiler->precise_memory_faults_enabled()) {
                // The core went on past the access before it stopped.
                fault_needs_replay_ = true;
                exit_code_ = exit_access_fault;
                finished_ = true;
            } else {
                fail(exit_access_fault, fault_message_, core_->get_pc());
            }
        }
    }
    std::fflush(stdout);
    return exit_code_;
}

void bare_machine::on_svc(std::uint32_t number) {
    // A thread that faulted is dead: the recompiler may run on to its next
    // dispatch, but what it calls there is not served.
    if (finished_ || fault_pending_) {
        core_->stop();
        return;
    }
    const bool thumb = core_->is_thumb();
    // The core's pc is already past the SVC, so one instruction is taken off: a Thumb SVC at
    // 0x210100 shows as 0x210102.
    const std::uint32_t pc = core_->get_pc() - (thumb ? 2 : 4);
    if (number != 0) {
        fail(exit_bad_system_call, fmt::format("unsupported SVC #{}", number), pc);
        return;
    }
    // In the ARM EABI the call number is in r7 and the SVC's own number is 0, the arguments start
    // at r0, and the result returns in r0.
    const std::uint32_t call = core_->get_reg(7);
    switch (call) {
    case sys_write: {
        const std::uint32_t fd = core_->get_reg(0);
        const std::uint32_t address = core_->get_reg(1);
        const std::uint32_t length = core_->get_reg(2);
        if (fd != 1 && fd != 2) {
            // Errors go back as Linux gives them, a negative code in r0: -9 reads as 0xFFFFFFF7.
            // The program carries on and may handle it.
            core_->set_reg(0, static_cast<std::uint32_t>(error_bad_file));
            return;
        }
        std::vector<std::uint8_t> bytes(length);
        if (!memory_->memory(process_->address_space_id()).read(address, bytes.data(), length)) {
            core_->set_reg(0, static_cast<std::uint32_t>(error_fault));
            return;
        }
        // Capture takes descriptor 1 only; descriptor 2 still reaches stderr. A quiet machine
        // drops both yet reports the full length below, so a replayed program sees the same
        // results as before.
        if (!quiet_ && fd == 1 && output_) {
            output_->append(bytes.begin(), bytes.end());
        } else if (!quiet_) {
            std::fwrite(bytes.data(), 1, bytes.size(), fd == 1 ? stdout : stderr);
        }
        core_->set_reg(0, length);
        return;
    }
    case sys_exit:
    case sys_exit_group:
        // Only the low byte survives, as in a Linux exit status: 256 becomes 0 and -1 becomes 255.
        exit_code_ = static_cast<int>(core_->get_reg(0) & 0xFF);
        finished_ = true;
        core_->stop();
        return;
    default:
        fail(exit_bad_system_call, fmt::format("unsupported system call {}", call), pc);
        return;
    }
}

bool bare_machine::on_exception(arm::exception_type kind, arm::vaddress address) {
    if (finished_ || fault_pending_) {
        core_->stop();
        return false;
    }
    switch (kind) {
    case arm::exception_type::read_fault:
    case arm::exception_type::write_fault:
        // Name the instruction once the core has stopped.
        fault_pending_ = true;
        // The faulting data address is known only here, so the text is built now and run() adds
        // the pc later.
        fault_message_ = fmt::format("access fault {} 0x{:08x}",
            kind == arm::exception_type::read_fault ? "reading" : "writing", address);
        core_->stop();
        return false;
    // For this and the kinds below, address is used as the pc of the instruction itself, so the
    // message can go out without waiting for the slice to end.
    case arm::exception_type::undefined_instruction:
        fail(exit_undefined_instruction, "undefined instruction", address);
        return false;
    case arm::exception_type::breakpoint:
        fail(exit_undefined_instruction, "breakpoint", address);
        return false;
    case arm::exception_type::unpredictable_instruction:
        fail(exit_undefined_instruction, "unpredictable instruction", address);
        return false;
    case arm::exception_type::unimplemented_behaviour:
        fail(exit_undefined_instruction, "instruction the backend does not implement", address);
        return false;
    default:
        fail(exit_undefined_instruction, "unknown CPU exception", address);
        return false;
    }
}

std::string bare_machine::describe_instruction(std::uint32_t pc, bool thumb) {
    std::uint8_t bytes[4] = {};
    const std::uint32_t size = thumb ? 2 : 4;
    // Reading through guest memory lets a jump to an unmapped address be reported as text instead
    // of touching host memory.
    if (!memory_->memory(process_->address_space_id()).read(pc, bytes, size)) {
        return "(unreadable)";
    }
    return disassembler_.disassemble(bytes, size, pc, thumb);
}

void bare_machine::fail(int exit_code, std::string message, std::uint32_t pc) {
    const bool thumb = core_->is_thumb();
    // Flushing first puts the program's own buffered output ahead of the message when both streams
    // share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "ulmaro-guest-run: %s at pc 0x%08x: %s\n", message.c_str(), pc,
        describe_instruction(pc, thumb).c_str());
    exit_code_ = exit_code;
    finished_ = true;
    core_->stop();
}

}  // namespace ulmaro::guest
