// The active scheduler dump over a queue in guest memory, and the window
// session accessor.

#include <gtest/gtest.h>

#include "support/captured_log.h"
#include "utils/active_scheduler.h"
#include "utils/fake_process_memory.h"
#include "utils/window_client.h"

using namespace ulmaro;
using test::fake_memory;

namespace {

struct active_scheduler_test : ::testing::Test {
    fake_memory memory{2};
    static constexpr std::uint32_t scheduler = fake_memory::base + 0x40;
    static constexpr std::uint32_t link_offset = 12;   // where the link lies in an object
    static constexpr std::uint32_t first = fake_memory::base + 0x100;
    static constexpr std::uint32_t second = fake_memory::base + 0x200;
    static constexpr std::uint32_t third = fake_memory::base + 0x300;

    // Queue links point into the middle of an object. With the base at 0x10000, the first object
    // lies at 0x10100 and its link at 0x1010C, so the walk subtracts the offset to get back to the
    // object.
    static constexpr std::uint32_t link(std::uint32_t object) { return object + link_offset; }
    // The walk goes from the start link along the word at link + 4, and ends at the stop link.
    void make_queue(std::uint32_t start, std::uint32_t stop) {
        // The record holds the stop link at byte 8, the start link at 12 and the link offset at
        // 16. The offset is read from guest memory, so it has to agree with the layout make_object
        // writes.
        memory.put(scheduler, {0, 0, stop, start, link_offset});
    }
    void make_object(std::uint32_t object, std::int32_t status, std::uint32_t flags, std::uint32_t next) {
        // The status lies at byte 4 and the flags at 8. The link begins at 12, so its next word is
        // at 16, which is link + 4.
        memory.put(object, {0, static_cast<std::uint32_t>(status), flags, 0, next});
    }
    const utils::active_scheduler *record() {
        return reinterpret_cast<const utils::active_scheduler *>(memory.host(scheduler));
    }
    const utils::active_object *object_at(std::uint32_t address) {
        return reinterpret_cast<const utils::active_object *>(memory.host(address));
    }
};

}  // namespace

TEST_F(active_scheduler_test, dump_in_queue_order) {
    // With true each captured line carries its level as a prefix; the other tests compare bare
    // text.
    test::captured_log log(true);
    // The object of the stop link is still dumped. Its own next word is 0 and is not followed, or
    // the dump would not end cleanly after the second object.
    make_queue(link(first), link(second));
    make_object(first, -5, 1, link(second));
    make_object(second, utils::request_pending, 3, 0);
    utils::dump_active_scheduler(record(), &memory);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
        "info|Active scheduler dump",
        "info|(note: Address of active object = address of request status)",
        "info|-----------------------------------",
        "trace|Active object 0x10100",
        "info|\t-Code: -5",
        "info|\t-Flags: 1 (Active)",
        "info|-----------------------------------",
        "trace|Active object 0x10200",
        "info|\t-Code: -2147483647",
        "info|\t-Flags: 3 (Active, Pending)",
        "info|-----------------------------------",
    }));

    // The object lines need info, the addresses trace.
    test::captured_log info;
    log::active_filter->set_level(static_cast<std::int32_t>(log::log_class::utils), log::level_info);
    utils::dump_active_scheduler(record(), &memory);
    // The note line is still printed at info, but it spells "active object" in lower case and so
    // does not count here.
    EXPECT_EQ(info.count("Active object"), 0);
    EXPECT_EQ(info.count("\t-Code:"), 2);
    test::captured_log warn;
    log::active_filter->set_level(static_cast<std::int32_t>(log::log_class::utils), log::level_warn);
    utils::dump_active_scheduler(record(), &memory);
    EXPECT_EQ(warn.text(), "");
}

TEST_F(active_scheduler_test, flags_texts) {
    test::captured_log log;
    // Bit 0 of the flags is active and bit 1 is pending. With neither set the text says so in
    // words instead of leaving the brackets empty.
    make_object(first, 0, 0, 0);
    make_object(second, 0, 2, 0);
    utils::dump_active_object(object_at(first), &memory);
    utils::dump_active_object(object_at(second), &memory);
    EXPECT_EQ(log.count("\t-Flags: 0 (Not active)"), 1);
    EXPECT_EQ(log.count("\t-Flags: 2 (Pending)"), 1);
}

TEST_F(active_scheduler_test, the_walk_ends_on_bad_queues) {
    // A link whose object does not resolve: the object would lie before the mapped pages.
    const std::uint32_t stray = fake_memory::base + 4;
    // The stray link at base + 4 is itself readable, but taking off the offset of 12 gives base -
    // 8, which lies before the first page.
    make_queue(link(first), link(second));
    make_object(first, 1, 1, stray);
    {
        test::captured_log log;
        utils::dump_active_scheduler(record(), &memory);
        EXPECT_EQ(log.count("\t-Code: 1"), 1);
        const auto lines = log.messages();
        // Without this check a shorter log would make the index below wrap around.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "\tInvalid!");
        EXPECT_EQ(lines.back(), "-----------------------------------");
    }
    // An unreadable link ends it without a further line.
    make_object(first, 1, 1, 0x90000);
    {
        test::captured_log log;
        utils::dump_active_scheduler(record(), &memory);
        EXPECT_EQ(log.messages().back(), "-----------------------------------");
        EXPECT_EQ(log.count("Invalid"), 0);
    }
    // A queue that loops without reaching its stop link.
    make_queue(link(first), link(third));
    // The first two objects point at each other and the stop link of the third is never met. The
    // walk has to notice the repeat: each object is dumped once, followed by one line about the
    // loop.
    make_object(first, 1, 1, link(second));
    make_object(second, 2, 1, link(first));
    {
        test::captured_log log;
        utils::dump_active_scheduler(record(), &memory);
        EXPECT_EQ(log.count("\t-Code: 1"), 1);
        EXPECT_EQ(log.count("\t-Code: 2"), 1);
        EXPECT_EQ(log.count("loops"), 1);
        EXPECT_FALSE(utils::all_active_objects_pending(record(), &memory));
    }
}

TEST_F(active_scheduler_test, all_pending) {
    test::captured_log log;
    // Only an active object whose request has completed makes the answer false. The second object
    // is idle and the third has status 5 but is not active, so neither counts against it.
    make_queue(link(first), link(third));
    make_object(first, utils::request_pending, 3, link(second));
    make_object(second, 0, 0, link(third));
    make_object(third, 5, 2, 0);
    EXPECT_TRUE(utils::all_active_objects_pending(record(), &memory));
    // The check dumps each object it visits, hence three code lines from a call that just asks a
    // question.
    EXPECT_EQ(log.count("\t-Code:"), 3);
    // An object that is active with its request completed.
    make_object(second, 0, 1, link(third));
    EXPECT_FALSE(utils::all_active_objects_pending(record(), &memory));
    // Objects that cannot be read are passed over.
    make_object(first, utils::request_pending, 3, fake_memory::base + 4);
    // This is the next word of the stray link, base + 4 + 4. The walk skips the object it cannot
    // read and goes on to the third, so the second, active and completed, is no longer on the
    // path.
    memory.put(fake_memory::base + 8, {link(third)});
    EXPECT_TRUE(utils::all_active_objects_pending(record(), &memory));
}

TEST(window_client, session_of_a_window) {
    fake_memory memory{2};
    const std::uint32_t slot = fake_memory::base + 0x10;
    const std::uint32_t session = fake_memory::base + 0x20;
    memory.put(slot, {session});
    // Two steps lead to the handle: the slot holds the address of the session, and the handle is
    // the word at byte 8 of the session.
    memory.put(session, {0, 0, 0x1234});
    utils::window_client_interface window{7, slot};
    const std::optional<utils::window_session> found = window.get_session(&memory);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->session_handle, 0x1234u);

    // The session address is mapped, but just eight bytes remain there, so the handle word would
    // begin right after the last page.
    memory.put(slot, {fake_memory::base + 2 * fake_memory::page - 8});
    EXPECT_FALSE(window.get_session(&memory));
    // Now the slot itself cannot be read.
    window.session_slot = 0x90000;
    EXPECT_FALSE(window.get_session(&memory));
}
