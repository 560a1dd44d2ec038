// Libraries: attaching their code segment once, the entry points to run,
// export lookups and the queued detach when the last handle goes.

#include <gtest/gtest.h>

#include "fake_codeseg.h"
#include "kernel/library.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Checks how a library passes attaching, lookups and detaching on to its code segment, with fake
// segments that record the calls they receive. An attach reports the entry points of the segments
// it newly attached, and a lookup attaches the segment itself when the process lacks it. Closing
// the last handle only queues the detach, which happens when the thread flushes its queue.
struct library_test : ::testing::Test {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    process *pr = machine.make_process("app");

    // The entry also serves as the third UID, so segments with different entries differ in their
    // UIDs too.
    test::fake_codeseg *seg(const std::string &name, std::uint32_t entry, std::vector<test::fake_codeseg *> deps = {},
        std::vector<std::uint32_t> exports = {}) {
        return kern.create<test::fake_codeseg>(name, codeseg::uid_triple{0x10000079, 0, entry}, entry,
            std::move(exports), std::move(deps));
    }
};

}  // namespace

TEST_F(library_test, the_first_attach_returns_what_it_newly_attached) {
    auto *dep_new = seg("new.dll", 0xA0);
    auto *dep_old = seg("old.dll", 0xB0);
    auto *dll = seg("main.dll", 0xD0, {dep_new, dep_old});
    // Attached beforehand, so 0xB0 is missing from the result below, which names the main segment
    // before its new dependency.
    dep_old->pre_attach(pr);

    auto *first = kern.create<library>(dll);
    EXPECT_EQ(first->name(), "main.dll");
    EXPECT_EQ(first->attach(pr), (std::vector<std::uint32_t>{0xD0, 0xA0}));
    EXPECT_TRUE(first->is_attached(pr));
    EXPECT_FALSE(dll->marked);
    // Another library of the same image in the same process has nothing new.
    auto *second = kern.create<library>(dll);
    EXPECT_TRUE(second->attach(pr).empty());
    // A library attaches once, whatever the process.
    process *other = machine.make_process("other");
    EXPECT_TRUE(first->attach(other).empty());
    EXPECT_FALSE(first->is_attached(other));
}

TEST_F(library_test, exports_attach_only_a_segment_that_is_not_attached) {
    test::captured_log log;
    auto *dll = seg("exports.dll", 0xE0, {}, {0x1000, 0x2000});
    auto *lib = kern.create<library>(dll);
    EXPECT_EQ(lib->get_export(pr, 1), std::optional<std::uint32_t>(0x1000));
    EXPECT_TRUE(log.has("Weird behaviour: trying to lookup when codeseg is not attached on EKA2!"));
    EXPECT_EQ(dll->attach_calls, 1);
    // Ordinals count from 1. With two exports, 0 and 3 are out of range and give an optional that
    // holds 0, not an empty one.
    EXPECT_EQ(lib->get_export(pr, 0), std::optional<std::uint32_t>(0));
    EXPECT_EQ(lib->get_export(pr, 3), std::optional<std::uint32_t>(0));
    EXPECT_EQ(dll->attach_calls, 1);
    // Attached but not yet initialised counts as attached.
    process *other = machine.make_process("other");
    // Set directly without an attach call, so attach_calls staying at 1 shows that the lookup
    // accepted this state.
    dll->states[other] = attach_state_attached;
    EXPECT_EQ(lib->get_export(other, 2), std::optional<std::uint32_t>(0x2000));
    EXPECT_EQ(dll->attach_calls, 1);
    EXPECT_EQ(log.count("Weird behaviour"), 1);
}

TEST_F(library_test, the_last_handle_queues_the_detach_on_the_current_thread) {
    thread *thr = machine.make_thread(pr, "user");
    machine.start(thr);
    auto *dll = seg("gone.dll", 0xF0);
    // Keeps the segment readable after its library is gone. It is taken before the count is
    // sampled, so the drop by one below is the library's share alone.
    dll->add_ref();
    auto *lib = kern.create<library>(dll);
    lib->attach(pr);
    const std::int32_t before = dll->get_access_count();
    const std::uint32_t handle = kern.add_handle(lib, owner_process);
    EXPECT_EQ(kern.close_handle(handle), 1);
    EXPECT_EQ(dll->get_access_count(), before - 1);
    EXPECT_TRUE(dll->detaches.empty());
    EXPECT_EQ(thr->get_detach_queue().size(), 1u);
    // The detach reaches the segment only here, for the process that attached the library.
    thr->flush_detach_queue();
    ASSERT_EQ(dll->detaches.size(), 1u);
    EXPECT_EQ(dll->detaches[0].pr, pr);
    dll->release_ref();
}
