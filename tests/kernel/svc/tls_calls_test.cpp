// Thread-local storage slots in their EKA1, EKA2 and EPOC 9.1 forms, and the
// bounds of the EKA1 DLL global data calls.

#include <gtest/gtest.h>

#include "kernel/lib_manager.h"
#include "kernel/svc/tls_calls.h"
#include "support/captured_log.h"
#include "svc_fixture.h"
#include "vfs/io_system.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Stores and reads thread-local slots through the system calls, then reads and writes a DLL's
// global data block the same way. A slot belongs to the current thread and is found by its handle,
// with the UID as a second check in the newer form, so the tests switch threads with become to see
// whose slots a call reaches. The global data tests go through guest descriptors and compare the
// results with the block's host memory. Each test builds its own machine, so no slots carry over.
constexpr std::uint32_t handle_h = 0x1234;
constexpr std::uint32_t uid_1 = 0x10000001;
constexpr std::uint32_t uid_2 = 0x10000002;

// Calls hand r0 back unsigned, while errors are negative: 0xFFFFFFFC becomes -4.
std::int32_t as_int(std::uint32_t r0) {
    return static_cast<std::int32_t>(r0);
}

}  // namespace

TEST(tls_calls, slots_are_keyed_by_handle_and_checked_by_uid) {
    test::svc_machine g;
    EXPECT_EQ(g.call(epoc::dll_tls, handle_h, uid_1), 0u);
    EXPECT_EQ(g.call(epoc::dll_set_tls, handle_h, uid_1, 0x5000), 0u);
    EXPECT_EQ(g.call(epoc::dll_tls, handle_h, uid_1), 0x5000u);
    EXPECT_EQ(g.call(epoc::dll_tls, handle_h, uid_2), 0u);
    EXPECT_EQ(g.call(epoc::dll_tls_eka1, handle_h), 0x5000u) << "EKA1 asks by handle alone";
    // Setting the same handle with another UID replaces the slot instead of adding a second, so
    // uid_1 no longer finds anything.
    EXPECT_EQ(g.call(epoc::dll_set_tls, handle_h, uid_2, 0x6000), 0u);
    EXPECT_EQ(g.call(epoc::dll_tls, handle_h, uid_1), 0u);
    EXPECT_EQ(g.call(epoc::dll_tls, handle_h, uid_2), 0x6000u);

    // Another thread of the process sees none of them.
    thread *other = g.machine.make_thread(g.pr, "other");
    ASSERT_TRUE(g.machine.become(other));
    EXPECT_EQ(g.call(epoc::dll_tls, handle_h, uid_2), 0u);
    // The calls act on the current thread, so the first thread has to be current again before its
    // slot can be freed.
    ASSERT_TRUE(g.machine.become(g.thr));

    g.call(epoc::dll_free_tls, handle_h);
    EXPECT_EQ(g.call(epoc::dll_tls, handle_h, uid_2), 0u);
    g.call(epoc::dll_free_tls, handle_h);
}

TEST(tls_calls, a_thread_holds_at_most_10000_slots) {
    test::svc_machine g;
    for (std::uint32_t h = 1; h <= tls_slot_limit; h++) {
        ASSERT_EQ(g.call(epoc::dll_set_tls, h, uid_1, h), 0u) << h;
    }
    test::captured_log log;
    // A new handle is refused with -4 once the limit is reached. Only new handles count against
    // it: handle 5 can still change, and freeing handle 1 makes room for the one just refused.
    EXPECT_EQ(as_int(g.call(epoc::dll_set_tls, 0xFFFFF, uid_1, 1)), -4);
    EXPECT_EQ(log.count("TLS slot count overloaded (10000 reached and can not grow more!)"), 1);
    EXPECT_EQ(g.call(epoc::dll_set_tls, 5, uid_2, 0x77), 0u) << "an existing slot still changes";
    g.call(epoc::dll_free_tls, 1);
    EXPECT_EQ(g.call(epoc::dll_set_tls, 0xFFFFF, uid_1, 1), 0u);
}

TEST(tls_calls, epoc91_takes_the_earlier_form_while_the_user_library_cannot_be_loaded) {
    // Declared outside the loop because each machine and its library manager hold a pointer to it
    // and must be gone before it is.
    io_system io;
    io.init();
    for (const epocver version : {epoc91, epoc94}) {
        SCOPED_TRACE(static_cast<int>(version));
        test::svc_machine g(version, &io);
        g.kern()->set_lib_manager_factory([&](kernel_system &kern) {
            return std::make_unique<hle::lib_manager>(&kern, &io, kern.get_memory_system());
        });
        g.kern()->set_epoc_version(version);
        ASSERT_NE(g.kern()->get_lib_manager(), nullptr);
        // The same three words go in for both versions. Which of r1 and r2 is taken as the pointer
        // depends on the form in use, and the reads below reveal it.
        EXPECT_EQ(g.call(epoc::dll_set_tls_v91, handle_h, 0x5000, uid_2), 0u);
        if (version == epoc91) {
            // Earlier form: the pointer in r1, the UID the handle itself.
            EXPECT_EQ(g.call(epoc::dll_tls, handle_h, handle_h), 0x5000u);
            // The earlier form ignores r1 when reading, so even 0xDEAD finds the slot.
            EXPECT_EQ(g.call(epoc::dll_tls_v91, handle_h, 0xDEAD), 0x5000u);
        } else {
            // Here r1 was the UID and r2 the pointer, so uid_2 comes back as the stored value and
            // a read with 0xDEAD fails the UID check.
            EXPECT_EQ(g.call(epoc::dll_tls, handle_h, 0x5000), uid_2);
            EXPECT_EQ(g.call(epoc::dll_tls_v91, handle_h, 0x5000), uid_2);
            EXPECT_EQ(g.call(epoc::dll_tls_v91, handle_h, 0xDEAD), 0u);
        }
    }
}

TEST(tls_calls, dll_global_data_reads_and_writes_stay_inside_the_block) {
    test::svc_machine g(epoc6);
    constexpr std::int32_t id = 7;
    std::uint32_t address = 0;
    std::uint8_t *host = nullptr;
    ASSERT_TRUE(g.kern()->allocate_dll_global_data(id, 16, address, &host));
    for (int i = 0; i < 16; i++) {
        // Each byte carries its own offset in the low digit, so a read from the wrong place shows
        // at once.
        host[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    EXPECT_EQ(g.call(epoc::dll_global_data_allocated, id), 1u);
    EXPECT_EQ(g.call(epoc::dll_global_data_allocated, 8), 0u);

    struct buf8 {
        std::uint32_t header, max;
        std::uint8_t data[32];
    };
    const auto read = [&](std::int32_t offset, std::int32_t length, std::uint32_t max, std::int32_t expected,
                          std::vector<std::uint8_t> bytes) {
        SCOPED_TRACE(offset);
        // The buffer starts with a stale length of 5 under type 3 in the top four bits. A read
        // that yields nothing must still write length 0 over it.
        buf8 b{(3u << 28) | 5, max, {}};
        const std::uint32_t at = g.put(&b, sizeof(b));
        EXPECT_EQ(as_int(g.call(epoc::dll_global_data_read, static_cast<std::uint32_t>(id),
            static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length), at)), expected);
        if (expected == 0) {
            const buf8 out = g.get<buf8>(at);
            EXPECT_EQ(std::vector<std::uint8_t>(out.data, out.data + (out.header & 0xFFFFFF)), bytes);
        }
    };
    read(2, 3, 32, 0, {0xA2, 0xA3, 0xA4});
    // Reads are cut to what fits: 12 + 10 passes the end at 16, so four bytes come back. The next
    // one is cut by the buffer's maximum of 6, and an offset at or past the end gives an empty
    // result without an error.
    read(12, 10, 32, 0, {0xAC, 0xAD, 0xAE, 0xAF});
    read(0, 16, 6, 0, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
    read(16, 4, 32, 0, {});
    read(1000, 4, 32, 0, {});
    read(-1, 4, 32, -6, {});
    read(0, -1, 32, -6, {});
    EXPECT_EQ(as_int(g.call(epoc::dll_global_data_read, 8, 0, 4, g.alloc(40))), -18);
    EXPECT_EQ(as_int(g.call(epoc::dll_global_data_read, id, 0, 4, 0x10)), -6);

    const auto write = [&](std::int32_t offset, const std::string &bytes) {
        return as_int(g.call(epoc::dll_global_data_write, static_cast<std::uint32_t>(id),
            static_cast<std::uint32_t>(offset), g.put_desc8(bytes)));
    };
    EXPECT_EQ(write(12, "wxyz"), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(host + 12), 4), "wxyz");
    // Writes are not cut short as reads are: 13 + 4 = 17 passes the end of the 16 bytes, so the
    // call returns -4.
    EXPECT_EQ(write(13, "wxyz"), -4);
    EXPECT_EQ(host[12], 'w');
    EXPECT_EQ(write(-1, "a"), -6);
    EXPECT_EQ(as_int(g.call(epoc::dll_global_data_write, 8, 0, g.put_desc8("a"))), -18);
}
