// Graphs of DLLs through the library manager and the code segments: a DLL named by a thousand
// import blocks is read once, and not again once loaded; attaching a lattice visits each import
// once; and seeded random graphs load, attach, initialise, share code and detach as a model of
// their own says.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "common/cvt.h"
#include "kernel/codeseg.h"
#include "kernel/error_codes.h"
#include "kernel/lib_manager.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "support/bytes_read.h"
#include "support/import_graph.h"
#include "support/kernel_machine.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;

namespace {

namespace fs = std::filesystem;

// C: is a folder of the test's, its \sys\bin the folder images are written to.
struct graph_drive {
    test::kernel_machine machine;
    test::scratch_dir dir{"import-graph"};
    io_system io;
    std::unique_ptr<hle::lib_manager> lib;
    fs::path bin = dir.path / "sys" / "bin";

    graph_drive() {
        fs::create_directories(bin);
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        io.mount_host_dir(drive_c, drive_media::physical, 0, dir.path.string() + "/");
        lib = std::make_unique<hle::lib_manager>(machine.kern.get(), &io, machine.memory.get());
    }
    std::size_t codesegs() { return machine.kern->objects_of(kernel::object_type::codeseg).size(); }
};

}  // namespace

// An executable whose 1,000 import blocks each spell one DLL's name for themselves (cased and
// decorated in turns) loads it once: its file is read once for the load, and a second executable
// of the same blocks, loaded after it, reads no more of it than its signature. The blocks'
// imports all go to the one segment.
TEST(import_graph, a_dll_named_by_a_thousand_blocks_is_read_once_per_load) {
    graph_drive d;
    test::graph_image wide;
    wide.padding_words = 256 * 1024;   // a DLL of 1 MiB
    test::write_graph_file(d.bin / "wide.dll", wide);
    test::graph_image blocks;
    blocks.exe = true;
    const char *spellings[] = {"wide.dll", "WIDE.DLL", "wide{000a0000}.dll", "Wide[10203050].dll"};
    for (int i = 0; i < 1000; i++) {
        blocks.imports.push_back(spellings[i % 4]);
    }
    test::write_graph_file(d.bin / "first.exe", blocks);
    test::write_graph_file(d.bin / "second.exe", blocks);
    const std::uint64_t dll_size = fs::file_size(d.bin / "wide.dll");
    const std::uint64_t exe_size = fs::file_size(d.bin / "first.exe");

    std::uint64_t before = test::process_bytes_read();
    kernel::codeseg *first = d.lib->load(common::guest_path(u"first.exe"));
    ASSERT_NE(first, nullptr);
    EXPECT_LT(test::process_bytes_read() - before, dll_size + exe_size + (64 << 10));
    ASSERT_EQ(first->get_dependencies().size(), 1u);
    EXPECT_EQ(first->get_dependencies()[0].import_list.size(), 1000u);

    before = test::process_bytes_read();
    kernel::codeseg *second = d.lib->load(common::guest_path(u"second.exe"));
    ASSERT_NE(second, nullptr);
    EXPECT_LT(test::process_bytes_read() - before, exe_size + (64 << 10));
    EXPECT_EQ(second->get_dependencies()[0].dependency, first->get_dependencies()[0].dependency);
    EXPECT_EQ(d.codesegs(), 3u);
}

namespace {

// A segment that counts the attach walk's calls that reach it and the unmarking calls.
class counting_codeseg : public kernel::codeseg {
public:
    counting_codeseg(kernel_system *kern, const std::string &name, kernel::codeseg_create_info &&info,
        std::uint64_t &attaches, std::uint64_t &unmarks)
        : codeseg(kern, name, std::move(info))
        , attaches(attaches)
        , unmarks(unmarks) {}
    bool attach(kernel::process *pr, bool force) override {
        attaches++;
        return codeseg::attach(pr, force);
    }
    void unmark() override {
        unmarks++;
        codeseg::unmark();
    }

private:
    std::uint64_t &attaches;
    std::uint64_t &unmarks;
};

}  // namespace

// 24 levels of 16 segments, each importing every segment of the level below, the top level
// imported by an executable: a first attach to a process reaches each segment once per import
// of it and clears each mark once (every first attach once walked the whole graph below it, and
// cleared marks below it that led the walk there again); every segment then counts one use and
// reports its entry point once, after those it imports.
TEST(import_graph, attaching_a_lattice_visits_each_import_once) {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    kernel::process *pr = machine.make_process("lattice");
    constexpr std::uint32_t levels = 24;
    constexpr std::uint32_t width = 16;
    std::uint64_t attaches = 0;
    std::uint64_t unmarks = 0;
    const std::vector<std::uint8_t> code(64, 0);
    const auto make = [&](const std::string &name, std::uint32_t uid1) {
        kernel::codeseg_create_info info;
        info.uids[0] = uid1;
        info.code_base = 0x8000;
        info.code_size = static_cast<std::uint32_t>(code.size());
        info.text_size = info.code_size;
        info.code_pointer = code.data();
        return kern.create<counting_codeseg>(name, std::move(info), attaches, unmarks);
    };
    std::vector<std::vector<kernel::codeseg *>> lattice(levels);
    for (std::uint32_t level = levels; level-- > 0;) {
        for (std::uint32_t i = 0; i < width; i++) {
            kernel::codeseg *seg = make(test::lattice_name(level, i), 0x10000079);
            if (level + 1 < levels) {
                for (kernel::codeseg *below : lattice[level + 1]) {
                    seg->add_dependency({below, {}});
                }
            }
            lattice[level].push_back(seg);
        }
    }
    kernel::codeseg *exe = make("lattice.exe", 0x1000007A);
    for (kernel::codeseg *top : lattice[0]) {
        exe->add_dependency({top, {}});
    }
    const std::uint64_t edges = width + std::uint64_t{width} * width * (levels - 1);
    const std::uint64_t segments = std::uint64_t{levels} * width + 1;

    ASSERT_TRUE(exe->attach(pr, false));
    EXPECT_EQ(attaches, 1 + edges);
    EXPECT_LE(unmarks, segments);
    for (const auto &level : lattice) {
        for (kernel::codeseg *seg : level) {
            ASSERT_EQ(seg->get_attach_list().size(), 1u);
            EXPECT_EQ(seg->get_attach_list()[0]->attach_count, 1);
            EXPECT_FALSE(seg->is_marked());
            EXPECT_TRUE(seg->get_shared_code_chunk() != nullptr);
        }
    }
    std::vector<std::uint32_t> points;
    exe->get_entry_points(pr, points, true, true);
    exe->unmark();
    ASSERT_EQ(points.size(), segments);
    std::map<std::uint32_t, std::size_t> order;
    for (std::size_t i = 0; i < points.size(); i++) {
        order[points[i]] = i;
    }
    for (std::uint32_t level = 0; level + 1 < levels; level++) {
        EXPECT_GT(order[lattice[level][0]->get_entry_point(pr)], order[lattice[level + 1][width - 1]->get_entry_point(pr)]);
    }

    // A second walk over the attached graph counts one more use of each segment, visiting as
    // the first did.
    attaches = 0;
    EXPECT_FALSE(exe->attach(pr, false));
    EXPECT_EQ(attaches, 1 + edges);
    EXPECT_EQ(lattice[levels - 1][0]->get_attach_list()[0]->attach_count, 2);
}

namespace {

// A graph of DLLs as the model holds it: each imports others by index (the count itself for a
// DLL no drive holds) and has data or not.
struct model_dll {
    std::vector<std::uint32_t> imports;
    bool data = false;
};

// The segment of the name, found by a walk of them all.
kernel::codeseg *segment_named(kernel_system &kern, const std::string &name) {
    for (const auto &object : kern.objects_of(kernel::object_type::codeseg)) {
        if (object->object_name() == name) {
            return static_cast<kernel::codeseg *>(object.get());
        }
    }
    return nullptr;
}

// The name of a DLL as a block spells it: cased and decorated at random.
std::string spelled(std::uint32_t index, std::uint32_t count, std::mt19937 &rng) {
    std::string name = index == count ? "absent" : "g" + std::to_string(index);
    if (rng() % 2) {
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    }
    const std::uint32_t decoration = rng() % 3;
    return name + (decoration == 0 ? ".dll" : decoration == 1 ? "{000a0000}.dll" : "[10203050].dll");
}

}  // namespace

// Seeded random graphs of up to 40 DLLs (cycles, DLLs imported many times under other spellings,
// DLLs no drive holds, DLLs with data) loaded from random roots, attached to two processes,
// initialised and detached, against the model above: a load fails, making nothing, exactly when
// the root reaches a DLL no drive holds, and otherwise makes the segments of what it reaches that
// were not loaded, reading each file at most once; each attach counts one use of every segment
// the root reaches; entry points are each reported once, a segment's after those of the
// segments it imports that do not import it back; code is shared exactly when nothing reached
// has data; each import slot holds the address of the export it names; a detach takes one use
// from each, and what reaches none leaves the process.
TEST(import_graph, random_graphs_load_attach_and_detach_as_the_model_says) {
    for (const std::uint32_t seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        graph_drive d;
        const std::uint32_t count = 10 + rng() % 31;
        std::vector<model_dll> dlls(count);
        std::vector<std::vector<std::string>> spellings(count);
        for (std::uint32_t i = 0; i < count; i++) {
            test::graph_image spec;
            const std::uint32_t imports = rng() % 6;
            for (std::uint32_t k = 0; k < imports; k++) {
                // Mostly DLLs of a higher index, so that roots reach more than themselves; now and
                // then any, cycles among them, and rarely one no drive holds.
                const std::uint32_t pick = rng() % 20;
                const std::uint32_t to = pick == 0 ? count : pick < 4 ? rng() % count : i + 1 + rng() % (count - i);
                const std::uint32_t target = std::min(to, count);
                dlls[i].imports.push_back(target);
                spec.imports.push_back(spelled(target, count, rng));
            }
            dlls[i].data = rng() % 4 == 0;
            spec.data_size = dlls[i].data ? 16 : 0;
            test::write_graph_file(d.bin / ("g" + std::to_string(i) + ".dll"), spec);
            spellings[i] = spec.imports;
        }

        std::map<std::uint32_t, kernel::codeseg *> loaded;
        kernel::process *processes[2] = {d.machine.make_process("p0"), d.machine.make_process("p1")};
        std::map<std::pair<int, std::uint32_t>, std::int32_t> uses;
        std::set<std::pair<int, std::uint32_t>> reported;
        std::vector<std::pair<int, std::uint32_t>> attached_roots;
        for (int step = 0; step < 24; step++) {
            SCOPED_TRACE(step);
            const std::uint32_t root = rng() % count;
            bool missing = false;
            const std::set<std::uint32_t> reach = test::reach_of(dlls, root, missing);
            const std::size_t before = d.codesegs();
            std::uint64_t fresh_bytes = 0;
            std::set<std::uint32_t> fresh;
            for (const std::uint32_t at : reach) {
                if (!loaded.count(at)) {
                    fresh.insert(at);
                    fresh_bytes += fs::file_size(d.bin / ("g" + std::to_string(at) + ".dll"));
                }
            }
            const std::uint64_t read_before = test::process_bytes_read();
            kernel::codeseg *seg = d.lib->load(common::guest_path(common::utf8_to_ucs2("g" + std::to_string(root) + ".dll")));
            // Each file of what is reached is read once, a signature of each loaded one at most.
            EXPECT_LE(test::process_bytes_read() - read_before, 2 * fresh_bytes + (reach.size() + 1) * 8192);
            if (missing) {
                EXPECT_EQ(seg, nullptr);
                EXPECT_EQ(d.lib->load_failure(), epoc::error_not_found);
                EXPECT_EQ(d.codesegs(), before);
                continue;
            }
            ASSERT_NE(seg, nullptr);
            EXPECT_EQ(d.codesegs(), before + fresh.size());
            loaded[root] = seg;
            for (const std::uint32_t at : reach) {
                if (!loaded.count(at)) {
                    loaded[at] = segment_named(*d.machine.kern, "g" + std::to_string(at) + ".dll");
                }
                ASSERT_NE(loaded[at], nullptr);
                std::set<kernel::codeseg *> deps;
                for (const std::uint32_t to : dlls[at].imports) {
                    deps.insert(segment_named(*d.machine.kern, "g" + std::to_string(to) + ".dll"));
                }
                std::set<kernel::codeseg *> held;
                for (const kernel::codeseg_dependency_info &dep : loaded[at]->get_dependencies()) {
                    held.insert(dep.dependency);
                }
                EXPECT_EQ(held, deps) << at;
            }

            const int p = static_cast<int>(rng() % 2);
            kernel::process *pr = processes[p];
            seg->attach(pr, false);
            attached_roots.emplace_back(p, root);
            for (const std::uint32_t at : reach) {
                uses[{p, at}]++;
                EXPECT_EQ(loaded[at]->attach_state(pr), kernel::attach_state_attached);
                EXPECT_FALSE(loaded[at]->is_marked());
                bool reaches_missing = false;
                const std::set<std::uint32_t> below = test::reach_of(dlls, at, reaches_missing);
                const bool shares = std::none_of(below.begin(), below.end(), [&](std::uint32_t b) { return dlls[b].data; });
                EXPECT_EQ((loaded[at]->get_shared_code_chunk() != nullptr), shares) << at;
                for (const auto &entry : loaded[at]->get_attach_list()) {
                    if (entry->pr == pr) {
                        EXPECT_EQ(entry->attach_count, (uses[{p, at}])) << at;
                    }
                }
                for (std::size_t block = 0; block < dlls[at].imports.size(); block++) {
                    std::uint32_t word = 0;
                    pr->get_memory().read_value(loaded[at]->get_code_run_addr(pr) + 8 + 4 * static_cast<std::uint32_t>(block), word);
                    EXPECT_EQ(word, loaded[dlls[at].imports[block]]->lookup(pr, 1)) << at << " block " << block;
                }
            }

            std::vector<std::uint32_t> points;
            seg->unmark();
            seg->get_entry_points(pr, points, true, true);
            seg->unmark();
            std::map<std::uint32_t, std::size_t> position;
            std::set<std::uint32_t> expected;
            for (const std::uint32_t at : reach) {
                if (reported.insert({p, at}).second) {
                    expected.insert(at);
                }
            }
            ASSERT_EQ(points.size(), expected.size());
            for (std::size_t i = 0; i < points.size(); i++) {
                for (const std::uint32_t at : expected) {
                    if (loaded[at]->get_entry_point(pr) == points[i]) {
                        position[at] = i;
                    }
                }
            }
            ASSERT_EQ(position.size(), expected.size());
            for (const std::uint32_t at : expected) {
                for (const std::uint32_t to : dlls[at].imports) {
                    bool ignored = false;
                    if (position.count(to) && !test::reach_of(dlls, to, ignored).count(at)) {
                        EXPECT_LT(position[to], position[at]) << to << " before " << at;
                    }
                }
            }

            if (rng() % 3 == 0 && !attached_roots.empty()) {
                const auto [q, gone] = attached_roots[rng() % attached_roots.size()];
                kernel::process *holder = processes[q];
                kernel::thread *thr = d.machine.make_thread(holder);
                bool ignored = false;
                const std::set<std::uint32_t> dropping = test::reach_of(dlls, gone, ignored);
                loaded[gone]->queue_detach_for_thread(thr);
                loaded[gone]->unmark();
                for (const std::uint32_t at : dropping) {
                    uses[{q, at}]--;
                }
                thr->flush_detach_queue();
                for (const std::uint32_t at : dropping) {
                    const bool none = loaded[at]->attach_state(holder) == kernel::attach_state_none;
                    EXPECT_EQ(none, (uses[{q, at}] == 0)) << at;
                    if ((uses[{q, at}]) == 0) {
                        reported.erase({q, at});
                    }
                }
                attached_roots.erase(std::find(attached_roots.begin(), attached_roots.end(),
                    std::pair<int, std::uint32_t>{q, gone}));
            }
        }
    }
}
