// Random straight-line ARM and Thumb programs from a safe instruction subset
// run on soravel (with and without its page engines), the dyncom interpreter
// and the recompiler: registers, flags and data memory must agree.

#include "cpu/dynarmic_core.h"
#include "cpu/dynarmic_exclusive_monitor.h"
#include "cpu/dyncom/dyncom_core.h"
#include "cpu/soravel/soravel_interpreter.h"
#include "cpu/tovrik_exclusive_monitor.h"

#include "test_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace ulmaro::arm;

namespace {

constexpr std::uint32_t code = 0x10000;
constexpr std::uint32_t data = 0x40000;
constexpr std::uint32_t flag_mask = 0xF80F0020;  // N Z C V Q, GE[3:0] and T

struct program {
    bool thumb = false;
    std::vector<std::uint32_t> words;     // ARM
    std::vector<std::uint16_t> halves;    // Thumb
    std::array<std::uint32_t, 16> regs{};
    std::uint32_t flags = 0;
    std::vector<std::uint8_t> memory;
};

struct outcome {
    std::array<std::uint32_t, 15> regs{};
    std::uint32_t cpsr = 0;
    std::vector<std::uint8_t> memory;
    std::vector<exception_type> exceptions;
};

// ARM encoding families: bits in `random` are drawn, the rest come from
// `fixed`; the 4-bit fields listed in `registers` are then narrowed to R0-R7
// so that R8 (the data base) and R9 (an index) keep their values.
struct family {
    const char *name;
    std::uint32_t fixed;
    std::uint32_t random;
    std::vector<int> registers;
    bool distinct_12_16 = false;
    bool even_12 = false;
};

const std::vector<family> &arm_families() {
    static const std::vector<family> list = {
        {"dp immediate", 0x02000000, 0xF1FFFFFF, {12, 16}},
        {"dp imm shift", 0x00000000, 0xF1FFFF6F, {0, 12, 16}},
        {"dp reg shift", 0x00000010, 0xF1FFFF6F, {0, 8, 12, 16}},
        {"mul/mla", 0x00000090, 0xF03FFF0F, {0, 8, 12, 16}},
        {"long multiply", 0x00800090, 0xF07FFF0F, {0, 8, 12, 16}, true},
        {"smlaxy", 0x01000080, 0xF06FFF6F, {0, 8, 12, 16}},
        {"smlad", 0x07000010, 0xF04FFF6F, {0, 8, 12, 16}, true},
        {"qadd", 0x01000050, 0xF060F00F, {0, 12, 16}},
        {"ssat", 0x06A00010, 0xF05FFFCF, {0, 12}},
        {"parallel", 0x06000F10, 0xF077F0EF, {0, 12, 16}},
        {"extend", 0x06A00070, 0xF05F0C0F, {0, 12, 16}},
        {"extend without accumulate", 0x06AF0070, 0xF0500C0F, {0, 12}},  // SXTB, SXTH, UXTB, UXTH
        {"rev", 0x06BF0F30, 0xF040F080, {0, 12}},
        {"sel", 0x06800FB0, 0xF00FF00F, {0, 12, 16}},
        {"pkh", 0x06800010, 0xF00FFFCF, {0, 12, 16}},
        {"clz", 0x016F0F10, 0xF000F00F, {0, 12}},
        // Memory through R8, offsets inside the data page.
        {"ldr/str imm", 0x05880000, 0xF0D0F3FC, {12}},
        {"ldr/str reg", 0x07880109, 0xF050F000, {12}},
        {"ldrh/strh imm", 0x01C800B0, 0xF010FF0E, {12}},
        {"ldrsb/ldrsh imm", 0x01D800D0, 0xF000FF2E, {12}},
        {"ldrd/strd imm", 0x01C800D0, 0xF000EF28, {12}, false, true},
        {"ldm/stm", 0x08880000, 0xF01000FF, {}},
    };
    return list;
}

std::uint32_t narrow(std::uint32_t word, int field) {
    return (word & ~(0xFu << field)) | (((word >> field) & 7) << field);
}

std::uint32_t random_arm(std::mt19937 &rng) {
    const auto &families = arm_families();
    while (true) {
        const family &f = families[rng() % families.size()];
        std::uint32_t word = f.fixed | (rng() & f.random);
        for (int field : f.registers) {
            word = narrow(word, field);
        }
        if (f.even_12) {
            word &= ~(1u << 12);
        }
        if ((word >> 28) == 0xF || (f.distinct_12_16 && ((word >> 12) & 0xF) == ((word >> 16) & 0xF))) {
            continue;
        }
        if (std::string(f.name) == "ldm/stm" && (word & 0xFF) == 0) {
            continue;
        }
        if (std::string(f.name).rfind("dp", 0) == 0) {
            // Fields that should be zero are kept zero: Rn of MOV and MVN, Rd of compares.
            const std::uint32_t op = (word >> 21) & 0xF;
            if (op == 13 || op == 15) word &= ~0x000F0000u;
            if (op >= 8 && op <= 11) word &= ~0x0000F000u;
        }
        if (std::string(f.name) == "smlaxy") {
            const std::uint32_t op = (word >> 21) & 3;
            if (op == 3 || (op == 1 && ((word >> 5) & 1))) word &= ~0x0000F000u;  // SMULxy, SMULWy
            if (op == 2 && ((word >> 12) & 0xF) == ((word >> 16) & 0xF)) continue;  // SMLALxy halves differ
        }
        if (std::string(f.name) == "parallel") {
            const std::uint32_t prefix = (word >> 20) & 7, op = (word >> 5) & 7;
            if ((prefix & 3) == 0 || op == 5 || op == 6) continue;
        }
        if (std::string(f.name) == "rev" && ((word >> 22) & 1) && !((word >> 7) & 1)) {
            continue;  // RBIT is not an ARMv6 instruction
        }
        if (std::string(f.name) == "mul/mla" && !((word >> 21) & 1) && ((word >> 12) & 0xF)) {
            continue;  // MUL's accumulator field must be zero
        }
        // Compares without S are the miscellaneous space (MRS, BX, ...), not data processing.
        if (std::string(f.name).rfind("dp", 0) == 0 && ((word >> 23) & 3) == 2 && !((word >> 20) & 1)) {
            continue;
        }
        return word;
    }
}

// Thumb: R0-R5 are free, R6 is an index and R7 the data base; SP points into
// the data page so that PUSH and POP stay inside it.
std::uint16_t random_thumb(std::mt19937 &rng) {
    while (true) {
        const std::uint32_t pick = rng() % 13;
        const std::uint32_t r = rng();
        const std::uint32_t d = r % 6, s = (r >> 3) & 7, m = (r >> 6) & 7;
        switch (pick) {
        case 0: return static_cast<std::uint16_t>(((r >> 9) % 3) << 11 | ((r >> 12) & 0x1F) << 6 | s << 3 | d);
        case 1: return static_cast<std::uint16_t>(0x1800 | ((r >> 9) & 3) << 9 | m << 6 | s << 3 | d);
        case 2: return static_cast<std::uint16_t>(0x2000 | ((r >> 9) & 3) << 11 | d << 8 | ((r >> 12) & 0xFF));
        case 3: return static_cast<std::uint16_t>(0x4000 | ((r >> 9) & 0xF) << 6 | s << 3 | d);
        case 4: {  // high-register ADD, CMP, MOV among R0-R5 and R8-R12
            static constexpr std::uint32_t regs[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12};
            const std::uint32_t rd = regs[(r >> 9) % 11], rm = regs[(r >> 13) % 11];
            if (rd < 8 && rm < 8) continue;  // two low registers are unpredictable here
            return static_cast<std::uint16_t>(0x4400 | ((r >> 17) % 3) << 8 | (rd >> 3) << 7 | rm << 3 | (rd & 7));
        }
        case 5: {  // word, byte and halfword transfers at R7 plus an immediate
            static constexpr std::uint32_t bases[] = {0x6000, 0x6800, 0x7000, 0x7800, 0x8000, 0x8800};
            return static_cast<std::uint16_t>(bases[(r >> 9) % 6] | ((r >> 12) & 0x1F) << 6 | 7 << 3 | d);
        }
        case 6: return static_cast<std::uint16_t>(0x5000 | ((r >> 9) & 7) << 9 | 6 << 6 | 7 << 3 | d);
        case 7:
            if (((r >> 9) & 0x1FF) == 0) continue;
            return static_cast<std::uint16_t>(0xB400 | ((r >> 9) & 1) << 8 | ((r >> 10) & 0xFF));
        case 8: {
            const std::uint32_t list = (r >> 10) & 0x3F;
            if (!list) continue;
            return static_cast<std::uint16_t>(0xBC00 | list);
        }
        case 9: return static_cast<std::uint16_t>(0xA800 | d << 8 | ((r >> 12) & 0xFF));  // add rd, sp, #imm
        case 10: return static_cast<std::uint16_t>(0xB000 | ((r >> 9) & 0x7));              // add sp, #small
        case 11: return static_cast<std::uint16_t>(0xB200 | ((r >> 9) & 3) << 6 | s << 3 | d);  // extends
        default: {  // REV, REV16, REVSH
            static constexpr std::uint32_t ops[3] = {0, 1, 3};
            return static_cast<std::uint16_t>(0xBA00 | ops[(r >> 9) % 3] << 6 | s << 3 | d);
        }
        }
    }
}

program make_program(std::mt19937 &rng, bool thumb) {
    program p;
    p.thumb = thumb;
    for (auto &r : p.regs) {
        r = rng();
        if (rng() % 4 == 0) r &= 0xFF;
        if (rng() % 8 == 0) r = 0x80000000u >> (rng() % 2);
    }
    if (thumb) {
        p.regs[6] = (rng() % 256) * 4;
        p.regs[7] = data;
        p.regs[13] = data + 0x800;
        for (int i = 0; i < 24; i++) {
            p.halves.push_back(random_thumb(rng));
        }
        p.halves.push_back(0xDF00);
    } else {
        p.regs[8] = data;
        p.regs[9] = rng() % 256;
        for (int i = 0; i < 24; i++) {
            p.words.push_back(random_arm(rng));
        }
        p.words.push_back(0xEF000000);
    }
    p.flags = rng() & 0xF80F0000;
    p.memory.resize(0x1000);
    for (auto &b : p.memory) b = static_cast<std::uint8_t>(rng());
    return p;
}

// One backend of the comparison with a memory of its own, made once and given every program in
// turn: making a core (the recompiler's code cache, the page tables) costs far more than running
// a program of 25 instructions. Each program rewrites the code and data pages, drops what the core
// translated before and sets every register and flag it starts from.
template <typename Core, typename Monitor>
struct backend {
    template <typename... Args>
    explicit backend(Args... args) : monitor(1), cpu(&monitor, args...) {
        memory.map(code, 0x1000, 7);
        memory.map(data, 0x1000, 3);
        memory.install(cpu);
        memory.install(monitor);
    }

    outcome run(const program &p) {
        outcome result;
        cpu.svc_callback = [this](std::uint32_t) { cpu.stop(); };
        cpu.exception_callback = [this, &result](exception_type type, vaddress) {
            result.exceptions.push_back(type);
            cpu.stop();
            return false;
        };
        std::memcpy(memory.host(data), p.memory.data(), p.memory.size());
        std::memset(memory.host(code), 0, test_support::test_memory::page_size);
        if (p.thumb) {
            memory.write_halves(code, p.halves);
        } else {
            memory.write_words(code, p.words);
        }
        cpu.clear_icache();
        for (int i = 0; i < 15; i++) {
            cpu.set_reg(i, p.regs[i]);
        }
        cpu.set_pc(code);
        cpu.set_cpsr(0x10 | p.flags | (p.thumb ? 0x20 : 0));
        cpu.run(1000);
        for (int i = 0; i < 15; i++) {
            result.regs[i] = cpu.get_reg(i);
        }
        result.cpsr = cpu.get_cpsr() & flag_mask;
        result.memory.assign(memory.host(data), memory.host(data) + 0x1000);
        return result;
    }

    Monitor monitor;
    Core cpu;
    test_support::test_memory memory;
};

std::string listing(const program &p) {
    std::string text;
    char line[32];
    if (p.thumb) {
        for (auto h : p.halves) {
            std::snprintf(line, sizeof line, "%04x ", h);
            text += line;
        }
    } else {
        for (auto w : p.words) {
            std::snprintf(line, sizeof line, "%08x ", w);
            text += line;
        }
    }
    return text;
}

void compare(const char *name, const outcome &reference, const outcome &other) {
    SCOPED_TRACE(name);
    for (int i = 0; i < 15; i++) {
        EXPECT_EQ(reference.regs[i], other.regs[i]) << "r" << i;
    }
    EXPECT_EQ(reference.cpsr, other.cpsr);
    EXPECT_TRUE(reference.memory == other.memory) << "data memory differs";
    EXPECT_EQ(reference.exceptions, other.exceptions);
}

void differential(bool thumb, std::uint32_t seed, int count) {
    std::mt19937 rng(seed);
    backend<dynarmic_core, dynarmic_exclusive_monitor> recompiler;
    backend<dyncom_core, tovrik::exclusive_monitor> dyncom(12);
    backend<soravel::interpreter, tovrik::exclusive_monitor> engines;
    backend<soravel::interpreter, tovrik::exclusive_monitor> general;
    general.cpu.set_page_engines(false);
    int skipped = 0;
    for (int n = 0; n < count; n++) {
        const program p = make_program(rng, thumb);
        SCOPED_TRACE(listing(p));
        const outcome reference = recompiler.run(p);
        if (!reference.exceptions.empty()) {
            // An encoding the recompiler rejects (a should-be-zero field set) is
            // outside the safe subset.
            skipped++;
            continue;
        }
        compare("dyncom", reference, dyncom.run(p));
        compare("soravel", reference, engines.run(p));
        compare("soravel general path", reference, general.run(p));
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
    EXPECT_LT(skipped, count / 2);
}

}  // namespace

TEST(soravel_differential, straight_line_arm_programs_agree_on_three_backends) {
    differential(false, 0x50AA7E1, 300);
}

TEST(soravel_differential, straight_line_thumb_programs_agree_on_three_backends) {
    differential(true, 0x7E0B, 300);
}

