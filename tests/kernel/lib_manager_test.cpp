// The library manager: search order of both kernel generations over host
// folders mounted as drives, import names, a failed load that leaves nothing
// behind, image information and the executive-call entry.

#include <filesystem>

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "kernel/codeseg.h"
#include "kernel/lib_manager.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;

namespace {

namespace fs = std::filesystem;

struct lib_manager_fixture {
    explicit lib_manager_fixture(epocver version) : machine(version), dir("lib-manager") {
        io.init();
        io.add_file_system(create_physical_file_system(version, ""));
        for (const char *drive : {"c", "d", "z"}) {
            fs::create_directories(dir.path / drive);
            io.mount_host_dir(static_cast<drive_number>(drive[0] - 'a'), drive_media::physical, 0,
                (dir.path / drive).string() + "/");
        }
        lib = std::make_unique<hle::lib_manager>(machine.kern.get(), &io, machine.memory.get());
    }

    // Copies an image of the writer's folder to a drive folder, under another name when given.
    void place(const std::string &image, const std::string &where, const std::string &as = {}) {
        const fs::path target = dir.path / where / (as.empty() ? image : as);
        fs::create_directories(target.parent_path());
        fs::copy_file(fs::path(ULMARO_E32_DIR) / image, target, fs::copy_options::overwrite_existing);
    }

    std::size_t codeseg_count() { return machine.kern->objects_of(kernel::object_type::codeseg).size(); }

    test::kernel_machine machine;
    test::scratch_dir dir;
    io_system io;
    std::unique_ptr<hle::lib_manager> lib;
};

}  // namespace

TEST(lib_manager_test, import_decorations_are_stripped) {
    const std::pair<const char *, const char *> cases[] = {
        {"euser{000a0000}.dll", "euser.dll"},
        {"plugin[101f8a5c].dll", "plugin.dll"},
        {"abc{00010000}", "abc.dll"},
        {"euser", "euser"},
        {"", ""},
        {"x[1][2].dll", "x[1].dll"},
    };
    for (const auto &[name, stripped] : cases) {
        EXPECT_EQ(hle::strip_import_decoration(name), stripped) << name;
    }
    EXPECT_EQ(hle::codeseg_name_from_path(common::guest_path(u"Z:\\Sys\\Bin\\EUser.DLL")), "euser.dll");
}

TEST(lib_manager_test, a_copy_on_c_shadows_the_rom_copy_on_eka2) {
    lib_manager_fixture f(epoc94);
    f.place("ks_calc.dll", "z/sys/bin");
    f.place("ks_calc.dll", "c/sys/bin");
    f.place("ks_report.exe", "z/sys/bin");
    common::guest_path found;
    EXPECT_TRUE(f.lib->search_image(u"ks_calc.dll", &found).e32.has_value());
    EXPECT_EQ(found, common::guest_path(u"C:\\Sys\\Bin\\ks_calc.dll"));
    // A drive-relative name tries only that drive.
    EXPECT_FALSE(f.lib->search_image(u"D:ks_calc.dll").found());

    kernel::codeseg *exe = f.lib->load(common::guest_path(u"Z:\\sys\\bin\\ks_report.exe"));
    ASSERT_NE(exe, nullptr);
    EXPECT_EQ(exe->get_full_path(), common::guest_path(u"Z:\\sys\\bin\\ks_report.exe"));
    EXPECT_FALSE(exe->is_pending_load());
    ASSERT_EQ(exe->get_dependencies().size(), 1u);
    kernel::codeseg *dll = exe->get_dependencies()[0].dependency;
    // The import was looked for on the executable's drive first: Z:, where it is found.
    EXPECT_EQ(dll->get_full_path().root_name(), common::guest_path(u"Z:"));
    EXPECT_EQ(dll->object_name(), "ks_calc.dll");
    // A name loaded once is the same segment, whatever drive it is asked from.
    EXPECT_EQ(f.lib->load(common::guest_path(u"ks_calc.dll")), dll);
    EXPECT_EQ(f.lib->load(common::guest_path(u"C:\\sys\\bin\\ks_calc.dll")), dll);

    hle::lib_manager::image_info info;
    ASSERT_TRUE(f.lib->get_image_info(u"ks_calc.dll", info));
    EXPECT_EQ(info.uid[0], 0x10000079u);
    EXPECT_EQ(info.uid[2], 0x10203040u);
    EXPECT_EQ(info.secure_id, 0x10203040u);
    EXPECT_EQ(info.module_version, 0x000A0000u);
    hle::lib_manager::image_info untouched;
    untouched.uid[0] = 77;
    EXPECT_FALSE(f.lib->get_image_info(u"missing.dll", untouched));
    EXPECT_EQ(untouched.uid[0], 77u);
}

TEST(lib_manager_test, eka1_searches_libs_then_programs_then_fep) {
    lib_manager_fixture f(epoc6);
    f.place("ks_calc_eka1.dll", "c/system/programs", "ks_calc.dll");
    f.place("ks_calc_eka1.dll", "z/system/libs", "ks_calc.dll");
    f.place("ks_calc_eka1.dll", "d/system/fep", "fep.dll");
    common::guest_path found;
    ASSERT_TRUE(f.lib->search_image(u"ks_calc.dll", &found).found());
    EXPECT_EQ(found, common::guest_path(u"Z:\\System\\Libs\\ks_calc.dll"));
    ASSERT_TRUE(f.lib->search_image(u"fep.dll", &found).found());
    EXPECT_EQ(found, common::guest_path(u"D:\\System\\Fep\\fep.dll"));
}

TEST(lib_manager_test, a_missing_second_import_leaves_no_new_segment) {
    for (const auto &[version, image, dir] :
        {std::tuple{epoc94, "ks_two.exe", "c/sys/bin"}, std::tuple{epoc6, "ks_two_eka1.exe", "c/system/libs"}}) {
        SCOPED_TRACE(image);
        test::captured_log log;
        lib_manager_fixture f(version);
        f.place("ks_mix.dll", dir);
        f.place(image, dir, "two.exe");
        kernel::codeseg *mix = f.lib->load(common::guest_path(u"ks_mix.dll"));
        ASSERT_NE(mix, nullptr);
        const std::size_t before = f.codeseg_count();
        EXPECT_EQ(f.lib->load(common::guest_path(u"two.exe")), nullptr);
        EXPECT_EQ(f.codeseg_count(), before);
        EXPECT_EQ(mix->get_access_count(), 0);
        EXPECT_FALSE(mix->is_pending_load());
        if (version == epoc94) {
            EXPECT_TRUE(log.has("Can't load two.exe: imported DLL ks_calc.dll not found"));
        }
        // With the DLL in place the load succeeds, and the first import is the one already loaded.
        f.place(version == epoc94 ? "ks_calc.dll" : "ks_calc_eka1.dll", dir, "ks_calc.dll");
        kernel::codeseg *two = f.lib->load(common::guest_path(u"two.exe"));
        ASSERT_NE(two, nullptr);
        EXPECT_EQ(two->get_dependencies()[0].dependency, mix);
        EXPECT_EQ(f.codeseg_count(), before + 2);
    }
}

TEST(lib_manager_test, executive_calls_go_to_the_tables_and_255_never_does) {
    test::captured_log log;
    lib_manager_fixture f(epoc81b);
    f.machine.kern->set_lib_manager_factory(nullptr);
    EXPECT_FALSE(f.lib->call_svc(0x12));
    EXPECT_TRUE(log.has("Unimplement system call: 0x12!"));
    // 255 resumes at LR when nothing was patched there.
    arm::core *cpu = f.machine.cpu.get();
    cpu->set_cpsr(0x10);
    cpu->set_pc(0x8004);
    cpu->set_lr(0x9001);
    EXPECT_TRUE(f.lib->call_svc(0xFF));
    EXPECT_TRUE(log.has("Unable to find jump for patched address 0x8000 (impossible)"));
    EXPECT_EQ(cpu->get_pc(), 0x9000u);
    EXPECT_EQ(cpu->get_cpsr() & 0x20, 0x20u);
    f.lib->patch_jumps[0x7001] = 0xA000;
    cpu->set_pc(0x7002);
    EXPECT_TRUE(f.lib->call_svc(0xFF));
    EXPECT_EQ(cpu->get_pc(), 0xA000u);
    EXPECT_EQ(cpu->get_cpsr() & 0x20, 0u);
    // Versions other than epoc91 have the newer user library's conventions.
    EXPECT_TRUE(f.lib->is_newer_epoc91_euser());
}
