// Random single instructions run on the recompiler and on Unicorn's ARM1176:
// the general registers and the NZCVQ and GE flags must agree afterwards.

#include "cpu/dynarmic_core.h"
#include "cpu/dynarmic_exclusive_monitor.h"

#include "test_memory.h"

#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <random>
#include <string>

using namespace ulmaro::arm;

namespace {

constexpr std::uint32_t code = 0x10000;
constexpr std::uint32_t flag_mask = 0xF80F0000;  // N Z C V Q and GE[3:0]

// An encoding family: the bits in `random` are drawn, the rest come from
// `fixed`; `registers` lists the 4-bit fields (by their low bit) that name a
// register and so must not name PC.
struct encoding {
    const char *name;
    std::uint32_t fixed;
    std::uint32_t random;
    std::vector<int> registers;
    bool distinct_12_16 = false;  // RdLo and RdHi of long multiplies must differ
};

const std::vector<encoding> &encodings() {
    static const std::vector<encoding> list = {
        // Data processing with an immediate, an immediate shift and a register shift.
        {"dp immediate", 0x02000000, 0xF1FFFFFF, {12, 16}},
        {"dp imm shift", 0x00000000, 0xF1FFFF6F, {0, 12, 16}},
        {"dp reg shift", 0x00000010, 0xF1FFFF6F, {0, 8, 12, 16}},
        // Multiplies.
        {"mul/mla", 0x00000090, 0xF03FFF0F, {0, 8, 12, 16}},
        {"long multiply", 0x00800090, 0xF07FFF0F, {0, 8, 12, 16}, true},
        {"umaal", 0x00400090, 0xF00FFF0F, {0, 8, 12, 16}, true},
        {"smlaxy", 0x01000080, 0xF06FFF6F, {0, 8, 12, 16}},
        {"smuad/smlad/smlsd", 0x07000010, 0xF04FFF2F, {0, 8, 16}},
        {"smmul/smmla", 0x07500010, 0xF00FFF2F, {0, 8, 16}},
        // Saturating arithmetic and saturation.
        {"qadd/qsub", 0x01000050, 0xF060F00F, {0, 12, 16}},
        {"ssat/usat", 0x06A00010, 0xF05FFFCF, {0, 12}},
        {"ssat16/usat16", 0x06A00F30, 0xF04FF00F, {0, 12}},
        // Parallel add and subtract, signed and unsigned, plain, saturating and halving.
        {"parallel", 0x06000F10, 0xF077F0EF, {0, 12, 16}},
        // Extends with and without accumulate, byte reversal, select, pack, sum of differences.
        {"extend", 0x06A00070, 0xF05FFC0F, {0, 12}},
        {"rev", 0x06BF0F30, 0xF040F080, {0, 12}},
        {"sel", 0x06800FB0, 0xF00FF00F, {0, 12, 16}},
        {"pkh", 0x06800010, 0xF00FFFCF, {0, 12, 16}},
        {"usad8", 0x0780F010, 0xF00F0F0F, {0, 8, 16}},
        {"clz", 0x016F0F10, 0xF000F00F, {0, 12}},
    };
    return list;
}

int unicorn_register(int i) {
    return i == 13 ? UC_ARM_REG_SP : i == 14 ? UC_ARM_REG_LR : UC_ARM_REG_R0 + i;
}

bool acceptable(const encoding &e, std::uint32_t word) {
    if ((word >> 28) == 0xF) {
        return false;
    }
    for (int field : e.registers) {
        if (((word >> field) & 0xF) == 0xF) {
            return false;
        }
    }
    if (e.distinct_12_16 && ((word >> 12) & 0xF) == ((word >> 16) & 0xF)) {
        return false;
    }
    const std::string name = e.name;
    const std::uint32_t opcode = (word >> 21) & 0xF;
    if (name.rfind("dp", 0) == 0) {
        if (opcode >= 8 && opcode <= 11 && !(word & (1u << 20))) {
            return false;  // compare opcodes without S are other instructions
        }
        // Fields that should be zero: Rd of compares, Rn of moves.
        if (opcode >= 8 && opcode <= 11 && ((word >> 12) & 0xF) != 0) {
            return false;
        }
        if ((opcode == 13 || opcode == 15) && ((word >> 16) & 0xF) != 0) {
            return false;
        }
    }
    if (name == "parallel") {
        const std::uint32_t op1 = (word >> 20) & 7, op2 = (word >> 5) & 7;
        if ((op1 & 3) == 0 || op2 == 5 || op2 == 6) {
            return false;
        }
    }
    if (name == "extend" && ((word >> 20) & 7) == 0) {
        return false;  // sxtab16 family lives at op 0 only with other bits
    }
    if (name == "smuad/smlad/smlsd" && (word & (1u << 22))) {
        return false;
    }
    if (name == "mul/mla" && !(word & (1u << 21)) && ((word >> 12) & 0xF) != 0) {
        return false;  // MUL wants a zero accumulate field
    }
    if (name == "smlaxy") {
        const std::uint32_t op = (word >> 21) & 3;
        const bool no_accumulate = op == 3 || (op == 1 && (word & (1u << 5)));
        if (no_accumulate && ((word >> 12) & 0xF) != 0) {
            return false;
        }
        if (op == 2 && ((word >> 12) & 0xF) == ((word >> 16) & 0xF)) {
            return false;
        }
    }
    if (name == "mul/mla" && ((word >> 22) & 1)) {
        return false;
    }
    return true;
}

class unicorn_differential : public ::testing::Test {
protected:
    unicorn_differential() : monitor(1), cpu(&monitor) {
        memory.map(code, 0x1000, 5);
        memory.install(cpu);
        memory.install(monitor);
        cpu.svc_callback = [](std::uint32_t) {};
        cpu.exception_callback = [this](exception_type, vaddress) {
            faulted = true;
            return false;
        };
        EXPECT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), UC_ERR_OK);
        EXPECT_EQ(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_1176), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map(uc, code, 0x1000, UC_PROT_ALL), UC_ERR_OK);
    }
    ~unicorn_differential() override { uc_close(uc); }

    // Empty when both agree; otherwise a description of the difference.
    std::string compare(std::uint32_t word, std::mt19937 &rng) {
        std::uint32_t regs[15];
        for (auto &r : regs) {
            // Small and boundary values exercise carries and saturation.
            switch (rng() % 4) {
            case 0: r = rng() & 0xFF; break;
            case 1: r = 0x7FFFFFF0u + (rng() & 0x1F); break;
            default: r = static_cast<std::uint32_t>(rng()); break;
            }
        }
        const std::uint32_t flags = static_cast<std::uint32_t>(rng()) & flag_mask;

        std::uint32_t cpsr = 0;
        uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
        cpsr = (cpsr & ~flag_mask) | flags;
        uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
        for (int i = 0; i < 15; i++) {
            uc_reg_write(uc, unicorn_register(i), &regs[i]);
        }
        uc_mem_write(uc, code, &word, 4);
        uc_ctl_remove_cache(uc, code, code + 4);
        const uc_err err = uc_emu_start(uc, code, code + 4, 0, 1);
        if (err != UC_ERR_OK) {
            return {};  // Unicorn refuses the encoding; nothing to compare
        }

        memory.write_words(code, {word});
        cpu.clear_icache_range(code, 4);
        for (int i = 0; i < 15; i++) {
            cpu.set_reg(i, regs[i]);
        }
        cpu.set_pc(code);
        cpu.set_cpsr(0x10 | flags);
        faulted = false;
        cpu.step();
        if (faulted) {
            return "recompiler raised an exception";
        }

        std::string diff;
        for (int i = 0; i < 15; i++) {
            std::uint32_t expected = 0;
            uc_reg_read(uc, unicorn_register(i), &expected);
            if (cpu.get_reg(i) != expected) {
                diff += " r" + std::to_string(i) + " " + std::to_string(cpu.get_reg(i)) + "!=" + std::to_string(expected);
            }
        }
        std::uint32_t uc_cpsr = 0;
        uc_reg_read(uc, UC_ARM_REG_CPSR, &uc_cpsr);
        if ((cpu.get_cpsr() & flag_mask) != (uc_cpsr & flag_mask)) {
            diff += " flags";
        }
        return diff;
    }

    test_support::test_memory memory;
    dynarmic_exclusive_monitor monitor;
    dynarmic_core cpu;
    uc_engine *uc = nullptr;
    bool faulted = false;
};

} // namespace

TEST_F(unicorn_differential, data_processing_multiply_and_media) {
    std::mt19937 rng(20261221);
    for (const encoding &e : encodings()) {
        int compared = 0;
        int failures = 0;
        for (int attempt = 0; attempt < 4000 && compared < 400; attempt++) {
            const std::uint32_t word = (e.fixed & ~e.random) | (static_cast<std::uint32_t>(rng()) & e.random);
            if (!acceptable(e, word)) {
                continue;
            }
            compared++;
            const std::string diff = compare(word, rng);
            if (!diff.empty() && failures++ < 5) {
                ADD_FAILURE() << e.name << " " << std::hex << word << ":" << diff;
            }
        }
        EXPECT_GT(compared, 100) << e.name;
    }
}
