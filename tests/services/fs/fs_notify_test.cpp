// Change notifications: kept until cancelled, on EKA2 as the held request itself, on EKA1 as
// a status the client names; patterns kept as text.

#include <string>

#include <gtest/gtest.h>

#include "fs_machine.h"

using namespace ulmaro;
using test::fs_client;
using test::fs_machine;

TEST(fs_notify, eka2_requests_wait_until_cancelled) {
    fs_machine m(epoc94);
    fs_client c = m.make_client();
    fs_server_client *session = m.connect(c);
    std::uint32_t status[3] = {};
    for (std::uint32_t &s : status) {
        EXPECT_EQ(m.send(c, 3, kernel::ipc_arg(1, 0), &s), test::status_pending);
    }
    ASSERT_EQ(session->notify_entries.size(), 3u);
    EXPECT_EQ(session->notify_entries[0].match_pattern, ".*");
    EXPECT_EQ(session->notify_entries[0].type, 1);
    // Other requests are served meanwhile.
    EXPECT_EQ(m.send(c, 130), 0);
    EXPECT_EQ(m.word(c, status[0]), test::status_pending);

    EXPECT_EQ(m.send(c, 4), 0);
    for (const std::uint32_t s : status) {
        EXPECT_EQ(m.word(c, s), -3);
    }
    EXPECT_TRUE(session->notify_entries.empty());
}

TEST(fs_notify, a_cancel_by_status_ends_the_first_match_only) {
    fs_machine m(epoc94);
    fs_client c = m.make_client();
    fs_server_client *session = m.connect(c);
    const std::int32_t flags = test::fs_flags(test::arg_int, test::arg_desc16);
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    EXPECT_EQ(m.send(c, 71, kernel::ipc_arg(0, m.des16(c, u"*.txt"), flags), &first), test::status_pending);
    EXPECT_EQ(m.send(c, 71, kernel::ipc_arg(0, m.des16(c, u"a?c(1)"), flags), &second), test::status_pending);
    ASSERT_EQ(session->notify_entries.size(), 2u);
    EXPECT_EQ(session->notify_entries[0].match_pattern, ".*\\.txt");
    EXPECT_EQ(session->notify_entries[1].match_pattern, "a.c\\(1\\)");

    // The same status twice: only the first entry goes.
    session->notify_entries.push_back(session->notify_entries[1]);
    session->notify_entries.back().info.hold();
    EXPECT_EQ(m.send(c, 72, kernel::ipc_arg(second, 0)), 0);
    EXPECT_EQ(m.word(c, second), -3);
    EXPECT_EQ(m.word(c, first), test::status_pending);
    ASSERT_EQ(session->notify_entries.size(), 2u);
    EXPECT_EQ(session->notify_entries[1].info.sts, second);
    EXPECT_EQ(m.send(c, 72, kernel::ipc_arg(0x12345678, 0)), 0);
    EXPECT_EQ(session->notify_entries.size(), 2u);

    // No wildcard: refused, nothing kept.
    EXPECT_EQ(m.send(c, 71, kernel::ipc_arg(0, 0, 0)), -6);
    EXPECT_EQ(session->notify_entries.size(), 2u);
}

TEST(fs_notify, a_very_long_wildcard_is_kept_as_text) {
    fs_machine m(epoc94);
    fs_client c = m.make_client(0x10203040, {}, 0x10203040, 0x40000);
    fs_server_client *session = m.connect(c);
    std::u16string wildcard(100000, u'(');
    wildcard[50000] = u'*';
    std::uint32_t status = 0;
    EXPECT_EQ(m.send(c, 71, kernel::ipc_arg(0, m.des16(c, wildcard), test::fs_flags(test::arg_int, test::arg_desc16)),
                  &status),
        test::status_pending);
    ASSERT_EQ(session->notify_entries.size(), 1u);
    EXPECT_EQ(session->notify_entries[0].match_pattern.size(), 2 * 99999 + 2);
    EXPECT_EQ(m.send(c, 4), 0);
    EXPECT_EQ(m.word(c, status), -3);
}

TEST(fs_notify, eka1_answers_at_once_and_completes_the_named_status) {
    fs_machine m(epoc6);
    fs_client c = m.make_client();
    fs_server_client *session = m.connect(c);
    const std::uint32_t later = m.status(c);
    const std::uint32_t later_ex = m.status(c);
    EXPECT_EQ(m.send(c, 3, kernel::ipc_arg(0, later, 0)), 0);
    // EKA1 numbers the wildcard request 69 and its cancel 70.
    EXPECT_EQ(m.send(c, 69, kernel::ipc_arg(0, m.des16(c, u"*"), later_ex, 0)), 0);
    EXPECT_EQ(session->notify_entries.size(), 2u);
    EXPECT_EQ(m.word(c, later), test::status_pending);
    // Asking again with a status that already waits replaces its entry: a program that asks
    // in a loop without cancelling keeps one entry.
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(m.send(c, 3, kernel::ipc_arg(0, later, 0)), 0);
    }
    EXPECT_EQ(session->notify_entries.size(), 2u);
    EXPECT_EQ(m.send(c, 70, kernel::ipc_arg(later_ex, 0)), 0);
    EXPECT_EQ(m.word(c, later_ex), -3);
    EXPECT_EQ(session->notify_entries.size(), 1u);
    EXPECT_EQ(m.send(c, 4), 0);
    EXPECT_EQ(m.word(c, later), -3);
}

// A session keeps a bounded number of notifications and of pattern bytes: past either a
// request is refused with -4, on EKA2 as the request's answer, on EKA1 through the status it
// names; cancelling makes room again.
TEST(fs_notify, a_session_keeps_a_bounded_number_of_notifications) {
    const std::size_t limit = fs_server_client::notify_entries_max;
    for (const epocver version : {epoc94, epoc6}) {
        SCOPED_TRACE(static_cast<int>(version));
        fs_machine m(version);
        fs_client c = m.make_client();
        fs_server_client *session = m.connect(c);
        const bool eka1 = version == epoc6;
        const auto ask = [&](std::uint32_t &named) {
            if (eka1) {
                named = m.status(c);
                EXPECT_EQ(m.send(c, 3, kernel::ipc_arg(0, named, 0)), 0);
                return m.word(c, named);
            }
            return m.send(c, 3, kernel::ipc_arg(1, 0), &named);
        };
        std::vector<std::uint32_t> statuses(limit);
        for (std::uint32_t &s : statuses) {
            ASSERT_EQ(ask(s), test::status_pending);
        }
        std::uint32_t refused = 0;
        EXPECT_EQ(ask(refused), -4);
        EXPECT_EQ(session->notify_entries.size(), limit);
        EXPECT_EQ(m.send(c, 4), 0);
        for (const std::uint32_t s : statuses) {
            EXPECT_EQ(m.word(c, s), -3);
        }
        EXPECT_EQ(ask(refused), test::status_pending);
        EXPECT_EQ(m.send(c, 4), 0);
    }

    // Patterns: a long wildcard is taken, the one that passes the bytes is not.
    fs_machine m(epoc94);
    fs_client c = m.make_client(0x10203040, {}, 0x10203040, 0x300000);
    fs_server_client *session = m.connect(c);
    const std::u16string wildcard(fs_server_client::notify_pattern_bytes_max / 2, u'a');
    const std::int32_t flags = test::fs_flags(test::arg_int, test::arg_desc16);
    EXPECT_EQ(m.send(c, 71, kernel::ipc_arg(0, m.des16(c, wildcard), flags)), test::status_pending);
    EXPECT_EQ(m.send(c, 71, kernel::ipc_arg(0, m.des16(c, wildcard), flags)), test::status_pending);
    EXPECT_EQ(m.send(c, 71, kernel::ipc_arg(0, m.des16(c, u"x"), flags)), -4);
    EXPECT_EQ(session->notify_entries.size(), 2u);
    EXPECT_EQ(m.send(c, 4), 0);
}

// On EKA1 the entry a request replaces lets its thread go: asking again and again with one
// status holds the thread once.
TEST(fs_notify, eka1_a_replaced_notification_lets_its_thread_go) {
    fs_machine m(epoc6);
    fs_client c = m.make_client();
    fs_server_client *session = m.connect(c);
    const std::uint32_t later = m.status(c);
    EXPECT_EQ(m.send(c, 3, kernel::ipc_arg(0, later, 0)), 0);
    const std::int32_t held = c.thr->get_access_count();
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(m.send(c, 3, kernel::ipc_arg(0, later, 0)), 0);
    }
    EXPECT_EQ(session->notify_entries.size(), 1u);
    EXPECT_EQ(c.thr->get_access_count(), held);
    EXPECT_EQ(m.send(c, 4), 0);
    EXPECT_EQ(c.thr->get_access_count(), held - 1);
}
