// The server finds the bitmap font class's virtual table in the guest's font store library
// through the library's table export. The library is a C++ hierarchy built by
// arm-none-eabi-g++; where the table lies comes from arm-none-eabi-nm -C. (EKA1 servers search
// the code of the library executing in place in the ROM for two exported virtual functions: the
// kit program fbs_vtable runs that search on an EKA1 device.)

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fbs_machine.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"

namespace ulmaro::test {
namespace {

// Demangled name to address, from the nm -C listing ("ADDRESS KIND NAME WITH SPACES").
std::map<std::string, std::uint32_t> read_symbols(const std::string &path) {
    std::map<std::string, std::uint32_t> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (!(fields >> address >> kind) || address.size() != 8) {
            continue;
        }
        std::getline(fields >> std::ws, name);
        out[name] = static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
    }
    return out;
}

struct vtable_case {
    epocver version;
    const char *image;
    const char *folder;
    // The server's value less the table symbol's run address.
    std::uint32_t past_table;
};

TEST(fbs_vtable, bitmap_font_table_is_where_nm_puts_it) {
    const auto symbols = read_symbols(std::string(ULMARO_E32_DIR) + "/fbs_fntstr.sym");
    ASSERT_TRUE(symbols.count("vtable for CBitmapFont"));
    ASSERT_TRUE(symbols.count("CBitmapFont::GlyphCount() const"));
    ASSERT_TRUE(symbols.count("vtable for CFont"));
    const vtable_case cases[] = {
        // The EKA2 export names the table; objects point two words into it.
        {epoc94, "fbs_fntstr.dll", "sys/bin", 8},
    };
    for (const vtable_case &c : cases) {
        SCOPED_TRACE(c.image);
        fbs_machine m(c.version);
        m.kern().set_lib_manager_factory([](kernel_system &k) {
            return std::make_unique<hle::lib_manager>(&k, k.get_io_system(), k.get_memory_system());
        });
        m.kern().set_epoc_version(c.version);
        const std::string folder = m.host(drive_c, c.folder);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(std::string(ULMARO_E32_DIR) + "/" + c.image, folder + "/fntstr.dll");
        m.fbs->init();
        ASSERT_NE(m.fbs->fntstr_seg, nullptr);
        // The run address of a function the library exports gives the distance from the link
        // addresses nm lists.
        const std::uint32_t glyph_count = m.fbs->fntstr_seg->get_export(52);
        ASSERT_NE(glyph_count, 0u);
        const std::uint32_t moved = glyph_count - symbols.at("CBitmapFont::GlyphCount() const");
        EXPECT_EQ(m.fbs->bitmap_font_vtable, symbols.at("vtable for CBitmapFont") + moved + c.past_table);
        EXPECT_NE(m.fbs->bitmap_font_vtable, symbols.at("vtable for CFont") + moved + c.past_table);
    }
}

} // namespace
} // namespace ulmaro::test
