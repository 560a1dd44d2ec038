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
