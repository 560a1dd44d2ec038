// Random single instructions run on the dyncom interpreter and on Unicorn's
// ARM1176: registers, flags and the data page must agree afterwards.

#include "cpu/dyncom/dyncom_core.h"
#include "cpu/tovrik_exclusive_monitor.h"

#include "test_memory.h"

#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace ulmaro::arm;

namespace {

// Both engines run one instruction from the code page; loads and stores aim at the data page. A
// page is mapped on either side of it, so negative and positive offsets stay in range: the
// immediate word loads start at 0x20000 to 0x200FC and move at most 0xFC, reaching 0x1FF04 to
// 0x201F8.
constexpr std::uint32_t code = 0x10000;
constexpr std::uint32_t data = 0x20000;
constexpr std::uint32_t flag_mask = 0xF80F0000; // N Z C V Q and GE[3:0]

struct encoding {
    const char *name;
    // The test builds a word from random bits where `random` is set and from `fixed` elsewhere.
    // For clz, 0xF000F00F lets only the condition, Rd and Rm vary around 0x016F0F10.
    std::uint32_t fixed;
    std::uint32_t random;
    // A field that may legally hold 15 is left out: Rn of the extends and Ra of smlad, smmla and
    // usad8 use 15 to select the form without an addition.
    std::vector<int> registers;  // 4-bit register fields (by low bit) that must not name PC
    int base = -1;               // register field that must point into the data page
};

// The names are also keys: arm_acceptable picks its rules by full name or by the prefixes "dp" and
// "ldm", so renaming an entry here silently drops its rules there.
const std::vector<encoding> &arm_encodings() {
    static const std::vector<encoding> list = {
        {"dp immediate", 0x02000000, 0xF1FFFFFF, {12, 16}},
        {"dp imm shift", 0x00000000, 0xF1FFFF6F, {0, 12, 16}},
        {"dp reg shift", 0x00000010, 0xF1FFFF6F, {0, 8, 12, 16}},
        {"mul/mla", 0x00000090, 0xF03FFF0F, {0, 8, 12, 16}},
        {"long multiply", 0x00800090, 0xF07FFF0F, {0, 8, 12, 16}},
        {"smlaxy", 0x01000080, 0xF06FFF6F, {0, 8, 12, 16}},
        {"smuad/smlad/smlsd", 0x07000010, 0xF00FFF2F, {0, 8, 16}},
        {"smmul/smmla", 0x07500010, 0xF00FFFEF, {0, 8, 16}},
        {"smlald", 0x07400010, 0xF00FFF2F, {0, 8, 12, 16}},
        {"qadd/qsub", 0x01000050, 0xF060F00F, {0, 12, 16}},
        {"ssat/usat", 0x06A00010, 0xF05FFFCF, {0, 12}},
        {"ssat16/usat16", 0x06A00F30, 0xF04FF00F, {0, 12}},
        {"parallel", 0x06000F10, 0xF077F0EF, {0, 12, 16}},
        {"extend", 0x06800070, 0xF07FFC0F, {0, 12}},
        {"rev", 0x06BF0F30, 0xF040F080, {0, 12}},
        {"sel", 0x06800FB0, 0xF00FF00F, {0, 12, 16}},
        {"pkh", 0x06800010, 0xF00FFFCF, {0, 12, 16}},
        {"usad8", 0x07800010, 0xF00FFF0F, {0, 8, 16}},
        {"clz", 0x016F0F10, 0xF000F00F, {0, 12}},
        {"ldr/str imm", 0x04000000, 0xF1F000FC, {12, 16}, 16},
        {"ldr/str reg", 0x06000000, 0xF1B0000F, {0, 12, 16}, 16},
        {"ldrh/strh imm", 0x004000B0, 0xF1B0000E, {12, 16}, 16},
        {"ldrsb/ldrsh imm", 0x005000D0, 0xF1A0002F, {12, 16}, 16},
        {"ldm/stm", 0x08000000, 0xF1B07FFF, {16}, 16},
    };
    return list;
}

// Unicorn numbers r0 to r12 consecutively, but SP and LR have identifiers of their own. PC is not
// handled here; compare reads it separately.
int unicorn_register(int i) { return i == 13 ? UC_ARM_REG_SP : i == 14 ? UC_ARM_REG_LR : UC_ARM_REG_R0 + i; }

// Rejects words whose result the architecture leaves unpredictable or undefined, or that belong to
// another instruction group, since two correct implementations may differ on them.
bool arm_acceptable(const encoding &e, std::uint32_t word) {
    // Condition 15 encodes a separate instruction space. The other conditions stay, so words whose
    // condition fails are also tested for leaving the state alone.
    if ((word >> 28) == 0xF)
        return false;
    for (int field : e.registers)
        if (((word >> field) & 0xF) == 0xF)
            return false;
    const std::string name = e.name;
    const std::uint32_t opcode = (word >> 21) & 0xF;
    if (name.rfind("dp", 0) == 0) {
        // Opcodes 8 to 11 are TST, TEQ, CMP and CMN, which exist only with S set; with S clear the
        // same bits encode status register moves and other miscellaneous instructions.
        if (opcode >= 8 && opcode <= 11 && !(word & (1u << 20)))
            return false;
        // The compares have no destination, so their Rd field should be zero; likewise MOV (13)
        // and MVN (15) have no first operand and need a zero Rn.
        if (opcode >= 8 && opcode <= 11 && ((word >> 12) & 0xF) != 0)
            return false;
        if ((opcode == 13 || opcode == 15) && ((word >> 16) & 0xF) != 0)
            return false;
    }
    if (name == "parallel") {
        const std::uint32_t op1 = (word >> 20) & 7, op2 = (word >> 5) & 7;
        // The low two bits of op1 select plain, saturating or halving arithmetic and bit 2 selects
        // unsigned, so 0 and 4 are unallocated, as are operations 5 and 6.
        if ((op1 & 3) == 0 || op2 == 5 || op2 == 6)
            return false;
    }
    if (name == "extend" && (((word >> 20) & 7) == 1 || ((word >> 20) & 7) == 5))
        return false;
    if (name == "smuad/smlad/smlsd" && (word & (1u << 22)))
        return false;
    // Bits 7-6 are 0 for the adding form and 3 for the subtracting one; 1 and 2 are not allocated.
    if (name == "smmul/smmla" && ((word >> 6) & 3) != 0 && ((word >> 6) & 3) != 3)
        return false;
    if (name == "mul/mla" && ((word >> 22) & 1))
        return false;
    if (name == "mul/mla" && !(word & (1u << 21)) && ((word >> 12) & 0xF) != 0)
        return false;
    // The two halves of a 64-bit result must go to different registers, or the outcome is
    // unpredictable.
    if (name == "long multiply" && ((word >> 12) & 0xF) == ((word >> 16) & 0xF))
        return false;
    if (name == "smlald" && ((word >> 12) & 0xF) == ((word >> 16) & 0xF))
        return false;
    if (name == "smlaxy") {
        const std::uint32_t op = (word >> 21) & 3;
        // Op 3 is SMULxy, and op 1 with bit 5 set is SMULWy. Neither accumulates, so the
        // accumulator field must be zero. Op 2 is SMLALxy, whose result is a register pair.
        const bool no_accumulate = op == 3 || (op == 1 && (word & (1u << 5)));
        if (no_accumulate && ((word >> 12) & 0xF) != 0)
            return false;
        if (op == 2 && ((word >> 12) & 0xF) == ((word >> 16) & 0xF))
            return false;
    }
    // Post-indexing (P, bit 24, clear) always updates the base; pre-indexing does so only with W,
    // bit 21. An update of the base that is also the transferred register is unpredictable.
    const bool writeback = !(word & (1u << 24)) || (word & (1u << 21));
    const std::uint32_t rn = (word >> 16) & 0xF, rd = (word >> 12) & 0xF, rm = word & 0xF;
    // Block transfers are left out because bits 15-12 are part of their register list, not an Rd.
    if (e.base == 16 && name.rfind("ldm", 0) != 0) {
        if (writeback && rn == rd)
            return false;
        if (name == "ldr/str reg" && (rm == rn || (word & 0xFF0) != 0))
            return false;
        if (name == "ldr/str imm" && !(word & (1u << 24)) && (word & (1u << 21)))
            return false; // the user-mode forms
        if (name == "ldr/str reg" && !(word & (1u << 24)) && (word & (1u << 21)))
            return false;
    }
    if (name == "ldm/stm") {
        const std::uint32_t list = word & 0xFFFF;
        if (list == 0 || (word & (1u << 22)))
            return false;
        // With writeback and the base in the list, the final base or the value stored for it is
        // not reliably defined.
        if ((word & (1u << 21)) && (list & (1u << rn)))
            return false;
    }
    return true;
}

class dyncom_unicorn : public ::testing::Test {
protected:
    dyncom_unicorn() : monitor(1), cpu(&monitor, 12) {
        memory.map(code, 0x1000, 5);
        memory.map(data - 0x1000, 0x3000, 3);
        memory.install(cpu);
        memory.install(monitor);
        cpu.svc_callback = [](std::uint32_t) {};
        // Records the exception for compare, which clears `faulted` before the step and checks it
        // afterwards.
        cpu.exception_callback = [this](exception_type type, vaddress address) {
            fault_type = type;
            fault_address = address;
            faulted = true;
            return false;
        };
        EXPECT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), UC_ERR_OK);
        // The model has to be chosen before the first mapping, because Unicorn initialises the
        // engine lazily and refuses a model change after that.
        EXPECT_EQ(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_1176), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map(uc, code, 0x1000, UC_PROT_ALL), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map(uc, data - 0x1000, 0x3000, UC_PROT_ALL), UC_ERR_OK);
    }
    ~dyncom_unicorn() override { uc_close(uc); }

    // Gives both engines the same registers, flags and memory, runs one instruction on each and
    // describes the differences. An empty string means none were found, or that Unicorn did not
    // complete the instruction.
    std::string compare(std::uint32_t word, bool thumb, int base_field, std::mt19937 &rng) {
        std::uint32_t regs[15];
        for (auto &r : regs) {
            // A quarter of the values are small, a quarter lie in 0x7FFFFFF0 to 0x8000000F to
            // provoke signed overflow and saturation, and the rest are arbitrary.
            switch (rng() % 4) {
            case 0:
                r = rng() & 0xFF;
                break;
            case 1:
                r = 0x7FFFFFF0u + (rng() & 0x1F);
                break;
            default:
                r = static_cast<std::uint32_t>(rng());
                break;
            }
        }
        // Must follow the random fill, which would otherwise overwrite the base. The offset is a
        // multiple of 4 up to 0xFC; Thumb register fields are three bits wide.
        if (base_field >= 0)
            regs[(word >> base_field) & (thumb ? 7 : 0xF)] = data + ((rng() & 0x3F) << 2);
        if (thumb)
            regs[13] = data + 0x800;
        std::vector<std::uint8_t> bytes(0x3000);
        for (auto &b : bytes)
            b = static_cast<std::uint8_t>(rng());
        uc_mem_write(uc, data - 0x1000, bytes.data(), bytes.size());
        for (std::uint32_t i = 0; i < 0x3000; i++)
            *memory.host(data - 0x1000 + i) = bytes[i];

        const std::uint32_t flags = static_cast<std::uint32_t>(rng()) & flag_mask;
        std::uint32_t cpsr = 0;
        uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
        // Unicorn keeps its own mode bits while the interpreter is set to user mode below, so only
        // the bits in flag_mask are compared later.
        cpsr = (cpsr & ~(flag_mask | 0x20u)) | flags | (thumb ? 0x20u : 0);
        uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
        for (int i = 0; i < 15; i++)
            uc_reg_write(uc, unicorn_register(i), &regs[i]);
        uc_mem_write(uc, code, &word, 4);
        // Every word is placed at the same address, so a translation cached for the previous one
        // would run again. The interpreter's cache is cleared below for the same reason.
        uc_ctl_remove_cache(uc, code, code + 4);
        // Bit 0 of the start address selects Thumb, and the final 1 limits the run to one
        // instruction. Random register offsets can leave the mapped pages; such words end here
        // before the interpreter runs.
        if (uc_emu_start(uc, code | (thumb ? 1 : 0), code + 4, 0, 1) != UC_ERR_OK)
            return {};

        memory.write_words(code, {word});
        cpu.clear_icache_range(code, 4);
        for (int i = 0; i < 15; i++)
            cpu.set_reg(i, regs[i]);
        cpu.set_pc(code);
        cpu.set_cpsr(0x10 | flags | (thumb ? 0x20u : 0));
        faulted = false;
        cpu.step();
        // Unicorn has completed the instruction by now, so any exception from the interpreter is
        // itself a difference.
        if (faulted)
            return " interpreter raised exception " + std::to_string(static_cast<int>(fault_type)) + " at " +
                   std::to_string(fault_address);

        std::string diff;
        for (int i = 0; i < 15; i++) {
            std::uint32_t expected = 0;
            uc_reg_read(uc, unicorn_register(i), &expected);
            if (cpu.get_reg(i) != expected)
                diff += " r" + std::to_string(i) + " " + std::to_string(cpu.get_reg(i)) + "!=" + std::to_string(expected);
        }
        std::uint32_t uc_cpsr = 0, uc_pc = 0;
        uc_reg_read(uc, UC_ARM_REG_CPSR, &uc_cpsr);
        uc_reg_read(uc, UC_ARM_REG_PC, &uc_pc);
        if ((cpu.get_cpsr() & flag_mask) != (uc_cpsr & flag_mask))
            diff += " flags";
        if (cpu.get_pc() != uc_pc)
            diff += " pc";
        // All three pages are compared, so a store to a wrong address in them shows up as well as
        // a wrong value.
        std::vector<std::uint8_t> after(0x3000);
        uc_mem_read(uc, data - 0x1000, after.data(), after.size());
        for (std::uint32_t i = 0; i < 0x3000; i++) {
            if (*memory.host(data - 0x1000 + i) != after[i]) {
                diff += " memory";
                break;
            }
        }
        return diff;
    }

    // Declaration order matters: cpu receives the monitor's address, so the monitor must be
    // constructed before it and destroyed after it.
    test_support::test_memory memory;
    tovrik::exclusive_monitor monitor;
    dyncom_core cpu;
    uc_engine *uc = nullptr;
    bool faulted = false;
    exception_type fault_type{};
    vaddress fault_address = 0;
};

} // namespace

TEST_F(dyncom_unicorn, arm_single_instructions) {
    // The fixed seed repeats the same words and operands on every run, so a reported failure can
    // be reproduced.
    std::mt19937 rng(20261221);
    for (const encoding &e : arm_encodings()) {
        int compared = 0;
        int failures = 0;
        for (int attempt = 0; attempt < 6000 && compared < 400; attempt++) {
            const std::uint32_t word = (e.fixed & ~e.random) | (static_cast<std::uint32_t>(rng()) & e.random);
            if (!arm_acceptable(e, word))
                continue;
            compared++;
            const std::string diff = compare(word, false, e.base, rng);
            // The counter advances only on a difference; the first five per encoding are reported
            // and the loop carries on.
            if (!diff.empty() && failures++ < 5)
                ADD_FAILURE() << e.name << " " << std::hex << word << ":" << diff;
        }
        // Guards against a filter so strict that hardly anything is tested: more than 100 of at
        // most 6000 words must pass.
        EXPECT_GT(compared, 100) << e.name;
    }
}

// Every 16-bit Thumb instruction that neither branches nor traps, with the
// base register of loads and stores pointing into the data page.
TEST_F(dyncom_unicorn, thumb_single_instructions) {
    std::mt19937 rng(7);
    int compared = 0;
    int failures = 0;
    for (int attempt = 0; attempt < 40000 && compared < 6000; attempt++) {
        const std::uint32_t h = rng() & 0xFFFF;
        const std::uint32_t top = h >> 11;
        int base = -1;
        if (top >= 26)
            continue; // branches, SVC, LDM/STM with the base written back, BL
        // 24 and 25 are STMIA and LDMIA, 0xC000 to 0xCFFF.
        if (top == 24 || top == 25)
            continue;
        if (top == 8 && (h & 0x400) && (((h >> 7) & 1) || ((h >> 3) & 0xF) >= 8))
            continue; // high-register forms reach PC, SP or branch
        if (top == 9)
            continue; // PC-relative loads read the code page
        if (top == 20)
            continue; // ADR depends on the load address
        if (top == 22 || top == 23) {
            if ((h & 0xFF00) != 0xB000 && (h & 0xFF00) != 0xB200 && (h & 0xFF00) != 0xBA00)
                continue; // keep SP adjust, extends and byte reversal
            // Bits 7-6 select REV (0), REV16 (1) and REVSH (3); 2 is not allocated.
            if ((h & 0xFF00) == 0xBA00 && ((h >> 6) & 3) == 2)
                continue;
        }
        // These loads and stores hold their base in bits 5-3.
        if (top == 10 || top == 11 || (top >= 12 && top <= 17))
            base = 3;
        // SP-relative loads and stores need no base field: compare points SP at data + 0x800, and
        // their offset of at most 0x3FC stays within the page.
        if (top == 18 || top == 19)
            base = -1;
        compared++;
        // The halfword under test goes in the low half, which is at the lower address; the upper
        // half is 0xBF00, a Thumb NOP. For 0x1888 the word is 0xBF001888.
        const std::string diff = compare(h | 0xBF000000u, true, base, rng);
        if (!diff.empty() && failures++ < 10)
            ADD_FAILURE() << "thumb " << std::hex << h << ":" << diff;
    }
    EXPECT_GT(compared, 3000);
}
