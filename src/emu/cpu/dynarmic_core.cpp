#include "cpu/dynarmic_core.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "common/log.h"
#include "cpu/interpreter_factory.h"

namespace ulmaro::arm {

namespace {

using Dynarmic::A32::CoprocReg;

// Each JIT reserves its own code cache; beyond this many address spaces the
// least recently used one is dropped and retranslated when it returns.
constexpr std::size_t max_address_spaces = 32;
constexpr std::size_t code_cache_size = 128 * 1024 * 1024;

constexpr std::uint64_t page_of(vaddress address) {
    return address & ~static_cast<vaddress>(dynarmic_core::page_mask);
}

template <typename T>
bool fits_in_page(vaddress address) {
    return (address & dynarmic_core::page_mask) + sizeof(T) <= dynarmic_core::page_mask + 1;
}

bool condition_passed(std::uint32_t cond, std::uint32_t cpsr) {
    const bool n = cpsr & (1u << 31), z = cpsr & (1u << 30), c = cpsr & (1u << 29), v = cpsr & (1u << 28);
    bool result;
    switch (cond >> 1) {
    case 0: result = z; break;
    case 1: result = c; break;
    case 2: result = n; break;
    case 3: result = v; break;
    case 4: result = c && !z; break;
    case 5: result = n == v; break;
    case 6: result = !z && n == v; break;
    default: return true;
    }
    return (cond & 1) ? !result : result;
}

// The most one entry into the JIT may run. Linked blocks check only their
// ticks, not a halt request, so a stop from another thread takes effect when
// the entry's ticks run out and the JIT returns to run, which enters it again
// until the budget is spent: at this size a stop waits well under a
// millisecond, and the entries cost nothing measurable.
constexpr std::uint64_t ticks_per_entry = 1u << 18;

// The JIT's return stack: eight predicted return targets, each a location
// descriptor that a return compares with its own and a code pointer it jumps
// to on a match, without checking ticks or halts. They live in the JIT's
// state, right after the registers that Jit::Regs() hands out (dynarmic
// 6.4.5's x64 A32JitState: the descriptors at 0x178, the code pointers at
// 0x1B8, reset to all ones and to null).
constexpr std::size_t return_stack_entries = 8;
constexpr std::size_t return_stack_offset = 0x178;
constexpr std::uint64_t no_return_target = ~std::uint64_t{0};

// The JIT's return stack descriptors, or null when the state of a fresh JIT
// does not hold them where expected (another build of the library), in which
// case the return stack must not be used: a stop could not make it miss.
std::uint64_t *return_stack_of(Dynarmic::A32::Jit &jit) {
    auto *state = reinterpret_cast<std::uint8_t *>(jit.Regs().data());
    auto *descriptors = reinterpret_cast<std::uint64_t *>(state + return_stack_offset);
    for (std::size_t i = 0; i < return_stack_entries; i++) {
        std::uint64_t code_pointer = 0;
        std::memcpy(&code_pointer, state + return_stack_offset + 8 * (return_stack_entries + i), 8);
        if (descriptors[i] != no_return_target || code_pointer != 0) {
            return nullptr;
        }
    }
    return descriptors;
}

// What the fetch gives the translator in place of a coprocessor access that
// nothing serves: UDF, which the JIT raises as an undefined instruction at
// its address, ending the block there.
constexpr std::uint32_t undefined_arm_word = 0xE7F000F0;
// The same in Thumb code: UDF #0, in place of the first halfword.
constexpr std::uint32_t undefined_thumb_halfword = 0xDE00;

// The longest block the JIT is given to translate, in instructions: its
// translation time grows faster than a block's length (16,384 Thumb zeros
// take about a minute as one block).
constexpr std::uint32_t max_block_instructions = 128;

// Whether the Thumb halfword starts a 32-bit instruction.
constexpr bool starts_thumb32(std::uint32_t halfword) {
    return (halfword >> 11) >= 0x1D;
}

exception_type map_exception(Dynarmic::A32::Exception exception) {
    switch (exception) {
    case Dynarmic::A32::Exception::UndefinedInstruction: return exception_type::undefined_instruction;
    case Dynarmic::A32::Exception::UnpredictableInstruction: return exception_type::unpredictable_instruction;
    case Dynarmic::A32::Exception::Breakpoint: return exception_type::breakpoint;
    default: return exception_type::unknown;
    }
}

}  // namespace

std::optional<dynarmic_core_cp15::Callback> dynarmic_core_cp15::CompileInternalOperation(bool, unsigned, CoprocReg,
    CoprocReg, CoprocReg, unsigned) {
    return core->unserved_coprocessor_call();
}

std::uint32_t *dynarmic_core_cp15::send_target(bool two, unsigned opc1, CoprocReg CRn, CoprocReg CRm, unsigned opc2) {
    if (two || opc1 != 0) {
        return nullptr;
    }
    if (CRn == CoprocReg::C7 && CRm == CoprocReg::C10 && opc2 == 4) {
        return &dsb_sink;
    }
    if (CRn == CoprocReg::C7 && CRm == CoprocReg::C10 && opc2 == 5) {
        return &dmb_sink;
    }
    if (CRn == CoprocReg::C7 && CRm == CoprocReg::C5 && opc2 == 4) {
        return &isb_sink;
    }
    // User code may set its own thread id (the interpreters serve it too).
    if (CRn == CoprocReg::C13 && CRm == CoprocReg::C0 && opc2 == 2) {
        return &user_thread_id_rw;
    }
    return nullptr;
}

std::uint32_t *dynarmic_core_cp15::get_source(bool two, unsigned opc1, CoprocReg CRn, CoprocReg CRm, unsigned opc2) {
    if (opc1 == 0 && CRn == CoprocReg::C13 && CRm == CoprocReg::C0) {
        if (opc2 == 2) {
            return &user_thread_id_rw;
        }
        if (opc2 == 3 && !two) {
            return &user_thread_id_ro;
        }
    }
    return nullptr;
}

dynarmic_core_cp15::CallbackOrAccessOneWord dynarmic_core_cp15::CompileSendOneWord(bool two, unsigned opc1,
    CoprocReg CRn, CoprocReg CRm, unsigned opc2) {
    if (std::uint32_t *target = send_target(two, opc1, CRn, CRm, opc2)) {
        return target;
    }
    return core->unserved_coprocessor_call();
}

dynarmic_core_cp15::CallbackOrAccessTwoWords dynarmic_core_cp15::CompileSendTwoWords(bool, unsigned, CoprocReg) {
    return core->unserved_coprocessor_call();
}

dynarmic_core_cp15::CallbackOrAccessOneWord dynarmic_core_cp15::CompileGetOneWord(bool two, unsigned opc1,
    CoprocReg CRn, CoprocReg CRm, unsigned opc2) {
    if (std::uint32_t *source = get_source(two, opc1, CRn, CRm, opc2)) {
        return source;
    }
    return core->unserved_coprocessor_call();
}

dynarmic_core_cp15::CallbackOrAccessTwoWords dynarmic_core_cp15::CompileGetTwoWords(bool, unsigned, CoprocReg) {
    return core->unserved_coprocessor_call();
}

std::optional<dynarmic_core_cp15::Callback> dynarmic_core_cp15::CompileLoadWords(bool, bool, CoprocReg,
    std::optional<std::uint8_t>) {
    return core->unserved_coprocessor_call();
}

std::optional<dynarmic_core_cp15::Callback> dynarmic_core_cp15::CompileStoreWords(bool, bool, CoprocReg,
    std::optional<std::uint8_t>) {
    return core->unserved_coprocessor_call();
}

std::optional<dynarmic_absent_coprocessor::Callback> dynarmic_absent_coprocessor::CompileInternalOperation(bool,
    unsigned, CoprocReg, CoprocReg, CoprocReg, unsigned) {
    return core->unserved_coprocessor_call();
}

dynarmic_absent_coprocessor::CallbackOrAccessOneWord dynarmic_absent_coprocessor::CompileSendOneWord(bool, unsigned,
    CoprocReg, CoprocReg, unsigned) {
    return core->unserved_coprocessor_call();
}

dynarmic_absent_coprocessor::CallbackOrAccessTwoWords dynarmic_absent_coprocessor::CompileSendTwoWords(bool, unsigned,
    CoprocReg) {
    return core->unserved_coprocessor_call();
}

dynarmic_absent_coprocessor::CallbackOrAccessOneWord dynarmic_absent_coprocessor::CompileGetOneWord(bool, unsigned,
    CoprocReg, CoprocReg, unsigned) {
    return core->unserved_coprocessor_call();
}

dynarmic_absent_coprocessor::CallbackOrAccessTwoWords dynarmic_absent_coprocessor::CompileGetTwoWords(bool, unsigned,
    CoprocReg) {
    return core->unserved_coprocessor_call();
}

std::optional<dynarmic_absent_coprocessor::Callback> dynarmic_absent_coprocessor::CompileLoadWords(bool, bool,
    CoprocReg, std::optional<std::uint8_t>) {
    return core->unserved_coprocessor_call();
}

std::optional<dynarmic_absent_coprocessor::Callback> dynarmic_absent_coprocessor::CompileStoreWords(bool, bool,
    CoprocReg, std::optional<std::uint8_t>) {
    return core->unserved_coprocessor_call();
}

dynarmic_core_callback::dynarmic_core_callback(std::shared_ptr<dynarmic_core_cp15> cp15, dynarmic_core *parent)
    : cp15(std::move(cp15)), parent(parent) {}

template <typename T, typename Callback>
T dynarmic_core_callback::read(Dynarmic::A32::VAddr vaddr, const Callback &callback) {
    parent->callback_accesses++;
    const jit_tlb_entry &entry = parent->tlb_entry(vaddr);
    if (entry.read_tag == page_of(vaddr) && fits_in_page<T>(vaddr)) {
        T value;
        std::memcpy(&value, entry.host_base + (vaddr & dynarmic_core::page_mask), sizeof(T));
        return value;
    }
    T value = 0;
    if (callback(vaddr, &value)) {
        return value;
    }
    if (parent->exception_callback(exception_type::read_fault, vaddr)) {
        callback(vaddr, &value);
    } else {
        parent->abort_memory_access();
    }
    return value;
}

template <typename T, typename Callback>
void dynarmic_core_callback::write(Dynarmic::A32::VAddr vaddr, T value, const Callback &callback) {
    parent->callback_accesses++;
    const jit_tlb_entry &entry = parent->tlb_entry(vaddr);
    if (entry.write_tag == page_of(vaddr) && fits_in_page<T>(vaddr)) {
        std::memcpy(entry.host_base + (vaddr & dynarmic_core::page_mask), &value, sizeof(T));
        return;
    }
    if (callback(vaddr, &value)) {
        return;
    }
    if (parent->exception_callback(exception_type::write_fault, vaddr)) {
        callback(vaddr, &value);
    } else {
        parent->abort_memory_access();
    }
}

std::optional<std::uint32_t> dynarmic_core_callback::MemoryReadCode(Dynarmic::A32::VAddr vaddr) {
    // No word makes the JIT end the block before the instruction and raise
    // NoExecuteFault if it is reached: a fetch that fails is reported then
    // (ExceptionRaised), not when the block is translated.
    std::uint32_t word = 0;
    if (!parent->peek_code(vaddr, word)) {
        auto &unfetched = parent->unfetched;
        if (std::find(unfetched.begin(), unfetched.end(), vaddr) == unfetched.end()) {
            unfetched.push_back(vaddr);
        }
        return std::nullopt;
    }
    // The code is translated in the state and from the PC the JIT is
    // dispatching. An unserved coprocessor access becomes UDF: the JIT stops
    // on it as on an undefined instruction (ExceptionRaised applies an ARM
    // access's condition). Left as it is, the JIT ends the process, or its
    // translator does on some encodings (a Thumb LDC writing back to the PC).
    if (!parent->is_thumb()) {
        // Long straight runs are cut into blocks of a bounded length.
        if (vaddr - parent->get_pc() == 4 * max_block_instructions) {
            return std::nullopt;
        }
        return parent->unserved_coprocessor_access(word) ? undefined_arm_word : word;
    }
    return parent->thumb_code_to_translate(vaddr, word);
}

std::uint8_t dynarmic_core_callback::MemoryRead8(Dynarmic::A32::VAddr vaddr) {
    return read<std::uint8_t>(vaddr, parent->read_8_callback);
}

std::uint16_t dynarmic_core_callback::MemoryRead16(Dynarmic::A32::VAddr vaddr) {
    return read<std::uint16_t>(vaddr, parent->read_16_callback);
}

std::uint32_t dynarmic_core_callback::MemoryRead32(Dynarmic::A32::VAddr vaddr) {
    return read<std::uint32_t>(vaddr, parent->read_32_callback);
}

std::uint64_t dynarmic_core_callback::MemoryRead64(Dynarmic::A32::VAddr vaddr) {
    return read<std::uint64_t>(vaddr, parent->read_64_callback);
}

void dynarmic_core_callback::MemoryWrite8(Dynarmic::A32::VAddr vaddr, std::uint8_t value) {
    write(vaddr, value, parent->write_8_callback);
}

void dynarmic_core_callback::MemoryWrite16(Dynarmic::A32::VAddr vaddr, std::uint16_t value) {
    write(vaddr, value, parent->write_16_callback);
}

void dynarmic_core_callback::MemoryWrite32(Dynarmic::A32::VAddr vaddr, std::uint32_t value) {
    write(vaddr, value, parent->write_32_callback);
}

void dynarmic_core_callback::MemoryWrite64(Dynarmic::A32::VAddr vaddr, std::uint64_t value) {
    write(vaddr, value, parent->write_64_callback);
}

bool dynarmic_core_callback::MemoryWriteExclusive8(Dynarmic::A32::VAddr vaddr, std::uint8_t value,
    std::uint8_t expected) {
    return parent->exclusive_write_8_callback(vaddr, value, expected) > 0;
}

bool dynarmic_core_callback::MemoryWriteExclusive16(Dynarmic::A32::VAddr vaddr, std::uint16_t value,
    std::uint16_t expected) {
    return parent->exclusive_write_16_callback(vaddr, value, expected) > 0;
}

bool dynarmic_core_callback::MemoryWriteExclusive32(Dynarmic::A32::VAddr vaddr, std::uint32_t value,
    std::uint32_t expected) {
    return parent->exclusive_write_32_callback(vaddr, value, expected) > 0;
}

bool dynarmic_core_callback::MemoryWriteExclusive64(Dynarmic::A32::VAddr vaddr, std::uint64_t value,
    std::uint64_t expected) {
    return parent->exclusive_write_64_callback(vaddr, value, expected) > 0;
}

bool dynarmic_core_callback::IsReadOnlyMemory(Dynarmic::A32::VAddr vaddr) {
    // A page the memory system mapped readable but not writable (code,
    // constant data) holds constants: loads from it may fold at translation.
    // Changing such a page discards its translations (clear_icache_range).
    const jit_tlb_entry &entry = parent->tlb_entry(vaddr);
    return entry.host_base && entry.read_tag == page_of(vaddr) && entry.write_tag == jit_tlb_entry::no_tag;
}

void dynarmic_core_callback::InterpreterFallback(Dynarmic::A32::VAddr pc, std::size_t num_instructions) {
    core *fallback = parent->fallback_core.get();
    if (!fallback) {
        LOG_ERROR(cpu, "No interpreter core for the instruction at 0x{:X}; the recompiler stops", pc);
        parent->exception_callback(exception_type::unimplemented_behaviour, pc);
        parent->stop();
        return;
    }
    // The memory system installs new callbacks whenever it is rebuilt, so the
    // fallback core gets the current ones every time.
    fallback->read_8_callback = parent->read_8_callback;
    fallback->write_8_callback = parent->write_8_callback;
    fallback->read_16_callback = parent->read_16_callback;
    fallback->write_16_callback = parent->write_16_callback;
    fallback->read_32_callback = parent->read_32_callback;
    fallback->write_32_callback = parent->write_32_callback;
    fallback->read_64_callback = parent->read_64_callback;
    fallback->write_64_callback = parent->write_64_callback;
    fallback->read_code_callback = parent->read_code_callback;
    fallback->exclusive_write_8_callback = parent->exclusive_write_8_callback;
    fallback->exclusive_write_16_callback = parent->exclusive_write_16_callback;
    fallback->exclusive_write_32_callback = parent->exclusive_write_32_callback;
    fallback->exclusive_write_64_callback = parent->exclusive_write_64_callback;
    fallback->exception_callback = parent->exception_callback;

    parent->save_context(context_buffer);
    fallback->load_context(context_buffer);
    fallback->run(static_cast<std::uint32_t>(num_instructions));
    fallback->save_context(context_buffer);
    parent->load_context(context_buffer);
    fallback_ticks += num_instructions;
}

void dynarmic_core_callback::CallSVC(std::uint32_t swi) {
    parent->svc_callback(swi);
}

void dynarmic_core_callback::ExceptionRaised(Dynarmic::A32::VAddr pc, Dynarmic::A32::Exception exception) {
    std::uint32_t word = 0;
    if (exception == Dynarmic::A32::Exception::NoExecuteFault) {
        // A block cut short goes on here. Code that could not be fetched when
        // its block was translated faults now that it is reached; when it can
        // be read by now, or the kernel makes it readable, the block is
        // translated again.
        auto &unfetched = parent->unfetched;
        const auto first = std::remove_if(unfetched.begin(), unfetched.end(),
            [pc](vaddress a) { return a - (pc & ~3u) < 8; });
        const bool fetch_failed = first != unfetched.end();
        unfetched.erase(first, unfetched.end());
        if (!fetch_failed) {
            parent->set_pc(pc);
        } else if (parent->instruction_readable(pc) || parent->exception_callback(exception_type::read_fault, pc)) {
            parent->jit().InvalidateCacheRange(pc, 4);
            parent->set_pc(pc);
        }
        return;
    }
    if (exception == Dynarmic::A32::Exception::UndefinedInstruction && !parent->is_thumb() &&
        parent->peek_code(pc, word)) {
        // The UDF that stands for a coprocessor access is undefined only when
        // the access's condition passes; the JIT has already moved past it.
        if (parent->unserved_coprocessor_access(word) && !condition_passed(word >> 28, parent->get_cpsr())) {
            return;
        }
        if (run_unprivileged_access(word)) {
            return;
        }
    }
    parent->exception_callback(map_exception(exception), pc);
}

bool dynarmic_core_callback::run_unprivileged_access(std::uint32_t word) {
    // The JIT does not translate LDRT, STRT, LDRBT and STRBT. Guest code runs
    // in user mode, where they are post-indexed LDR, STR, LDRB and STRB.
    const bool register_offset = word & (1u << 25);
    if ((word & 0x0D200000) != 0x04200000 || (register_offset && (word & 0x10)) || (word >> 28) == 0xF) {
        return false;
    }
    const std::uint32_t rn = (word >> 16) & 0xF, rt = (word >> 12) & 0xF, rm = word & 0xF;
    if (rn == 15 || rt == 15 || rn == rt || (register_offset && rm == 15)) {
        return false;
    }
    if (!condition_passed(word >> 28, parent->get_cpsr())) {
        return true;
    }
    std::uint32_t offset = word & 0xFFF;
    if (register_offset) {
        const std::uint32_t value = parent->get_reg(static_cast<int>(rm));
        const std::uint32_t amount = (word >> 7) & 0x1F;
        const bool carry = parent->get_cpsr() & (1u << 29);
        switch ((word >> 5) & 3) {
        case 0: offset = value << amount; break;
        case 1: offset = amount ? value >> amount : 0; break;
        case 2: offset = static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> (amount ? amount : 31)); break;
        default: offset = amount ? (value >> amount) | (value << (32 - amount)) : (value >> 1) | (carry ? 0x80000000u : 0); break;
        }
    }
    const bool up = word & (1u << 23), byte = word & (1u << 22), load = word & (1u << 20);
    const std::uint32_t address = parent->get_reg(static_cast<int>(rn));
    const std::uint32_t value = parent->get_reg(static_cast<int>(rt));
    std::uint32_t loaded = 0;
    if (load) {
        loaded = byte ? MemoryRead8(address) : MemoryRead32(address);
    } else if (byte) {
        MemoryWrite8(address, static_cast<std::uint8_t>(value));
    } else {
        MemoryWrite32(address, value);
    }
    parent->set_reg(static_cast<int>(rn), up ? address + offset : address - offset);
    if (load) {
        parent->set_reg(static_cast<int>(rt), loaded);
    }
    return true;
}

void dynarmic_core_callback::AddTicks(std::uint64_t ticks) {
    parent->executed_ticks += ticks > fallback_ticks ? ticks - fallback_ticks : 0;
    fallback_ticks = 0;
}

std::uint64_t dynarmic_core_callback::GetTicksRemaining() {
    const std::uint64_t budget = parent->ticks_to_run.load(std::memory_order_relaxed);
    if (parent->executed_ticks >= budget) {
        return 0;
    }
    return std::min(budget - parent->executed_ticks, ticks_per_entry);
}

dynarmic_core::dynarmic_core(dynarmic_exclusive_monitor *monitor)
    : monitor(monitor), cp15(std::make_shared<dynarmic_core_cp15>(this)),
      absent_coprocessor(std::make_shared<dynarmic_absent_coprocessor>(this)),
      callbacks(std::make_unique<dynarmic_core_callback>(cp15, this)),
      fallback_core(make_dyncom_core(monitor, static_cast<int>(page_bits))) {}

bool dynarmic_core::peek_code(vaddress address, std::uint32_t &word) {
    const jit_tlb_entry &entry = tlb_entry(address);
    if (entry.exec_tag == page_of(address)) {
        std::memcpy(&word, entry.host_base + (address & page_mask), sizeof(word));
        return true;
    }
    return read_code_callback(address, &word);
}

bool dynarmic_core::unserved_coprocessor_access(std::uint32_t w) {
    const bool operation_or_register = ((w >> 24) & 0xF) == 0xE;  // CDP, MCR, MRC
    const bool transfer = ((w >> 25) & 7) == 6;                   // LDC, STC, MCRR, MRRC
    if (!operation_or_register && !transfer) {
        return false;
    }
    const std::uint32_t coprocessor = (w >> 8) & 0xF;
    const bool two = (w >> 28) == 0xF;
    if ((coprocessor == 10 || coprocessor == 11) && !two) {
        return false;  // the VFP, which the JIT translates itself
    }
    if (coprocessor != 15 || transfer || !(w & 0x10)) {
        return true;
    }
    using Dynarmic::A32::CoprocReg;
    const auto crn = static_cast<CoprocReg>((w >> 16) & 0xF), crm = static_cast<CoprocReg>(w & 0xF);
    const unsigned opc1 = (w >> 21) & 7, opc2 = (w >> 5) & 7;
    return (w & (1u << 20)) ? !cp15->get_source(two, opc1, crn, crm, opc2)
                            : !cp15->send_target(two, opc1, crn, crm, opc2);
}

std::optional<std::uint32_t> dynarmic_core::thumb_code_to_translate(vaddress address, std::uint32_t word) {
    // Which halfwords start instructions follows from where the block starts,
    // the PC the JIT is dispatching. The walk over the block goes forward as
    // its words are read, notes the unserved accesses it passes, and where
    // the block is cut: at the first instruction starting a word (so no
    // earlier one reads it) after max_block_instructions.
    const vaddress block = get_pc();
    if (block != thumb_walk.block) {
        forget_thumb_walk();
        thumb_walk.block = block;
        thumb_walk.at = block;
    }
    auto halfword_at = [&](vaddress at, std::uint32_t &halfword) {
        std::uint32_t w = 0;
        if (!peek_code(at & ~3u, w)) {
            return false;
        }
        halfword = (at & 2) ? w >> 16 : w & 0xFFFF;
        return true;
    };
    while (thumb_walk.at < address + 4 && thumb_walk.cut == 0xFFFFFFFF) {
        if (thumb_walk.count >= max_block_instructions && (thumb_walk.at & 2) == 0) {
            thumb_walk.cut = thumb_walk.at;
            break;
        }
        std::uint32_t first = 0, second = 0;
        if (!halfword_at(thumb_walk.at, first)) {
            break;
        }
        thumb_walk.count++;
        if (!starts_thumb32(first)) {
            thumb_walk.at += 2;
            continue;
        }
        if (halfword_at(thumb_walk.at + 2, second) && unserved_coprocessor_access(first << 16 | second)) {
            thumb_walk.unserved.push_back(thumb_walk.at);
        }
        thumb_walk.at += 4;
    }
    if (address == thumb_walk.cut) {
        return std::nullopt;
    }
    for (const vaddress start : thumb_walk.unserved) {
        if ((start & ~3u) == address) {
            const std::uint32_t shift = (start & 2) * 8;
            word = (word & ~(0xFFFFu << shift)) | undefined_thumb_halfword << shift;
        }
    }
    return word;
}

bool dynarmic_core::instruction_readable(vaddress pc) {
    std::uint32_t word = 0;
    if (!peek_code(pc & ~3u, word)) {
        return false;
    }
    const std::uint32_t first = (pc & 2) ? word >> 16 : word & 0xFFFF;
    return !is_thumb() || !starts_thumb32(first) || (pc & 2) == 0 || peek_code(pc + 2, word);
}

void dynarmic_core::forget_thumb_walk() {
    thumb_walk.block = 0xFFFFFFFF;
    thumb_walk.cut = 0xFFFFFFFF;
    thumb_walk.count = 0;
    thumb_walk.unserved.clear();
}

Dynarmic::A32::Coprocessor::Callback dynarmic_core::unserved_coprocessor_call() {
    // The fetch keeps unserved accesses from the translator, so nothing
    // compiles this; should it, the access is undefined at the JIT's PC
    // rather than the end of the process.
    auto report = [](void *core, std::uint32_t, std::uint32_t) -> std::uint64_t {
        auto *self = static_cast<dynarmic_core *>(core);
        self->exception_callback(exception_type::undefined_instruction, self->get_pc());
        return 0;
    };
    return {report, this};
}

dynarmic_core::~dynarmic_core() {
    fallback_core.reset();
    spaces.clear();
    callbacks.reset();
}

dynarmic_core::address_space_jit &dynarmic_core::make_space(std::int32_t asid, host_page_table *table,
    std::uint8_t *fastmem) {
    if (spaces.size() >= max_address_spaces) {
        auto victim = std::min_element(spaces.begin(), spaces.end(), [&](const auto &a, const auto &b) {
            return a->last_use < b->last_use;
        });
        if (victim->get() != current && !(*victim)->jit->IsExecuting()) {
            spaces.erase(victim);
        }
    }
    auto space = std::make_unique<address_space_jit>();
    space->asid = asid;
    space->table = table;
    space->fastmem = fastmem;
    space->last_use = ++use_clock;

    Dynarmic::A32::UserConfig config;
    config.callbacks = callbacks.get();
    config.processor_id = 0;
    config.global_monitor = &monitor->monitor;
    config.arch_version = Dynarmic::A32::ArchVersion::v6T2;
    // Jumps through the fast dispatch table go from block to block without
    // checking ticks or halts, and nothing outside the JIT can make them miss,
    // so a loop made only of register jumps would never end its run: without
    // the table they pass through the dispatcher, which checks both. Returns
    // that the return stack predicts skip the checks too, but a halt makes the
    // stack miss (halt), and a miss goes to the dispatcher: a stop ends even a
    // loop made only of predicted returns. Such a loop (the stack filled with
    // one return address whose code returns to itself, with no call, branch
    // or failed condition on the way) is the one code that can outrun its
    // budget, until a stop; calls refill the stack only from blocks that
    // check their ticks.
    config.optimizations = Dynarmic::all_safe_optimizations & ~Dynarmic::OptimizationFlag::FastDispatch;
    if (!return_stack_usable) {
        config.optimizations &= ~Dynarmic::OptimizationFlag::ReturnStackBuffer;
    }
    config.unsafe_optimizations = false;
    config.page_table = table;
    config.fastmem_pointer = fastmem;
    config.recompile_on_fastmem_failure = true;
    // An unaligned access that straddles two guest pages must not read past
    // the first page's host memory.
    config.detect_misaligned_access_via_page_table = 16 | 32 | 64;
    config.only_detect_misalignment_via_page_table_on_page_boundary = true;
    // The JIT translates the VFP's instructions itself; a slot it asks that
    // has no coprocessor would end the process.
    config.coprocessors.fill(absent_coprocessor);
    config.coprocessors[15] = cp15;
    config.define_unpredictable_behaviour = true;
    config.hook_hint_instructions = false;
    config.hook_isb = false;
    config.enable_cycle_counting = true;
    // Checking for a halt after every access lets a failed access stop the
    // block on its own instruction, but it also turns off the elimination of
    // redundant register loads and stores, which costs about 30% of the
    // speed of integer code; it is only on when asked for.
    config.check_halt_on_memory_access = precise_memory_faults;
    config.code_cache_size = code_cache_size;
    space->jit = std::make_unique<Dynarmic::A32::Jit>(config);
    if (return_stack_usable) {
        space->return_stack = return_stack_of(*space->jit);
        if (!space->return_stack) {
            LOG_WARN(cpu, "The recompiler's return stack is not where this core expects it; it runs without one");
            return_stack_usable = false;
            config.optimizations &= ~Dynarmic::OptimizationFlag::ReturnStackBuffer;
            space->jit = std::make_unique<Dynarmic::A32::Jit>(config);
        }
    }

    spaces.push_back(std::move(space));
    return *spaces.back();
}

void dynarmic_core::set_asid(std::uint32_t asid) {
    switching = true;
    forget_thumb_walk();
    if (!page_table_callback) {
        return;
    }
    const auto id = static_cast<std::int32_t>(asid);
    host_page_table *table = page_table_callback(id);
    // With a view, generated code reaches memory directly; an access that
    // faults there is retranslated to use the page table and the callbacks.
    std::uint8_t *fastmem = host_view_callback ? host_view_callback(id) : nullptr;
    address_space_jit *next = nullptr;
    for (auto &space : spaces) {
        if (space->asid == id && space->table == table && space->fastmem == fastmem) {
            next = space.get();
            break;
        }
    }
    if (next && next == current) {
        current->last_use = ++use_clock;
        return;
    }
    address_space_jit *previous = current;
    if (!next) {
        next = &make_space(id, table, fastmem);
    }
    // make_space may have dropped an old space, but never the current one.
    next->last_use = ++use_clock;
    if (previous) {
        next->jit->Regs() = previous->jit->Regs();
        next->jit->ExtRegs() = previous->jit->ExtRegs();
        next->jit->SetCpsr(previous->jit->Cpsr());
        next->jit->SetFpscr(previous->jit->Fpscr());
        if (previous->jit->IsExecuting()) {
            halt(*previous, Dynarmic::HaltReason::UserDefined1);
        }
    }
    current = next;
}

namespace {

// The halt a step over asks for: the JIT leaves the code it runs, and the run steps.
constexpr Dynarmic::HaltReason step_over_halt = Dynarmic::HaltReason::UserDefined2;

}  // namespace

void dynarmic_core::run(std::uint32_t budget) {
    switching = false;
    executed_ticks = 0;
    ticks_to_run.store(budget, std::memory_order_relaxed);
    // A stop that came after the last run returned is for that run (as in
    // the interpreters, where run sets the budget anew).
    jit().ClearHalt(Dynarmic::HaltReason::UserDefined1 | step_over_halt);
    running = true;
    // A halt (a stop, a fault in precise mode, a switch of address space in
    // a callback) ends the run; an entry that ran out of ticks, or returned
    // to have code invalidated, is followed by the next.
    for (;;) {
        Dynarmic::HaltReason reason = jit().Run() & ~Dynarmic::HaltReason::CacheInvalidation;
        if (step_over) {
            const step_over_hook hook = std::exchange(step_over, nullptr);
            reason = reason & ~step_over_halt;
            // Stopped since the request: the step is left to whoever stopped the core.
            if (reason != Dynarmic::HaltReason{} || ticks_to_run.load(std::memory_order_relaxed) == 0) {
                break;
            }
            // The step runs a translation of its own, of the code as it is now; the run's
            // translations stay as they were. It counts its instruction into the run's ticks.
            // A breakpoint the step meets is not stepped over within it.
            running = false;
            reason = jit().Step() & ~(Dynarmic::HaltReason::Step | Dynarmic::HaltReason::CacheInvalidation);
            running = true;
            hook(step_over_context);
        }
        if (reason != Dynarmic::HaltReason{} || executed_ticks >= ticks_to_run.load(std::memory_order_relaxed)) {
            break;
        }
    }
    running = false;
    step_over = nullptr;
}

bool dynarmic_core::request_step_over(step_over_hook hook, void *context) {
    if (!running || !current || !hook) {
        return false;
    }
    step_over = hook;
    step_over_context = context;
    halt(*current, step_over_halt);
    return true;
}

void dynarmic_core::stop() {
    ticks_to_run.store(0, std::memory_order_relaxed);
    // From another thread there may be no JIT yet, and none must be built there.
    if (address_space_jit *space = current) {
        halt(*space, Dynarmic::HaltReason::UserDefined1);
    }
}

void dynarmic_core::step() {
    switching = false;
    jit().ClearHalt(Dynarmic::HaltReason::UserDefined1);
    jit().Step();
}

Dynarmic::A32::Jit &dynarmic_core::jit() {
    // Building a JIT costs milliseconds, so the one for registers set before
    // any address space is chosen is only made when something needs it.
    if (!current) {
        current = &make_space(0, nullptr, nullptr);
    }
    return *current->jit;
}

jit_tlb_entry &dynarmic_core::tlb_entry(vaddress address) {
    if (!current) {
        jit();
    }
    return current->tlb[(address >> page_bits) & (jit_tlb_size - 1)];
}

void dynarmic_core::set_precise_memory_faults(bool on) {
    if (on == precise_memory_faults) {
        return;
    }
    // The setting is part of each JIT's configuration: rebuild them all,
    // keeping the registers of the current one.
    register_context ctx;
    save_context(ctx);
    const std::int32_t asid = current ? current->asid : 0;
    const bool had_space = current && (current->table || current->fastmem);
    current = nullptr;
    spaces.clear();
    precise_memory_faults = on;
    if (had_space) {
        set_asid(static_cast<std::uint32_t>(asid));
    }
    load_context(ctx);
}

void dynarmic_core::abort_memory_access() {
    jit();
    halt(*current, Dynarmic::HaltReason::MemoryAbort);
}

void dynarmic_core::halt(address_space_jit &space, Dynarmic::HaltReason reason) {
    space.jit->HaltExecution(reason);
    // The JIT checks a halt only in its dispatcher and after some blocks;
    // returns the stack predicts never get there, so the stack is emptied
    // (as the JIT empties it itself): the next return misses and goes to the
    // dispatcher. The JIT may be running on another thread, which reads the
    // descriptors and writes them only in a call's block, which checks its
    // ticks.
    if (space.return_stack) {
        for (std::size_t i = 0; i < return_stack_entries; i++) {
            std::atomic_ref<std::uint64_t>(space.return_stack[i]).store(no_return_target, std::memory_order_relaxed);
        }
    }
}

std::uint32_t dynarmic_core::get_reg(int index) { return jit().Regs()[index]; }
std::uint32_t dynarmic_core::get_sp() { return jit().Regs()[13]; }
std::uint32_t dynarmic_core::get_pc() { return jit().Regs()[15]; }
std::uint32_t dynarmic_core::get_lr() { return jit().Regs()[14]; }
std::uint32_t dynarmic_core::get_vfp(int index) { return jit().ExtRegs()[index]; }
void dynarmic_core::set_reg(int index, std::uint32_t value) { jit().Regs()[index] = value; }
void dynarmic_core::set_sp(std::uint32_t value) { jit().Regs()[13] = value; }
void dynarmic_core::set_pc(std::uint32_t value) { jit().Regs()[15] = value; }
void dynarmic_core::set_lr(std::uint32_t value) { jit().Regs()[14] = value; }
void dynarmic_core::set_vfp(int index, std::uint32_t value) { jit().ExtRegs()[index] = value; }
std::uint32_t dynarmic_core::get_cpsr() { return jit().Cpsr(); }
void dynarmic_core::set_cpsr(std::uint32_t value) { jit().SetCpsr(value); }
std::uint32_t dynarmic_core::get_fpscr() { return jit().Fpscr(); }
void dynarmic_core::set_fpscr(std::uint32_t value) { jit().SetFpscr(value); }
bool dynarmic_core::is_thumb() { return (get_cpsr() & 0x20) != 0; }

void dynarmic_core::save_context(register_context &ctx) {
    // The JIT's register accessors are calls into the library: each is asked once.
    Dynarmic::A32::Jit &j = jit();
    ctx.cpsr = j.Cpsr();
    ctx.fpscr = j.Fpscr();
    const std::array<std::uint32_t, 16> &regs = j.Regs();
    std::copy(regs.begin(), regs.end(), ctx.gpr.begin());
    const std::array<std::uint32_t, 64> &ext = j.ExtRegs();
    std::copy(ext.begin(), ext.end(), ctx.vfp.begin());
    ctx.user_thread_id = cp15->user_thread_id_rw;
}

void dynarmic_core::load_context(const register_context &ctx) {
    Dynarmic::A32::Jit &j = jit();
    std::copy(ctx.gpr.begin(), ctx.gpr.end(), j.Regs().begin());
    std::copy(ctx.vfp.begin(), ctx.vfp.end(), j.ExtRegs().begin());
    j.SetCpsr(ctx.cpsr);
    j.SetFpscr(ctx.fpscr);
    cp15->user_thread_id_rw = ctx.user_thread_id;
}

void dynarmic_core::map_page(vaddress page_address, std::uint8_t *host_pointer, std::uint32_t permission) {
    jit_tlb_entry &entry = tlb_entry(page_address);
    if (!entry.host_base) {
        current->tlb_filled.filled((page_address >> page_bits) & (jit_tlb_size - 1));
    }
    const std::uint64_t page = page_of(page_address);
    entry.host_base = host_pointer - (page_address & page_mask);
    entry.read_tag = page;
    entry.write_tag = jit_tlb_entry::no_tag;
    entry.exec_tag = jit_tlb_entry::no_tag;
    switch (permission) {
    case permission_read | permission_write:
        entry.write_tag = page;
        break;
    case permission_read | permission_execute:
        entry.exec_tag = page;
        break;
    case permission_read | permission_write | permission_execute:
        entry.write_tag = page;
        entry.exec_tag = page;
        break;
    default:
        break;
    }
}

void dynarmic_core::unmap_page(vaddress address) {
    // Pages may be unmapped from any address space while another is current.
    const std::uint64_t page = page_of(address);
    for (auto &space : spaces) {
        jit_tlb_entry &entry = space->tlb[(address >> page_bits) & (jit_tlb_size - 1)];
        if (entry.read_tag == page || entry.write_tag == page || entry.exec_tag == page) {
            entry = jit_tlb_entry{};
        }
    }
}

void dynarmic_core::flush_tlb() {
    // Each address space has its own TLB, and pages unmapped while another
    // space is current leave every one of them (unmap_page), so only the
    // current space's needs emptying: the one the switch sequence enters.
    if (current) {
        current->tlb_filled.empty([this](std::uint32_t slot) { current->tlb[slot] = jit_tlb_entry{}; });
    }
}

void dynarmic_core::clear_icache() {
    // Each address space keeps its own translations, so the switch sequence's
    // clearing has nothing to drop (see arm_interface.h).
    if (switching) {
        return;
    }
    forget_thumb_walk();
    for (auto &space : spaces) {
        space->jit->ClearCache();
    }
}

void dynarmic_core::address_space_released(std::uint32_t asid) {
    // The JIT is kept, empty, for the next address space that gets the id and
    // with it the same page table and view: building one costs milliseconds.
    forget_thumb_walk();
    for (auto &space : spaces) {
        if (space->asid == static_cast<std::int32_t>(asid)) {
            space->jit->ClearCache();
            space->tlb_filled.empty([&](std::uint32_t slot) { space->tlb[slot] = jit_tlb_entry{}; });
        }
    }
}

void dynarmic_core::clear_icache_range(vaddress start, std::uint32_t size) {
    forget_thumb_walk();
    for (auto &space : spaces) {
        space->jit->InvalidateCacheRange(start, size);
    }
}

}  // namespace ulmaro::arm
