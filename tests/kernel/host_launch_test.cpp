// The host-launch process and the BTrace sink.

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "kernel/btrace.h"
#include "kernel/guomen_process.h"
#include "support/kernel_machine.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Drives two kernel pieces from the host side: a process with no code segment, through its
// rendezvous with launch callbacks, and a trace sink, through the text it writes. In the launch
// tests a client process lends a guest address for a request status; a test stores a pending value
// there, passes the address to logon and reads the word back to learn whether the request
// completed. The sink tests mount a scratch folder as C:, so what goes through the guest file
// system can be read from the host.
struct host_launch : ::testing::Test {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    // A guest thread whose request status words the requests below use.
    process *client = machine.make_process("client");
    thread *requester = machine.make_thread(client, "requester");
    chunk *data = kern.create<chunk>(machine.memory.get(), client, "status", 0, 0x1000, 0x1000, 3, chunk_type::normal,
        chunk_access::local, chunk_named);
    std::uint32_t status = data->base(client);

    void SetUp() override { machine.start(requester); }

    std::int32_t status_word() {
        std::int32_t value = 0;
        client->get_memory().read_value(status, value);
        return value;
    }
    void set_status(std::int32_t value) { client->get_memory().write_value(status, value); }
};

}  // namespace

TEST_F(host_launch, process_has_one_thread_and_no_code) {
    auto *door = kern.create<guomen_process>(machine.memory.get(), u"app.exe -x");
    EXPECT_EQ(door->process_name(), "Door crossing process");
    EXPECT_EQ(door->get_cmd_line(), u"app.exe -x");
    EXPECT_EQ(door->get_exe_path(), common::guest_path(u"NATIVE://ulmaro_hostlaunch.exe"));
    EXPECT_EQ(door->get_codeseg(), nullptr);
    ASSERT_NE(door->primary_thread(), nullptr);
    EXPECT_EQ(door->primary_thread()->name(), "Main");
    EXPECT_EQ(door->primary_thread()->current_state(), thread_state::created);
    EXPECT_TRUE(door->primary_thread()->get_flags() & thread_flag_process_critical);
    EXPECT_EQ(door->get_thread_count(), 1u);
}

TEST_F(host_launch, rendezvous_waits_for_a_callback_to_accept) {
    auto *door = kern.create<guomen_process>(machine.memory.get(), u"");
    // No callback: nothing starts, the request stays pending.
    set_status(0x80000001);
    door->logon(status, true);
    EXPECT_FALSE(door->run());
    // The word is read as signed, so the cast makes both sides -2147483647.
    EXPECT_EQ(status_word(), static_cast<std::int32_t>(0x80000001));

    int declined = 0;
    int accepted = 0;
    kern.register_guomen_launch_callback([&](process *) {
        declined++;
        return false;
    });
    // A refusal from one callback does not end the search, so both are counted once. The lambdas
    // refer to this body's locals while the kernel lives on in the fixture, so run must not be
    // called on the process after the body returns.
    kern.register_guomen_launch_callback([&](process *pr) {
        accepted++;
        return pr == door;
    });
    EXPECT_TRUE(door->run());
    EXPECT_TRUE(door->is_started());
    EXPECT_EQ(status_word(), 0);
    // Started once: the callbacks do not run again.
    EXPECT_TRUE(door->run());
    EXPECT_EQ(declined, 1);
    EXPECT_EQ(accepted, 1);
    // A later rendezvous request completes at once.
    set_status(0x80000001);
    door->logon(status, true);
    EXPECT_EQ(status_word(), 0);
    // The primary thread never runs: starting does not make it ready.
    EXPECT_EQ(door->primary_thread()->current_state(), thread_state::created);
}

namespace {

// The folder is declared first and so destroyed last, after the I/O system that has it mounted.
struct btrace_sink : ::testing::Test {
    test::scratch_dir root{"btrace"};
    io_system io;
    test::kernel_machine machine;

    void SetUp() override {
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        ASSERT_TRUE(io.mount_host_dir(drive_c, drive_media::physical, 0, root / ""));
    }
    std::string output() { return test::read_file(root / "btrace.txt"); }
};

}  // namespace

TEST_F(btrace_sink, records_are_appended_as_text) {
    btrace sink(machine.kern.get(), &io);
    EXPECT_FALSE(sink.has_output());
    // The first argument packs four bytes, lowest first: 16, 2, 3 and 4 make 0x04030210. The other
    // three are printed in hexadecimal, so 2882400001 appears as 0xABCDEF01.
    ASSERT_TRUE(sink.trace_out(16 | 2 << 8 | 3 << 16 | 4u << 24, 1, 2882400001u, 0));
    const std::string first = "Trace out (data size = 16, flags = 2, category = 3, subcategory = 4):\n"
                              "\ta1 = 0x1\n\ta2 = 0xABCDEF01\n\ta3 = 0x0\n\n";
    EXPECT_EQ(output(), first);
    ASSERT_TRUE(sink.trace_out(0xFF000000, 0, 0, 0xFFFFFFFF));
    EXPECT_EQ(output(), first +
            "Trace out (data size = 0, flags = 0, category = 0, subcategory = 255):\n"
            "\ta1 = 0x0\n\ta2 = 0x0\n\ta3 = 0xFFFFFFFF\n\n");
    // One session at a time.
    EXPECT_FALSE(sink.start_trace_session(btrace_output_path()));
    sink.close();

    // A new sink starts the file afresh.
    btrace next(machine.kern.get(), &io);
    ASSERT_TRUE(next.trace_out(1, 2, 3, 4));
    // rfind from position 0 can match at the start alone, so the new record has to be the first
    // text in the file.
    EXPECT_EQ(output().rfind("Trace out (data size = 1,", 0), 0u);
    EXPECT_EQ(output().find("subcategory = 255"), std::string::npos);
}

TEST_F(btrace_sink, output_that_cannot_open_fails_every_record) {
    ASSERT_TRUE(io.unmount(drive_c));
    btrace sink(machine.kern.get(), &io);
    EXPECT_FALSE(sink.trace_out(1, 2, 3, 4));
    // The second record fails like the first: a failed open leaves nothing behind that would pass
    // for an open output.
    EXPECT_FALSE(sink.trace_out(1, 2, 3, 4));
    EXPECT_FALSE(sink.has_output());
    // Once the drive is there, the next record opens the file.
    ASSERT_TRUE(io.mount_host_dir(drive_c, drive_media::physical, 0, root / ""));
    EXPECT_TRUE(sink.trace_out(1, 2, 3, 4));
}

TEST(btrace_kernel, every_reset_makes_a_new_sink) {
    test::kernel_machine machine;
    btrace *first = machine.kern->get_btrace();
    ASSERT_NE(first, nullptr);
    machine.kern->reset();
    // The sink is fetched again because the earlier pointer belongs to the state before the reset.
    // The two addresses are not compared, as an allocator may hand out the same one twice.
    EXPECT_NE(machine.kern->get_btrace(), nullptr);
    // Without an I/O system nothing opens.
    EXPECT_FALSE(machine.kern->get_btrace()->trace_out(1, 2, 3, 4));
}
