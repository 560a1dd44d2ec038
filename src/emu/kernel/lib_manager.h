#pragma once

// What the kernel asks of the library manager, which the code loader
// implements: the executive-call entry and the EKA1 thread bootstrap code.

#include <cstdint>

namespace ulmaro::hle {

class lib_manager {
public:
    virtual ~lib_manager() = default;

    // Takes the kernel lock and runs the host handler of the executive call
    // for the current process and core; 0xFF jumps into patched guest code.
    virtual void call_svc(std::uint32_t number) = 0;
    // Guest address of the EKA1 thread bootstrap code; 0 until it is built.
    virtual std::uint32_t get_thread_entry_stub() = 0;
    virtual void build_eka1_thread_bootstrap() = 0;
};

}  // namespace ulmaro::hle
