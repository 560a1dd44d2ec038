#pragma once

// The recompiler backend: guest code runs on dynarmic's A32 JIT. Every guest
// address space gets its own JIT instance, fed by that space's flat page
// table, so switching address spaces keeps the translated code of each.
// Pages absent from the page table (absent, read-only or write-trapping) go
// through a small software TLB and then the memory callbacks.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <dynarmic/interface/A32/a32.h>
#include <dynarmic/interface/A32/config.h>
#include <dynarmic/interface/A32/coprocessor.h>

#include "cpu/arm_interface.h"
#include "cpu/dynarmic_exclusive_monitor.h"
#include "cpu/tlb_fill_list.h"

namespace ulmaro::arm {

struct jit_tlb_entry {
    static constexpr std::uint64_t no_tag = ~std::uint64_t{0};
    std::uint64_t read_tag = no_tag;
    std::uint64_t write_tag = no_tag;
    std::uint64_t exec_tag = no_tag;
    std::uint8_t *host_base = nullptr;
};

inline constexpr std::size_t jit_tlb_size = 512;
using jit_tlb = std::array<jit_tlb_entry, jit_tlb_size>;

class dynarmic_core;

// CP15 as user code sees it: the two thread-id registers and the barrier
// operations of c7. Every access it does not serve compiles to a call that
// reports an undefined instruction (left unanswered, the JIT would end the
// process).
class dynarmic_core_cp15 final : public Dynarmic::A32::Coprocessor {
public:
    using CoprocReg = Dynarmic::A32::CoprocReg;

    explicit dynarmic_core_cp15(dynarmic_core *core) : core(core) {}

    std::optional<Callback> CompileInternalOperation(bool two, unsigned opc1, CoprocReg CRd, CoprocReg CRn,
        CoprocReg CRm, unsigned opc2) override;
    CallbackOrAccessOneWord CompileSendOneWord(bool two, unsigned opc1, CoprocReg CRn, CoprocReg CRm,
        unsigned opc2) override;
    CallbackOrAccessTwoWords CompileSendTwoWords(bool two, unsigned opc, CoprocReg CRm) override;
    CallbackOrAccessOneWord CompileGetOneWord(bool two, unsigned opc1, CoprocReg CRn, CoprocReg CRm,
        unsigned opc2) override;
    CallbackOrAccessTwoWords CompileGetTwoWords(bool two, unsigned opc, CoprocReg CRm) override;
    std::optional<Callback> CompileLoadWords(bool two, bool long_transfer, CoprocReg CRd,
        std::optional<std::uint8_t> option) override;
    std::optional<Callback> CompileStoreWords(bool two, bool long_transfer, CoprocReg CRd,
        std::optional<std::uint8_t> option) override;

    // The word an MCR writes or an MRC reads; null when user code cannot reach it.
    std::uint32_t *send_target(bool two, unsigned opc1, CoprocReg CRn, CoprocReg CRm, unsigned opc2);
    std::uint32_t *get_source(bool two, unsigned opc1, CoprocReg CRn, CoprocReg CRm, unsigned opc2);

    std::uint32_t user_thread_id_rw = 0;
    std::uint32_t user_thread_id_ro = 0;
    std::uint32_t dsb_sink = 0;
    std::uint32_t dmb_sink = 0;
    std::uint32_t isb_sink = 0;

private:
    dynarmic_core *core;
};

// A coprocessor the emulated CPU lacks (all but CP15 and the VFP, whose
// instructions the JIT translates itself): every access reports an
// undefined instruction.
class dynarmic_absent_coprocessor final : public Dynarmic::A32::Coprocessor {
public:
    using CoprocReg = Dynarmic::A32::CoprocReg;

    explicit dynarmic_absent_coprocessor(dynarmic_core *core) : core(core) {}

    std::optional<Callback> CompileInternalOperation(bool, unsigned, CoprocReg, CoprocReg, CoprocReg,
        unsigned) override;
    CallbackOrAccessOneWord CompileSendOneWord(bool, unsigned, CoprocReg, CoprocReg, unsigned) override;
    CallbackOrAccessTwoWords CompileSendTwoWords(bool, unsigned, CoprocReg) override;
    CallbackOrAccessOneWord CompileGetOneWord(bool, unsigned, CoprocReg, CoprocReg, unsigned) override;
    CallbackOrAccessTwoWords CompileGetTwoWords(bool, unsigned, CoprocReg) override;
    std::optional<Callback> CompileLoadWords(bool, bool, CoprocReg, std::optional<std::uint8_t>) override;
    std::optional<Callback> CompileStoreWords(bool, bool, CoprocReg, std::optional<std::uint8_t>) override;

private:
    dynarmic_core *core;
};

class dynarmic_core_callback final : public Dynarmic::A32::UserCallbacks {
public:
    dynarmic_core_callback(std::shared_ptr<dynarmic_core_cp15> cp15, dynarmic_core *parent);

    std::optional<std::uint32_t> MemoryReadCode(Dynarmic::A32::VAddr vaddr) override;
    std::uint8_t MemoryRead8(Dynarmic::A32::VAddr vaddr) override;
    std::uint16_t MemoryRead16(Dynarmic::A32::VAddr vaddr) override;
    std::uint32_t MemoryRead32(Dynarmic::A32::VAddr vaddr) override;
    std::uint64_t MemoryRead64(Dynarmic::A32::VAddr vaddr) override;
    void MemoryWrite8(Dynarmic::A32::VAddr vaddr, std::uint8_t value) override;
    void MemoryWrite16(Dynarmic::A32::VAddr vaddr, std::uint16_t value) override;
    void MemoryWrite32(Dynarmic::A32::VAddr vaddr, std::uint32_t value) override;
    void MemoryWrite64(Dynarmic::A32::VAddr vaddr, std::uint64_t value) override;
    bool MemoryWriteExclusive8(Dynarmic::A32::VAddr vaddr, std::uint8_t value, std::uint8_t expected) override;
    bool MemoryWriteExclusive16(Dynarmic::A32::VAddr vaddr, std::uint16_t value, std::uint16_t expected) override;
    bool MemoryWriteExclusive32(Dynarmic::A32::VAddr vaddr, std::uint32_t value, std::uint32_t expected) override;
    bool MemoryWriteExclusive64(Dynarmic::A32::VAddr vaddr, std::uint64_t value, std::uint64_t expected) override;
    bool IsReadOnlyMemory(Dynarmic::A32::VAddr vaddr) override;
    void InterpreterFallback(Dynarmic::A32::VAddr pc, std::size_t num_instructions) override;
    void CallSVC(std::uint32_t swi) override;
    void ExceptionRaised(Dynarmic::A32::VAddr pc, Dynarmic::A32::Exception exception) override;
    void AddTicks(std::uint64_t ticks) override;
    std::uint64_t GetTicksRemaining() override;

    std::shared_ptr<dynarmic_core_cp15> cp15;
    dynarmic_core *parent;
    std::uint64_t fallback_ticks = 0;
    register_context context_buffer;

private:
    // Runs an unprivileged load or store the JIT left undefined; false when
    // the word at pc is not one.
    bool run_unprivileged_access(std::uint32_t word);
    template <typename T, typename Callback>
    T read(Dynarmic::A32::VAddr vaddr, const Callback &callback);
    template <typename T, typename Callback>
    void write(Dynarmic::A32::VAddr vaddr, T value, const Callback &callback);
};

class dynarmic_core final : public core {
public:
    static constexpr std::uint64_t page_bits = 12;
    static constexpr std::uint64_t page_mask = 4095;

    explicit dynarmic_core(dynarmic_exclusive_monitor *monitor);
    ~dynarmic_core() override;

    void run(std::uint32_t budget) override;
    void stop() override;
    void step() override;

    std::uint32_t get_reg(int index) override;
    std::uint32_t get_sp() override;
    std::uint32_t get_pc() override;
    std::uint32_t get_vfp(int index) override;
    void set_reg(int index, std::uint32_t value) override;
    void set_cpsr(std::uint32_t value) override;
    void set_fpscr(std::uint32_t value) override;
    void set_pc(std::uint32_t value) override;
    void set_lr(std::uint32_t value) override;
    void set_sp(std::uint32_t value) override;
    void set_vfp(int index, std::uint32_t value) override;
    std::uint32_t get_lr() override;
    std::uint32_t get_cpsr() override;
    std::uint32_t get_fpscr() override;

    void save_context(register_context &ctx) override;
    void load_context(const register_context &ctx) override;
    bool is_thumb() override;

    void map_page(vaddress page_address, std::uint8_t *host_pointer, std::uint32_t permission) override;
    void unmap_page(vaddress address) override;
    void flush_tlb() override;
    void clear_icache() override;
    void clear_icache_range(vaddress start, std::uint32_t size) override;
    // The JIT caches a step's one-instruction block under a location of its own.
    bool steps_apart_from_runs() const override { return true; }
    bool request_step_over(step_over_hook hook, void *context) override;

    // Makes the JIT of this address space current, creating it on first use
    // with the page table that page_table_callback gives for the id.
    void set_asid(std::uint32_t asid) override;
    bool reserved_query() override { return false; }
    std::uint32_t executed_count() override {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(executed_ticks, 0xFFFFFFFF));
    }
    // The JIT hands over its ticks before an SVC and asks what remains after it.
    void charge(std::uint32_t ticks) override { executed_ticks += ticks; }
    // Empties the translations and the TLB of that address space's JIT.
    void address_space_released(std::uint32_t asid) override;

    // Guest data accesses served through the callbacks instead of the page
    // table (TLB hits included), for measuring the slow path.
    std::uint64_t callback_access_count() const { return callback_accesses; }
    // The object dynarmic calls back into; the interpreter fallback lives there.
    dynarmic_core_callback &library_callbacks() { return *callbacks; }
    // How many JIT instances (one per address space) are alive.
    std::size_t address_space_count() const { return spaces.size(); }

    // Precise mode, for debugging tools: an access that fails for good stops
    // the core on its instruction, with the registers as they were before
    // it (the PC names it). Off by default: a failed access is reported with
    // its address at once (reads give 0, writes are dropped), and the core
    // stops when it next returns to the JIT's dispatcher, at the latest when
    // the run's budget is spent; integer code runs about 30% faster.
    // Changing it discards the translated code of every address space.
    void set_precise_memory_faults(bool on);
    bool precise_memory_faults_enabled() const { return precise_memory_faults; }

private:
    friend class dynarmic_core_callback;
    friend class dynarmic_core_cp15;
    friend class dynarmic_absent_coprocessor;

    struct address_space_jit {
        std::int32_t asid = 0;
        host_page_table *table = nullptr;
        std::uint8_t *fastmem = nullptr;
        std::uint64_t last_use = 0;
        jit_tlb tlb;
        tlb_fill_list tlb_filled;
        std::unique_ptr<Dynarmic::A32::Jit> jit;
        // The descriptors of the JIT's return stack (see halt), when it has one.
        std::uint64_t *return_stack = nullptr;
    };

    // Whether an ARM word, or a 32-bit Thumb instruction (first halfword <<
    // 16 | second: the coprocessor encodings have the ARM fields), is a
    // coprocessor access that no coprocessor of the emulated CPU serves.
    bool unserved_coprocessor_access(std::uint32_t word);
    // The fetched Thumb code word at the address with the first halfword of
    // each unserved coprocessor access that starts in it replaced by UDF; no
    // word where the block being translated is cut.
    std::optional<std::uint32_t> thumb_code_to_translate(vaddress address, std::uint32_t word);
    void forget_thumb_walk();
    // Whether the whole instruction at pc (in the current state) can be fetched.
    bool instruction_readable(vaddress pc);
    // What CP15 and the absent coprocessors compile for an unserved access.
    Dynarmic::A32::Coprocessor::Callback unserved_coprocessor_call();
    // The code word at an address, without reporting a fault.
    bool peek_code(vaddress address, std::uint32_t &word);

    address_space_jit &make_space(std::int32_t asid, host_page_table *table, std::uint8_t *fastmem);
    jit_tlb_entry &tlb_entry(vaddress address);
    Dynarmic::A32::Jit &jit();
    // Asks the JIT to stop after an access that failed for good: at once in
    // precise mode, else when it next returns to its dispatcher.
    void abort_memory_access();
    // Asks the space's JIT to stop (from any thread), and makes the returns
    // its return stack predicts go through the dispatcher, which sees it.
    void halt(address_space_jit &space, Dynarmic::HaltReason reason);

    dynarmic_exclusive_monitor *monitor;
    std::shared_ptr<dynarmic_core_cp15> cp15;
    std::shared_ptr<dynarmic_absent_coprocessor> absent_coprocessor;
    // The walk over the Thumb instructions of the block being translated (see
    // thumb_code_to_translate): its start, how far it got, and the unserved
    // coprocessor accesses it passed. Forgotten whenever code may change.
    struct {
        vaddress block = 0xFFFFFFFF;
        vaddress at = 0;
        std::uint32_t count = 0;
        vaddress cut = 0xFFFFFFFF;
        std::vector<vaddress> unserved;
    } thumb_walk;
    // Code words the translator asked for and could not get, until the
    // instruction they belong to is reached.
    std::vector<vaddress> unfetched;
    std::unique_ptr<dynarmic_core_callback> callbacks;
    std::unique_ptr<core> fallback_core;
    std::vector<std::unique_ptr<address_space_jit>> spaces;
    address_space_jit *current = nullptr;
    std::uint64_t use_clock = 0;
    std::uint64_t executed_ticks = 0;
    // Written by stop, which may come from another thread.
    std::atomic<std::uint32_t> ticks_to_run{0};
    std::uint64_t callback_accesses = 0;
    bool precise_memory_faults = false;
    // Whether JITs are built with a return stack: cleared for good when a
    // fresh JIT's stack is not where halt looks for it.
    bool return_stack_usable = true;
    // Set by set_asid until the next run or step: the switch sequence's window.
    bool switching = false;
    // Whether run is in progress, so that a step over may be asked of it, and what was asked.
    bool running = false;
    step_over_hook step_over = nullptr;
    void *step_over_context = nullptr;
};

}  // namespace ulmaro::arm
