// The translator: one record per guest instruction, records of straight-line
// code gathered into blocks that end at the first branch or at a page end.

#include "cpu/dyncom/arm_dyncom_trans.h"

#include "common/log.h"
#include "cpu/dyncom/arm_dyncom_dec.h"
#include "cpu/dyncom/arm_dyncom_loops.h"

namespace ulmaro::arm {

// The order matters: the plain register form, LSL by zero, must be caught before the shift types
// are looked at. LSR, ASR and ROR with a zero amount have nonzero type bits and still reach their
// own immediate forms, where ARM gives zero a special meaning. Bits 4 and 7 both set mean no
// shifter operand, hence shifter_none.
std::uint8_t select_shifter(std::uint32_t w) {
    if (w & (1u << 25))
        return shifter_immediate;
    if (((w >> 4) & 0xFF) == 0)
        return shifter_register;
    // Even values have bit 4 clear, which marks a shift by an immediate amount. Bit 7 is then the
    // lowest bit of that amount, so it is left out of this test.
    switch ((w >> 4) & 7) {
    case 0:
        return shifter_lsl_immediate;
    case 2:
        return shifter_lsr_immediate;
    case 4:
        return shifter_asr_immediate;
    case 6:
        return shifter_ror_immediate;
    default:
        break;
    }
    switch ((w >> 4) & 0xF) {
    case 1:
        return shifter_lsl_register;
    case 3:
        return shifter_lsr_register;
    case 5:
        return shifter_asr_register;
    case 7:
        return shifter_ror_register;
    default:
        return shifter_none;
    }
}

// Bits 27 to 24 separate the immediate, register, halfword and block transfer groups, and W then
// tells offset from pre-indexed. Combinations that fit no form give address_none, for which
// specialised_handler picks no inline handler.
std::uint8_t select_addressing(std::uint32_t w) {
    const bool W = (w >> 21) & 1;
    const bool half = ((w >> 7) & 1) && ((w >> 4) & 1);
    switch ((w >> 24) & 0xF) {
    case 5:
        return W ? address_immediate_pre : address_immediate_offset;
    case 4:
        // Post-indexing with W set is the user-mode translated access, whose form comes from
        // select_addressing_post instead.
        return W ? address_none : address_immediate_post;
    case 7:
        if (!W && ((w >> 4) & 0xFF) == 0)
            return address_register_offset;
        if (!W && !((w >> 4) & 1))
            return address_scaled_offset;
        if (W && ((w >> 4) & 0xFF) == 0)
            return address_register_pre;
        if (W && !((w >> 4) & 1))
            return address_scaled_pre;
        return address_none;
    case 6:
        if (!W && ((w >> 4) & 0xFF) == 0)
            return address_register_post;
        if (!W && !((w >> 4) & 1))
            return address_scaled_post;
        return address_none;
    case 1:
        if (!half)
            return address_none;
        // Bit 22 chooses immediate over register and bit 21 is W, so the values 0 to 3 run through
        // register offset, register pre, immediate offset and immediate pre.
        switch ((w >> 21) & 3) {
        case 0:
            return address_half_register_offset;
        case 1:
            return address_half_register_pre;
        case 2:
            return address_half_immediate_offset;
        default:
            return address_half_immediate_pre;
        }
    case 0:
        if (!half)
            return address_none;
        switch ((w >> 21) & 3) {
        case 0:
            return address_half_register_post;
        case 2:
            return address_half_immediate_post;
        default:
            return address_none;
        }
    default:
        // These five bits are 100 followed by P and U: 0x11 has P clear and U set, which is
        // increment after.
        switch ((w >> 23) & 0x1F) {
        case 0x10:
            return address_decrement_after;
        case 0x11:
            return address_increment_after;
        case 0x12:
            return address_decrement_before;
        case 0x13:
            return address_increment_before;
        default:
            return address_none;
        }
    }
}

// W is not tested, since these encodings have it set. A register offset without a shift also gets
// the scaled form here, as a shift by zero.
std::uint8_t select_addressing_post(std::uint32_t w) {
    switch ((w >> 25) & 7) {
    case 2:
        return address_immediate_post;
    case 3:
        return address_scaled_post;
    default:
        return address_none;
    }
}

namespace {

bool is_data_processing(std::uint32_t kind) {
    switch (kind) {
    case kind_and:
    case kind_bic:
    case kind_eor:
    case kind_add:
    case kind_rsb:
    case kind_rsc:
    case kind_sbc:
    case kind_adc:
    case kind_sub:
    case kind_orr:
    case kind_tst:
    case kind_mov:
    case kind_mvn:
    case kind_cpy:
    case kind_cmp:
    case kind_teq:
    case kind_cmn:
        return true;
    default:
        return false;
    }
}

bool is_load_store(std::uint32_t kind) {
    switch (kind) {
    case 180:
    case 181:
    case 178:
    case 179:
    case 182:
    case 164:
    case 165:
    case 162:
    case 159:
    case 166:
    case 163:
    case 146:
    case 158:
    case 161:
    case 157:
    case 160:
    case kind_srs:
    case kind_rfe:
        return true;
    default:
        return false;
    }
}

// Kept apart from is_load_store because the addressing form of these kinds must come from
// select_addressing_post.
bool is_load_store_translated(std::uint32_t kind) { return kind >= 167 && kind <= 170; }

// Moves the field's top bit to bit 31 and shifts back arithmetically, which also drops higher bits
// of the value. With 12 bits, 0xFFE becomes 0xFFE00000 and then -2. The width must lie between 1
// and 32, as a shift by 32 is undefined.
std::int32_t sign_extend(std::uint32_t value, int bits) {
    const std::uint32_t shift = 32 - bits;
    return static_cast<std::int32_t>(value << shift) >> shift;
}

// Builds the record for an ARM word, whether fetched as such or produced by thumb_to_arm;
// inst_size, 4 or 2, is what still tells the two apart. The exit chosen here decides whether
// translate_block goes on past the instruction.
inst_base *translate_arm_word(armstate &s, std::uint32_t w, std::uint32_t kind, std::uint32_t inst_size) {
    const std::uint32_t cond = w >> 28;
    const std::uint32_t rd = (w >> 12) & 0xF;
    if (is_data_processing(kind)) {
        std::uint32_t exit = non_branch;
        // The four compare kinds write no register, so 15 in their Rd field must not end the
        // block.
        const bool has_rd = kind != kind_tst && kind != kind_cmp && kind != kind_teq && kind != kind_cmn;
        if (has_rd && rd == 15)
            exit = indirect_branch;
        auto *r = new_record<dp_inst>(s, kind, cond, exit, inst_size);
        r->I = (w >> 25) & 1;
        r->S = (w >> 20) & 1;
        r->Rn = (w >> 16) & 0xF;
        r->Rd = rd;
        r->shifter_operand = w & 0xFFF;
        r->shifter = select_shifter(w);
        // In Thumb state just the PC-relative ADD built by thumb_to_arm qualifies, as there the
        // architecture rounds PC down to a multiple of four. ADD PC, Rm also has R15 as Rn, but
        // 0x4487 becomes 0xE08FF000, which does not match.
        r->rn_pc_aligned = kind == kind_add && (inst_size == 4 || w == (0xE28F0F00u | rd << 12 | (w & 0xFF)));
        return r;
    }
    if (is_load_store(kind) || is_load_store_translated(kind)) {
        std::uint32_t exit = non_branch;
        if ((kind == kind_ldr || kind == kind_ldrcond || kind == 170) && rd == 15)
            exit = indirect_branch;
        // For these kinds the single bit 15 decides, not the whole Rd field being 15.
        if ((kind == 146 || kind == 158 || kind == 161) && (w & 0x8000))
            exit = indirect_branch;
        std::uint32_t record_cond = cond;
        // RFE and SRS are encoded with 1111 in the condition field, so 14, always, is recorded in
        // its place. RFE loads the PC, which makes it a branch in each case.
        if (kind == kind_rfe) {
            exit = indirect_branch;
            record_cond = 14;
        } else if (kind == kind_srs) {
            record_cond = 14;
        }
        auto *r = new_record<ldst_inst>(s, kind, record_cond, exit, inst_size);
        r->inst = w;
        r->address_routine = is_load_store(kind) ? select_addressing(w) : select_addressing_post(w);
        r->rn = (w >> 16) & 0xF;
        r->rm = w & 0xF;
        r->rd = static_cast<std::uint8_t>(rd);
        const bool up = (w >> 23) & 1;
        const std::uint32_t imm8 = ((w >> 8) & 0xF) << 4 | (w & 0xF);
        // With R15 as the base no quick form is chosen here, and offset, shift and subtract are
        // not filled in.
        if (r->rn != 15) {
            switch (r->address_routine) {
            case address_immediate_offset:
            case address_half_immediate_offset:
                r->quick = quick_immediate_offset;
                break;
            case address_immediate_post:
            case address_half_immediate_post:
                r->quick = quick_immediate_post;
                break;
            case address_immediate_pre:
            case address_half_immediate_pre:
                r->quick = quick_immediate_pre;
                break;
            case address_register_offset:
            case address_half_register_offset:
                r->quick = r->rm != 15 ? quick_register_offset : quick_none;
                break;
            case address_scaled_offset:
                // Only LSL qualifies, with its amount kept in shift; the other shift types and R15
                // as the index go to the general handler.
                r->quick = (r->rm != 15 && ((w >> 5) & 3) == 0) ? quick_register_offset : quick_none;
                r->shift = (w >> 7) & 0x1F;
                break;
            default:
                break;
            }
            // The range test relies on the halfword forms being contiguous in the enumeration,
            // from the register offset to the immediate post form.
            const bool half = r->address_routine >= address_half_register_offset &&
                              r->address_routine <= address_half_immediate_post;
            // A halfword immediate is joined from its two nibbles, so 1 and 2 give 18. For
            // register forms this value is merely the low bits of the word; there the index comes
            // from rm, shift and subtract.
            const std::int32_t magnitude = static_cast<std::int32_t>(half ? imm8 : (w & 0xFFF));
            r->offset = up ? magnitude : -magnitude;
            r->subtract = !up;
        }
        return r;
    }
    switch (kind) {
    case kind_bbl: {
        const bool link = (w >> 24) & 1;
        auto *r = new_record<bbl_inst>(s, kind, cond, link ? call : direct_branch, inst_size);
        r->L = link;
        // The 24-bit field counts words. 0xFFFFFE becomes 0x3FFFFF8, which is -8 as a 26-bit
        // number.
        r->offset = sign_extend((w & 0xFFFFFF) << 2, 26);
        return r;
    }
    case kind_bx:
    case kind_bxj: {
        auto *r = new_record<bx_inst>(s, kind, cond, indirect_branch, inst_size);
        r->Rm = w & 0xF;
        return r;
    }
    case kind_blx_imm:
    case kind_blx_reg: {
        auto *r = new_record<generic_inst>(s, kind, cond, indirect_branch, inst_size);
        r->inst = w;
        return r;
    }
    default:
        break;
    }
    std::uint32_t exit = non_branch;
    std::uint32_t record_cond = cond;
    // These kinds can also write R15 through Rd, and the block must not run on past such a write.
    if ((kind == 105 || kind == 109 || kind == 186 || kind == 188) && rd == 15)
        exit = indirect_branch;
    if (kind == kind_setend)
        record_cond = 14;
    if (kind == kind_cdp)
        LOG_TRACE(cpu_dyncom, "inst {:x} index {:x}", w, kind);
    auto *r = new_record<generic_inst>(s, kind, record_cond, exit, inst_size);
    r->inst = w;
    return r;
}

// The record's own condition is 14 even for the conditional branch, whose condition goes into
// branch_cond: the record runs whether or not the branch is taken, because both ways leave the
// block.
inst_base *translate_thumb_branch(armstate &s, std::uint32_t h, std::uint32_t kind) {
    auto *r = new_record<thumb_branch_inst>(s, kind, 14, direct_branch, 2);
    switch (kind) {
    case kind_thumb_b:
        r->imm = sign_extend((h & 0x7FF) << 1, 12);
        break;
    case kind_thumb_bcond:
        // 0xD1FE has the field 0xFE, doubled to 0x1FC, which is -4 in nine bits. As Thumb reads PC
        // as the address plus 4, that is a branch to itself.
        r->imm = sign_extend((h & 0xFF) << 1, 9);
        r->branch_cond = (h >> 8) & 0xF;
        break;
    case kind_thumb_bl_prefix:
        // The prefix carries the signed upper part of a BL offset and the suffix the unsigned
        // lower part. For 0xF7FF followed by 0xFFFE they are -4096 and 4092, together -4.
        r->imm = sign_extend((h & 0x7FF) << 12, 23);
        // The prefix does not jump, so the block goes on and can take in the suffix.
        r->exit = non_branch;
        break;
    default:
        r->imm = static_cast<std::int32_t>((h & 0x7FF) << 1);
        break;
    }
    return r;
}

} // namespace

// Returns the bytes consumed, or 0 when no record was made. With a previous record, 0 means the
// block simply ends there and that record's exit has been set to end_of_page; without one, the
// block cannot start at this address. translate_block tells the two cases apart by that exit.
std::uint32_t translate_instruction(armstate &s, std::uint32_t address, inst_base *&out, inst_base *previous) {
    out = nullptr;
    // Later in a block a word that cannot be fetched ends the block before it, as an undefined
    // one does: only running into it faults. The block's first word is fetched for running.
    std::uint32_t word = 0;
    if (previous ? !s.peek_code(address & ~3u, word) : !s.fetch_code(address & ~3u, word)) {
        if (previous)
            previous->exit = end_of_page;
        return 0;
    }
    std::uint32_t size = 4;
    if (s.t_flag) {
        std::uint32_t arm = 0;
        const int status = thumb_to_arm(address, word, arm, size);
        if (status == 2) {
            const std::uint32_t h = (address & 2) ? word >> 16 : word & 0xFFFF;
            std::uint32_t kind;
            // Status 2 leaves the top five bits between 26 and 31, so the default case is 29, the
            // BLX suffix.
            switch (h >> 11) {
            case 28:
                kind = kind_thumb_b;
                break;
            case 26:
            case 27:
                kind = kind_thumb_bcond;
                break;
            case 30:
                kind = kind_thumb_bl_prefix;
                break;
            case 31:
                kind = kind_thumb_bl_suffix;
                break;
            default:
                kind = kind_thumb_blx_suffix;
                break;
            }
            out = translate_thumb_branch(s, h, kind);
            out->address = address;
            return 2;
        }
        if (status == 0) {
            if (previous)
                previous->exit = end_of_page;
            else
                s.raise_exception(exception_type::undefined_instruction, address);
            return 0;
        }
        // From here on a rewritten Thumb instruction takes the same path as an ARM one; just the
        // size of 2 still marks it.
        word = arm;
    }
    int index = 0;
    // Zero means the word was recognised and index holds its kind.
    if (find_instruction_kind(word, index) != 0) {
        // Later in a block the block ends before the word: it is undefined
        // only if execution reaches it, as the first instruction of a block.
        if (previous) {
            previous->exit = end_of_page;
            return 0;
        }
        LOG_ERROR(cpu_dyncom, "Decode failure.\tPC: [{:#010X}]\tInstruction: {:08X}", address, word);
        LOG_ERROR(cpu_dyncom, "cpsr={:#X}, cpu->TFlag={}, r15={:#010X}", s.cpsr, s.t_flag, s.reg[15]);
        s.raise_exception(exception_type::undefined_instruction, address);
        return 0;
    }
    out = translate_arm_word(s, word, static_cast<std::uint32_t>(index), size);
    if (out)
        out->address = address;
    return size;
}

namespace {

// Data-processing records that touch no R15 and use one of the common shifter
// forms, and single loads and stores of a register other than R15 with an
// inline address form, get a handler of their own, so that the loop decides
// the form, the S bit and R15 once here instead of at every execution.
std::uint32_t specialised_handler(const inst_base *rec) {
    if (rec->kind == kind_ldr || rec->kind == kind_ldrcond || rec->kind == 178 || rec->kind == 164 ||
        rec->kind == 182 || rec->kind == 179 || rec->kind == 165) {
        auto *r = static_cast<const ldst_inst *>(rec);
        const std::uint32_t kind = r->kind == kind_ldrcond ? std::uint32_t{kind_ldr} : r->kind;
        std::uint32_t slot = 0;
        // The search has no end test, so each kind admitted by the condition above must be present
        // in plain_ldst_kinds.
        while (plain_ldst_kinds[slot] != kind)
            slot++;
        if (r->quick != quick_none && r->address_routine != address_none && ((r->inst >> 12) & 0xF) != 15)
            return plain_ldst_handler(slot, r->quick);
        return rec->kind;
    }
    if (rec->kind == kind_cmp_bbl || rec->kind == kind_cmp_thumb_bcond) {
        auto *r = static_cast<const dp_inst *>(rec);
        const bool register_operand = r->shifter == shifter_register;
        // Four consecutive handlers start at plain_fused_base: ARM immediate, ARM register, Thumb
        // immediate, Thumb register. A Thumb pair comparing two registers gets the base plus 3.
        if (r->Rn != 15 && (r->shifter == shifter_immediate || (register_operand && (r->shifter_operand & 0xF) != 15)))
            return plain_fused_base + 2 * (rec->kind == kind_cmp_thumb_bcond) + register_operand;
        return rec->kind;
    }
    // CPY, the register MOV without S, runs as that MOV.
    const std::uint32_t kind = rec->kind == kind_cpy ? std::uint32_t{kind_mov} : rec->kind;
    std::uint32_t slot = 0;
    while (slot < std::size(plain_dp_kinds) && plain_dp_kinds[slot] != kind)
        slot++;
    if (slot == std::size(plain_dp_kinds))
        return rec->kind;
    auto *r = static_cast<const dp_inst *>(rec);
    // MOV and MVN ignore Rn and the compares ignore Rd, so 15 in an unused field does not rule out
    // the quick handler.
    const bool reads_rn = kind != kind_mov && kind != kind_mvn;
    const bool writes = kind != kind_tst && kind != kind_teq && kind != kind_cmp && kind != kind_cmn;
    if ((reads_rn && r->Rn == 15) || (writes && r->Rd == 15))
        return rec->kind;
    std::uint32_t shifter;
    switch (r->shifter) {
    case shifter_immediate:
        shifter = 0;
        break;
    case shifter_register:
        shifter = 1;
        break;
    case shifter_lsl_immediate:
        shifter = 2;
        break;
    case shifter_lsr_immediate:
        shifter = 3;
        break;
    case shifter_asr_immediate:
        shifter = 4;
        break;
    case shifter_ror_immediate:
        shifter = 5;
        break;
    default:
        return rec->kind;
    }
    // For an immediate operand the low four bits are part of the constant, so they are tested as a
    // register number just for the other forms.
    if (shifter != 0 && (r->shifter_operand & 0xF) == 15)
        return rec->kind;
    // The compares set the flags whatever S says, so they use one variant, numbered with S as 0.
    return plain_dp_handler(slot, shifter, writes ? (r->S & 1) : 0);
}

// Whether the record stands for guest instructions of its own; loop records
// and the block's closing record do not.
bool is_instruction(const inst_base *rec) {
    return rec->kind != kind_copy_fill_loop && rec->kind != kind_counted_loop && rec->kind != kind_block_end;
}

// Sets the handlers of the block's records, puts the condition check in
// front of those whose handler does not check it, and gives each record the
// number of instructions from it to the block's end.
void specialise_handlers(armstate &s, std::uint64_t start) {
    std::uint32_t instructions = 0;
    for (std::uint64_t p = start; p < s.code_buffer_top;) {
        auto *rec = reinterpret_cast<inst_base *>(s.code_buffer.get() + p);
        p += rec->size;
        instructions += is_instruction(rec);
    }
    for (std::uint64_t p = start; p < s.code_buffer_top;) {
        auto *rec = reinterpret_cast<inst_base *>(s.code_buffer.get() + p);
        p += rec->size;
        rec->remaining = static_cast<std::uint16_t>(instructions);
        instructions -= is_instruction(rec);
        const std::uint32_t handler = specialised_handler(rec);
        // Conditions 14 and 15 need no check. For the others the real handler is kept in
        // passed_handler, to run once the condition holds.
        if (rec->cond < 14 && checks_no_condition(handler)) {
            rec->passed_handler = static_cast<std::uint16_t>(handler);
            rec->handler = static_cast<std::uint16_t>(handler_conditional);
        } else {
            rec->handler = static_cast<std::uint16_t>(handler);
        }
    }
}

// Appends the record that follows the block's last one.
void end_block(armstate &s, std::uint32_t next_address) {
    inst_base *end = new_record<inst_base>(s, kind_block_end, 14, non_branch, 0);
    end->address = next_address;
}

} // namespace

// Translates from the address up to the first branch, page end or word that cannot be translated,
// and gives the offset of the first record. On failure the buffer top is put back to start, so no
// partial block remains.
bool translate_block(armstate &s, std::uint32_t address, std::uint64_t &offset) {
    s.ensure_code_buffer();
    // Room is checked here, before the first record is made, and not again while the block grows,
    // so the space above the limit has to hold a whole block.
    if (s.code_buffer_top > code_buffer_limit)
        s.clear_translations();
    const std::uint64_t start = s.code_buffer_top;
    const std::uint32_t start_address = address;
    const std::uint64_t key = (static_cast<std::uint64_t>(s.asid) << 32) | start_address;
    // With one instruction left to run, the block holds one instruction; loop records and fused
    // pairs are skipped because they would execute more than that.
    if (s.budget.load(std::memory_order_relaxed) == 1) {
        inst_base *rec = nullptr;
        if (translate_instruction(s, address, rec, nullptr) == 0) {
            s.code_buffer_top = start;
            return false;
        }
        // A branch keeps its own exit; anything else would otherwise have none to stop at after
        // this one instruction.
        if (rec->exit == non_branch)
            rec->exit = single_step;
        end_block(s, address + rec->inst_size);
        specialise_handlers(s, start);
        // With step_apart set the block is not registered, and the caller reaches it just through
        // the offset.
        if (!s.step_apart)
            s.add_block(key, start, address + rec->inst_size);
        offset = start;
        return true;
    }
    if (s.t_flag && s.loop_acceleration) {
        // At most one loop record is made, as the counted shape is tried after the copy shape has
        // failed. It sits at start, ahead of the ordinary records of the same code, which are
        // still translated below. previous stays null, so the loop record is never fused or given
        // an exit as if it were an instruction.
        if (!recognize_copy_fill_loop(s, address))
            recognize_counted_loop(s, address);
    }
    inst_base *previous = nullptr;
    for (;;) {
        inst_base *rec = nullptr;
        const std::uint32_t size = translate_instruction(s, address, rec, previous);
        if (size == 0) {
            // translate_instruction has already closed the previous record, so the block is
            // complete as it stands. Otherwise the first instruction failed, and rewinding also
            // drops a loop record made above.
            if (previous && previous->exit == end_of_page)
                break;
            s.code_buffer_top = start;
            return false;
        }
        // Fusing changes just the kind of the first record; the second stays in the buffer with
        // its own kind. It is done before the page test, so the last instruction of a page can
        // still be the second half of a pair.
        if (previous && s.fused_pairs) {
            if (previous->kind == kind_cmp && rec->kind == kind_bbl)
                previous->kind = kind_cmp_bbl;
            else if (previous->kind == kind_cmp && rec->kind == kind_thumb_bcond)
                previous->kind = kind_cmp_thumb_bcond;
            else if (s.t_flag && previous->kind == kind_mov && rec->kind == kind_mov) {
                auto *a = static_cast<dp_inst *>(previous);
                auto *b = static_cast<dp_inst *>(rec);
                // The pair must be an unconditional LSLS and LSRS by immediate on low registers,
                // the second shifting the first one's result. LSLS R0, R0, #24 and LSRS R0, R0,
                // #24 qualify and zero-extend a byte. An LSLS by 0 does not, because
                // select_shifter calls it a plain register operand.
                if (a->cond == 14 && b->cond == 14 && a->S && b->S && a->Rd < 8 && b->Rd < 8 &&
                    !(a->shifter_operand & 8) && (b->shifter_operand & 0xF) == a->Rd &&
                    a->shifter == shifter_lsl_immediate && b->shifter == shifter_lsr_immediate)
                    previous->kind = kind_lsls_lsrs;
            }
        }
        address += size;
        // Instructions are aligned, so the address lands exactly on the boundary: 0x1FFE plus 2
        // gives 0x2000. This test comes before the branch test, so the last instruction of a page
        // gets end_of_page even if it is a branch.
        if ((address & 0xFFF) == 0) {
            rec->exit = end_of_page;
            break;
        }
        if (rec->exit != non_branch)
            break;
        previous = rec;
    }
    // The closing record must be in place before the handlers are set, as it needs one too, and
    // the block is registered once its records are final.
    end_block(s, address);
    specialise_handlers(s, start);
    s.add_block(key, start, address);
    offset = start;
    return true;
}

} // namespace ulmaro::arm
