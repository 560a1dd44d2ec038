// The code the dispatcher writes, as arm-none-eabi-objdump decodes it: the trampoline, the ARM
// jump, and the Thumb interworking veneer with bit 1 of the export clear and set.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "dispatch/trampoline.h"
#include "support/command_output.h"

using namespace ulmaro;

namespace {

struct decoded {
    std::uint32_t address;
    std::string text;   // mnemonic and operands, tabs as objdump writes them
};

// Disassembles bytes placed at `vma`, from `start` to `stop`, as Thumb or ARM code.
std::vector<decoded> disassemble(const std::vector<std::uint8_t> &bytes, std::uint32_t vma, std::uint32_t start,
    std::uint32_t stop, bool thumb) {
    const std::string file = testing::TempDir() + "dispatch_code_" + std::to_string(::getpid()) + ".bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
        static_cast<std::streamsize>(bytes.size()));
    char range[96];
    std::snprintf(range, sizeof(range), " --adjust-vma=0x%x --start-address=0x%x --stop-address=0x%x", vma, start,
        stop);
    const std::string out = test::command_output(std::string(ULMARO_OBJDUMP) + " -D -b binary -marm" +
        (thumb ? " -M force-thumb" : "") + range + " " + test::shell_quoted(file));
    std::remove(file.c_str());
    std::vector<decoded> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // "    1004:\te51ff004 \tldr\tpc, [pc, #-4]\t@ 0x1008"
        const auto colon = line.find(":\t");
        if (colon == std::string::npos) {
            continue;
        }
        const auto text = line.find('\t', colon + 2);
        if (text == std::string::npos) {
            continue;
        }
        lines.push_back({static_cast<std::uint32_t>(std::stoul(line.substr(0, colon), nullptr, 16)),
            line.substr(text + 1)});
    }
    return lines;
}

std::uint32_t word_at(const std::vector<std::uint8_t> &bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

}  // namespace

TEST(trampoline_test, the_trampoline_calls_the_dispatcher_and_returns) {
    const auto code = dispatch::make_trampoline(0x1140);
    const std::vector<std::uint8_t> bytes(code.begin(), code.end());
    const std::vector<decoded> lines = disassemble(bytes, 0x2000, 0x2000, 0x2008, false);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "svc\t0x00c10001");
    EXPECT_EQ(lines[1].text, "bx\tlr");
    EXPECT_EQ(word_at(bytes, 8), 0x1140u);
}

TEST(trampoline_test, the_arm_jump_loads_the_target_into_pc) {
    const std::vector<std::uint8_t> bytes = dispatch::make_export_jump(0x3000, 0x7F001234);
    ASSERT_EQ(bytes.size(), 8u);
    const std::vector<decoded> lines = disassemble(bytes, 0x3000, 0x3000, 0x3004, false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "ldr\tpc, [pc, #-4]\t@ 0x3004");
    EXPECT_EQ(word_at(bytes, 4), 0x7F001234u);
}

TEST(trampoline_test, the_thumb_veneer_switches_to_arm_without_touching_registers) {
    for (const std::uint32_t code_at : {0x4000u, 0x4002u}) {
        SCOPED_TRACE(code_at);
        const std::uint32_t target = 0x7F00ABC0;
        const std::vector<std::uint8_t> bytes = dispatch::make_export_jump(code_at | 1, target);
        EXPECT_EQ(bytes.size(), code_at & 2 ? 14u : 12u);
        // The Thumb part: optionally a nop, BX PC, and a nop padding to the ARM part.
        const std::uint32_t arm_at = (code_at + 4 + 3) & ~3u;
        const std::vector<decoded> thumb = disassemble(bytes, code_at, code_at, arm_at, true);
        std::optional<std::uint32_t> bx_at;
        for (const decoded &d : thumb) {
            if (d.text == "bx\tpc") {
                bx_at = d.address;
            } else {
                EXPECT_EQ(d.text, "nop\t\t\t@ (mov r8, r8)") << std::hex << d.address;
            }
        }
        ASSERT_TRUE(bx_at.has_value());
        // BX PC goes to its own address plus 4, in ARM state: the load must be there.
        EXPECT_EQ(*bx_at + 4, arm_at);
        const std::vector<decoded> arm = disassemble(bytes, code_at, arm_at, arm_at + 4, false);
        ASSERT_EQ(arm.size(), 1u);
        const std::string prefix = "ldr\tpc, [pc, #-4]\t@ 0x";
        ASSERT_EQ(arm[0].text.rfind(prefix, 0), 0u) << arm[0].text;
        const std::uint32_t loaded_from = static_cast<std::uint32_t>(std::stoul(arm[0].text.substr(prefix.size()), nullptr, 16));
        EXPECT_EQ(loaded_from, arm_at + 4);
        EXPECT_EQ(loaded_from - code_at + 4, bytes.size());
        EXPECT_EQ(word_at(bytes, loaded_from - code_at), target);
    }
}
