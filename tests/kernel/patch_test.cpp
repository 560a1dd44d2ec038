// Patch maps: which patch DLL a map picks per OS version, the map's entries,
// and export patches of code executing in place: ARM and Thumb jump sequences
// and, where a sequence would overwrite the next export, executive call 255
// through the jump map. The patched exports are called on the recompiler and
// must reach the patch DLL's function.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "common/armemitter/arm_emitter.h"
#include "common/ini.h"
#include "common/names.h"
#include "kernel/codeseg.h"
#include "kernel/lib_manager.h"
#include "support/captured_log.h"
#include "support/guest_kernel.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

extern "C" int mix_rotate(unsigned v, int by);

namespace {

namespace fs = std::filesystem;

void write_text(const fs::path &path, const std::string &text) {
    std::ofstream(path) << text;
}

void copy_image(const std::string &image, const fs::path &to) {
    fs::copy_file(fs::path(ULMARO_E32_DIR) / image, to, fs::copy_options::overwrite_existing);
}

}  // namespace

TEST(patch_test, entries_and_the_patch_dll_of_each_version) {
    common::ini_file map;
    map.load_text("[shared]\n0x1A = 5\n0x = 2\n7 = 0x10\n");
    std::vector<hle::patch_entry> entries;
    hle::read_patch_entries(*std::dynamic_pointer_cast<common::ini_section>(map.find("shared")), entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], 0x1Au | (5ull << 32));
    EXPECT_EQ(entries[1], 0u | (2ull << 32));
    EXPECT_EQ(entries[2], 7u | (0x10ull << 32));

    struct pick_case {
        epocver version;
        std::vector<std::string> dlls;
        const char *chosen;   // null: the map is dropped
    };
    const pick_case cases[] = {
        {epoc94, {"euser_v95.dll"}, "euser_v95.dll"},
        {epoc94, {"euser_v93fp1.dll"}, nullptr},
        {epoc94, {"euser_v93fp1.dll", "euser_general.dll"}, "euser_general.dll"},
        {epoc94, {"euser_v94.dll", "euser_v95.dll"}, "euser_v94.dll"},
        {epoc6, {"euser_v80.dll"}, "euser_v80.dll"},
        {epoc6, {"euser_.dll", "euser_v80.dll"}, "euser_.dll"},
        {epoc6, {"euser_general.dll"}, nullptr},
        {epoc80, {"euser_v95.dll"}, nullptr},
    };
    for (const pick_case &c : cases) {
        SCOPED_TRACE(std::string(common::epocver_to_string(c.version)) + " " + c.dlls[0]);
        test::captured_log log;
        test::kernel_machine machine(c.version);
        hle::lib_manager lib(machine.kern.get(), nullptr, machine.memory.get());
        test::scratch_dir dir("patch-pick");
        write_text(dir.path / "euser.dll.map", "[shared]\n1 = 1\n");
        for (const std::string &dll : c.dlls) {
            copy_image("ks_mix.dll", dir.path / dll);
        }
        lib.load_patch_maps(common::host_path(dir.path.string()));
        if (!c.chosen) {
            EXPECT_TRUE(lib.patches.empty());
            continue;
        }
        ASSERT_EQ(lib.patches.size(), 1u);
        ASSERT_NE(lib.patches[0].patch, nullptr);
        EXPECT_EQ(lib.patches[0].patch->object_name(), c.chosen);
        EXPECT_NE(lib.patches[0].patch->get_code_load_addr(), 0u);
    }

    // host-tls maps are skipped before epoc93fp1; two maps with one source share one DLL.
    for (epocver version : {epoc91, epoc93fp1}) {
        test::captured_log log;
        test::kernel_machine machine(version);
        hle::lib_manager lib(machine.kern.get(), nullptr, machine.memory.get());
        test::scratch_dir dir("patch-tls");
        write_text(dir.path / "a.dll.map", "source = common\n[requirements]\nhost-tls\nuid3 = 0x1234\n[shared]\n1 = 1\n");
        write_text(dir.path / "b.dll.map", "source = common\n[shared]\n1 = 2\n");
        copy_image("ks_mix.dll", dir.path / "common_general.dll");
        const std::size_t before = machine.kern->objects_of(object_type::codeseg).size();
        lib.load_patch_maps(common::host_path(dir.path.string()));
        ASSERT_EQ(lib.patches.size(), version == epoc91 ? 1u : 2u) << log.text();
        EXPECT_EQ(machine.kern->objects_of(object_type::codeseg).size(), before + 1);
        if (version == epoc93fp1) {
            for (const hle::patch_info &p : lib.patches) {
                EXPECT_EQ(p.patch, lib.patches[0].patch);
                EXPECT_EQ(p.uid3, p.name == "a.dll" ? 0x1234u : 0u);
            }
        }
    }
}

TEST(patch_test, patched_xip_exports_reach_the_patch_function) {
    test::captured_log log;
    test::guest_kernel guest(static_cast<std::int32_t>(arm::cpu_backend::dynarmic));
    kernel_system &kern = *guest.machine.kern;
    hle::lib_manager &lib = *guest.calls;

    // A library executing in place: an ARM export at 0 with another 4 bytes
    // above it (a collision), an ARM export at 4, Thumb exports at 0x20 and 0x42.
    auto *rom = kern.create<chunk>(guest.machine.memory.get(), nullptr, "rom", 0, 0x1000, 0x1000, 7,
        chunk_type::normal, chunk_access::code, chunk_named);
    const std::uint32_t base = rom->base(nullptr);
    const std::vector<std::uint32_t> exports = {base, base + 4, base + 0x21, base + 0x43, base + 0x80};
    codeseg_create_info info;
    info.code_load_addr = base;
    info.code_base = base;
    info.code_size = 0x100;
    info.entry_point = base + 0x80;
    info.export_table = exports;
    codeseg *rom_lib = kern.create<codeseg>("rom.dll", std::move(info));

    test::scratch_dir dir("patch-xip");
    write_text(dir.path / "rom.dll.map", "[requirements]\ninrom\n[shared]\n1 = 1\n1 = 2\n1 = 3\n[epoc94]\n1 = 4\n1 = 0\n");
    copy_image("ks_mix.dll", dir.path / "rom_v94.dll");
    // Matched before its patch DLL is loaded: the patch waits and is applied at the end.
    lib.patches.push_back({"ROM.DLL", 0, 0, true, nullptr, {}});
    EXPECT_TRUE(lib.try_patch_codeseg(rom_lib));
    lib.patches.clear();
    lib.load_patch_maps(common::host_path(dir.path.string()));
    ASSERT_EQ(lib.patches.size(), 1u);
    ASSERT_EQ(lib.patches[0].entries.size(), 5u);
    codeseg *patch = lib.patches[0].patch;
    ASSERT_NE(patch, nullptr);
    ASSERT_EQ(lib.pending_patches.size(), 1u);
    const std::uint32_t target = patch->lookup(nullptr, 1);
    EXPECT_TRUE(log.has("Export should not have the value of 0!"));
    EXPECT_TRUE(rom_lib->is_patched());
    EXPECT_EQ(rom_lib->lookup(nullptr, 1), target);
    EXPECT_EQ(rom_lib->get_entry_point(nullptr), base + 0x80);
    std::vector<std::uint32_t> points;
    rom_lib->get_entry_points(nullptr, points, false, true);
    EXPECT_TRUE(points.empty());
    // Only the colliding export went through the jump map.
    EXPECT_EQ(lib.patch_jumps, (std::map<std::uint32_t, std::uint32_t>{{base, target}}));
    const auto word = [&](std::uint32_t offset) {
        std::uint32_t w;
        std::memcpy(&w, rom->host_base() + offset, 4);
        return w;
    };
    EXPECT_EQ(word(0), 0xEF0000FFu);
    EXPECT_EQ(word(4), 0xE51FF004u);
    EXPECT_EQ(word(8), target);
    EXPECT_EQ(word(0x20 + 8), target);
    EXPECT_EQ(word(0x42 + 10), target);

    // A caller in the same ROM calls the four patched exports with (0x12345678, 8),
    // records each result and ends.
    common::armgen::armx_emitter emit(rom->host_base() + 0x200);
    emit.set_cc(common::armgen::CC_AL);
    for (std::uint32_t address : {exports[0], exports[1], exports[2], exports[3]}) {
        emit.load_immediate(common::armgen::R0, 0x12345678);
        emit.mov(common::armgen::R1, 8);
        emit.load_immediate(common::armgen::R12, address);
        emit.blx(common::armgen::R12);
        emit.svc(kernel_call_record);
    }
    emit.mov(common::armgen::R0, 0);
    emit.svc(kernel_call_exit);
    emit.flush_literal_pool();
    kern.get_cpu()->clear_icache();

    process *pr = guest.machine.make_process("caller");
    rom->attach_to_process(pr);
    if (chunk *code = patch->get_attach_list().empty() ? nullptr : patch->get_attach_list()[0]->code_chunk) {
        code->attach_to_process(pr);
    }
    for (const auto &object : kern.objects_of(object_type::chunk)) {
        auto *c = static_cast<chunk *>(object.get());
        if (c->base(nullptr) == patch->get_code_load_addr()) {
            c->attach_to_process(pr);
        }
    }
    guest.make_thread(pr, "caller", base + 0x200, 0);
    ASSERT_TRUE(guest.run());
    const std::uint32_t expected = static_cast<std::uint32_t>(mix_rotate(0x12345678, 8));
    EXPECT_EQ(guest.calls->records, (std::vector<std::uint32_t>(4, expected)));
    EXPECT_FALSE(log.has("Unable to find jump for patched address"));
}
