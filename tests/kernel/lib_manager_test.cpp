// The library manager: search order of both kernel generations over host
// folders mounted as drives, import names, a failed load that leaves nothing
// behind, image information and the executive-call entry.

#include <filesystem>
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "common/stream.h"
#include "kernel/chunk.h"
#include "kernel/codeseg.h"
#include "kernel/error_codes.h"
#include "loader/guest_memory.h"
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

namespace {

// Drive E: is a folder of the damaged-image writer (tests/loader/make_e32.py), whose \sys\bin
// holds DLLs that import each other.
void mount_writer_folder(lib_manager_fixture &f, const char *folder) {
    f.io.mount_host_dir(drive_e, drive_media::physical, 0, std::string(ULMARO_TEST_E32_DIR) + "/" + folder + "/");
}

}  // namespace

// A chain of 10,000 DLLs, each importing the next, is refused where it passes the bound (the
// host's stack once ran out about 3,200 deep), as a phone out of memory refuses it; loaded from
// its end, the chain held is what passes the bound, though each load then reads one file.
TEST(lib_manager_test, imports_chained_past_the_bound_fail_for_lack_of_memory) {
    test::captured_log log;
    lib_manager_fixture f(epoc94);
    mount_writer_folder(f, "chain");
    const std::size_t before = f.codeseg_count();
    EXPECT_EQ(f.lib->load(common::guest_path(u"c_head.exe")), nullptr);
    EXPECT_EQ(f.lib->load_failure(), epoc::error_no_memory);
    EXPECT_EQ(f.codeseg_count(), before);
    EXPECT_EQ(log.count("its imports chain more than 128 libraries deep"), 1) << log.text();
    EXPECT_EQ(log.count("not found"), 0);

    kernel::codeseg *deepest = f.lib->load(common::guest_path(u"c9872.dll"));
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(deepest->get_dependency_depth(), kernel::max_dependency_depth);
    EXPECT_EQ(f.codeseg_count(), before + kernel::max_dependency_depth);
    EXPECT_EQ(f.lib->load(common::guest_path(u"c9871.dll")), nullptr);
    EXPECT_EQ(f.lib->load_failure(), epoc::error_no_memory);
    EXPECT_EQ(f.codeseg_count(), before + kernel::max_dependency_depth);
    EXPECT_EQ(f.lib->load(common::guest_path(u"nothing.dll")), nullptr);
    EXPECT_EQ(f.lib->load_failure(), epoc::error_not_found);
}

// 40 DLLs whose last imports one no drive holds: each file is tried once for the load, where
// looking each import up on the image's drive and then on all drives tried every file of the
// chain 2^40 times; and DLLs that import each other in a ring load, each as deep as the ring.
TEST(lib_manager_test, a_missing_import_at_a_chains_end_and_a_ring_of_imports) {
    {
        test::captured_log log;
        lib_manager_fixture f(epoc94);
        mount_writer_folder(f, "tail");
        const std::size_t before = f.codeseg_count();
        EXPECT_EQ(f.lib->load(common::guest_path(u"t_head.exe")), nullptr);
        EXPECT_EQ(f.lib->load_failure(), epoc::error_not_found);
        EXPECT_EQ(f.codeseg_count(), before);
        EXPECT_EQ(log.count("imported DLL absent.dll not found"), 1);
    }
    lib_manager_fixture f(epoc94);
    mount_writer_folder(f, "cycle");
    kernel::codeseg *head = f.lib->load(common::guest_path(u"x_head.exe"));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->get_dependency_depth(), 4u);
    kernel::codeseg *ring = head->get_dependencies().at(0).dependency;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(ring->get_dependency_depth(), 3u) << ring->object_name();
        EXPECT_FALSE(ring->is_pending_load());
        ring = ring->get_dependencies().at(0).dependency;
    }
    EXPECT_EQ(ring, head->get_dependencies().at(0).dependency);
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

// What a handler throws ends its executive call with KErrGeneral in r0 for the caller, logged
// by the first few of a number; the next call is served as usual.
TEST(lib_manager_test, a_handler_that_throws_ends_only_its_call) {
    test::captured_log log;
    lib_manager_fixture f(epoc94);
    kernel::process *pr = f.machine.make_process("caller");
    f.machine.start(f.machine.make_thread(pr, "caller"));
    arm::core *cpu = f.machine.cpu.get();
    f.machine.kern->set_hle_dispatch_callback([cpu](std::uint32_t number) {
        if (number == 1) {
            throw std::range_error("wstring_convert::to_bytes");
        }
        if (number == 2) {
            throw 2;
        }
        cpu->set_reg(0, 7);
    });
    for (const std::uint32_t number : {1u, 2u, 3u, 1u}) {
        SCOPED_TRACE(number);
        cpu->set_reg(0, number);
        EXPECT_TRUE(f.lib->call_svc(0xC10000));
        EXPECT_EQ(static_cast<std::int32_t>(cpu->get_reg(0)), number == 3 ? 7 : -2);
    }
    EXPECT_EQ(log.count("Executive call 0xC10000 failed on the host (wstring_convert::to_bytes); it answers -2"), 2);
    EXPECT_EQ(log.count("Executive call 0xC10000 failed on the host (an unknown error); it answers -2"), 1);
    // A host call point of an ARM SVC 255 is behind the same boundary.
    const std::uint32_t id = f.machine.kern->register_host_call_callback(
        [](kernel::thread *, std::uint32_t) -> bool { throw std::bad_alloc(); });
    cpu->set_cpsr(0x10);
    cpu->set_pc(0x8004);
    cpu->set_reg(0, 0);
    EXPECT_TRUE(f.lib->call_svc(0xFF));
    EXPECT_EQ(static_cast<std::int32_t>(cpu->get_reg(0)), -2);
    EXPECT_EQ(cpu->get_pc(), 0x8004u);
    f.machine.kern->unregister_host_call_callback(id);
}

namespace {

// Images executing in place in a global chunk, each a header, its code at 0x80 and two exports
// at 0xC0; a DLL reference table names another image the way the kernel generation does
// (EKA2: its header address; EKA1: its entry point, found by searching back).
struct xip_images {
    std::uint32_t base = 0;
    kernel::chunk *rom = nullptr;

    xip_images(kernel_system &kern, mem::memory_system *memory, std::uint32_t size) {
        rom = kern.create<kernel::chunk>(memory, nullptr, "rom", 0, size, size, 7, kernel::chunk_type::normal,
            kernel::chunk_access::code, kernel::chunk_named);
        base = rom->base(nullptr);
    }

    loader::rom_image_header header(std::uint32_t at, std::uint32_t dll_refs) const {
        loader::rom_image_header h{};
        h.uid1 = 0x10000079;
        h.uid3 = at;
        h.entry_point = at + 0x81;
        h.code_address = at + 0x80;
        h.code_size = 0x40;
        h.text_size = 0x40;
        h.export_dir_count = 2;
        h.export_dir_address = at + 0xC0;
        h.dll_ref_table_address = dll_refs;
        return h;
    }

    void place(std::uint32_t offset, const loader::rom_image_header &h) {
        std::memcpy(rom->host_base() + offset, &h, sizeof(h));
        const std::uint32_t exports[2] = {h.code_address + 1, h.code_address + 0x11};
        std::memcpy(rom->host_base() + offset + 0xC0, exports, sizeof(exports));
    }

    // A table at the offset naming one image by the reference.
    void reference(std::uint32_t offset, std::uint32_t to) {
        const std::uint16_t table[2] = {0, 1};
        std::memcpy(rom->host_base() + offset, table, sizeof(table));
        std::memcpy(rom->host_base() + offset + 4, &to, 4);
    }

    std::optional<loader::romimg> parse(lib_manager_fixture &f, std::uint32_t offset) {
        common::ro_buf_stream stream(rom->host_base() + offset, sizeof(loader::rom_image_header));
        struct view : loader::guest_memory {
            mem::memory_system *memory;
            std::uint8_t *get_host_pointer(std::uint32_t address, std::int32_t asid) override {
                return memory->get_host_pointer(address, asid);
            }
        } memory_view;
        memory_view.memory = f.machine.memory.get();
        return loader::parse_romimg(stream, memory_view, f.machine.kern->get_epoc_version(), false);
    }
};

// A at the chunk's base, B a page above, B's table naming A.
struct xip_pair : xip_images {
    xip_pair(kernel_system &kern, mem::memory_system *memory, bool eka1) : xip_images(kern, memory, 0x2000) {
        place(0, header(base, 0));
        place(0x1000, header(base + 0x1000, base + 0x1100));
        reference(0x1100, eka1 ? base + 0x81 : base);
    }
};

}  // namespace

TEST(lib_manager_test, xip_images_resolve_their_dependencies_by_address) {
    for (epocver version : {epoc94, epoc6}) {
        SCOPED_TRACE(static_cast<int>(version));
        lib_manager_fixture f(version);
        xip_pair pair(*f.machine.kern, f.machine.memory.get(), version == epoc6);
        std::optional<loader::romimg> b_image = pair.parse(f, 0x1000);
        ASSERT_TRUE(b_image.has_value());
        kernel::codeseg *b = f.lib->load_as_romimg(*b_image, common::guest_path(u"Z:\\sys\\bin\\b.dll"), false);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->object_name(), "b.dll");
        EXPECT_EQ(b->get_code_run_addr(nullptr), pair.base + 0x1080);
        EXPECT_EQ(b->lookup(nullptr, 2), pair.base + 0x1091);
        ASSERT_EQ(b->get_dependencies().size(), 1u);
        kernel::codeseg *a = b->get_dependencies()[0].dependency;
        EXPECT_EQ(a->get_entry_point(nullptr), pair.base + 0x81);
        EXPECT_EQ(a->object_name(), "codeseg");
        // An image is known by its entry point: loading A again gives the same segment.
        std::optional<loader::romimg> a_image = pair.parse(f, 0);
        ASSERT_TRUE(a_image.has_value());
        const std::size_t before = f.codeseg_count();
        EXPECT_EQ(f.lib->load_as_romimg(*a_image, common::guest_path(u"Z:\\sys\\bin\\a.dll"), false), a);
        EXPECT_EQ(f.codeseg_count(), before);
    }
}

// 20,000 images executing in place, each table naming the next: the load stops where the chain
// passes the bound, with nothing of it left; the chain's last 128 load.
TEST(lib_manager_test, xip_images_chained_past_the_bound_fail_for_lack_of_memory) {
    test::captured_log log;
    lib_manager_fixture f(epoc94);
    constexpr std::uint32_t count = 20000;
    constexpr std::uint32_t stride = 0x100;
    xip_images chain(*f.machine.kern, f.machine.memory.get(), count * stride);
    for (std::uint32_t i = 0; i < count; i++) {
        const std::uint32_t at = chain.base + i * stride;
        chain.place(i * stride, chain.header(at, i + 1 < count ? at + 0xE0 : 0));
        if (i + 1 < count) {
            chain.reference(i * stride + 0xE0, at + stride);
        }
    }
    const std::size_t before = f.codeseg_count();
    std::optional<loader::romimg> head = chain.parse(f, 0);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(f.lib->load_as_romimg(*head, common::guest_path(u"Z:\\sys\\bin\\head.dll"), false), nullptr);
    EXPECT_EQ(f.lib->load_failure(), epoc::error_no_memory);
    EXPECT_EQ(f.codeseg_count(), before);
    EXPECT_EQ(log.count("its imports chain more than 128 libraries deep"), 1);

    std::optional<loader::romimg> last = chain.parse(f, (count - kernel::max_dependency_depth) * stride);
    ASSERT_TRUE(last.has_value());
    kernel::codeseg *deepest = f.lib->load_as_romimg(*last, common::guest_path(u"Z:\\sys\\bin\\last.dll"), false);
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(deepest->get_dependency_depth(), kernel::max_dependency_depth);
    EXPECT_EQ(f.codeseg_count(), before + kernel::max_dependency_depth);
}

TEST(lib_manager_test, replacement_maps_load_the_patch_library_in_place_of_the_file) {
    const std::string qt = "pattern=QT_PLUGIN_VERIFICATION_DATA\n";
    const auto with_qt = [&](const fs::path &file, const std::string &version) {
        std::ofstream(file, std::ios::binary | std::ios::app)
            << qt << "version=" << version << "\nignored\ndebug=false\nbuildkey=arm symbian" << '\0' << "junk=1";
    };
    const std::string probe = qt + "version=4.7\ndebug=true\n";
    const std::optional<hle::qt_plugin_info> info =
        hle::read_qt_plugin_info(reinterpret_cast<const std::uint8_t *>(probe.data()), probe.size());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->version, 0x040700u);
    EXPECT_TRUE(info->debug);
    EXPECT_TRUE(info->build_key.empty());
    EXPECT_FALSE(hle::read_qt_plugin_info(reinterpret_cast<const std::uint8_t *>("version=1"), 9).has_value());

    struct replace_case {
        const char *requirements;
        const char *original_qt;   // null: no verification data
        bool replaced;
    };
    const replace_case cases[] = {
        {"replace\n", nullptr, true},
        {"replace\ninrom\n", nullptr, false},   // C: is not the ROM drive
        {"replace\nuid3 = 0x10203040\n", nullptr, true},
        {"replace\nuid3 = 0x1\n", nullptr, false},
        {"replace\nqt-plugin\n", "4.5.0", false},   // the patch is built for 4.6
        {"replace\nqt-plugin\n", "4.7.1", true},
        {"replace\nqt-plugin\n", nullptr, false},
    };
    for (const replace_case &c : cases) {
        SCOPED_TRACE(c.requirements + std::string(c.original_qt ? c.original_qt : ""));
        test::captured_log log;
        lib_manager_fixture f(epoc94);
        f.place("ks_calc.dll", "c/sys/bin");
        if (c.original_qt) {
            with_qt(f.dir.path / "c/sys/bin/ks_calc.dll", c.original_qt);
        }
        const fs::path patches = f.dir.path / "patch";
        fs::create_directories(patches);
        std::ofstream(patches / "ks_calc.dll.map") << "[requirements]\n" << c.requirements;
        f.place("ks_mix.dll", "patch", "ks_calc_general.dll");
        with_qt(patches / "ks_calc_general.dll", "4.6.0");
        f.lib->load_patch_maps(common::host_path(patches.string()));
        ASSERT_EQ(f.lib->replacements.size(), 1u);
        kernel::codeseg *seg = f.lib->load(common::guest_path(u"ks_calc.dll"));
        ASSERT_NE(seg, nullptr);
        EXPECT_EQ(seg->object_name(), "ks_calc.dll");
        // The patch library has one export, the library five.
        EXPECT_EQ(seg->get_export_count(), c.replaced ? 1u : 5u);
        EXPECT_EQ(log.has("Qt of ks_calc.dll would reject its replacement plugin, keeping the original"),
            c.original_qt && !c.replaced);
    }
}
