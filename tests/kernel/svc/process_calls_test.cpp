// Process calls through the bridge: renames and their generations, the kill
// permission, the start-up parameter slots, the executable's layout, file
// name and command line, and logons on a process.

#include <gtest/gtest.h>

#include "kernel/guest_utilities.h"
#include "kernel/semaphore.h"
#include "kernel/svc/process_calls.h"
#include "support/captured_log.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// The guest data utilities, with the answer of every policy check set by the test.
struct policy_answer final : guest_utilities {
    std::string capability_to_string(int capability) override {
        return default_guest_utilities().capability_to_string(capability);
    }
    std::optional<std::string> get_panic_description(const std::string &category, int code) override {
        return default_guest_utilities().get_panic_description(category, code);
    }
    // Notes the policy's second byte, which holds the capability asked for, and gives the preset
    // answer without looking at the caller's identity. The record for missing capabilities is not
    // filled in.
    bool check_policy(const std::uint8_t *policy, const epoc::security_info &, epoc::security_info *) override {
        asked_capability = policy[1];
        return allow;
    }
    void dump_active_scheduler(std::uint32_t, process *) override {}

    // Refuses until a test says otherwise.
    bool allow = false;
    std::uint8_t asked_capability = 0;
};

// Gives each test a fresh machine, a way to open a process-owned handle to an object, and a writer
// for 16-bit text arguments.
struct process_calls_test : ::testing::Test {
    std::uint32_t open(kernel_obj *object) { return guest.kern()->add_handle(object, owner_process); }
    // Writes a length word and then the UTF-16 text, with no type bits and no terminator. The
    // length counts 16-bit units, so "Bye" takes 4 + 6 = 10 bytes and starts with 3.
    std::uint32_t put_desc16(const std::u16string &text) {
        const std::uint32_t at = guest.alloc(4 + static_cast<std::uint32_t>(text.size()) * 2);
        guest.pr->get_memory().write_value(at, static_cast<std::uint32_t>(text.size()));
        guest.pr->get_memory().write(at + 4, text.data(), static_cast<std::uint32_t>(text.size()) * 2);
        return at;
    }

    test::svc_machine guest;
};

}  // namespace

TEST_F(process_calls_test, rename_counts_generations_among_live_namesakes_ignoring_case) {
    process *a = guest.machine.make_process("a");
    process *b = guest.machine.make_process("Game");
    // The third uid appears in process names as eight hex digits in brackets. Both processes get
    // the same uids, so the name alone decides whether they are namesakes.
    a->set_uids({0x1000007A, 0, 0x1F});
    b->set_uids({0x1000007A, 0, 0x1F});
    // The renamed process counts with the generation it had.
    const std::uint32_t first = a->get_generation();
    ASSERT_EQ(guest.result(epoc::process_rename, open(a), guest.put_desc8("fresh")), 0);
    // The name is followed by the bracketed uid and the generation in four hex digits. With no
    // namesake, the process's own old generation is the highest and the new one is one more.
    EXPECT_EQ(a->name(), fmt::format("fresh[0000001f]{:04x}", first + 1));
    // b's own renames raise its generation above a's; a namesake ignoring case goes past it.
    for (int i = 0; i < 4; i++) {
        b->rename("Game");
    }
    // Without this lead the next rename would give the same number from the process's own
    // generation and prove nothing about the namesake.
    ASSERT_GT(b->get_generation(), a->get_generation());
    // Differs from "Game" in case alone. The new name keeps the case it was given.
    ASSERT_EQ(guest.result(epoc::process_rename, open(a), guest.put_desc8("gAME")), 0);
    EXPECT_EQ(a->get_generation(), b->get_generation() + 1);
    EXPECT_EQ(a->name(), fmt::format("gAME[0000001f]{:04x}", b->get_generation() + 1));
    // A process with the kernel flag gets no generation: its number becomes 0 and the name ends
    // after the bracket.
    a->set_flags(process_flag_kernel);
    ASSERT_EQ(guest.result(epoc::process_rename, open(a), guest.put_desc8("k")), 0);
    EXPECT_EQ(a->name(), "k[0000001f]");
    EXPECT_EQ(a->get_generation(), 0u);
    EXPECT_EQ(guest.result(epoc::process_rename, current_thread_handle, guest.put_desc8("x")), -8);
}

TEST_F(process_calls_test, killing_another_process_needs_power_management) {
    policy_answer policy;
    // The kernel keeps using this local object until the last line of the test puts the default
    // back, which must happen before the object goes out of scope.
    guest.kern()->set_guest_utilities(&policy);
    process *target = guest.machine.make_process("target");
    thread *worker = guest.machine.make_thread(target, "worker");
    // Held, as an open handle would, so the worker outlives its kill and can be looked at.
    worker->add_ref();
    const std::uint32_t handle = open(target);
    {
        test::captured_log log;
        // The arguments after the handle are exit type 2 for a panic, reason 9 and the category.
        guest.result(epoc::process_kill, handle, 2, 9, put_desc16(u"Bye"));
        EXPECT_EQ(target->get_exit_type(), entity_exit_type::pending);
        // Capability 2 is what the call asked about, which shows that the refusal came from the
        // policy check.
        EXPECT_EQ(policy.asked_capability, 2);
        EXPECT_EQ(log.count("Process kill failed, process " + guest.pr->full_name() +
                      " doesn't have enough capability to kill process " + target->full_name()),
            1);
    }
    policy.allow = true;
    // An unpaired surrogate in the category becomes a replacement character.
    guest.result(epoc::process_kill, handle, 2, 9, put_desc16(std::u16string(u"Bye") + char16_t(0xD800)));
    EXPECT_EQ(target->get_exit_type(), entity_exit_type::panic);
    EXPECT_EQ(target->get_exit_reason(), 9);
    EXPECT_EQ(target->get_exit_category(), u"Bye\uFFFD");
    // The threads of a killed process do not take its category; they end with one of their own.
    EXPECT_EQ(worker->get_exit_category(), u"Domino");
    // An ended process keeps what it ended with.
    guest.result(epoc::process_kill, handle, 0, 1, 0);
    EXPECT_EQ(target->get_exit_reason(), 9);
    guest.kern()->set_guest_utilities(&default_guest_utilities());
}

TEST_F(process_calls_test, start_up_slots_are_filled_once_and_read_once) {
    process *child = guest.machine.make_process("child");
    // Makes the child the caller's own before its slots are filled.
    guest.pr->adopt_child(child);
    const std::uint32_t handle = open(child);
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    const std::uint32_t data = guest.put(bytes, sizeof(bytes));
    // Valid slots run from 0 to 15, so these are the nearest values outside. The same error comes
    // from the setters, the getters and the length call.
    for (const std::int32_t slot : {-1, 16}) {
        EXPECT_EQ(guest.result(epoc::process_set_data_parameter, handle, slot, data, 5), -6);
        EXPECT_EQ(guest.result(epoc::process_set_handle_parameter, handle, slot, open(guest.pr)), -6);
        EXPECT_EQ(guest.result(epoc::process_get_data_parameter, slot, data, 5), -6);
        EXPECT_EQ(guest.result(epoc::process_get_handle_parameter, slot, 4, 0), -6);
        EXPECT_EQ(guest.result(epoc::process_data_parameter_length, slot), -6);
    }
    EXPECT_EQ(guest.result(epoc::process_set_data_parameter, current_thread_handle, 1, data, 5), -8);
    EXPECT_EQ(guest.result(epoc::process_set_data_parameter, handle, 1, data, 5), 0);
    // A filled slot is not overwritten; the second attempt gives -14 and the first data stays.
    EXPECT_EQ(guest.result(epoc::process_set_data_parameter, handle, 1, data, 5), -14);
    // Empty data is valid and still fills its slot, which the child can tell from a slot never
    // set.
    EXPECT_EQ(guest.result(epoc::process_set_data_parameter, handle, 2, data, 0), 0);
    semaphore *s = guest.kern()->create<semaphore>(guest.pr, "passed", 0, global_access);
    const std::int32_t before = s->get_access_count();
    EXPECT_EQ(guest.result(epoc::process_set_handle_parameter, handle, 3, open(s)), 0);
    // This handle is opened before the refusal and stays open, so it counts in the total below,
    // but the refused call must not add a reference for the slot.
    EXPECT_EQ(guest.result(epoc::process_set_handle_parameter, handle, 3, open(s)), -14);
    EXPECT_EQ(s->get_access_count(), before + 3);   // two handles and the slot's one reference
    EXPECT_EQ(guest.result(epoc::process_set_handle_parameter, handle, 4, 0x1234), -8);

    // The child reads them.
    thread *main = guest.machine.make_thread(child, "main");
    // The reading calls take no process handle and work on the running process, so a thread of the
    // child must be current.
    ASSERT_TRUE(guest.machine.become(main));
    const std::uint32_t into = guest.machine.make_data(child);
    EXPECT_EQ(guest.result(epoc::process_data_parameter_length, 1), 5);
    // A buffer of 4 for 5 bytes gives -4 and leaves the slot filled, as the next read shows.
    EXPECT_EQ(guest.result(epoc::process_get_data_parameter, 1, into, 4), -4);
    // Success returns the number of bytes and empties the slot, so a repeat of the same call gives
    // -1.
    EXPECT_EQ(guest.result(epoc::process_get_data_parameter, 1, into, 5), 5);
    std::uint8_t got[5] = {};
    child->get_memory().read(into, got, 5);
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + 5), std::vector<std::uint8_t>(bytes, bytes + 5));
    EXPECT_EQ(guest.result(epoc::process_get_data_parameter, 1, into, 5), -1);
    // A length of 0 means empty data is waiting; once read, the slot answers -1 for nothing there.
    EXPECT_EQ(guest.result(epoc::process_data_parameter_length, 2), 0);
    EXPECT_EQ(guest.result(epoc::process_get_data_parameter, 2, into, 0), 0);
    EXPECT_EQ(guest.result(epoc::process_data_parameter_length, 2), -1);
    // A handle slot reports a length of 4, the size of one handle word.
    EXPECT_EQ(guest.result(epoc::process_data_parameter_length, 3), 4);
    // Asking for the wrong kind of object must not use up the slot, since the same read with the
    // semaphore's kind succeeds next.
    EXPECT_EQ(guest.result(epoc::process_get_handle_parameter, 3, static_cast<std::uint32_t>(object_type::mutex), 0), -1);
    const std::int32_t passed = guest.result(epoc::process_get_handle_parameter, 3, 4, 0);
    ASSERT_GT(passed, 0);
    // The child receives a new handle of its own to the same semaphore, not the parent's value.
    EXPECT_EQ(guest.kern()->resolve_handle(passed, main), s);
    EXPECT_EQ(guest.result(epoc::process_get_handle_parameter, 3, 4, 0), -1);
}

TEST_F(process_calls_test, names_command_lines_and_exit_information) {
    process *other = guest.machine.make_process("other");
    other->set_cmd_line(u"-x 5");
    const std::uint32_t handle = open(other);
    EXPECT_EQ(guest.result(epoc::process_command_line_length, handle), 4);
    EXPECT_EQ(guest.result(epoc::process_command_line_length, current_thread_handle), -8);
    const std::uint32_t line = guest.put_buf<char>(16);
    guest.result(epoc::process_command_line, handle, line);
    // The 8-bit descriptor receives the raw UTF-16 bytes, two for each character. The explicit
    // size of 8 keeps the zero bytes, and the literal is split so that the 5 does not become part
    // of an octal escape.
    EXPECT_EQ(guest.buf_text<char>(line), std::string("-\0x\0 \0" "5\0", 8));
    const std::uint32_t wide = guest.put_buf<char16_t>(16);
    guest.result(epoc::process_command_line_eka1, wide, handle);
    EXPECT_EQ(guest.buf_text<char16_t>(wide), u"-x 5");

    // The path fits exactly, or does not fit and leaves the descriptor as it was.
    const std::string path = "C:\\sys\\bin\\proc.exe";
    const std::uint32_t fits = guest.put_buf<char>(static_cast<std::uint32_t>(path.size()));
    guest.result(epoc::process_filename, handle, fits);
    EXPECT_EQ(guest.buf_text<char>(fits), path);
    // One character short of the path, to test the limit from the other side.
    const std::uint32_t short_one = guest.put_buf<char>(static_cast<std::uint32_t>(path.size()) - 1, std::string("q"));
    guest.result(epoc::process_filename, handle, short_one);
    EXPECT_EQ(guest.buf_text<char>(short_one), "q");
    const std::uint32_t wide_path = guest.put_buf<char16_t>(64);
    guest.result(epoc::process_filename_eka1, wide_path, handle);
    EXPECT_EQ(guest.buf_text<char16_t>(wide_path), u"C:\\sys\\bin\\proc.exe");

    // 3 is the exit type of a process still running.
    EXPECT_EQ(guest.result(epoc::process_exit_type, handle), 3);
    // A handle that is no process answers 0 here and not an error, so the result looks like an
    // ordinary exit type.
    EXPECT_EQ(guest.result(epoc::process_exit_type, current_thread_handle), 0);
    EXPECT_EQ(guest.result(epoc::process_id, current_process_handle), static_cast<std::int32_t>(guest.pr->unique_id()));
    EXPECT_EQ(guest.result(epoc::process_get_id, current_thread_handle), -8);
    other->kill(entity_exit_type::panic, u"OTHER", 12);
    // Type 2 is a panic, and reason and category are read back just as the kill gave them.
    EXPECT_EQ(guest.result(epoc::process_exit_type, handle), 2);
    EXPECT_EQ(guest.result(epoc::process_exit_reason, handle), 12);
    const std::uint32_t category = guest.put_buf<char>(8);
    guest.result(epoc::process_exit_category, handle, category);
    EXPECT_EQ(guest.buf_text<char>(category), "OTHER");

    other = guest.machine.make_process("p2");
    other->set_uids({1, 2, 3});
    const std::uint32_t uids = guest.alloc(12);
    guest.result(epoc::process_type, open(other), uids);
    // The record is three words, so the third uid lies 8 bytes in.
    EXPECT_EQ(guest.get<std::uint32_t>(uids + 8), 3u);
    const epoc::uid_type next{{7, 8, 9}};
    // The older form takes the uid record first and the handle second, and replaces the three uids
    // together.
    guest.result(epoc::process_set_type_eka1, guest.put(&next, sizeof(next)), open(other));
    EXPECT_EQ(other->uids(), std::make_tuple(7u, 8u, 9u));
}

TEST_F(process_calls_test, flags_priorities_and_creator_information) {
    const std::uint32_t self = current_process_handle;
    // The third argument is the mask of bits to clear and the fourth the bits to set, so clearing
    // everything and setting 1 leaves exactly 1.
    guest.result(epoc::process_set_flags, self, 0xFFFFFFFF, 1);
    EXPECT_EQ(guest.result(epoc::process_flags, self), 1);
    // Here the order is bits to clear, bits to set, handle: 1 without bit 1 and with 6 added gives
    // 6.
    guest.result(epoc::process_set_flags_eka1, 1, 6, self);
    EXPECT_EQ(guest.pr->get_flags(), 6u);
    EXPECT_EQ(guest.result(epoc::process_flags, current_thread_handle), 0);
    // Leaves the process without flags for the steps that follow.
    guest.result(epoc::process_set_flags, self, 0xFFFFFFFF, 0);

    thread *worker = guest.machine.make_thread(guest.pr, "w", 10);
    const std::int32_t before = worker->get_real_priority();
    EXPECT_EQ(guest.result(epoc::process_set_priority, self, 450), 0);
    EXPECT_EQ(guest.result(epoc::process_priority, self), 450);
    // A thread's real priority depends on its process's priority too, so it moves while the
    // thread's own value stays at 10.
    EXPECT_NE(worker->get_real_priority(), before);
    EXPECT_EQ(worker->get_priority(), 10);
    EXPECT_EQ(guest.result(epoc::process_set_priority, current_thread_handle, 450), -8);

    // No creator: the record is zeroed.
    const std::uint32_t info = guest.alloc(16);
    // Marks the first 8 bytes with ones, so that zeros found there must have been written by the
    // call.
    guest.pr->get_memory().write_value(info, std::uint64_t{~0ull});
    guest.result(epoc::creator_security_info, info);
    EXPECT_EQ(guest.get<std::uint64_t>(info), 0u);
}

TEST_F(process_calls_test, logon_cancel_only_finds_the_callers_own_request) {
    process *other = guest.machine.make_process("other");
    thread *worker = guest.machine.make_thread(other, "w");
    const std::uint32_t handle = open(other);
    // The status words live in memory of the calling process, and the argument of pending is an
    // offset into the page.
    test::status_page page(guest.machine, guest.pr);
    const std::uint32_t status = page.pending(0);
    guest.result(epoc::process_logon, handle, status, 0);
    // A thread of the same process sees the same handle and status address, so a refusal must come
    // from comparing the requesting thread.
    thread *second = guest.machine.make_thread(guest.pr, "second");
    ASSERT_TRUE(guest.machine.become(second));
    EXPECT_EQ(guest.result(epoc::process_logon_cancel, handle, status, 0), -2);
    ASSERT_TRUE(guest.machine.become(guest.thr));
    EXPECT_EQ(guest.result(epoc::process_logon_cancel, handle, status, 0), 0);
    // The owner's cancel completes the logon with -3.
    EXPECT_EQ(page.status(0), -3);

    // A rendezvous keeps the process running.
    const std::uint32_t meet = page.pending(8);
    // The last argument 1 asks for a rendezvous in place of the process's end.
    guest.result(epoc::process_logon, current_process_handle, meet, 1);
    guest.result(epoc::process_rendezvous, 7);
    EXPECT_EQ(page.status(8), 7);
    // The rendezvous code is also readable as the exit reason, while the exit type stays 3, so the
    // reason alone does not show that a process has ended.
    EXPECT_EQ(guest.result(epoc::process_exit_reason, current_process_handle), 7);
    EXPECT_EQ(guest.result(epoc::process_exit_type, current_process_handle), 3);
    (void)worker;
}
