// VFP encoders and the integer encoders that sit among them (divide, pack, preload).

#include "common/armemitter/arm_emitter.h"

#include "common/log.h"

#include <cstdint>

namespace ulmaro::common::armgen {

namespace {

bool is_core(arm_reg r) {
    return r >= R0 && r < S0;
}

bool is_single(arm_reg r) {
    return r >= S0 && r < D0;
}

bool is_double(arm_reg r) {
    return r >= D0 && r < Q0;
}

bool is_quad(arm_reg r) {
    return r >= Q0;
}

// Register size in 32-bit words, as the size-mismatch message reports it.
int register_words(arm_reg r) {
    if (is_quad(r))
        return 4;
    if (is_double(r))
        return 2;
    return 1;
}

struct vfp_op_row {
    std::int16_t opc1, opc2, neon_opc1, neon_opc2;
};

constexpr vfp_op_row vfp_ops[15] = {
    {0x0E0, 0x0A0, -1, -1}, // VMLA
    {0x0E1, 0x0A4, -1, -1}, // VNMLA
    {0x0E0, 0x0A4, -1, -1}, // VMLS
    {0x0E1, 0x0A0, -1, -1}, // VNMLS
    {0x0E3, 0x0A0, -1, -1}, // VADD
    {0x0E3, 0x0A4, -1, -1}, // VSUB
    {0x0E2, 0x0A0, -1, -1}, // VMUL
    {0x0E2, 0x0A4, -1, -1}, // VNMUL
    {0x0EB, 0x0AC, -1, -1}, // VABS
    {0x0E8, 0x0A0, -1, -1}, // VDIV
    {0x0EB, 0x0A4, -1, -1}, // VNEG
    {0x0EB, 0x0AC, -1, -1}, // VSQRT
    {0x0EB, 0x0A4, -1, -1}, // VCMP
    {0x0EB, 0x0AC, -1, -1}, // VCMPE
    {-1, -1, 0x03B, 0x030}, // VABSi
};

constexpr const char *vfp_op_names[15] = {
    "VMLA", "VNMLA", "VMLS", "VNMLS", "VADD", "VSUB", "VMUL", "VNMUL",
    "VABS", "VDIV", "VNEG", "VSQRT", "VCMP", "VCMPE", "VABSi",
};

enum vfp_op_index : u32 {
    vfp_vmla = 0, vfp_vnmla, vfp_vmls, vfp_vnmls, vfp_vadd, vfp_vsub, vfp_vmul, vfp_vnmul,
    vfp_vabs, vfp_vdiv, vfp_vneg, vfp_vsqrt, vfp_vcmp, vfp_vcmpe,
};

// The register of `kind`'s bank with the same bank index as `r`.
arm_reg same_index_as(arm_reg r, arm_reg kind) {
    const s32 index = static_cast<s32>(register_bank_index(r));
    if (is_single(kind))
        return static_cast<arm_reg>(S0 + (index & 31));
    return static_cast<arm_reg>(D0 + (index & 31));
}

u32 reg_bits(arm_reg r) {
    return static_cast<u32>(r);
}

} // namespace

void armx_emitter::write_vfp_data_op(u32 index, arm_reg vd, arm_reg vn, arm_reg vm) {
    const bool quad = is_quad(vd);
    const vfp_op_row &row = vfp_ops[index];
    const s32 opc1 = quad ? row.neon_opc1 : row.opc1;
    const s32 opc2 = quad ? row.neon_opc2 : row.opc2;
    if (opc1 == -1 && opc2 == -1) {
        // Without the requested form there are no opcode bits to build a word from.
        LOG_ERROR(common, "{} does not support {}", vfp_op_names[index], quad ? "NEON" : "VFP");
        return;
    }
    write32(encode_vd(vd) | encode_vn(vn) | encode_vm(vm) | (quad ? 1u : 0u) << 6 | (is_double(vd) ? 1u : 0u) << 8 |
            static_cast<u32>(opc1) << 20 | static_cast<u32>(opc2) << 4 | (quad ? 0xF0000000u : condition_));
}

void armx_emitter::VMLA(arm_reg vd, arm_reg vn, arm_reg vm) { write_vfp_data_op(vfp_vmla, vd, vn, vm); }
void armx_emitter::VNMLA(arm_reg vd, arm_reg vn, arm_reg vm) { write_vfp_data_op(vfp_vnmla, vd, vn, vm); }
void armx_emitter::VMLS(arm_reg vd, arm_reg vn, arm_reg vm) { write_vfp_data_op(vfp_vmls, vd, vn, vm); }
void armx_emitter::VNMLS(arm_reg vd, arm_reg vn, arm_reg vm) { write_vfp_data_op(vfp_vnmls, vd, vn, vm); }
void armx_emitter::VADD(arm_reg vd, arm_reg vn, arm_reg vm) { write_vfp_data_op(vfp_vadd, vd, vn, vm); }
void armx_emitter::VSUB(arm_reg vd, arm_reg vn, arm_reg vm) { write_vfp_data_op(vfp_vsub, vd, vn, vm); }
void armx_emitter::VMUL(arm_reg vd, arm_reg vn, arm_reg vm) { write_vfp_data_op(vfp_vmul, vd, vn, vm); }
void armx_emitter::VNMUL(arm_reg vd, arm_reg vn, arm_reg vm) { write_vfp_data_op(vfp_vnmul, vd, vn, vm); }
void armx_emitter::VDIV(arm_reg vd, arm_reg vn, arm_reg vm) { write_vfp_data_op(vfp_vdiv, vd, vn, vm); }
void armx_emitter::VABS(arm_reg vd, arm_reg vm) { write_vfp_data_op(vfp_vabs, vd, D0, vm); }
void armx_emitter::VNEG(arm_reg vd, arm_reg vm) { write_vfp_data_op(vfp_vneg, vd, D1, vm); }
void armx_emitter::VSQRT(arm_reg vd, arm_reg vm) { write_vfp_data_op(vfp_vsqrt, vd, D1, vm); }
void armx_emitter::VCMP(arm_reg vd, arm_reg vm) { write_vfp_data_op(vfp_vcmp, vd, D4, vm); }
void armx_emitter::VCMPE(arm_reg vd, arm_reg vm) { write_vfp_data_op(vfp_vcmpe, vd, D4, vm); }
void armx_emitter::VCMP(arm_reg vd) { write_vfp_data_op(vfp_vcmp, vd, D5, D0); }
void armx_emitter::VCMPE(arm_reg vd) { write_vfp_data_op(vfp_vcmpe, vd, D5, D0); }

void armx_emitter::VMOV(arm_reg dest, arm_reg src) {
    if (dest == src)
        LOG_WARN(common, "VMOV {}, {} - same register", register_name(src), register_name(dest));

    if (is_core(dest)) {
        if (is_single(src)) {
            const u32 s = register_bank_index(src);
            write32(condition_ | 0x0E100A10u | reg_bits(dest) << 12 | (s >> 1) << 16 | (s & 1) << 7);
        } else if (is_core(src)) {
            // No VFP instruction moves one core register into another.
            LOG_ERROR(common, "VMOV {}, {} - both are core registers", register_name(dest), register_name(src));
        }
        return;
    }
    if (is_core(src)) {
        if (is_single(dest)) {
            const u32 s = register_bank_index(dest);
            write32(condition_ | 0x0E000A10u | reg_bits(src) << 12 | (s >> 1) << 16 | (s & 1) << 7);
        }
        return;
    }

    if (register_words(src) != register_words(dest)) {
        LOG_ERROR(common, "SrcSize: {} ({})  DestDize: {} ({})", register_words(src), register_name(src),
                  register_words(dest), register_name(dest));
        src = same_index_as(src, is_single(dest) ? S0 : D0);
    }
    if (is_single(dest))
        write32(condition_ | 0x0EB00A40u | encode_vd(dest) | encode_vm(src));
    else if (is_double(dest))
        write32(condition_ | 0x0EB00B40u | encode_vd(dest) | encode_vm(src));
    else
        write32(0xF2200150u | encode_vd(dest) | encode_vn(src) | encode_vm(src));
}

void armx_emitter::VMOV(arm_reg a, arm_reg b, arm_reg c) {
    if (is_core(a) && is_core(b) && c >= D0) {
        write32(condition_ | 0x0C500B10u | reg_bits(b) << 16 | reg_bits(a) << 12 | encode_vm(c));
    } else if (a >= D0 && is_core(b) && is_core(c)) {
        write32(condition_ | 0x0C400B10u | reg_bits(c) << 16 | reg_bits(b) << 12 | encode_vm(a));
    }
}

void armx_emitter::VMOV(arm_reg dd, arm_reg rt, int lane) {
    if (!immediate_fits("VMOV", lane, 0, 1))
        return;
    write32(condition_ | 0x0E000B10u | static_cast<u32>(lane) << 21 | reg_bits(rt) << 12 | encode_vn(dd));
}

void armx_emitter::VMOV(arm_reg vd, operand2 imm) {
    const u32 imm8 = imm.Imm8VFP();
    if (!immediate_fits("VMOV", imm8, 0, 0xFF))
        return;
    write32(condition_ | 0x0EB00A00u | (is_double(vd) ? 1u : 0u) << 8 | (imm8 >> 4) << 16 | (imm8 & 15) |
            encode_vd(vd));
}

void armx_emitter::VMRS() {
    write32(condition_ | 0x0EF1FA10u);
}

void armx_emitter::VMRS(arm_reg rt) {
    write32(condition_ | 0x0EF10A10u | reg_bits(rt) << 12);
}

void armx_emitter::VMSR(arm_reg rt) {
    write32(condition_ | 0x0EE10A10u | reg_bits(rt) << 12);
}

void armx_emitter::VCVT(arm_reg vd, arm_reg vm, int flags) {
    const bool to_int = (flags & cvt_to_int) != 0;
    const u32 sign = (flags & cvt_signed) ? 1u : 0u;
    const u32 round_zero = (flags & cvt_round_zero) ? 1u : 0u;
    const bool vd_double = vd >= D0;
    const bool vm_double = vm >= D0;
    const u32 fields = condition_ | encode_vd(vd) | encode_vm(vm);

    if (vd_double == vm_double) {
        const u32 base = vd_double ? 0x0EB80B40u : 0x0EB80A40u;
        if (to_int)
            write32(base | fields | 1u << 18 | sign << 16 | round_zero << 7);
        else
            write32(base | fields | sign << 7);
        return;
    }
    if (!to_int) {
        write32(fields | (vm_double ? 0x0EB70BC0u : 0x0EB70AC0u));
        return;
    }
    if (vm_double)
        write32(0x0EB80B40u | fields | 1u << 18 | sign << 16 | round_zero << 7);
    else
        write32(0x0EB80B40u | fields | sign << 7);
}

void armx_emitter::write_vldr_vstr(bool load, arm_reg vd, arm_reg rn, s32 offset) {
    // A multiple of 4 from -1020 to 1020: the word count takes 8 bits.
    const std::int64_t magnitude = offset < 0 ? -std::int64_t{offset} : offset;
    if ((magnitude & 3) != 0 || magnitude > 1020) {
        if (load)
            LOG_ERROR(common, "VLDR: Bad offset {:08x}", static_cast<u32>(offset));
        else
            LOG_ERROR(common, "VSTR: Bad offset {:08x}", static_cast<u32>(offset));
        return;
    }
    const bool single = vd < D0;
    const u32 base = load ? (single ? 0x0D100A00u : 0x0D100B00u) : (single ? 0x0D000A00u : 0x0D000B00u);
    write32(base | condition_ | (offset >= 0 ? 1u : 0u) << 23 | reg_bits(rn) << 16 | encode_vd(vd) |
            static_cast<u32>(magnitude >> 2));
}

void armx_emitter::VLDR(arm_reg vd, arm_reg rn, s32 offset) { write_vldr_vstr(true, vd, rn, offset); }
void armx_emitter::VSTR(arm_reg vd, arm_reg rn, s32 offset) { write_vldr_vstr(false, vd, rn, offset); }

void armx_emitter::write_vfp_load_store_multiple(u32 opcode, arm_reg rn, bool writeback, arm_reg first, int count) {
    if (writeback && rn == R15)
        LOG_ERROR(common, "VLDM/VSTM cannot use WriteBack with PC (PC is deprecated anyway.)");
    if (!writeback && opcode == 0xD1)
        LOG_ERROR(common, "Writeback is required for VLDMDB");
    if (!writeback && opcode == 0xD0)
        LOG_ERROR(common, "Writeback is required for VSTMDB");
    const bool dregs = first >= D0;
    // Up to 16 D or 32 S registers, all within the register file.
    const int last = static_cast<int>(register_bank_index(first)) + count;
    if (!immediate_fits(opcode & 1 ? "VLDM" : "VSTM", count, 1, dregs ? 16 : 32) ||
        !immediate_fits(opcode & 1 ? "VLDM" : "VSTM", last, 1, 32))
        return;
    const u32 words = static_cast<u32>(dregs ? count * 2 : count);
    write32(opcode << 20 | condition_ | (writeback ? 1u : 0u) << 21 | reg_bits(rn) << 16 | encode_vd(first) |
            (dregs ? 0xBu : 0xAu) << 8 | (words & 0xFF));
}

void armx_emitter::VSTMIA(arm_reg rn, bool writeback, arm_reg first, int count) {
    write_vfp_load_store_multiple(0xC8, rn, writeback, first, count);
}
void armx_emitter::VLDMIA(arm_reg rn, bool writeback, arm_reg first, int count) {
    write_vfp_load_store_multiple(0xC9, rn, writeback, first, count);
}
void armx_emitter::VSTMDB(arm_reg rn, bool writeback, arm_reg first, int count) {
    write_vfp_load_store_multiple(0xD0, rn, writeback, first, count);
}
void armx_emitter::VLDMDB(arm_reg rn, bool writeback, arm_reg first, int count) {
    write_vfp_load_store_multiple(0xD1, rn, writeback, first, count);
}

void armx_emitter::SDIV(arm_reg rd, arm_reg rn, arm_reg rm) {
    if (!has_idiv)
        LOG_ERROR(common, "Trying to use integer divide on hardware that doesn't support it. Bad programmer.");
    write_media_op(1, R15, 0, rd, rm, rn);
}

void armx_emitter::UDIV(arm_reg rd, arm_reg rn, arm_reg rm) {
    if (!has_idiv)
        LOG_ERROR(common, "Trying to use integer divide on hardware that doesn't support it. Bad programmer.");
    write_media_op(3, R15, 0, rd, rm, rn);
}

void armx_emitter::PKHBT(arm_reg rd, arm_reg rn, arm_reg rm, int shift) {
    if (static_cast<u32>(shift) > 31) {
        LOG_ERROR(common, "Left shift is too big!");
        return;
    }
    write32(condition_ | 0x06800010u | reg_bits(rn) << 16 | reg_bits(rd) << 12 | static_cast<u32>(shift) << 7 |
            reg_bits(rm));
}

void armx_emitter::PKHTB(arm_reg rd, arm_reg rn, arm_reg rm, int shift) {
    if (static_cast<u32>(shift) > 31) {
        LOG_ERROR(common, "Right shift is too big!");
        return;
    }
    write32(condition_ | 0x06800050u | reg_bits(rn) << 16 | reg_bits(rd) << 12 | static_cast<u32>(shift) << 7 |
            reg_bits(rm));
}

void armx_emitter::PLD(arm_reg rn, int offset, bool for_write) {
    if (offset < -4095 || offset > 4095) {
        LOG_ERROR(common, "PLD: Max 12 bits of offset allowed");
        return;
    }
    const u32 magnitude = offset < 0 ? 0u - static_cast<u32>(offset) : static_cast<u32>(offset);
    write32(0xF510F000u | reg_bits(rn) << 16 | (offset >= 0 ? 1u : 0u) << 23 | (for_write ? 0u : 1u) << 22 |
            magnitude);
}

} // namespace ulmaro::common::armgen
