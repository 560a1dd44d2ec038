// Kernel objects, the object store, find handles and name lookups, reset and
// destruction of a kernel full of objects that refer to one another.

#include <gtest/gtest.h>

#include <vector>

#include "common/chunkyseri.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// What a probe saw when it released the object it held.
struct probe_report {
    // Both defaults are values no test expects, so a check for false or for a count of 1 can pass
    // only once a destroyed probe has written here.
    bool released = true;
    std::int32_t count_after = -100;
};

// A kernel object of a kind the core has no class for yet; it can hold an
// open on another object and release it when destroyed, to check how the
// kernel tears down neighbours that refer to each other.
struct probe : kernel_obj {
    // Probes are filed as timers, which is why the tests look them up under object_type::timer and
    // their find handles carry 6 in the top four bits.
    static constexpr object_type kind = object_type::timer;

    probe(kernel_system *kern, const std::string &name, kernel_obj *owner = nullptr, access_type access = local_access)
        : kernel_obj(kern, name, owner, access) {
        // The base constructor is not given a kind, so it is set here.
        obj_type = kind;
    }

    // Releases the held object before the base class tears this one down, and only when both held
    // and report are set. The count is read after the release, so the held object must survive it:
    // either another open remains on it, or the kernel is refusing releases.
    int destroy() override {
        if (held && report) {
            report->released = held->release_ref();
            report->count_after = held->get_access_count();
        }
        return kernel_obj::destroy();
    }

    // Setting this takes no open. A test that wants the release in destroy to be matched calls
    // add_ref on the target itself.
    kernel_obj *held = nullptr;
    probe_report *report = nullptr;
};

// A fresh machine is built for each test, so ids and list positions start over. The machine has to
// be declared before kern, which is bound to the kernel inside it.
struct kernel_object_test : ::testing::Test {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
};

}  // namespace

TEST_F(kernel_object_test, names_drop_one_trailing_nul) {
    // The explicit lengths keep the NULs inside the strings; built from the bare literal, "abc\0"
    // would stop at the first NUL and test nothing. Only one NUL is dropped: "ab" with two of them
    // is stored with three characters, the last still a NUL.
    const struct {
        std::string given;
        std::string stored;
    } cases[] = {
        {std::string("abc\0", 4), "abc"},
        {std::string("\0", 1), ""},
        {std::string("ab\0\0", 4), std::string("ab\0", 3)},
        {"plain", "plain"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kern.create<probe>(c.given)->name(), c.stored);
    }
}

TEST_F(kernel_object_test, ids_count_from_one_on_a_fresh_kernel_and_keep_growing_after_reset) {
    // Ids come from one counter shared by all the kinds used here. The semaphores take 1 to 3, the
    // process 4, its handle table 5, and so the probe gets 6.
    auto *a = kern.create<semaphore>(nullptr, "a", 0, global_access);
    auto *b = kern.create<semaphore>(nullptr, "b", 0, global_access);
    auto *c = kern.create<semaphore>(nullptr, "c", 0, global_access);
    EXPECT_EQ(a->unique_id(), 1u);
    EXPECT_EQ(b->unique_id(), 2u);
    EXPECT_EQ(c->unique_id(), 3u);
    // A process draws a second id for its handle table.
    auto *pr = machine.make_process();
    EXPECT_EQ(pr->unique_id(), 4u);
    EXPECT_EQ(kern.create<probe>("next")->unique_id(), 6u);

    kern.reset();
    for (std::uint32_t kind = 0; kind < object_type_count; kind++) {
        EXPECT_TRUE(kern.objects_of(static_cast<object_type>(kind)).empty()) << kind;
    }
    EXPECT_EQ(kern.get_msg(1), nullptr);
    // Only growth is checked, not an exact id: an id handed out before the reset must not come
    // back for a new object.
    EXPECT_GT(kern.create<probe>("after")->unique_id(), 6u);
}

TEST_F(kernel_object_test, full_names_follow_owners_of_local_objects) {
    auto *a = kern.create<probe>("A");
    auto *b = kern.create<probe>("B", a, local_access);
    auto *c = kern.create<probe>("C", b, local_access);
    // G is owned by B like C is, but being global its full name stops at itself, while C's climbs
    // through B to A.
    auto *g = kern.create<probe>("G", b, global_access);
    EXPECT_EQ(c->full_name(), "A::B::C");
    EXPECT_EQ(g->full_name(), "G");
    EXPECT_EQ(a->full_name(), "A");
    // Each owned object holds an open on its owner.
    EXPECT_EQ(a->get_access_count(), 1);
    // One open comes from C and one from G, so a global object keeps its owner open too even
    // though its name leaves the owner out.
    EXPECT_EQ(b->get_access_count(), 2);
}

TEST_F(kernel_object_test, last_release_destroys_through_the_kernel) {
    auto *obj = kern.create<probe>("x");
    // A new object starts with no opens, so these two make the count 2. The first release leaves 1
    // and returns false; the second reaches 0, returns true and removes the object, after which
    // obj must not be used.
    obj->add_ref();
    obj->add_ref();
    EXPECT_FALSE(obj->release_ref());
    EXPECT_EQ(obj->get_access_count(), 1);
    EXPECT_TRUE(obj->release_ref());
    EXPECT_TRUE(kern.objects_of(object_type::timer).empty());
}

TEST_F(kernel_object_test, kernel_object_section_round_trips) {
    auto *source = kern.create<probe>("source");
    // Gives the source a count of 1, so that the loaded count can be told from the 0 a new probe
    // has.
    source->add_ref();
    std::vector<std::uint8_t> buffer(256);
    common::chunkyseri writer(buffer.data(), buffer.size(), common::chunkyseri_mode::writing);
    source->serialize(writer);
    ASSERT_FALSE(writer.failed);

    // The target differs from the source in name, id, access type and count, so those checks hold
    // only if the load replaced each of them.
    auto *target = kern.create<probe>("other", nullptr, global_access);
    common::chunkyseri reader(buffer.data(), writer.used_size(), common::chunkyseri_mode::reading);
    target->serialize(reader);
    EXPECT_FALSE(reader.failed);
    EXPECT_EQ(target->name(), "source");
    EXPECT_EQ(target->unique_id(), source->unique_id());
    EXPECT_EQ(target->get_access_type(), local_access);
    EXPECT_EQ(target->get_access_count(), 1);
    EXPECT_EQ(target->get_object_type(), object_type::timer);
}

TEST(state_archive, values_come_back_in_order_and_a_wrong_type_throws) {
    state_archive archive;
    std::int32_t i = -5;
    std::vector<std::uint32_t> v{1, 2, 3};
    std::int64_t l = 1ll << 40;
    // Raw values and typed values are stored apart, each with its own read position, so loading
    // must repeat the calls in the order they were saved.
    archive.raw(i);
    archive.value(v);
    archive.raw(l);

    archive.loading = true;
    std::int32_t i2 = 0;
    std::vector<std::uint32_t> v2;
    std::int64_t l2 = 0;
    archive.raw(i2);
    archive.value(v2);
    archive.raw(l2);
    EXPECT_EQ(i2, i);
    EXPECT_EQ(v2, v);
    EXPECT_EQ(l2, l);
    // Only the raw values use bytes: 4 for the 32-bit integer and 8 for the 64-bit one. The vector
    // counts as one entry in value_index instead.
    EXPECT_EQ(archive.byte_position, 12u);
    EXPECT_EQ(archive.value_index, 1u);

    state_archive strings;
    std::string text = "name";
    strings.value(text);
    strings.loading = true;
    // The stored entry is a string and a vector is asked for, so the cast throws rather than
    // yielding a converted or empty value.
    EXPECT_THROW(strings.value(v2), std::bad_any_cast);
}

TEST_F(kernel_object_test, find_handles_are_list_positions) {
    auto *pr = machine.make_process();
    auto *t1 = machine.make_thread(pr, "t1");
    machine.make_thread(pr, "t2");
    // A find handle holds the object kind in its top four bits and a position counted from one in
    // the rest. Threads are kind 0 and processes kind 1, so 0x10000001 is the first process.
    // Position 0 and a position past the end, such as 9 with two threads, give null.
    EXPECT_EQ(kern.get_by_id(0x00000001), t1);
    EXPECT_EQ(kern.get_by_id(0x00000000), nullptr);
    EXPECT_EQ(kern.get_by_id(0x10000001), pr);
    EXPECT_EQ(kern.get_by_id(0x90000001), nullptr);
    EXPECT_EQ(kern.get_by_id(0x00000009), nullptr);

    // Destroying the first of three shifts the others down one position.
    auto *a = kern.create<probe>("a");
    auto *b = kern.create<probe>("b");
    auto *c = kern.create<probe>("c");
    EXPECT_EQ(kern.get_by_id(0x60000003), c);
    EXPECT_TRUE(kern.destroy(a));
    EXPECT_FALSE(kern.destroy(a));
    // A find handle is valid only until the list changes: c was at position 3 and is now at 2, so
    // its old handle finds nothing and 0x60000002, which used to mean b, now means c.
    EXPECT_EQ(kern.get_by_id(0x60000003), nullptr);
    EXPECT_EQ(kern.get_by_id(0x60000002), c);
    EXPECT_EQ(kern.get_by_id(0x60000001), b);
}

TEST_F(kernel_object_test, find_next_walks_matches_by_wildcard) {
    kern.create<probe>("alpha");
    kern.create<probe>("beta");
    kern.create<probe>("ALPHA2");
    kern.create<probe>("alp.x");
    std::vector<std::string> found;
    std::vector<std::uint32_t> positions;
    std::uint32_t start = 0;
    // Each search resumes after the handle passed as start, so the last result has to be fed back
    // or the loop would find "alpha" for ever. Starting from 0 it yields 0x60000001, 0x60000003
    // and 0x60000004, then an empty result ends it.
    while (auto result = kern.get_object_by_name("alp*", start, object_type::timer, true)) {
        found.push_back(result->object->name());
        positions.push_back(result->find_handle & 0x0FFFFFFF);
        EXPECT_EQ(result->find_handle >> 28, 6u);
        EXPECT_EQ(result->uid, result->object->unique_id());
        start = result->find_handle;
    }
    EXPECT_EQ(found, (std::vector<std::string>{"alpha", "ALPHA2", "alp.x"}));
    // Positions count every object of the kind, not just the matches: "beta" holds position 2 and
    // leaves the gap.
    EXPECT_EQ(positions, (std::vector<std::uint32_t>{1, 3, 4}));
    // Regular-expression characters are literal, '?' is one character.
    EXPECT_FALSE(kern.get_object_by_name("alp.", 0, object_type::timer, true));
    EXPECT_TRUE(kern.get_object_by_name("alp?x", 0, object_type::timer, true));
    EXPECT_FALSE(kern.get_object_by_name("*", 0, object_type::unused, true));
    // A start beyond the four probes ends the search; it does not wrap round to the beginning.
    EXPECT_FALSE(kern.get_object_by_name("*", 100, object_type::timer, true));
}

TEST_F(kernel_object_test, get_by_name_compares_full_names) {
    auto *owner = kern.create<probe>("Owner");
    auto *named = kern.create<probe>("Server", owner, local_access);
    EXPECT_EQ(kern.get_by_name<probe>("Owner::Server"), named);
    EXPECT_EQ(kern.get_by_name<probe>("owner::server"), nullptr);
    // The third argument turns on matching without regard to case; the default comparison is
    // exact.
    EXPECT_EQ(kern.get_by_name<probe>("owner::server", true), named);
    // The short name of an owned local object is not enough, as its full name is "Owner::Server".
    EXPECT_EQ(kern.get_by_name<probe>("Server"), nullptr);
}

TEST_F(kernel_object_test, releases_during_reset_change_nothing) {
    auto *target = kern.create<probe>("target");
    // Two opens: the first holder gives one up, and the other keeps target alive so its count can
    // still be read.
    target->add_ref();
    target->add_ref();
    probe_report report;
    auto *holder = kern.create<probe>("holder");
    holder->held = target;
    holder->report = &report;
    // Destroyed directly, the holder's release counts.
    EXPECT_TRUE(kern.destroy(holder));
    EXPECT_FALSE(report.released);
    EXPECT_EQ(report.count_after, 1);

    auto *second = kern.create<probe>("second");
    // No open is added here, so target has just one left. If the release during reset counted, it
    // would be the last: released would turn true and the count would drop to 0.
    second->held = target;
    second->report = &report;
    kern.reset();
    // With the kernel shutting down, the release is refused and the count stays.
    EXPECT_FALSE(report.released);
    EXPECT_EQ(report.count_after, 1);
}

// Processes, threads, chunks and semaphores with handles to each other, a
// pending message and probe objects holding opens: reset and destruction must
// leave nothing behind and touch nothing already gone (run it under ASan).
TEST(kernel_teardown, cross_referencing_objects_go_cleanly) {
    // Round 0 resets the kernel and then destroys the machine; round 1 skips the reset, so the
    // destructors meet the whole web of references themselves.
    for (int round = 0; round < 2; round++) {
        test::kernel_machine machine;
        kernel_system &kern = *machine.kern;
        auto *p1 = machine.make_process("p1");
        auto *p2 = machine.make_process("p2");
        auto *t1 = machine.make_thread(p1, "t1");
        auto *t2 = machine.make_thread(p2, "t2");
        // t1 has to be running before the handles are added, because add_handle is told only the
        // kind of owner and not which process or thread.
        machine.start(t1);
        ASSERT_EQ(kern.current_thread(), t1);
        auto *sema = kern.create<semaphore>(p1, "s", 0, local_access);
        EXPECT_NE(kern.add_handle(sema, owner_process), invalid_handle);
        EXPECT_NE(kern.add_handle(t2, owner_thread), invalid_handle);
        EXPECT_NE(kern.add_handle(p2, owner_kernel), invalid_handle);
        // Closes a loop: t1 already has a handle to t2 in its own table, and now t2 has one to t1.
        // No order of destruction can therefore take every object after its last user.
        EXPECT_NE(t2->get_handles().add(t1), invalid_handle);
        EXPECT_NE(p2->get_handles().add(p1), invalid_handle);
        auto *shared = kern.create<chunk>(machine.memory.get(), nullptr, "shared", 0, 0x1000, 0x10000, 3,
            chunk_type::normal, chunk_access::global, chunk_named);
        EXPECT_NE(p1->get_handles().add(shared), invalid_handle);
        ipc_msg *msg = kern.get_free_msg();
        ASSERT_NE(msg, nullptr);
        msg->sender = t2;
        msg->ref();
        probe_report report;
        auto *holder = kern.create<probe>("holder", t1, local_access);
        holder->held = p2;
        holder->report = &report;
        // The open that the holder gives up when it is destroyed.
        p2->add_ref();
        // The id is copied out now because msg must not be read once the reset has dropped the
        // messages.
        const auto msg_id = static_cast<std::int32_t>(msg->id);
        if (round == 0) {
            kern.reset();
            EXPECT_EQ(kern.current_thread(), nullptr);
            EXPECT_FALSE(report.released);
            for (std::uint32_t kind = 0; kind < object_type_count; kind++) {
                EXPECT_TRUE(kern.objects_of(static_cast<object_type>(kind)).empty()) << kind;
            }
            EXPECT_EQ(kern.get_msg(msg_id), nullptr);
        }
    }
}
