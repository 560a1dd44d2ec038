// The palettes: the built-in ones by their documented entries, and the search for the guest's
// palette in library code assembled by arm-none-eabi-as and linked at a run address, as the
// guest's palette.dll and gdi.dll carry it.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "../../common/test_support.h"
#include "services/fbs/requests/palette.h"

namespace ulmaro::test {
namespace {

constexpr std::uint32_t run_address = 0x70000000;

// The palette words every image carries: entry i is i × 0x010101 in its low 24 bits.
const char *palette_source = R"(
.balign 4
palette:
.set i, 0
.rept 256
.word (i * 0x010101) & 0xFFFFFF
.set i, i + 1
.endr
.space 8
)";

struct assembled {
    std::vector<std::uint8_t> bytes;
    std::uint32_t symbol(const std::string &name) const { return symbols.at(name); }
    std::map<std::string, std::uint32_t> symbols;
};

// Assembles and links the source at the run address; the flat image and its symbols.
assembled assemble(const std::string &source) {
    scratch_dir dir("fbs-palette");
    write_file(dir / "code.s", ".syntax unified\n.text\n" + source + palette_source);
    int status = -1;
    std::string out = run_command("arm-none-eabi-as -o " + dir / "code.o" + " " + dir / "code.s" + " 2>&1 && "
        "arm-none-eabi-ld -Ttext=0x70000000 -e 0x70000000 -o " + dir / "code.elf" + " " + dir / "code.o" + " 2>&1 && "
        "arm-none-eabi-objcopy -O binary " + dir / "code.elf" + " " + dir / "code.bin" + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    assembled made;
    std::ifstream in(dir / "code.bin", std::ios::binary);
    made.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::istringstream table(run_command("arm-none-eabi-nm " + dir / "code.elf"));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string value, kind, name;
        if (fields >> value >> kind >> name) {
            made.symbols[name] = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
        }
    }
    return made;
}

epoc::code_image image_of(const assembled &a) {
    return {a.bytes.data(), run_address, static_cast<std::uint32_t>(a.bytes.size())};
}

void expect_palette(const std::optional<epoc::palette_entries> &found) {
    ASSERT_TRUE(found.has_value());
    for (std::uint32_t i = 0; i < 256; i++) {
        ASSERT_EQ((*found)[i], (i * 0x010101u) & 0xFFFFFF) << i;
    }
}

TEST(fbs_palette, builtin_entries) {
    EXPECT_EQ(epoc::builtin_palette(epoc95)[108], 0x111111u);
    EXPECT_EQ(epoc::builtin_palette(epoc95)[148], 0x990000u);
    EXPECT_EQ(epoc::builtin_palette(epoc95)[0], 0x000000u);
    EXPECT_EQ(epoc::builtin_palette(epoc95)[107], 0x66FFFFu);
    EXPECT_EQ(epoc::builtin_palette(epoc6)[1], 0xCCFFFFu);
    EXPECT_EQ(epoc::builtin_palette(epoc6)[214], 0x330000u);
    EXPECT_EQ(epoc::builtin_palette(epoc6)[215], 0xDD00DDu);
    EXPECT_EQ(epoc::builtin_palette(epoc6)[255], 0xFFFFFFu);
}

TEST(fbs_palette, direct_getters_in_thumb_and_arm) {
    const assembled thumb = assemble(R"(
.thumb
.thumb_func
getter: ldr r0, literal
        bx lr
.balign 4
literal: .word palette
.arm
check:  bx lr
)");
    expect_palette(epoc::scan_palette_dll_code(image_of(thumb), thumb.symbol("getter") | 1, thumb.symbol("check")));

    const assembled arm = assemble(R"(
.arm
getter: ldr r0, literal
        bx lr
literal: .word palette
.thumb
.thumb_func
check:  bx lr
)");
    expect_palette(epoc::scan_palette_dll_code(image_of(arm), arm.symbol("getter"), arm.symbol("check") | 1));
    // A getter that does not return at once is no direct getter.
    EXPECT_FALSE(epoc::scan_palette_dll_code(image_of(arm), arm.symbol("check") | 1, arm.symbol("check") | 1));
}

TEST(fbs_palette, table_getter) {
    const assembled a = assemble(R"(
.thumb
.thumb_func
getter: movs r1, #0
        lsls r0, r0, #2
        ldr r1, table_address
        adds r0, r0, r1
        ldr r0, [r0]
        mov pc, r0
.balign 4
table_address: .word table
table:  .word entry
.thumb_func
entry:  ldr r0, literal
        bx lr
.balign 4
literal: .word palette
.thumb_func
check:  movs r0, #1
        bx lr
)");
    expect_palette(epoc::scan_palette_dll_code(image_of(a), a.symbol("getter") | 1, a.symbol("check") | 1));
}

TEST(fbs_palette, gdi_indexer) {
    const assembled a = assemble(R"(
.arm
entry:  ldr r3, literal
        mov r0, r0, lsl #2
        and r0, r0, #0x3FC
        ldr r0, [r3, r0]
        bx lr
literal: .word palette
)");
    expect_palette(epoc::scan_gdi_dll_code(image_of(a), a.symbol("entry")));
    EXPECT_FALSE(epoc::scan_gdi_dll_code(image_of(a), a.symbol("entry") + 4));
}

TEST(fbs_palette, misaligned_or_outside_literals_give_nothing) {
    for (const char *target : {"palette + 2", "0x7FFFFFF0", "palette + 12"}) {
        const assembled a = assemble(std::string(R"(
.thumb
.thumb_func
getter: ldr r0, literal
        bx lr
.balign 4
literal: .word )") + target + R"(
.thumb_func
check:  bx lr
)");
        // palette + 2 lies inside the image but is not aligned; palette + 12 leaves the last
        // entry past the image's end.
        EXPECT_FALSE(epoc::scan_palette_dll_code(image_of(a), a.symbol("getter") | 1, a.symbol("check") | 1)) << target;
    }
}

} // namespace
} // namespace ulmaro::test
