// NEON (Advanced SIMD) encoders. NEON words carry 0xF in bits 31-28 from their base
// and never the emitter's condition field.

#include "common/armemitter/arm_emitter.h"

#include "common/log.h"

#include <bit>

namespace ulmaro::common::armgen {

namespace {

// These range tests rely on arm_reg numbering its banks in the order core, single, double, quad.
// Whatever sits at or above Q0 counts as a Q register, so a bank added after the quads would be
// taken for one.
bool is_quad(arm_reg r) {
    return r >= Q0;
}

// The upper bound is needed because the Q registers are numbered above the D registers and would
// pass the first test too.
bool is_double(arm_reg r) {
    return r >= D0 && r < Q0;
}

// Bit 6 picks the 128-bit form in the encodings that use this helper. It is derived from the
// destination alone, so the caller must pass sources that match it.
u32 q_bit(arm_reg vd) {
    return is_quad(vd) ? 1u << 6 : 0u;
}

// Bit 24 separates unsigned from signed only in some encodings. In others it is part of the
// opcode, which is why the tables below state which instructions may have it set.
u32 unsigned_bit(u32 size) {
    return (size & I_UNSIGNED) ? 1u << 24 : 0u;
}

// The first matching flag wins, tested from the narrowest element up, and sign flags play no part:
// I_32 | I_UNSIGNED gives 2. F_32 shares code 2 with I_32 because both are 32-bit elements.
u32 neon_size_code(u32 size) {
    if (size & I_8)
        return 0;
    if (size & I_16)
        return 1;
    if (size & (I_32 | F_32))
        return 2;
    if (size & I_64)
        return 3;
    // With no element flag the result is 0, the same code as I_8. The message is the only sign of
    // it, as the caller goes on to write the word.
    LOG_ERROR(common, "Passed invalid size to integer NEON instruction");
    return 0;
}

u32 fields3(arm_reg vd, arm_reg vn, arm_reg vm) {
    return encode_vd(vd) | encode_vn(vn) | encode_vm(vm);
}

u32 fields2(arm_reg vd, arm_reg vm) {
    return encode_vd(vd) | encode_vm(vm);
}

// The Vd field by the double split whatever the register's kind, as the element loads place it.
u32 double_vd(arm_reg vd) {
    // A D register number has five bits, and the fifth lives apart from the other four. Index 18
    // becomes 2 in bits 15-12 and 1 in bit 22. For a Q register the index is that of its first D
    // register, as write_neon_lane_load_store also assumes.
    const u32 i = register_bank_index(vd);
    return (i & 15) << 12 | ((i >> 4) & 1) << 22;
}

// The three register checks only log. They do not stop the caller, so the word is still written
// with whatever register was passed.
void check_q(arm_reg r, const char *name) {
    if (!is_quad(r))
        LOG_ERROR(common, "Pass invalid register to {}", name);
}

void check_d(arm_reg r, const char *name) {
    if (!is_double(r))
        LOG_ERROR(common, "Pass invalid register to {}", name);
}

void check_not_q(arm_reg r, const char *name) {
    if (is_quad(r))
        LOG_ERROR(common, "Pass invalid register to {}", name);
}

// The two logging kinds differ only in the full stop at the end of the message. Each descriptor
// picks one, or no_float_check when F_32 is either supported or let through without a message.
enum float_check_kind { no_float_check, float_check_plain, float_check_period };

// Logs when an integer-only instruction is asked for F_32, then lets encoding go on. The element
// is then encoded with size code 2, as for I_32.
void float_check(u32 size, const char *name, float_check_kind kind) {
    if (!(size & F_32) || kind == no_float_check)
        return;
    if (kind == float_check_period)
        LOG_ERROR(common, "{} doesn't support float.", name);
    else
        LOG_ERROR(common, "{} doesn't support float", name);
}

} // namespace

// Core and single registers are numbered below D0, so one comparison rejects both. The encoders in
// this file use the call for its message and do not branch on the result.
bool armx_emitter::neon_vd_check(arm_reg vd, const char *name) {
    if (vd < D0) {
        LOG_ERROR(common, "Pass invalid register to {}", name);
        return false;
    }
    return true;
}

// Logs once per encoded instruction when the CPU lacks NEON and does not block the write, so
// callers must choose another path themselves beforehand.
void armx_emitter::neon_feature_check(const char *name) {
    if (!has_neon)
        LOG_ERROR(common, "Can't use {} when CPU doesn't support it", name);
}

// ---- Three registers of one length, no element flags ----

#define ULMARO_NEON_3SAME_PLAIN(name, base, same_note)                              \
    void armx_emitter::name(arm_reg vd, arm_reg vn, arm_reg vm) {                    \
        neon_vd_check(vd, #name);                                                    \
        neon_feature_check(#name);                                                   \
        if (same_note && vd == vn && vd == vm)                                       \
            LOG_ERROR(common, "All operands the same for {} is a nop", #name);       \
        write32(base | fields3(vd, vn, vm) | q_bit(vd));                             \
    }

// Bitwise operations have no element size, so bits 21-20, which hold the size elsewhere, select
// the operation here: VAND, VBIC, VORR and VORN differ only there. The last argument asks for a
// message when all three registers match, since x AND x and x OR x leave the register as it was.
// VEOR passes false because equal operands usefully clear the register, which VMOV_imm_float
// depends on.
ULMARO_NEON_3SAME_PLAIN(VAND, 0xF2000110u, true)
ULMARO_NEON_3SAME_PLAIN(VBIC, 0xF2100110u, false)
ULMARO_NEON_3SAME_PLAIN(VORR, 0xF2200110u, true)
ULMARO_NEON_3SAME_PLAIN(VORN, 0xF2300110u, false)
ULMARO_NEON_3SAME_PLAIN(VEOR, 0xF3000110u, false)
ULMARO_NEON_3SAME_PLAIN(VBSL, 0xF3100110u, false)
ULMARO_NEON_3SAME_PLAIN(VBIT, 0xF3200110u, false)
ULMARO_NEON_3SAME_PLAIN(VBIF, 0xF3300110u, false)
ULMARO_NEON_3SAME_PLAIN(VRECPS, 0xF2000F10u, false)
ULMARO_NEON_3SAME_PLAIN(VRSQRTS, 0xF2200F10u, false)
ULMARO_NEON_3SAME_PLAIN(VACGE, 0xF3000E10u, false)
ULMARO_NEON_3SAME_PLAIN(VACGT, 0xF3200E10u, false)
#undef ULMARO_NEON_3SAME_PLAIN

void armx_emitter::VACLE(arm_reg vd, arm_reg vn, arm_reg vm) { VACGE(vd, vm, vn); }
// There is no "less than" encoding of its own. |vn| < |vm| is the same as |vm| > |vn|, so the
// sources change places; VACLE above does the same with VACGE.
void armx_emitter::VACLT(arm_reg vd, arm_reg vn, arm_reg vm) { VACGT(vd, vm, vn); }

// ---- Three registers of one length with element flags ----

namespace {

enum three_same_flags : u32 {
    ts_unsigned = 1,   // U from I_UNSIGNED
    ts_quad = 2,       // Q form exists
    ts_poly = 4,       // I_POLY sets bit 24
};

// One row of data per instruction, read by ULMARO_NEON_3SAME. A base of 0 marks a missing form,
// which works because a real NEON word has its top bits set.
struct three_same {
    const char *name;
    u32 int_base;   // 0: no integer form
    u32 float_base; // 0: no float form
    u32 flags;
    float_check_kind check;
};

// Shorthand for the common case of an instruction with signed and unsigned variants in both D and
// Q widths.
constexpr u32 UQ = ts_unsigned | ts_quad;

// The integer and float bases are unrelated words, not one word with a float bit. For VADD and
// VSUB the integer forms differ in bit 24, but the float forms differ in bit 21, inside what is
// the size field of the integer form.
constexpr three_same op_vadd{"VADD", 0xF2000800u, 0xF2000D00u, ts_quad, no_float_check};
constexpr three_same op_vsub{"VSUB", 0xF3000800u, 0xF2200D00u, ts_quad, no_float_check};
constexpr three_same op_vmla{"VMLA", 0xF2000900u, 0xF2000D10u, ts_quad, no_float_check};
constexpr three_same op_vmls{"VMLS", 0xF3000900u, 0xF2200D10u, ts_quad, no_float_check};
// For VMUL bit 24 means polynomial, not unsigned. The row therefore carries ts_poly and leaves out
// ts_unsigned, as the low half of a product is the same for signed and unsigned elements.
constexpr three_same op_vmul{"VMUL", 0xF2000910u, 0xF3000D10u, ts_quad | ts_poly, no_float_check};
constexpr three_same op_vceq{"VCEQ", 0xF3000810u, 0xF2000E00u, ts_quad, no_float_check};
constexpr three_same op_vcge{"VCGE", 0xF2000310u, 0xF3000E00u, UQ, no_float_check};
constexpr three_same op_vcgt{"VCGT", 0xF2000300u, 0xF3200E00u, UQ, no_float_check};
constexpr three_same op_vabd{"VABD", 0xF2000700u, 0xF3200D00u, UQ, no_float_check};
constexpr three_same op_vmax{"VMAX", 0xF2000600u, 0xF2000F00u, UQ, no_float_check};
constexpr three_same op_vmin{"VMIN", 0xF2000610u, 0xF2200F00u, UQ, no_float_check};
// The pairwise instructions exist for D registers only. Leaving out ts_quad keeps bit 6 clear
// whatever vd is.
constexpr three_same op_vpadd{"VPADD", 0xF2000B10u, 0xF3000D00u, 0, no_float_check};
constexpr three_same op_vpmax{"VPMAX", 0xF2000A00u, 0xF3000F00u, ts_unsigned, no_float_check};
constexpr three_same op_vpmin{"VPMIN", 0xF2000A10u, 0xF3200F00u, ts_unsigned, no_float_check};
// VTST has no float base and no float check, so F_32 quietly takes the integer path as a 32-bit
// element. The test looks at raw bits, so the element's type does not matter.
constexpr three_same op_vtst{"VTST", 0xF2000810u, 0, ts_quad, no_float_check};
// From here on the rows have no float form, and the last column decides how an F_32 request is
// reported.
constexpr three_same op_vhadd{"VHADD", 0xF2000000u, 0, UQ, float_check_period};
constexpr three_same op_vhsub{"VHSUB", 0xF2000200u, 0, UQ, float_check_period};
constexpr three_same op_vrhadd{"VRHADD", 0xF2000100u, 0, UQ, float_check_plain};
constexpr three_same op_vqadd{"VQADD", 0xF2000010u, 0, UQ, float_check_plain};
constexpr three_same op_vqsub{"VQSUB", 0xF2000210u, 0, UQ, float_check_plain};
constexpr three_same op_vaba{"VABA", 0xF2000710u, 0, UQ, float_check_period};
constexpr three_same op_vqdmulh{"VQDMULH", 0xF2000B00u, 0, ts_quad, float_check_plain};
constexpr three_same op_vqrdmulh{"VQRDMULH", 0xF3000B00u, 0, ts_quad, float_check_plain};
constexpr three_same op_vshl{"VSHL", 0xF2000400u, 0, UQ, float_check_plain};
constexpr three_same op_vqshl{"VQSHL", 0xF2000410u, 0, UQ, float_check_plain};
constexpr three_same op_vrshl{"VRSHL", 0xF2000500u, 0, UQ, float_check_plain};
constexpr three_same op_vqrshl{"VQRSHL", 0xF2000510u, 0, UQ, float_check_plain};

} // namespace

// The float path comes first and returns early, because its word must not receive a size code:
// those bits belong to its opcode. The integer path adds the size at bit 20, then bit 24 from the
// sign or the polynomial flag where the row allows it. VADD(I_16, D1, D2, D3) gives 0xF2000800 | 1
// << 20 | 2 << 16 | 1 << 12 | 3, that is 0xF2121803. The bound reference is constexpr, so unused
// branches can fold away for each instruction.
#define ULMARO_NEON_3SAME(fn, desc)                                                          \
    void armx_emitter::fn(u32 size, arm_reg vd, arm_reg vn, arm_reg vm) {                       \
        constexpr const three_same &d = desc;                                                   \
        neon_vd_check(vd, d.name);                                                              \
        neon_feature_check(d.name);                                                             \
        const u32 q = (d.flags & ts_quad) ? q_bit(vd) : 0u;                                      \
        if (d.float_base && (size & F_32)) {                                                     \
            write32(d.float_base | fields3(vd, vn, vm) | q);                                     \
            return;                                                                              \
        }                                                                                        \
        float_check(size, d.name, d.check);                                                      \
        u32 word = d.int_base | neon_size_code(size) << 20 | fields3(vd, vn, vm) | q;            \
        if (d.flags & ts_unsigned)                                                               \
            word |= unsigned_bit(size);                                                          \
        if ((d.flags & ts_poly) && (size & I_POLY))                                              \
            word |= 1u << 24;                                                                    \
        write32(word);                                                                           \
    }

ULMARO_NEON_3SAME(VADD, op_vadd)
ULMARO_NEON_3SAME(VSUB, op_vsub)
ULMARO_NEON_3SAME(VMLA, op_vmla)
ULMARO_NEON_3SAME(VMLS, op_vmls)
ULMARO_NEON_3SAME(VMUL, op_vmul)
ULMARO_NEON_3SAME(VCEQ, op_vceq)
ULMARO_NEON_3SAME(VCGE, op_vcge)
ULMARO_NEON_3SAME(VCGT, op_vcgt)
ULMARO_NEON_3SAME(VABD, op_vabd)
ULMARO_NEON_3SAME(VMAX, op_vmax)
ULMARO_NEON_3SAME(VMIN, op_vmin)
ULMARO_NEON_3SAME(VPADD, op_vpadd)
ULMARO_NEON_3SAME(VPMAX, op_vpmax)
ULMARO_NEON_3SAME(VPMIN, op_vpmin)
ULMARO_NEON_3SAME(VTST, op_vtst)
ULMARO_NEON_3SAME(VHADD, op_vhadd)
ULMARO_NEON_3SAME(VHSUB, op_vhsub)
ULMARO_NEON_3SAME(VRHADD, op_vrhadd)
ULMARO_NEON_3SAME(VQADD, op_vqadd)
ULMARO_NEON_3SAME(VQSUB, op_vqsub)
ULMARO_NEON_3SAME(VABA, op_vaba)
ULMARO_NEON_3SAME(VQDMULH, op_vqdmulh)
ULMARO_NEON_3SAME(VQRDMULH, op_vqrdmulh)
ULMARO_NEON_3SAME(VQSHL, op_vqshl)
ULMARO_NEON_3SAME(VRSHL, op_vrshl)
ULMARO_NEON_3SAME(VQRSHL, op_vqrshl)
#undef ULMARO_NEON_3SAME

void armx_emitter::VSHL(u32 size, arm_reg vd, arm_reg vm, arm_reg vn) {
    // The operands come as destination, value, counts: the second argument goes into the Vm field
    // and the third, holding a signed shift count per element, into Vn. The macro-built encoders
    // place their second argument in Vn instead.
    neon_vd_check(vd, op_vshl.name);
    neon_feature_check(op_vshl.name);
    float_check(size, op_vshl.name, op_vshl.check);
    write32(op_vshl.int_base | neon_size_code(size) << 20 | unsigned_bit(size) | fields3(vd, vn, vm) | q_bit(vd));
}

// a <= b is encoded as b >= a, so the sources are swapped. This holds for floats as well, where a
// NaN makes both comparisons false.
void armx_emitter::VCLE(u32 size, arm_reg vd, arm_reg vn, arm_reg vm) { VCGE(size, vd, vm, vn); }
void armx_emitter::VCLT(u32 size, arm_reg vd, arm_reg vn, arm_reg vm) { VCGT(size, vd, vm, vn); }

// The fused forms take F_32 alone, compared for equality, so an added sign flag is reported too.
// They also need VFPv4, which is a separate capability from NEON. Neither test prevents the write.
void armx_emitter::VFMA(u32 size, arm_reg vd, arm_reg vn, arm_reg vm) {
    neon_vd_check(vd, "VFMA");
    neon_feature_check("VFMA");
    if (size != F_32)
        LOG_ERROR(common, "Passed invalid size to FP-only NEON instruction");
    if (!has_vfpv4)
        LOG_ERROR(common, "Passed invalid size to FP-only NEON instruction");
    write32(0xF2000C10u | fields3(vd, vn, vm) | q_bit(vd));
}

void armx_emitter::VFMS(u32 size, arm_reg vd, arm_reg vn, arm_reg vm) {
    neon_vd_check(vd, "VFMS");
    neon_feature_check("VFMS");
    if (size != F_32)
        LOG_ERROR(common, "Passed invalid size to FP-only NEON instruction");
    if (!has_vfpv4)
        LOG_ERROR(common, "Passed invalid size to FP-only NEON instruction");
    // Only bit 21 separates this word from the one VFMA writes; it selects subtraction of the
    // product.
    write32(0xF2200C10u | fields3(vd, vn, vm) | q_bit(vd));
}

// ---- Three registers of different lengths ----

namespace {

// These values let a descriptor state the register width expected in each operand position, since
// long, wide and narrowing instructions mix D and Q registers.
enum reg_check : u32 {
    rc_any = 0,
    rc_q,     // must be a Q register
    rc_d,     // must be a D register
    rc_not_q, // must not be a Q register
    rc_vd,    // must be a D or Q register
};

// Instructions whose operands differ in width have no Q bit to set, because the opcode already
// fixes the widths. The register checks are thus the only place where a wrong width shows up.
struct three_diff {
    const char *name;
    u32 base;
    bool has_u;
    bool narrowing;
    reg_check vd, vn, vm;
    float_check_kind check;
};

// The long form widens two D sources into a Q result. The size names the source elements, so I_8
// adds bytes into 16-bit sums.
constexpr three_diff op_vaddl{"VADDL", 0xF2800000u, true, false, rc_q, rc_d, rc_d, float_check_period};
constexpr three_diff op_vsubl{"VSUBL", 0xF2800200u, true, false, rc_q, rc_any, rc_any, no_float_check};
// The wide form differs from the long one in taking a first source that is already widened, hence
// rc_q for vn.
constexpr three_diff op_vaddw{"VADDW", 0xF2800100u, true, false, rc_q, rc_q, rc_d, float_check_period};
constexpr three_diff op_vsubw{"VSUBW", 0xF2800300u, true, false, rc_q, rc_any, rc_any, no_float_check};
constexpr three_diff op_vabal{"VABAL", 0xF2800500u, true, false, rc_q, rc_d, rc_d, float_check_period};
constexpr three_diff op_vabdl{"VABDL", 0xF2800700u, true, false, rc_q, rc_d, rc_d, float_check_period};
constexpr three_diff op_vmlal{"VMLAL", 0xF2800800u, true, false, rc_q, rc_d, rc_d, float_check_period};
constexpr three_diff op_vmlsl{"VMLSL", 0xF2800A00u, true, false, rc_q, rc_d, rc_d, float_check_period};
// VMULL can also multiply polynomials. That variant is not described in the row; the macro
// recognises this descriptor by its address.
constexpr three_diff op_vmull{"VMULL", 0xF2800C00u, true, false, rc_vd, rc_any, rc_any, float_check_plain};
// The saturating doubling multiplies are signed only, so has_u is false and I_UNSIGNED has no
// effect on the word.
constexpr three_diff op_vqdmlal{"VQDMLAL", 0xF2800900u, false, false, rc_vd, rc_any, rc_any, float_check_plain};
constexpr three_diff op_vqdmlsl{"VQDMLSL", 0xF2800B00u, false, false, rc_vd, rc_any, rc_any, float_check_plain};
constexpr three_diff op_vqdmull{"VQDMULL", 0xF2800D00u, false, false, rc_vd, rc_any, rc_any, float_check_plain};
// The narrowing forms take the high half of each sum or difference. The size names the wide source
// element, while the encoding wants the narrow result, which is what the narrowing column tells
// the macro.
constexpr three_diff op_vaddhn{"VADDHN", 0xF2800400u, false, true, rc_not_q, rc_q, rc_q, float_check_period};
constexpr three_diff op_vsubhn{"VSUBHN", 0xF2800600u, false, true, rc_not_q, rc_any, rc_any, no_float_check};
// The rounding variants are the same opcodes with bit 24 set. It sits in the base, so has_u must
// remain false.
constexpr three_diff op_vraddhn{"VRADDHN", 0xF3800400u, false, true, rc_vd, rc_any, rc_any, float_check_plain};
constexpr three_diff op_vrsubhn{"VRSUBHN", 0xF3800600u, false, true, rc_vd, rc_any, rc_any, float_check_plain};

// Runs the check a descriptor asks for on one operand. rc_vd accepts either width and tests only
// that the register is not a core or single one.
void apply_reg_check(reg_check check, arm_reg r, const char *name) {
    switch (check) {
    case rc_q:
        check_q(r, name);
        break;
    case rc_d:
        check_d(r, name);
        break;
    case rc_not_q:
        check_not_q(r, name);
        break;
    case rc_vd:
        if (r < D0)
            LOG_ERROR(common, "Pass invalid register to {}", name);
        break;
    case rc_any:
        break;
    }
}

} // namespace

// For narrowing rows the size code is lowered by one: I_16 becomes 0, I_32 becomes 1 and I_64
// becomes 2. Bit 24 is touched only for rows with has_u. The address test on op_vmull works
// because the descriptors are distinct objects with static storage; turning them into copies would
// break it. Bit 9 then selects the polynomial product.
#define ULMARO_NEON_3DIFF(fn, desc)                                                            \
    void armx_emitter::fn(u32 size, arm_reg vd, arm_reg vn, arm_reg vm) {                         \
        constexpr const three_diff &d = desc;                                                     \
        apply_reg_check(d.vd, vd, d.name);                                                        \
        apply_reg_check(d.vn, vn, d.name);                                                        \
        apply_reg_check(d.vm, vm, d.name);                                                        \
        float_check(size, d.name, d.check);                                                       \
        neon_feature_check(d.name);                                                               \
        const u32 code = d.narrowing ? (neon_size_code(size) - 1) & 3 : neon_size_code(size);    \
        u32 word = d.base | code << 20 | fields3(vd, vn, vm);                                     \
        if (d.has_u)                                                                              \
            word |= unsigned_bit(size);                                                           \
        if (&d == &op_vmull && (size & I_POLY))                                                   \
            word |= 1u << 9;                                                                      \
        write32(word);                                                                            \
    }

ULMARO_NEON_3DIFF(VADDL, op_vaddl)
ULMARO_NEON_3DIFF(VSUBL, op_vsubl)
ULMARO_NEON_3DIFF(VADDW, op_vaddw)
ULMARO_NEON_3DIFF(VSUBW, op_vsubw)
ULMARO_NEON_3DIFF(VABAL, op_vabal)
ULMARO_NEON_3DIFF(VABDL, op_vabdl)
ULMARO_NEON_3DIFF(VMLAL, op_vmlal)
ULMARO_NEON_3DIFF(VMLSL, op_vmlsl)
ULMARO_NEON_3DIFF(VMULL, op_vmull)
ULMARO_NEON_3DIFF(VQDMLAL, op_vqdmlal)
ULMARO_NEON_3DIFF(VQDMLSL, op_vqdmlsl)
ULMARO_NEON_3DIFF(VQDMULL, op_vqdmull)
ULMARO_NEON_3DIFF(VADDHN, op_vaddhn)
ULMARO_NEON_3DIFF(VSUBHN, op_vsubhn)
ULMARO_NEON_3DIFF(VRADDHN, op_vraddhn)
ULMARO_NEON_3DIFF(VRSUBHN, op_vrsubhn)
#undef ULMARO_NEON_3DIFF

// ---- Two registers ----

namespace {

enum two_reg_flags : u32 {
    tr_size = 1,        // size code in bits 19-18
    tr_unsigned7 = 2,   // I_UNSIGNED sets bit 7
    tr_float10 = 4,     // F_32 sets bit 10
    tr_no_checks = 8,   // no Vd check and no feature check
    tr_only_i8 = 16,    // flags without I_8 are refused with a message
};

// One row per two-register instruction, read by ULMARO_NEON_2REG. The flags say which optional
// bits of the base may be changed by the size argument.
struct two_reg {
    const char *name;
    u32 base;
    u32 flags;
    float_check_kind check;
};

// VTRN, VUZP and VZIP rewrite both registers, so vm is an output as well as an input and its old
// contents are lost.
constexpr two_reg op_vtrn{"VTRN", 0xF3B20080u, tr_size, no_float_check};
constexpr two_reg op_vuzp{"VUZP", 0xF3B20100u, tr_size, no_float_check};
constexpr two_reg op_vzip{"VZIP", 0xF3B20180u, tr_size, no_float_check};
// The number in the name is the group being reversed, while the size names the elements moved
// inside it. VREV64 with I_16 reverses four halfwords in each doubleword, so the element must be
// smaller than the group.
constexpr two_reg op_vrev64{"VREV64", 0xF3B00000u, tr_size | tr_no_checks, no_float_check};
constexpr two_reg op_vrev32{"VREV32", 0xF3B00080u, tr_size | tr_no_checks, no_float_check};
constexpr two_reg op_vrev16{"VREV16", 0xF3B00100u, tr_size | tr_no_checks, no_float_check};
// In the pairwise long adds the U bit sits at bit 7, because bit 24 is part of the fixed base of
// this instruction group.
constexpr two_reg op_vpaddl{"VPADDL", 0xF3B00200u, tr_size | tr_unsigned7, float_check_plain};
constexpr two_reg op_vpadal{"VPADAL", 0xF3B00600u, tr_size | tr_unsigned7, float_check_plain};
constexpr two_reg op_vcls{"VCLS", 0xF3B00400u, tr_size, float_check_period};
constexpr two_reg op_vclz{"VCLZ", 0xF3B00480u, tr_size, no_float_check};
// Bits are counted per byte only. Other sizes are reported, but their size code still goes into
// the word.
constexpr two_reg op_vcnt{"VCNT", 0xF3B00500u, tr_size | tr_only_i8, no_float_check};
constexpr two_reg op_vqabs{"VQABS", 0xF3B00700u, tr_size, float_check_plain};
constexpr two_reg op_vqneg{"VQNEG", 0xF3B00780u, tr_size, float_check_plain};
// These rows compare with zero and so have a single source. The trailing 0 in the names keeps them
// apart from the three-register descriptors, which share the same unnamed namespace; the printed
// name stays that of the overloaded method.
constexpr two_reg op_vcgt0{"VCGT", 0xF3B10000u, tr_size | tr_float10, no_float_check};
constexpr two_reg op_vcge0{"VCGE", 0xF3B10080u, tr_size | tr_float10, no_float_check};
constexpr two_reg op_vceq0{"VCEQ", 0xF3B10100u, tr_size | tr_float10, no_float_check};
constexpr two_reg op_vcle0{"VCLE", 0xF3B10180u, tr_size | tr_float10, no_float_check};
constexpr two_reg op_vclt0{"VCLT", 0xF3B10200u, tr_size | tr_float10, no_float_check};
constexpr two_reg op_vabs{"VABS", 0xF3B10300u, tr_size | tr_float10, no_float_check};
constexpr two_reg op_vneg{"VNEG", 0xF3B10380u, tr_size | tr_float10, no_float_check};

} // namespace

// Here the size goes to bits 19-18, not to bits 21-20 as in the three-register forms. I_UNSIGNED
// and F_32 have an effect only where the row permits it, since bits 7 and 10 belong to the opcode
// of other rows.
#define ULMARO_NEON_2REG(fn, desc)                                                   \
    void armx_emitter::fn(u32 size, arm_reg vd, arm_reg vm) {                          \
        constexpr const two_reg &d = desc;                                              \
        if (!(d.flags & tr_no_checks)) {                                                \
            neon_vd_check(vd, d.name);                                                  \
            neon_feature_check(d.name);                                                 \
        }                                                                               \
        float_check(size, d.name, d.check);                                             \
        if ((d.flags & tr_only_i8) && !(size & I_8))                                    \
            LOG_ERROR(common, "Can only use I_8 with {}", d.name);                      \
        u32 word = d.base | fields2(vd, vm) | q_bit(vd);                                \
        if (d.flags & tr_size)                                                          \
            word |= neon_size_code(size) << 18;                                         \
        if ((d.flags & tr_unsigned7) && (size & I_UNSIGNED))                            \
            word |= 1u << 7;                                                            \
        if ((d.flags & tr_float10) && (size & F_32))                                    \
            word |= 1u << 10;                                                           \
        write32(word);                                                                  \
    }

ULMARO_NEON_2REG(VTRN, op_vtrn)
ULMARO_NEON_2REG(VUZP, op_vuzp)
ULMARO_NEON_2REG(VZIP, op_vzip)
ULMARO_NEON_2REG(VREV64, op_vrev64)
ULMARO_NEON_2REG(VREV32, op_vrev32)
ULMARO_NEON_2REG(VREV16, op_vrev16)
ULMARO_NEON_2REG(VPADDL, op_vpaddl)
ULMARO_NEON_2REG(VPADAL, op_vpadal)
ULMARO_NEON_2REG(VCLS, op_vcls)
ULMARO_NEON_2REG(VCLZ, op_vclz)
ULMARO_NEON_2REG(VCNT, op_vcnt)
ULMARO_NEON_2REG(VQABS, op_vqabs)
ULMARO_NEON_2REG(VQNEG, op_vqneg)
ULMARO_NEON_2REG(VCGT, op_vcgt0)
ULMARO_NEON_2REG(VCGE, op_vcge0)
ULMARO_NEON_2REG(VCEQ, op_vceq0)
ULMARO_NEON_2REG(VCLE, op_vcle0)
ULMARO_NEON_2REG(VCLT, op_vclt0)
ULMARO_NEON_2REG(VABS, op_vabs)
ULMARO_NEON_2REG(VNEG, op_vneg)
#undef ULMARO_NEON_2REG

void armx_emitter::VMVN(arm_reg vd, arm_reg vm) {
    neon_vd_check(vd, "VMVN");
    neon_feature_check("VMVN");
    // Inverting bits does not depend on the element width, so there is no size argument and the
    // size field stays 0.
    write32(0xF3B00580u | fields2(vd, vm) | q_bit(vd));
}

void armx_emitter::VSWP(arm_reg vd, arm_reg vm) {
    neon_vd_check(vd, "VSWP");
    neon_feature_check("VSWP");
    write32(0xF3B20000u | fields2(vd, vm) | q_bit(vd));
}

void armx_emitter::VRECPE(u32 size, arm_reg vd, arm_reg vm) {
    neon_vd_check(vd, "VRECPE");
    neon_feature_check("VRECPE");
    // Bit 8 chooses the float estimate over the unsigned integer one. The size field is fixed at
    // 32 bits inside the base, so no other element width can be requested. VRSQRTE follows the
    // same layout.
    write32(0xF3BB0400u | ((size & F_32) ? 1u << 8 : 0u) | fields2(vd, vm) | q_bit(vd));
}

void armx_emitter::VRSQRTE(u32 size, arm_reg vd, arm_reg vm) {
    neon_vd_check(vd, "VRSQRTE");
    neon_feature_check("VRSQRTE");
    write32(0xF3BB0480u | ((size & F_32) ? 1u << 8 : 0u) | fields2(vd, vm) | q_bit(vd));
}

void armx_emitter::VCVT(u32 size, arm_reg vd, arm_reg vm) {
    if (!(size & (I_SIGNED | I_UNSIGNED)))
        LOG_ERROR(common, "Must specify I_SIGNED or I_UNSIGNED in VCVT NEON");
    // The size names the result. With I_32 the conversion goes from float to integer and bit 8 is
    // set; with F_32 it goes from integer to float. The sign flag describes the integer side in
    // both directions and is therefore needed either way: F_32 | I_UNSIGNED sets only bit 7 and
    // reads unsigned integers.
    write32(0xF3BB0600u | ((size & I_32) ? 1u << 8 : 0u) | ((size & I_UNSIGNED) ? 1u << 7 : 0u) | fields2(vd, vm) |
            q_bit(vd));
}

void armx_emitter::VCVT_f32_to_f16(arm_reg dd, arm_reg qm) {
    // Four floats in a Q register become four half floats in a D register. The widths are fixed by
    // the opcode, so there is no Q bit to add; the reverse conversion below differs only in bit 8.
    write32(0xF3B60600u | fields2(dd, qm));
}

void armx_emitter::VCVT_f16_to_f32(arm_reg qd, arm_reg dm) {
    write32(0xF3B60700u | fields2(qd, dm));
}

namespace {

// Shared by the three narrowing moves, which differ in their base. It returns the word instead of
// writing it so that VQMOVN can still add a bit.
u32 narrowing_word(u32 base, u32 size, arm_reg dd, arm_reg qm, const char *name) {
    check_d(dd, name);
    check_q(qm, name);
    if (size & I_8)
        LOG_ERROR(common, "{} cannot narrow from I_8", name);
    // The size names the Q source, but the field holds the result size: I_32 has code 2 and is
    // stored as 1. The mask keeps the result inside the two-bit field when the subtraction wraps
    // below zero.
    return base | ((neon_size_code(size) - 1) & 3) << 18 | fields2(dd, qm);
}

} // namespace

void armx_emitter::VMOVN(u32 size, arm_reg dd, arm_reg qm) {
    neon_feature_check("VMOVN");
    write32(narrowing_word(0xF3B20200u, size, dd, qm, "VMOVN"));
}

void armx_emitter::VQMOVUN(u32 size, arm_reg dd, arm_reg qm) {
    neon_feature_check("VQMOVUN");
    // This variant reads signed elements and saturates them to an unsigned result. It needs no
    // sign flag, as its opcode fixes both sides.
    write32(narrowing_word(0xF3B20240u, size, dd, qm, "VQMOVUN"));
}

void armx_emitter::VQMOVN(u32 size, arm_reg dd, arm_reg qm) {
    neon_feature_check("VQMOVN");
    if (!(size & (I_SIGNED | I_UNSIGNED)))
        LOG_ERROR(common, "Must specify I_SIGNED or I_UNSIGNED in {} NEON", "VQMOVN");
    // For this instruction bit 6 is not the Q bit but selects unsigned saturation, so it may be
    // added after the common word is built.
    write32(narrowing_word(0xF3B20280u, size, dd, qm, "VQMOVN") | ((size & I_UNSIGNED) ? 1u << 6 : 0u));
}

// ---- By scalar ----

void armx_emitter::VMLA_scalar(u32 size, arm_reg vd, arm_reg vn, arm_reg scalar) {
    neon_vd_check(vd, "VMLA_scalar");
    neon_feature_check("VMLA_scalar");
    // The base has the float bit and the 32-bit size built in, so another size could not be
    // expressed. Nothing is written in that case.
    if (size != F_32) {
        LOG_ERROR(common, "VMLA_scalar only supports float atm");
        return;
    }
    // In the by-scalar forms bit 6 is a fixed 1 and the Q bit moves to bit 24, so q_bit cannot be
    // used. For a 32-bit scalar bit 5 selects the lane, which leaves four bits for the register:
    // the scalar has to come from D0 to D15.
    write32(0xF2A00140u | encode_vn(vn) | encode_vd(vd) | encode_vm(scalar) | (is_quad(vd) ? 1u << 24 : 0u));
}

void armx_emitter::VMUL_scalar(u32 size, arm_reg vd, arm_reg vn, arm_reg scalar) {
    neon_vd_check(vd, "VMUL_scalar");
    neon_feature_check("VMUL_scalar");
    if (size != F_32) {
        LOG_ERROR(common, "VMUL_scalar only supports float atm");
        return;
    }
    write32(0xF2A00940u | encode_vn(vn) | encode_vd(vd) | encode_vm(scalar) | (is_quad(vd) ? 1u << 24 : 0u));
}

// ---- Shifts by an immediate ----

void armx_emitter::write_neon_shift_imm(u32 size, arm_reg vd, arm_reg vm, int amount, u32 opcode, bool q, bool right,
                                        bool narrow, const char *name) {
    neon_vd_check(vd, name);
    neon_feature_check(name);
    float_check(size, name, float_check_plain);
    int element = 0;
    // The mask drops the sign flags so that the case labels can match the bare element flag.
    // Setting two element flags at once would match no case.
    switch (size & 0xF) {
    case I_8: element = 8; break;
    case I_16: element = 16; break;
    case I_32: element = 32; break;
    case I_64: element = 64; break;
    default: break;
    }
    // Left shifts by 0 to the element size less one, right shifts by 1 to the element size (to half
    // of it when narrowing).
    int h;
    if (!right) {
        if (element != 0 && !immediate_fits(name, amount, 0, element - 1))
            return;
        // The position of the highest set bit tells the CPU the element size, and the bits below
        // it hold the shift. For I_16 shifted left by 3 the field is 16 + 3 = 19, binary 0010011.
        h = element + amount;
    } else if (!narrow) {
        if (element != 0 && !immediate_fits(name, amount, 1, element))
            return;
        // Right shifts count down from twice the element size, which is why 0 cannot be encoded
        // but the full element size can. For I_16, a shift by 1 gives 31 and a shift by 16 gives
        // 16, both still in the 16-bit range.
        h = 2 * element - amount;
    } else {
        // When narrowing, element is the width of the source, so the limit is the width of the
        // result. This test covers amounts that are too large, and the range check after it mainly
        // catches those below 1.
        if (amount > element / 2) {
            LOG_ERROR(common, "Amount {} too large for narrowing shift (max {})", amount, element / 2);
            return;
        }
        if (!immediate_fits(name, amount, 1, element / 2))
            return;
        // This is the right-shift rule applied to the result element, as twice its size equals the
        // source size. I_16 shifted by 8 gives 8, the start of the range for byte results.
        h = element - amount;
    }
    const u32 field = static_cast<u32>(h);
    // The seven-bit field is split: six bits go to bits 21-16 and the seventh, set only for 64-bit
    // elements, to bit 7. I_64 shifted left by 5 gives 69, stored as 5 with bit 7 set.
    write32(0xF2800010u | unsigned_bit(size) | (field & 63) << 16 | ((field >> 6) & 1) << 7 | opcode << 8 |
            (q ? 1u : 0u) << 6 | fields2(vd, vm));
}

void armx_emitter::VSHL(u32 size, arm_reg vd, arm_reg vm, int amount) {
    // A left shift is the same for both signs, but with opcode 5 a set bit 24 means VSLI, which
    // keeps part of the destination. The unsigned flag is therefore removed first.
    write_neon_shift_imm(size & ~I_UNSIGNED, vd, vm, amount, 5, is_quad(vd), false, false, "VSHL");
}

void armx_emitter::VSHR(u32 size, arm_reg vd, arm_reg vm, int amount) {
    // The sign flag matters here: bit 24 chooses between filling with zeros and filling with
    // copies of the sign bit.
    write_neon_shift_imm(size, vd, vm, amount, 0, is_quad(vd), true, false, "VSHR");
}

void armx_emitter::VSHRN(u32 size, arm_reg dd, arm_reg qm, int amount) {
    // The Q bit is passed as false although the source is a Q register, because in this group bit
    // 6 selects the rounding variant.
    write_neon_shift_imm(size, dd, qm, amount, 8, false, true, true, "VSHRN");
}

void armx_emitter::VSHLL(u32 size, arm_reg qd, arm_reg dm, int amount) {
    int element = 0;
    u32 code = 0;
    if (size & I_8) {
        element = 8;
        code = 0;
    } else if (size & I_16) {
        element = 16;
        code = 1;
    } else if (size & I_32) {
        element = 32;
        code = 2;
    } else if (size & I_64) {
        element = 64;
    }
    // The general encoding reaches only element - 1, since one more would run into the next
    // element size: 8 + 8 = 16 would read as a 16-bit shift by 0.
    if (element != 0 && amount == element) {
        // A shift by the element size has its own encoding.
        if (element == 64)
            LOG_ERROR(common, "Cannot VSHLL 64-bit elements");
        // This encoding states the size directly in bits 19-18 and implies the amount. The sign
        // flag is dropped, as the extension bits are shifted out of the result.
        write32(0xF3B20300u | code << 18 | fields2(qd, dm));
        return;
    }
    // The Q bit is false even though qd is a Q register; the opcode itself implies a widened
    // result.
    write_neon_shift_imm(size, qd, dm, amount, 10, false, false, false, "VSHLL");
}

void armx_emitter::VMOVL(u32 size, arm_reg qd, arm_reg dm) {
    check_q(qd, "VMOVL");
    check_d(dm, "VMOVL");
    neon_feature_check("VMOVL");
    if (!(size & (I_SIGNED | I_UNSIGNED)))
        LOG_ERROR(common, "Must specify I_SIGNED or I_UNSIGNED in VMOVL");
    u32 imm3 = 0;
    if (size & I_32)
        imm3 = 4;
    else if (size & I_16)
        imm3 = 2;
    else if (size & I_8)
        imm3 = 1;
    // Lengthening is a VSHLL by 0, and this word equals the one write_neon_shift_imm would build:
    // for I_8, 1 << 19 is the same as 8 << 16. The sign flag decides between sign and zero
    // extension.
    write32(0xF2800A10u | unsigned_bit(size) | imm3 << 19 | fields2(qd, dm));
}

// ---- Modified immediates ----

void armx_emitter::write_neon_modified_imm(arm_reg vd, u32 cmode, u32 imm8, u32 op) {
    // The one place where modified-immediate words are assembled. A value over 0xFF is refused and
    // nothing is written.
    if (!immediate_fits("VMOV", imm8, 0, 0xFF))
        return;
    // The byte is scattered over three fields. 0xAB puts its top bit 1 in bit 24, the next three
    // bits 010 in bits 18-16 and the low four bits 1011 in bits 3-0.
    write32(0xF2800010u | (imm8 >> 7) << 24 | ((imm8 >> 4) & 7) << 16 | (imm8 & 15) | (cmode & 15) << 8 | op << 5 |
            q_bit(vd) | encode_vd(vd));
}

namespace {

// Element size that each immediate kind stands for, or 0 for a kind that is not one.
u32 imm_kind_size(int kind) {
    switch (kind) {
    case imm32_lsl0:
    case imm32_lsl8:
    case imm32_lsl16:
    case imm32_lsl24:
        return I_32;
    case imm16_lsl0:
    case imm16_lsl8:
        return I_16;
    case imm8_all:
        return I_8;
    case imm64_bytes:
        return I_64;
    default:
        return 0;
    }
}

// The logical-immediate forms take only the 32-bit and 16-bit shifted kinds.
bool logical_imm_ok(u32 size, int kind) {
    // The range test depends on the enumerators from imm32_lsl0 to imm16_lsl8 being consecutive in
    // order, with no other kind between them. The size must equal the kind's size exactly, so a
    // sign flag leads to refusal.
    return kind >= imm32_lsl0 && kind <= imm16_lsl8 && imm_kind_size(kind) == size;
}

} // namespace

void armx_emitter::VMOV_imm(u32 size, arm_reg vd, neon_imm_kind kind, int imm8) {
    neon_feature_check("VMOV_imm");
    const u32 expected = imm_kind_size(kind);
    // The 0 returned for an unknown kind is tested separately, otherwise a size of 0 would match
    // it.
    if (expected == 0 || size != expected) {
        LOG_ERROR(common, "Bad Size or type specified: Size {} Type {}", size, static_cast<int>(kind));
        return;
    }
    // The low four bits of the kind are its cmode. With op set, imm64_bytes turns each bit of imm8
    // into a whole byte of 0x00 or 0xFF instead of repeating the byte.
    write_neon_modified_imm(vd, static_cast<u32>(kind) & 15, static_cast<u32>(imm8),
                            kind == imm64_bytes ? 1u : 0u);
}

void armx_emitter::VMVN_imm(u32 size, arm_reg vd, neon_imm_kind kind, int imm8) {
    neon_feature_check("VMVN_imm");
    if (!logical_imm_ok(size, kind)) {
        LOG_ERROR(common, "Bad Size or type specified in VMVN_imm");
        return;
    }
    // For the shifted kinds, op = 1 with an even cmode makes the CPU invert the expanded immediate
    // before storing it.
    write_neon_modified_imm(vd, static_cast<u32>(kind), static_cast<u32>(imm8), 1);
}

void armx_emitter::VBIC_imm(u32 size, arm_reg vd, neon_imm_kind kind, int imm8) {
    neon_feature_check("VBIC_imm");
    if (!logical_imm_ok(size, kind)) {
        LOG_ERROR(common, "Bad Size or type specified in VBIC_imm");
        return;
    }
    // Setting the lowest cmode bit turns a move into an operation on the present contents of vd.
    // With op = 1 it clears the bits that are set in the immediate.
    write_neon_modified_imm(vd, static_cast<u32>(kind) | 1, static_cast<u32>(imm8), 1);
}

void armx_emitter::VORR_imm(u32 size, arm_reg vd, neon_imm_kind kind, int imm8) {
    neon_feature_check("VORR_imm");
    if (!logical_imm_ok(size, kind)) {
        LOG_ERROR(common, "Bad Size or type specified in VORR_imm");
        return;
    }
    // The same odd cmode with op = 0 sets the bits instead. Op is the only difference from
    // VBIC_imm.
    write_neon_modified_imm(vd, static_cast<u32>(kind) | 1, static_cast<u32>(imm8), 0);
}

void armx_emitter::VMOV_imm_float(arm_reg vd, float value) {
    neon_feature_check("VMOV_imm_float");
    // The eight-bit float format has no zero, so the register is cleared by XOR with itself.
    if (value == 0.0f) {
        VEOR(vd, vd, vd);
        return;
    }
    u32 imm8 = 0;
    // The byte holds the sign, a three-bit exponent and a four-bit fraction. From 1.0 at 0x70, the
    // top fraction bit adds one half and gives 0x78 for 1.5, while the sign bit gives 0xF0 for
    // -1.0.
    if (value == 1.5f) {
        imm8 = 0x78;
    } else if (value == 1.0f) {
        imm8 = 0x70;
    } else if (value == -1.0f) {
        imm8 = 0xF0;
    } else {
        LOG_ERROR(common, "{}: Invalid floating point immediate", "VMOV_imm_float");
    }
    write_neon_modified_imm(vd, 15, imm8, 0);
}

void armx_emitter::VMOV(u32 size, arm_reg vd, u32 value) {
    u32 v = value;
    // Narrow values are repeated to fill 32 bits so that one search serves each size: I_8 with
    // 0x12 becomes 0x12121212. The comparison is exact, so a size with a sign flag would be
    // treated as a full 32-bit value.
    if (size == I_8)
        v = (value & 0xFF) * 0x01010101u;
    else if (size == I_16)
        v = (value & 0xFFFF) * 0x00010001u;

    // The search below tests the four bytes against each expansion the CPU can do. Each test
    // matches the full value, so the order affects only which of several equivalent encodings is
    // picked.
    const u32 b0 = v & 0xFF, b1 = (v >> 8) & 0xFF, b2 = (v >> 16) & 0xFF, b3 = v >> 24;
    u32 cmode = 0, op = 0, imm8 = 0;
    operand2 float_op;
    if (v < 0x100) {
        cmode = 0x0, imm8 = b0;
    } else if ((v & 0xFFFF00FFu) == 0) {
        cmode = 0x2, imm8 = b1;
    } else if ((v & 0xFF00FFFFu) == 0) {
        cmode = 0x4, imm8 = b2;
    } else if ((v & 0x00FFFFFFu) == 0) {
        cmode = 0x6, imm8 = b3;
    } else if (b1 == 0 && b3 == 0 && b2 == b0) {
        // The same low byte in both halves is the 16-bit form. 0x00340034 is stored as 0x34, and
        // the next test covers 0x34003400.
        cmode = 0x8, imm8 = b0;
    } else if (b0 == 0 && b2 == 0 && b3 == b1) {
        cmode = 0xA, imm8 = b1;
    } else if (v < 0x10000 && b0 == 0xFF) {
        // This form shifts ones in from below, so 0x000012FF is stored as 0x12. The following test
        // does the same with two bytes of ones, as in 0x0012FFFF.
        cmode = 0xC, imm8 = b1;
    } else if (v < 0x1000000 && b0 == 0xFF && b1 == 0xFF) {
        cmode = 0xD, imm8 = b2;
    } else if (b0 == b1 && b1 == b2 && b2 == b3) {
        cmode = 0xE, imm8 = b0;
    } else if (try_make_float_imm8(v, float_op)) {
        // Bit patterns such as 0x3F800000, which is 1.0f, have two different nonzero bytes and fit
        // none of the integer forms, but match the float form.
        cmode = 0xF, imm8 = float_op.value;
    } else {
        // Last resort: a value made only of 0x00 and 0xFF bytes can use the 64-bit byte mask, with
        // one bit per byte.
        u32 m = 0;
        for (int k = 0; k < 4; ++k) {
            const u32 byte = (v >> (8 * k)) & 0xFF;
            if (byte == 0xFF) {
                m |= 1u << k;
            } else if (byte != 0) {
                // Writing a move of some other value would leave a silently wrong register.
                LOG_ERROR(common, "VMOV: no immediate form for {:08x}", v);
                return;
            }
        }
        // The mask covers eight bytes, so the four-bit pattern is repeated to give both 32-bit
        // halves the same value. For 0xFF0000FF, m is 9 and the byte is 0x99.
        cmode = 0xE, op = 1, imm8 = m | m << 4;
    }
    write_neon_modified_imm(vd, cmode, operand2(imm8).Imm8ASIMD(), op);
}

// Fills each lane of vd with a float constant. Register rt is overwritten only when no immediate
// form applies, but the caller cannot rely on that and has to keep it free.
void armx_emitter::load_neon_float_constant(arm_reg vd, arm_reg rt, bool negate, float value) {
    // The sign is applied before the bits are examined, so the immediate test sees the final
    // value.
    if (negate)
        value = -value;
    const u32 bits = std::bit_cast<u32>(value);
    operand2 op;
    // Testing first ensures that VMOV will find an encoding. It may still choose an integer form
    // with the same bits: 2.0f is 0x40000000 and matches the top-byte case.
    if (has_vfpv3 && try_make_float_imm8(bits, op)) {
        VMOV(F_32, vd, bits);
        return;
    }
    // A value such as 0.1f has too many fraction bits for an immediate, so its bits travel through
    // the core register and are copied to each lane.
    load_immediate(rt, bits, true);
    VDUP(F_32, vd, rt);
}

// ---- Element loads and stores ----

void armx_emitter::write_neon_multi_load_store(bool load, u32 size, arm_reg vd, arm_reg rn, int regs, int align,
                                               arm_reg rm) {
    neon_feature_check(load ? "VLD1" : "VST1");
    // One to four registers; an alignment the count cannot have (128 or 256 bits for one or three
    // registers, 256 for two) is an undefined encoding.
    u32 type = 0;
    // The register count is not stored as a number but through a type code, and the codes do not
    // follow the count. Each case also rejects the alignments its type cannot have before anything
    // is written.
    switch (regs) {
    case 1:
    case 3:
        type = regs == 1 ? 0x7 : 0x6;
        if (align & 2) {
            LOG_ERROR(common, "align & 2 must be == 0");
            return;
        }
        break;
    case 2:
        type = 0xA;
        if (align == 3) {
            LOG_ERROR(common, "align must be != 3");
            return;
        }
        break;
    case 4:
        type = 0x2;
        break;
    default:
        LOG_ERROR(common, "Invalid number of registers passed to vector load/store");
        return;
    }
    if (!immediate_fits(load ? "VLD1" : "VST1", align, 0, 3))
        return;
    // An align of 0 makes no promise, while 1, 2 and 3 demand 64, 128 and 256 bits. The rm field
    // also selects addressing: 15 leaves rn unchanged, 13 advances it by the bytes transferred,
    // and another register is added to it afterwards.
    write32(0xF4000000u | (load ? 1u : 0u) << 21 | static_cast<u32>(rn) << 16 | double_vd(vd) | type << 8 |
            neon_size_code(size) << 6 | static_cast<u32>(align) << 4 | static_cast<u32>(rm));
}

void armx_emitter::VLD1(u32 size, arm_reg vd, arm_reg rn, int regs, int align, arm_reg rm) {
    write_neon_multi_load_store(true, size, vd, rn, regs, align, rm);
}

void armx_emitter::VST1(u32 size, arm_reg vd, arm_reg rn, int regs, int align, arm_reg rm) {
    write_neon_multi_load_store(false, size, vd, rn, regs, align, rm);
}

void armx_emitter::write_neon_lane_load_store(bool load, u32 size, arm_reg vd, arm_reg rn, int lane, bool aligned,
                                              arm_reg rm) {
    neon_feature_check(load ? "VLD1_lane" : "VST1_lane");
    // The lane count of one D register, used both to split Q registers and to check the range. It
    // is 0 when none of the three integer sizes is given, and the range check is then skipped.
    int lanes_per_d = 0;
    if (size & I_8)
        lanes_per_d = 8;
    else if (size & I_16)
        lanes_per_d = 4;
    else if (size & I_32)
        lanes_per_d = 2;
    // The encoding can address only D registers, so a lane of a Q register is mapped to one of its
    // halves. For I_16, lane 5 of Q1 starts at D2, exceeds the 4 lanes there and becomes lane 1 of
    // D3.
    if (is_quad(vd)) {
        const s32 first_d = D0 + static_cast<s32>(register_bank_index(vd));
        vd = static_cast<arm_reg>(first_d);
        if (lanes_per_d != 0 && lane >= lanes_per_d) {
            vd = static_cast<arm_reg>(first_d + 1); // the second D register of the Q register
            lane -= lanes_per_d;
        }
    }
    // This check must follow the mapping above, as lane numbers in the upper half of a Q register
    // are valid only after they have been reduced.
    if (lanes_per_d != 0 && !immediate_fits(load ? "VLD1_lane" : "VST1_lane", lane, 0, lanes_per_d - 1))
        return;
    const u32 l = static_cast<u32>(lane);
    // The lane index and alignment share bits 7-4, and the index moves up as elements grow. Bytes
    // have no alignment option, so the flag is ignored for them; 16-bit elements mark it with one
    // bit and 32-bit elements with two.
    u32 lane_bits = 0;
    if (size & I_8)
        lane_bits = l << 5;
    else if (size & I_16)
        lane_bits = l << 6 | (aligned ? 1u : 0u) << 4;
    else if (size & I_32)
        lane_bits = l << 7 | (aligned ? 0x30u : 0u);
    write32(0xF4800000u | (load ? 1u : 0u) << 21 | static_cast<u32>(rn) << 16 | double_vd(vd) |
            neon_size_code(size) << 10 | (lane_bits & 0xF0) | static_cast<u32>(rm));
}

void armx_emitter::VLD1_lane(u32 size, arm_reg vd, arm_reg rn, int lane, bool aligned, arm_reg rm) {
    write_neon_lane_load_store(true, size, vd, rn, lane, aligned, rm);
}

void armx_emitter::VST1_lane(u32 size, arm_reg vd, arm_reg rn, int lane, bool aligned, arm_reg rm) {
    write_neon_lane_load_store(false, size, vd, rn, lane, aligned, rm);
}

void armx_emitter::VLD1_all_lanes(u32 size, arm_reg vd, arm_reg rn, int align, arm_reg rm) {
    if (!immediate_fits("VLD1_all_lanes", align, 0, 1))
        return;
    // Bit 5 asks for two consecutive D registers to be filled, which is how a Q destination is
    // expressed, as this encoding has no Q bit. An align of 1 requires the address to be aligned
    // to the element.
    write32(0xF4A00C00u | static_cast<u32>(rn) << 16 | double_vd(vd) | neon_size_code(size) << 6 |
            (is_quad(vd) ? 1u : 0u) << 5 | static_cast<u32>(align) << 4 | static_cast<u32>(rm));
}

// ---- Transfers and permutes ----

void armx_emitter::VDUP(u32 size, arm_reg vd, arm_reg rt) {
    // R15 is the last core register, so a larger number means a vector register was passed as the
    // source.
    if (vd < D0 || rt > R15)
        LOG_ERROR(common, "Pass invalid register to {}", "VDUP");
    neon_feature_check("VDUP");
    // The size is spread over two bits: B for bytes, E for halfwords, and neither for 32 bits.
    // F_32 therefore works without a case of its own.
    const u32 b_bit = (size & I_8) ? 1u : 0u;
    const u32 e_bit = ((size & I_16) && !(size & I_8)) ? 1u : 0u;
    // The destination goes into the Vn position, where this transfer encoding keeps it, and the Q
    // bit is at bit 21. The base already holds 0xE in bits 31-28, so the instruction is
    // unconditional.
    write32(0xEE800B10u | b_bit << 22 | (is_quad(vd) ? 1u : 0u) << 21 | encode_vn(vd) |
            static_cast<u32>(rt) << 12 | e_bit << 5);
}

void armx_emitter::VDUP(u32 size, arm_reg vd, arm_reg dm, int lane) {
    if (vd < D0 || dm < D0)
        LOG_ERROR(common, "Pass invalid register to {}", "VDUP");
    neon_feature_check("VDUP");
    const u32 l = static_cast<u32>(lane);
    // The lowest set bit of imm4 gives the element size and the bits above it give the lane. I_16
    // lane 3 is 3 << 2 | 2 = 14, binary 1110.
    u32 imm4 = 0;
    int lanes = 1;
    if (size & I_8)
        imm4 = l << 1 | 1, lanes = 8;
    else if (size & I_16)
        imm4 = l << 2 | 2, lanes = 4;
    else if (size & (I_32 | F_32))
        imm4 = l << 3 | 4, lanes = 2;
    // The lane counts within the D register dm, even when vd is a Q register. A lane that is too
    // large would spill out of imm4, so nothing is written.
    if (!immediate_fits("VDUP", lane, 0, lanes - 1))
        return;
    write32(0xF3B00C00u | imm4 << 16 | q_bit(vd) | fields2(vd, dm));
}

// Moves one lane between a core register and a D register; the order of the arguments gives the
// direction. A pair that is not one core and one D register writes nothing.
void armx_emitter::VMOV(u32 size, arm_reg first, arm_reg second, int lane) {
    const u32 element = size & ~(I_SIGNED | I_UNSIGNED);
    const u32 l = static_cast<u32>(lane);
    u32 opc1 = 0, opc2 = 0;
    int lanes = 1;
    // The lane and element size share opc1 and opc2. For bytes, the upper bit of opc1 is set and
    // the lane fills the three remaining bits: lane 6 gives opc1 = 3 and opc2 = 2. For halfwords,
    // the low bit of opc2 is the marker instead, and for words both markers are clear.
    if (element == I_8) {
        opc1 = 2 | (l >> 2);
        opc2 = l & 3;
        lanes = 8;
    } else if (element == I_16) {
        opc1 = l >> 1;
        opc2 = (l & 1) << 1 | 1;
        lanes = 4;
    } else if (element == I_32 || element == F_32) {
        opc1 = l & 1;
        lanes = 2;
    }
    if (!immediate_fits("VMOV", lane, 0, lanes - 1))
        return;
    const bool first_core = first < S0 && first >= R0;
    const bool second_core = second < S0 && second >= R0;
    if (first_core && is_double(second)) {
        // A byte or halfword has to be extended to fill the core register, so the sign must be
        // known. F_32 fills it completely and needs none.
        if (!(size & (I_SIGNED | I_UNSIGNED | F_32)))
            LOG_ERROR(common, "Must specify I_SIGNED or I_UNSIGNED in VMOV), unless F_32");
        // Both transfers take the emitter's current condition, so their bases leave bits 31-28
        // clear. Bit 23 selects zero extension.
        write32(0x0E100B10u | condition() | ((size & I_UNSIGNED) ? 1u : 0u) << 23 | (opc1 & 3) << 21 |
                encode_vn(second) | static_cast<u32>(first) << 12 | (opc2 & 3) << 5);
    } else if (is_double(first) && second_core) {
        // Writing a lane leaves the others unchanged and extends nothing, so the sign flags have
        // no effect in this direction.
        write32(0x0E000B10u | condition() | (opc1 & 3) << 21 | encode_vn(first) | static_cast<u32>(second) << 12 |
                (opc2 & 3) << 5);
    }
}

void armx_emitter::VEXT(arm_reg vd, arm_reg vn, arm_reg vm, u32 imm4) {
    neon_vd_check(vd, "VEXT");
    neon_feature_check("VEXT");
    // A byte position inside one register: 0 to 7 for D, 0 to 15 for Q.
    if (!immediate_fits("VEXT", imm4, 0, is_quad(vd) ? 15 : 7))
        return;
    // The result starts at byte imm4 of vn and continues into vm: with D registers and imm4 = 3 it
    // takes bytes 3 to 7 of vn and then bytes 0 to 2 of vm.
    write32(0xF2B00000u | imm4 << 8 | q_bit(vd) | fields3(vd, vn, vm));
}

// Takes the raw two-bit size code instead of flags and makes no checks. A code above 3 would run
// into bit 22, which belongs to the Vd field.
void armx_emitter::write_vadd_size_code(u32 size_code, arm_reg vd, arm_reg vn, arm_reg vm) {
    write32(0xF2000800u | size_code << 20 | q_bit(vd) | fields3(vd, vn, vm));
}

// The base has bit 6 set, so this is the Q form whatever register is passed in vd.
void armx_emitter::write_vsub_size_code_quad(u32 size_code, arm_reg vd, arm_reg vn, arm_reg vm) {
    write32(0xF3000840u | size_code << 20 | fields3(vd, vn, vm));
}

// The value lands in the size bits of the float pairwise add without being masked. With 0 and D
// registers the word equals that of VPADD with F_32.
void armx_emitter::write_vpadd_float_raw(u32 value, arm_reg vd, arm_reg vn, arm_reg vm) {
    write32(0xF3000D00u | value << 20 | q_bit(vd) | fields3(vd, vn, vm));
}

} // namespace ulmaro::common::armgen
