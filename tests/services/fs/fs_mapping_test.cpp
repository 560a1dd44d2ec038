// File mappings: a section of a file read into a read-only chunk of the requesting process.

#include <string>

#include <gtest/gtest.h>

#include "fs_machine.h"
#include "kernel/chunk.h"
#include "services/fs/file_mapping.h"
#include "services/fs/fs_node.h"

using namespace ulmaro;
using test::fs_client;
using test::fs_machine;

namespace {

using test::arg_des8;
using test::arg_desc16;
using test::arg_desc8;
using test::arg_int;
using test::fs_flags;

// Serves both as the third field of the mapping parameters and as the mode word when the tests
// open a file.
constexpr std::uint32_t share_any = 2;

// One connected client plus three host files made before any request is sent. Tests compare mapped
// guest memory with `contents`, the bytes that went into map.bin and card.bin.
struct mapping_rig {
    mapping_rig() : c(m.make_client()) {
        // make_client leaves the session unconnected, so this has to come before the first mapping
        // request.
        m.connect(c);
        contents.resize(8192);
        for (std::size_t i = 0; i < contents.size(); i++) {
            // The i / 256 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but
            // byte 4096 is 28672 + 16, which truncates to 16. A section read from the wrong page
            // therefore fails the comparison.
            contents[i] = static_cast<char>(i * 7 + i / 256);
        }
        test::write_file(m.host(drive_c, "map.bin"), contents);
        // One byte short of two pages, so a section of 4096 bytes at 4096 would end at 8192, just
        // past the end.
        test::write_file(m.host(drive_c, "short.bin"), contents.substr(0, 8191));
        test::write_file(m.host(drive_e, "card.bin"), contents);
    }
    // Request 146 (by path) or 147 (by handle): the status, the guest address and the handle.
    std::int32_t map(std::int32_t request, std::uint32_t file, file_mapping_params params, std::uint32_t *address,
        std::uint32_t *handle) {
        const std::uint32_t p = m.des8_of(c, params);
        const std::uint32_t a = m.des8_of(c, std::uint32_t{0});
        // The two output descriptors start as four zero bytes each, so a request that writes
        // nothing yields 0 for both.
        const std::uint32_t h = m.des8_of(c, std::uint32_t{0});
        // Argument 0 is a descriptor address for 146 but a plain handle for 147, and the flags
        // word has to say which: 7 | 48 | 256 | 2048 = 0x937 for 146, 0x930 for 147.
        const std::int32_t result = m.send(c, request,
            kernel::ipc_arg(file, p, a, h, fs_flags(request == 146 ? arg_desc16 : arg_int, arg_desc8, arg_des8, arg_des8)));
        *address = m.read_record<std::uint32_t>(c, a);
        *handle = m.read_record<std::uint32_t>(c, h);
        return result;
    }
    std::int32_t map_path(const std::u16string &path, file_mapping_params params, std::uint32_t *address,
        std::uint32_t *handle) {
        return map(146, m.des16(c, path), params, address, handle);
    }

    // Must stay declared before `c`: members are initialised in declaration order, and the client
    // is made by calling this machine.
    fs_machine m;
    fs_client c;
    std::string contents;
};

}  // namespace

TEST(fs_mapping, a_section_maps_into_a_read_only_chunk) {
    mapping_rig r;
    std::uint32_t address = 0;
    std::uint32_t handle = 0;
    ASSERT_EQ(r.map_path(u"C:\\map.bin", {4096, 4096, share_any, 0}, &address, &handle), 0);
    std::string mapped(4096, '\0');
    ASSERT_TRUE(r.c.pr->get_memory().read(address, mapped.data(), 4096));
    EXPECT_EQ(mapped, r.contents.substr(4096, 4096));
    // Read-only for the guest.
    EXPECT_FALSE(r.c.pr->get_memory().write_value(address, std::uint32_t{0}));
    // The session holds the mapping's handle only; the mapping keeps the node.
    EXPECT_EQ(r.m.send(r.c, 148, kernel::ipc_arg(0, 0, 0, handle, 0)), 0);
    // The mapping and its file node. Closing the handle with request 28 below takes both away,
    // after which the same handle answers -8.
    EXPECT_EQ(r.m.server->obj_container.size(), 2u);
    EXPECT_TRUE(r.m.server->has_file_attrib(common::guest_path(u"C:\\map.bin")));
    EXPECT_EQ(r.m.send(r.c, 28, kernel::ipc_arg(0, 0, 0, handle, 0)), 0);
    EXPECT_EQ(r.m.server->obj_container.size(), 0u);
    EXPECT_FALSE(r.m.server->has_file_attrib(common::guest_path(u"C:\\map.bin")));
    EXPECT_EQ(r.m.send(r.c, 148, kernel::ipc_arg(0, 0, 0, handle, 0)), -8);

    // One byte maps one page, the rest zero.
    ASSERT_EQ(r.map_path(u"C:\\map.bin", {0, 1, share_any, 0}, &address, &handle), 0);
    // Filled with ones so that the zeros expected after the first byte can only have come from the
    // mapped page.
    std::string page(4096, '\1');
    ASSERT_TRUE(r.c.pr->get_memory().read(address, page.data(), 4096));
    EXPECT_EQ(page, r.contents.substr(0, 1) + std::string(4095, '\0'));
}

TEST(fs_mapping, refusals) {
    mapping_rig r;
    std::uint32_t address = 0;
    std::uint32_t handle = 0;
    // Each row departs from a mapping that works: an end past the file, a zero size, an offset off
    // the page boundary, a last field of 4 or 1, a file on the removable drive, a missing file,
    // another mode.
    const struct {
        const char16_t *path;
        file_mapping_params params;
        std::int32_t result;
    } rows[] = {
        {u"C:\\short.bin", {4096, 4096, share_any, 0}, -6},
        {u"C:\\map.bin", {0, 0, share_any, 0}, -6},
        {u"C:\\map.bin", {100, 16, share_any, 0}, -6},
        {u"C:\\map.bin", {0, 0x7FFFFFFF, share_any, 0}, -6},
        {u"C:\\map.bin", {0, 16, share_any, 4}, -6},
        {u"C:\\map.bin", {0, 16, share_any, 1}, -5},
        {u"E:\\card.bin", {0, 16, share_any, 0}, -5},
        {u"C:\\missing.bin", {0, 16, share_any, 0}, -1},
        {u"C:\\map.bin", {0, 16, 1 | 0x200, 0}, -6},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.path, row.path + std::char_traits<char16_t>::length(row.path)));
        EXPECT_EQ(r.map_path(row.path, row.params, &address, &handle), row.result);
        // No refusal leaves a node or a mapping behind.
        EXPECT_EQ(r.m.server->obj_container.size(), 0u);
    }
    // The same section of card.bin that was refused with -5 maps once the last field is 2 instead
    // of 0.
    ASSERT_EQ(r.map_path(u"E:\\card.bin", {0, 16, share_any, 2}, &address, &handle), 0);
    EXPECT_EQ(r.m.send(r.c, 28, kernel::ipc_arg(0, 0, 0, handle, 0)), 0);

    // By handle: a file opened without reading (replace) is refused, a directory is no file.
    const std::int32_t written = r.m.open(r.c, 32, u"C:\\new.bin", share_any);
    // open returns either a handle or a negative error, so a positive value proves that there is a
    // handle to map.
    ASSERT_GT(written, 0);
    EXPECT_EQ(r.map(147, static_cast<std::uint32_t>(written), {0, 16, 0, 0}, &address, &handle), -21);
    EXPECT_EQ(r.map(147, 0x5555, {0, 16, 0, 0}, &address, &handle), -8);
    const std::int32_t readable = r.m.open(r.c, 30, u"C:\\map.bin", share_any);
    ASSERT_EQ(r.map(147, static_cast<std::uint32_t>(readable), {0, 8192, 0, 0}, &address, &handle), 0);
    // The open file is one holder and the new mapping the other.
    EXPECT_EQ(r.m.server->file_attribs.at(common::guest_path(u"C:\\map.bin")).holders, 2);
    // Too short an output descriptor.
    const std::uint32_t p = r.m.des8_of(r.c, file_mapping_params{0, 16, 0, 0});
    // Only the address output is too small, 2 bytes for a 4-byte value; the handle output has its
    // full 4 and the section itself is valid.
    EXPECT_EQ(r.m.send(r.c, 147, kernel::ipc_arg(static_cast<std::uint32_t>(readable), p, r.m.des8(r.c, "", 2),
                                     r.m.des8(r.c, "", 4), fs_flags(arg_int, arg_desc8, arg_des8, arg_des8))),
        -6);
}
