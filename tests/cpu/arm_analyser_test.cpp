/*
 * Feeds fixed ARM and Thumb words to an analyser and checks the records it hands back. The first
 * test decodes each word again with Capstone in detail mode and compares the two results field by
 * field, so the library supplies the expected values. The other tests pin literal values,
 * including the null result for an unaccepted kind and the decode of an address with no code.
 * Guest memory is a map read through a callback, so a test sets up code by filling the map before
 * it decodes.
 */
#include "cpu/arm_analyser_capstone.h"

#include <gtest/gtest.h>

#include <capstone/capstone.h>

#include <algorithm>
#include <map>

using namespace ulmaro::arm;

namespace {

// The guest code the analyser reads: words at fixed addresses.
struct code_words {
    std::map<std::uint32_t, std::uint32_t> words;
    // The returned lambda keeps a pointer to this object, so the object must stay in place and
    // outlive its use by an analyser. Words stored later are still seen. Lookup is by exact key:
    // with only 0x8000 stored, reading 0x8002 gives 0.
    code_reader reader() {
        return [this](std::uint32_t a) {
            auto it = words.find(a);
            return it == words.end() ? 0u : it->second;
        };
    }
};

// What Capstone's own detail mode says of the instruction.
struct capstone_view {
    // These defaults survive a failed decode, so id 0 and an empty mnemonic mean that Capstone
    // rejected the bytes.
    unsigned id = 0;
    std::uint16_t size = 0;
    std::string mnemonic;
    int cc = 0;
    std::vector<cs_arm_op> operands;
};

capstone_view capstone_decode(std::uint32_t word, bool thumb) {
    csh h;
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
    // function with a result.
    EXPECT_EQ(cs_open(CS_ARCH_ARM, thumb ? CS_MODE_THUMB : CS_MODE_ARM, &h), CS_ERR_OK);
    cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
    cs_insn *insn = nullptr;
    // Low byte first, as little-endian memory holds it: 0xF800F000 becomes 00 F0 00 F8, which puts
    // the Thumb halfword 0xF000 ahead of 0xF800.
    std::uint8_t bytes[4] = {std::uint8_t(word), std::uint8_t(word >> 8), std::uint8_t(word >> 16), std::uint8_t(word >> 24)};
    capstone_view v;
    // The address matches the one given to the analyser, since Capstone reports branch targets as
    // absolute addresses. The count of 1 ignores the spare upper halfword after a 16-bit Thumb
    // instruction.
    if (cs_disasm(h, bytes, 4, 0x8000, 1, &insn) == 1) {
        v.id = insn->id;
        v.size = insn->size;
        v.mnemonic = insn->mnemonic;
        v.cc = insn->detail->arm.cc;
        // Operands are copied out here because cs_free releases the detail they live in.
        v.operands.assign(insn->detail->arm.operands, insn->detail->arm.operands + insn->detail->arm.op_count);
        cs_free(insn, 1);
    }
    cs_close(&h);
    return v;
}

} // namespace

TEST(arm_analyser, records_match_capstone_detail) {
    struct row {
        std::uint32_t word;
        bool thumb;
    };
    const row rows[] = {
        {0xE0910002, false},  // adds r0, r1, r2
        {0xE1A01102, false},  // lsl r1, r2, #2
        {0xE7921103, false},  // ldr r1, [r2, r3, lsl #2]
        {0xE59D0008, false},  // ldr r0, [sp, #8]
        {0x15310004, false},  // ldrne r0, [r1, #-4]!
        {0xE92D4010, false},  // push {r4, lr}
        {0xEB000010, false},  // bl
        {0xEE300A01, false},  // vadd.f32 s0, s0, s2
        {0xEF000005, false},  // svc #5
        {0x00001888, true},   // adds r0, r1, r2
        {0x00009802, true},   // ldr r0, [sp, #8]
        {0x0000B510, true},   // push {r4, lr}
        {0xF800F000, true},   // bl (32-bit Thumb pair)
        {0x0000D0FE, true},   // beq .
    };
    code_words code;
    auto analyser = make_arm_analyser(analyser_kind_capstone, code.reader());
    ASSERT_NE(analyser, nullptr);
    for (const auto &r : rows) {
        code.words[0x8000] = r.word;
        // Bit 0 of the address selects Thumb: 0x8001 decodes the word stored at 0x8000 in Thumb
        // state. Each row reuses that address, so a result remembered from the previous row would
        // fail.
        const auto record = analyser->next_instruction(0x8000 | (r.thumb ? 1 : 0));
        const capstone_view expected = capstone_decode(r.word, r.thumb);
        ASSERT_NE(record, nullptr) << std::hex << r.word;
        EXPECT_EQ(record->id, expected.id) << std::hex << r.word;
        EXPECT_EQ(record->size, expected.size) << std::hex << r.word;
        EXPECT_EQ(record->mnemonic(), expected.mnemonic) << std::hex << r.word;
        EXPECT_EQ(record->cond, static_cast<std::uint32_t>(expected.cc)) << std::hex << r.word;
        // Fatal on a mismatch, since the loop below indexes both lists by the expected count.
        ASSERT_EQ(record->operands.size(), expected.operands.size()) << std::hex << r.word;
        for (std::size_t i = 0; i < expected.operands.size(); i++) {
            const cs_arm_op &e = expected.operands[i];
            const arm_operand &o = record->operands[i];
            EXPECT_EQ(o.type, static_cast<std::uint32_t>(e.type));
            EXPECT_EQ(o.shift_type, static_cast<std::uint32_t>(e.shift.type));
            EXPECT_EQ(o.shift_value, e.shift.value);
            // Capstone keeps these values in a union, so only the member chosen by the type may be
            // read.
            if (e.type == ARM_OP_REG) {
                EXPECT_EQ(o.reg, capstone_register_number(e.reg));
            } else if (e.type == ARM_OP_IMM) {
                EXPECT_EQ(o.immediate, e.imm);
            } else if (e.type == ARM_OP_MEM) {
                EXPECT_EQ(o.memory.base, capstone_register_number(e.mem.base));
                EXPECT_EQ(o.memory.index, capstone_register_number(e.mem.index));
                EXPECT_EQ(o.memory.scale, e.mem.scale);
                EXPECT_EQ(o.memory.displacement, e.mem.disp);
                EXPECT_EQ(o.memory.left_shift, e.mem.lshift);
            }
        }
    }
}

TEST(arm_analyser, register_numbers_groups_and_modes) {
    code_words code;
    code.words[0x8000] = 0xE59D0008;  // ldr r0, [sp, #8]
    code.words[0x8004] = 0xEE300A01;  // vadd.f32 s0, s0, s2
    code.words[0x8008] = 0xF800F000;  // Thumb: bl, both halves
    code.words[0x800C] = 0xEF000005;  // svc #5
    code.words[0x8010] = 0xEAFFFFFE;  // b .
    auto analyser = make_arm_analyser(analyser_kind_capstone, code.reader());

    const auto load = analyser->next_instruction(0x8000);
    ASSERT_EQ(load->operands.size(), 2u);
    EXPECT_EQ(load->operands[0].reg, 0);
    EXPECT_EQ(load->operands[1].type, arm_operand::type_memory);
    EXPECT_EQ(load->operands[1].memory.base, 13);
    EXPECT_EQ(load->operands[1].memory.displacement, 8);

    const auto vadd = analyser->next_instruction(0x8004);
    ASSERT_EQ(vadd->operands.size(), 3u);
    // s0 is not a core register, so it maps to the shared other_register value instead of a number
    // such as 13 for sp.
    EXPECT_EQ(vadd->operands[0].reg, other_register);

    const auto bl = analyser->next_instruction(0x8009);
    ASSERT_NE(bl, nullptr);
    EXPECT_EQ(bl->size, 4u);
    EXPECT_EQ(bl->mnemonic(), "bl");
    EXPECT_NE(bl->group_flags & group_branch_relative, 0u);
    // The link register, r14, is an implicit write of bl and does not appear among its operands.
    const std::vector<int> written = bl->registers_written();
    EXPECT_NE(std::find(written.begin(), written.end(), 14), written.end());

    const auto svc = analyser->next_instruction(0x800C);
    EXPECT_NE(svc->group_flags & group_interrupt, 0u);
    const auto b = analyser->next_instruction(0x8010);
    EXPECT_NE(b->group_flags & group_jump, 0u);

    // Records stay independent of later decodes.
    EXPECT_EQ(load->mnemonic(), "ldr");
    EXPECT_EQ(vadd->mnemonic(), "vadd.f32");
    EXPECT_EQ(make_arm_analyser(1, code.reader()), nullptr);
}

TEST(arm_analyser, unreadable_words_decode_as_zero) {
    code_words code;
    auto analyser = make_arm_analyser(analyser_kind_capstone, code.reader());
    // 0x00000000 is "andeq r0, r0, r0" in ARM state.
    const auto record = analyser->next_instruction(0x9000);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mnemonic(), "andeq");
}
