#pragma once

// The kernel object behind a guest library handle: one code segment,
// attached to the process that uses the library the first time it asks.

#include <cstdint>
#include <optional>
#include <vector>

#include "kernel/kernel_obj.h"

namespace ulmaro::kernel {

class codeseg;
class process;

class library : public kernel_obj {
public:
    static constexpr object_type kind = object_type::library;

    library(kernel_system *kern, codeseg *seg);

    int destroy() override;
    void serialize(common::chunkyseri &seri) override;
    void do_state(state_archive &archive) override;

    // The entry points the guest must call for what this attach newly
    // attached; empty after the first attach, whatever the process.
    std::vector<std::uint32_t> attach(process *pr);
    bool is_attached(process *pr);
    // The address of the 1-based export in the process (0 out of range);
    // attaches first when the segment is not attached there yet.
    std::optional<std::uint32_t> get_export(process *pr, std::uint32_t ordinal);
    codeseg *get_codeseg() const { return seg; }

private:
    codeseg *seg;
    bool attached = false;
};

}  // namespace ulmaro::kernel
