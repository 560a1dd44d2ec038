// Code segments: E32 images written by the kit's writer load, relocate, attach
// and run on the recompiler through a minimal process, reporting what their
// DLLs computed through raw executive calls, against the same C code built for
// the host; data-free DLLs share one code chunk; then attach and detach rules,
// relocation types, export lookups, entry point walks, the code hash (against
// Python's xxhash) and the unload queue's budgets.

#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "../common/test_support.h"
#include "common/stream.h"
#include "kernel/codeseg.h"
#include "kernel/codeseg_unload_queue.h"
#include "kernel/lib_manager.h"
#include "loader/e32img.h"
#include "support/captured_log.h"
#include "support/guest_kernel.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

extern "C" {
int calc_add(int a, int b);
int calc_scale(int v);
int calc_sum_table(void);
extern int calc_counter;
int pure_mix(int a, int b);
}

namespace {

std::vector<std::uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loads images of the writer's folder with their imports, the way the library
// manager builds code segments from them; `renames` maps an import name to
// another file.
struct image_loader {
    kernel_system &kern;
    std::map<std::string, std::string> renames;
    std::map<std::string, codeseg *> loaded;

    codeseg *load(const std::string &name) {
        const auto renamed = renames.find(name);
        const std::string file = renamed == renames.end() ? name : renamed->second;
        if (auto it = loaded.find(file); it != loaded.end()) {
            return it->second;
        }
        const std::vector<std::uint8_t> bytes = read_file(std::string(ULMARO_E32_DIR) + "/" + file);
        common::ro_buf_stream stream(bytes.data(), bytes.size());
        std::optional<loader::e32img> img = loader::parse_e32img(&stream, true);
        if (!img) {
            ADD_FAILURE() << "not an E32 image: " << file;
            return nullptr;
        }
        const common::guest_path path(u"C:\\sys\\bin\\" + std::u16string(file.begin(), file.end()));
        auto *seg = kern.create<codeseg>(hle::codeseg_name_from_path(path), hle::e32_create_info(*img, path, 0));
        loaded[file] = seg;
        std::uint32_t slot = 0;
        for (std::size_t i = 0; i < img->import_section.imports.size(); i++) {
            const std::string_view name = img->import_name(img->import_section.imports[i]);
            codeseg *dep = load(hle::strip_import_decoration(std::string(name)));
            if (!dep) {
                return nullptr;
            }
            seg->add_dependency({dep, hle::e32_import_list(*img, i, slot)});
        }
        return seg;
    }
};

struct host_results {
    std::vector<std::uint32_t> calc;
    std::vector<std::uint32_t> pure;
};

// What the guest programs record, computed by the same C code on the host.
const host_results &host_model() {
    static const host_results results = [] {
        host_results r;
        const int seed = 7;
        const int a = calc_add(seed, 3);
        const int b = calc_scale(a);
        const int c = calc_add(b, -seed);
        for (int v : {a, b, c, calc_counter, calc_sum_table()}) {
            r.calc.push_back(static_cast<std::uint32_t>(v));
        }
        r.pure = {static_cast<std::uint32_t>(pure_mix(11, 4)), static_cast<std::uint32_t>(pure_mix(-3, 9))};
        return r;
    }();
    return results;
}

struct run_case {
    const char *exe;
    std::map<std::string, std::string> renames;
};

struct e32_run_test : ::testing::Test {
    test::guest_kernel guest{static_cast<std::int32_t>(arm::cpu_backend::dynarmic)};
    kernel_system &kern = *guest.machine.kern;
    image_loader images{kern, {}, {}};

    // A process running the executable, made ready at its entry point.
    process *start(codeseg *exe, const std::string &name) {
        process *pr = guest.machine.make_process(name);
        pr->attach_image(exe, 0x4000, 0x1000, 0x100000, 350);
        guest.machine.scheduler().make_ready(pr->primary_thread());
        return pr;
    }
};

}  // namespace

TEST_F(e32_run_test, an_executable_and_its_dll_run_in_two_processes_with_their_own_data) {
    host_model();
    for (const run_case &c : {run_case{"ks_report.exe", {}},
             run_case{"ks_report_eka1.exe", {{"ks_calc.dll", "ks_calc_eka1.dll"}}}}) {
        SCOPED_TRACE(c.exe);
        images.renames = c.renames;
        codeseg *exe = images.load(c.exe);
        ASSERT_NE(exe, nullptr);
        codeseg *dll = exe->get_dependencies().at(0).dependency;
        guest.calls->records.clear();
        process *first = start(exe, "first");
        start(exe, "second");
        // Both have data: every process has its own code and data chunks.
        for (codeseg *seg : {exe, dll}) {
            ASSERT_EQ(seg->get_attach_list().size(), 2u);
            const attached_info &one = *seg->get_attach_list()[0];
            const attached_info &two = *seg->get_attach_list()[1];
            EXPECT_NE(one.code_chunk, two.code_chunk);
            EXPECT_NE(one.data_chunk, two.data_chunk);
            EXPECT_NE(one.data_chunk, nullptr);
        }
        EXPECT_EQ(dll->get_shared_code_chunk(), nullptr);
        // The exported variable is rebased to each process's data chunk.
        EXPECT_EQ(dll->lookup(first, 3) - dll->get_data_run_addr(first), dll->get_export(3) - dll->get_data_base());
        ASSERT_TRUE(guest.run());
        std::vector<std::uint32_t> expected = host_model().calc;
        expected.insert(expected.end(), host_model().calc.begin(), host_model().calc.end());
        EXPECT_EQ(guest.calls->records, expected);
        // Both processes ended: their entries went at once, and the segments wait for unloading.
        EXPECT_TRUE(exe->get_attach_list().empty());
        EXPECT_TRUE(dll->get_attach_list().empty());
        EXPECT_TRUE(exe->unload_queue_link.linked());
        images.loaded.clear();
    }
}

TEST_F(e32_run_test, data_free_dlls_share_one_code_chunk_across_processes) {
    codeseg *exe = images.load("ks_pure_report.exe");
    ASSERT_NE(exe, nullptr);
    codeseg *pure = exe->get_dependencies().at(0).dependency;
    codeseg *mix = pure->get_dependencies().at(0).dependency;
    ASSERT_TRUE(pure->can_share_code());
    process *first = start(exe, "first");
    const std::uint32_t chunks_before = static_cast<std::uint32_t>(kern.objects_of(object_type::chunk).size());
    process *second = start(exe, "second");
    for (codeseg *seg : {exe, pure, mix}) {
        ASSERT_NE(seg->get_shared_code_chunk(), nullptr);
        EXPECT_EQ(seg->get_code_run_addr(first), seg->get_code_run_addr(second));
        EXPECT_EQ(seg->get_attach_list().size(), 2u);
    }
    // The second process got no code chunk of its own.
    std::uint32_t code_chunks = 0;
    for (std::size_t i = chunks_before; i < kern.objects_of(object_type::chunk).size(); i++) {
        const auto *c = static_cast<const chunk *>(kern.objects_of(object_type::chunk)[i].get());
        code_chunks += c->get_chunk_access() == chunk_access::code;
    }
    EXPECT_EQ(code_chunks, 0u);
    ASSERT_TRUE(guest.run());
    std::vector<std::uint32_t> expected = host_model().pure;
    expected.insert(expected.end(), host_model().pure.begin(), host_model().pure.end());
    EXPECT_EQ(guest.calls->records, expected);
}

namespace {

struct codeseg_test : ::testing::Test {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    process *pr = machine.make_process("one");

    static std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
        std::vector<std::uint8_t> out(values.size() * 4);
        std::size_t i = 0;
        for (std::uint32_t v : values) {
            std::memcpy(out.data() + 4 * i++, &v, 4);
        }
        return out;
    }

    // A segment linked at 0x8000 (code) and 0x400000 (data).
    codeseg *make(const std::string &name, std::vector<std::uint8_t> code, std::vector<std::uint8_t> data = {},
        std::uint32_t bss = 0, std::vector<std::uint32_t> exports = {}, std::vector<std::uint64_t> relocations = {},
        std::uint32_t uid1 = 0x10000079) {
        codeseg_create_info info;
        info.full_path = common::guest_path(u"C:\\sys\\bin\\x.dll");
        info.uids[0] = uid1;
        info.code_base = 0x8000;
        info.data_base = 0x400000;
        info.code_size = static_cast<std::uint32_t>(code.size());
        info.text_size = info.code_size;
        info.data_size = static_cast<std::uint32_t>(data.size());
        info.bss_size = bss;
        info.entry_point = 4;
        info.export_table = std::move(exports);
        info.relocations = std::move(relocations);
        info.code_pointer = code.data();
        info.data_pointer = data.data();
        return kern.create<codeseg>(name, std::move(info));
    }

    std::uint32_t code_word(codeseg *seg, process *p, std::uint32_t offset) {
        std::uint32_t v = 0;
        p->get_memory().read_value(seg->get_code_run_addr(p) + offset, v);
        return v;
    }
    std::uint32_t data_word(codeseg *seg, process *p, std::uint32_t offset) {
        std::uint32_t v = 0;
        p->get_memory().read_value(seg->get_data_run_addr(p) + offset, v);
        return v;
    }
};

}  // namespace

TEST_F(codeseg_test, relocations_of_every_type) {
    test::captured_log log;
    // Code words: code-relative, data-relative, inferred (in code), inferred at
    // code_base + code_size (so data), unknown type, and one word that would pass
    // the section's end. Data word 0: data-relative, applied in the data section.
    const std::uint32_t code_size = 0x18;
    codeseg *seg = make("reloc.dll", words({0x8010, 0x400008, 0x8004, 0x8000 + code_size, 0x1234, 0xAAAA}),
        words({0x400004, 0}), 8, {},
        {make_relocation(0, 0x1000, false), make_relocation(4, 0x2000, false), make_relocation(8, 0x3000, false),
            make_relocation(12, 0x3000, false), make_relocation(16, 0x4000, false), make_relocation(22, 0x1000, false),
            make_relocation(0, 0x0000, false), make_relocation(0, 0x2000, true), make_relocation(16, 0x1000, true),
            make_relocation(16, 0xF000, false), make_relocation(16, 0x4000, false)});
    ASSERT_TRUE(seg->attach(pr, false));
    const std::uint32_t code = seg->get_code_run_addr(pr);
    const std::uint32_t data = seg->get_data_run_addr(pr);
    ASSERT_NE(code, 0u);
    ASSERT_NE(data, 0u);
    EXPECT_EQ(code_word(seg, pr, 0), code + 0x10);
    EXPECT_EQ(code_word(seg, pr, 4), data + 8);
    EXPECT_EQ(code_word(seg, pr, 8), code + 4);
    EXPECT_EQ(code_word(seg, pr, 12), 0x8000 + code_size - 0x400000 + data);
    EXPECT_EQ(code_word(seg, pr, 16), 0x1234u);
    EXPECT_EQ(code_word(seg, pr, 20), 0xAAAAu);
    EXPECT_EQ(data_word(seg, pr, 0), data + 4);
    // Data offset 16 lies past data and BSS (16 bytes): skipped, the BSS stays zero.
    EXPECT_EQ(data_word(seg, pr, 12), 0u);
    // Said once for the pass, however many entries of unknown types the image holds.
    EXPECT_EQ(log.count("Unknown code relocation type 16384 (3 relocations of unknown types skipped)"), 1)
        << log.text();
}

TEST_F(codeseg_test, lookups_entry_points_and_walks) {
    // exe -> a -> b, exe -> other exe (never reported), a -> b again.
    codeseg *b = make("b.dll", words({0, 0}));
    codeseg *a = make("a.dll", words({0, 0}), words({1, 2}), 8, {0x8004, 0x400000, 0x400000 + 15, 0x400000 + 16});
    codeseg *inner_exe = make("inner.exe", words({0, 0}), {}, 0, {}, {}, 0x1000007A);
    codeseg *exe = make("app.exe", words({0, 0}), {}, 0, {}, {}, 0x1000007A);
    a->add_dependency({b, {}});
    exe->add_dependency({a, {}});
    exe->add_dependency({inner_exe, {}});
    exe->add_dependency({a, {make_import(0, 1)}});
    ASSERT_EQ(exe->get_dependencies().size(), 2u);
    EXPECT_EQ(exe->get_dependencies()[0].import_list.size(), 1u);
    ASSERT_TRUE(exe->attach(pr, false));
    exe->unmark();

    // Exports: code, the first and last byte of data and BSS, then one past them (code again).
    const std::uint32_t code = a->get_code_run_addr(pr);
    const std::uint32_t data = a->get_data_run_addr(pr);
    EXPECT_EQ(a->lookup(pr, 1), code + 4);
    EXPECT_EQ(a->lookup(pr, 2), data);
    EXPECT_EQ(a->lookup(pr, 3), data + 15);
    EXPECT_EQ(a->lookup(pr, 4), 0x400000 + 16 - 0x8000 + code);
    EXPECT_EQ(a->lookup(pr, 0), 0u);
    EXPECT_EQ(a->lookup(pr, 5), 0u);
    process *stranger = machine.make_process("stranger");
    EXPECT_EQ(a->lookup(stranger, 1), 0u);
    // A patched export is absolute for every process.
    a->set_export(1, 0xDEAD0001);
    a->set_export(9, 1);
    EXPECT_EQ(a->lookup(stranger, 1), 0xDEAD0001u);
    EXPECT_EQ(a->get_export(9), 0u);

    std::vector<std::uint32_t> points;
    exe->get_entry_points(pr, points, true, true);
    exe->unmark();
    EXPECT_EQ(points, (std::vector<std::uint32_t>{b->get_code_run_addr(pr) + 4, code + 4,
                          exe->get_code_run_addr(pr) + 4}));
    points.clear();
    exe->get_entry_points(pr, points, true, true);
    exe->unmark();
    EXPECT_TRUE(points.empty());
    // A segment whose own entry point is disabled still reports its dependencies.
    codeseg *c = make("c.dll", words({0, 0}));
    codeseg *d = make("d.dll", words({0, 0}));
    c->add_dependency({d, {}});
    c->set_entry_point_disabled();
    ASSERT_TRUE(c->attach(pr, false));
    c->unmark();
    points.clear();
    c->get_entry_points(pr, points, false, true);
    c->unmark();
    EXPECT_EQ(points, (std::vector<std::uint32_t>{d->get_code_run_addr(pr) + 4}));

    EXPECT_TRUE(exe->mark_initialised(pr));
    EXPECT_EQ(a->attach_state(pr), attach_state_initialised);
    EXPECT_EQ(b->attach_state(pr), attach_state_initialised);
    EXPECT_FALSE(exe->mark_initialised(stranger));
    EXPECT_EQ(a->attach_state(stranger), attach_state_none);
}

TEST_F(codeseg_test, attach_counts_forces_revives_and_detaches) {
    test::captured_log log;
    codeseg *dll = make("lib.dll", words({0, 0}), words({0x11}), 4, {0x8000});
    // The importer's slot at 0 names ordinal 1 with addend 2; those at 4 and 8 ordinals the DLL
    // lacks (logged once, with a count of the rest).
    codeseg *user = make("user.exe", words({0, 0, 0}), {}, 0, {}, {}, 0x1000007A);
    user->add_dependency({dll, {make_import(0, 0x00020001), make_import(4, 7), make_import(8, 9), make_import(8, 8),
                                   make_import(10, 1)}});

    EXPECT_FALSE(user->attach(nullptr, false));
    EXPECT_TRUE(user->attach(pr, false));
    user->unmark();
    EXPECT_EQ(code_word(user, pr, 0), dll->get_code_run_addr(pr) + 2);
    EXPECT_EQ(code_word(user, pr, 4), 0u);
    EXPECT_EQ(code_word(user, pr, 8), 0u);   // a slot past the code is skipped
    EXPECT_EQ(log.count("Invalid ordinal"), 1) << log.text();
    EXPECT_TRUE(log.has("Invalid ordinal 7 (of 1), requested from lib.dll by user.exe, patched at code+0x4"));
    EXPECT_EQ(log.count("2 more imports of lib.dll by user.exe name ordinals it does not export"), 1) << log.text();
    EXPECT_FALSE(user->attach(pr, false));
    user->unmark();
    ASSERT_EQ(user->get_attach_list().size(), 1u);
    EXPECT_EQ(user->get_attach_list()[0]->attach_count, 2);
    EXPECT_EQ(dll->get_attach_list()[0]->attach_count, 2);

    // Dropping every use of the DLL queues its entry on the thread; a new attach revives it with fresh data.
    thread *thr = machine.make_thread(pr);
    attached_info *entry = dll->get_attach_list()[0].get();
    for (int i = 0; i < 2; i++) {
        dll->queue_detach_for_thread(thr);
        dll->unmark();
    }
    EXPECT_EQ(entry->attach_count, 0);
    EXPECT_TRUE(entry->thread_link.linked());
    entry->flags = attach_flag_entry_reported;
    pr->get_memory().write_value(dll->get_data_run_addr(pr), 0x99u);
    pr->get_memory().write_value(dll->get_data_run_addr(pr) + 4, 0x77u);
    thr->flush_detach_queue();
    EXPECT_EQ(dll->attach_state(pr), attach_state_none);
    EXPECT_FALSE(dll->attach(pr, false));
    dll->unmark();
    EXPECT_EQ(dll->get_attach_list()[0].get(), entry);
    EXPECT_EQ(entry->attach_count, 1);
    EXPECT_EQ(entry->flags, 0u);
    EXPECT_EQ(data_word(dll, pr, 0), 0x11u);
    EXPECT_EQ(data_word(dll, pr, 4), 0u);
    EXPECT_EQ(dll->attach_state(pr), attach_state_attached);

    // Detach: a process without an entry, a marked segment, then at once.
    process *stranger = machine.make_process("stranger");
    EXPECT_FALSE(dll->detach(stranger, true));
    dll->attach(stranger, false);
    dll->unmark();
    ASSERT_EQ(dll->get_attach_list().size(), 2u);
    dll->queue_detach_for_thread(thr);   // leaves the mark set
    EXPECT_TRUE(dll->detach(pr, true));
    EXPECT_EQ(dll->get_attach_list().size(), 2u);
    dll->unmark();
    EXPECT_TRUE(dll->detach(stranger, true));
    EXPECT_TRUE(dll->detach(pr, true));
    EXPECT_TRUE(dll->get_attach_list().empty());
    // The last entry queued the segment; attaching again takes it out.
    EXPECT_TRUE(dll->unload_queue_link.linked());
    EXPECT_TRUE(dll->attach(pr, false));
    EXPECT_FALSE(dll->unload_queue_link.linked());

    // Forcing makes a second entry for a process that has one.
    codeseg *solo = make("solo.dll", words({0}));
    EXPECT_TRUE(solo->attach(pr, false));
    EXPECT_TRUE(solo->attach(pr, true));
    EXPECT_EQ(solo->get_attach_list().size(), 2u);
}

TEST_F(codeseg_test, bss_only_and_fixed_code) {
    codeseg *bss = make("bss.dll", words({0}), {}, 0x20);
    ASSERT_TRUE(bss->attach(pr, false));
    EXPECT_NE(bss->get_data_run_addr(pr), 0u);
    EXPECT_EQ(data_word(bss, pr, 0x1C), 0u);

    // Fixed code: a chunk of global memory stands in for the ROM.
    auto *rom = kern.create<chunk>(machine.memory.get(), nullptr, "rom", 0, 0x1000, 0x1000, 7, chunk_type::normal,
        chunk_access::code, chunk_named);
    const std::uint32_t at = rom->base(nullptr);
    codeseg *lib = make("lib.dll", words({0}), {}, 0, {0x9000});
    codeseg_create_info info;
    info.code_load_addr = at;
    info.code_base = at;
    info.code_size = 8;
    info.entry_point = at + 1;
    codeseg *xip = kern.create<codeseg>("xip.dll", std::move(info));
    xip->add_dependency({lib, {make_import(4, 1)}});
    EXPECT_EQ(xip->get_entry_point(nullptr), at + 1);
    EXPECT_EQ(kern.find_codeseg_by_entry_point(at + 1), xip);
    EXPECT_EQ(xip->unload_size(), 0u);
    std::memcpy(rom->host_base(), "\x01\x02\x03\x04", 4);
    ASSERT_TRUE(xip->attach(pr, false));
    xip->unmark();
    EXPECT_EQ(xip->get_code_run_addr(pr), at);
    std::uint32_t slot = 0;
    std::memcpy(&slot, rom->host_base() + 4, 4);
    EXPECT_EQ(slot, 0u);   // not linked without force
    ASSERT_TRUE(xip->attach(nullptr, true));
    xip->unmark();
    std::memcpy(&slot, rom->host_base() + 4, 4);
    EXPECT_EQ(slot, 0u);   // the DLL has no entry for no process: the slot gets the addend alone
    lib->attach(nullptr, true);
    lib->unmark();
    ASSERT_TRUE(xip->attach(nullptr, true));
    xip->unmark();
    std::memcpy(&slot, rom->host_base() + 4, 4);
    EXPECT_EQ(slot, lib->get_code_run_addr(nullptr) + 0x1000);
}

TEST_F(codeseg_test, code_hash_is_xxh32_with_the_segments_seed) {
    const std::vector<std::uint8_t> code = read_file(std::string(ULMARO_E32_DIR) + "/ks_calc.dll");
    codeseg *seg = make("hash.dll", code);
    test::scratch_dir dir("codeseg-hash");
    const std::string file = dir / "code.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(code.data()), code.size());
    int status = 0;
    const std::string out = test::run_command(std::string(ULMARO_SYSTEM_PYTHON) +
        " -c \"import sys, xxhash; print(xxhash.xxh32(open(sys.argv[1], 'rb').read(), seed=0x5B001101).intdigest())\" " +
        file, &status);
    if (status != 0) {
        GTEST_SKIP() << "Python's xxhash is missing (python3-xxhash)";
    }
    EXPECT_EQ(seg->get_code_hash(), std::stoul(out));
    EXPECT_EQ(seg->get_code_hash(), std::stoul(out));
    // The reference vector of the xxHash test suite: the empty input with seed 0x9E3779B1 is 0x36B78AE7.
    EXPECT_EQ(XXH32(nullptr, 0, 0x9E3779B1), 0x36B78AE7u);
}

TEST_F(codeseg_test, the_unload_queue_keeps_to_its_budgets) {
    codeseg_unload_queue &queue = *kern.get_codeseg_unload_queue();
    // Fixed code counts only its BSS.
    const auto fixed = [&](std::uint32_t bss) {
        codeseg_create_info info;
        info.code_load_addr = 0x80000000;
        info.code_size = 0x1000;
        info.bss_size = bss;
        return kern.create<codeseg>("fixed", std::move(info));
    };
    codeseg *big = fixed(0x7FFFFF - 10);
    codeseg *fits = fixed(10);
    codeseg *over = fixed(1);
    queue.queue_codeseg(big);
    queue.queue_codeseg(big);
    EXPECT_EQ(queue.item_count(), 1u);
    queue.queue_codeseg(fits);
    EXPECT_EQ(queue.total_size(), 0x7FFFFFu);
    EXPECT_EQ(queue.item_count(), 2u);
    const std::uint64_t before = kern.objects_of(object_type::codeseg).size();
    queue.queue_codeseg(over);   // one byte past the budget: the others go first
    EXPECT_EQ(queue.item_count(), 1u);
    EXPECT_EQ(queue.total_size(), 1u);
    EXPECT_EQ(kern.objects_of(object_type::codeseg).size(), before - 2);
    queue.remove_codeseg(over);
    EXPECT_EQ(queue.item_count(), 0u);
    codeseg *idle = fixed(0);
    idle->add_ref();
    queue.remove_codeseg(idle);
    EXPECT_EQ(idle->get_access_count(), 1);

    // 1022 queued take one more; at 1023 the next one flushes first and stays alone.
    std::vector<codeseg *> many;
    for (int i = 0; i < 1024; i++) {
        many.push_back(fixed(0));
    }
    for (int i = 0; i < 1023; i++) {
        queue.queue_codeseg(many[i]);
    }
    EXPECT_EQ(queue.item_count(), 1023u);
    queue.queue_codeseg(many[1023]);
    EXPECT_EQ(queue.item_count(), 1u);
    EXPECT_TRUE(many[1023]->unload_queue_link.linked());

    // A flush detaches queued entries before releasing segments, so a segment
    // whose last entry that detach removes goes in the same flush.
    queue.flush();
    codeseg *seg = make("entry.dll", words({0}), words({1}));
    ASSERT_TRUE(seg->attach(pr, false));
    const std::uint64_t count_before = kern.objects_of(object_type::codeseg).size();
    seg->detach(pr, false);
    EXPECT_EQ(queue.item_count(), 1u);
    EXPECT_EQ(queue.total_size(), 8u);
    queue.flush();
    EXPECT_EQ(queue.item_count(), 0u);
    EXPECT_EQ(kern.objects_of(object_type::codeseg).size(), count_before - 1);
}

// Data and BSS that add up past 4 GiB (0x10 + 0xFFFFFFF1 is 4 KiB in 32 bits), or that the
// memory model cannot place, are refused: no chunk too small for them is made and cleared.
TEST_F(codeseg_test, data_and_bss_beyond_the_address_space_are_refused) {
    for (const std::uint32_t bss : {0xFFFFFFF1u, 0xF0000000u}) {
        SCOPED_TRACE(bss);
        test::captured_log log;
        codeseg *huge = make("huge.dll", words({0}), std::vector<std::uint8_t>(16, 0xAB), bss);
        EXPECT_FALSE(huge->attach(pr, false));
        huge->unmark();
        EXPECT_EQ(huge->get_data_run_addr(pr), 0u);
        EXPECT_EQ(huge->attach_state(pr), attach_state_none);
        EXPECT_GE(log.count("huge.dll"), 1) << log.text();
    }
    // The image itself (make_e32.py) is refused by the reader before any segment is made.
    const std::vector<std::uint8_t> file = read_file(std::string(ULMARO_TEST_E32_DIR) + "/huge_bss.dll");
    common::ro_buf_stream stream(file.data(), file.size());
    EXPECT_FALSE(loader::parse_e32img(&stream, true));
}

// A process whose image cannot be mapped, whose image imports one that cannot be, or whose
// stack cannot be had is not made: the attach answers no memory, maps nothing of the image and
// leaves no thread to run; the process's end gives back what was mapped.
TEST_F(codeseg_test, a_process_whose_image_or_stack_cannot_be_had_is_refused) {
    test::captured_log log;
    codeseg *huge = make("huge.dll", words({0}), {}, 0xFFFFFFFF, {0x8000});
    codeseg *app = make("app.exe", words({0, 1}), {}, 0, {}, {}, 0x1000007A);
    app->add_dependency({huge, {make_import(4, 1)}});
    codeseg *sound = make("sound.exe", words({0}), {}, 0, {}, {}, 0x1000007A);
    const struct {
        codeseg *image;
        std::uint32_t stack;
    } cases[] = {{huge, 0x2000}, {app, 0x2000}, {sound, 0x7FFFF000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.image->object_name());
        process *made = machine.make_process("made");
        EXPECT_EQ(made->attach_image(c.image, c.stack, 0x1000, 0x100000, 350), epoc::error_no_memory);
        EXPECT_EQ(made->primary_thread(), nullptr);
        EXPECT_FALSE(made->run());
        EXPECT_EQ(huge->attach_state(made), attach_state_none);
        EXPECT_EQ(app->attach_state(made), attach_state_none);
        kern.destroy(made);
        EXPECT_TRUE(sound->get_attach_list().empty());
    }
    EXPECT_EQ(log.count("app.exe is not attached: its import huge.dll could not be"), 1);
    process *fine = machine.make_process("fine");
    EXPECT_EQ(fine->attach_image(sound, 0x2000, 0x1000, 0x100000, 350), 0);
    EXPECT_NE(fine->primary_thread(), nullptr);
    EXPECT_EQ(fine->attach_image(sound, 0x2000, 0x1000, 0x100000, 350), epoc::error_already_exists);
}
