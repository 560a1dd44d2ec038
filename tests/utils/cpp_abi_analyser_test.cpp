// The virtual-table search, on hand-made word images and on classes compiled
// for the guest by arm-none-eabi-g++.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "elf_image.h"
#include "utils/cpp_abi_analyser.h"

using namespace ulmaro;

namespace {

std::vector<std::uint8_t> image_of(const std::vector<std::uint32_t> &words) {
    std::vector<std::uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

std::uint32_t search(const std::vector<std::uint32_t> &words, const std::vector<std::uint32_t> &functions) {
    const auto bytes = image_of(words);
    return utils::cpp_gcc98_abi_analyser(bytes.data(), bytes.size()).search_vtable(functions);
}

}  // namespace

TEST(cpp_abi_analyser, finds_the_header_before_the_functions) {
    const std::vector<std::uint32_t> words = {0x11, 0x22, 0, 0, 0xA1, 0xA2, 0xA3, 0xA4, 0, 0x33};
    EXPECT_EQ(search(words, {0xA3}), 8u);
    EXPECT_EQ(search(words, {0xA3, 0xA1}), 8u);
    EXPECT_EQ(search(words, {}), 0u);
    EXPECT_EQ(search(words, {0xB0}), 0u);
    EXPECT_EQ(search(words, {0xA3, 0x33}), 0u);  // two different tables

    // The header lies at most 101 words before the address.
    std::vector<std::uint32_t> long_table = {0x11, 0};
    long_table.insert(long_table.end(), 100, 0x55);
    long_table.push_back(0xA1);
    EXPECT_EQ(search(long_table, {0xA1}), 4u);
    long_table.insert(long_table.begin() + 2, 0x56);
    EXPECT_EQ(search(long_table, {0xA1}), 0u);

    // The address lies among the last 1,001 words.
    std::vector<std::uint32_t> far = {0, 0, 0xA1};
    far.insert(far.end(), 1000, 0x77);
    EXPECT_EQ(search(far, {0xA1}), 0u);
    far.pop_back();
    EXPECT_EQ(search(far, {0xA1}), 0u);

    // Nothing is read outside the image: a table at its very start, and an image too short for a word.
    EXPECT_EQ(search({0, 0xA1}, {0xA1}), 0u);
    EXPECT_EQ(search({0xA1}, {0xA1}), 0u);
    const std::uint8_t three[3] = {0xA1, 0, 0};
    EXPECT_EQ(utils::cpp_gcc98_abi_analyser(three, 3).search_vtable({0xA1}), 0u);
}

TEST(cpp_abi_analyser, finds_tables_the_guest_compiler_made) {
    const std::string dir = std::string(ULMARO_BINARY_DIR) + "/guest/utils/";
    guest::elf_image elf;
    std::string error;
    ASSERT_TRUE(guest::load_elf_image(dir + "abi_classes.elf", elf, error)) << error;
    ASSERT_EQ(elf.segments.size(), 1u);
    const guest::elf_segment &segment = elf.segments[0];

    std::map<std::string, std::uint32_t> symbols;
    std::ifstream sym(dir + "abi_classes.sym");
    std::string line;
    while (std::getline(sym, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name) {
            symbols[name] = static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
        }
    }
    const auto offset_of = [&](const char *name) { return symbols.at(name) - segment.address; };
    // The tables begin where the symbols say, after a word that is not zero.
    for (const char *table : {"_ZTV5shape", "_ZTV6circle"}) {
        std::uint32_t before = 0;
        ASSERT_GE(offset_of(table), 4u);
        std::memcpy(&before, segment.bytes.data() + offset_of(table) - 4, 4);
        ASSERT_NE(before, 0u) << table;
    }

    const utils::cpp_gcc98_abi_analyser analyser(segment.bytes.data(), segment.bytes.size());
    const auto fn = [&](const char *name) { return symbols.at(name); };
    EXPECT_EQ(analyser.search_vtable({fn("_ZNK5shape4areaEv")}), offset_of("_ZTV5shape"));
    EXPECT_EQ(analyser.search_vtable({fn("_ZNK6circle6radiusEv"), fn("_ZNK6circle4areaEv")}),
        offset_of("_ZTV6circle"));
    // An inherited function is found in the last table holding it, the derived class's.
    EXPECT_EQ(analyser.search_vtable({fn("_ZNK6circle4areaEv"), fn("_ZNK5shape5sidesEv")}),
        offset_of("_ZTV6circle"));
    EXPECT_EQ(analyser.search_vtable({fn("_ZNK5shape4areaEv"), fn("_ZNK6circle6radiusEv")}), 0u);
}
