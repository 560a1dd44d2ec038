/*
 * Decodes one guest instruction at a time with Capstone and turns the result into a record free of
 * Capstone's own memory. The constructor opens a handle for each instruction set, and
 * next_instruction picks one by bit 0 of the address, fetches a word through the reader, decodes
 * it and copies out operands, registers and groups. A handle that failed to open disables only its
 * own instruction set.
 */
#include "cpu/arm_analyser_capstone.h"

#include "common/log.h"

namespace ulmaro::arm {

// Relies on Capstone numbering R0 to R12 in sequence; SP, LR and PC lie elsewhere in its enum.
// ARM_REG_INVALID, as for an absent index register, becomes other_register.
int capstone_register_number(int reg) {
    if (reg >= ARM_REG_R0 && reg <= ARM_REG_R12) {
        return reg - ARM_REG_R0;
    }
    switch (reg) {
    case ARM_REG_SP: return 13;
    case ARM_REG_LR: return 14;
    case ARM_REG_PC: return 15;
    default: return other_register;
    }
}

std::unique_ptr<arm_analyser> make_arm_analyser(int kind, code_reader reader) {
    if (kind == analyser_kind_capstone) {
        return std::make_unique<arm_analyser_capstone>(std::move(reader));
    }
    return nullptr;
}

arm_analyser_capstone::arm_analyser_capstone(code_reader reader) : arm_analyser(std::move(reader)) {
    arm_ready = cs_open(CS_ARCH_ARM, CS_MODE_ARM, &arm_handle) == CS_ERR_OK;
    if (!arm_ready) {
        LOG_ERROR(cpu, "ARM analyser handle can't be initialized");
    }
    thumb_ready = cs_open(CS_ARCH_ARM, CS_MODE_THUMB, &thumb_handle) == CS_ERR_OK;
    if (!thumb_ready) {
        LOG_ERROR(cpu, "THUMB analyser handle can't be initialized");
    }
    // Without the detail option Capstone gives no operands, registers or groups, and
    // next_instruction reads insn->detail without checking it.
    if (arm_ready) {
        cs_option(arm_handle, CS_OPT_DETAIL, CS_OPT_ON);
    }
    if (thumb_ready) {
        cs_option(thumb_handle, CS_OPT_DETAIL, CS_OPT_ON);
    }
}

arm_analyser_capstone::~arm_analyser_capstone() {
    if (arm_ready) {
        cs_close(&arm_handle);
    }
    if (thumb_ready) {
        cs_close(&thumb_handle);
    }
}

std::shared_ptr<arm_instruction_base> arm_analyser_capstone::next_instruction(std::uint32_t address) {
    const bool thumb = address & 1;
    const std::uint32_t at = address & ~1u;
    if (!(thumb ? thumb_ready : arm_ready)) {
        return nullptr;
    }
    const csh handle = thumb ? thumb_handle : arm_handle;
    // An unmapped address reads as 0, which still decodes as an instruction, so a record does not
    // prove that the address is mapped.
    const std::uint32_t word = reader(at);
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
        static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};

    cs_insn *insn = cs_malloc(handle);
    if (!insn) {
        return nullptr;
    }
    // cs_disasm_iter advances these three, so they are separate variables. The address lets
    // Capstone work out branch targets.
    const std::uint8_t *code = bytes;
    std::size_t size = sizeof(bytes);
    std::uint64_t pc = at;
    if (!cs_disasm_iter(handle, &code, &size, &pc, insn)) {
        cs_free(insn, 1);
        return nullptr;
    }

    auto record = std::make_shared<arm_instruction_capstone>();
    record->id = insn->id;
    record->size = static_cast<std::uint8_t>(insn->size);
    record->mnemonic_text = insn->mnemonic;
    const cs_detail &detail = *insn->detail;
    record->cond = static_cast<std::uint32_t>(detail.arm.cc);
    // Capstone lists only implicit registers here: a push reports SP, while the sources of add r0,
    // r1, r2 appear only as operands.
    for (std::uint8_t i = 0; i < detail.regs_read_count; i++) {
        record->read_registers.push_back(capstone_register_number(detail.regs_read[i]));
    }
    for (std::uint8_t i = 0; i < detail.regs_write_count; i++) {
        record->written_registers.push_back(capstone_register_number(detail.regs_write[i]));
    }
    for (std::uint8_t i = 0; i < detail.arm.op_count; i++) {
        const cs_arm_op &op = detail.arm.operands[i];
        arm_operand out;
        // Stored as Capstone numbers it, so the type constants of arm_operand must match
        // ARM_OP_REG, ARM_OP_IMM and ARM_OP_MEM.
        out.type = static_cast<std::uint32_t>(op.type);
        switch (op.type) {
        case ARM_OP_REG:
            out.reg = capstone_register_number(op.reg);
            break;
        case ARM_OP_IMM:
            out.immediate = op.imm;
            break;
        case ARM_OP_MEM:
            out.memory.base = capstone_register_number(op.mem.base);
            out.memory.index = capstone_register_number(op.mem.index);
            out.memory.scale = op.mem.scale;
            out.memory.displacement = op.mem.disp;
            out.memory.left_shift = op.mem.lshift;
            break;
        // Other kinds keep their type but leave reg at 0, which is also R0, so readers must check
        // type first.
        default:
            break;
        }
        out.shift_type = static_cast<std::uint32_t>(op.shift.type);
        out.shift_value = op.shift.value;
        record->operands.push_back(out);
    }
    // Flags combine: a branch in both the jump and the relative group gets 0x100 | 0x400 = 0x500.
    // Other groups are dropped.
    for (std::uint8_t i = 0; i < detail.groups_count; i++) {
        switch (detail.groups[i]) {
        case ARM_GRP_JUMP: record->group_flags |= group_jump; break;
        case ARM_GRP_INT: record->group_flags |= group_interrupt; break;
        case ARM_GRP_BRANCH_RELATIVE: record->group_flags |= group_branch_relative; break;
        default: break;
        }
    }
    // Also frees the detail that the reference above points to, so copying must be finished by
    // now.
    cs_free(insn, 1);
    return record;
}

}  // namespace ulmaro::arm
