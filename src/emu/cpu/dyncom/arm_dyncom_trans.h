#pragma once

// Translated-instruction records of the dyncom interpreter and the translator
// that builds them into blocks in the state's code buffer.

#include <cstdint>
#include <iterator>

#include "cpu/dyncom/armstate.h"

namespace ulmaro::arm {

enum exit_kind : std::uint32_t {
    non_branch = 2,
    direct_branch = 4,
    indirect_branch = 8,
    call = 16,
    end_of_page = 64,
    single_step = 128,
};

// Dispatch indices that the translator and the loop name directly; the others
// are the decode table's indices.
enum dispatch_index : std::uint32_t {
    kind_vmla = 0,
    kind_vdiv = 8,
    kind_vabs = 11,
    kind_vcvt_bfi = 18,
    kind_vmovbrs = 19,
    kind_vmsr = 20,
    kind_vmovbrc = 21,
    kind_vmrs = 22,
    kind_vmovbcr = 23,
    kind_vmovbrrss = 24,
    kind_vmovbrrd = 25,
    kind_vstr = 26,
    kind_vpush = 27,
    kind_vstm = 28,
    kind_vpop = 29,
    kind_vldr = 30,
    kind_vldm = 31,
    kind_srs = 32,
    kind_rfe = 33,
    kind_bkpt = 34,
    kind_blx_imm = 35,
    kind_cps = 36,
    kind_pld = 37,
    kind_setend = 38,
    kind_clrex = 39,
    kind_cpy = 48,
    kind_bxj = 95,
    kind_bx = 98,
    kind_blx_reg = 100,
    kind_cmp = 130,
    kind_tst = 131,
    kind_teq = 132,
    kind_cmn = 133,
    kind_and = 144,
    kind_bic = 145,
    kind_eor = 147,
    kind_add = 148,
    kind_rsb = 149,
    kind_rsc = 150,
    kind_sbc = 151,
    kind_adc = 152,
    kind_sub = 153,
    kind_orr = 154,
    kind_mvn = 155,
    kind_mov = 156,
    kind_ldr = 180,
    kind_ldrcond = 181,
    kind_cdp = 183,
    kind_swi = 195,
    kind_bbl = 196,
    kind_thumb_b = 197,
    kind_thumb_bcond = 198,
    kind_thumb_bl_prefix = 199,
    kind_thumb_bl_suffix = 200,
    kind_thumb_blx_suffix = 201,
    kind_copy_fill_loop = 205,
    kind_cmp_bbl = 206,
    kind_cmp_thumb_bcond = 207,
    kind_counted_loop = 208,
    kind_lsls_lsrs = 209,
    kind_block_end = 210, // after a block's last record: not an instruction, it leaves for the next block
};

static_assert(kind_block_end < 256, "kinds fit a record's byte");

struct inst_base {
    std::uint8_t kind;
    std::uint8_t cond;
    std::uint8_t inst_size; // 4 for ARM, 2 for Thumb
    std::uint8_t exit;
    std::uint16_t handler; // the loop's dispatch index: the kind, or a handler specialised at translation
    // Guest instructions from this record to the end of its block, this one
    // included: the loop counts a whole block when it enters it, and takes
    // back what a block left early did not run. Loop records run no
    // instruction of their own and hold the count of the record after them.
    std::uint16_t remaining;
    std::uint32_t address; // of the instruction, so that R15 is set without reading it back
    std::uint16_t size;    // bytes of the whole record
    // A record with a condition other than AL whose handler runs only once the
    // condition passed dispatches to handler_conditional, which checks it and
    // then goes on to this handler.
    std::uint16_t passed_handler;
};
static_assert(sizeof(inst_base) == 16);

struct link_slot {
    std::uint32_t target;
    std::uint32_t generation;
    std::uint64_t block_offset;
};

// Shifter-operand forms, in the selector's order.
enum shifter_kind : std::uint8_t {
    shifter_immediate,
    shifter_register,
    shifter_lsl_immediate,
    shifter_lsl_register,
    shifter_lsr_immediate,
    shifter_lsr_register,
    shifter_asr_immediate,
    shifter_asr_register,
    shifter_ror_immediate,
    shifter_ror_register,
    shifter_none = 0xFF,
};

enum addressing_kind : std::uint8_t {
    address_immediate_offset,
    address_immediate_pre,
    address_immediate_post,
    address_register_offset,
    address_register_pre,
    address_register_post,
    address_scaled_offset,
    address_scaled_pre,
    address_scaled_post,
    address_half_register_offset,
    address_half_register_pre,
    address_half_register_post,
    address_half_immediate_offset,
    address_half_immediate_pre,
    address_half_immediate_post,
    address_increment_after,
    address_increment_before,
    address_decrement_after,
    address_decrement_before,
    address_none = 0xFF,
};

// Data processing, moves and compares.
struct dp_inst : inst_base {
    std::uint32_t I, S, Rn, Rd, shifter_operand;
    std::uint8_t shifter;
    std::uint8_t rn_pc_aligned; // R15 as Rn reads the word-aligned address (ADD, Thumb ADR)
};

// Common address forms the single load and store handlers compute inline.
enum quick_address : std::uint8_t {
    quick_none,
    quick_immediate_offset, // Rn + offset
    quick_immediate_post,   // Rn, then Rn += offset
    quick_immediate_pre,    // Rn += offset, then Rn
    quick_register_offset,  // Rn +/- (Rm << shift)
};

// Handlers past the kinds: data processing that reads and writes no R15, one
// per operation, shifter form and S bit, at plain_dp_handler(slot, shifter, S).
constexpr std::uint32_t plain_dp_base = 256;
constexpr std::uint32_t plain_dp_kinds[] = {kind_and, kind_bic, kind_eor, kind_orr, kind_add, kind_adc,
                                            kind_sub, kind_sbc, kind_rsb, kind_rsc, kind_tst, kind_teq,
                                            kind_cmp, kind_cmn, kind_mov, kind_mvn};
constexpr std::uint32_t plain_dp_shifters = 6; // immediate, register, LSL, LSR, ASR and ROR by an immediate
constexpr std::uint32_t plain_dp_handler(std::uint32_t slot, std::uint32_t shifter, std::uint32_t S) {
    return plain_dp_base + (slot * plain_dp_shifters + shifter) * 2 + S;
}

// Then single loads and stores of a register other than R15 with an address
// form computed inline, one per kind and form at plain_ldst_handler(slot, quick).
constexpr std::uint32_t plain_ldst_base = plain_dp_handler(std::size(plain_dp_kinds), 0, 0);
constexpr std::uint32_t plain_ldst_kinds[] = {kind_ldr, 178, 164, 182, 179, 165}; // LDR, LDRB, LDRH, STR, STRB, STRH
constexpr std::uint32_t plain_ldst_handler(std::uint32_t slot, std::uint32_t quick) {
    return plain_ldst_base + slot * 4 + quick - 1;
}

// Then a CMP without R15 by an immediate or a register fused with the branch
// after it: plain_fused_base + 2 * (Thumb branch) + (register operand).
constexpr std::uint32_t plain_fused_base = plain_ldst_handler(std::size(plain_ldst_kinds), 1);
constexpr std::uint32_t handler_conditional = plain_fused_base + 4;
constexpr std::uint32_t handler_count = handler_conditional + 1;

// Whether the loop's handler of the index leaves the condition check to
// handler_conditional: the specialised handlers and the kinds with a handler
// of their own that are not branches.
constexpr bool checks_no_condition(std::uint32_t handler) {
    if (handler >= plain_dp_base)
        return handler < plain_fused_base;
    switch (handler) {
    case kind_and: case kind_bic: case kind_eor: case kind_orr: case kind_add: case kind_adc: case kind_sub:
    case kind_sbc: case kind_rsb: case kind_rsc: case kind_tst: case kind_teq: case kind_cmp: case kind_cmn:
    case kind_mov: case kind_mvn: case kind_cpy: case kind_ldr: case kind_ldrcond: case 182: case 178: case 179:
    case 164: case 165: case 42: case 43: case 44: case 46: case kind_vldr: case kind_vstr: case kind_vldm:
    case kind_vpop: case kind_vstm: case kind_vpush: case 0: case 1: case 2: case 3: case 4: case 5: case 6:
    case 7: case 8: case 11: case 12: case 13: case 14: case 15: case 16: case 18:
    case 69: case 134: case 135: case 136: case 137: case 138: case 139:
        return true;
    default:
        return false;
    }
}

struct ldst_inst : inst_base {
    std::uint32_t inst;
    std::uint8_t address_routine;
    std::uint8_t quick;
    std::uint8_t rn, rm, shift, subtract;
    std::uint8_t rd; // the register loaded or stored
    std::int32_t offset;
};

struct bbl_inst : inst_base {
    link_slot taken;
    link_slot fall_through;
    std::uint32_t L;
    std::int32_t offset;
};

struct bx_inst : inst_base {
    link_slot slot;
    std::uint32_t Rm;
};

// Thumb B, B<cond>, the BL halves and the BLX suffix.
struct thumb_branch_inst : inst_base {
    link_slot taken;
    link_slot fall_through;
    std::int32_t imm;
    std::uint32_t branch_cond;
};

// Every other kind keeps the word and decodes its fields when executed.
struct generic_inst : inst_base {
    std::uint32_t inst;
};

// Thumb halfword to ARM word: 0 undefined, 2 a Thumb branch, 3 rewritten.
int thumb_to_arm(std::uint32_t address, std::uint32_t fetched, std::uint32_t &arm, std::uint32_t &size);

std::uint8_t select_shifter(std::uint32_t word);
std::uint8_t select_addressing(std::uint32_t word);
std::uint8_t select_addressing_post(std::uint32_t word);

// Translates the instruction at the address; its size (2 or 4) with the
// record in out, or 0 when no record was made.
std::uint32_t translate_instruction(armstate &s, std::uint32_t address, inst_base *&out, inst_base *previous);

// Builds and registers the block at the address; false when not even its
// first instruction could be translated.
bool translate_block(armstate &s, std::uint32_t address, std::uint64_t &offset);

// Bump allocation of a record of the given size in the code buffer.
inline void *allocate_record(armstate &s, std::uint32_t bytes) {
    bytes = (bytes + 7) & ~7u;
    void *p = s.code_buffer.get() + s.code_buffer_top;
    s.code_buffer_top += bytes;
    return p;
}

// Bytes a record of the type takes in the code buffer: the handlers of a
// type step over it by this constant instead of loading the record's size.
template <typename T>
constexpr std::uint32_t record_bytes = (sizeof(T) + 7) & ~std::size_t{7};

template <typename T>
T *new_record(armstate &s, std::uint32_t kind, std::uint32_t cond, std::uint32_t exit, std::uint32_t inst_size) {
    T *r = static_cast<T *>(allocate_record(s, sizeof(T)));
    *r = T{};
    r->kind = static_cast<std::uint8_t>(kind);
    r->cond = static_cast<std::uint8_t>(cond);
    r->handler = static_cast<std::uint16_t>(kind);
    r->exit = static_cast<std::uint8_t>(exit);
    r->size = static_cast<std::uint16_t>(record_bytes<T>);
    r->inst_size = static_cast<std::uint8_t>(inst_size);
    return r;
}

} // namespace ulmaro::arm
