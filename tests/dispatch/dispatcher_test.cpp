// The dispatcher on a started system: its guest chunks and static strings, trampolines by name,
// the guest call entry and its misses, the miscellaneous calls, raw events, and the redirection
// of library exports with the jumps written into code that runs in place.

#include <gtest/gtest.h>

#include "dispatch/dispatch_table.h"
#include "dispatch/patch_libraries.h"
#include "dispatch/trampoline.h"
#include "dispatch_fixture.h"
#include "kernel/server.h"
#include "services/featmgr/featmgr.h"
#include "support/captured_log.h"

using namespace ulmaro;

namespace {

struct dispatcher_test : ::testing::Test {
    test::dispatch_machine m{"dispatcher"};
};

constexpr std::uint32_t static_keys[] = {0x1F00, 0x1F01, 0x1F03, 0x1F02, 0x1F04, 0x1F05, 0x1F07, 0x1F06, 0x8B8C,
    0x3053, 0x3054, 0x3055, 0x308D, 0x2300, 0x2301, 0x2302, 0x2303};

}  // namespace

TEST_F(dispatcher_test, makes_its_two_global_chunks) {
    kernel::chunk *tramp = m.d->get_trampoline_chunk();
    kernel::chunk *data = m.d->get_static_data_chunk();
    ASSERT_NE(tramp, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(tramp->object_name(), "DispatcherTrampolines");
    EXPECT_EQ(data->object_name(), "DispatcherStaticData");
    for (kernel::chunk *c : {tramp, data}) {
        EXPECT_EQ(c->committed(), 0x4000u);
        EXPECT_EQ(c->get_chunk_access(), kernel::chunk_access::global);
        EXPECT_EQ(m.kern().get_by_name<kernel::chunk>(c->object_name()), c);
    }
}

TEST_F(dispatcher_test, static_strings_are_stored_once_in_table_order) {
    m.d->init_static_strings(nullptr);
    std::uint32_t previous = 0;
    for (const std::uint32_t key : static_keys) {
        const std::uint32_t address = m.d->get_static_string(key);
        ASSERT_NE(address, 0u) << std::hex << key;
        EXPECT_GT(address, previous) << std::hex << key;
        previous = address;
    }
    EXPECT_EQ(m.read_string(m.d->get_static_string(0x1F02)), "OpenGL ES-CM 1.1 POWERVR (Ulmaro IMPLEMENTATION)");
    EXPECT_EQ(m.read_string(m.d->get_static_string(0x3055)), "EGL_KHR_create_context EGL_NOK_resource_profiling2");
    EXPECT_EQ(m.read_string(m.d->get_static_string(0x2300)), "Quendravolith");
    // The OpenGL ES 1.1 extensions, made for the driver.
    EXPECT_TRUE(m.read_string(m.d->get_static_string(0x1F03)).starts_with("GL_IMG_texture_compression_pvrtc "));
    EXPECT_TRUE(m.read_string(m.d->get_static_string(0x1F03)).ends_with("GL_OES_point_size_array "));
    // The OpenGL ES 2.0 extensions, without anisotropic filtering when no driver offers it.
    const std::string extensions = m.read_string(m.d->get_static_string(0x1F07));
    EXPECT_TRUE(extensions.starts_with("GL_IMG_texture_compression_pvrtc GL_OES_compressed_ETC1_RGB8_texture "));
    EXPECT_TRUE(extensions.ends_with(" GL_IMG_texture_format_BGRA8888 "));
    EXPECT_EQ(extensions.size(), 318u);
    // The empty strings are a lone NUL at a valid address.
    for (const std::uint32_t key : {0x2303u}) {
        EXPECT_EQ(m.read_global(m.d->get_static_string(key), 1), std::vector<std::uint8_t>{0}) << key;
    }
    const std::uint32_t vendor = m.d->get_static_string(0x1F00);
    m.d->init_static_strings(nullptr);
    EXPECT_EQ(m.d->get_static_string(0x1F00), vendor);
    EXPECT_EQ(m.d->set_static_string(0x1F00, "other"), 0u);
    EXPECT_EQ(m.read_string(vendor), "IMAGINATION TECHNOLOGIES Ulmaro");
    EXPECT_EQ(m.d->get_static_string(0x1234), 0u);
    const std::uint32_t made = m.d->set_static_string(0x1234, "text");
    EXPECT_EQ(m.d->get_static_string(0x1234), made);
    EXPECT_EQ(m.read_string(made), "text");
}

TEST_F(dispatcher_test, a_trampoline_per_name_is_written_once) {
    const std::uint32_t fill = m.d->get_trampoline_fill();
    EXPECT_EQ(m.d->get_proc_address(nullptr), 0u);
    EXPECT_EQ(m.d->get_proc_address("glfrustumf"), 0u);
    EXPECT_EQ(m.d->get_proc_address("vgNoSuchCall"), 0u);
    EXPECT_EQ(m.d->get_trampoline_fill(), fill);

    const std::uint32_t first = m.d->get_proc_address("glFrustumf");
    ASSERT_NE(first, 0u);
    EXPECT_EQ(m.d->get_trampoline_fill(), fill + 12);
    EXPECT_EQ(m.d->get_proc_address("glFrustumf"), first);
    EXPECT_EQ(m.d->get_trampoline_fill(), fill + 12);
    const auto code = dispatch::make_trampoline(0x1140);
    EXPECT_EQ(m.read_global(first, 12), std::vector<std::uint8_t>(code.begin(), code.end()));
    EXPECT_EQ(m.d->get_proc_address("eglGetError"), first + 12);
}

TEST_F(dispatcher_test, a_number_without_a_row_logs_and_leaves_r0) {
    test::captured_log log;
    m.cpu()->set_reg(0, 0x1112);
    m.cpu()->set_reg(1, 0x55);
    m.call(0x1112);
    m.call(0x2d);
    EXPECT_EQ(m.cpu()->get_reg(0), 0x1112u);
    EXPECT_EQ(m.cpu()->get_reg(1), 0x55u);
    EXPECT_EQ(log.messages(),
        (std::vector<std::string>{"Can't find dispatch function 4370", "Can't find dispatch function 45"}));
}

TEST_F(dispatcher_test, the_supervisor_calls_reach_the_dispatcher) {
    // 0xC10000 hands the number in r0; the TLS open call, given no descriptors, answers -6.
    test::captured_log log;
    m.cpu()->set_reg(0, 0xc0);
    m.cpu()->set_reg(1, 0);
    m.cpu()->set_reg(2, 0);
    {
        const std::lock_guard guard(m.kern().lock());
        m.kern().get_hle_dispatch_callback()(0xc0);
    }
    EXPECT_EQ(m.cpu()->get_reg(0), static_cast<std::uint32_t>(-6));
    EXPECT_EQ(log.text(), "");
    m.cpu()->set_reg(0, 0);
    dispatch::dispatcher::dispatch_from_svc(m.sys(), 0x1000);
    EXPECT_EQ(m.cpu()->get_reg(0), 203u);
}

TEST_F(dispatcher_test, miscellaneous_calls) {
    for (const std::uint32_t r0 : {0u, 0x1000u, 0xFFFFFFFFu}) {
        m.cpu()->set_reg(0, r0);
        m.call(0x1000);
        EXPECT_EQ(m.cpu()->get_reg(0), 203u);
    }
    m.cpu()->set_reg(0, 0x77);
    m.call(0x1010);
    m.call(0x1011);
    EXPECT_EQ(m.cpu()->get_reg(0), 0x77u);

    // No feature manager: not supported.
    m.cpu()->set_reg(0, 42);
    m.cpu()->set_reg(1, 42);
    m.call(0x1012);
    EXPECT_EQ(m.cpu()->get_reg(0), 0u);

    // The feature manager of the system: without a registration file its built-in features.
    m.kern().create<service::featmgr_server>(nullptr);
    for (const auto &[r1, expected] : {std::pair{10u, 1u}, std::pair{11u, 0u}, std::pair{1145u, 1u}}) {
        m.cpu()->set_reg(0, 42);
        m.cpu()->set_reg(1, r1);
        m.call(0x1012);
        EXPECT_EQ(m.cpu()->get_reg(0), expected) << r1;
    }
}

TEST_F(dispatcher_test, raw_events) {
    test::captured_log log;
    for (const std::uint8_t type : {5, 6, 7, 9}) {
        ASSERT_TRUE(m.pr->get_memory().write_value(m.data, type));
        m.kern().run_raw_event_callbacks(m.pr, m.data);
    }
    m.kern().run_raw_event_callbacks(m.pr, 0x10);
    EXPECT_EQ(log.messages(),
        (std::vector<std::string>{"Unhandled raw event 9", "Raw event at 0x10 cannot be read, ignored"}));
}

namespace {

constexpr std::uint16_t thumb_nop = 0x46C0;
constexpr std::uint32_t arm_nop = 0xE1A00000;

// Code of `size` bytes of the instruction's halfwords or words.
std::vector<std::uint8_t> filled(std::uint32_t size, bool thumb) {
    std::vector<std::uint8_t> code;
    while (code.size() < size) {
        thumb ? test::put_thumb(code, thumb_nop) : test::put_word(code, arm_nop);
    }
    return code;
}

}  // namespace

TEST_F(dispatcher_test, exports_of_code_in_place_jump_to_their_trampolines) {
    // Exports: ARM at 0, Thumb at 0x20 (bit 1 clear), Thumb at 0x42 (bit 1 set), a 6-byte Thumb
    // export at 0x60 followed by one at 0x66, and the last at 0x70 with 14 bytes to the end.
    test::xip_library lib(m.kern(), "lib.dll", filled(0x7E, true), {0x0, 0x21, 0x43, 0x61, 0x67, 0x71});
    const std::vector<std::uint8_t> before = lib.code_bytes(0, 0x7E);
    const dispatch::export_patch pairs[] = {
        {0x1140, 1}, {0x1455, 2}, {0x1119, 3}, {0x1135, 4}, {0x1000, 9}, {0x1143, 6}};
    const std::uint32_t fill = m.d->get_trampoline_fill();
    const std::uint32_t base = m.d->get_trampoline_chunk()->base(nullptr) + fill;
    test::captured_log log;
    m.d->patch_codeseg_exports(lib.seg, pairs, std::size(pairs));

    EXPECT_TRUE(lib.seg->is_patched());
    // Ordinal 9 has no export and spends no trampoline.
    EXPECT_EQ(m.d->get_trampoline_fill(), fill + 5 * 12);
    const std::uint32_t expected_exports[] = {base, base + 12, base + 24, base + 36, lib.code_address + 0x67,
        base + 48};
    for (std::uint32_t ordinal = 1; ordinal <= 6; ordinal++) {
        EXPECT_EQ(lib.seg->get_export(ordinal), expected_exports[ordinal - 1]) << ordinal;
    }
    const struct {
        std::uint32_t offset;
        std::uint32_t export_address;
        std::uint32_t target;
    } jumps[] = {{0x0, lib.code_address, base}, {0x20, lib.code_address + 0x21, base + 12},
        {0x42, lib.code_address + 0x43, base + 24}, {0x70, lib.code_address + 0x71, base + 48}};
    for (const auto &jump : jumps) {
        const std::vector<std::uint8_t> code = dispatch::make_export_jump(jump.export_address, jump.target);
        EXPECT_EQ(lib.code_bytes(jump.offset, static_cast<std::uint32_t>(code.size())), code) << jump.offset;
    }
    // The short export keeps its code, and so does everything around the jumps.
    EXPECT_EQ(lib.code_bytes(0x60, 6), std::vector<std::uint8_t>(before.begin() + 0x60, before.begin() + 0x66));
    EXPECT_EQ(lib.code_bytes(0x2C, 0x16), std::vector<std::uint8_t>(before.begin() + 0x2C, before.begin() + 0x42));
    EXPECT_EQ(log.count("Export 4 of lib.dll"), 1);
    // The trampolines carry the numbers.
    const auto trampoline = dispatch::make_trampoline(0x1119);
    EXPECT_EQ(m.read_global(base + 24, 12), std::vector<std::uint8_t>(trampoline.begin(), trampoline.end()));
    // Each named row is recorded under its name.
    EXPECT_EQ(m.d->get_proc_address("glActiveTexture"), base + 24);
    EXPECT_EQ(m.d->get_trampoline_fill(), fill + 5 * 12);
}

TEST_F(dispatcher_test, code_in_ram_gets_new_export_values_only) {
    std::vector<std::uint8_t> code = filled(0x40, false);
    kernel::codeseg_create_info info;
    info.full_path = common::guest_path(u"Z:\\sys\\bin\\ram.dll");
    info.code_base = 0x10000000;
    info.code_size = 0x40;
    info.text_size = 0x40;
    info.export_table = {0x10000000, 0x10000010};
    info.code_pointer = code.data();
    auto *seg = m.kern().create<kernel::codeseg>("ram.dll", std::move(info));
    const dispatch::export_patch pairs[] = {{0x1000, 2}};
    const std::uint32_t target = m.d->get_trampoline_chunk()->base(nullptr) + m.d->get_trampoline_fill();
    m.d->patch_codeseg_exports(seg, pairs, 1);
    EXPECT_EQ(seg->get_export(1), 0x10000000u);
    EXPECT_EQ(seg->get_export(2), target);
}

namespace {

std::vector<std::u16string> paths_of(const std::vector<dispatch::patched_library> &list) {
    std::vector<std::u16string> out;
    for (const dispatch::patched_library &lib : list) {
        out.push_back(lib.path);
    }
    return out;
}

}  // namespace

TEST(patch_list_test, libraries_by_os_version_and_setting) {
    using paths = std::vector<std::u16string>;
    const paths gles = {u"Z:\\Sys\\Bin\\libgles_cm.dll", u"Z:\\Sys\\Bin\\libegl.dll", u"Z:\\Sys\\Bin\\libglesv1_cm.dll",
        u"Z:\\Sys\\Bin\\libglesv2.dll"};
    const paths vg = {u"Z:\\Sys\\Bin\\libopenvg.dll", u"Z:\\Sys\\Bin\\libopenvgu.dll"};
    const auto join = [](std::initializer_list<paths> parts) {
        paths out;
        for (const paths &part : parts) {
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    };
    const struct {
        epocver version;
        bool gles1;
        paths expected;
    } cases[] = {
        {epoc6, true, {u"Z:\\System\\Libs\\SysUtil.dll", u"Z:\\System\\Libs\\libgles_cm.dll"}},
        {epoc81a, false, {u"Z:\\System\\Libs\\SysUtil.dll"}},
        {epoc81b, true, {}},
        {epoc91, true, join({{u"Z:\\Sys\\Bin\\FEATMGR.DLL"}, gles})},
        {epoc91, false, {u"Z:\\Sys\\Bin\\FEATMGR.DLL"}},
        {epoc94, true, gles},
        {epoc93fp1, false, {}},
        {epoc95, true, join({gles, vg})},
        {epoc100, false, vg},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + (c.gles1 ? " gles1" : ""));
        EXPECT_EQ(paths_of(dispatch::patch_list(c.version, c.gles1)), c.expected);
    }

    const std::vector<dispatch::patched_library> all = dispatch::patch_list(epoc95, true);
    const std::size_t rows[] = {175, 34, 157, 142, 82, 9};
    for (std::size_t i = 0; i < all.size(); i++) {
        EXPECT_EQ(all[i].exports.size(), rows[i]);
    }
    EXPECT_EQ(dispatch::patch_list(epoc91, true)[0].exports.size(), 3u);
    EXPECT_EQ(dispatch::patch_list(epoc6, true)[0].exports.size(), 1u);
    // A few rows by name, and the OpenVG ordinals that keep their code.
    const auto number_of = [&](std::size_t lib, std::uint32_t ordinal) -> std::uint32_t {
        for (const dispatch::export_patch &p : all[lib].exports) {
            if (p.ordinal == ordinal) {
                return p.number;
            }
        }
        return 0;
    };
    const dispatch::dispatch_table &table = dispatch::dispatch_table::get();
    EXPECT_STREQ(table.name_of(number_of(0, 26)), "glActiveTexture");
    EXPECT_STREQ(table.name_of(number_of(1, 2)), "eglBindAPI");
    EXPECT_STREQ(table.name_of(number_of(1, 31)), "eglSwapInterval");
    EXPECT_STREQ(table.name_of(number_of(2, 2)), "glActiveTexture");
    EXPECT_STREQ(table.name_of(number_of(2, 158)), "glWeightPointerOES");
    EXPECT_STREQ(table.name_of(number_of(3, 2)), "glActiveTexture");
    EXPECT_STREQ(table.name_of(number_of(3, 3)), "glAttachShader");
    EXPECT_STREQ(table.name_of(number_of(3, 143)), "glViewport");
    EXPECT_STREQ(table.name_of(number_of(4, 2)), "vgAppendPath");
    EXPECT_STREQ(table.name_of(number_of(4, 22)), "vgGaussianBlur");
    EXPECT_STREQ(table.name_of(number_of(5, 1)), "vguArc");
    EXPECT_STREQ(table.name_of(number_of(5, 6)), "vguLine");
    for (const std::uint32_t kept : {1u, 8u, 9u, 47u, 48u, 61u, 89u}) {
        EXPECT_EQ(number_of(4, kept), 0u) << kept;
    }
}

TEST_F(dispatcher_test, the_first_library_to_patch_a_name_keeps_it) {
    const std::vector<dispatch::patched_library> list = dispatch::patch_list(epoc94, true);
    std::vector<std::unique_ptr<test::xip_library>> libs;
    for (const dispatch::patched_library &lib : list) {
        std::vector<std::uint32_t> exports;
        for (std::uint32_t ordinal = 1; ordinal <= 175; ordinal++) {
            exports.push_back(0x10 * (ordinal - 1));
        }
        const std::string name(lib.path.begin() + 11, lib.path.end());
        libs.push_back(std::make_unique<test::xip_library>(m.kern(), name, filled(0x10 * 175, false), exports));
        m.d->patch_codeseg_exports(libs.back()->seg, lib.exports.data(), lib.exports.size());
    }
    EXPECT_EQ(m.d->get_trampoline_fill(), 12u * (175 + 34 + 157 + 142));
    const std::uint32_t fill = m.d->get_trampoline_fill();
    EXPECT_EQ(m.d->get_proc_address("glActiveTexture"), libs[0]->seg->get_export(26));
    EXPECT_NE(libs[2]->seg->get_export(2), libs[0]->seg->get_export(26));
    EXPECT_EQ(m.d->get_trampoline_fill(), fill);
}

// A host exception that leaves a row ends that call only: the calling thread is panicked with the
// dispatch category and the row's number, once logged, and the next call runs as ever.
TEST_F(dispatcher_test, an_exception_out_of_a_row_panics_its_caller_and_the_emulation_goes_on) {
    test::captured_log log;
    dispatch::import_func throwing;
    throwing.func = [](ulmaro::system *, kernel::process *, arm::core *) { throw std::bad_alloc(); };
    {
        const std::lock_guard guard(m.kern().lock());
        m.d->run_entry(m.sys(), 0x11ef, throwing);
    }
    EXPECT_EQ(m.thr->get_exit_type(), kernel::entity_exit_type::panic);
    EXPECT_EQ(m.thr->get_exit_category(), std::u16string(dispatch::dispatch_panic_category));
    EXPECT_EQ(m.thr->get_exit_reason(), 0x11ef);
    EXPECT_EQ(log.count("Dispatch function 0x11EF failed on the host (std::bad_alloc)"), 1);

    // A thread of another process calls on: the kernel lock was let go and the table still answers.
    kernel::process *other = test::make_guest_process(m.kern(), "other");
    kernel::thread *next = m.kern().create<kernel::thread>(m.kern().get_memory_system(), m.kern().get_ntimer(), other,
        kernel::local_access, "next", 0x1000, 0x4000, 0, 0, true, 0, 0, 0);
    m.kern().get_thread_scheduler()->make_ready(next);
    m.kern().reschedule();
    ASSERT_EQ(m.kern().current_thread(), next);
    m.call_with(0x6, {0, 7});
    EXPECT_EQ(m.cpu()->get_reg(0), 0u) << "no screen without a window server";
    EXPECT_EQ(next->get_exit_type(), kernel::entity_exit_type::pending);
}
