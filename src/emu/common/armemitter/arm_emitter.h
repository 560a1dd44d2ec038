#pragma once

// Writer of 32-bit ARM (A32), VFP and NEON instruction words into a host buffer.
// The buffer is plain host memory (for guest code, the host view of a committed
// guest chunk). No call reports failure except the try_ helpers; every problem
// is logged in the class "Common". An argument the instruction cannot encode
// (an immediate, offset, shift amount, lane or count out of range, an operand
// kind or register pairing it has no form for) writes nothing for that call,
// rather than a word that means something else. Other doubts (a register of
// the wrong bank, a feature the CPU lacks, a deprecated form, a branch beyond
// its reach, a literal beyond its load's reach) are logged and the word is
// written from the given fields. A load or store with an operand kind it has
// no form for writes BKPT #2 in its place.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ulmaro::common::armgen {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using s32 = std::int32_t;

// One number space for every register the emitter names.
enum arm_reg : s32 {
    R0 = 0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, R13, R14, R15,
    S0, S1, S2, S3, S4, S5, S6, S7, S8, S9, S10, S11, S12, S13, S14, S15,
    S16, S17, S18, S19, S20, S21, S22, S23, S24, S25, S26, S27, S28, S29, S30, S31,
    D0, D1, D2, D3, D4, D5, D6, D7, D8, D9, D10, D11, D12, D13, D14, D15,
    D16, D17, D18, D19, D20, D21, D22, D23, D24, D25, D26, D27, D28, D29, D30, D31,
    Q0, Q1, Q2, Q3, Q4, Q5, Q6, Q7, Q8, Q9, Q10, Q11, Q12, Q13, Q14, Q15,
    SP = R13,
    LR = R14,
    PC = R15,
    INVALID_REG = -1,
};

enum cc_flags : u32 {
    CC_EQ = 0, CC_NE, CC_CS, CC_CC, CC_MI, CC_PL, CC_VS, CC_VC,
    CC_HI, CC_LS, CC_GE, CC_LT, CC_GT, CC_LE, CC_AL,
    CC_HS = CC_CS,
    CC_LO = CC_CC,
};

enum shift_type : u32 {
    ST_LSL = 0,
    ST_LSR = 1,
    ST_ASR = 2,
    ST_ROR = 3,
};

enum operand_kind : u32 {
    TYPE_IMM = 0,
    TYPE_REG = 1,
    TYPE_IMMSREG = 2,
    TYPE_RSR = 3,
};

// Conversion flags of the VFP VCVT.
inline constexpr int cvt_to_int = 1;
inline constexpr int cvt_signed = 2;
inline constexpr int cvt_round_zero = 4;

// Element type flags of the NEON encoders.
inline constexpr u32 I_8 = 0x01;
inline constexpr u32 I_16 = 0x02;
inline constexpr u32 I_32 = 0x04;
inline constexpr u32 I_64 = 0x08;
inline constexpr u32 I_SIGNED = 0x10;
inline constexpr u32 I_UNSIGNED = 0x20;
inline constexpr u32 F_32 = 0x40;
inline constexpr u32 I_POLY = 0x80;

// Kinds of NEON modified immediates; the low four bits are the cmode field.
enum neon_imm_kind : int {
    imm32_lsl0 = 0,
    imm32_lsl8 = 2,
    imm32_lsl16 = 4,
    imm32_lsl24 = 6,
    imm16_lsl0 = 8,
    imm16_lsl8 = 10,
    imm8_all = 14,
    imm64_bytes = 30,
};

// An immediate with a 4-bit rotation, a register, or a register shifted by an
// immediate or by a register.
struct operand2 {
    u32 value = 0;
    u32 kind = TYPE_IMM;
    u8 rotation = 0;
    u8 shift = 0;
    u32 shift_kind = ST_LSL;

    operand2() = default;
    operand2(u32 imm) : value(imm) {}
    operand2(arm_reg reg) : value(static_cast<u32>(reg)), kind(TYPE_REG) {}
    // imm8 rotated right by twice rot.
    operand2(u8 imm8, u8 rot) : value(imm8), rotation(rot) {}
    operand2(arm_reg rm, shift_type type, u8 amount)
        : value(static_cast<u32>(rm)), kind(TYPE_IMMSREG), shift(amount), shift_kind(type) {}
    operand2(arm_reg rm, shift_type type, arm_reg rs)
        : value(static_cast<u32>(rm)), kind(TYPE_RSR), shift(static_cast<u8>(rs)), shift_kind(type) {}

    // The operand field of a data-processing word.
    u32 GetData() const;
    u32 Imm16() const;
    u32 Imm5() const;
    u32 Imm12Mod() const;
    u32 Imm8VFP() const;
    u32 Imm8ASIMD() const;
};

struct fixup_branch {
    u8 *ptr = nullptr;
    u32 condition = 0;
    u32 type = 0; // 0 branch, non-zero branch with link
};

struct literal_pool_entry {
    u8 *literal_address = nullptr;
    u8 *load_address = nullptr;
    u32 value = 0;
};

// Bank index of a register: n for R, n - 16 for S, n - 48 for D, first D index for Q.
u32 register_bank_index(arm_reg reg);
// "r0".."r14", "PC", "s0".., "d0".., "q0".., "(bad)" above Q15.
const char *register_name(arm_reg reg);

// Register fields of a VFP or NEON word: the double split for D and Q, the single split otherwise.
u32 encode_vd(arm_reg vd);
u32 encode_vn(arm_reg vn);
u32 encode_vm(arm_reg vm);

// The register number that names lane 0 or 1 of a D register as a by-scalar operand.
arm_reg scalar_register(arm_reg dreg, int lane);
// The register number that names 32-bit lane 0-3 of a Q register as a by-scalar operand.
arm_reg q_scalar_register(arm_reg qreg, int lane);

class armx_emitter {
public:
    bool has_neon = false;
    bool has_vfpv3 = false;
    bool has_vfpv4 = false;
    bool has_idiv = false;
    bool has_armv7 = false;

    explicit armx_emitter(u8 *code = nullptr);
    virtual ~armx_emitter();

    armx_emitter(const armx_emitter &) = delete;
    armx_emitter &operator=(const armx_emitter &) = delete;

    // ---- State, code pointers and fill ----
    void set_write_ptr(u8 *ptr);
    const u8 *code_ptr() const { return code_; }
    u8 *writable_code_ptr() { return code_; }
    void set_cc(cc_flags cond) { condition_ = static_cast<u32>(cond) << 28; }
    u32 condition() const { return condition_; }
    const u8 *flush_icache();
    void fill_breakpoints(int bytes);
    const u8 *align_code_16();
    const u8 *align_code_page();
    void write_nops(int count);

    // ---- Branch fix-ups ----
    fixup_branch branch_placeholder();
    fixup_branch branch_placeholder_cc(cc_flags cond);
    fixup_branch bl_placeholder();
    fixup_branch bl_placeholder_cc(cc_flags cond);
    void patch_branch_target(const fixup_branch &branch);
    bool is_in_branch_range(const void *target) const;

    // ---- Literal pool ----
    void add_literal(u32 value);
    void flush_literal_pool();
    std::size_t pending_literal_count() const { return literals_.size(); }

    // ---- Immediate operands ----
    static bool try_make_operand2(u32 value, operand2 &op);
    static bool try_make_operand2_allow_inverse(u32 value, operand2 &op, bool *inverse);
    static bool try_make_operand2_allow_negation(u32 value, operand2 &op, bool *negated);
    static bool try_make_float_imm8(u32 bits, operand2 &op);
    operand2 assume_make_operand2(u32 value);

    // ---- Data processing ----
    void and_(arm_reg rd, arm_reg rn, operand2 op);
    void ands(arm_reg rd, arm_reg rn, operand2 op);
    void eor(arm_reg rd, arm_reg rn, operand2 op);
    void eors(arm_reg rd, arm_reg rn, operand2 op);
    void sub(arm_reg rd, arm_reg rn, operand2 op);
    void subs(arm_reg rd, arm_reg rn, operand2 op);
    void rsb(arm_reg rd, arm_reg rn, operand2 op);
    void rsbs(arm_reg rd, arm_reg rn, operand2 op);
    void add(arm_reg rd, arm_reg rn, operand2 op);
    void adds(arm_reg rd, arm_reg rn, operand2 op);
    void adc(arm_reg rd, arm_reg rn, operand2 op);
    void adcs(arm_reg rd, arm_reg rn, operand2 op);
    void sbc(arm_reg rd, arm_reg rn, operand2 op);
    void sbcs(arm_reg rd, arm_reg rn, operand2 op);
    void rsc(arm_reg rd, arm_reg rn, operand2 op);
    void rscs(arm_reg rd, arm_reg rn, operand2 op);
    void tst(arm_reg rn, operand2 op);
    void teq(arm_reg rn, operand2 op);
    void cmp(arm_reg rn, operand2 op);
    void cmn(arm_reg rn, operand2 op);
    void orr(arm_reg rd, arm_reg rn, operand2 op);
    void orrs(arm_reg rd, arm_reg rn, operand2 op);
    void mov(arm_reg rd, operand2 op);
    void movs(arm_reg rd, operand2 op);
    void bic(arm_reg rd, arm_reg rn, operand2 op);
    void bics(arm_reg rd, arm_reg rn, operand2 op);
    void mvn(arm_reg rd, operand2 op);
    void mvns(arm_reg rd, operand2 op);
    void movw(arm_reg rd, operand2 op);
    void movt(arm_reg rd, operand2 op, bool top_bits = false);

    // ---- Immediate helpers (true when code was written) ----
    bool try_add_imm(arm_reg rd, arm_reg rn, u32 value);
    bool try_sub_imm(arm_reg rd, arm_reg rn, u32 value);
    bool try_and_imm(arm_reg rd, arm_reg rn, u32 value);
    bool try_orr_imm(arm_reg rd, arm_reg rn, u32 value);
    bool try_eor_imm(arm_reg rd, arm_reg rn, u32 value);
    bool try_cmp_imm(arm_reg rn, u32 value);
    bool try_tst_imm(arm_reg rn, u32 value);
    bool try_mov_orr(arm_reg rd, u32 value);

    void add_imm(arm_reg rd, arm_reg rn, u32 value, arm_reg scratch);
    void sub_imm(arm_reg rd, arm_reg rn, u32 value, arm_reg scratch);
    void and_imm(arm_reg rd, arm_reg rn, u32 value, arm_reg scratch);
    void orr_imm(arm_reg rd, arm_reg rn, u32 value, arm_reg scratch);
    void eor_imm(arm_reg rd, arm_reg rn, u32 value, arm_reg scratch);
    void cmp_imm(arm_reg rn, u32 value, arm_reg scratch);
    void tst_imm(arm_reg rn, u32 value, arm_reg scratch);

    void load_immediate(arm_reg rd, u32 value, bool optimize = true);
    void load_float_bits(arm_reg rd, bool negate, float x);
    void load_float_constant(arm_reg sd, arm_reg scratch, bool negate, float x);

    // ---- Shifts ----
    void lsl(arm_reg rd, arm_reg rm, operand2 amount);
    void lsls(arm_reg rd, arm_reg rm, operand2 amount);
    void lsr(arm_reg rd, arm_reg rm, operand2 amount);
    void lsrs(arm_reg rd, arm_reg rm, operand2 amount);
    void asr(arm_reg rd, arm_reg rm, operand2 amount);
    void asrs(arm_reg rd, arm_reg rm, operand2 amount);
    void lsl_reg(arm_reg rd, arm_reg rm, arm_reg rs);
    void lsls_reg(arm_reg rd, arm_reg rm, arm_reg rs);
    void lsr_reg(arm_reg rd, arm_reg rm, arm_reg rs);
    void lsrs_reg(arm_reg rd, arm_reg rm, arm_reg rs);
    void asr_reg(arm_reg rd, arm_reg rm, arm_reg rs);
    void asrs_reg(arm_reg rd, arm_reg rm, arm_reg rs);

    // ---- Multiplies ----
    void mul(arm_reg a, arm_reg b, arm_reg c);
    void muls(arm_reg a, arm_reg b, arm_reg c);
    void mla(arm_reg a, arm_reg b, arm_reg c, arm_reg d);
    void mlas(arm_reg a, arm_reg b, arm_reg c, arm_reg d);
    void umull(arm_reg a, arm_reg b, arm_reg c, arm_reg d);
    void umulls(arm_reg a, arm_reg b, arm_reg c, arm_reg d);
    void umlal(arm_reg a, arm_reg b, arm_reg c, arm_reg d);
    void umlals(arm_reg a, arm_reg b, arm_reg c, arm_reg d);
    void smull(arm_reg a, arm_reg b, arm_reg c, arm_reg d);
    void smulls(arm_reg a, arm_reg b, arm_reg c, arm_reg d);
    void smlal(arm_reg a, arm_reg b, arm_reg c, arm_reg d);
    void smlals(arm_reg a, arm_reg b, arm_reg c, arm_reg d);
    void smulxy(arm_reg a, arm_reg b, arm_reg c, u8 x, u8 y);
    void smlaxy(arm_reg a, arm_reg b, arm_reg c, arm_reg d, u8 x, u8 y);
    void smulwy(arm_reg a, arm_reg b, arm_reg c, u8 y);
    void smlawy(arm_reg a, arm_reg b, arm_reg c, arm_reg d, u8 y);

    // ---- Media, bit-field and saturating ----
    void qadd(arm_reg a, arm_reg b, arm_reg c);
    void qsub(arm_reg a, arm_reg b, arm_reg c);
    void qdadd(arm_reg a, arm_reg b, arm_reg c);
    void qdsub(arm_reg a, arm_reg b, arm_reg c);
    void ubfx(arm_reg a, arm_reg b, u8 lsb, u8 width);
    void sbfx(arm_reg a, arm_reg b, u8 lsb, u8 width);
    void bfi(arm_reg a, arm_reg b, u8 lsb, u8 width);
    void bfc(arm_reg a, u8 lsb, u8 width);
    void clz(arm_reg a, arm_reg b);
    void sel(arm_reg a, arm_reg b, arm_reg c);
    void uxtb(arm_reg a, arm_reg b, u8 rot = 0);
    void uxth(arm_reg a, arm_reg b, u8 rot = 0);
    void sxtb(arm_reg a, arm_reg b, u8 rot = 0);
    void sxth(arm_reg a, arm_reg b, u8 rot = 0);
    void sxtah(arm_reg a, arm_reg b, arm_reg c, u8 rot = 0);
    void uxtah(arm_reg a, arm_reg b, arm_reg c, u8 rot = 0);
    void sxtab(arm_reg a, arm_reg b, arm_reg c, u8 rot = 0);
    void uxtab(arm_reg a, arm_reg b, arm_reg c, u8 rot = 0);
    void rbit(arm_reg a, arm_reg b);
    void rev(arm_reg a, arm_reg b);
    void rev16(arm_reg a, arm_reg b);
    void write_media_op(u32 op1, arm_reg e, u32 op2, arm_reg d, arm_reg c, arm_reg b);

    // ---- Status, exclusive access, barrier, hints ----
    void mrs(arm_reg a);
    void msr(bool nzcvq, bool g, arm_reg b);
    void msr_imm(bool nzcvq, bool g, operand2 op);
    void ldrex(arm_reg a, arm_reg b);
    void strex(arm_reg a, arm_reg b, arm_reg c);
    void dmb();
    void yield();
    void bkpt(u16 imm);
    void setend(bool big);
    void svc(operand2 op);

    // ---- Branches (targets are host pointers) ----
    void b(const void *target);
    void bl(const void *target);
    void b_cc(cc_flags cond, const void *target);
    void bx(arm_reg a);
    void blx(arm_reg a);
    void quick_call(arm_reg scratch, const void *target);

    // ---- Block transfers: a count followed by that many registers ----
    void push(int count, ...);
    void pop(int count, ...);
    void stmfd(arm_reg rn, bool writeback, int count, ...);
    void ldmfd(arm_reg rn, bool writeback, int count, ...);
    void stmia(arm_reg rn, bool writeback, int count, ...);
    void ldmia(arm_reg rn, bool writeback, int count, ...);
    void stm(arm_reg rn, bool increment, bool before, bool writeback, int count, ...);
    void ldm(arm_reg rn, bool increment, bool before, bool writeback, int count, ...);
    void stm_mask(arm_reg rn, bool increment, bool before, bool writeback, u16 mask);
    void ldm_mask(arm_reg rn, bool increment, bool before, bool writeback, u16 mask);

    // ---- Single loads and stores ----
    void str(arm_reg rt, arm_reg rn, operand2 op = operand2(0u), bool add = true, bool index = true, bool writeback = false);
    void ldr(arm_reg rt, arm_reg rn, operand2 op = operand2(0u), bool add = true, bool index = true, bool writeback = false);
    void strb(arm_reg rt, arm_reg rn, operand2 op = operand2(0u), bool add = true, bool index = true, bool writeback = false);
    void ldrb(arm_reg rt, arm_reg rn, operand2 op = operand2(0u), bool add = true, bool index = true, bool writeback = false);
    void strh(arm_reg rt, arm_reg rn, operand2 op = operand2(0u), bool add = true, bool index = true, bool writeback = false);
    void ldrh(arm_reg rt, arm_reg rn, operand2 op = operand2(0u), bool add = true, bool index = true, bool writeback = false);
    void ldrsb(arm_reg rt, arm_reg rn, operand2 op = operand2(0u), bool add = true, bool index = true, bool writeback = false);
    void ldrsh(arm_reg rt, arm_reg rn, operand2 op = operand2(0u), bool add = true, bool index = true, bool writeback = false);
    void ldr_literal(arm_reg rt, u32 offset, bool add);

    // ---- VFP ----
    void write_vfp_data_op(u32 index, arm_reg vd, arm_reg vn, arm_reg vm);
    void VMLA(arm_reg vd, arm_reg vn, arm_reg vm);
    void VNMLA(arm_reg vd, arm_reg vn, arm_reg vm);
    void VMLS(arm_reg vd, arm_reg vn, arm_reg vm);
    void VNMLS(arm_reg vd, arm_reg vn, arm_reg vm);
    void VADD(arm_reg vd, arm_reg vn, arm_reg vm);
    void VSUB(arm_reg vd, arm_reg vn, arm_reg vm);
    void VMUL(arm_reg vd, arm_reg vn, arm_reg vm);
    void VNMUL(arm_reg vd, arm_reg vn, arm_reg vm);
    void VDIV(arm_reg vd, arm_reg vn, arm_reg vm);
    void VABS(arm_reg vd, arm_reg vm);
    void VNEG(arm_reg vd, arm_reg vm);
    void VSQRT(arm_reg vd, arm_reg vm);
    void VCMP(arm_reg vd, arm_reg vm);
    void VCMPE(arm_reg vd, arm_reg vm);
    void VCMP(arm_reg vd);
    void VCMPE(arm_reg vd);
    void VMOV(arm_reg dest, arm_reg src);
    // VMOV Ra, Rb, Dm or VMOV Dm, Ra, Rb, told apart by the register kinds.
    void VMOV(arm_reg a, arm_reg b, arm_reg c);
    // VMOV Dd[lane], Rt.
    void VMOV(arm_reg dd, arm_reg rt, int lane);
    void VMOV(arm_reg vd, operand2 imm);
    void VMRS();
    void VMRS(arm_reg rt);
    void VMSR(arm_reg rt);
    void VCVT(arm_reg vd, arm_reg vm, int flags);
    void VLDR(arm_reg vd, arm_reg rn, s32 offset);
    void VSTR(arm_reg vd, arm_reg rn, s32 offset);
    void VLDMIA(arm_reg rn, bool writeback, arm_reg first, int count);
    void VSTMIA(arm_reg rn, bool writeback, arm_reg first, int count);
    void VLDMDB(arm_reg rn, bool writeback, arm_reg first, int count);
    void VSTMDB(arm_reg rn, bool writeback, arm_reg first, int count);
    void SDIV(arm_reg rd, arm_reg rn, arm_reg rm);
    void UDIV(arm_reg rd, arm_reg rn, arm_reg rm);
    void PKHBT(arm_reg rd, arm_reg rn, arm_reg rm, int shift);
    void PKHTB(arm_reg rd, arm_reg rn, arm_reg rm, int shift);
    void PLD(arm_reg rn, int offset, bool for_write = false);

    // ---- NEON: three registers of one length, no element flags ----
    void VAND(arm_reg vd, arm_reg vn, arm_reg vm);
    void VBIC(arm_reg vd, arm_reg vn, arm_reg vm);
    void VORR(arm_reg vd, arm_reg vn, arm_reg vm);
    void VORN(arm_reg vd, arm_reg vn, arm_reg vm);
    void VEOR(arm_reg vd, arm_reg vn, arm_reg vm);
    void VBSL(arm_reg vd, arm_reg vn, arm_reg vm);
    void VBIT(arm_reg vd, arm_reg vn, arm_reg vm);
    void VBIF(arm_reg vd, arm_reg vn, arm_reg vm);
    void VRECPS(arm_reg vd, arm_reg vn, arm_reg vm);
    void VRSQRTS(arm_reg vd, arm_reg vn, arm_reg vm);
    void VACGE(arm_reg vd, arm_reg vn, arm_reg vm);
    void VACGT(arm_reg vd, arm_reg vn, arm_reg vm);
    void VACLE(arm_reg vd, arm_reg vn, arm_reg vm);
    void VACLT(arm_reg vd, arm_reg vn, arm_reg vm);

    // ---- NEON: three registers of one length with element flags ----
    void VADD(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VSUB(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VMLA(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VMLS(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VMUL(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VCEQ(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VCGE(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VCGT(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VCLE(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VCLT(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VABD(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VMAX(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VMIN(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VPADD(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VPMAX(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VPMIN(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VTST(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VHADD(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VHSUB(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VRHADD(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VQADD(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VQSUB(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VABA(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VQDMULH(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VQRDMULH(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    // VSHL Vd, Vm(values), Vn(shift amounts), as the instruction's operands read.
    void VSHL(u32 size, arm_reg vd, arm_reg vm, arm_reg vn);
    // VQSHL, VRSHL, VQRSHL: the second register goes to the Vn field, the third to Vm.
    void VQSHL(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VRSHL(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VQRSHL(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VFMA(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VFMS(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);

    // ---- NEON: three registers of different lengths ----
    void VADDL(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VSUBL(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VADDW(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VSUBW(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VABAL(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VABDL(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VMLAL(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VMLSL(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VMULL(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VQDMLAL(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VQDMLSL(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VQDMULL(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VADDHN(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VSUBHN(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VRADDHN(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);
    void VRSUBHN(u32 size, arm_reg vd, arm_reg vn, arm_reg vm);

    // ---- NEON: two registers ----
    void VMVN(arm_reg vd, arm_reg vm);
    void VSWP(arm_reg vd, arm_reg vm);
    void VTRN(u32 size, arm_reg vd, arm_reg vm);
    void VUZP(u32 size, arm_reg vd, arm_reg vm);
    void VZIP(u32 size, arm_reg vd, arm_reg vm);
    void VREV64(u32 size, arm_reg vd, arm_reg vm);
    void VREV32(u32 size, arm_reg vd, arm_reg vm);
    void VREV16(u32 size, arm_reg vd, arm_reg vm);
    void VPADDL(u32 size, arm_reg vd, arm_reg vm);
    void VPADAL(u32 size, arm_reg vd, arm_reg vm);
    void VCLS(u32 size, arm_reg vd, arm_reg vm);
    void VCLZ(u32 size, arm_reg vd, arm_reg vm);
    void VCNT(u32 size, arm_reg vd, arm_reg vm);
    void VQABS(u32 size, arm_reg vd, arm_reg vm);
    void VQNEG(u32 size, arm_reg vd, arm_reg vm);
    // Compares with zero.
    void VCGT(u32 size, arm_reg vd, arm_reg vm);
    void VCGE(u32 size, arm_reg vd, arm_reg vm);
    void VCEQ(u32 size, arm_reg vd, arm_reg vm);
    void VCLE(u32 size, arm_reg vd, arm_reg vm);
    void VCLT(u32 size, arm_reg vd, arm_reg vm);
    void VABS(u32 size, arm_reg vd, arm_reg vm);
    void VNEG(u32 size, arm_reg vd, arm_reg vm);
    void VRECPE(u32 size, arm_reg vd, arm_reg vm);
    void VRSQRTE(u32 size, arm_reg vd, arm_reg vm);
    void VCVT(u32 size, arm_reg vd, arm_reg vm);
    // VCVT.F16.F32 Dd, Qm and VCVT.F32.F16 Qd, Dm.
    void VCVT_f32_to_f16(arm_reg dd, arm_reg qm);
    void VCVT_f16_to_f32(arm_reg qd, arm_reg dm);
    void VMOVN(u32 size, arm_reg dd, arm_reg qm);
    void VQMOVUN(u32 size, arm_reg dd, arm_reg qm);
    void VQMOVN(u32 size, arm_reg dd, arm_reg qm);

    // ---- NEON: by scalar (the scalar as scalar_register or q_scalar_register makes it) ----
    void VMLA_scalar(u32 size, arm_reg vd, arm_reg vn, arm_reg scalar);
    void VMUL_scalar(u32 size, arm_reg vd, arm_reg vn, arm_reg scalar);

    // ---- NEON: shifts by an immediate ----
    void VSHL(u32 size, arm_reg vd, arm_reg vm, int amount);
    void VSHR(u32 size, arm_reg vd, arm_reg vm, int amount);
    void VSHRN(u32 size, arm_reg dd, arm_reg qm, int amount);
    void VSHLL(u32 size, arm_reg qd, arm_reg dm, int amount);
    void VMOVL(u32 size, arm_reg qd, arm_reg dm);

    // ---- NEON: modified immediates ----
    void VMOV_imm(u32 size, arm_reg vd, neon_imm_kind kind, int imm8);
    void VMVN_imm(u32 size, arm_reg vd, neon_imm_kind kind, int imm8);
    void VBIC_imm(u32 size, arm_reg vd, neon_imm_kind kind, int imm8);
    void VORR_imm(u32 size, arm_reg vd, neon_imm_kind kind, int imm8);
    void VMOV_imm_float(arm_reg vd, float value);
    // Searches a modified-immediate form for the value (replicated per the size flags).
    void VMOV(u32 size, arm_reg vd, u32 value);
    void load_neon_float_constant(arm_reg vd, arm_reg rt, bool negate, float value);

    // ---- NEON: element loads and stores (Rm 15: no write-back, 13: write-back by the size) ----
    void VLD1(u32 size, arm_reg vd, arm_reg rn, int regs, int align = 0, arm_reg rm = R15);
    void VST1(u32 size, arm_reg vd, arm_reg rn, int regs, int align = 0, arm_reg rm = R15);
    void VLD1_lane(u32 size, arm_reg vd, arm_reg rn, int lane, bool aligned, arm_reg rm = R15);
    void VST1_lane(u32 size, arm_reg vd, arm_reg rn, int lane, bool aligned, arm_reg rm = R15);
    void VLD1_all_lanes(u32 size, arm_reg vd, arm_reg rn, int align, arm_reg rm = R15);

    // ---- NEON: transfers and permutes ----
    void VDUP(u32 size, arm_reg vd, arm_reg rt);
    void VDUP(u32 size, arm_reg vd, arm_reg dm, int lane);
    // VMOV Rt, Dn[lane] or VMOV Dd[lane], Rt, told apart by the register kinds.
    void VMOV(u32 size, arm_reg first, arm_reg second, int lane);
    void VEXT(arm_reg vd, arm_reg vn, arm_reg vm, u32 imm4);

    void write_vadd_size_code(u32 size_code, arm_reg vd, arm_reg vn, arm_reg vm);
    void write_vsub_size_code_quad(u32 size_code, arm_reg vd, arm_reg vn, arm_reg vm);
    void write_vpadd_float_raw(u32 value, arm_reg vd, arm_reg vn, arm_reg vm);

protected:
    void write32(u32 word);

private:
    // True when low <= value <= high; otherwise logs "{name} cannot encode the immediate {value}".
    static bool immediate_fits(const char *name, std::int64_t value, std::int64_t low, std::int64_t high);
    // Whether an operand's immediate parts are encodable (an 8-bit value with a 4-bit rotation, a
    // shift amount of its shift kind); logs under the name when not.
    static bool operand_fits(const char *name, const operand2 &op);

    void encode_data_op(u32 kind, arm_reg rd, arm_reg rn, operand2 op, bool set_flags);
    void write_shift_imm(u32 code, bool set_flags, arm_reg rd, arm_reg rm, operand2 op);
    void write_shift_reg(u32 code, bool set_flags, arm_reg rd, arm_reg rm, arm_reg rs);
    void write_long_multiply(u32 op, arm_reg a, arm_reg b, arm_reg d, arm_reg c);
    void write_block_transfer(u32 op, arm_reg rn, bool writeback, u32 mask);
    void encode_load_store(u32 kind, arm_reg rt, arm_reg rn, operand2 op, bool add, bool index, bool writeback);
    void write_branch(u32 base, const void *target, const char *what);
    void write_vldr_vstr(bool load, arm_reg vd, arm_reg rn, s32 offset);
    void write_vfp_load_store_multiple(u32 opcode, arm_reg rn, bool writeback, arm_reg first, int count);

    // NEON family writers.
    bool neon_vd_check(arm_reg vd, const char *name);
    void neon_feature_check(const char *name);
    void write_neon_shift_imm(u32 size, arm_reg vd, arm_reg vm, int amount, u32 opcode, bool q, bool right,
                              bool narrow, const char *name);
    void write_neon_modified_imm(arm_reg vd, u32 cmode, u32 imm8, u32 op);
    void write_neon_multi_load_store(bool load, u32 size, arm_reg vd, arm_reg rn, int regs, int align, arm_reg rm);
    void write_neon_lane_load_store(bool load, u32 size, arm_reg vd, arm_reg rn, int lane, bool aligned, arm_reg rm);

    u8 *code_ = nullptr;
    u8 *last_cache_flush_ = nullptr;
    u32 condition_ = 0xE0000000u;
    std::vector<literal_pool_entry> literals_;
};

} // namespace ulmaro::common::armgen
