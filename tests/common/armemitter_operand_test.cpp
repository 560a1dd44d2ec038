// Immediate operands, float immediates, operand fields and register numbering.

#include "armemitter_test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <set>

using namespace armemitter_test;

namespace {

// The value an immediate operand stands for.
u32 decoded(const operand2 &op) {
    // The rotation field counts steps of two bits. For 0x104 the operand holds 0x41 with rotation
    // 15, and 0x41 rotated right by 30 gives 0x104 again.
    return std::rotr(op.value & 0xFF, 2 * op.rotation);
}

// Smallest rotation field whose rotated 8-bit window holds the value, or -1.
int brute_force_rotation(u32 value) {
    // Rotating left undoes the right rotation that the operand stands for. For 0x100 the test
    // first succeeds at 12: a left rotation by 24 carries bit 8 round to bit 0 and leaves 1.
    // Counting upwards is what makes the result the smallest field.
    for (int rot = 0; rot < 16; ++rot)
        if (std::rotl(value, 2 * rot) < 256)
            return rot;
    // Reached by values such as 0x102, whose set bits 1 to 8 span eight places but start at an odd
    // one, which steps of two bits cannot line up.
    return -1;
}

// The single-precision value that an 8-bit VFP immediate stands for.
u32 expand_float_imm8(u32 imm8) {
    // Worked example: 0x70 has sign 0, bit 6 set and exponent bits 3, so the exponent is 0x7C | 3
    // = 0x7F and the result is 1.0.
    const u32 sign = imm8 >> 7;
    const u32 b6 = (imm8 >> 6) & 1;
    // Bit 6 chooses between two exponent ranges, 0x7C to 0x7F when set and 0x80 to 0x83 when
    // clear. Zero would need exponent 0, so it has no immediate form.
    const u32 exponent = ((b6 ^ 1) << 7) | (b6 ? 0x7Cu : 0u) | ((imm8 >> 4) & 3);
    // The four fraction bits land in bits 19 to 22, which leaves the low 19 bits of an encodable
    // constant zero.
    return sign << 31 | exponent << 23 | (imm8 & 15) << 19;
}

} // namespace

// Some values fit at several rotations: 0x80000000 is 0x02 at rotation 1 and also 0x80 at rotation
// 4, and the search must return the first.
TEST(armemitter_operand, immediate_search_picks_the_smallest_rotation) {
    struct row {
        u32 value;
        bool ok;
        u32 imm8;
        int rot;
    };
    const row rows[] = {
        {0xFF, true, 0xFF, 0},        {0x100, true, 0x01, 12},  {0xFF000000, true, 0xFF, 4},
        {0x3FC, true, 0xFF, 15},      {0x104, true, 0x41, 15},  {0x102, false, 0, 0},
        {0x1FE, false, 0, 0},         {0xFFFFFF00, false, 0, 0}, {0xF000000F, true, 0xFF, 2},
        {0x80000000, true, 0x02, 1},  {0, true, 0, 0},
    };
    for (const auto &r : rows) {
        // Starts with a known value so that the failing rows can detect a write to the operand.
        operand2 op(0x55u);
        const bool ok = armx_emitter::try_make_operand2(r.value, op);
        EXPECT_EQ(ok, r.ok) << std::hex << r.value;
        if (ok) {
            EXPECT_EQ(op.kind, TYPE_IMM);
            EXPECT_EQ(op.value, r.imm8) << std::hex << r.value;
            EXPECT_EQ(op.rotation, r.rot) << std::hex << r.value;
        } else {
            EXPECT_EQ(op.value, 0x55u) << "a failed search leaves the operand alone";
        }
    }
}

TEST(armemitter_operand, every_encodable_immediate_round_trips) {
    std::set<u32> seen;
    for (u32 imm8 = 0; imm8 < 256; ++imm8) {
        for (u32 rot = 0; rot < 16; ++rot) {
            const u32 value = std::rotr(imm8, static_cast<int>(2 * rot));
            seen.insert(value);
            operand2 op;
            ASSERT_TRUE(armx_emitter::try_make_operand2(value, op)) << std::hex << value;
            EXPECT_EQ(decoded(op), value) << std::hex << value;
            // Not compared with rot, because a smaller rotation may exist: 4 at rotation 1 is the
            // value 1, which the search must return as 1 at rotation 0.
            EXPECT_EQ(op.rotation, brute_force_rotation(value)) << std::hex << value;
        }
    }
    // Of the 4096 pairs many coincide. Counting a nonzero value at the rotation where one of the
    // top two bits of its window is set gives 192 * 16 = 3072, and zero adds one.
    EXPECT_EQ(seen.size(), 3073u); // distinct values an operand can hold
}

TEST(armemitter_operand, random_values_agree_with_a_brute_force_search) {
    // A fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    for (int i = 0; i < 300000; ++i) {
        u32 value = rng();
        switch (i % 4) {
        case 1: // sparse patterns are the interesting ones
            value &= rng() & rng() & rng();
            break;
        case 2:
            // Ten-bit patterns at odd and even positions give both values that just fit and values
            // that just miss.
            value = std::rotr(value & 0x3FF, static_cast<int>(rng() % 32));
            break;
        case 3:
            // At least 23 bits are set here, so these words must be refused.
            value = ~std::rotr(value & 0x1FF, static_cast<int>(rng() % 32));
            break;
        default:
            break;
        }
        operand2 op;
        const int rot = brute_force_rotation(value);
        const bool ok = armx_emitter::try_make_operand2(value, op);
        ASSERT_EQ(ok, rot >= 0) << std::hex << value;
        if (ok) {
            ASSERT_EQ(op.rotation, rot) << std::hex << value;
            ASSERT_EQ(decoded(op), value) << std::hex << value;
        }
    }
}

TEST(armemitter_operand, inverse_and_negation_forms_set_their_flag_on_the_second_try) {
    operand2 op;
    bool flag = false;
    // The same input takes two routes in this test: its inverse is 0xFF at rotation 0, while its
    // negation is 0x100, held as 1 at rotation 12.
    EXPECT_TRUE(armx_emitter::try_make_operand2_allow_inverse(0xFFFFFF00u, op, &flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(op.value, 0xFFu);
    EXPECT_EQ(op.rotation, 0);

    flag = false;
    EXPECT_TRUE(armx_emitter::try_make_operand2_allow_negation(0xFFFFFF00u, op, &flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(op.value, 0x01u);
    EXPECT_EQ(op.rotation, 12);

    flag = false;
    EXPECT_TRUE(armx_emitter::try_make_operand2_allow_inverse(0x104, op, &flag));
    EXPECT_FALSE(flag) << "a direct fit leaves the flag clear";

    // The return value has to be tested before the flag, since this call fails and still leaves
    // the flag set.
    flag = false;
    EXPECT_FALSE(armx_emitter::try_make_operand2_allow_negation(0x12345678u, op, &flag));
    EXPECT_TRUE(flag) << "the flag is set as soon as the first try fails";
}

TEST(armemitter_operand, float_immediates_are_exactly_the_256_vfp_constants) {
    std::set<u32> encodable;
    for (u32 imm8 = 0; imm8 < 256; ++imm8) {
        const u32 bits = expand_float_imm8(imm8);
        encodable.insert(bits);
        operand2 op;
        ASSERT_TRUE(armx_emitter::try_make_float_imm8(bits, op)) << std::hex << bits;
        EXPECT_EQ(op.value, imm8);
        EXPECT_EQ(op.kind, TYPE_IMM);
    }
    // A second value of -1 marks a float without an immediate form. 0.1 has exponent 0x7B, one
    // below the lowest that can be encoded.
    const std::pair<float, int> named[] = {{1.0f, 0x70}, {2.0f, 0x00}, {-0.5f, 0xE0}, {0.0f, -1}, {0.1f, -1}};
    for (const auto &[x, imm8] : named) {
        operand2 op;
        EXPECT_EQ(armx_emitter::try_make_float_imm8(std::bit_cast<u32>(x), op), imm8 >= 0) << x;
        if (imm8 >= 0) {
            EXPECT_EQ(op.value, static_cast<u32>(imm8)) << x;
        }
    }
    std::mt19937 rng(99);
    for (int i = 0; i < 200000; ++i) {
        u32 bits = rng();
        if (i % 2)
            bits &= 0xFFF80000u; // clear the low fraction so that the exponent rule decides
        operand2 op;
        ASSERT_EQ(armx_emitter::try_make_float_imm8(bits, op), encodable.count(bits) == 1) << std::hex << bits;
    }
}

TEST(armemitter_operand, operand_fields_by_kind_and_accessor_messages) {
    captured_log log;
    EXPECT_EQ(operand2(0xAB, 7).GetData(), 0x7ABu);
    EXPECT_EQ(operand2(R9).GetData(), 9u);
    // 33 is cut to 1, which lands in bit 7; the shift type sits in bits 5 and 6.
    EXPECT_EQ(operand2(R3, ST_ASR, u8(33)).GetData(), (2u << 5) | (1u << 7) | 3u) << "the amount keeps 5 bits";
    EXPECT_EQ(operand2(R3, ST_ROR, R12).GetData(), (12u << 8) | (3u << 5) | 3u | 0x10u);
    EXPECT_TRUE(log.messages().empty());

    operand2 bad(R1);
    // Forces a kind outside the four that the constructors produce, to reach the fallback that
    // logs and returns 0.
    bad.kind = 4;
    EXPECT_EQ(bad.GetData(), 0u);
    EXPECT_TRUE(log.has("error|GetData with Invalid Type"));

    const operand2 reg(R7);
    const std::pair<u32 (operand2::*)() const, const char *> accessors[] = {
        {&operand2::Imm16, "error|Imm16 not IMM"},       {&operand2::Imm5, "error|Imm5 not IMM value"},
        {&operand2::Imm12Mod, "error|Imm12Mod not IMM"}, {&operand2::Imm8VFP, "error|Imm8VFP not IMM"},
        {&operand2::Imm8ASIMD, "error|Imm8ASIMD not IMM"},
    };
    for (const auto &[accessor, message] : accessors) {
        log.clear();
        // The accessor logs but still hands back the register number, which is how a register
        // given as an immediate ends up in an instruction word.
        EXPECT_EQ((reg.*accessor)() & 0xFF, 7u) << message;
        EXPECT_TRUE(log.has(message)) << message;
        log.clear();
        (operand2(5u).*accessor)();
        EXPECT_TRUE(log.messages().empty()) << message;
    }
}

TEST(armemitter_operand, register_numbering_and_names) {
    struct row {
        arm_reg reg;
        u32 index;
        const char *name;
    };
    // Q registers are numbered in D-register units, so Q1 has index 2 and Q15 index 30.
    const row rows[] = {
        {R0, 0, "r0"},   {R14, 14, "r14"}, {PC, 15, "PC"},    {S0, 0, "s0"},    {S16, 16, "s16"},
        {S31, 31, "s31"}, {D0, 0, "d0"},   {D31, 31, "d31"},  {Q0, 0, "q0"},    {Q1, 2, "q1"},
        {Q15, 30, "q15"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(register_bank_index(r.reg), r.index) << r.name;
        EXPECT_STREQ(register_name(r.reg), r.name);
    }
    EXPECT_STREQ(register_name(static_cast<arm_reg>(32)), "s16");
    EXPECT_STREQ(register_name(static_cast<arm_reg>(96)), "(bad)");

    // A 32-bit lane is folded into the register number. The low lane bit adds 16, and for a Q
    // register the next bit picks its upper D half: lane 3 of Q3 is D7 + 16 = D23.
    EXPECT_EQ(scalar_register(D3, 1), D19);
    EXPECT_EQ(scalar_register(D5, 0), D5);
    EXPECT_EQ(q_scalar_register(Q3, 0), D6);
    EXPECT_EQ(q_scalar_register(Q3, 1), D22);
    EXPECT_EQ(q_scalar_register(Q3, 2), D7);
    EXPECT_EQ(q_scalar_register(Q3, 3), D23);
}
