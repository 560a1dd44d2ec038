/*
 * Emits a small ARM loop: a prologue that saves the argument, an optional call of the export, and
 * a backward branch patched in last.
 */
#include "services/window/screen/user_call_stub.h"

#include "common/armemitter/arm_emitter.h"

namespace ulmaro::epoc {

std::size_t write_user_call_stub(std::uint8_t *code, std::optional<std::uint32_t> export_address) {
    using namespace common::armgen;
    armx_emitter emitter;
    emitter.set_write_ptr(code);
    emitter.push(2, R4, R14);
    emitter.mov(R4, R0);
    std::uint8_t *loop_start = emitter.writable_code_ptr();
    if (export_address) {
        emitter.mov(R0, R4);
        emitter.load_immediate(R12, *export_address, true);
        emitter.blx(R12);
    }
    const fixup_branch back = emitter.branch_placeholder();
    emitter.flush_literal_pool();
    // Taken before the write pointer moves back, or the returned size would cover only the two
    // instructions ahead of the loop.
    std::uint8_t *end = emitter.writable_code_ptr();
    // A fix-up aims at the write position: back at the loop start for the patch.
    emitter.set_write_ptr(loop_start);
    emitter.patch_branch_target(back);
    return static_cast<std::size_t>(end - code);
}

std::uint32_t user_call_export_ordinal(bool eka1) {
    return eka1 ? 1210 : 604;
}

}  // namespace ulmaro::epoc
