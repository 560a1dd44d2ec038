// Firmware image tools: ROFS extraction on images from make_rofs.py (compared with
// the trees it writes, by diff -r), paged ROM decompression and ROM extraction on
// images from make_rom.py.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "common/stream.h"
#include "loader/rofs.h"
#include "loader/rom.h"
#include "loader/rom_extract.h"

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

using bytes = std::vector<std::uint8_t>;

// A file that cannot be opened is recorded as a failure with its path, but the helper carries on
// and returns an empty vector, so the calling test goes on with zero bytes.
bytes read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    // Stream buffer iterators pass whitespace through unchanged. The braces still pick the
    // vector's range constructor, since the iterators do not convert to bytes.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string rofs_path(const std::string &name) {
    return std::string(ULMARO_TEST_ROFS_DIR) + "/" + name;
}

std::string rom_path(const std::string &name) {
    return std::string(ULMARO_TEST_ROM_DIR) + "/" + name;
}

// Lists one level, files and folders alike. The sort is needed because directory iteration has no
// specified order and callers compare against a fixed list.
std::vector<std::string> names_in(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Folders are walked but not counted. The iterator throws if the folder does not exist, so a test
// that expects 0 here also requires that the extractor created the target folder.
int files_under(const fs::path &folder) {
    int count = 0;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

// Records the progress reports in order. The callback holds a pointer to this object, so the log
// has to stay in place and outlive the extraction.
struct progress_log {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    loader::extract_progress callback() {
        return [this](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); };
    }
};

// Runs the ROFS extractor over a whole image held in memory. The buffer is declared before the
// stream and so outlives it. By default both callbacks are empty, which the extractor has to
// accept.
bool extract_rofs_file(const std::string &image, const std::string &folder, const loader::extract_progress &progress = {},
    const loader::extract_cancel &cancel = {}) {
    const bytes raw = read_bytes(rofs_path(image));
    common::ro_buf_stream stream(raw.data(), raw.size());
    return loader::extract_rofs(stream, folder, progress, cancel);
}

} // namespace

TEST(rofs_image, both_entry_layouts_extract_to_the_tree) {
    for (const char *variant : {"short_entries", "long_entries"}) {
        SCOPED_TRACE(variant);
        test::scratch_dir dir(std::string("rofs-") + variant);
        progress_log progress;
        ASSERT_TRUE(extract_rofs_file(std::string(variant) + ".rofs", dir / "out", progress.callback()));
        // Starts at a value other than 0, so a command that leaves the status untouched cannot
        // pass for a clean comparison.
        int status = -1;
        // The slash binds tighter than the plus, so the output path is built before the command is
        // joined. Redirecting stderr puts diff's own errors, such as a missing folder, into the
        // failure text.
        const std::string diff = test::run_command(
            "diff -r " + dir / "out" + " " + rofs_path(std::string(variant) + ".tree") + " 2>&1", &status);
        EXPECT_EQ(status, 0) << diff;
        // The diff would also pass if both trees lacked these entries, so the empty file and the
        // folder are checked by name.
        EXPECT_TRUE(fs::is_regular_file(dir / "out/empty.dat"));
        EXPECT_TRUE(fs::is_directory(dir / "out/sys/install"));
        // The 70000-byte file takes two chunks; reports only grow, and (1, 1) comes last.
        ASSERT_GE(progress.calls.size(), 3u);
        EXPECT_EQ(progress.calls.back(), std::make_pair(std::uint64_t(1), std::uint64_t(1)));
        const std::uint64_t size = read_bytes(rofs_path(std::string(variant) + ".rofs")).size();
        // Stops one short of the end because the closing (1, 1) carries a total of 1 instead of
        // the image size. With three reports, indexes 0 and 1 are checked.
        for (std::size_t i = 0; i + 1 < progress.calls.size(); i++) {
            EXPECT_EQ(progress.calls[i].second, size);
            EXPECT_LE(progress.calls[i].first, size);
            if (i > 0) {
                EXPECT_GE(progress.calls[i].first, progress.calls[i - 1].first);
            }
        }
    }
}

TEST(rofs_image, long_entries_carry_uids) {
    // Both tuples must deduce to the same type for the braced list to work, which is why the uid 0
    // is written with an unsigned suffix.
    for (const auto &[variant, version, uid] : {std::tuple{"short_entries.rofs", 0x100, 0u},
             std::tuple{"long_entries.rofs", 0x200, 0x10000079u}}) {
        const bytes raw = read_bytes(rofs_path(variant));
        common::ro_buf_stream stream(raw.data(), raw.size());
        // The directory reader takes no offset and parses from the current stream position, so
        // this seek has to come first. The root directory starts at byte 48 in both images.
        stream.seek(48, common::seek_where::beg);
        loader::rofs_dir root;
        ASSERT_TRUE(loader::read_rofs_dir(stream, static_cast<std::uint16_t>(version), root)) << variant;
        ASSERT_EQ(root.subdirs.size(), 2u);
        EXPECT_EQ(root.subdirs[0].name, u"sys");
        EXPECT_EQ(root.subdirs[1].name, u"resource");
        // The short layout is expected to report 0 here, and root is a fresh object on each pass,
        // so no uid can linger from the other image.
        EXPECT_EQ(root.subdirs[0].uids[0], uid);
        EXPECT_EQ(root.subdirs[0].attributes, loader::rofs_attrib_directory);
    }
    // The array has no terminating zero, so the check may look at four characters and no further.
    const char magic[4] = {'R', 'O', 'F', 'X'};
    EXPECT_FALSE(loader::is_rofs_magic(magic));
    EXPECT_TRUE(loader::is_rofs_magic("ROLF"));
}

TEST(rofs_image, cancel_at_once_creates_no_file) {
    test::scratch_dir dir("rofs-cancel");
    progress_log progress;
    EXPECT_FALSE(extract_rofs_file("short_entries.rofs", dir / "out", progress.callback(), [] { return true; }));
    // The target folder itself must exist even after an immediate cancel, since counting files in
    // a missing folder throws.
    EXPECT_EQ(files_under(dir / "out"), 0);
    EXPECT_TRUE(progress.calls.empty());

    // A cancel in the middle of a file stops the extraction, even if it is not asked again.
    int asked = 0;
    test::captured_log log;
    // The callback answers false, then true on the second query, then false again. An extractor
    // that forgot the true answer would run on to the end and return success.
    EXPECT_FALSE(extract_rofs_file("short_entries.rofs", dir / "again", {}, [&] { return ++asked == 2; }));
    EXPECT_TRUE(log.has("Fail to extract file with name: readme.txt")) << log.text();
}

TEST(rofs_image, damaged_or_hostile_images_fail_inside_the_target) {
    const struct {
        const char *image;
        const char *message;
    } cases[] = {
        {"hostile_parent.rofs", "Refusing a guest path that leaves its drive folder: .."},
        {"hostile_file.rofs", "Refusing a guest path that leaves its drive folder: ..\\escape.txt"},
        {"hostile_drive.rofs", "Refusing a guest path that leaves its drive folder: C:escape.txt"},
        {"cyclic.rofs", "ROFS directory at 0x40000030 is reached twice, the directory tree loops"},
        {"data_past_end.rofs", "The data of the entry short.bin runs past the end of the image"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.image);
        test::scratch_dir dir("rofs-hostile");
        // The target sits two levels down so that stray output is visible: ..\escape.txt taken
        // from parent/target would land in parent, and one more step up would show in the scratch
        // folder itself.
        fs::create_directories(dir / "parent");
        test::captured_log log;
        EXPECT_FALSE(extract_rofs_file(c.image, dir / "parent/target"));
        EXPECT_TRUE(log.has(c.message)) << log.text();
        // Besides ruling out strays, this requires that the target folder was created although the
        // extraction failed.
        EXPECT_EQ(names_in(dir / "parent"), std::vector<std::string>{"target"});
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"parent"});
    }
}

TEST(rofs_image, a_file_that_cannot_be_created_fails_the_extraction) {
    test::scratch_dir dir("rofs-blocked");
    // A folder that already has the file's name makes it impossible to open that file for writing.
    fs::create_directories(dir / "out/readme.txt");
    test::captured_log log;
    EXPECT_FALSE(extract_rofs_file("short_entries.rofs", dir / "out"));
    EXPECT_EQ(log.count("for the entry readme.txt"), 1) << log.text();

    bytes raw = read_bytes(rofs_path("short_entries.rofs"));
    // Breaks the fourth byte of the magic. The image must be rejected before the target folder is
    // made, unlike a cancel, which leaves an empty folder behind.
    raw[3] = 'X';
    common::ro_buf_stream stream(raw.data(), raw.size());
    EXPECT_FALSE(loader::extract_rofs(stream, dir / "other", {}, {}));
    EXPECT_FALSE(fs::exists(dir / "other"));
}

namespace {

// Replaces out with whatever was written, on failure too, so callers can check partial output. The
// result is 1 when a plain ROM was written, 0 when the image needed no decompression and nothing
// was written, and negative on failure.
std::int32_t decompress(const bytes &image, bytes &out) {
    common::ro_buf_stream input(image.data(), image.size());
    common::wo_growable_buf_stream output;
    const std::int32_t result = loader::decompress_rom(input, output);
    const std::string text = output.content();
    out.assign(text.begin(), text.end());
    return result;
}

// Overwrites four bytes in the host's byte order without a bounds check; at + 4 must not exceed
// the buffer size.
void put32(bytes &raw, std::size_t at, std::uint32_t value) {
    std::memcpy(raw.data() + at, &value, 4);
}

} // namespace

TEST(paged_rom, pages_decompress_into_a_plain_rom) {
    const bytes paged = read_bytes(rom_path("paged.img"));
    const bytes plain = read_bytes(rom_path("paged.plain"));
    bytes out;
    // Pageable from 0x2000 with 0x5001 bytes in all: pages 2 to 5 after 8192 unpaged bytes,
    // one of them all 0xFF, one stored as is, two byte-pair compressed.
    ASSERT_EQ(decompress(paged, out), 1);
    // 0x5001 bytes round up to six pages of 4096, numbered 0 to 5. Pages 0 and 1 are the unpaged
    // 0x2000 bytes and the other four are written whole, giving 0x6000.
    EXPECT_EQ(out.size(), 0x2000u + 4 * 4096u);
    EXPECT_TRUE(out == plain);
    // Page 3 starts at 3 * 4096 = 0x3000 and is the page filled with 0xFF.
    EXPECT_EQ(bytes(out.begin() + 0x3000, out.begin() + 0x4000), bytes(4096, 0xFF));

    // The index has eight bytes per page, counted from page 0 of the ROM and not from the first
    // pageable page. The second word of page 3 is therefore at 0x2000 + 24 + 4 = 0x201C.
    const std::size_t page_index = 0x2000;
    const struct {
        std::size_t at;   // a word to patch, 0 for none
        std::uint32_t value;
        const bytes *image;
        std::int32_t result;
        // Pages finished before a failure stay in the output. Failing at page 3 leaves 0x2000
        // unpaged bytes plus page 2, so 0x3000; failing at page 2 leaves 0x2000.
        std::size_t written;
        const char *message;
    } cases[] = {
        {0xEC, 1, &paged, -2, 0, "ROM is wholely compressed with type 0x1, currently unsupported"},
        {0x150, 0, &paged, 0, 0, nullptr},
        {page_index + 8 * 3 + 4, 0x00000000, &paged, -2, 0x3000, "Page 3 is not pageable!"},
        {page_index + 8 * 2 + 4, 0x01010001, &paged, -3, 0x2000, "Decompression failed for page 2!"},
        {0xF4, 0x2000, &paged, 1, 0x2000, nullptr},
        {0xF4, 0x100, &paged, 1, 0x2000, nullptr}, // a pageable start past the end is an empty range
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at);
        // Each case patches its own copy, so changes do not add up from one case to the next.
        bytes patched = *c.image;
        put32(patched, c.at, c.value);
        test::captured_log log;
        EXPECT_EQ(decompress(patched, out), c.result);
        EXPECT_EQ(out.size(), c.written);
        // The unpaged part is copied as it stands, header patch included; the pages follow.
        const std::size_t unpaged = std::min<std::size_t>(out.size(), 0x2000);
        // When nothing was written, the unpaged length is capped to 0 and both comparisons run
        // over empty ranges instead of reading past the end of out.
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + unpaged, patched.begin()));
        EXPECT_TRUE(std::equal(out.begin() + unpaged, out.end(), plain.begin() + unpaged));
        if (c.message) {
            EXPECT_TRUE(log.has(c.message)) << log.text();
        }
    }
    // The last case left 0x2000 bytes in out, so finding it empty afterwards shows that this call
    // wrote nothing.
    EXPECT_EQ(decompress(read_bytes(rom_path("good_eka1.img")), out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(decompress(read_bytes(rom_path("good_eka2.img")), out), 0);
    EXPECT_EQ(decompress(bytes(0x400), out), -1);
}

namespace {

bool extract_rom(const std::string &image, const std::string &folder, const loader::extract_progress &progress = {},
    const loader::extract_cancel &cancel = {}) {
    const bytes raw = read_bytes(rom_path(image));
    common::ro_buf_stream stream(raw.data(), raw.size());
    return loader::extract_rom_files(stream, folder, progress, cancel);
}

// Rebuilds a test file's content: its name repeated and cut to size. For second.txt at 7 bytes
// that is "second."; big.dll fits exactly 10000 times into 70000. The name must be ASCII, and not
// empty unless the size is 0, or the loop would not end.
std::string expected_content(const std::u16string &name, std::uint32_t size) {
    const std::string ascii(name.begin(), name.end());
    std::string out;
    while (out.size() < size) {
        out += ascii;
    }
    return out.substr(0, size);
}

} // namespace

TEST(rom_extraction, every_root_into_one_tree) {
    test::scratch_dir dir("rom-extract");
    progress_log progress;
    ASSERT_TRUE(extract_rom("extract_tree.img", dir / "out", progress.callback()));
    EXPECT_EQ(names_in(dir / "out").size(), 4u); // Empty, one dup file, second.txt, sys; no zero.txt
    EXPECT_TRUE(fs::is_directory(dir / "out/Empty"));
    EXPECT_FALSE(fs::exists(dir / "out/zero.txt"));
    EXPECT_EQ(test::read_file(dir / "out/sys/bin/big.dll"), expected_content(u"big.dll", 70000));
    EXPECT_EQ(test::read_file(dir / "out/second.txt"), expected_content(u"second.txt", 7));

    // Names that differ only in case share one host file: the first spelling, the second's bytes.
    const bytes raw = read_bytes(rom_path("extract_tree.img"));
    common::ro_buf_stream stream(raw.data(), raw.size());
    const auto rom = loader::load_rom(stream);
    ASSERT_TRUE(rom);
    const auto &entries = rom->root_dirs[0].dir->entries;
    // Picks the first of the two clashing entries by its 7-character name and a size above 4. The
    // lines below rely on its twin being the next entry in the directory, so a change to the
    // image's entry order can break them.
    const auto first = std::find_if(entries.begin(), entries.end(), [](const auto &e) { return e.name.size() == 7 && e.size > 4; });
    ASSERT_NE(first, entries.end());
    const auto &second = *(first + 1);
    const std::string spelling(first->name.begin(), first->name.end());
    EXPECT_EQ(test::read_file(dir / ("out/" + spelling)), expected_content(second.name, second.size));

    ASSERT_GE(progress.calls.size(), 2u);
    EXPECT_EQ(progress.calls.back(), std::make_pair(std::uint64_t(1), std::uint64_t(1)));
    const auto &last = progress.calls[progress.calls.size() - 2];
    // The entry sizes add up to 70021, while the total is the size of the whole image, so the last
    // report before (1, 1) need not reach its total.
    EXPECT_EQ(last.first, 5u + 6u + 70000u + 3u + 7u);
    EXPECT_EQ(last.second, raw.size());
}

TEST(rom_extraction, cancel_hostile_names_and_blocked_files) {
    {
        test::scratch_dir dir("rom-cancel");
        progress_log progress;
        // Here the first file is already open when the cancel takes effect, whereas the ROFS
        // extractor, given the same callback, leaves no file at all.
        EXPECT_FALSE(extract_rom("extract_tree.img", dir / "out", progress.callback(), [] { return true; }));
        EXPECT_EQ(files_under(dir / "out"), 1); // the first file, left empty
        EXPECT_TRUE(progress.calls.empty());
    }
    {
        test::scratch_dir dir("rom-hostile");
        fs::create_directories(dir / "parent");
        test::captured_log log;
        EXPECT_FALSE(extract_rom("hostile_names.img", dir / "parent/target"));
        // The count is exact, so a second refusal in the log would fail the test as well.
        EXPECT_EQ(log.count("Refusing a guest path that leaves its drive folder"), 1) << log.text();
        EXPECT_EQ(names_in(dir / "parent"), std::vector<std::string>{"target"});
    }
    {
        test::scratch_dir dir("rom-blocked");
        fs::create_directories(dir / "out/second.txt");
        test::captured_log log;
        EXPECT_FALSE(extract_rom("extract_tree.img", dir / "out"));
        EXPECT_EQ(log.count("for the entry second.txt"), 1) << log.text();
    }
    test::scratch_dir dir("rom-none");
    EXPECT_FALSE(extract_rom("no_roots.img", dir / "out"));
}

// 256 entries over one 64 KiB range of a 74 KiB image: extraction stops within four times the
// image, with a log line, instead of writing 16 MiB.
TEST(firmware_images, entries_over_one_data_range_are_refused) {
    const struct {
        const char *what;
        std::string image;
        // The lambdas capture nothing and so convert to a plain function pointer. They give both
        // extractors one signature by filling in empty progress and cancel callbacks.
        bool (*extract)(common::ro_stream &, const std::string &);
    } cases[] = {
        {"ROFS", rofs_path("overlapping_entries.rofs"),
            [](common::ro_stream &in, const std::string &to) { return loader::extract_rofs(in, to, {}, {}); }},
        {"ROM", rom_path("overlapping_entries.img"),
            [](common::ro_stream &in, const std::string &to) { return loader::extract_rom_files(in, to, {}, {}); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test::scratch_dir out(std::string("overlap_") + c.what);
        const bytes raw = read_bytes(c.image);
        common::ro_buf_stream stream(raw.data(), raw.size());
        test::captured_log log;
        EXPECT_FALSE(c.extract(stream, out.path.string()));
        EXPECT_EQ(log.count("their data overlap, and the image is refused"), 1) << log.text();
        std::uintmax_t written = 0;
        for (const auto &entry : fs::recursive_directory_iterator(out.path)) {
            written += entry.is_regular_file() ? entry.file_size() : 0;
        }
        // The refusal comes during extraction, not before it, so some output is expected to remain
        // on disk.
        EXPECT_GT(written, 0u);
        // Four entries of 64 KiB make 256 KiB, which fits within four times 74 KiB = 296 KiB; a
        // fifth would reach 320 KiB and break the bound.
        EXPECT_LE(written, loader::max_extracted_ratio * raw.size());
    }
}
