// The EKA1 object executor through the bridge: which worker each function
// number reaches in the two numberings, how every worker finishes its
// request, and what the workers make, open and end.

#include <gtest/gtest.h>

#include <map>

#include "common/cvt.h"
#include "kernel/chunk.h"
#include "kernel/codeseg.h"
#include "kernel/ldd.h"
#include "kernel/library.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "kernel/server.h"
#include "kernel/legacy/sync_object.h"
#include "kernel/msg_queue.h"
#include "kernel/svc/executor_calls.h"
#include "kernel/svc/ipc_calls.h"
#include "kernel/timer.h"
#include "kernel/undertaker.h"
#include "support/captured_log.h"
#include "ipc_fixture.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// A bit pattern no expected result shares (as a signed number it is -2147483647), so a status word
// still holding it shows that nothing completed the request.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001);

// The constructor allocates one status word, one argument record and one result descriptor, and
// run() reuses them for each call. A handle must therefore be read with handed_out() before the
// next make(), which has its own handle written to the same place. The setup sits in the
// constructor and not in SetUp(), so tests can also build the fixture by hand for a version of
// their choice.
struct executor_test : ::testing::Test {
    explicit executor_test(epocver version = epoc80) : guest(version) {
        status = guest.put_value(pending);
        record = guest.alloc(sizeof(epoc::eka1_executor));
        result = guest.put_buf<char>(4);
    }

    // Runs the executor with the record; r0 as the guest sees it.
    std::int32_t run(std::uint32_t function, std::uint32_t word0, std::uint32_t word1 = 0, std::uint32_t word2 = 0,
        std::uint32_t word3 = 0) {
        // The four words lie in guest memory as one record. What a word means depends on the
        // function: chunks take their name in word1 and their sizes in word2, while threads take
        // the name in word2 and the creation words in word3.
        const epoc::eka1_executor words{word0, word1, word2, word3};
        guest.pr->get_memory().write_value(record, words);
        guest.pr->get_memory().write_value(status, pending);
        // Read last before the call, so that signals() gives the request signals of this call
        // alone. The status is reset to pending just above for the same reason: a completion left
        // by an earlier run must not pass for one of this run.
        signals_before = guest.thr->request_count();
        return guest.result(epoc::the_executor_eka1, function, record, status);
    }
    // The same, with the result descriptor as word0.
    std::int32_t make(std::uint32_t function, std::uint32_t word1 = 0, std::uint32_t word2 = 0,
        std::uint32_t word3 = 0) {
        // Functions that hand out a handle write it through this descriptor. With word0 taken, the
        // caller's arguments begin at word1.
        return run(function, result, word1, word2, word3);
    }
    std::int32_t completion() const { return guest.get<std::int32_t>(status); }
    std::int32_t signals() const { return guest.thr->request_count() - signals_before; }
    // The handle lies behind the descriptor's two header words, the length with its type and the
    // maximum length, hence offset 8.
    std::uint32_t handed_out() const { return guest.get<std::uint32_t>(result + 8); }
    // Resolved on behalf of the calling thread, because a handle from the thread's own table means
    // something only together with that thread.
    kernel_obj *object(std::uint32_t handle) { return guest.kern()->resolve_handle(handle, guest.thr); }

    // A 16-bit descriptor with its text inline (type 0).
    std::uint32_t name16(const std::u16string &text) {
        // Type 0 leaves the top four bits clear, so the header is just the length in characters:
        // u"sem" gives the word 3 followed by 6 bytes. The text must land right behind the header,
        // so nothing may be allocated between the two puts.
        const auto header = static_cast<std::uint32_t>(text.size());
        const std::uint32_t at = guest.put_value(header);
        guest.put(text.data(), static_cast<std::uint32_t>(text.size() * 2));
        return at;
    }
    // An 8-bit descriptor whose data holds the words.
    template <std::size_t N>
    std::uint32_t words(const std::uint32_t (&values)[N]) {
        // The string is built with an explicit size, so zero bytes inside the words do not cut it
        // short: three words make a descriptor of 12 bytes.
        return guest.put_desc8(std::string(reinterpret_cast<const char *>(values), sizeof(values)));
    }

    // Has to be constructed before the addresses below are filled in, since they are all
    // allocations in this guest's memory.
    test::svc_machine guest;
    std::uint32_t status = 0;
    std::uint32_t record = 0;
    std::uint32_t result = 0;
    std::int32_t signals_before = 0;
};

// Same fixture on a version with the first numbering, where 76 makes a chunk and not an
// undertaker.
struct executor_first_test : executor_test {
    executor_first_test() : executor_test(epoc6) {}
};

}  // namespace

// Sends all 256 values of the low byte under five versions and checks two things for each: the
// table entry found by name, and what a call with a record of zeros does to r0, the status word
// and the signal count. A number moved, added or dropped in the executor's tables has to be
// changed in these maps too.
TEST(executor_dispatch, every_number_reaches_its_worker_or_leaves_the_request_alone) {
    // Function numbers of the two numberings and the worker each reaches; every other number has none.
    const std::map<int, const char *> first = {{0, "executor_chunk_create"}, {1, "executor_chunk_create"},
        {2, "executor_object_open_by_name"}, {3, "executor_chunk_adjust"}, {4, "executor_no_operation"},
        {5, "executor_logical_device_load"}, {6, "executor_logical_device_free"},
        {8, "executor_physical_device_add"}, {10, "executor_logical_channel_create"},
        {14, "executor_object_open_by_find_handle"}, {15, "executor_handle_duplicate"},
        {16, "executor_handle_close"}, {21, "executor_server_create"}, {22, "executor_session_create"},
        {23, "executor_mutex_create"}, {24, "executor_object_open_by_name"}, {25, "executor_semaphore_create"},
        {26, "executor_semaphore_open_by_name"}, {27, "executor_timer_create"}, {31, "executor_process_open_by_id"},
        {32, "executor_process_rename"}, {33, "executor_process_kill"}, {34, "executor_process_kill"},
        {35, "executor_process_kill"}, {37, "executor_process_logon"}, {38, "executor_process_logon_cancel"},
        {39, "executor_thread_create"}, {40, "executor_thread_set_initial_parameter"},
        {41, "executor_thread_open_by_name"}, {42, "executor_thread_open_by_id"}, {43, "executor_thread_open_process"},
        {44, "executor_thread_rename"}, {45, "executor_thread_kill"}, {47, "executor_thread_panic"},
        {48, "executor_thread_logon"}, {49, "executor_thread_logon_cancel"}, {50, "executor_thread_get_heap"},
        {52, "executor_dll_set_tls"}, {53, "executor_dll_free_tls"}, {55, "executor_dll_global_data_allocate"},
        {63, "executor_no_operation"}, {64, "executor_no_operation"}, {68, "executor_undertaker_create"},
        {69, "executor_undertaker_logon"}, {76, "executor_chunk_create"}, {77, "executor_chunk_create"},
        {78, "executor_chunk_adjust_double_ended"}, {84, "executor_session_share"}};
    // Up to 38 both maps agree. Process rendezvous then takes 39 and 41, which moves the thread
    // functions from 39 to 49 up by three, to 42 to 52. Later ones shift further: the undertaker
    // goes from 68 to 76 and double-ended chunks from 76 to 84. Messages, properties and message
    // queues are listed here alone, and adjusting both ends of a chunk, 78 in the first map, has
    // no entry.
    const std::map<int, const char *> second = {{0, "executor_chunk_create"}, {1, "executor_chunk_create"},
        {2, "executor_object_open_by_name"}, {3, "executor_chunk_adjust"}, {4, "executor_no_operation"},
        {5, "executor_logical_device_load"}, {6, "executor_logical_device_free"},
        {8, "executor_physical_device_add"}, {10, "executor_logical_channel_create"},
        {14, "executor_object_open_by_find_handle"}, {15, "executor_handle_duplicate"},
        {16, "executor_handle_close"}, {21, "executor_server_create"}, {22, "executor_session_create"},
        {23, "executor_mutex_create"}, {24, "executor_object_open_by_name"}, {25, "executor_semaphore_create"},
        {26, "executor_semaphore_open_by_name"}, {27, "executor_timer_create"}, {31, "executor_process_open_by_id"},
        {32, "executor_process_rename"}, {33, "executor_process_kill"}, {34, "executor_process_kill"},
        {35, "executor_process_kill"}, {37, "executor_process_logon"}, {38, "executor_process_logon_cancel"},
        {39, "executor_process_rendezvous_logon"}, {41, "executor_process_rendezvous"},
        {42, "executor_thread_create"}, {43, "executor_thread_set_initial_parameter"},
        {44, "executor_thread_open_by_name"}, {45, "executor_thread_open_by_id"}, {46, "executor_thread_open_process"},
        {47, "executor_thread_rename"}, {48, "executor_thread_kill"}, {50, "executor_thread_panic"},
        {51, "executor_thread_logon"}, {52, "executor_thread_logon_cancel"}, {53, "executor_thread_rendezvous_logon"},
        {55, "executor_thread_rendezvous"}, {56, "executor_thread_get_heap"}, {58, "executor_message_kill"},
        {59, "executor_message_open_client"}, {60, "executor_dll_set_tls"}, {61, "executor_dll_free_tls"},
        {62, "executor_change_notifier_create"}, {63, "executor_dll_global_data_allocate"},
        {71, "executor_no_operation"}, {72, "executor_no_operation"}, {76, "executor_undertaker_create"},
        {77, "executor_undertaker_logon"}, {84, "executor_chunk_create"}, {85, "executor_chunk_create"},
        {92, "executor_session_share"}, {101, "executor_property_define"}, {103, "executor_property_attach"},
        {108, "executor_message_queue_create"}, {110, "executor_message_queue_send"},
        {111, "executor_message_queue_receive"}, {113, "executor_message_queue_cancel_data_available"}};
    // epoc70 goes with the first numbering and epoc7 with the second, so the two similar constants
    // must not be swapped.
    const struct {
        epocver version;
        const std::map<int, const char *> &numbers;
    } cases[] = {
        {epoc6, first}, {epoc70, first}, {epoc7, second}, {epoc80, second}, {epoc81a, second}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.version);
        // TEST has no fixture of its own, so one is derived here to get a new guest for each
        // version. TestBody is pure virtual in ::testing::Test and needs a body before an object
        // can be made. Nothing calls SetUp() on such an object.
        struct fixture : executor_test {
            explicit fixture(epocver v) : executor_test(v) {}
            void TestBody() override {}
        } f(k.version);
        // Made anew for each version, because the same unlisted numbers come round again and the
        // message for each must be counted exactly once.
        test::captured_log log;
        epoc::executor_numbering numbering{};
        // An assertion, since the lookups below mean nothing with a numbering that was not set.
        ASSERT_TRUE(epoc::executor_numbering_of(k.version, numbering));
        for (std::uint32_t number = 0; number < 256; number++) {
            SCOPED_TRACE(number);
            const epoc::executor_function *found = epoc::find_executor_function(numbering, number);
            const auto listed = k.numbers.find(static_cast<int>(number));
            // Bits 8 to 29 and 31 take no part in the choice.
            const std::int32_t r0 = f.run(number | 0x8123FF00u, 0);
            // The number went out with extra bits set: 7, for instance, as 0x8123FF07. The log
            // still has to say 0x7, so the executor must mask the number before it looks it up and
            // before it prints it. Bit 30 is clear in the mask, as that one does matter: it
            // chooses the handle table.
            if (listed == k.numbers.end()) {
                EXPECT_EQ(found, nullptr);
                // An unlisted number is answered in r0 alone. The status stays pending and no
                // signal is sent, so here the caller cannot learn of the failure by waiting on its
                // request.
                EXPECT_EQ(r0, -2);
                EXPECT_EQ(f.completion(), pending);
                EXPECT_EQ(f.signals(), 0);
                EXPECT_EQ(log.count(fmt::format("Unimplemented object executor for function 0x{:X}", number)), 1);
                continue;
            }
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->name, listed->second);
            // A record of zeros names nothing: every worker finishes, once, with what it returns,
            // unless its outcome goes only into the request status.
            EXPECT_NE(f.completion(), pending);
            // Exactly one signal, also on failure: none would leave a waiting guest asleep, and a
            // second would be taken for the completion of some other request.
            EXPECT_EQ(f.signals(), 1);
            // A zero in r0 proves little, as some workers return 0 and put their failure into the
            // status: sending to a bad queue gives r0 0 and status -8. A nonzero r0, however, must
            // match the status.
            if (r0 != 0) {
                EXPECT_EQ(r0, f.completion());
            }
        }
    }
}

// Covers calls refused before a worker is chosen and calls whose addresses cannot be used. The
// functions sent are 4, which does nothing, and 27, which would make a timer and so leave a trace
// if it ran too far.
TEST(executor_dispatch, versions_without_the_executor_and_unreachable_records) {
    struct fixture : executor_test {
        explicit fixture(epocver v) : executor_test(v) {}
        void TestBody() override {}
    };
    // Function 4 is listed in both numberings, so the -2 here comes from the version and not from
    // an unknown number.
    for (epocver version : {epoc81b, epoc91, epoc94, epoc95}) {
        fixture f(version);
        test::captured_log log;
        EXPECT_EQ(f.run(4, 0), -2) << version;
        EXPECT_EQ(f.completion(), pending);
        EXPECT_EQ(f.signals(), 0);
        EXPECT_EQ(log.count("Unsupported epoc version for the executor!"), 1);
    }
    fixture f(epoc80);
    test::captured_log log;
    // Switched on after the fixture is built; with it the executor logs the function number of the
    // call that follows.
    f.guest.machine.conf.log_svc = true;
    f.run(4, 0);
    EXPECT_EQ(log.count("Calling executor function 0x4"), 1);
    // An argument record or request status outside mapped memory: the argument error, still one signal.
    std::int32_t before = f.guest.thr->request_count();
    // The record is unreachable but the status is good, so the error arrives in both r0 and the
    // status word.
    EXPECT_EQ(f.guest.result(epoc::the_executor_eka1, 27, 0x10, f.status), -6);
    EXPECT_EQ(f.completion(), -6);
    EXPECT_EQ(f.guest.thr->request_count(), before + 1);
    // Counted again, because the call above has already added its one signal.
    before = f.guest.thr->request_count();
    // Now the record is good and the status is not. The code can be seen in r0 only, yet the
    // signal must still come.
    EXPECT_EQ(f.guest.result(epoc::the_executor_eka1, 27, f.record, 0x10), -6);
    EXPECT_EQ(f.guest.thr->request_count(), before + 1);
    // A request status the guest may read but not write is not written either.
    const std::int32_t untouched = 0x1234;
    const std::uint32_t read_only = f.guest.read_only_page(&untouched, sizeof(untouched));
    EXPECT_EQ(f.guest.result(epoc::the_executor_eka1, 27, f.record, read_only), -6);
    // The page can be read, so a check for readability alone would let the call through; the old
    // value shows that the write was held back.
    EXPECT_EQ(f.guest.get<std::int32_t>(read_only), 0x1234);
    // Nothing was made for any.
    EXPECT_TRUE(f.guest.kern()->objects_of(object_type::timer).empty());
}

// Covers the single-ended functions 0 and 1 and the double-ended 84 and 85, with local and global
// access in each pair. Rounding goes up for the bottom as well as for the top and the maximum.
TEST_F(executor_test, chunk_sizes_round_up_to_pages_after_the_check) {
    // The expected offsets in the table are worked out for pages of 0x1000 bytes and would be
    // wrong for any other size.
    ASSERT_EQ(guest.kern()->get_memory_system()->page_size(), 0x1000u);
    const struct {
        std::uint32_t function;
        // For 0 and 1 the words are initial size, maximum and a flag, where 1 turns the global
        // chunk into a code chunk. For 84 and 85 they are bottom, top and maximum. So {0, 0x1800,
        // 0x2001} gives top 0x2000 and maximum 0x3000, and a maximum of 0xFFFFF001 would round up
        // to 0x100000000, one more than 32 bits can hold, hence -4.
        std::uint32_t create[3];
        std::int32_t code;
        std::uint32_t bottom, top, max_size;
        chunk_type type;
        chunk_access access;
    } cases[] = {
        {0, {1, 0x1001, 0}, 0, 0, 0x1000, 0x2000, chunk_type::normal, chunk_access::local},
        {1, {0x0FFF, 0x0FFF, 0}, 0, 0, 0x1000, 0x1000, chunk_type::normal, chunk_access::global},
        {1, {0x1000, 0x4000, 1}, 0, 0, 0x1000, 0x4000, chunk_type::normal, chunk_access::code},
        {84, {0x10, 0x10, 0x3000}, 0, 0x1000, 0x1000, 0x3000, chunk_type::double_ended, chunk_access::local},
        {85, {0, 0x1800, 0x2001}, 0, 0, 0x2000, 0x3000, chunk_type::double_ended, chunk_access::global},
        // The raw words are compared, before rounding.
        {0, {0x1001, 0x1000, 0}, -6, 0, 0, 0, chunk_type::normal, chunk_access::local},
        {84, {0x2000, 0x1000, 0x4000}, -6, 0, 0, 0, chunk_type::double_ended, chunk_access::local},
        // No page-rounded size fits in 32 bits.
        {0, {0, 0xFFFFF001, 0}, -4, 0, 0, 0, chunk_type::normal, chunk_access::local},
    };
    char16_t letter = u'a';
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << k.function << " " << k.create[0] << " " << k.create[1]);
        // Taken again for each case, since the chunks of the earlier cases stay open and raise the
        // count.
        const std::size_t chunks_before = guest.kern()->objects_of(object_type::chunk).size();
        // Each global chunk needs a name of its own.
        EXPECT_EQ(make(k.function, name16(std::u16string(1, letter++)), words(k.create)), k.code);
        EXPECT_EQ(completion(), k.code);
        EXPECT_EQ(signals(), 1);
        // A refused call must leave no chunk behind, and there is no new handle to look at, so the
        // checks below are skipped.
        if (k.code != 0) {
            EXPECT_EQ(guest.kern()->objects_of(object_type::chunk).size(), chunks_before);
            continue;
        }
        // The cast gives null both for a handle that resolves to nothing and for an object of
        // another kind, so one check covers both.
        auto *c = dynamic_cast<chunk *>(object(handed_out()));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->bottom_offset(), k.bottom);
        EXPECT_EQ(c->top_offset(), k.top);
        // The memory model may reserve more than the rounded maximum, never less.
        EXPECT_GE(c->max_size(), k.max_size);
        EXPECT_EQ(c->get_chunk_type(), k.type);
        EXPECT_EQ(c->get_chunk_access(), k.access);
        // The function numbers in the table have bit 30 clear, which puts the handle into the
        // process's table.
        EXPECT_EQ(handed_out() & handle_thread_bit, 0u);
    }
    // The marker makes an anonymous chunk; bit 30 puts the handle in the thread's table.
    const std::uint32_t normal[3] = {0x1000, 0x1000, 0};
    // 0x40000001 is function 1 with bit 30 set. The marker stands where the address of the name
    // would be, so no descriptor is read.
    ASSERT_EQ(make(0x40000001, epoc::executor_no_name, words(normal)), 0);
    EXPECT_NE(handed_out() & handle_thread_bit, 0u);
    // rfind with position 0 tests for a prefix; the rest of the generated name is left open.
    EXPECT_EQ(object(handed_out())->name().rfind("anonymous", 0), 0u);
    // An unreadable name is refused; 76 is no chunk function in this numbering.
    EXPECT_EQ(make(0, 0x10, words(normal)), -6);
    EXPECT_EQ(make(76), 0);
    // In this numbering 76 makes an undertaker, so the handle has to name one.
    EXPECT_NE(dynamic_cast<undertaker *>(object(handed_out())), nullptr);
}

TEST_F(executor_first_test, the_first_numbering_makes_double_ended_chunks_at_76_and_77) {
    const std::uint32_t create[3] = {0x1000, 0x2000, 0x8000};
    ASSERT_EQ(make(77, name16(u"de"), words(create)), 0);
    auto *c = dynamic_cast<chunk *>(object(handed_out()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->get_chunk_type(), chunk_type::double_ended);
    EXPECT_EQ(c->full_name(), "de");
    // Adjusting both ends is function 78 here; function 3 moves only the top.
    EXPECT_EQ(run(78, handed_out(), 0x2000, 0x4000), 0);
    // The two words are new offsets from the chunk's base and not amounts to add: the range goes
    // from 0x1000-0x2000 to 0x2000-0x4000.
    EXPECT_EQ(c->bottom_offset(), 0x2000u);
    EXPECT_EQ(c->top_offset(), 0x4000u);
    // The handle is valid but names a thread, which is answered like a bad handle, with -8.
    EXPECT_EQ(run(78, current_thread_handle, 0, 0x1000), -8);
    // Function 39 makes a thread here, 42 opens one by id.
    const std::uint32_t create_thread[6] = {0x1234, 0x2000, 0, 0x1000, 0x10000, 7};
    ASSERT_EQ(make(39, 0, name16(u"t39"), words(create_thread)), 0);
    auto *thr = dynamic_cast<thread *>(object(handed_out()));
    ASSERT_NE(thr, nullptr);
    EXPECT_EQ(thr->name(), "t39");
    EXPECT_EQ(make(42, static_cast<std::uint32_t>(thr->unique_id())), 0);
    // Opening by id leads to the very same object through a second handle; no new thread is made.
    EXPECT_EQ(object(handed_out()), thr);
}

// The cases run in order and their semaphores stay open, so a later row can clash with an earlier
// one. The unreadable name at 0x10 makes a semaphore with an empty name, and that is why the next
// row, which asks for an empty name outright, gets -11.
TEST_F(executor_test, named_semaphores_refuse_a_taken_full_name) {
    const struct {
        std::uint32_t word1;
        std::uint32_t name;
        std::int32_t code;
        access_type access;
    } cases[] = {
        {0, name16(u"sem"), 0, global_access},
        {0, name16(u"sem"), -11, global_access},
        // Anonymous ones never clash, whatever their name.
        {epoc::executor_no_name, name16(u"sem"), 0, local_access},
        {epoc::executor_no_name, name16(u"sem"), 0, local_access},
        // An unreadable name is the empty one.
        {0, 0x10, 0, global_access},
        {0, name16(u""), -11, global_access},
        // Case counts.
        {0, name16(u"SEM"), 0, global_access},
    };
    for (const auto &k : cases) {
        const std::size_t before = guest.kern()->objects_of(object_type::semaphore).size();
        // The initial count travels as an unsigned word, 0xFFFFFFFD for -3, and must come back
        // signed: a semaphore may start below zero.
        EXPECT_EQ(make(25, k.word1, k.name, static_cast<std::uint32_t>(-3)), k.code);
        EXPECT_EQ(completion(), k.code);
        if (k.code != 0) {
            EXPECT_EQ(guest.kern()->objects_of(object_type::semaphore).size(), before);
            continue;
        }
        auto *s = dynamic_cast<legacy::semaphore *>(object(handed_out()));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->get_access_type(), k.access);
        EXPECT_EQ(s->count(), -3);
    }
    // Opening by name takes the full name exactly.
    EXPECT_EQ(make(26, name16(u"sem")), 0);
    // Two local semaphores are called "sem" as well, but the full name that matches is the global
    // one's.
    EXPECT_EQ(object(handed_out())->full_name(), "sem");
    EXPECT_EQ(make(26, name16(u"Sem")), -1);
    EXPECT_EQ(make(26, name16(u"sem::x")), -1);
}

// A bare name is looked up as if the caller's process name and "::" stood before it. Two threads
// called "worker" in different processes show which one is found, and "elsewhere", which lives in
// the other process alone, shows that the search does not spread.
TEST_F(executor_test, threads_open_by_name_within_the_callers_process_unless_qualified) {
    const std::uint32_t create[6] = {0x1234, 0x1000, 0, 0x1000, 0x10000, 0};
    ASSERT_EQ(make(42, 0, name16(u"worker"), words(create)), 0);
    thread *mine = dynamic_cast<thread *>(object(handed_out()));
    // The name passed here is not the full name of the process: "other::worker" finds nothing
    // below, so the qualified cases ask full_name() for the prefix.
    process *other = guest.machine.make_process("other");
    thread *theirs = guest.machine.make_thread(other, "worker");
    thread *only_theirs = guest.machine.make_thread(other, "elsewhere");
    const struct {
        std::u16string name;
        std::uint32_t function;
        thread *found;
    } cases[] = {
        {u"worker", 44, mine},
        {u"elsewhere", 44, nullptr},
        {common::utf8_to_utf16(other->full_name()) + u"::worker", 44 | 0x40000000, theirs},
        {common::utf8_to_utf16(other->full_name()) + u"::elsewhere", 44, only_theirs},
        {common::utf8_to_utf16(guest.pr->full_name()) + u"::main", 44, guest.thr},
        {u"other::worker", 44, nullptr},
        {u"WORKER", 44, nullptr},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(common::utf16_to_utf8(k.name));
        EXPECT_EQ(make(k.function, name16(k.name)), k.found ? 0 : -1);
        if (k.found) {
            EXPECT_EQ(object(handed_out()), k.found);
            // Bit 30 of the function number decides the table for opened threads too, as the
            // "worker" case with 0x40000000 shows.
            EXPECT_EQ((handed_out() & handle_thread_bit) != 0, (k.function & 0x40000000) != 0);
        }
    }
    // An unreadable name looks for "process::" and finds nothing.
    EXPECT_EQ(make(44, 0x10), -1);
    // A failed lookup finishes the request like a successful one, with a single signal.
    EXPECT_EQ(signals(), 1);
}

// The order matters because the caller is among the threads that end: once it is dead, there is
// nobody left to complete the request for. Functions 33, 34 and 35 share one worker, and the
// number picks the kind of end, 34 being terminate and 35 panic.
TEST_F(executor_test, killing_the_callers_own_process_finishes_the_request_first) {
    // What the caller had when its end came: its status word and its request count.
    std::optional<std::pair<std::int32_t, std::int32_t>> at_end;
    // Runs while the kill is under way, so it sees the status and request count as they stood at
    // that moment. Reading them after run() returns would not tell whether the request was
    // finished before or after the thread ended.
    guest.kern()->register_thread_kill_callback([&](thread *thr, const std::string &, int) {
        if (thr == guest.thr) {
            at_end = std::make_pair(guest.get<std::int32_t>(status), thr->request_count());
        }
    });
    process *other = guest.machine.make_process("other");
    thread *victim = guest.machine.make_thread(other, "victim");
    const std::uint32_t other_handle = guest.kern()->add_handle_for_thread(guest.thr, other, owner_process);
    // Kept open in the kernel's table, so that their exits can be read once they ended.
    for (kernel_obj *kept : std::initializer_list<kernel_obj *>{victim, guest.thr, guest.pr}) {
        // The extra handles hold references, so the objects outlive their end and the exit checks
        // below do not read freed memory.
        guest.kern()->add_handle_for_thread(guest.thr, kept, owner_kernel);
    }
    // A panic whose category cannot be read ends nothing.
    EXPECT_EQ(run(35, other_handle, 5, 0x10), -6);
    // The category is read before anything is ended, so the failed call has left the process
    // running.
    EXPECT_EQ(other->get_exit_type(), entity_exit_type::pending);
    EXPECT_EQ(run(35, other_handle, 5, name16(u"Cat")), 0);
    // A panic of the process reaches its threads, which end with the same exit type.
    EXPECT_EQ(victim->get_exit_type(), entity_exit_type::panic);
    EXPECT_EQ(other->get_exit_type(), entity_exit_type::panic);
    EXPECT_EQ(other->get_exit_category(), u"Cat");
    // A thread handle is no process handle, even when the thread belongs to the caller's own
    // process.
    EXPECT_EQ(run(33, current_thread_handle, 1), -8);

    // Kept apart from the fixture's own counter, to be compared with the count the callback saw.
    const std::int32_t count_before = guest.thr->request_count();
    EXPECT_EQ(run(34, current_process_handle, 77), 0);
    // Without this the values below would be read from an empty optional if the callback had never
    // seen the caller's thread.
    ASSERT_TRUE(at_end);
    // run() had set the status to pending, so a 0 seen by the callback means that the request was
    // completed before the kill, and the count one higher that it was signalled as well.
    EXPECT_EQ(at_end->first, 0);
    EXPECT_EQ(at_end->second, count_before + 1);
    EXPECT_EQ(guest.pr->get_exit_type(), entity_exit_type::terminate);
    EXPECT_EQ(guest.pr->get_exit_reason(), 77);
}

// One table for the outcomes of many workers. Its rows run in order on shared objects and build on
// one another, so moving or removing a row can change what later rows return.
TEST_F(executor_test, workers_finish_with_their_own_codes) {
    // Made for the cases below.
    ASSERT_EQ(make(108, name16(u"q"), 1, 4), 0);
    // Saved at once, as the next make() writes its own handle into the shared result.
    const std::uint32_t queue = handed_out();
    const std::uint32_t message = guest.put_value(0x01020304u);
    ASSERT_EQ(make(27 | 0x40000000), 0);
    const std::uint32_t timer_handle = handed_out();
    ASSERT_EQ(make(21 | 0x40000000, name16(u"")), 0);
    const std::uint32_t server_handle = handed_out();
    const std::uint32_t create[6] = {0x1234, 0x1000, 0, 0x1000, 0x10000, 0};
    ASSERT_EQ(make(42, 0, name16(u"fresh"), words(create)), 0);
    // This thread stays suspended until the end of the test; the row that sets its initial
    // parameter depends on that.
    const std::uint32_t fresh = handed_out();
    ASSERT_EQ(make(76), 0);
    const std::uint32_t undertaker_handle = handed_out();
    const std::uint32_t heap = guest.alloc(4);

    const struct {
        const char *what;
        // The queue was made with room for one message of 4 bytes. The first send fills it and the
        // next gets -9. Sending 5 bytes gets -6 while the queue is still full, so size is checked
        // before space. A receive into 3 bytes fails with -6 but leaves the message in place, for
        // the next receive succeeds; after that the queue is empty, which is -10.
        std::uint32_t function, word0, word1, word2, word3;
        // Two separate expectations, because the queue functions and the opening of a message's
        // client return 0 in r0 even when the status reports a failure.
        std::int32_t r0, completion;
    } cases[] = {
        // Message queues answer only through the request status.
        {"send", 110, queue, message, 4, 0, 0, 0},
        {"send to a full queue", 110, queue, message, 4, 0, 0, -9},
        {"send one byte too many", 110, queue, message, 5, 0, 0, -6},
        {"send to no queue", 110, timer_handle, message, 4, 0, 0, -8},
        {"receive a short buffer", 111, queue, message, 3, 0, 0, -6},
        {"receive", 111, queue, message, 4, 0, 0, 0},
        {"receive from an empty queue", 111, queue, message, 4, 0, 0, -10},
        {"cancel on no queue", 113, timer_handle, 0, 0, 0, 0, -8},
        {"no such message", 59, result, 0, 77, 0, 0, -8},
        // Handles.
        {"close a special handle", 16, current_thread_handle, 0, 0, 0, -1, -1},
        {"duplicate a handle naming nothing", 15, result, current_thread_handle, 0x1234, 0, -8, -8},
        {"duplicate into no thread", 15, result, timer_handle, timer_handle, 0, -8, -8},
        {"find handle of a kind without list", 14, result, 0x90000001, 0, 0, -1, -1},
        {"find handle at position 0", 14, result, 0x40000000, 0, 0, -1, -1},
        {"process of no thread", 46, result, timer_handle, 0, 0, -1, -1},
        {"open into an unreadable result", 46, 0x10, current_thread_handle, 0, 0, -6, -6},
        // Threads.
        {"initial parameter of a new thread", 43, fresh, 9, 0, 0, 0, 0},
        {"initial parameter of no thread", 43, timer_handle, 9, 0, 0, -1, -1},
        {"heap into unmapped memory", 56, current_thread_handle, 0x10, 0, 0, -6, -6},
        {"heap", 56, current_thread_handle, heap, 0, 0, 0, 0},
        {"rename a thread to nothing", 47, fresh, name16(u""), 0, 0, 0, 0},
        {"rename a timer", 47, timer_handle, 0, 0, 0, -8, -8},
        {"rename the process", 32, current_process_handle, name16(u"renamed"), 0, 0, 0, 0},
        {"rename a process to what cannot be read", 32, current_process_handle, 0x10, 0, 0, -6, -6},
        {"rename a thread as a process", 32, current_thread_handle, name16(u"x"), 0, 0, -8, -8},
        {"logon on a process handle", 51, current_process_handle, status, 0, 0, -8, -8},
        {"cancel a logon never made", 52, fresh, guest.alloc(4), 0, 0, 0, 0},
        {"undertaker logon", 77, undertaker_handle, guest.put_value(pending), heap, 0, 0, 0},
        {"second undertaker logon", 77, undertaker_handle, guest.put_value(pending), heap, 0, -14, -14},
        // Data.
        {"global data", 63, 5, 0x80000, 0, 0, 0, 0},
        {"the same id again", 63, 5, 1, 0, 0, -4, -4},
        {"the rest of the megabyte", 63, 6, 0x80000, 0, 0, 0, 0},
        {"one byte more", 63, 7, 1, 0, 0, -4, -4},
        {"thread-local value", 60, 0x55, 0x1000, 0, 0, 0, 0},
        {"a device nobody loaded", 6, name16(u"nothing"), 0, 0, 0, 0, 0},
        {"a physical device", 8, 0, 0, 0, 0, 0, 0},
    };
    // The global data rows add up: id 5 takes 0x80000 bytes and id 6 another 0x80000, together
    // 0x100000. A single byte for id 7 then gets -4, the code a repeated id gets as well. The
    // refused request for id 5 in between takes no space, or id 6 would no longer fit.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(run(k.function, k.word0, k.word1, k.word2, k.word3), k.r0);
        EXPECT_EQ(completion(), k.completion);
        // Also holds for the rows that give no error where one might expect it, such as freeing a
        // device nobody loaded.
        EXPECT_EQ(signals(), 1);
    }
    // A timer's handle is the process's and a server with an empty name too, whatever bit 30 says.
    EXPECT_EQ(timer_handle & handle_thread_bit, 0u);
    EXPECT_EQ(server_handle & handle_thread_bit, 0u);
    EXPECT_EQ(dynamic_cast<timer *>(object(timer_handle))->name().rfind("timer", 0), 0u);
    EXPECT_EQ(guest.get<std::uint32_t>(message), 0x01020304u);
    EXPECT_EQ(object(fresh)->name(), "");
    // A prefix test, as the full name of a process may go on after the name it was given.
    EXPECT_EQ(guest.pr->full_name().rfind("renamed", 0), 0u);
    EXPECT_EQ(guest.thr->tls_lookup(0x55)->pointer, 0x1000u);
    // The new thread takes the parameter; once resumed, it is too late.
    guest.kern()->get_thread_scheduler()->make_ready(dynamic_cast<thread *>(object(fresh)));
    // The same call succeeded in the table while the thread was suspended. Now that it is ready
    // its start values are fixed, and the worker answers -14.
    EXPECT_EQ(run(43, fresh, 9), -14);
}

// The mutex is made first and the handle written afterwards. When that write fails, the caller
// gets -6 and no handle, but the object stays, so the count goes up by one and its name remains
// taken.
TEST_F(executor_test, a_result_descriptor_out_of_reach_leaves_the_new_object_open) {
    const std::size_t before = guest.kern()->objects_of(object_type::mutex).size();
    EXPECT_EQ(run(23, 0x10, 0, name16(u"m")), -6);
    EXPECT_EQ(completion(), -6);
    EXPECT_EQ(signals(), 1);
    EXPECT_EQ(guest.kern()->objects_of(object_type::mutex).size(), before + 1);
    kernel_obj *m = guest.kern()->find_by_name(object_type::mutex, "m", false);
    ASSERT_NE(dynamic_cast<legacy::mutex *>(m), nullptr);
    EXPECT_EQ(m->get_access_type(), global_access);
    // A local mutex keeps its name behind its owner's.
    EXPECT_EQ(make(23, epoc::executor_no_name, name16(u"m")), 0);
    // That is why a second mutex called "m" causes no clash: the global one is plain "m", the
    // local one carries the process's full name and "::" in front.
    EXPECT_EQ(object(handed_out())->full_name(), guest.pr->full_name() + "::m");
    // Mutex 24 and chunk 2 open by full name; the handle goes where bit 30 says.
    EXPECT_EQ(make(24 | 0x40000000, name16(u"m")), 0);
    // The plain name leads to the global mutex left by the failed call, not to the local one.
    EXPECT_EQ(object(handed_out()), m);
    EXPECT_NE(handed_out() & handle_thread_bit, 0u);
    // Names are looked up within one kind of object: "m" is a mutex, so the chunk function does
    // not find it.
    EXPECT_EQ(make(2, name16(u"m")), -1);
    // Unlike opening a thread, where an unreadable name ends in -1, this function reports the
    // argument error.
    EXPECT_EQ(make(2, 0x10), -6);
}

namespace {

// The test opens channels but sends them nothing, so both request methods merely return 0 to make
// the class complete.
struct executor_channel final : ldd::channel {
    using channel::channel;
    std::int32_t do_control(thread *, std::int32_t, std::uint32_t, std::uint32_t) override { return 0; }
    std::int32_t do_request(epoc::notify_info, std::int32_t, std::uint32_t, std::uint32_t) override { return 0; }
};

// Names itself with capitals when installed, as the system's drivers do; version 0 gets no channel.
struct executor_factory final : ldd::factory {
    using factory::factory;
    // From here on the device has two names: "efake", under which it was asked for, and "EFake",
    // which channels must use. The test needs them to differ to tell which one a worker compares.
    void install() override { rename("EFake"); }
    std::unique_ptr<ldd::channel> create(std::uint32_t version) override {
        // The null for version 0 comes back to the guest as -2 when it opens a channel.
        return version ? std::make_unique<executor_channel>(kern, sys, version) : nullptr;
    }
};

// The lambda that makes the factory captures nothing, so it takes the kernel from here. It must be
// set before the first device is loaded.
kernel_system *factory_kernel = nullptr;

}  // namespace

// Follows one device through loading, opening channels and freeing, and checks which of its names
// counts at each step.
TEST_F(executor_test, logical_devices_load_from_libraries_and_open_channels_by_exact_name) {
    factory_kernel = guest.kern();
    // The name arrives without path and extension and in lower case: "z:\sys\bin\EFAKE.LDD" is
    // asked for as "efake". A null answer means that there is no such driver, which the guest sees
    // as -2.
    guest.kern()->register_ldd_factory_request_callback([](const char *name) -> ldd::factory_instantiate_func {
        if (std::string(name) != "efake") {
            return nullptr;
        }
        return [](ldd::system_port *sys) -> std::unique_ptr<ldd::factory> {
            return std::make_unique<executor_factory>(factory_kernel, sys);
        };
    });
    // Loading takes a library handle and not a name. The code segment is empty, since its name is
    // all this test needs: the driver itself comes from the callback above.
    const auto library_handle = [&](const std::string &name) {
        auto *seg = guest.kern()->create<codeseg>(name, codeseg_create_info{});
        return guest.kern()->add_handle_for_thread(guest.thr, guest.kern()->create<library>(seg), owner_process);
    };
    const std::uint32_t efake = library_handle("z:\\sys\\bin\\EFAKE.LDD");
    test::captured_log log;
    EXPECT_EQ(run(5, efake), 0);
    EXPECT_EQ(run(5, library_handle("efake.ldd")), 0);
    // Both libraries come down to the same name, so the second load finds the existing device and
    // makes no other. It still counts as a load, as the two frees below show.
    ASSERT_EQ(guest.kern()->objects_of(object_type::logical_device).size(), 1u);
    EXPECT_EQ(run(5, library_handle("enone.ldd")), -2);
    EXPECT_EQ(log.count("Unable to load LDD with name enone"), 1);
    EXPECT_EQ(run(5, current_thread_handle), -8);

    const std::uint32_t version3[] = {3};
    const std::uint32_t version0[] = {0};
    // word3 points to a descriptor that holds the version word, here 3, which the factory gets as
    // its argument.
    EXPECT_EQ(make(10 | 0x40000000, name16(u"EFake"), 0, words(version3)), 0);
    auto *ch = dynamic_cast<ldd::channel *>(object(handed_out()));
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->requested_version(), 3u);
    // The process owns the channel, although bit 30 put the handle into the thread's table.
    EXPECT_EQ(ch->get_owner(), guest.pr);
    EXPECT_NE(handed_out() & handle_thread_bit, 0u);
    // Case matters here: "efake" loads and frees the device but opens no channel on it.
    EXPECT_EQ(make(10, name16(u"efake"), 0, words(version3)), -1);
    // An empty name and a version that cannot be read are bad arguments, -6, while a well-formed
    // name without a device is -1.
    EXPECT_EQ(make(10, name16(u""), 0, words(version3)), -6);
    EXPECT_EQ(make(10, name16(u"EFake"), 0, 0x10), -6);
    EXPECT_EQ(make(10, name16(u"EFake"), 0, words(version0)), -2);

    // Freed by the name the guest knows, which the load found whatever its case; twice loaded, twice freed.
    EXPECT_EQ(run(6, name16(u"efake")), 0);
    EXPECT_EQ(run(6, name16(u"efake")), 0);
    EXPECT_EQ(log.count("not found to free"), 0);
    // The device is gone after as many frees as loads, even though the channel opened above was
    // never closed.
    EXPECT_TRUE(guest.kern()->objects_of(object_type::logical_device).empty());
    // One free too many still returns 0; the log line is the only sign of it.
    EXPECT_EQ(run(6, name16(u"efake")), 0);
    EXPECT_EQ(log.count("Logical device named: efake not found to free!"), 1);
    EXPECT_EQ(run(6, 0x10), -6);
}

// Three kinds of object whose handles do not simply follow bit 30, which is clear in all these
// calls.
TEST_F(executor_test, servers_sessions_and_properties) {
    ASSERT_EQ(make(21, name16(u"Srv")), 0);
    auto *svr = dynamic_cast<service::server *>(object(handed_out()));
    ASSERT_NE(svr, nullptr);
    // A named server gets a thread handle although bit 30 is clear, whereas one with an empty name
    // gets a process handle even with the bit set.
    EXPECT_NE(handed_out() & handle_thread_bit, 0u);
    // A session finds its server whatever the case, and is the thread's until shared.
    ASSERT_EQ(make(22, name16(u"SRV"), 4), 0);
    const std::uint32_t session = handed_out();
    EXPECT_NE(session & handle_thread_bit, 0u);
    kernel_obj *ss = object(session);
    EXPECT_EQ(make(22, name16(u"none"), 4), -1);
    // Shared, it moves to the process's table.
    EXPECT_EQ(make(92, session, 1), 0);
    EXPECT_EQ(handed_out() & handle_thread_bit, 0u);
    // Sharing gives a new handle to the same session object, so the session itself is neither
    // copied nor opened again.
    EXPECT_EQ(object(handed_out()), ss);
    EXPECT_EQ(make(92, current_thread_handle, 1), -8);

    // A property is defined where none was, and attached to in the table word3 names.
    EXPECT_EQ(run(101, 0x1234, 5, 1, 16), 0);
    service::property *prop = guest.kern()->properties().find(0x1234, 5);
    ASSERT_NE(prop, nullptr);
    EXPECT_TRUE(prop->is_defined());
    EXPECT_EQ(make(103, 0x1234, 5, owner_thread), 0);
    EXPECT_NE(dynamic_cast<service::property_reference *>(object(handed_out())), nullptr);
    EXPECT_NE(handed_out() & handle_thread_bit, 0u);
    // 7 names no handle table, and the attach is refused with -2 in r0.
    EXPECT_EQ(make(103, 0x1234, 5, 7), -2);
}

// Two requests are in play in each step. The executor's own status completes at once and only says
// that the registration worked; the status word passed in word1 stays pending until the event
// happens and then receives its reason.
TEST_F(executor_test, logons_and_rendezvous_complete_the_requests_they_register) {
    const std::uint32_t met = guest.put_value(pending);
    EXPECT_EQ(run(53, current_thread_handle, met), 0);
    // Reports the rendezvous of the calling thread with reason 7, which is what the word
    // registered above must receive.
    EXPECT_EQ(run(55, 7), 0);
    EXPECT_EQ(guest.get<std::int32_t>(met), 7);
    const std::uint32_t process_met = guest.put_value(pending);
    EXPECT_EQ(run(39, current_process_handle, process_met), 0);
    EXPECT_EQ(run(41, 8), 0);
    EXPECT_EQ(guest.get<std::int32_t>(process_met), 8);
    // A withdrawn logon completes with -3.
    const std::uint32_t withdrawn = guest.put_value(pending);
    EXPECT_EQ(run(37, current_process_handle, withdrawn), 0);
    // The logon succeeded but its event has not come, so the word is still pending; otherwise the
    // -3 below could not be put down to the cancel.
    EXPECT_EQ(guest.get<std::int32_t>(withdrawn), pending);
    EXPECT_EQ(run(38, current_process_handle, withdrawn), 0);
    EXPECT_EQ(guest.get<std::int32_t>(withdrawn), -3);
    EXPECT_EQ(run(37, current_thread_handle, withdrawn), -8);
    // A thread that ended already answers a logon at once.
    thread *gone = guest.machine.make_thread(guest.pr, "gone");
    // The handle also keeps the ended thread's object alive, so that a logon can still be made on
    // it.
    const std::uint32_t gone_handle = guest.kern()->add_handle_for_thread(guest.thr, gone, owner_process);
    EXPECT_EQ(run(48, gone_handle, 12), 0);
    EXPECT_EQ(gone->get_exit_type(), entity_exit_type::kill);
    const std::uint32_t ended = guest.put_value(pending);
    EXPECT_EQ(run(51, gone_handle, ended), 0);
    EXPECT_EQ(completion(), 0);
    // The reason given to the kill, 12, is delivered during the logon call itself, as the thread's
    // end will not happen again.
    EXPECT_EQ(guest.get<std::int32_t>(ended), 12);
    // A thread panicked through the executor keeps its category.
    thread *panicked = guest.machine.make_thread(guest.pr, "panicked");
    const std::uint32_t panicked_handle = guest.kern()->add_handle_for_thread(guest.thr, panicked, owner_process);
    EXPECT_EQ(run(50, panicked_handle, 3, 0x10), -6);
    // As with processes, the category is read first: a bad address ends in -6 with the thread
    // still alive.
    EXPECT_EQ(panicked->get_exit_type(), entity_exit_type::pending);
    EXPECT_EQ(run(50, panicked_handle, 3, name16(u"KIT")), 0);
    EXPECT_EQ(panicked->get_exit_category(), u"KIT");
    EXPECT_EQ(run(48, current_process_handle, 1), -8);
}

// Runs on a client and a server thread. The client's message has been delivered and the server is
// the current thread, so the executor's records and results have to lie in the server's memory.
TEST(executor_messages, a_server_opens_the_client_of_a_message_and_ends_it) {
    test::ipc_machine guest(epoc80);
    guest.deliver(1, ipc_arg(0, 0, 0, 0, 0));
    ASSERT_EQ(guest.kern()->current_thread(), guest.server_thr);
    // The message the client sent, by its handle.
    std::int32_t message = 1;
    // Message handles are looked for from 1 to 4096 and the search stops at the first in use.
    // Should none be, the loop ends at 4097 and the assertion after it stops the test.
    while (message <= 4096 && !epoc::message_in_use(guest.kern(), message)) {
        message++;
    }
    ASSERT_LE(message, 4096);
    ASSERT_EQ(epoc::message_in_use(guest.kern(), message)->sender, guest.thr);
    const std::uint32_t status = guest.server.put_value(pending);
    // A descriptor built by hand: 3 in the top four bits is its type, the low bits give the length
    // 4, then come the maximum length 4 and the data word that takes the handle, at offset 8.
    const std::uint32_t package[3] = {(3u << 28) | 4, 4, 0};
    const std::uint32_t result = guest.server.put(package, sizeof(package));
    const auto run = [&](std::uint32_t function, const epoc::eka1_executor &words) {
        // The status is reset for each call, as in the fixture's run(), while the argument record
        // is put into new memory each time.
        guest.server_pr->get_memory().write_value(status, pending);
        return guest.result(epoc::the_executor_eka1, function, guest.server.put_value(words), status);
    };
    // The sender's handle goes into the table word1 names, here the kernel's.
    EXPECT_EQ(run(59, {result, owner_kernel, static_cast<std::uint32_t>(message), 0}), 0);
    EXPECT_EQ(guest.server.get<std::int32_t>(status), 0);
    const std::uint32_t client = guest.server.get<std::uint32_t>(result + 8);
    EXPECT_NE(client & handle_kernel_bit, 0u);
    // The handle is in the kernel's table, and it leads back to the client thread that sent the
    // message.
    EXPECT_EQ(guest.kern()->resolve_handle(client, guest.server_thr), guest.thr);
    // 5 names no handle table. This worker returns 0 in r0 all the same and leaves the -2 to the
    // status.
    EXPECT_EQ(run(59, {result, 5, static_cast<std::uint32_t>(message), 0}), 0);
    EXPECT_EQ(guest.server.get<std::int32_t>(status), -2);

    test::captured_log log;
    // No message has the handle 77. The worker finishes with 0 in both places, and the failure
    // appears in the log alone.
    EXPECT_EQ(run(58, {77, 2, 9, 0}), 0);
    EXPECT_EQ(guest.server.get<std::int32_t>(status), 0);
    EXPECT_EQ(log.count("Fail to kill sender thread"), 1);
    // Written in 16-bit units, the first two, 3 and 0, form the little-endian header word 3: type
    // 0 and a length of three characters, followed at once by the text.
    const std::uint16_t category[] = {3, 0, u'M', u'S', u'G'};
    const std::uint32_t category_address = guest.server.put(category, sizeof(category));
    EXPECT_EQ(run(58, {static_cast<std::uint32_t>(message), 2, 9, category_address}), 0);
    EXPECT_EQ(guest.server.get<std::int32_t>(status), 0);
    // The 2 in word1 asked for a panic and word2 gave the reason, 9. The thread that ends is the
    // sender of the message, found through it and not through a thread handle.
    EXPECT_EQ(guest.thr->get_exit_type(), entity_exit_type::panic);
    EXPECT_EQ(guest.thr->get_exit_reason(), 9);
    EXPECT_EQ(guest.thr->get_exit_category(), u"MSG");
}
