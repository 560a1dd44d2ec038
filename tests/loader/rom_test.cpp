// The ROM reader against images written by make_rom.py, and the XIP header reader
// against headers built here.

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "common/stream.h"
#include "loader/guest_memory.h"
#include "loader/rom.h"
#include "support/fake_guest_memory.h"

using namespace ulmaro;
using common::guest_path;

namespace {

// A missing image is reported here, but the function goes on and returns an empty vector, since a
// fatal assertion cannot be used in a function that returns a value.
std::vector<std::uint8_t> read_image(const std::string &name) {
    std::ifstream in(std::string(ULMARO_TEST_ROM_DIR) + "/" + name + ".img", std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream ends with this call. Tests take names, sizes and addresses from the returned tree and
// read file contents from the image itself.
std::optional<loader::rom> load(const std::vector<std::uint8_t> &image) {
    common::ro_buf_stream stream(image.data(), image.size());
    return loader::load_rom(stream);
}

// What make_rom.py writes into a file: its name repeated up to its size.
std::string expected_content(const std::u16string &name, std::uint32_t size) {
    // Narrowing the characters one by one suits plain ASCII names. The name must not be empty when
    // size is above 0, or the loop would not end.
    const std::string ascii(name.begin(), name.end());
    std::string out;
    while (out.size() < size) {
        out += ascii;
    }
    // The last repeat is cut off: euser.dll has 9 characters, so a size of 100 takes 12 repeats,
    // 108 characters, and drops 8.
    return out.substr(0, size);
}

std::vector<std::u16string> names_of(const loader::rom_dir &dir) {
    std::vector<std::u16string> names;
    for (const auto &entry : dir.entries) {
        names.push_back(entry.name);
    }
    return names;
}

using fake_memory = test::fake_guest_memory;

} // namespace

TEST(rom_image, reads_header_roots_and_sorted_tree) {
    const auto image = read_image("good_eka2");
    const auto rom = load(image);
    ASSERT_TRUE(rom);
    EXPECT_EQ(rom->header.rom_base, 0x80000000u);
    std::int64_t time = 0;
    // Copied out of the raw header field as a 64-bit number. This image has it at the start of the
    // field; the EKA1 image below has it four bytes further in.
    std::memcpy(&time, rom->header.field_080, 8);
    EXPECT_EQ(time, 63'800'000'000'000'000);
    EXPECT_EQ(rom->header.uncompressed_size, image.size());

    ASSERT_EQ(rom->num_root_dirs, 2);
    ASSERT_EQ(rom->root_dirs.size(), 2u);
    EXPECT_EQ(rom->root_dirs[0].hardware_variant, 1u);
    EXPECT_EQ(rom->root_dirs[1].hardware_variant, 2u);
    EXPECT_EQ(names_of(*rom->root_dirs[1].dir), std::vector<std::u16string>{u"other.txt"});

    const auto &root = *rom->root_dirs[0].dir;
    // Files and directories share one sorted list, while subdirs leaves out readme.txt. Indices
    // therefore differ between the two: sys is entry 3 but subdirectory 2.
    EXPECT_EQ(names_of(root), (std::vector<std::u16string>{u"Private", u"readme.txt", u"resource", u"sys"}));
    ASSERT_EQ(root.subdirs.size(), 3u);
    EXPECT_EQ(root.subdirs[0]->name, u"Private");
    EXPECT_EQ(root.subdirs[2]->name, u"sys");
    // A directory entry and its parent's subdirs hold the same tree.
    EXPECT_EQ(root.entries[3].dir, root.subdirs[2]);
    EXPECT_FALSE(root.entries[1].dir);

    // The order expected in this directory shows that case is ignored in sorting: app.exe comes
    // before Efsrv.DLL, which a comparison by character code would put first.
    const auto *bin = rom->find_entry(guest_path(u"Z:\\sys\\bin\\"));
    ASSERT_NE(bin, nullptr);
    // Both name lengths occur (odd needs no padding after the name, even does).
    EXPECT_EQ(names_of(*bin), (std::vector<std::u16string>{u"app.exe", u"Efsrv.DLL", u"ekern.exe", u"euser.dll"}));
    for (const auto &entry : bin->entries) {
        // Entries hold linear addresses, so the ROM's base has to come off to get an offset into
        // the image.
        const std::uint32_t offset = entry.address_lin - rom->header.rom_base;
        // Added in 64 bits, so a large offset cannot wrap round and pass. The test stops here on
        // failure because the next check builds a string from that range.
        ASSERT_LE(std::uint64_t(offset) + entry.size, image.size());
        EXPECT_EQ(std::string(image.begin() + offset, image.begin() + offset + entry.size),
            expected_content(entry.name, entry.size));
        // The length counts 16-bit characters, not bytes.
        EXPECT_EQ(entry.name_len, entry.name.size());
    }
}

TEST(rom_image, eka1_header_is_shorter) {
    const auto image = read_image("good_eka1");
    const auto rom = load(image);
    ASSERT_TRUE(rom);
    EXPECT_EQ(rom->header.rom_base, loader::eka1_rom_base);
    EXPECT_EQ(rom->header.compression_type, 0u);
    EXPECT_EQ(rom->header.word_0f0, 0x1234u);
    EXPECT_EQ(rom->header.uncompressed_size, image.size());
    // The paging fields are 0 for this image, while uncompressed_size above still holds the size
    // of the whole image.
    EXPECT_EQ(rom->header.pageable_rom_start, 0);
    EXPECT_EQ(rom->header.rom_page_index, 0);
    std::int64_t time = 0;
    std::memcpy(&time, rom->header.field_080 + 4, 8);
    EXPECT_EQ(time, 63'100'000'000'000'000);
    const auto euser = rom->get_entry_info(guest_path(u"z:\\system\\libs\\EUSER.DLL"));
    ASSERT_TRUE(euser);
    EXPECT_EQ(euser->size, 48u);
}

TEST(rom_image, find_entry_paths) {
    const auto rom = load(read_image("good_eka2"));
    ASSERT_TRUE(rom);
    const auto *bin = rom->find_entry(guest_path(u"Z:\\sys\\bin\\"));
    ASSERT_NE(bin, nullptr);
    // A row with true has to give the very same directory object as the lookup above; a row with
    // false has to give null. Case, slash direction, a doubled slash and a missing final slash
    // make no difference.
    const struct {
        const char16_t *path;
        bool is_bin;
    } cases[] = {
        {u"z:/SYS/bin", true},
        {u"\\sys\\bin", true},
        {u"z:/sys//bin/", true},
        {u"x\\sys\\BIN", true}, // the first component is dropped whatever it is
        {u"sys\\bin\\", false}, // so this looks up "bin" in the root
        {u"Z:\\", false},
        {u"Z:", false},
        {u"", false},
        {u"Z:\\sys\\bin\\euser.dll", false}, // a file is not a directory
        {u"Z:\\nothere", false},
    };
    // The root itself is among the paths that give null, whether written as "Z:\\", "Z:" or an
    // empty path.
    for (const auto &c : cases) {
        const auto *found = rom->find_entry(guest_path(c.path));
        EXPECT_EQ(found, c.is_bin ? bin : nullptr) << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    }
    ASSERT_NE(rom->find_entry(guest_path(u"Z:\\Resource\\APPS")), nullptr);
}

TEST(rom_image, get_entry_info_files_only) {
    const auto rom = load(read_image("good_eka2"));
    ASSERT_TRUE(rom);
    const auto euser = rom->get_entry_info(guest_path(u"Z:\\SYS\\Bin\\EUSER.dll"));
    ASSERT_TRUE(euser);
    EXPECT_EQ(euser->name, u"euser.dll");
    EXPECT_EQ(euser->size, 100u);
    EXPECT_FALSE(euser->is_dir());

    EXPECT_FALSE(rom->get_entry_info(guest_path(u"Z:\\sys\\bin")));       // a directory
    EXPECT_FALSE(rom->get_entry_info(guest_path(u"Z:\\readme.txt")));     // directly in the root
    EXPECT_FALSE(rom->get_entry_info(guest_path(u"Z:\\sys\\bin\\")));     // no file name
    EXPECT_FALSE(rom->get_entry_info(guest_path(u"Z:\\sys\\bin\\eusr.dll")));
    EXPECT_FALSE(rom->get_entry_info(guest_path(u"Z:\\sys\\lib\\euser.dll")));

    // Names that differ only in case are both kept; a lookup finds one of them.
    const auto *resource = rom->find_entry(guest_path(u"Z:\\resource"));
    ASSERT_NE(resource, nullptr);
    // The two spellings of dup.txt and the apps directory.
    EXPECT_EQ(resource->entries.size(), 3u);
    const auto dup = rom->get_entry_info(guest_path(u"z:/resource/DUP.txt"));
    ASSERT_TRUE(dup);
    // Which of the two is found is left open, so the test does not depend on how equal names are
    // sorted.
    EXPECT_TRUE(dup->name == u"Dup.txt" || dup->name == u"dup.TXT");
}

TEST(rom_image, damaged_images_are_rejected) {
    const struct {
        const char *image;
        const char *message;
    } cases[] = {
        {"file_past_end", "ROM file at 0x800001f0 of 1048576 bytes lies outside the image"},
        {"file_address_outside", "lies outside the image"},
        {"dir_cycle", "is reached twice, the directory tree is damaged"},
        {"dir_outside", "ROM directory at 0xffffff00 lies outside the image"},
        {"dir_size_past_end", "claims 2147483632 bytes, more than the image holds"},
        {"dir_size_negative", "claims -8 bytes, more than the image holds"},
        {"root_list_outside", "Can't read number of directories in root directory!"},
        {"no_roots", "ROM image has no root directory, it is likely not a ROM at all"},
        {"too_deep", "ROM directories nest deeper than 128 levels"},
        {"nul_in_name", "has a NUL in its name"},
        {"roots_share_a_big_dir", "ROM directories hold more entries than the image has room for"},
        {"compressed_huge", "ROM root directory list of 536870896 records runs past the image"},
        {"paged_data_beyond_index", "ROM file at 0x80300000 of 2048 bytes lies outside the image"},
    };
    for (const auto &c : cases) {
        // A fresh log for each image, so the count of 1 below cannot include messages from the one
        // before.
        test::captured_log log;
        EXPECT_FALSE(load(read_image(c.image))) << c.image;
        // The messages are parts of log lines. Counting them also catches damage that is reported
        // twice.
        EXPECT_EQ(log.count(c.message), 1) << c.image << ": " << log.text();
    }
    {
        // An unreadable count is logged, and then the missing root directory.
        test::captured_log log;
        EXPECT_FALSE(load(read_image("root_list_outside")));
        EXPECT_EQ(log.count("ROM image has no root directory, it is likely not a ROM at all"), 1);
    }
    // Cut short anywhere, the image is refused rather than read past its end.
    const auto good = read_image("good_eka2");
    // The cuts run from an empty file to one that lacks a single byte. 0x90 ends the image just
    // before the address of the root directory list, which is stored at 0x94.
    for (std::size_t keep : {std::size_t(0), std::size_t(0x90), std::size_t(0x1F0), good.size() / 2, good.size() - 1}) {
        const std::vector<std::uint8_t> cut(good.begin(), good.begin() + keep);
        EXPECT_FALSE(load(cut)) << keep;
    }
}

TEST(rom_image, roots_naming_one_directory_share_its_tree) {
    const auto rom = load(read_image("many_roots_one_dir"));
    ASSERT_TRUE(rom);
    ASSERT_EQ(rom->root_dirs.size(), 1000u);
    for (const auto &root : rom->root_dirs) {
        // Compares pointers: the directory is held once and shared, so a thousand roots do not
        // mean a thousand copies of the tree.
        EXPECT_EQ(root.dir, rom->root_dirs.front().dir);
    }
    EXPECT_TRUE(rom->get_entry_info(guest_path(u"z:\\sys\\bin\\euser.dll")));
}

TEST(rom_image, paged_image_data_may_lie_where_its_pages_will_be) {
    // A paged image's files lie past the end of the stored file, as far as the pages its page
    // index describes; the uncompressed size in the header alone does not stretch that.
    const auto rom = load(read_image("paged_data_described"));
    ASSERT_TRUE(rom);
    ASSERT_EQ(rom->root_dirs.front().dir->entries.size(), 1u);
    // The address is kept as it is written in the image. The rejected counterpart is
    // paged_data_beyond_index, whose file lies past what its index describes.
    EXPECT_EQ(rom->root_dirs.front().dir->entries[0].address_lin, 0x801F0000u);
}

TEST(rom_image, hostile_root_count_is_refused) {
    // Starts from a good image so that the count is the one thing wrong with it.
    auto image = read_image("good_eka2");
    std::uint32_t list = 0;
    // The word at 0x94 is the linear address of the root directory list. Less the base of
    // 0x80000000 it is an offset into the image, and the list begins with its count.
    std::memcpy(&list, &image[0x94], 4);
    // The largest positive signed 32-bit number, so a check for negative counts alone would let it
    // through.
    const std::uint32_t huge = 0x7FFFFFFF;
    std::memcpy(&image[list - 0x80000000u], &huge, 4);
    EXPECT_FALSE(load(image));
}

namespace {

// An XIP header: words 0..16 as i * 0x10 except the export count and address,
// then security info or the two EKA1 words, then the nine trailing words.
std::vector<std::uint8_t> xip_header(bool eka2, std::int32_t exports, std::uint32_t export_address,
    std::uint32_t code_address) {
    std::vector<std::uint32_t> words;
    for (std::uint32_t i = 0; i < 15; i++) {
        words.push_back(i * 0x10);
    }
    words[5] = code_address;
    words.push_back(static_cast<std::uint32_t>(exports));
    words.push_back(export_address);
    // Four words of security info for EKA2 or two words for EKA1. Everything after them moves by
    // eight bytes between the two layouts.
    const int middle = eka2 ? 4 : 2;
    for (int i = 0; i < middle; i++) {
        words.push_back(0xA0 + i);
    }
    for (std::uint32_t i = 0; i < 9; i++) {
        words.push_back(0xB0 + i);
    }
    std::vector<std::uint8_t> raw(words.size() * 4);
    std::memcpy(raw.data(), words.data(), raw.size());
    return raw;
}

} // namespace

TEST(rom_image, parse_romimg_layouts_and_exports) {
    std::vector<std::uint8_t> guest(0x2000);
    const std::uint32_t table[3] = {0x11111111, 0x22222222, 0x33333333};
    // Starting at 0xFFC, the first export is the last word of one page and the other two lie on
    // the next.
    std::memcpy(&guest[0xFFC], table, sizeof(table)); // the table crosses a page boundary
    fake_memory memory;
    memory.map(0x80000000, guest.data(), 0x2000);

    auto raw = xip_header(true, 3, 0x80000FFC, 0x80000000);
    common::ro_buf_stream eka2(raw.data(), raw.size());
    const auto img = loader::parse_romimg(eka2, memory, epoc94, false);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->header.uid2, 0x10u);
    // The first byte of the word 0xA0. The fields of the other layout are expected to stay 0, and
    // the same holds the other way round for the EKA1 header below.
    EXPECT_EQ(img->header.security_info[0], 0xA0);
    EXPECT_EQ(img->header.eka1_words[0], 0u);
    EXPECT_EQ(img->header.tools_version, 0xB0u);
    EXPECT_EQ(img->header.exception_descriptor, 0xB8u);
    EXPECT_EQ(img->exports, (std::vector<std::uint32_t>{0x11111111, 0x22222222, 0x33333333}));

    raw = xip_header(false, 1, 0x80000FFC, 0x80000000);
    common::ro_buf_stream eka1(raw.data(), raw.size());
    const auto old = loader::parse_romimg(eka1, memory, epoc6, false);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->header.eka1_words[1], 0xA1u);
    EXPECT_EQ(old->header.security_info[0], 0);
    // The same value as in the EKA2 header, although it is read from byte 76 here and from byte 84
    // there.
    EXPECT_EQ(old->header.tools_version, 0xB0u);

    // Unmapped exports: EPOC 9.1 reads them from the file after the 120-byte header,
    // every other version reads 0.
    raw = xip_header(true, 2, 0x90000008, 0x90000000);
    // The export address is 8 past the code address, and the code follows the 120-byte header, so
    // the table lies at 120 + 8 = 128. Sixteen extra bytes hold it, up to 136.
    raw.resize(120 + 16);
    const std::uint32_t in_file[2] = {0xCAFE0001, 0xCAFE0002};
    std::memcpy(&raw[128], in_file, 8);
    common::ro_buf_stream v91(raw.data(), raw.size());
    const auto from_file = loader::parse_romimg(v91, memory, epoc91, false);
    ASSERT_TRUE(from_file);
    EXPECT_EQ(from_file->exports, (std::vector<std::uint32_t>{0xCAFE0001, 0xCAFE0002}));
    // Reading the exports from further on must leave the stream right behind the header.
    EXPECT_EQ(v91.tell(), 120u);
    // The same bytes under another version: the number of exports stays at two, but their values
    // are 0.
    common::ro_buf_stream v94(raw.data(), raw.size());
    EXPECT_EQ(loader::parse_romimg(v94, memory, epoc94, false)->exports, (std::vector<std::uint32_t>{0, 0}));
}

TEST(rom_image, parse_romimg_refuses_more_exports_than_the_image_holds) {
    const auto image = read_image("xip_exports_huge");
    const auto rom = load(image);
    ASSERT_TRUE(rom);
    const auto entry = rom->get_entry_info(guest_path(u"z:\\sys\\bin\\evil.exe"));
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->size, 120u);
    fake_memory memory;
    // The stream covers this file's 120 bytes and not the whole image, so that is the size the
    // claimed exports are measured against.
    common::ro_buf_stream exe(image.data() + (entry->address_lin - 0x80000000u), entry->size);
    test::captured_log log;
    EXPECT_FALSE(loader::parse_romimg(exe, memory, epoc94, false));
    EXPECT_EQ(log.count("XIP image of 120 bytes claims 2147483647 exports, more than it can hold"), 1) << log.text();

    // As many exports as the image has words is still read.
    auto raw = xip_header(true, 30, 0x90000000, 0x90000000);
    common::ro_buf_stream fits(raw.data(), raw.size());
    const auto read = loader::parse_romimg(fits, memory, epoc94, false);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->exports.size(), 30u);
}

TEST(rom_image, parse_romimg_short_reads) {
    fake_memory memory;
    auto raw = xip_header(true, 0, 0, 0);
    // The first part of the header is 15 words, 60 bytes. 59 falls one byte short of it, 64 ends
    // between the export count and the export address, and 119 lacks the last byte of the full
    // header.
    for (std::size_t keep : {std::size_t(59), std::size_t(64), std::size_t(119)}) {
        common::ro_buf_stream cut(raw.data(), keep);
        EXPECT_FALSE(loader::parse_romimg(cut, memory, epoc94, false)) << keep;
    }
    // With the last argument true, the first 60 bytes are enough. Word 14 is the last one read, 14
    // * 0x10 = 0xE0, and the export count behind it stays 0.
    common::ro_buf_stream only_first(raw.data(), 60);
    const auto header_only = loader::parse_romimg(only_first, memory, epoc94, true);
    ASSERT_TRUE(header_only);
    EXPECT_EQ(header_only->header.dll_ref_table_address, 0xE0u);
    EXPECT_EQ(header_only->header.export_dir_count, 0);
}

TEST(guest_memory, host_range_must_be_one_block) {
    std::vector<std::uint8_t> a(0x2000), b(0x1000);
    fake_memory memory;
    memory.map(0x1000, a.data(), 0x2000);
    memory.map(0x3000, b.data(), 0x1000); // mapped, but not after a's block
    EXPECT_EQ(memory.get_host_range(0x1000, 0x2000, -1), a.data());
    // Crosses a page boundary inside one block: 0x1FFE - 0x1000 = 0xFFE.
    EXPECT_EQ(memory.get_host_range(0x1FFE, 4, -1), a.data() + 0xFFE);
    // Both pages are mapped and adjacent for the guest, but the last two bytes belong to b, so no
    // single host pointer covers the range.
    EXPECT_EQ(memory.get_host_range(0x2FFE, 4, -1), nullptr);
    EXPECT_EQ(memory.get_host_range(0x3FFE, 4, -1), nullptr); // runs into an unmapped page
    // The end of this range passes 2^32, and a 32-bit sum would wrap round to address 2.
    EXPECT_EQ(memory.get_host_range(0xFFFFFFFE, 4, -1), nullptr);
    // An empty range still needs a mapped address.
    EXPECT_EQ(memory.get_host_range(0x5000, 0, -1), nullptr);
}
