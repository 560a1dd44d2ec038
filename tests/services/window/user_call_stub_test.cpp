// The direct-screen-access call stub: its instructions as arm-none-eabi-objdump reads them, and
// its loop on Unicorn calling a counting stand-in for the user-library export.

#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "services/window/screen/user_call_stub.h"
#include "support/command_output.h"

using namespace ulmaro;

namespace {

constexpr std::uint32_t code_base = 0x10000;
constexpr std::uint32_t export_address = 0x21234;

std::vector<std::uint8_t> stub(std::optional<std::uint32_t> target) {
    std::vector<std::uint8_t> code(epoc::user_call_stub_max_size, 0);
    code.resize(epoc::write_user_call_stub(code.data(), target));
    return code;
}

// objdump's lines of the code, reduced to "mnemonic operands" (its comment after '@' dropped).
std::vector<std::string> disassemble(const std::vector<std::uint8_t> &code) {
    char path[] = "/tmp/ulmaro-stub-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, code.data(), code.size()), static_cast<ssize_t>(code.size()));
    close(fd);
    const std::string text = test::command_output("arm-none-eabi-objdump -D -b binary -marm --adjust-vma=0x10000 " +
                                                  std::string(path) + " 2>&1");
    unlink(path);
    std::vector<std::string> lines;
    std::istringstream in(text);
    const std::regex line_re(R"(^\s+[0-9a-f]+:\s+[0-9a-f]{8}\s+(\S+)\s*([^@]*?)\s*(@.*)?$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, line_re)) {
            lines.push_back(m[1].str() + " " + m[2].str());
        }
    }
    return lines;
}

TEST(user_call_stub, instructions_by_objdump) {
    const std::vector<std::string> lines = disassemble(stub(export_address));
    ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "push {r4, lr}");
    EXPECT_EQ(lines[1], "mov r4, r0");
    EXPECT_EQ(lines[2], "mov r0, r4");
    // The export's address comes from the literal pool after the loop.
    EXPECT_EQ(lines[3], "ldr ip, [pc, #4]");
    EXPECT_EQ(lines[4], "blx ip");
    EXPECT_EQ(lines[5], "b 0x10008");
    EXPECT_EQ(lines[6], "andeq r1, r2, r4, lsr r2");
    const std::vector<std::uint8_t> code = stub(export_address);
    std::uint32_t literal = 0;
    std::memcpy(&literal, code.data() + 24, 4);
    EXPECT_EQ(literal, export_address);

    const std::vector<std::string> alone = disassemble(stub(std::nullopt));
    EXPECT_EQ(alone, (std::vector<std::string>{"push {r4, lr}", "mov r4, r0", "b 0x10008"}));

    EXPECT_EQ(epoc::user_call_export_ordinal(true), 1210u);
    EXPECT_EQ(epoc::user_call_export_ordinal(false), 604u);
}

struct call_counter {
    std::vector<std::uint32_t> arguments;
};

void on_export(uc_engine *uc, std::uint64_t, std::uint32_t, void *user) {
    auto *counter = static_cast<call_counter *>(user);
    std::uint32_t r0 = 0;
    uc_reg_read(uc, UC_ARM_REG_R0, &r0);
    counter->arguments.push_back(r0);
    // The export may change r0; the stub passes its argument again all the same.
    const std::uint32_t clobbered = 0xDEAD;
    uc_reg_write(uc, UC_ARM_REG_R0, &clobbered);
}

TEST(user_call_stub, loop_calls_the_export_with_its_argument) {
    uc_engine *uc = nullptr;
    ASSERT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), UC_ERR_OK);
    ASSERT_EQ(uc_mem_map(uc, code_base, 0x20000, UC_PROT_ALL), UC_ERR_OK);
    const std::vector<std::uint8_t> code = stub(export_address);
    ASSERT_EQ(uc_mem_write(uc, code_base, code.data(), code.size()), UC_ERR_OK);
    // The export: BX LR.
    const std::uint32_t bx_lr = 0xE12FFF1E;
    ASSERT_EQ(uc_mem_write(uc, export_address, &bx_lr, 4), UC_ERR_OK);
    const std::uint32_t sp = 0x2F000;
    const std::uint32_t argument = 0x5EED;
    const std::uint32_t return_address = 0x2E000;
    uc_reg_write(uc, UC_ARM_REG_SP, &sp);
    uc_reg_write(uc, UC_ARM_REG_R0, &argument);
    uc_reg_write(uc, UC_ARM_REG_LR, &return_address);
    call_counter counter;
    uc_hook hook;
    ASSERT_EQ(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&on_export), &counter, export_address,
                  export_address),
        UC_ERR_OK);
    // Two instructions, then five a call (MOV, LDR, BLX, the export's BX, B); the return
    // address is never reached, as the stub does not come back.
    EXPECT_EQ(uc_emu_start(uc, code_base, return_address, 0, 2 + 5 * 50), UC_ERR_OK);
    EXPECT_EQ(counter.arguments.size(), 50u);
    EXPECT_EQ(counter.arguments, std::vector<std::uint32_t>(counter.arguments.size(), argument));
    // PUSH saved r4 and lr below the stack pointer.
    std::uint32_t saved[2] = {};
    uc_mem_read(uc, sp - 8, saved, 8);
    EXPECT_EQ(saved[1], return_address);
    uc_close(uc);
}

}  // namespace
