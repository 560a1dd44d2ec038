#pragma once

// The VFP coprocessor model of the interpreter cores: register moves, one
// data-processing instruction executed over an FPSCR short vector, and the
// merge of its exception word into the FPSCR. Traps are never taken.

#include <cstdint>

#include "cpu/dyncom/vfp/vfp_helper.h"

namespace ulmaro::arm {

struct armstate;

// Indices of the system registers in armstate::vfp_sys.
enum vfp_system_register : int {
    vfp_fpsid = 0,
    vfp_fpscr = 1,
    vfp_fpexc = 2,
    vfp_fpinst = 3,
    vfp_fpinst2 = 4,
    vfp_mvfr0 = 5,
    vfp_mvfr1 = 6,
};

void vfp_reset(armstate &state);

void vfp_move_single(armstate &state, bool to_core, int t, int n, std::uint32_t &value);
void vfp_move_double(armstate &state, bool to_core, int t, int t2, int n, std::uint32_t &value1,
                     std::uint32_t &value2);
void vfp_move_single_pair(armstate &state, bool to_core, int t, int t2, int n, std::uint32_t &value1,
                          std::uint32_t &value2);
void vfp_move_immediate(armstate &state, bool single, int d, std::uint32_t imm);
void vfp_move_register(armstate &state, bool single, int d, int m);

// Execute one data-processing word; the accumulated exception word, or
// 0xFFFFFFFF when the tables have no operation for the word. `precise` keeps
// IXC exact by leaving the host fast paths alone until IXC is already set.
std::uint32_t vfp_single_dispatch(vfp_register_file &regs, std::uint32_t inst, std::uint32_t fpscr, bool precise);
std::uint32_t vfp_double_dispatch(vfp_register_file &regs, std::uint32_t inst, std::uint32_t fpscr,
                                  bool precise = false);

std::uint32_t vfp_merge_exceptions(std::uint32_t word, std::uint32_t inst, std::uint32_t fpscr);

std::uint32_t vfp_dyncom_single(armstate &state, std::uint32_t inst, std::uint32_t fpscr);
std::uint32_t vfp_dyncom_double(armstate &state, std::uint32_t inst, std::uint32_t fpscr);
void vfp_dyncom_merge(armstate &state, std::uint32_t word, std::uint32_t inst, std::uint32_t fpscr);

} // namespace ulmaro::arm
