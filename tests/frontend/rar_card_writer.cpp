// Writes a RAR archive of a folder for the frontend's card runs, as no RAR writer comes with the
// system's dependencies: every file and folder below it stored, and one entry packed (RAR 4) or
// declaring its dictionary (RAR 5) as the format asked says.

#include "support/rar_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace rar = ulmaro::test::rar;

namespace {

constexpr const char *usage =
    "Usage: rar_card_writer FORMAT OUT.rar FOLDER ENTRY\n"
    "Writes a RAR archive of FOLDER's files and folders, stored, but for ENTRY (a path below FOLDER):\n"
    "  rar4             ENTRY is packed, with a filter program of 4 KiB of static data\n"
    "  rar4-static      ENTRY is packed, with a filter program declaring 4 GiB of static data\n"
    "  rar5-dictionary  ENTRY declares a dictionary of 4 GiB (RAR 5)\n";

// Stream-buffer iterators take the bytes unformatted, so whitespace and zero bytes come through
// unchanged.
std::string read_all(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The entry's bytes packed as literals and matches of the byte before, then the filter record.
std::string packed(const std::string &bytes, std::uint64_t static_size) {
    rar::lz_stream s;
    s.tables();
    // A run is counted against the byte before it, so the first byte is always a literal. For
    // "aaaaa": i=0 gives a literal, then at i=1 run climbs to 5, drops to 4, and match(4, 1)
    // covers the rest. The bound of 258 limits a match to 257 bytes.
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t run = 1;
        while (i > 0 && i + run <= bytes.size() && run < 258 && bytes[i + run - 1] == bytes[i - 1]) {
            run++;
        }
        run--;
        // Runs under 3 go out as literals, and so does the current byte when match() refuses; the
        // run is then counted again from the next byte.
        if (run >= 3 && s.match(static_cast<std::uint32_t>(run), 1)) {
            i += run;
        } else {
            s.literal(static_cast<std::uint8_t>(bytes[i++]));
        }
    }
    rar::filter_record f;
    f.static_size = static_size;
    s.filter(f);
    s.end_block(true, false);
    return s.packed();
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 5) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string format = argv[1];
    const fs::path folder = argv[3];
    const std::string chosen = argv[4];
    // Checked before OUT is opened, so a mistyped format leaves an existing file there untouched.
    if (format != "rar4" && format != "rar4-static" && format != "rar5-dictionary") {
        std::fputs(usage, stderr);
        return 2;
    }
    std::vector<fs::path> paths;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(folder)) {
        paths.push_back(e.path());
    }
    // Directory iteration has no set order. Sorting gives the same tree the same entry order and
    // puts a folder before what it holds.
    std::sort(paths.begin(), paths.end());
    std::vector<rar::rar4_entry> rar4;
    std::vector<rar::rar5_entry> rar5;
    for (const fs::path &path : paths) {
        // The name uses forward slashes and is compared with ENTRY as text, so "sub/a.bin" matches
        // but "./sub/a.bin" does not.
        const std::string name = path.lexically_relative(folder).generic_string();
        const bool directory = fs::is_directory(path);
        const std::string bytes = directory ? std::string() : read_all(path);
        if (format == "rar5-dictionary") {
            // ENTRY's bytes are passed unpacked like the others'; only its 15 in place of 0 sets
            // it apart.
            rar5.push_back({name, bytes, bytes.size(), name == chosen ? 15u : 0u, 0, directory});
        } else if (name == chosen) {
            // The entry takes both the packed stream and the plain bytes. 0xFFFFFFFF is one byte
            // short of 4 GiB, the most 32 bits can hold.
            rar4.push_back({name, packed(bytes, format == "rar4" ? 4096 : 0xFFFFFFFFu), bytes});
        } else {
            rar4.push_back({name, bytes, bytes, UINT64_MAX, 0x30, directory});
        }
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << (format == "rar5-dictionary" ? rar::rar5_archive(rar5) : rar::rar4_archive(rar4));
    return out ? 0 : 1;
}
