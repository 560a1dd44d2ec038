// Immediate loading, the literal pool and the immediate helpers, run on Unicorn.

#include "armemitter_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <random>
#include <set>

using namespace armemitter_test;

namespace {

bool encodable(u32 v) {
    operand2 op;
    return armx_emitter::try_make_operand2(v, op);
}

// Random constants with many that an operand or its complement holds, and repeats.
u32 random_constant(std::mt19937 &rng, const std::vector<u32> &earlier) {
    switch (rng() % 6) {
    case 0:
        return std::rotr(rng() & 0xFF, static_cast<int>(2 * (rng() % 16)));
    case 1:
        return ~std::rotr(rng() & 0xFF, static_cast<int>(2 * (rng() % 16)));
    case 2:
        if (!earlier.empty())
            return earlier[rng() % earlier.size()];
        return rng();
    case 3:
        return rng() & 0xFFFF;
    default:
        return rng();
    }
}

} // namespace

TEST(armemitter_literal_pool, load_immediate_of_random_constants_runs_to_the_constant) {
    std::mt19937 rng(2024);
    unicorn_machine m;
    for (int batch = 0; batch < 300; ++batch) {
        code_buffer buf;
        std::vector<u32> values;
        for (int r = 0; r < 13; ++r) {
            values.push_back(random_constant(rng, values));
            buf.emit.load_immediate(static_cast<arm_reg>(r), values.back());
        }
        const std::size_t stop = buf.size_written();
        EXPECT_EQ(stop, 13u * 4) << "one instruction per constant";
        buf.emit.flush_literal_pool();
        EXPECT_EQ(buf.emit.pending_literal_count(), 0u);

        std::set<u32> pooled;
        for (u32 v : values)
            if (!encodable(v) && !encodable(~v))
                pooled.insert(v);
        EXPECT_EQ(buf.size_written() - stop, pooled.size() * 4) << "equal literals share one pool word";

        ASSERT_TRUE(m.run(buf.bytes.data(), buf.size_written(), stop));
        for (int r = 0; r < 13; ++r)
            ASSERT_EQ(m.reg(r), values[static_cast<std::size_t>(r)]) << "batch " << batch << " r" << r;
    }
}

TEST(armemitter_literal_pool, load_immediate_with_movw_movt_runs_to_the_constant) {
    std::mt19937 rng(77);
    unicorn_machine m;
    for (int batch = 0; batch < 50; ++batch) {
        for (bool optimize : {true, false}) {
            code_buffer buf;
            buf.emit.has_armv7 = true;
            std::vector<u32> values;
            for (int r = 0; r < 13; ++r) {
                values.push_back(random_constant(rng, values));
                buf.emit.load_immediate(static_cast<arm_reg>(r), values.back(), optimize);
            }
            EXPECT_EQ(buf.emit.pending_literal_count(), 0u) << "ARMv7 never uses the pool";
            if (!optimize) {
                EXPECT_EQ(buf.size_written(), 13u * 8) << "MOVW and MOVT always, whatever the value";
            }
            ASSERT_TRUE(m.run(buf.bytes.data(), buf.size_written(), buf.size_written()));
            for (int r = 0; r < 13; ++r)
                ASSERT_EQ(m.reg(r), values[static_cast<std::size_t>(r)]) << "r" << r;
        }
    }
}

TEST(armemitter_literal_pool, pool_layout_and_load_patching) {
    code_buffer buf;
    buf.emit.load_immediate(R3, 0x1001);
    EXPECT_EQ(buf.word(0), 0xE51F3000u) << "LDR R3, [PC, #-0] until the pool is flushed";
    EXPECT_EQ(buf.emit.pending_literal_count(), 1u);
    buf.emit.bx(R14);
    buf.emit.flush_literal_pool();
    EXPECT_EQ(buf.words(), (std::vector<u32>{0xE59F3000u, 0xE12FFF1Eu, 0x1001u}))
        << "8 bytes ahead: add bit, offset 0";

    code_buffer next;
    next.emit.load_immediate(R3, 0x1001);
    next.emit.flush_literal_pool();
    EXPECT_EQ(next.words(), (std::vector<u32>{0xE51F3004u, 0x1001u})) << "the next word is 4 bytes behind PC";

    code_buffer shared;
    shared.emit.set_cc(CC_NE);
    shared.emit.load_immediate(R0, 0x12345678u);
    shared.emit.load_immediate(R1, 0x9ABCDEF0u);
    shared.emit.load_immediate(R2, 0x12345678u);
    shared.emit.load_immediate(R4, 0x12345678u);
    shared.emit.flush_literal_pool();
    const std::vector<u32> expected = {
        0x159F0008u, // R0 <- first literal at +16, PC reads +8
        0x159F1008u, // R1 <- second literal
        0x159F2000u, // R2 shares the first literal
        0x151F4004u, // R4 lies past the first literal: subtract
        0x12345678u, 0x9ABCDEF0u,
    };
    EXPECT_EQ(shared.words(), expected);

    // A flush with nothing pending writes nothing.
    code_buffer empty;
    empty.emit.flush_literal_pool();
    EXPECT_EQ(empty.size_written(), 0u);
}

TEST(armemitter_literal_pool, a_literal_beyond_the_load_reach_is_reported) {
    captured_log log;
    std::vector<u8> bytes(8192);
    armx_emitter e(bytes.data());
    e.load_immediate(R5, 0x12345678u);
    e.set_write_ptr(bytes.data() + 4200);
    e.flush_literal_pool();
    u32 load;
    std::memcpy(&load, bytes.data(), 4);
    EXPECT_EQ(load & 0xFFFFF000u, 0xE59F5000u) << "the register fields stay intact";
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].rfind("error|Literal out of range (", 0), 0u) << log.messages()[0];
}

namespace {

enum class helper { add, sub, and_, orr, eor, mov_orr };

struct helper_case {
    helper kind;
    bool armv7;
};

u32 host_result(helper kind, u32 rn, u32 v) {
    switch (kind) {
    case helper::add: return rn + v;
    case helper::sub: return rn - v;
    case helper::and_: return rn & v;
    case helper::orr: return rn | v;
    case helper::eor: return rn ^ v;
    case helper::mov_orr: return v;
    }
    return 0;
}

// Emits the helper once; returns whether it wrote code.
bool emit_try(armx_emitter &e, helper kind, u32 v) {
    switch (kind) {
    case helper::add: return e.try_add_imm(R1, R2, v);
    case helper::sub: return e.try_sub_imm(R1, R2, v);
    case helper::and_: return e.try_and_imm(R1, R2, v);
    case helper::orr: return e.try_orr_imm(R1, R2, v);
    case helper::eor: return e.try_eor_imm(R1, R2, v);
    case helper::mov_orr: return e.try_mov_orr(R1, v);
    }
    return false;
}

void emit_fallback(armx_emitter &e, helper kind, u32 v) {
    switch (kind) {
    case helper::add: e.add_imm(R1, R2, v, R12); break;
    case helper::sub: e.sub_imm(R1, R2, v, R12); break;
    case helper::and_: e.and_imm(R1, R2, v, R12); break;
    case helper::orr: e.orr_imm(R1, R2, v, R12); break;
    case helper::eor: e.eor_imm(R1, R2, v, R12); break;
    case helper::mov_orr: e.load_immediate(R1, v); break;
    }
}

// Longest code each helper may write before a caller must fall back to a scratch register.
std::size_t word_limit(helper kind, bool armv7) {
    switch (kind) {
    case helper::add:
    case helper::sub:
    case helper::mov_orr: return 2;
    case helper::eor: return 1;
    case helper::and_:
    case helper::orr: return armv7 ? 3 : 4;
    }
    return 0;
}

u32 interesting_value(std::mt19937 &rng) {
    switch (rng() % 6) {
    case 0: return rng() & 0xFFFF;
    case 1: return 0u - (rng() & 0xFFFF);
    case 2: return rng() & rng() & rng();
    case 3: return rng() | rng() | rng();
    case 4: return (1u << (rng() % 32)) - 1;
    default: return rng();
    }
}

} // namespace

TEST(armemitter_immediate_helpers, helpers_and_fallbacks_compute_the_right_value) {
    std::mt19937 rng(31337);
    const helper_case cases[] = {
        {helper::add, false}, {helper::sub, false},    {helper::and_, false},    {helper::and_, true},
        {helper::orr, false}, {helper::orr, true},     {helper::eor, false},     {helper::mov_orr, false},
    };
    unicorn_machine m;
    for (const auto &c : cases) {
        for (int i = 0; i < 400; ++i) {
            const u32 v = i == 0 ? 0u : interesting_value(rng);
            const u32 rn = rng();

            code_buffer tried;
            tried.emit.has_armv7 = c.armv7;
            const bool wrote = emit_try(tried.emit, c.kind, v);
            const std::size_t words = tried.size_written() / 4;
            if (!wrote) {
                EXPECT_EQ(words, 0u) << "a refusing helper writes nothing";
            } else {
                EXPECT_LE(words, word_limit(c.kind, c.armv7)) << std::hex << v;
                m.set_reg(1, 0xDEADBEEF);
                m.set_reg(2, rn);
                ASSERT_TRUE(m.run(tried.bytes.data(), tried.size_written(), tried.size_written()));
                ASSERT_EQ(m.reg(1), host_result(c.kind, rn, v)) << "helper " << static_cast<int>(c.kind) << std::hex << " v=" << v;
            }

            code_buffer fallback;
            fallback.emit.has_armv7 = c.armv7;
            emit_fallback(fallback.emit, c.kind, v);
            const std::size_t stop = fallback.size_written();
            fallback.emit.flush_literal_pool();
            m.set_reg(1, 0xDEADBEEF);
            m.set_reg(2, rn);
            ASSERT_TRUE(m.run(fallback.bytes.data(), fallback.size_written(), stop));
            ASSERT_EQ(m.reg(1), host_result(c.kind, rn, v)) << "fallback " << static_cast<int>(c.kind) << std::hex << " v=" << v;
        }
    }
}

TEST(armemitter_immediate_helpers, compare_and_test_set_the_flags_of_the_value) {
    std::mt19937 rng(5);
    unicorn_machine m;
    for (int i = 0; i < 400; ++i) {
        const u32 v = interesting_value(rng);
        const u32 rn = (i % 3 == 0) ? v : rng();
        for (bool test : {false, true}) {
            code_buffer buf;
            if (test)
                buf.emit.tst_imm(R2, v, R12);
            else
                buf.emit.cmp_imm(R2, v, R12);
            buf.emit.mrs(R0);
            const std::size_t stop = buf.size_written();
            buf.emit.flush_literal_pool();
            m.set_reg(2, rn);
            ASSERT_TRUE(m.run(buf.bytes.data(), buf.size_written(), stop));
            const u32 nz_mask = 0xC0000000u;
            if (test) {
                const u32 r = rn & v;
                const u32 expected = (r & 0x80000000u) | (r == 0 ? 0x40000000u : 0u);
                ASSERT_EQ(m.reg(0) & nz_mask, expected) << std::hex << rn << " & " << v;
            } else {
                const u32 r = rn - v;
                const bool n = (r >> 31) != 0;
                const bool z = r == 0;
                const bool carry = rn >= v;
                const bool overflow = (((rn ^ v) & (rn ^ r)) >> 31) != 0;
                const u32 expected = (n ? 1u << 31 : 0) | (z ? 1u << 30 : 0) | (carry ? 1u << 29 : 0) |
                                     (overflow ? 1u << 28 : 0);
                // CMN with the negation gives the same N, Z and V; its carry differs only for 0.
                const u32 mask = v == 0 ? 0xF0000000u : (encodable(v) ? 0xF0000000u : 0xD0000000u);
                ASSERT_EQ(m.reg(0) & mask, expected & mask) << std::hex << rn << " cmp " << v;
            }
        }
    }
}

TEST(armemitter_immediate_helpers, chosen_forms) {
    struct row {
        const char *what;
        std::function<bool(armx_emitter &)> emit;
        bool result;
        std::vector<u32> words;
    };
    const row rows[] = {
        {"add sp, sp, 0", [](armx_emitter &e) { return e.try_add_imm(R13, R13, 0); }, true, {}},
        {"add 0x1234", [](armx_emitter &e) { return e.try_add_imm(R1, R2, 0x1234); }, true,
         {0xE2821C12u, 0xE2811034u}},
        {"add -4", [](armx_emitter &e) { return e.try_add_imm(R1, R2, static_cast<u32>(-4)); }, true, {0xE2421004u}},
        {"add 0x12345", [](armx_emitter &e) { return e.try_add_imm(R1, R2, 0x12345); }, false, {}},
        {"and 0", [](armx_emitter &e) { return e.try_and_imm(R0, R1, 0); }, true, {0xE3A00000u}},
        {"eor 0 same", [](armx_emitter &e) { return e.try_eor_imm(R4, R4, 0); }, true, {}},
        {"eor 0x102", [](armx_emitter &e) { return e.try_eor_imm(R4, R4, 0x102); }, false, {}},
        {"cmp -1", [](armx_emitter &e) { return e.try_cmp_imm(R3, 0xFFFFFFFFu); }, true, {0xE3730001u}},
        {"cmp 0x102", [](armx_emitter &e) { return e.try_cmp_imm(R3, 0x102); }, false, {}},
        {"tst 0x102", [](armx_emitter &e) { return e.try_tst_imm(R3, 0x102); }, false, {}},
        {"mov_orr 0", [](armx_emitter &e) { return e.try_mov_orr(R2, 0); }, true, {0xE3A02000u}},
        {"mov_orr 3 chunks", [](armx_emitter &e) { return e.try_mov_orr(R2, 0x01010101u); }, false, {}},
        {"orr complement fits, 3 chunks",
         [](armx_emitter &e) { return e.try_orr_imm(R0, R1, 0xFFFFF0FFu); }, false, {}},
        {"orr 4 chunks with ARMv7",
         [](armx_emitter &e) {
             e.has_armv7 = true;
             return e.try_orr_imm(R0, R1, 0x01010101u);
         },
         false, {}},
        {"orr 4 chunks without ARMv7", [](armx_emitter &e) { return e.try_orr_imm(R0, R1, 0x01010101u); }, true,
         {0xE3810001u, 0xE3800C01u, 0xE3800801u, 0xE3800401u}},
    };
    for (const auto &r : rows) {
        code_buffer buf;
        EXPECT_EQ(r.emit(buf.emit), r.result) << r.what;
        EXPECT_EQ(buf.words(), r.words) << r.what;
    }
}

TEST(armemitter_immediate_helpers, float_loads_use_the_value_bits) {
    code_buffer buf;
    buf.emit.load_float_bits(R0, true, 2.5f);
    buf.emit.load_float_bits(R1, false, 0.1f);
    const std::size_t stop = buf.size_written();
    buf.emit.flush_literal_pool();
    unicorn_machine m;
    ASSERT_TRUE(m.run(buf.bytes.data(), buf.size_written(), stop));
    EXPECT_EQ(m.reg(0), std::bit_cast<u32>(-2.5f));
    EXPECT_EQ(m.reg(1), std::bit_cast<u32>(0.1f));
}
