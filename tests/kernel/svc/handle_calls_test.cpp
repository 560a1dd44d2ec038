// Handle information and the calls that open handles to existing objects by
// full name, find handle and id, called through the bridge as the guest calls them.

#include <gtest/gtest.h>

#include "kernel/semaphore.h"
#include "kernel/svc/handle_calls.h"
#include "support/captured_log.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

constexpr std::uint32_t semaphore_type = static_cast<std::uint32_t>(object_type::semaphore);

struct handle_calls_test : ::testing::Test {
    semaphore *make_semaphore(const std::string &name, access_type access = global_access) {
        return guest.kern()->create<semaphore>(guest.pr, name, 0, access);
    }
    kernel_obj *object_of(std::uint32_t handle) { return guest.kern()->resolve_handle(handle, guest.thr); }

    test::svc_machine guest;
};

}  // namespace

TEST_F(handle_calls_test, open_object_compares_full_names_exactly) {
    semaphore *lock = make_semaphore("lock");
    semaphore *local = make_semaphore("local", local_access);
    semaphore *star = make_semaphore("a*b");
    make_semaphore("axb");
    semaphore *twin = make_semaphore("twin");
    make_semaphore("twin");
    const struct {
        std::uint32_t type;
        std::string name;
        kernel_obj *found;
    } cases[] = {
        {semaphore_type, "lock", lock},
        {semaphore_type, "LOCK", nullptr},
        {semaphore_type, "local", nullptr},
        {semaphore_type, guest.pr->full_name() + "::local", local},
        {semaphore_type, "a*b", star},
        {semaphore_type, "a?b", nullptr},
        {semaphore_type, "twin", twin},
        {static_cast<std::uint32_t>(object_type::chunk), "lock", nullptr},
        {static_cast<std::uint32_t>(object_type::unused), "lock", nullptr},
        {19, "lock", nullptr},
    };
    test::captured_log log;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const auto result = static_cast<std::int32_t>(
            guest.call(epoc::handle_open_object, k.type, guest.put_desc8(k.name), owner_process));
        if (k.found) {
            ASSERT_GT(result, 0);
            EXPECT_EQ(object_of(result), k.found);
        } else {
            EXPECT_EQ(result, -1);
        }
    }
    EXPECT_EQ(log.count("Can't open object: LOCK"), 1);
}

TEST_F(handle_calls_test, the_owner_picks_the_table_and_a_bad_owner_fails_after_the_lookup) {
    semaphore *lock = make_semaphore("lock");
    const std::uint32_t name = guest.put_desc8("lock");
    const std::uint32_t in_process = guest.call(epoc::handle_open_object, semaphore_type, name, owner_process);
    const std::uint32_t in_thread = guest.call(epoc::handle_open_object, semaphore_type, name, owner_thread);
    EXPECT_EQ(in_process & handle_thread_bit, 0u);
    EXPECT_NE(in_thread & handle_thread_bit, 0u);
    EXPECT_EQ(object_of(in_process), lock);
    EXPECT_EQ(object_of(in_thread), lock);

    test::captured_log log;
    EXPECT_EQ(static_cast<std::int32_t>(guest.call(epoc::handle_open_object, semaphore_type, name, 3)), -2);
    EXPECT_EQ(log.count("Unable to instantiate handle for object opening with owner=3"), 1);
    // A name the process cannot read opens nothing.
    EXPECT_EQ(static_cast<std::int32_t>(guest.call(epoc::handle_open_object, semaphore_type, 0x7FFF0000, 0)), -6);
}

TEST_F(handle_calls_test, open_by_find_handle) {
    make_semaphore("first");
    semaphore *second = make_semaphore("second");
    // Threads' request semaphores share the list: find ids count positions in it.
    const auto &list = guest.kern()->objects_of(object_type::semaphore);
    const auto count = static_cast<std::uint32_t>(list.size());
    ASSERT_EQ(list.back().get(), second);
    const auto record = [&](std::uint32_t id) {
        const epoc::find_handle h{static_cast<std::int32_t>(id), 0, 0, 0};
        return guest.put(&h, sizeof(h));
    };
    const std::uint32_t found = guest.call(epoc::handle_open_object_by_find_handle, owner_thread,
        record(semaphore_type << 28 | count));
    EXPECT_EQ(object_of(found), second);
    for (const std::uint32_t id : {semaphore_type << 28, semaphore_type << 28 | (count + 1), 9u << 28 | 1,
             10u << 28 | 1}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(static_cast<std::int32_t>(guest.call(epoc::handle_open_object_by_find_handle, owner_thread,
                      record(id))), -1);
    }
    EXPECT_EQ(static_cast<std::int32_t>(guest.call(epoc::handle_open_object_by_find_handle, 3,
                  record(semaphore_type << 28 | count))), -2);
    EXPECT_EQ(static_cast<std::int32_t>(guest.call(epoc::handle_open_object_by_find_handle, owner_thread, 0)), -6);
}

TEST_F(handle_calls_test, open_threads_and_processes_by_id) {
    thread *other = guest.machine.make_thread(guest.pr, "other");
    const auto thread_id = static_cast<std::uint32_t>(other->unique_id());
    const auto process_id = static_cast<std::uint32_t>(guest.pr->unique_id());
    EXPECT_EQ(object_of(guest.call(epoc::thread_open_by_id, thread_id, owner_thread)), other);
    EXPECT_EQ(object_of(guest.call(epoc::process_open_by_id, process_id, owner_process)), guest.pr);

    test::captured_log log;
    EXPECT_EQ(static_cast<std::int32_t>(guest.call(epoc::thread_open_by_id, process_id, owner_thread)), -1);
    EXPECT_EQ(static_cast<std::int32_t>(guest.call(epoc::process_open_by_id, thread_id, owner_thread)), -1);
    EXPECT_EQ(static_cast<std::int32_t>(guest.call(epoc::thread_open_by_id, 0xFFFF, owner_thread)), -1);
    EXPECT_EQ(static_cast<std::int32_t>(guest.call(epoc::thread_open_by_id, thread_id, 3)), -2);
    EXPECT_EQ(log.count(fmt::format("Unable to find thread with ID: {}", process_id)), 1);
    EXPECT_EQ(log.count(fmt::format("Unable to find process with ID: {}", thread_id)), 1);
}

TEST_F(handle_calls_test, handle_info_fills_the_record_or_leaves_everything_alone) {
    semaphore *lock = make_semaphore("lock");
    kernel_system &kern = *guest.kern();
    const std::uint32_t handle = kern.add_handle(lock, owner_process);
    kern.add_handle(lock, owner_process);
    kern.add_handle(lock, owner_thread);
    const std::uint32_t record = guest.alloc(sizeof(handle_info));

    guest.call(epoc::handle_info, handle, record);
    const auto info = guest.get<handle_info>(record);
    std::array<std::uint32_t, 4> expected{};
    kern.fill_handle_info(lock, expected);
    EXPECT_EQ(info.opens_in_current_thread, 1u);
    EXPECT_EQ(info.opens_in_current_process, expected[1]);
    EXPECT_EQ(info.threads_using, 1u);
    EXPECT_EQ(info.processes_using, 1u);

    const std::uint32_t eka1_record = guest.alloc(sizeof(handle_info));
    guest.call(epoc::handle_info_eka1, eka1_record, handle);
    EXPECT_EQ(guest.get<handle_info>(eka1_record).opens_in_current_process, expected[1]);

    test::captured_log log;
    const std::uint32_t untouched = guest.put(std::array<std::uint32_t, 4>{7, 7, 7, 7}.data(), 16);
    EXPECT_EQ(guest.call(epoc::handle_info, 0x1234, untouched), 0x1234u);
    EXPECT_EQ(guest.get<handle_info>(untouched).opens_in_current_thread, 7u);
    guest.call(epoc::handle_info, handle, 0x7FFF0000);
    // A record the guest may read but not write gets nothing; one not aligned for its words is
    // written byte by byte.
    const std::array<std::uint32_t, 4> sevens{7, 7, 7, 7};
    const std::uint32_t read_only = guest.read_only_page(sevens.data(), 16);
    guest.call(epoc::handle_info, handle, read_only);
    EXPECT_EQ(guest.get<handle_info>(read_only).opens_in_current_thread, 7u);
    const std::uint32_t odd = guest.put(std::array<std::uint32_t, 5>{7, 7, 7, 7, 7}.data(), 20) + 1;
    guest.call(epoc::handle_info, handle, odd);
    EXPECT_EQ(guest.get<handle_info>(odd).opens_in_current_process, expected[1]);
    EXPECT_EQ(log.count("Trying to get handle info of an invalid handle: 0x1234, ignored"), 1);
    EXPECT_EQ(log.count("Trying to get handle info but the information struct cannot be written!"), 2);
}
