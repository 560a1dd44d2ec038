// Processes: names and generations, images, the end of a process with its
// threads and requests, family, start-up arguments and the kernel-made chunks.

#include <gtest/gtest.h>

#include "fake_codeseg.h"
#include "kernel/mutex.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

struct process_test : ::testing::Test {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;

    test::fake_codeseg *image(std::uint32_t uid3, std::uint32_t entry = 0x400000) {
        return kern.create<test::fake_codeseg>("app.exe", codeseg::uid_triple{0x1000007A, 0x100039CE, uid3}, entry);
    }

    process *start_process(const std::string &name, std::uint32_t uid3) {
        process *pr = machine.make_process(name);
        pr->attach_image(image(uid3), 0x2000, 0x1000, 0x100000, 350);
        return pr;
    }

    // A thread of another process, current, with a status word in its memory.
    struct observer {
        process *pr;
        thread *thr;
        std::uint32_t status;
    };
    observer make_observer() {
        observer o;
        o.pr = machine.make_process("observer");
        o.thr = machine.make_thread(o.pr, "watch");
        machine.start(o.thr);
        auto *data = kern.create<chunk>(machine.memory.get(), o.pr, "data", 0, 0x1000, 0x1000, 3, chunk_type::normal,
            chunk_access::local, chunk_named);
        o.status = data->base(o.pr);
        o.pr->get_memory().write_value(o.status, epoc::status_pending);
        o.pr->get_memory().write_value(o.status + 4, 0xFFFFFFFFu);
        return o;
    }

    std::int32_t status_of(const observer &o) {
        std::int32_t value = 0;
        o.pr->get_memory().read_value(o.status, value);
        return value;
    }
};

}  // namespace

TEST_F(process_test, full_names_and_generations) {
    test::captured_log log;
    process *first = start_process("app", 0x1234);
    EXPECT_EQ(first->name(), "app[00001234]0001");
    EXPECT_EQ(first->primary_thread()->full_name(), "app[00001234]0001::Main");
    EXPECT_TRUE(log.has("Process app capabilities: None"));

    // Computed while its UIDs were still 0, a second such process is 0001 too.
    process *second = start_process("app", 0x1234);
    EXPECT_EQ(second->name(), "app[00001234]0001");
    second->set_uids(second->uids());
    EXPECT_EQ(second->name(), "app[00001234]0002");

    // Alone, a process counts itself.
    process *solo = start_process("solo", 0x99);
    solo->set_uids(solo->uids());
    EXPECT_EQ(solo->get_generation(), 2u);

    process *ekern = machine.make_process("ekern");
    ekern->set_flags(process_flag_kernel);
    EXPECT_EQ(ekern->name(), "ekern[00000000]");

    // A second image changes nothing.
    thread *main_thread = first->primary_thread();
    first->attach_image(image(0x5678), 0x2000, 0, 0, 350);
    EXPECT_EQ(std::get<2>(first->uids()), 0x1234u);
    EXPECT_EQ(first->primary_thread(), main_thread);
    EXPECT_EQ(main_thread->get_flags() & thread_flag_process_critical, thread_flag_process_critical);
    ASSERT_NE(first->get_dll_lock(), nullptr);
    EXPECT_EQ(first->get_dll_lock()->name(), "dllLockMutexProcess4660");
}

TEST_F(process_test, the_dll_lock_lets_one_thread_at_a_time_load) {
    process *pr = start_process("loader", 0x77);
    thread *main_thread = pr->primary_thread();
    thread *worker = machine.make_thread(pr, "worker");
    ASSERT_TRUE(machine.become(main_thread));
    pr->wait_dll_lock();
    EXPECT_EQ(pr->get_dll_lock()->get_holder(), main_thread);
    ASSERT_TRUE(machine.become(worker));
    pr->wait_dll_lock();
    EXPECT_EQ(worker->current_state(), thread_state::wait_mutex);
    EXPECT_FALSE(pr->signal_dll_lock(worker));
    EXPECT_TRUE(pr->signal_dll_lock(main_thread));
    EXPECT_EQ(pr->get_dll_lock()->get_holder(), worker);
    EXPECT_EQ(worker->current_state(), thread_state::ready);
}

TEST_F(process_test, a_kill_ends_pending_threads_with_domino_then_finishes_requests) {
    observer o = make_observer();
    process *pr = start_process("victim", 0x42);
    thread *main_thread = pr->primary_thread();
    thread *worker = machine.make_thread(pr, "worker");
    main_thread->add_ref();
    worker->add_ref();
    pr->add_ref();
    pr->logon(o.status, false);

    std::vector<std::string> order;
    kern.register_process_kill_callback([&](process *killed) {
        order.push_back("kill callback");
        EXPECT_EQ(killed, pr);
        EXPECT_EQ(status_of(o), epoc::status_pending);
    });
    pr->add_exit_callback([&](process *) {
        order.push_back("exit callback");
        EXPECT_EQ(status_of(o), 7);
    });
    pr->kill(entity_exit_type::panic, u"Boom", 7);

    for (thread *thr : {main_thread, worker}) {
        EXPECT_EQ(thr->get_exit_type(), entity_exit_type::panic);
        EXPECT_EQ(thr->get_exit_category(), u"Domino");
        EXPECT_EQ(thr->get_exit_reason(), 7);
        EXPECT_EQ(thr->current_state(), thread_state::stopped);
    }
    EXPECT_EQ(pr->get_exit_type(), entity_exit_type::panic);
    EXPECT_EQ(pr->get_exit_category(), u"Boom");
    EXPECT_FALSE(pr->has_address_space());
    EXPECT_EQ(order, (std::vector<std::string>{"kill callback", "exit callback"}));
    EXPECT_EQ(status_of(o), 7);
    EXPECT_EQ(o.thr->request_count(), 1);
    // The image was detached at once, not through the unload queue.
    auto *seg = static_cast<test::fake_codeseg *>(pr->get_codeseg());
    ASSERT_EQ(seg->detaches.size(), 1u);
    EXPECT_TRUE(seg->detaches[0].immediate);

    // A logon on the ended process completes at once, the pending flag cleared.
    o.pr->get_memory().write_value(o.status, epoc::status_pending);
    pr->logon(o.status, false);
    EXPECT_EQ(status_of(o), 7);
    std::uint32_t flags = 0;
    o.pr->get_memory().read_value(o.status + 4, flags);
    EXPECT_EQ(flags, 0xFFFFFFFDu);
    EXPECT_EQ(o.thr->request_count(), 2);

    main_thread->release_ref();
    worker->release_ref();
    pr->release_ref();
}

TEST_F(process_test, destroying_a_pending_process_kills_it) {
    process *pr = start_process("doomed", 0x43);
    thread *main_thread = pr->primary_thread();
    main_thread->add_ref();
    pr->add_ref();
    pr->destroy();
    EXPECT_EQ(pr->get_exit_type(), entity_exit_type::kill);
    EXPECT_EQ(pr->get_exit_category(), u"Kill");
    EXPECT_EQ(pr->get_exit_reason(), 0);
    EXPECT_EQ(main_thread->get_exit_type(), entity_exit_type::kill);
    EXPECT_EQ(main_thread->get_exit_category(), u"Domino");
    main_thread->release_ref();
    pr->release_ref();

    // With only its own open, the kill's last release destroys the process
    // again from inside the kernel's destroy of it.
    process *lone = machine.make_process("lone");
    EXPECT_TRUE(kern.destroy(lone));
    EXPECT_TRUE(kern.objects_of(object_type::process).empty());
}

TEST_F(process_test, rendezvous_keeps_the_process_running) {
    observer o = make_observer();
    process *pr = start_process("app", 0x44);
    pr->logon(o.status, true);
    pr->rendezvous(5);
    EXPECT_EQ(pr->get_exit_reason(), 5);
    EXPECT_EQ(pr->get_exit_type(), entity_exit_type::pending);
    EXPECT_EQ(status_of(o), 5);
    EXPECT_FALSE(pr->cancel_logon(o.status, true));
    pr->logon(o.status, false);
    EXPECT_TRUE(pr->cancel_logon(o.status, false));
    EXPECT_EQ(status_of(o), -3);
}

TEST_F(process_test, kernel_made_chunks) {
    test::captured_log log;
    process *pr = start_process("app", 0x45);
    chunk *bss = pr->get_rom_bss_chunk(0x38123456);
    ASSERT_NE(bss, nullptr);
    EXPECT_EQ(pr->get_rom_bss_chunk(0x381FFFFC), bss);
    EXPECT_NE(pr->get_rom_bss_chunk(0x38200000), bss);
    EXPECT_EQ(bss->base(pr), 0x38100000u);
    EXPECT_EQ(bss->name(), "RomBssChunkSect38100000For" + std::to_string(pr->unique_id()));
    EXPECT_EQ(pr->get_rom_bss_chunk(0x10000000), nullptr);
    EXPECT_TRUE(log.has("ROM BSS chunk has invalid address! (value=0x10000000)"));

    // The DLL static data chunk fills the window the ROM BSS chunks use:
    // another process.
    process *other = start_process("statics", 0x46);
    std::uint32_t offset = 0;
    chunk *statics = other->get_dll_static_chunk(0x38000000, 0x1000, &offset);
    ASSERT_NE(statics, nullptr);
    const std::uint32_t base = statics->base(other);
    EXPECT_EQ(base, 0x38000000u);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(other->get_dll_static_chunk(base + 0x3000, 0x2000, &offset), statics);
    EXPECT_EQ(offset, 0x3000u);
    EXPECT_EQ(statics->committed(), 0x3000u);
    EXPECT_EQ(other->get_dll_static_chunk(0x100000, 0x1000), nullptr);
    EXPECT_TRUE(log.has("Target address is invalid for DLL static"));
}

TEST_F(process_test, handles_passed_to_a_child_are_taken_once) {
    test::captured_log log;
    process *parent = start_process("parent", 0x46);
    process *child = start_process("child", 0x47);
    thread *parent_thread = machine.make_thread(parent, "runner");
    machine.start(parent_thread);
    auto *sema = kern.create<semaphore>(parent, "passed", 0, local_access);
    const std::uint32_t handle = kern.add_handle(sema, owner_process);
    ASSERT_TRUE(child->store_startup_arg(3, reinterpret_cast<const std::uint8_t *>(&handle), 4, true));
    EXPECT_FALSE(child->store_startup_arg(3, reinterpret_cast<const std::uint8_t *>(&handle), 4, false));
    EXPECT_FALSE(child->store_startup_arg(16, nullptr, 0, false));
    EXPECT_EQ(sema->get_access_count(), 2);

    EXPECT_FALSE(child->get_handle_parameter(3, object_type::semaphore, owner_process));
    EXPECT_TRUE(log.has("This process is a wild child, can't get handle from environment argument!"));
    parent->adopt_child(child);
    EXPECT_TRUE(parent->is_child(child));
    EXPECT_FALSE(child->get_handle_parameter(3, object_type::mutex, owner_process));
    EXPECT_TRUE(log.has("Handle points to object with wrong requested type! (objtype=4, requested=5)"));
    const auto taken = child->get_handle_parameter(3, object_type::semaphore, owner_process);
    ASSERT_TRUE(taken);
    EXPECT_EQ(kern.resolve_handle(*taken, parent_thread), sema);
    EXPECT_FALSE(child->get_handle_parameter(3, object_type::semaphore, owner_process));
    EXPECT_EQ(sema->get_access_count(), 2);

    // The child uses its parent's settings while the parent lets it.
    parent->set_time_query_delay(500);
    child->set_time_query_delay(20);
    EXPECT_EQ(child->effective_parent(), parent);
    EXPECT_EQ(child->time_query_delay(), 500u);
    child->detach_from_parent();
    EXPECT_FALSE(parent->is_child(child));
    EXPECT_EQ(child->time_query_delay(), 20u);
}
