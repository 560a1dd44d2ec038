// Kit programs that make threads and chunks through raw executive calls, in a
// process that runs the program's own code segment, on the real CPU backends.

#include <gtest/gtest.h>

#include "cpu/cpu_backend.h"
#include "epoc_program.h"

using namespace ulmaro;

TEST(epoc_threads, a_created_thread_meets_the_main_thread_and_chunks_commit) {
    const struct {
        const char *image;
        epocver version;
        arm::cpu_backend backend;
    } cases[] = {
        {"svc_threads_94_arm.exe", epoc94, arm::cpu_backend::dynarmic},
        {"svc_threads_95_thumb.exe", epoc95, arm::cpu_backend::dynarmic},
        {"svc_threads_93_arm.exe", epoc93fp1, arm::cpu_backend::dyncom},
    };
    const std::vector<std::uint32_t> expected = {
        1,                   // semaphore made
        1, 1, 0, 1,          // thread made, in the thread's table, priority 0, full name process::worker
        0, 7, 42,            // the semaphore wait, the rendezvous reason, what the worker wrote
        9, 0,                // the worker's end: its reason and exit type kill
        1, 0xFFFFFFFF,       // the last handle's close destroys it; again: not found
        1, 0, 0, 0x2000,     // disconnected chunk: made empty, committed
        0x11223344,          // its memory reads back
        0xFFFFFFF5,          // the same range again: already exists
        1, 0xAB, 0xFFFFFFFE, // anonymous chunk: its clear byte; a commit on a normal chunk
        0, 1, 1, 1, 1,       // the executable's layout holds the program's code and data
        1, 0,                // an exception descriptor for the program's code, none for an address outside
        0xFFFFFFF8,          // no layout for a thread handle
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.image);
        test::epoc_run run(k.version, static_cast<std::int32_t>(k.backend));
        std::string error;
        ASSERT_TRUE(run.start_image(k.image, error)) << error;
        ASSERT_TRUE(run.guest.run(100000));
        EXPECT_EQ(run.dispatched, expected);
        EXPECT_EQ(run.main_exit, std::make_pair(kernel::entity_exit_type::kill, 3));
    }
}

TEST(epoc_executor, objects_made_through_the_eka1_executor_complete_their_requests) {
    const struct {
        const char *image;
        epocver version;
        arm::cpu_backend backend;
    } cases[] = {
        {"svc_executor_80_arm.exe", epoc80, arm::cpu_backend::dynarmic},
        {"svc_executor_80_arm.exe", epoc81a, arm::cpu_backend::dyncom},
        {"svc_executor_6_arm.exe", epoc6, arm::cpu_backend::dyncom},
        {"svc_executor_6_arm.exe", epoc70, arm::cpu_backend::dynarmic},
    };
    // Two words per executor call: r0, then the code the request completed with.
    const std::vector<std::uint32_t> expected = {
        0, 0, 1,                     // semaphore made
        0xFFFFFFF5, 0xFFFFFFF5,      // its name again: already exists
        0, 0, 0, 0, 1, 1,            // mutex made, opened by name into the thread's table, another handle
        0, 0, 0x1000, 0x5EED1234,    // chunk of sizes 1 and 0x1001: one page, its last word written back
        0, 0, 0x2000,                // adjusted to two pages
        0, 0, 0,                     // timer: its handle in the process's table whatever bit 30 says
        0, 0, 0, 0, 0, 0, 0, 0,      // thread made, argument set, opened by name, logon
        0, 9,                        // the thread signalled the semaphore with its argument, then ended with 9
        0, 0,                        // a handle closed
        0xFFFFFFFE, 0x80000001,      // no function 7: -2, the request still pending
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << k.image << " " << k.version);
        test::epoc_run run(k.version, static_cast<std::int32_t>(k.backend));
        std::string error;
        ASSERT_TRUE(run.start(k.image, error)) << error;
        ASSERT_TRUE(run.guest.run(100000));
        EXPECT_EQ(run.dispatched, expected);
        // The process ended itself through the executor, with it the thread that asked.
        EXPECT_EQ(run.main_exit, std::make_pair(kernel::entity_exit_type::kill, 5));
        EXPECT_EQ(run.exits["kit.worker"], std::make_pair(kernel::entity_exit_type::kill, 9));
    }
}
