// Graphs of DLLs that import each other, as a package can put them on a drive: chains past the
// loader's bound, cycles, fan-outs, lattices, imports of DLLs no drive holds and DLLs whose data
// and BSS cannot be mapped. The input's first byte picks the graph's shape (modulo 3):
// 0, a listed graph: a 16-bit count of DLLs (1 to 256), the DLL loaded first, then per DLL a byte
//    (bits 0-1: how many imports; bit 2: data and BSS past 4 GiB; bits 3-4: how its importers
//    spell its name) followed by one 16-bit target per import (the count itself names a DLL no
//    drive holds);
// 1, a lattice: a byte of levels (1 to 160) and one of width (1 to 16), each DLL importing every
//    DLL of the level below, then a byte whose bit 0 has the last level import a DLL no drive
//    holds and bit 1 gives the last level's first DLL data past 4 GiB;
// 2, a tournament: a byte of DLLs (1 to 64), each importing every later one, and a byte whose
//    bit 0 has the last import the first.
// The library manager loads the first DLL, then DLL 0: a load makes its segments or none of them,
// answers not found or no memory when it fails, reads no file of what it reaches more than once,
// and every segment it keeps is no deeper than the bound, each one deeper than what it imports
// unless the two import each other. A loaded DLL attaches to a process: the walk leaves no mark,
// counts one use of each segment the DLL reaches, and reports each entry point once; then it
// detaches. Every input starts on a fresh machine.

#include "kernel/codeseg.h"
#include "kernel/error_codes.h"
#include "kernel/lib_manager.h"
#include "support/bytes_read.h"
#include "support/import_graph.h"
#include "support/kernel_machine.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"
#include "fuzz_support.h"

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace ulmaro;

namespace {

constexpr std::uint32_t max_dlls = 256;

struct input_reader {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;

    std::uint32_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t half() {
        const std::uint32_t low = byte();
        return low | (byte() << 8);
    }
};

// One DLL of the graph: what it imports (by index; the count itself is a DLL no drive holds),
// whether its data and BSS pass 4 GiB, and how its importers spell its name.
struct graph_dll {
    std::vector<std::uint32_t> imports;
    bool huge_data = false;
    std::uint32_t spelling = 0;
};

std::string dll_name(std::uint32_t index, std::uint32_t count) {
    return index == count ? std::string("absent.dll") : "f" + std::to_string(index) + ".dll";
}

std::string spelled_name(const std::vector<graph_dll> &graph, std::uint32_t index) {
    const auto count = static_cast<std::uint32_t>(graph.size());
    std::string name = dll_name(index, count);
    switch (index == count ? 0 : graph[index].spelling) {
    case 1:
        for (char &c : name) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return name;
    case 2: return name.substr(0, name.size() - 4) + "{000a0000}.dll";
    case 3: return name.substr(0, name.size() - 4) + "[10203050].dll";
    default: return name;
    }
}

std::vector<graph_dll> read_graph(input_reader &in, std::uint32_t &first) {
    std::vector<graph_dll> graph;
    first = 0;
    switch (in.byte() % 3) {
    case 0: {
        const std::uint32_t count = 1 + in.half() % max_dlls;
        first = in.half() % count;
        graph.resize(count);
        for (graph_dll &dll : graph) {
            const std::uint32_t shape = in.byte();
            for (std::uint32_t k = 0; k < (shape & 3); k++) {
                dll.imports.push_back(in.half() % (count + 1));
            }
            dll.huge_data = (shape & 4) != 0;
            dll.spelling = (shape >> 3) & 3;
        }
        break;
    }
    case 1: {
        const std::uint32_t levels = 1 + in.byte() % 160;
        const std::uint32_t width = 1 + in.byte() % 16;
        const std::uint32_t ends = in.byte();
        graph.resize(levels * width);
        for (std::uint32_t level = 0; level < levels; level++) {
            for (std::uint32_t i = 0; i < width; i++) {
                graph_dll &dll = graph[level * width + i];
                dll.spelling = (level + i) % 4;
                if (level + 1 < levels) {
                    for (std::uint32_t k = 0; k < width; k++) {
                        dll.imports.push_back((level + 1) * width + k);
                    }
                } else if (ends & 1) {
                    dll.imports.push_back(levels * width);
                }
            }
        }
        graph[(levels - 1) * width].huge_data = (ends & 2) != 0;
        break;
    }
    default: {
        const std::uint32_t count = 1 + in.byte() % 64;
        const std::uint32_t ends = in.byte();
        graph.resize(count);
        for (std::uint32_t i = 0; i < count; i++) {
            graph[i].spelling = i % 4;
            for (std::uint32_t k = i + 1; k < count; k++) {
                graph[i].imports.push_back(k);
            }
        }
        if (ends & 1) {
            graph.back().imports.push_back(0);
        }
        break;
    }
    }
    return graph;
}

// A DLL of the graph; with huge_data, 16 bytes of data and a BSS that pass 4 GiB together.
std::vector<std::uint8_t> dll_image(const std::vector<std::string> &imports, bool huge_data) {
    return test::write_graph_image({imports, huge_data ? 16u : 0u, huge_data ? 0xFFFFFFF1u : 0u, false});
}

// Whether `to` reaches `from` through dependencies.
bool reaches(kernel::codeseg *from, kernel::codeseg *to) {
    std::unordered_set<kernel::codeseg *> seen{from};
    std::vector<kernel::codeseg *> pending{from};
    while (!pending.empty()) {
        kernel::codeseg *at = pending.back();
        pending.pop_back();
        for (const kernel::codeseg_dependency_info &dep : at->get_dependencies()) {
            if (dep.dependency == to) {
                return true;
            }
            if (seen.insert(dep.dependency).second) {
                pending.push_back(dep.dependency);
            }
        }
    }
    return false;
}

// Every segment is settled, within the bound, and deeper than what it imports unless that one
// imports it back.
void check_depths(kernel_system &kern) {
    for (const auto &object : kern.objects_of(kernel::object_type::codeseg)) {
        auto *seg = static_cast<kernel::codeseg *>(object.get());
        fuzz::require(!seg->is_pending_load(), "no segment stays pending after a load");
        const std::uint32_t depth = seg->get_dependency_depth();
        fuzz::require(depth >= 1 && depth <= kernel::max_dependency_depth, "a segment's depth lies within the bound");
        for (const kernel::codeseg_dependency_info &dep : seg->get_dependencies()) {
            const std::uint32_t below = dep.dependency->get_dependency_depth();
            if (below < depth) {
                continue;
            }
            fuzz::require(below == depth && reaches(dep.dependency, seg),
                "a segment is deeper than what it imports, or the two import each other");
        }
    }
}

// The segments of the graph by index, found by a walk of every segment.
std::vector<kernel::codeseg *> segments_of(kernel_system &kern, const std::vector<graph_dll> &graph) {
    std::unordered_map<std::string, kernel::codeseg *> by_name;
    for (const auto &object : kern.objects_of(kernel::object_type::codeseg)) {
        by_name.emplace(object->object_name(), static_cast<kernel::codeseg *>(object.get()));
    }
    std::vector<kernel::codeseg *> segments(graph.size(), nullptr);
    for (std::uint32_t i = 0; i < graph.size(); i++) {
        const auto found = by_name.find(dll_name(i, static_cast<std::uint32_t>(graph.size())));
        segments[i] = found == by_name.end() ? nullptr : found->second;
    }
    return segments;
}

struct graph_run {
    kernel_system &kern;
    hle::lib_manager &libs;
    kernel::process *pr;
    const std::vector<graph_dll> &graph;
    const std::filesystem::path &folder;
    // Uses of each segment in the process, by index, by the walks that attached it whole; the
    // count goes unchecked once a walk fails part way, having attached some of what it reached.
    std::vector<std::int32_t> uses = std::vector<std::int32_t>(graph.size(), 0);
    bool walk_failed = false;
};

void load_and_check(graph_run &run, std::uint32_t root) {
    const auto count = static_cast<std::uint32_t>(run.graph.size());
    bool missing = false;
    const std::set<std::uint32_t> reach = test::reach_of(run.graph, root, missing);
    std::uint64_t unread = 0;
    const std::vector<kernel::codeseg *> before_load = segments_of(run.kern, run.graph);
    for (const std::uint32_t at : reach) {
        if (!before_load[at]) {
            unread += std::filesystem::file_size(run.folder / dll_name(at, count));
        }
    }
    const std::size_t before = run.kern.objects_of(kernel::object_type::codeseg).size();
    const std::uint64_t read_before = test::process_bytes_read();
    kernel::codeseg *seg = run.libs.load(common::guest_path(common::utf8_to_ucs2(dll_name(root, count))));
    // A file is parsed after its signature is read, a loaded one's signature alone, each once.
    fuzz::require(test::process_bytes_read() - read_before <= 2 * unread + (reach.size() + 1) * 8192,
        "a load reads each file of what it reaches once at most");
    if (!seg) {
        const std::int32_t failure = run.libs.load_failure();
        fuzz::require(failure == epoc::error_not_found || failure == epoc::error_no_memory,
            "a failed load answers not found or no memory");
        fuzz::require(run.kern.objects_of(kernel::object_type::codeseg).size() == before,
            "a failed load leaves no segment behind");
        return;
    }
    fuzz::require(!missing, "a load that reaches a DLL no drive holds fails");
    check_depths(run.kern);
    seg->attach(run.pr, false);
    for (const auto &object : run.kern.objects_of(kernel::object_type::codeseg)) {
        fuzz::require(!static_cast<kernel::codeseg *>(object.get())->is_marked(), "an attach walk leaves no mark");
    }
    if (seg->attach_state(run.pr) == kernel::attach_state_none) {
        run.walk_failed = true;
        return;
    }
    const std::vector<kernel::codeseg *> segments = segments_of(run.kern, run.graph);
    for (const std::uint32_t at : reach) {
        run.uses[at]++;
        if (run.walk_failed) {
            continue;
        }
        std::int32_t counted = 0;
        for (const auto &entry : segments[at]->get_attach_list()) {
            if (entry->pr == run.pr) {
                counted = entry->attach_count;
            }
        }
        fuzz::require(counted == run.uses[at], "each attach walk counts one use of every segment it reaches");
    }
    std::vector<std::uint32_t> entry_points;
    seg->get_entry_points(run.pr, entry_points, true, true);
    seg->unmark();
    const std::unordered_set<std::uint32_t> distinct(entry_points.begin(), entry_points.end());
    fuzz::require(distinct.size() == entry_points.size(), "each entry point is reported once");
    seg->mark_initialised(run.pr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    input_reader in{data, size};
    std::uint32_t first = 0;
    const std::vector<graph_dll> graph = read_graph(in, first);
    const auto count = static_cast<std::uint32_t>(graph.size());
    const std::filesystem::path drive = fuzz::fresh_folder("drive");
    const std::filesystem::path folder = drive / "sys" / "bin";
    std::filesystem::create_directories(folder);
    for (std::uint32_t i = 0; i < count; i++) {
        std::vector<std::string> imports;
        for (const std::uint32_t to : graph[i].imports) {
            imports.push_back(spelled_name(graph, to));
        }
        const std::vector<std::uint8_t> image = dll_image(imports, graph[i].huge_data);
        std::ofstream out(folder / dll_name(i, count), std::ios::binary);
        out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    }

    io_system io;
    io.init();
    io.add_file_system(create_physical_file_system(epoc94, ""));
    io.mount_host_dir(drive_c, drive_media::physical, 0, drive.string() + "/");
    // The interpreter's core: nothing runs, and it is quick to make for every input.
    test::kernel_machine machine(epoc94, static_cast<std::int32_t>(arm::cpu_backend::dyncom), nullptr, &io);
    kernel_system &kern = *machine.kern;
    hle::lib_manager libs(&kern, &io, machine.memory.get());
    kernel::process *pr = machine.make_process("fuzz");
    graph_run run{kern, libs, pr, graph, folder};
    load_and_check(run, first);
    load_and_check(run, 0);
    kern.destroy(pr);
    return 0;
}
