// Graphs of DLLs that import each other, as a package can put them on a drive: chains past the
// loader's bound, cycles, fan-outs, imports of DLLs no drive holds and DLLs whose data and BSS
// cannot be mapped. The input describes the graph: a 16-bit count of DLLs (1 to 256), the DLL
// loaded first, then per DLL a byte (bits 0-1: how many imports; bit 2: data and BSS past
// 4 GiB) followed by one 16-bit target per import (the count itself names a DLL no drive
// holds). The library manager loads the first DLL, then DLL 0: a load makes its segments or
// none of them, answers not found or no memory when it fails, and every segment it keeps is no
// deeper than the bound, each one deeper than what it imports unless the two import each other.
// A loaded DLL attaches to a process and detaches again. Every input starts on a fresh machine.

#include "common/crc.h"
#include "kernel/codeseg.h"
#include "kernel/error_codes.h"
#include "kernel/lib_manager.h"
#include "support/kernel_machine.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"
#include "fuzz_support.h"

#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace ulmaro;

namespace {

constexpr std::uint32_t max_dlls = 256;
constexpr std::uint32_t header_size = 0x9C;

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

void put(std::vector<std::uint8_t> &out, std::size_t at, std::uint32_t value) {
    std::memcpy(out.data() + at, &value, 4);
}

void append(std::vector<std::uint8_t> &out, std::uint32_t value) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    put(out, at, value);
}

std::string dll_name(std::uint32_t index, std::uint32_t count) {
    return index == count ? std::string("absent.dll") : "f" + std::to_string(index) + ".dll";
}

// An uncompressed second-generation DLL exporting one function, importing ordinal 1 of each
// named DLL into a slot of its own; with huge_data, 16 bytes of data and a BSS that pass 4 GiB
// together.
std::vector<std::uint8_t> dll_image(const std::vector<std::string> &imports, bool huge_data) {
    std::vector<std::uint8_t> code;
    append(code, 0xE3A00000);
    append(code, 0xE12FFF1E);
    for (std::size_t i = 0; i < imports.size(); i++) {
        append(code, 1);
    }
    const auto export_at = static_cast<std::uint32_t>(code.size());
    append(code, 0x8000);
    const std::uint32_t data_size = huge_data ? 16 : 0;

    std::vector<std::uint8_t> section;
    if (!imports.empty()) {
        const auto blocks = static_cast<std::uint32_t>(4 + 12 * imports.size());
        std::string names;
        append(section, 0);
        for (std::size_t i = 0; i < imports.size(); i++) {
            append(section, blocks + static_cast<std::uint32_t>(names.size()));
            append(section, 1);
            append(section, static_cast<std::uint32_t>(4 * (2 + i)));
            names += imports[i];
            names.push_back('\0');
        }
        names.resize((names.size() + 3) & ~std::size_t{3}, '\0');
        section.insert(section.end(), names.begin(), names.end());
        put(section, 0, static_cast<std::uint32_t>(section.size()));
    }

    std::vector<std::uint8_t> image(header_size, 0);
    const std::uint32_t uids[3] = {0x10000079, 0, 0x10203050};
    std::memcpy(image.data(), uids, sizeof(uids));
    put(image, 0x0C, common::uid_checksum(uids));
    put(image, 0x10, 0x434F5045);
    put(image, 0x18, 0x000A0000);
    put(image, 0x20, 0x00000102);
    put(image, 0x2C, (2u << 24) | 1);
    put(image, 0x30, static_cast<std::uint32_t>(code.size()));
    put(image, 0x34, data_size);
    put(image, 0x44, huge_data ? 0xFFFFFFF1 : 0);
    put(image, 0x4C, 0x8000);
    put(image, 0x50, 0x400000);
    put(image, 0x54, static_cast<std::uint32_t>(imports.size()));
    put(image, 0x58, header_size + export_at);
    put(image, 0x5C, 1);
    put(image, 0x60, static_cast<std::uint32_t>(code.size()));
    put(image, 0x64, header_size);
    put(image, 0x68, data_size ? header_size + static_cast<std::uint32_t>(code.size()) : 0);
    put(image, 0x6C, imports.empty() ? 0 : header_size + static_cast<std::uint32_t>(code.size()) + data_size);
    put(image, 0x78, 350 | (0x2001u << 16));
    put(image, 0x7C, static_cast<std::uint32_t>(code.size() + data_size + section.size()));
    put(image, 0x80, uids[2]);
    image.insert(image.end(), code.begin(), code.end());
    image.resize(image.size() + data_size, 0x5A);
    image.insert(image.end(), section.begin(), section.end());
    return image;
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

void load_and_check(kernel_system &kern, hle::lib_manager &libs, kernel::process *pr, const std::string &name) {
    const std::size_t before = kern.objects_of(kernel::object_type::codeseg).size();
    kernel::codeseg *seg = libs.load(common::guest_path(common::utf8_to_ucs2(name)));
    if (!seg) {
        const std::int32_t failure = libs.load_failure();
        fuzz::require(failure == epoc::error_not_found || failure == epoc::error_no_memory,
            "a failed load answers not found or no memory");
        fuzz::require(kern.objects_of(kernel::object_type::codeseg).size() == before,
            "a failed load leaves no segment behind");
        return;
    }
    check_depths(kern);
    seg->attach(pr, false);
    seg->unmark();
    if (seg->attach_state(pr) != kernel::attach_state_none) {
        std::vector<std::uint32_t> entry_points;
        seg->get_entry_points(pr, entry_points, true, true);
        seg->unmark();
        seg->mark_initialised(pr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    input_reader in{data, size};
    const std::uint32_t count = 1 + in.half() % max_dlls;
    const std::uint32_t first = in.half() % count;
    const std::filesystem::path drive = fuzz::fresh_folder("drive");
    const std::filesystem::path folder = drive / "sys" / "bin";
    std::filesystem::create_directories(folder);
    for (std::uint32_t i = 0; i < count; i++) {
        const std::uint32_t shape = in.byte();
        std::vector<std::string> imports;
        for (std::uint32_t k = 0; k < (shape & 3); k++) {
            imports.push_back(dll_name(in.half() % (count + 1), count));
        }
        const std::vector<std::uint8_t> image = dll_image(imports, (shape & 4) != 0);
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
    load_and_check(kern, libs, pr, dll_name(first, count));
    load_and_check(kern, libs, pr, dll_name(0, count));
    kern.destroy(pr);
    return 0;
}
