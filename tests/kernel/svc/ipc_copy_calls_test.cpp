// The IPC copy calls: a server reading and writing a client's descriptor
// through a message argument (EKA2 and EKA1 records) or through another
// thread's descriptor address; offsets, 16-bit units, overflow and every
// refusal leaving both sides untouched, and copies at the edge of mapped memory.

#include <gtest/gtest.h>

#include <string>

#include "kernel/svc/ipc_calls.h"
#include "kernel/svc/ipc_copy_calls.h"
#include "ipc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;
using ulmaro::test::as_int;

namespace {

constexpr std::uint32_t write_flag = epoc::ipc_copy_write;
constexpr std::uint32_t wide_flag = epoc::ipc_copy_16bit;
// Argument 0 an 8-bit modifiable descriptor, 1 a 16-bit one, 2 a number.
constexpr std::int32_t arg_flags = 4 | (5 << 3);

std::string wide(const std::string &text) {
    std::string out;
    for (const char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

// Descriptors of one side, in that side's memory.
struct descriptors {
    test::guest_area &area;

    // A constant buffer (type 0) holding the bytes.
    std::uint32_t buf_const(const std::string &bytes, std::uint32_t units) {
        const std::uint32_t at = area.alloc(4 + static_cast<std::uint32_t>(bytes.size()));
        const std::uint32_t header = units;
        area.pr->get_memory().write(at, &header, 4);
        area.pr->get_memory().write(at + 4, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        return at;
    }
    // A constant pointer (type 1) to the data at `data`.
    std::uint32_t ptr_const(std::uint32_t data, std::uint32_t units) {
        const std::uint32_t words[2] = {(1u << 28) | units, data};
        return area.put(words, sizeof(words));
    }
    // A modifiable buffer (type 3) of `max` units of `unit` bytes, filled with 'x'.
    std::uint32_t buf(std::uint32_t max, std::uint32_t units, std::uint32_t unit = 1) {
        const std::uint32_t at = area.alloc(8 + max * unit);
        const std::uint32_t words[2] = {(3u << 28) | units, max};
        area.pr->get_memory().write(at, words, sizeof(words));
        const std::string fill(max * unit, 'x');
        area.pr->get_memory().write(at + 8, fill.data(), max * unit);
        return at;
    }
    std::uint32_t length(std::uint32_t at) const { return area.get<std::uint32_t>(at) & 0xFFFFFF; }
};

struct ipc_copy_test : ::testing::Test {
    ipc_copy_test() : client{guest.client}, server{guest.server} {}

    // A message whose arguments are the two descriptors, delivered to the server thread.
    std::uint32_t message_of(std::uint32_t des8, std::uint32_t des16 = 0, std::int32_t flags = arg_flags) {
        return guest.deliver(1, ipc_arg(des8, des16, 0, flags));
    }
    // An EKA2 copy record in the server's memory.
    std::uint32_t record(std::uint32_t local, std::int32_t length, std::uint32_t flags) {
        const std::uint32_t words[3] = {local, static_cast<std::uint32_t>(length), flags};
        return guest.server.put(words, sizeof(words));
    }
    std::int32_t copy(std::uint32_t message, std::int32_t index, std::uint32_t info, std::int32_t offset) {
        return as_int(guest.call(epoc::message_ipc_copy, message, static_cast<std::uint32_t>(index), info,
            static_cast<std::uint32_t>(offset)));
    }

    test::ipc_machine guest;
    descriptors client;
    descriptors server;
};

}  // namespace

TEST_F(ipc_copy_test, reads_take_what_lies_between_the_offset_and_the_clients_length) {
    const std::uint32_t des8 = client.buf_const("0123456789", 10);
    const std::uint32_t des16 = client.buf(20, 6, 2);
    guest.client.pr->get_memory().write(des16 + 8, wide("abcdef").data(), 12);
    const std::uint32_t message = message_of(des8, des16);
    ASSERT_NE(message, 0u);
    const struct {
        std::int32_t index;
        std::int32_t local_length;
        std::uint32_t flags;
        std::int32_t offset;
        std::int32_t result;
        std::string local;   // what the local buffer then starts with
    } cases[] = {
        {0, 100, 0, 4, 6, "456789"},
        {0, 3, 0, 0, 3, "012"},
        {0, 100, 0, 10, 0, ""},
        // Bits other than the two that mean something change nothing.
        {0, 100, 0x0F0FFFFF, 8, 2, "89"},
        // 16-bit units: the offset and the result count characters.
        {1, 100, wide_flag, 2, 4, wide("cdef")},
        {1, 3, wide_flag, 0, 3, wide("abc")},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.index) + " at " + std::to_string(k.offset));
        const std::uint32_t local = guest.server.alloc(256);
        const std::string before = guest.server.bytes(local, 256);
        EXPECT_EQ(copy(message, k.index, record(local, k.local_length, k.flags), k.offset), k.result);
        EXPECT_EQ(guest.server.bytes(local, static_cast<std::uint32_t>(k.local.size())), k.local);
        EXPECT_EQ(guest.server.bytes(local + static_cast<std::uint32_t>(k.local.size()), 8),
            before.substr(k.local.size(), 8));
    }
    EXPECT_EQ(client.length(des8), 10u);
    EXPECT_EQ(client.length(des16), 6u);
}

TEST_F(ipc_copy_test, writes_fit_the_clients_maximum_or_change_nothing) {
    const std::uint32_t data = guest.client.alloc(8);
    guest.client.pr->get_memory().write(data, "constant", 8);
    const struct {
        std::uint32_t des;          // 0: a fresh modifiable buffer of 8 bytes
        std::int32_t local_length;
        std::int32_t offset;
        std::int32_t result;
        std::uint32_t length;       // the client's length afterwards
        std::string bytes;          // the client's data afterwards, from its start
    } cases[] = {
        {0, 5, 3, 0, 8, "xxxHELLO"},
        {0, 5, 4, -9, 0, "xxxxxxxx"},
        {0, 0, 2, 0, 2, "xxxxxxxx"},
        {0, 8, 0, 0, 8, "HELLOWOR"},
        {0, 9, 0, -9, 0, "xxxxxxxx"},
        // A constant pointer is never written, whatever fits it.
        {client.ptr_const(data, 6), 6, 0, -38, 6, "constant"},
        {client.ptr_const(data, 6), 7, 0, -38, 6, "constant"},
    };
    const std::uint32_t source = guest.server.put("HELLOWORLD", 10);
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.local_length) + " at " + std::to_string(k.offset));
        const std::uint32_t des = k.des ? k.des : client.buf(8, 0);
        const std::uint32_t data_at = k.des ? data : des + 8;
        const std::uint32_t message = message_of(des);
        ASSERT_NE(message, 0u);
        EXPECT_EQ(copy(message, 0, record(source, k.local_length, write_flag), k.offset), k.result);
        EXPECT_EQ(client.length(des), k.length);
        EXPECT_EQ(guest.client.bytes(data_at, 8), k.bytes);
        guest.call(epoc::message_complete, message, 0);
    }
}

TEST_F(ipc_copy_test, refusals_leave_both_sides_as_they_were) {
    const std::uint32_t des = client.buf(8, 4);
    const std::uint32_t bad_kind = des + 0x100;
    const std::uint32_t bad_kind_words[2] = {(7u << 28) | 4, 8};
    guest.client.pr->get_memory().write(bad_kind, bad_kind_words, sizeof(bad_kind_words));
    const std::uint32_t message = message_of(des, bad_kind, 4 | (4 << 3));
    const std::uint32_t plain = message_of(des, 0, 0);
    const std::uint32_t local = guest.server.put("LOCALBUF", 8);
    const std::uint32_t unmapped = 0x10;
    const struct {
        const char *what;
        std::uint32_t message;
        std::int32_t index;
        std::uint32_t info;
        std::int32_t offset;
        std::int32_t result;
    } cases[] = {
        {"index 4", message, 4, record(local, 4, 0), 0, -6},
        {"index -1", message, -1, record(local, 4, 0), 0, -6},
        {"no record", message, 0, 0, 0, -6},
        {"record unmapped", message, 0, unmapped, 0, -6},
        {"no message", 4096, 0, record(local, 4, 0), 0, -8},
        {"not a descriptor", plain, 0, record(local, 4, 0), 0, -6},
        {"kind 7", message, 1, record(local, 4, 0), 0, -38},
        {"negative offset", message, 0, record(local, 4, 0), -1, -6},
        {"negative length", message, 0, record(local, -1, 0), 0, -6},
        {"read past the length", message, 0, record(local, 4, 0), 5, -6},
        {"read into unmapped", message, 0, record(unmapped, 4, 0), 0, -6},
        {"write from unmapped", message, 0, record(unmapped, 4, write_flag), 0, -6},
        {"write overflow", message, 0, record(local, 8, write_flag), 1, -9},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(copy(k.message, k.index, k.info, k.offset), k.result);
        EXPECT_EQ(client.length(des), 4u);
        EXPECT_EQ(guest.client.bytes(des + 8, 8), "xxxxxxxx");
        EXPECT_EQ(guest.server.bytes(local, 8), "LOCALBUF");
    }
    // Both messages are still in use after the copies refused them.
    EXPECT_EQ(copy(message, 0, record(local, 8, write_flag), 0), 0);
    EXPECT_EQ(copy(plain, 0, record(local, 4, 0), 0), -6);
}

// A range that runs off the end of mapped memory moves nothing, on either
// side; one that ends exactly at the edge, crossing pages on the way, moves all.
TEST_F(ipc_copy_test, copies_at_the_edge_of_mapped_memory_move_all_or_nothing) {
    const std::uint32_t client_end = guest.data->base(guest.pr) + guest.data_size;
    const std::uint32_t server_local = guest.server.alloc(0x2000);
    std::string pattern(0x1800, '\0');
    for (std::size_t i = 0; i < pattern.size(); i++) {
        pattern[i] = static_cast<char>('a' + i % 26);
    }
    guest.client.pr->get_memory().write(client_end - 0x1800, pattern.data(), 0x1800);
    const std::uint32_t at_edge = client.ptr_const(client_end - 0x1800, 0x1800);
    const std::uint32_t past_edge = client.ptr_const(client_end - 0x17FC, 0x1800);
    const std::uint32_t edge_message = message_of(at_edge, 0, 4);
    const std::uint32_t past_message = message_of(past_edge, 0, 4);

    EXPECT_EQ(copy(edge_message, 0, record(server_local, 0x2000, 0), 0), 0x1800);
    EXPECT_EQ(guest.server.bytes(server_local, 0x1800), pattern);
    const std::string server_before = guest.server.bytes(server_local, 0x1800);
    EXPECT_EQ(copy(past_message, 0, record(server_local + 4, 0x2000, 0), 0), -6);
    EXPECT_EQ(guest.server.bytes(server_local, 0x1800), server_before);

    // The server's buffer at its own edge: the write takes nothing from past it.
    const std::uint32_t server_chunk_end = guest.server_end;
    const std::uint32_t target = client.buf(0x40, 0);
    const std::uint32_t target_message = message_of(target, 0, 4);
    EXPECT_EQ(copy(target_message, 0, record(server_chunk_end - 0x20, 0x40, write_flag), 0), -6);
    EXPECT_EQ(client.length(target), 0u);
    EXPECT_EQ(copy(target_message, 0, record(server_chunk_end - 0x40, 0x40, write_flag), 0), 0);
    EXPECT_EQ(client.length(target), 0x40u);
}

TEST_F(ipc_copy_test, eka1_forms_set_the_local_descriptors_length_from_a_read) {
    const std::uint32_t des8 = client.buf_const("0123456789", 10);
    const std::uint32_t bad_kind = guest.client.alloc(8);
    const std::uint32_t bad_kind_words[2] = {(7u << 28) | 4, 8};
    guest.client.pr->get_memory().write(bad_kind, bad_kind_words, sizeof(bad_kind_words));
    const std::uint32_t message = message_of(des8, bad_kind, 4 | (4 << 3));
    const std::uint32_t local = server.buf(16, 1);
    const auto eka1_copy = [&](std::int32_t index, std::uint32_t flags, std::int32_t offset) {
        const std::uint32_t words[3] = {local, 0xDEADBEEF, flags};
        return as_int(guest.call(epoc::message_ipc_copy_eka1, message, static_cast<std::uint32_t>(index),
            guest.server.put(words, sizeof(words)), static_cast<std::uint32_t>(offset)));
    };
    EXPECT_EQ(eka1_copy(0, 0, 3), 0);
    EXPECT_EQ(server.length(local), 7u);
    EXPECT_EQ(guest.server.bytes(local + 8, 7), "3456789");
    EXPECT_EQ(eka1_copy(1, 0, 0), -38);
    EXPECT_EQ(server.length(local), 7u);
    // A write takes the local descriptor's length.
    const std::uint32_t target = client.buf(16, 0);
    const std::uint32_t write_message = message_of(target, 0, 4);
    const std::uint32_t words[3] = {local, 0, write_flag};
    EXPECT_EQ(as_int(guest.call(epoc::message_ipc_copy_eka1, write_message, 0, guest.server.put(words, 12), 2)), 0);
    EXPECT_EQ(client.length(target), 9u);
    EXPECT_EQ(guest.client.bytes(target + 8, 9), "xx3456789");

    // The thread forms name the client's descriptor by its address in the thread's process.
    ASSERT_TRUE(guest.become(guest.server_thr));
    const std::uint32_t client_thread = guest.kern()->add_handle(guest.thr, owner_thread);
    const std::uint32_t des16 = client.buf(8, 5, 2);
    guest.client.pr->get_memory().write(des16 + 8, wide("wxyz!").data(), 10);
    const std::uint32_t local16 = server.buf(8, 0, 2);
    EXPECT_EQ(as_int(guest.call(epoc::thread_read_ipc_to_des16, des16, local16, 1, client_thread)), 4);
    EXPECT_EQ(server.length(local16), 4u);
    EXPECT_EQ(guest.server.bytes(local16 + 8, 8), wide("xyz!"));
    EXPECT_EQ(as_int(guest.call(epoc::thread_read_ipc_to_des8, bad_kind, local, 0, client_thread)), -38);
    EXPECT_EQ(server.length(local), 7u);
    EXPECT_EQ(as_int(guest.call(epoc::thread_read_ipc_to_des8, des8, local, 0, 0x1234)), -8);
    EXPECT_EQ(as_int(guest.call(epoc::thread_read_ipc_to_des8, des8, local, static_cast<std::uint32_t>(-1),
                  client_thread)),
        -6);
    EXPECT_EQ(as_int(guest.call(epoc::thread_write_ipc_to_des16, des16, local16, 4, client_thread)), 0);
    EXPECT_EQ(client.length(des16), 8u);
    EXPECT_EQ(guest.client.bytes(des16 + 8, 16), wide("wxyzxyz!"));
}
