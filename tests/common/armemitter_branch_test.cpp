// Branches, branch fix-ups and the branch range, with a loop closed by a fix-up run on Unicorn.

#include "armemitter_test_support.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>

using namespace armemitter_test;

namespace {

// A host pointer `delta` bytes from `base`, never dereferenced.
const void *at_distance(const void *base, std::intptr_t delta) {
    // The sum goes through std::intptr_t because pointer arithmetic that leaves the buffer would
    // be undefined.
    return reinterpret_cast<const void *>(reinterpret_cast<std::intptr_t>(base) + delta);
}

std::string pointer_text(const void *p) {
    return fmt::format("{}", p);
}

} // namespace

// An ARM branch stores (target - (branch + 8)) / 4 in its low 24 bits and the condition in its top
// four. A branch to itself therefore holds -8 / 4 = -2, or 0xFFFFFE, and the leading hex digit is
// 1 for NE, 0 for EQ and E for AL.
TEST(armemitter_branch, direct_branches_encode_the_distance) {
    code_buffer buf;
    buf.emit.set_cc(CC_NE);
    const u8 *self = buf.emit.code_ptr();
    buf.emit.b(self);                                  // to itself
    buf.emit.bl(buf.bytes.data() + 64);                // forward
    buf.emit.b_cc(CC_EQ, buf.bytes.data());            // back, its own condition
    buf.emit.set_cc(CC_AL);
    // The argument is evaluated before the word is written, so the target is the branch's own
    // address at offset 12.
    buf.emit.b(buf.emit.code_ptr());
    buf.emit.b(self);
    buf.emit.bx(R14);
    buf.emit.blx(R3);
    const std::vector<u32> expected = {
        0x1AFFFFFEu,               // B self: distance -8
        0x1B00000Du,               // BL +64 from 4: (64 - 12) / 4
        0x0AFFFFFCu,               // B_CC EQ to 0 from 8: -16 / 4, the emitter's NE not used
        0xEAFFFFFEu,               // B to its own address under AL
        0xEAFFFFFAu,               // B to 0 from 16
        0xE12FFF1Eu, 0xE12FFF33u,
    };
    EXPECT_EQ(buf.words(), expected);
}

// A placeholder writes MOV r0, r0 under the emitter's condition, while the returned fix-up keeps
// the condition and type the branch will have. The EQ placeholder thus reads as an NE word at
// first and becomes 0x0A000005 once patched.
TEST(armemitter_branch, placeholders_are_nops_until_patched) {
    code_buffer buf;
    buf.emit.set_cc(CC_NE);
    const fixup_branch plain = buf.emit.branch_placeholder();
    const fixup_branch eq = buf.emit.branch_placeholder_cc(CC_EQ);
    const fixup_branch call = buf.emit.bl_placeholder();
    const fixup_branch call_ge = buf.emit.bl_placeholder_cc(CC_GE);
    const fixup_branch next = buf.emit.branch_placeholder();
    EXPECT_EQ(buf.words(), std::vector<u32>(5, 0x11A00000u)) << "placeholders carry the emitter's condition";
    EXPECT_EQ(plain.condition, 0x10000000u);
    EXPECT_EQ(eq.condition, 0x00000000u);
    EXPECT_EQ(call.type, 1u);

    buf.emit.patch_branch_target(next); // right after the placeholder: distance -4
    EXPECT_EQ(buf.word(4), 0x1AFFFFFFu);

    // Three NOPs move the write pointer from offset 20 to 32, the common target of the four
    // remaining patches. The placeholder at offset 12, for example, gets (32 - 20) / 4 = 3.
    buf.emit.write_nops(3);
    const u8 *before = buf.emit.code_ptr();
    buf.emit.patch_branch_target(plain);
    buf.emit.patch_branch_target(eq);
    buf.emit.patch_branch_target(call);
    buf.emit.patch_branch_target(call_ge);
    EXPECT_EQ(buf.emit.code_ptr(), before) << "patching leaves the write pointer alone";
    EXPECT_EQ(buf.word(0), 0x1A000006u); // target 32 from 0
    EXPECT_EQ(buf.word(1), 0x0A000005u); // the argument's condition
    EXPECT_EQ(buf.word(2), 0x1B000004u);
    EXPECT_EQ(buf.word(3), 0xAB000003u);
    EXPECT_EQ(buf.word(5), 0x11A00000u);
}

TEST(armemitter_branch, out_of_range_distances_are_logged_and_written) {
    captured_log log;
    struct row {
        std::intptr_t distance; // target - (branch + 8)
        bool in_range;
    };
    // The accepted rows end at 0x1FFFFFC on both sides of zero, and -0x2000000 is expected to be
    // reported like 0x2000000.
    const row rows[] = {{0x1FFFFFC, true}, {-0x1FFFFFC, true}, {-0x2000000, false}, {0x2000000, false},
                        {-0x8000000, false}};
    std::vector<u8> bytes(16);
    for (const auto &r : rows) {
        for (int kind = 0; kind < 3; ++kind) {
            log.clear();
            armx_emitter e(bytes.data());
            // Adding 8 turns the row's distance into an offset from the start of the buffer, where
            // each new emitter writes its one word.
            const void *target = at_distance(bytes.data(), r.distance + 8);
            const char *name = kind == 0 ? "B" : kind == 1 ? "BL" : "B_CC";
            if (kind == 0)
                e.b(target);
            else if (kind == 1)
                e.bl(target);
            else
                e.b_cc(CC_LT, target);
            u32 word;
            std::memcpy(&word, bytes.data(), 4);
            // Only the low 24 bits of the word offset survive: 0x2000000 >> 2 gives 0x800000,
            // while -0x8000000 >> 2 leaves 0.
            EXPECT_EQ(word & 0xFFFFFFu, static_cast<u32>(r.distance >> 2) & 0xFFFFFFu) << name;
            EXPECT_EQ(e.code_ptr(), bytes.data() + 4) << "the word is written either way";
            if (r.in_range) {
                EXPECT_TRUE(log.messages().empty()) << name << " " << r.distance;
            } else {
                EXPECT_TRUE(log.has(fmt::format("error|{} out of range ({} calls {})", name,
                                                pointer_text(bytes.data()), pointer_text(target))))
                    << name << " " << r.distance << "\n"
                    << log.out.str();
            }
        }
    }

    // A fix-up patched from a write pointer out of reach names the target first.
    log.clear();
    armx_emitter e(bytes.data());
    const fixup_branch branch = e.branch_placeholder();
    // The write pointer serves only as the target here; the patched word goes to the placeholder
    // in the buffer. The distance is -0x2000000, and a quarter of it cut to 24 bits is 0x800000.
    u8 *far = static_cast<u8 *>(const_cast<void *>(at_distance(bytes.data(), -0x2000000 + 8)));
    e.set_write_ptr(far);
    e.patch_branch_target(branch);
    EXPECT_TRUE(log.has(fmt::format("error|SetJumpTarget out of range ({} calls {})", pointer_text(far),
                                    pointer_text(bytes.data()))))
        << log.out.str();
    u32 word;
    std::memcpy(&word, bytes.data(), 4);
    EXPECT_EQ(word, 0xEA800000u) << "written with its offset cut to 24 bits";
}

// The limits apply to delta - 8: 0x2000006 gives 0x1FFFFFE and passes, 0x2000008 gives 0x2000000
// and fails. Delta 2 passes and 1 fails, so the check asks for an even distance, not for a
// multiple of four.
TEST(armemitter_branch, branch_range_check) {
    std::vector<u8> bytes(16);
    armx_emitter e(bytes.data());
    const std::pair<std::intptr_t, bool> rows[] = {
        {0, true},           {4, true},           {2, true},           {1, false},
        {0x2000006, true},   {0x2000008, false},  {-0x1FFFFF6, true},  {-0x1FFFFF8, false},
    };
    for (const auto &[delta, expected] : rows)
        EXPECT_EQ(e.is_in_branch_range(at_distance(bytes.data(), delta)), expected) << delta;
}

TEST(armemitter_branch, quick_call_uses_bl_in_range_and_a_register_beyond) {
    code_buffer near;
    near.emit.quick_call(R12, near.bytes.data() + 256);
    EXPECT_EQ(near.words(), (std::vector<u32>{0xEB00003Eu}));

    code_buffer far;
    const void *target = at_distance(far.bytes.data(), 0x4000000);
    far.emit.quick_call(R12, target);
    far.emit.flush_literal_pool();
    const u32 low = static_cast<u32>(reinterpret_cast<std::uintptr_t>(target));
    operand2 op;
    bool inverted = false;
    // The buffer's address can change from run to run, so its low 32 bits may or may not fit an
    // ARM immediate. If they do not, the LDR reads the literal placed after the BLX, at pc + 0 =
    // offset 8. Otherwise one immediate instruction precedes the BLX and no literal follows.
    if (!armx_emitter::try_make_operand2_allow_inverse(low, op, &inverted)) {
        EXPECT_EQ(far.words(), (std::vector<u32>{0xE59FC000u, 0xE12FFF3Cu, low}));
    } else {
        ASSERT_EQ(far.size_written(), 8u);
        EXPECT_EQ(far.word(1), 0xE12FFF3Cu);
    }
}

TEST(armemitter_branch, loop_closed_by_a_patched_fixup_runs) {
    code_buffer buf;
    armx_emitter &e = buf.emit;
    e.mov(R0, 0u);
    e.mov(R1, 0u);
    e.mov(R2, 0u);
    u8 *loop = e.writable_code_ptr();
    e.add(R0, R0, 1u);
    e.cmp(R0, 10u);
    const fixup_branch back = e.branch_placeholder_cc(CC_NE);
    const fixup_branch call = e.bl_placeholder();
    const fixup_branch skip = e.branch_placeholder();
    e.mov(R1, 99u); // skipped
    e.patch_branch_target(skip);
    const std::size_t stop = buf.size_written();
    e.b(e.code_ptr()); // never reached by the run, which stops here
    // The subroutine lies behind the stop point, so the run enters it only through the BL and
    // returns through R14 to the skip branch.
    e.patch_branch_target(call);
    e.add(R2, R2, 7u);
    e.bx(R14);
    u8 *end = e.writable_code_ptr();
    // A patch aims at the current write pointer, so a backward target needs the pointer moved to
    // the loop start and afterwards put back to the end.
    e.set_write_ptr(loop);
    e.patch_branch_target(back);
    e.set_write_ptr(end);

    unicorn_machine m;
    ASSERT_TRUE(m.run(buf.bytes.data(), buf.size_written(), stop, 1000));
    EXPECT_EQ(m.reg(0), 10u);
    EXPECT_EQ(m.reg(1), 0u);
    EXPECT_EQ(m.reg(2), 7u) << "the call patched through its fix-up ran once";
}
