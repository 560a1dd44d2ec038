/*
 * Checks reserving, committing, decommitting and file mapping against the host's own record of its
 * mappings, so that a page in the wrong state shows up even when the call reported success. The
 * anonymous memory test takes one five-page reservation through successive states, each step
 * relying on what the last one left. The file test writes a temporary file, maps it and compares
 * memory with disk.
 */
#include "common/virtual_memory.h"

#include <gtest/gtest.h>

#include "support/host_maps.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

using namespace ulmaro::common;
using ulmaro::test::host_mapping_line;
using ulmaro::test::host_permissions_at;

namespace {

TEST(virtual_memory, protection_table) {
    // The index works as bits: 1 read, 2 write, 4 execute. Entries 2 and 6 ask for write without
    // read and give -1, and 8 lies past the three bits.
    const int expected[] = {PROT_NONE, PROT_READ, -1, PROT_READ | PROT_WRITE, PROT_EXEC, PROT_READ | PROT_EXEC, -1,
        PROT_READ | PROT_WRITE | PROT_EXEC, -1};
    for (std::uint32_t i = 0; i < 9; i++) {
        EXPECT_EQ(translate_protection(i), expected[i]) << i;
    }
    EXPECT_EQ(translate_protection(0xFFFFFFFF), -1);
}

TEST(virtual_memory, commit_and_decommit_round_to_pages_as_the_host_sees_them) {
    const std::size_t p = get_host_page_size();
    auto *base = static_cast<std::uint8_t *>(map_memory(5 * p));
    ASSERT_NE(base, nullptr);
    for (std::size_t i = 0; i < 5; i++) {
        // A fresh reservation grants no access at all; the final p marks the mapping as private.
        EXPECT_EQ(host_permissions_at(base + i * p), "---p");
    }

    // A two-byte range across a page boundary commits both pages.
    ASSERT_TRUE(commit(base + p - 1, 2, prot_read_write));
    EXPECT_EQ(host_permissions_at(base), "rw-p");
    EXPECT_EQ(host_permissions_at(base + p), "rw-p");
    EXPECT_EQ(host_permissions_at(base + 2 * p), "---p");
    // The same range holds no whole page, so decommit leaves it alone.
    EXPECT_TRUE(decommit(base + p - 1, 2));
    EXPECT_EQ(host_permissions_at(base), "rw-p");
    EXPECT_EQ(host_permissions_at(base + p), "rw-p");

    ASSERT_TRUE(commit(base, 4 * p, prot_read_write));
    base[p] = 0x5A;
    // The range runs from 0.5p to 3.5p. Only pages 1 and 2 lie wholly inside it, so pages 0 and 3
    // keep their access.
    EXPECT_TRUE(decommit(base + p / 2, 3 * p));
    EXPECT_EQ(host_permissions_at(base), "rw-p");
    EXPECT_EQ(host_permissions_at(base + p), "---p");
    EXPECT_EQ(host_permissions_at(base + 2 * p), "---p");
    EXPECT_EQ(host_permissions_at(base + 3 * p), "rw-p");
    // Decommitted pages keep their contents for the next commit.
    ASSERT_TRUE(commit(base + p, 1, prot_read));
    EXPECT_EQ(host_permissions_at(base + p), "r--p");
    EXPECT_EQ(base[p], 0x5A);

    // Page 4 was outside every commit above, yet its protection can be changed directly, and a
    // length of one byte covers the whole page.
    ASSERT_TRUE(change_protection(base + 4 * p, 1, prot_read_exec));
    EXPECT_EQ(host_permissions_at(base + 4 * p), "r-xp");
    // Write without read is refused here, as it is by map_file further down.
    EXPECT_FALSE(commit(base, p, prot_write));
    EXPECT_EQ(page_align_down(reinterpret_cast<std::uintptr_t>(base) + p + 7), reinterpret_cast<std::uintptr_t>(base) + p);

    ASSERT_TRUE(unmap_memory(base, 5 * p));
    EXPECT_EQ(host_permissions_at(base), "");
}

TEST(virtual_memory, impossible_reservation_gives_null) {
    EXPECT_EQ(map_memory(std::size_t(1) << 62), nullptr);
    EXPECT_EQ(map_memory(0), nullptr);
}

TEST(virtual_memory, file_mappings_are_private_copies) {
    const std::string path = testing::TempDir() + "ulmaro_vm_map_file.bin";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "0123456789";
    }
    auto *view = static_cast<char *>(map_file(path, prot_read_write, 0, false));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::memcmp(view, "0123456789", 10), 0);
    const std::string line = host_mapping_line(view);
    EXPECT_NE(line.find("rw-p"), std::string::npos) << line;
    EXPECT_NE(line.find(path), std::string::npos) << line;
    // The write lands in a private copy of the page, so the file read back below still holds the
    // original digits.
    view[0] = 'X';
    {
        std::ifstream in(path, std::ios::binary);
        std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(contents, "0123456789");
    }
    EXPECT_TRUE(unmap_file(view));
    EXPECT_EQ(host_mapping_line(view), "");

    // A size far beyond the file's ten bytes does not make the mapping fail.
    auto *read_only = static_cast<char *>(map_file(path, prot_read, 999999, false));
    ASSERT_NE(read_only, nullptr);
    EXPECT_NE(host_mapping_line(read_only).find("r--p"), std::string::npos);
    EXPECT_TRUE(unmap_file(read_only));

    EXPECT_EQ(map_file(path + ".missing", prot_read, 0, false), nullptr);
    EXPECT_EQ(map_file(path, prot_read_exec, 0, false), nullptr);
    EXPECT_EQ(map_file(path, prot_write, 10, false), nullptr);
    std::remove(path.c_str());
    std::remove((path + ".missing").c_str());
}

} // namespace
