#pragma once

// The bare-machine runner: a static ARM program in one address space of a
// real memory system, run on a chosen CPU backend in slices, with the Linux
// write and exit system calls served so the same program runs under qemu-arm.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cpu/arm_interface.h"
#include "cpu/exclusive_monitor.h"
#include "cpu/memory_ports.h"
#include "disasm/disasm.h"
#include "elf_image.h"
#include "mem/mem_model_chunk.h"
#include "mem/mem_model_process.h"
#include "mem/memory_options.h"
#include "mem/memory_system.h"
#include "mem/mmu_base.h"

namespace ulmaro::guest {

// Exit codes of runs that end in a guest fault, as a shell reports a process
// killed by the matching signal.
inline constexpr int exit_undefined_instruction = 128 + 4;   // SIGILL
inline constexpr int exit_access_fault = 128 + 11;           // SIGSEGV
inline constexpr int exit_bad_system_call = 128 + 31;        // SIGSYS

inline constexpr std::uint32_t stack_size = 1024 * 1024;
inline constexpr std::uint32_t slice_instructions = 200000;

class bare_machine {
public:
    // Builds the monitor, the core and the memory system; check ok(). With
    // fastmem, the recompiler addresses guest memory directly in the memory
    // system's 4 GiB host view of the address space.
    // precise puts the recompiler in its precise fault mode.
    explicit bare_machine(std::int32_t backend, bool fastmem = true, int memory_model = 1, bool precise = false);
    ~bare_machine();

    bool ok() const { return core_ != nullptr; }
    const std::string &error() const { return error_; }

    // Maps the segments with their permissions and a stack with argc/argv.
    bool load(const elf_image &image, const std::vector<std::string> &args);
    // Runs to the program's exit; a fault prints its message to stderr and
    // gives one of the fault exit codes.
    int run();

    std::uint64_t executed_instructions() const { return executed_; }
    // The run ended in an access fault that the recompiler's fast mode
    // cannot place: its message is left unprinted (fault_message) so that a
    // precise run of the same program can name the instruction.
    bool fault_needs_replay() const { return fault_needs_replay_; }
    const std::string &fault_message() const { return fault_message_; }
    // Drops what the program writes (for a replay of a run already shown).
    void set_quiet(bool quiet) { quiet_ = quiet; }
    // What the program writes to its standard output goes to the string instead of the
    // process's, so that machines can run side by side.
    void capture_output(std::string *output) { output_ = output; }
    arm::core &cpu() { return *core_; }
    int address_space() const { return process_->address_space_id(); }
    mem::memory_system &memory() { return *memory_; }

private:
    void on_svc(std::uint32_t number);
    bool on_exception(arm::exception_type kind, arm::vaddress address);
    void fail(int exit_code, std::string message, std::uint32_t pc);
    std::string describe_instruction(std::uint32_t pc, bool thumb);
    // A chunk of the process at a fixed section, committed.
    mem::mem_model_chunk *make_chunk(std::uint32_t base, std::uint32_t size, std::uint32_t commit_offset,
        std::uint32_t commit_size);
    // Gives the pages the guest permission in the page entries.
    void protect(std::uint32_t address, std::uint32_t size, std::uint32_t permission);

    std::unique_ptr<arm::exclusive_monitor> monitor_;
    std::unique_ptr<arm::core> core_;
    std::unique_ptr<arm::monitor_memory_port> monitor_port_;
    std::unique_ptr<arm::core_memory_port> core_port_;
    mem::memory_options options_;
    std::unique_ptr<mem::memory_system> memory_;
    mem::mmu_base *mmu_ = nullptr;
    std::unique_ptr<mem::mem_model_process> process_;
    int model_;
    disasm disassembler_;

    std::string error_;
    bool finished_ = false;
    int exit_code_ = 0;
    // A data fault names its instruction once the core has stopped on it.
    bool fault_pending_ = false;
    bool fault_needs_replay_ = false;
    bool quiet_ = false;
    std::string *output_ = nullptr;
    std::string fault_message_;
    std::uint64_t executed_ = 0;
};

}  // namespace ulmaro::guest
