// The library calls over images the kit's E32 writer made, loaded by the
// library manager from a drive: the static call list over a graph of DLLs,
// attach states, the detach list, export lookup, entry points, UIDs, memory
// layout and file names, and the module that holds a code address.

#include <filesystem>

#include <gtest/gtest.h>

#include "../../common/test_support.h"
#include "kernel/codeseg.h"
#include "kernel/lib_manager.h"
#include "kernel/library.h"
#include "kernel/mutex.h"
#include "kernel/svc/library_calls.h"
#include "support/captured_log.h"
#include "svc_fixture.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

namespace fs = std::filesystem;

// Images on drive C:, loaded by the library manager into the calling process.
struct library_fixture {
    // The steps build on each other: the file system is added and the host folder exists before
    // the mount, the machine is given the I/O system, and the library manager needs the machine's
    // kernel and memory. The machine is an optional so that it can be built this late.
    explicit library_fixture(epocver version) : dir("library-calls") {
        io.init();
        io.add_file_system(create_physical_file_system(version, ""));
        fs::create_directories(dir.path / "c");
        io.mount_host_dir(drive_c, drive_media::physical, 0, (dir.path / "c").string() + "/");
        guest.emplace(version, &io);
        lib = std::make_unique<hle::lib_manager>(guest->kern(), &io, guest->machine.memory.get());
        eka1 = version <= epoc81a;
    }

    // The tests load by bare file name, so images have to lie in the folder that belongs to the
    // version's generation.
    std::string bin_folder() const { return eka1 ? "c/system/libs" : "c/sys/bin"; }

    // The second name is the one the guest sees: ks_calc_eka1.dll is placed as ks_calc.dll, so
    // names and imports are the same in both generations. Placing an image again replaces it.
    void place(const std::string &image, const std::string &as) {
        const fs::path target = dir.path / bin_folder() / as;
        fs::create_directories(target.parent_path());
        fs::copy_file(fs::path(ULMARO_E32_DIR) / image, target, fs::copy_options::overwrite_existing);
    }

    // The graph: graph.exe imports pure.dll (which imports mix.dll), mix.dll and calc.dll.
    codeseg *load_graph() {
        const std::string suffix = eka1 ? "_eka1" : "";
        place("ks_graph" + suffix + ".exe", "graph.exe");
        place("ks_pure" + suffix + ".dll", "ks_pure.dll");
        place("ks_mix" + suffix + ".dll", "ks_mix.dll");
        place("ks_calc" + suffix + ".dll", "ks_calc.dll");
        return lib->load(common::guest_path(u"graph.exe"));
    }

    // calc.dll alone, in the header generation of the version.
    codeseg *load_calc() {
        place(eka1 ? "ks_calc_eka1.dll" : "ks_calc.dll", "ks_calc.dll");
        return lib->load(common::guest_path(u"ks_calc.dll"));
    }

    // Looks at direct imports only and compares the name exactly, case included; the answer is
    // null when the segment doesn't import it.
    codeseg *dependency(codeseg *seg, const std::string &name) {
        for (const codeseg_dependency_info &dep : seg->get_dependencies()) {
            if (dep.dependency->object_name() == name) {
                return dep.dependency;
            }
        }
        return nullptr;
    }

    // The executable becomes the calling process's image.
    void run_as_process(codeseg *exe) { guest->pr->attach_image(exe, 0x2000, 0x1000, 0x100000, 0); }

    // Makes a new library object at each call, even for the same segment, so two handles from here
    // don't share one object.
    std::uint32_t library_handle(codeseg *seg) {
        auto *object = guest->kern()->create<library>(seg);
        return guest->kern()->add_handle(object, owner_process);
    }

    // The entry points a list call hands out, with room for `room`.
    std::vector<std::uint32_t> list(std::int32_t (*call)(kernel_system *, ptr<std::int32_t>, ptr<std::uint32_t>),
        std::int32_t room, std::int32_t expected_result = 0) {
        // The count word goes in as the room and comes back as the number of entries. It is read
        // back after a failed call too, so a test that expects -25 and an empty list also checks
        // that the count became 0. The array holds 64 entries whatever the room, so a caller must
        // not ask for more.
        const std::uint32_t count = guest->put(&room, 4);
        const std::uint32_t array = guest->alloc(64 * 4);
        EXPECT_EQ(static_cast<std::int32_t>(guest->call(call, count, array)), expected_result);
        const auto n = guest->get<std::int32_t>(count);
        std::vector<std::uint32_t> points;
        for (std::int32_t i = 0; i < n; i++) {
            points.push_back(guest->get<std::uint32_t>(array + 4 * static_cast<std::uint32_t>(i)));
        }
        return points;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // library manager goes before the machine whose kernel and memory it was given, and the
    // machine before the I/O system.
    test::scratch_dir dir;
    io_system io;
    std::optional<test::svc_machine> guest;
    std::unique_ptr<hle::lib_manager> lib;
    bool eka1 = false;
};

}  // namespace

TEST(library_calls, static_call_list_walks_the_graph_deepest_first_once_per_process) {
    for (const epocver version : {epoc94, epoc95, epoc6}) {
        SCOPED_TRACE(static_cast<int>(version));
        library_fixture f(version);
        codeseg *exe = f.load_graph();
        ASSERT_NE(exe, nullptr);
        codeseg *pure = f.dependency(exe, "ks_pure.dll");
        codeseg *mix = f.dependency(exe, "ks_mix.dll");
        codeseg *calc = f.dependency(exe, "ks_calc.dll");
        ASSERT_TRUE(pure && mix && calc);
        // Both importers must point to one and the same segment; with two copies of ks_mix.dll the
        // check that it is listed once would mean nothing.
        ASSERT_EQ(f.dependency(pure, "ks_mix.dll"), mix);
        // The list is made for the process's image, so the executable must be attached before the
        // call.
        f.run_as_process(exe);
        process *pr = f.guest->pr;

        const std::vector<std::uint32_t> points = f.list(epoc::static_call_list, 64);
        // Imports come before their importer: the executable's first import is pure, which needs
        // mix, so mix and pure come first. Mix is then skipped as an import of the executable,
        // calc follows, and the executable itself is last.
        const std::vector<std::uint32_t> expected = {mix->get_entry_point(pr), pure->get_entry_point(pr),
            calc->get_entry_point(pr), exe->get_entry_point(pr)};
        EXPECT_EQ(points, expected);
        // The comparison above would also hold if both sides were 0, so the addresses are checked
        // by themselves.
        for (std::uint32_t point : points) {
            EXPECT_NE(point, 0u);
        }
        EXPECT_TRUE(f.list(epoc::static_call_list, 64).empty()) << "each entry point is handed out once";

        // EKA1 and epoc94 mark the calls done with the list; epoc95 waits for static_call_done.
        const int expected_state = version == epoc95 ? attach_state_attached : attach_state_initialised;
        for (codeseg *seg : {exe, pure, mix, calc}) {
            EXPECT_EQ(seg->attach_state(pr), expected_state) << seg->object_name();
        }
        if (version == epoc95) {
            f.guest->call(epoc::static_call_done);
            for (codeseg *seg : {exe, pure, mix, calc}) {
                EXPECT_EQ(seg->attach_state(pr), attach_state_initialised) << seg->object_name();
            }
        }
    }
}

TEST(library_calls, a_short_list_drops_the_rest) {
    library_fixture f(epoc95);
    codeseg *exe = f.load_graph();
    ASSERT_NE(exe, nullptr);
    f.run_as_process(exe);
    // Nothing fits: nothing is written, yet everything counts as listed.
    EXPECT_TRUE(f.list(epoc::static_call_list, 0).empty());
    EXPECT_TRUE(f.list(epoc::static_call_list, 64).empty());

    // A new machine is needed, as the process of the first one has used up its list.
    library_fixture g(epoc95);
    codeseg *exe2 = g.load_graph();
    g.run_as_process(exe2);
    // Four entry points are due and two fit. The next call comes back empty, so the other two are
    // lost to the process, not kept for later.
    EXPECT_EQ(g.list(epoc::static_call_list, 2).size(), 2u);
    EXPECT_TRUE(g.list(epoc::static_call_list, 64).empty());
    // An unreachable count word is refused.
    EXPECT_EQ(static_cast<std::int32_t>(g.guest->call(epoc::static_call_list, 0x10, g.guest->alloc(16))), -6);
}

TEST(library_calls, lookups_entry_points_uids_layout_and_names_of_a_library) {
    library_fixture f(epoc94);
    // The load fails while the drive has no such file, and the same load works once it is placed,
    // so a failed attempt doesn't block a later one.
    codeseg *calc = f.lib->load(common::guest_path(u"ks_calc.dll"));
    ASSERT_EQ(calc, nullptr) << "not placed yet";
    calc = f.load_calc();
    ASSERT_NE(calc, nullptr);
    process *pr = f.guest->pr;
    const std::uint32_t handle = f.library_handle(calc);
    test::svc_machine &g = *f.guest;

    // Not attached: no entry point, and no lookup before it attaches with a warning, once.
    EXPECT_EQ(g.call(epoc::library_entry_point, handle), 0u);
    EXPECT_EQ(static_cast<std::int32_t>(g.call(epoc::library_attached, handle)), -2);
    test::captured_log log;
    // This lookup finds the segment unattached, attaches it and logs the warning. The EKA1 lookup
    // after it, which takes the ordinal before the handle, finds it attached, so the warning is
    // counted once.
    const std::uint32_t add = g.call(epoc::library_lookup, handle, 1);
    EXPECT_EQ(add, calc->lookup(pr, 1));
    EXPECT_NE(add, 0u);
    EXPECT_EQ(g.call(epoc::library_lookup_eka1, 2, handle), calc->lookup(pr, 2));
    EXPECT_EQ(log.count("Weird behaviour: trying to lookup when codeseg is not attached on EKA2!"), 1);
    EXPECT_EQ(calc->attach_state(pr), attach_state_initialised);
    // A lookup answers with an address, so a missing export is 0 and not a negative error code.
    EXPECT_EQ(g.call(epoc::library_lookup, handle, 4), 0u) << "ordinal 4 is no export";
    EXPECT_EQ(g.call(epoc::library_lookup, handle, 999), 0u);
    // The same query gave -2 before the lookups; attaching through a lookup counts as attached
    // here too.
    EXPECT_EQ(static_cast<std::int32_t>(g.call(epoc::library_attached, handle)), 0);

    const std::uint32_t base = calc->get_code_run_addr(pr);
    EXPECT_EQ(g.call(epoc::library_entry_point, handle), calc->get_entry_point(pr));
    EXPECT_GE(g.call(epoc::library_entry_point, handle), base);

    // Room for three words; the first and the third are checked.
    const std::uint32_t uids = g.alloc(12);
    g.call(epoc::library_type, handle, uids);
    EXPECT_EQ(g.get<std::uint32_t>(uids), 0x10000079u);
    EXPECT_EQ(g.get<std::uint32_t>(uids + 8), 0x10203040u);
    const std::uint32_t uids_eka1 = g.alloc(12);
    // The EKA1 form takes the address first and the handle second, and must fill in the same
    // words.
    g.call(epoc::library_type_eka1, uids_eka1, handle);
    EXPECT_EQ(g.get<std::uint32_t>(uids_eka1 + 8), 0x10203040u);

    const std::uint32_t info = g.alloc(32);
    ASSERT_EQ(g.call(epoc::library_get_memory_info, handle, info), 0u);
    const auto layout = g.get<memory_info>(info);
    // The layout has two runs without gaps. Constant data starts where the text ends, and the two
    // sizes add up to the code size; the bss starts where the initialised data ends.
    EXPECT_EQ(layout.code_base, base);
    EXPECT_EQ(layout.text_size, calc->get_text_size());
    EXPECT_EQ(layout.const_data_base, base + calc->get_text_size());
    EXPECT_EQ(layout.const_data_size, calc->get_code_size() - calc->get_text_size());
    EXPECT_EQ(layout.data_base, calc->get_data_run_addr(pr));
    EXPECT_NE(layout.data_base, 0u);
    EXPECT_EQ(layout.bss_base, layout.data_base + calc->get_data_size());
    EXPECT_EQ(layout.bss_size, calc->get_bss_size());

    // The file name in both widths, and nothing for a thread handle.
    const std::u16string path = calc->get_full_path().text();
    // Copies each 16-bit unit into one byte, which is right only while the path is plain ASCII, as
    // it is for this library.
    const std::string path8(path.begin(), path.end());
    const std::uint32_t at8 = g.put_buf<char>(64, "old");
    g.call(epoc::library_filename, handle, at8);
    EXPECT_EQ(g.buf_text<char>(at8), path8);
    // The old text shows whether the call wrote at all: a descriptor that was emptied would read
    // as "", not as "old".
    const std::uint32_t untouched = g.put_buf<char>(64, "old");
    g.call(epoc::library_filename, 0xFFFF8001, untouched);
    EXPECT_EQ(g.buf_text<char>(untouched), "old");
    const std::uint32_t at16 = g.put_buf<char16_t>(64);
    g.call(epoc::library_filename_eka1, at16, handle);
    EXPECT_EQ(g.buf_text<char16_t>(at16), path);

    // Bad handles.
    for (std::uint32_t bad : {0u, 0xFFFF8001u, 0x1234u}) {
        // Null, a thread's handle and an unknown number are all refused alike with -8, except by
        // the lookup, which answers address 0.
        EXPECT_EQ(static_cast<std::int32_t>(g.call(epoc::library_attached, bad)), -8);
        EXPECT_EQ(static_cast<std::int32_t>(g.call(epoc::library_entry_point, bad)), -8);
        EXPECT_EQ(static_cast<std::int32_t>(g.call(epoc::library_get_memory_info, bad, info)), -8);
        EXPECT_EQ(g.call(epoc::library_lookup, bad, 1), 0u);
    }
    // With a good handle and a null address the error is -6, so it differs from that of a bad
    // handle.
    EXPECT_EQ(static_cast<std::int32_t>(g.call(epoc::library_get_memory_info, handle, 0)), -6);
}

TEST(library_calls, module_names_come_from_code_segments_then_rom_files) {
    library_fixture f(epoc94);
    codeseg *calc = f.load_calc();
    ASSERT_NE(calc, nullptr);
    test::svc_machine &g = *f.guest;
    process *pr = g.pr;

    // A ROM tree: Z:\sys\bin\ä.dll at 0x80001000, 0x100 bytes, and a root file at 0x80002000.
    auto bin = std::make_shared<loader::rom_dir>();
    bin->name = u"bin";
    bin->entries.push_back(loader::rom_entry{0x100, 0x80001000, 0, 5, u"\u00e4.dll", nullptr});
    auto sys = std::make_shared<loader::rom_dir>();
    sys->name = u"sys";
    sys->subdirs.push_back(bin);
    auto root = std::make_shared<loader::rom_dir>();
    root->entries.push_back(loader::rom_entry{0x40, 0x80002000, 0, 4, u"a.txt", nullptr});
    // This directory entry has the same address as ä.dll, 0x80001000. The case for that address
    // below therefore also checks that the answer is the file and not the directory.
    root->entries.push_back(loader::rom_entry{0, 0x80001000, loader::rom_attrib_directory, 3, u"sys", sys});
    root->subdirs.push_back(sys);
    g.machine.rom_image.root_dirs.push_back(loader::rom_root_dir{0, 0, root});

    // Attached only to another process, the segment names nothing here.
    process *other = g.machine.make_process("other");
    // The segment gets a code address in the other process, but the lookup goes by the calling
    // process, where nothing is attached yet.
    calc->attach(other, false);
    const std::uint32_t elsewhere = calc->get_code_run_addr(other);
    EXPECT_FALSE(epoc::module_path_from_address(g.kern(), elsewhere).has_value());

    calc->attach(pr, false);
    const std::uint32_t base = calc->get_code_run_addr(pr);
    const std::uint32_t end = base + calc->get_text_size();
    const std::u16string calc_path = calc->get_full_path().text();
    // The two sources treat their upper end differently. For a code segment the address just past
    // the text, base plus text size, still belongs to it and the next one doesn't. For a ROM file
    // of 0x100 bytes at 0x80001000 the last address is 0x800010FF, and 0x80001100 is outside.
    const struct {
        std::uint32_t address;
        std::u16string path;
    } cases[] = {
        {base, calc_path},
        {end, calc_path},
        {calc->get_entry_point(pr), calc_path},
        {end + 1, u""},
        {0x80001000, u"Z:\\sys\\bin\\\u00e4.dll"},
        {0x800010FF, u"Z:\\sys\\bin\\\u00e4.dll"},
        {0x80001100, u""},
        {0x80002010, u"Z:\\a.txt"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.address);
        const std::optional<common::guest_path> found = epoc::module_path_from_address(g.kern(), k.address);
        // An address without a module has no value and is compared as empty text, which is how the
        // table marks it.
        EXPECT_EQ(found ? found->text() : u"", k.path);
    }

    // The UTF-8 path of ä.dll takes 17 bytes: a maximum of 16 answers -9 and leaves the
    // descriptor as it was.
    const std::string rom_path8 = "Z:\\sys\\bin\\\xC3\xA4.dll";
    // Three bytes for the drive, four each for the two folders, two for ä and four for the
    // extension make 17. The check guards the two buffer sizes below, which rely on it.
    ASSERT_EQ(rom_path8.size(), 17u);
    const std::uint32_t small = g.put_buf<char>(16, "old");
    EXPECT_EQ(static_cast<std::int32_t>(g.call(epoc::get_module_name_from_address, 0x80001004, small)), -9);
    EXPECT_EQ(g.buf_text<char>(small), "old");
    // A maximum of exactly 17 is enough, so no room is needed for a terminator.
    const std::uint32_t exact = g.put_buf<char>(17, "old");
    EXPECT_EQ(g.call(epoc::get_module_name_from_address, 0x80001004, exact), 0u);
    EXPECT_EQ(g.buf_text<char>(exact), rom_path8);

    test::captured_log log;
    const std::uint32_t kept = g.put_buf<char>(64, "old");
    // Both this call and dll_filename miss the address, yet the log line is counted once: this one
    // reports through its result -1, the other through the log. Neither touches the descriptor.
    EXPECT_EQ(static_cast<std::int32_t>(g.call(epoc::get_module_name_from_address, 0x70000000, kept)), -1);
    g.call(epoc::dll_filename, 0x70000000, kept);
    EXPECT_EQ(g.buf_text<char>(kept), "old");
    EXPECT_EQ(log.count("Unable to find DLL name for address: 0x70000000"), 1);
    EXPECT_EQ(static_cast<std::int32_t>(g.call(epoc::get_module_name_from_address, 0x80001004, 0x10)), -6);
    g.call(epoc::dll_filename, base, kept);
    EXPECT_EQ(g.buf_text<char>(kept), std::string(calc_path.begin(), calc_path.end()));

    // The 16-bit form keeps one unit per character: 16 where the UTF-8 form needs 17 bytes.
    const std::uint32_t wide = g.put_buf<char16_t>(16);
    g.call(epoc::user_svr_dll_filename, 0x80001004, wide);
    EXPECT_EQ(g.buf_text<char16_t>(wide), u"Z:\\sys\\bin\\\u00e4.dll");
}

TEST(library_calls, detach_hands_out_queued_entry_points_until_the_queue_is_flushed) {
    library_fixture f(epoc94);
    codeseg *calc = f.load_calc();
    ASSERT_NE(calc, nullptr);
    test::svc_machine &g = *f.guest;

    // With nothing queued the call answers -25, which is different from the 0 it gives when
    // entries are queued but already handed out.
    EXPECT_TRUE(f.list(epoc::library_detach, 4, -25).empty());
    const std::uint32_t handle = f.library_handle(calc);
    // The temporary array lives until the end of the full expression, so its pointer is valid for
    // as long as put runs.
    const std::uint32_t count = g.put(std::array<std::int32_t, 1>{8}.data(), 4);
    const std::uint32_t array = g.alloc(32);
    ASSERT_EQ(g.call(epoc::library_attach, handle, count, array), 0u);
    ASSERT_EQ(g.get<std::int32_t>(count), 1);
    EXPECT_EQ(g.get<std::uint32_t>(array), calc->get_entry_point(g.pr));
    // A second attach of the same library object lists nothing.
    const std::uint32_t again = g.put(std::array<std::int32_t, 1>{8}.data(), 4);
    ASSERT_EQ(g.call(epoc::library_attach, handle, again, array), 0u);
    EXPECT_EQ(g.get<std::int32_t>(again), 0);
    // Closing the handle is what queues the entry point for the detach calls below.
    g.kern()->close_handle(handle);

    // The entry is handed out once but stays queued: the next call answers 0 with an empty list.
    // Only library_detached empties the queue, after which the answer is -25 again and the segment
    // is no longer attached.
    EXPECT_EQ(f.list(epoc::library_detach, 1), std::vector<std::uint32_t>{calc->get_entry_point(g.pr)});
    EXPECT_TRUE(f.list(epoc::library_detach, 1, 0).empty()) << "the queue still holds the entry";
    EXPECT_EQ(g.call(epoc::library_detached), 0u);
    EXPECT_TRUE(f.list(epoc::library_detach, 1, -25).empty());
    EXPECT_EQ(calc->attach_state(g.pr), attach_state_none);
}

TEST(library_calls, eka1_attach_reads_the_list_address_from_a_word) {
    library_fixture f(epoc6);
    codeseg *calc = f.load_calc();
    ASSERT_NE(calc, nullptr);
    test::svc_machine &g = *f.guest;
    // A readable guest word that holds 0. On this version the third argument is the address of a
    // word with the list's address, so the call can read the word but gets a null list from it.
    const std::uint32_t zero_word = g.put(std::array<std::uint32_t, 1>{0}.data(), 4);

    test::captured_log log;
    const std::uint32_t first = f.library_handle(calc);
    const std::uint32_t count = g.put(std::array<std::int32_t, 1>{4}.data(), 4);
    EXPECT_EQ(static_cast<std::int32_t>(g.call(epoc::library_attach, first, count, zero_word)), -6);
    EXPECT_EQ(g.get<std::int32_t>(count), 1) << "the count is written before the list is checked";
    // The log names the address of the word that was passed, not the 0 found in it.
    EXPECT_EQ(log.count("Entry point list for libraries has invalid address = 0x" +
        fmt::format("{:X}", zero_word)), 1);

    // The refused call has already written its count, so the good case starts on a new machine
    // with a library that was not touched.
    library_fixture h(epoc6);
    codeseg *calc2 = h.load_calc();
    test::svc_machine &g2 = *h.guest;
    const std::uint32_t array2 = g2.alloc(16);
    // The word holds the array's address, and the entry point must end up in the array itself, not
    // in this word.
    const std::uint32_t indirect2 = g2.put(&array2, 4);
    const std::uint32_t count2 = g2.put(std::array<std::int32_t, 1>{4}.data(), 4);
    ASSERT_EQ(g2.call(epoc::library_attach, h.library_handle(calc2), count2, indirect2), 0u);
    EXPECT_EQ(g2.get<std::uint32_t>(array2), calc2->get_entry_point(g2.pr));
    EXPECT_EQ(calc2->attach_state(g2.pr), attach_state_initialised) << "EKA1 marks the library attached";
}

TEST(library_calls, the_dll_lock_admits_one_thread_of_the_process_at_a_time) {
    library_fixture f(epoc94);
    codeseg *exe = f.load_graph();
    ASSERT_NE(exe, nullptr);
    f.run_as_process(exe);
    test::svc_machine &g = *f.guest;
    ASSERT_NE(g.pr->get_dll_lock(), nullptr);
    thread *second = g.machine.make_thread(g.pr, "second", 500);
    // The lock counts its holds: two waits by the same thread need two releases before another
    // thread can get it.
    EXPECT_EQ(g.call(epoc::wait_dll_lock), 0u);
    EXPECT_EQ(g.call(epoc::wait_dll_lock), 0u) << "the holder may take it again";
    ASSERT_TRUE(g.machine.become(second));
    // The call's result is 0 here as well, so it doesn't show that the thread has to wait; only
    // the thread's state does.
    EXPECT_EQ(g.call(epoc::wait_dll_lock), 0u);
    EXPECT_EQ(second->current_state(), thread_state::wait_mutex);

    // The holder has to be current again, as the releases act for the calling thread.
    ASSERT_TRUE(g.machine.become(g.thr));
    EXPECT_EQ(g.call(epoc::release_dll_lock), 0u);
    EXPECT_EQ(second->current_state(), thread_state::wait_mutex) << "one hold is left";
    EXPECT_EQ(g.call(epoc::release_dll_lock), 0u);
    // The last release passes the lock straight to the waiting thread, which becomes the holder
    // without calling again.
    EXPECT_EQ(g.pr->get_dll_lock()->get_holder(), second);
}
