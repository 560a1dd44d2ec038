// The notifier server with the frontend's yes/no hook replaced: questions answered inside the
// hook's call (under the kernel lock, as the executive call holds it), later from another
// thread, and after their session has gone; the older packed question; message queries over
// the avkon.rsc fixture; and the functions that are only logged or refused.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "drivers/ui/ui_hooks.h"
#include "kernel/session.h"
#include "services/notifier/notifier_server.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
using test::des16_arg;
using test::des8_arg;
using test::ipc_args;

namespace {

// Written into a request's status word before it is sent, so a status that still reads this value
// has not been completed.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001u);
constexpr std::uint32_t query_uid = service::message_query_notifier_uid;

// Stands in for the frontend: records each question and answers it inside the call when told to.
struct fake_hooks {
    // The callback is kept with the texts, so a test can answer after the hook has returned, from
    // another thread, or a second time.
    struct question {
        std::u16string text;
        std::u16string first;
        std::u16string second;
        drivers::ui::yes_no_callback answer;
    };

    // The hook captures this object by pointer, so the object must stay where it was built for as
    // long as the table is installed.
    fake_hooks() {
        drivers::ui::hook_table table;
        table.show_yes_no_dialog = [this](const std::u16string &text, const std::u16string &first,
                                       const std::u16string &second, drivers::ui::yes_no_callback callback) {
            // Recorded before any answer is given, so the question is in the list even when the
            // callback completes the request inside this call.
            questions.push_back({text, first, second, callback});
            if (answer_at_once) {
                // Runs before the closer below is returned: the server hears the answer while it
                // does not yet hold a way to close the dialog.
                callback(*answer_at_once);
            }
            // Closing is counted apart from answering, which lets the tests tell a dialog the
            // server took down from one the user answered.
            return drivers::ui::dialog_closer([this] { closed++; });
        };
        drivers::ui::set_hooks(std::move(table));
    }
    // Puts back an empty table, because the installed hook would otherwise point at a destroyed
    // object.
    ~fake_hooks() { drivers::ui::set_hooks({}); }

    std::vector<question> questions;
    // Empty leaves each question open until the test calls its stored callback; a value answers
    // within the hook's own call.
    std::optional<int> answer_at_once;
    int closed = 0;
};

// Ends the test run when the body does not return in time: a deadlock never returns.
template <typename Body>
void within_watchdog(Body &&body) {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock held(lock);
        // The predicate covers a body that ends before this thread starts to wait: the
        // notification is then missed, but `done` is already true and the wait returns at once.
        if (!finished.wait_for(held, std::chrono::seconds(20), [&] { return done; })) {
            std::fputs("watchdog: the request never returned (a deadlock on the kernel lock)\n", stderr);
            std::abort();
        }
    });
    body();
    {
        const std::lock_guard held(lock);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
}

// Sends requests to a notifier server and has it process them on the test's own thread, so no
// server loop is needed and the hook is called before `post` returns.
struct notifier_client {
    explicit notifier_client(epocver version = epoc94, io_system *io = nullptr)
        : client(version, io) {
        server = client.machine.kern->create<service::notifier_server>(nullptr);
    }

    service::session *connect() {
        service::session *ss = client.machine.kern->create<service::session>(server, 8);
        // Up to epoc70 the version comes in a descriptor.
        const std::uint32_t version = client.buffer8(std::string("\x01\0\0\0", 4), 4);
        EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(1, version)), 0);
        return ss;
    }
    // Returns the address of the status word, not a result. The request may still be open on
    // return, so the tests read the word again after they have answered, cancelled or
    // disconnected.
    std::uint32_t post(service::session *ss, std::int32_t function, kernel::ipc_arg args = {}) {
        const std::uint32_t status = client.alloc(8);
        const std::uint32_t waiting[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, waiting, 8);
        // Zero here says just that the message was sent; the outcome of the request arrives in the
        // status word.
        EXPECT_EQ(ss->send_receive_sync(function, args, status), 0);
        // Handles the message on this thread, so a kernel lock taken by the caller is still held
        // while the server shows the question.
        server->process_accepted_msg();
        return status;
    }
    // A yes/no question as the later versions send it; the response descriptor goes to `response`.
    std::uint32_t ask(service::session *ss, std::uint32_t &response, const std::u16string &one = u"Line one",
        const std::u16string &two = u"two", const std::u16string &yes = u"Yes", const std::u16string &no = u"No",
        std::int32_t off_by = 0) {
        response = client.buffer8("", 4);
        const std::uint32_t texts = client.buffer16(one + two + yes + no, 64);
        // The four texts travel as one run of characters, split by lengths packed two to a word.
        // "Line one" and "two" give 8 << 16 | 3, which is 0x00080003.
        const std::uint32_t lines = static_cast<std::uint32_t>(one.size() << 16 | two.size());
        // `off_by` falsifies the last length alone, so the sum of the four lengths no longer
        // equals the characters sent.
        const std::uint32_t buttons = static_cast<std::uint32_t>(yes.size() << 16 | (no.size() + off_by));
        // The flags mark argument 0 as an 8-bit and argument 1 as a 16-bit descriptor; the two
        // length words go as plain integers.
        return post(ss, 0, ipc_args(response, texts, lines, buttons, des8_arg(0) | des16_arg(1)));
    }
    std::string contents(std::uint32_t d) { return client.contents<char>(d); }

    test::ipc_client client;
    service::notifier_server *server = nullptr;
};

// A fixture that cannot be opened fails the expectation and gives an empty packet, so the calling
// test runs on and reports further failures.
std::vector<std::uint8_t> query_packet(const std::string &name) {
    std::ifstream in(std::filesystem::path(ULMARO_TEST_UI_DIR) / "query" / (name + ".bin"), std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The fixture's drive Z, holding avkon.rsc.
struct avkon_drive {
    // The tests declare the drive before the client that borrows its `io`, so the client is
    // destroyed first and does not outlive the file system.
    avkon_drive() {
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        EXPECT_TRUE(io.mount_host_dir(drive_z, drive_media::physical, internal | write_protected,
            (std::filesystem::path(ULMARO_TEST_UI_DIR) / "z").string() + "/"));
    }
    ~avkon_drive() { io.shutdown(); }
    io_system io;
};

// Sends a packet from the fixtures and returns the status address. The default function 5 opens
// the query; other numbers send the same packet to functions that show nothing.
std::uint32_t start_query(notifier_client &c, service::session *ss, const std::string &packet_name,
    std::int32_t function = 5) {
    const std::vector<std::uint8_t> packet = query_packet(packet_name);
    const std::uint32_t request =
        c.client.buffer8(std::string(packet.begin(), packet.end()), static_cast<std::uint32_t>(packet.size()));
    const std::uint32_t response = c.client.buffer8("", 8);
    return c.post(ss, function, ipc_args(query_uid, request, response, 0, des8_arg(1) | des8_arg(2)));
}

} // namespace

// The lock is held around the whole request and the hook answers on the same thread, so the server
// must be able to complete the request without waiting for someone else to release that lock.
TEST(notifier_server, answer_inside_the_hook_call_completes_under_the_kernel_lock) {
    fake_hooks hooks;
    hooks.answer_at_once = 1;
    notifier_client c;
    service::session *ss = c.connect();
    std::uint32_t response = 0;
    std::uint32_t status = 0;
    within_watchdog([&] {
        const std::lock_guard held(c.client.machine.kern->lock());
        status = c.ask(ss, response);
    });
    ASSERT_EQ(hooks.questions.size(), 1u);
    EXPECT_EQ(hooks.questions[0].text, u"Line one\ntwo");
    EXPECT_EQ(hooks.questions[0].first, u"Yes");
    EXPECT_EQ(hooks.questions[0].second, u"No");
    EXPECT_EQ(c.client.read(status), 0);
    // The answer is written as a 32-bit little-endian number, so 1 becomes the bytes 01 00 00 00.
    EXPECT_EQ(c.contents(response), std::string("\x01\0\0\0", 4));

    // The first answer counts; one given again later changes nothing.
    hooks.questions[0].answer(0);
    EXPECT_EQ(c.contents(response), std::string("\x01\0\0\0", 4));
}

// Follows one session through an open question, a refused second one, an answer from another
// thread and an answer that comes after the disconnect.
TEST(notifier_server, later_answers_and_answers_for_a_closed_session) {
    fake_hooks hooks;
    notifier_client c;
    service::session *ss = c.connect();
    std::uint32_t response = 0;
    const std::uint32_t status = c.ask(ss, response);
    EXPECT_EQ(c.client.read(status), pending);
    std::uint32_t second_response = 0;
    EXPECT_EQ(c.client.read(c.ask(ss, second_response)), -14) << "one question at a time";
    // The refused request did not reach the hook, so the list still holds just the first question.
    ASSERT_EQ(hooks.questions.size(), 1u);

    // From the frontend's thread, which takes the kernel lock itself.
    std::thread frontend([&] { hooks.questions[0].answer(-1); });
    // Joined before the status is read, so the answer has been fully delivered by then.
    frontend.join();
    EXPECT_EQ(c.client.read(status), 0);
    // A negative answer is passed on unchanged: -1 is four FF bytes.
    EXPECT_EQ(c.contents(response), std::string("\xFF\xFF\xFF\xFF", 4));

    // Answered, so a new question is taken; its session closes before the answer comes.
    const std::uint32_t orphan = c.ask(ss, response);
    ASSERT_EQ(hooks.questions.size(), 2u);
    // The fake still holds the callback of this question, so the server must cope with being
    // called for a session that is gone.
    EXPECT_EQ(c.client.send(ss, kernel::disconnect_function), 0);
    std::thread late([&] { hooks.questions[1].answer(0); });
    late.join();
    // The late answer touches neither the status nor the response: the status keeps its pending
    // value and the descriptor its length of 0.
    EXPECT_EQ(c.client.read(orphan), pending);
    EXPECT_EQ(c.contents(response), "");
}

TEST(notifier_server, question_texts_and_their_lengths) {
    fake_hooks hooks;
    notifier_client c;
    service::session *ss = c.connect();
    std::uint32_t response = 0;
    // The lengths add up to 1 + 1 + 1 + 2 = 5 while 4 characters were sent.
    EXPECT_EQ(c.client.read(c.ask(ss, response, u"a", u"b", u"c", u"d", 1)), -6);
    // The opposite case: the lengths add up to 4 for 5 characters. A surplus is refused too, so
    // the sum has to match exactly.
    EXPECT_EQ(c.client.read(c.ask(ss, response, u"a", u"b", u"c", u"dd", -1)), -6);
    // One byte short of the 4-byte answer, which is refused before the question is shown rather
    // than when the answer arrives.
    const std::uint32_t tiny = c.client.buffer8("", 3);
    const std::uint32_t texts = c.client.buffer16(u"abcd", 8);
    EXPECT_EQ(c.client.send(ss, 0, ipc_args(tiny, texts, 0x10001, 0x10001, des8_arg(0) | des16_arg(1))), -38);
    EXPECT_TRUE(hooks.questions.empty());

    // The older packed question: five descriptor addresses in 20 bytes.
    notifier_client old(epoc6);
    service::session *old_ss = old.connect();
    // Builds six words but sends the first `size` bytes of them, so a size of 21 still reads
    // inside the array. The second value returned is the address of the response descriptor, the
    // fifth word.
    const auto packed = [&](std::uint32_t size) {
        std::uint32_t words[6] = {old.client.buffer16(u"Save?", 8), old.client.buffer16(u"", 4),
            old.client.buffer16(u"Yes", 4), old.client.buffer16(u"No", 4), old.client.buffer8("", 4), 0};
        return std::make_pair(old.client.buffer8(std::string(reinterpret_cast<const char *>(words), size), size),
            words[4]);
    };
    // One byte less and one more than the five addresses take: the size must be exactly 20.
    for (const std::uint32_t size : {19u, 21u}) {
        EXPECT_EQ(old.client.send(old_ss, 0, ipc_args(packed(size).first)), -6) << size;
    }
    const auto [question, old_response] = packed(20);
    const std::uint32_t status = old.post(old_ss, 0, ipc_args(question));
    ASSERT_EQ(hooks.questions.size(), 1u);
    // An empty second line still leaves the newline that joins the two.
    EXPECT_EQ(hooks.questions[0].text, u"Save?\n");
    EXPECT_EQ(hooks.questions[0].second, u"No");
    std::thread frontend([&] { hooks.questions[0].answer(0); });
    frontend.join();
    EXPECT_EQ(old.client.read(status), 0);
    EXPECT_EQ(old.contents(old_response), std::string(4, '\0'));
}

// Checks how a query's packet and the chosen button decide the completion status, then which
// packets and functions are refused without a question.
TEST(notifier_server, message_query_buttons_from_avkon) {
    fake_hooks hooks;
    avkon_drive drive;
    notifier_client c(epoc94, &drive.io);
    service::session *ss = c.connect();

    const std::uint32_t first = start_query(c, ss, "ok");
    ASSERT_EQ(hooks.questions.size(), 1u);
    // Characters outside ASCII must come through unchanged, and the header follows the message
    // after a newline.
    EXPECT_EQ(hooks.questions[0].text, u"Grüße, Ω ≠ ∞\nHeader");
    EXPECT_EQ(hooks.questions[0].first, u"OK");
    EXPECT_EQ(hooks.questions[0].second, u"Cancel");
    EXPECT_EQ(c.client.read(first), pending);
    service::session *other = c.connect();
    EXPECT_EQ(c.client.read(start_query(c, other, "ok")), -14) << "one query in the whole server";
    hooks.questions[0].answer(1);
    // The result of a query goes into the status itself: for this packet button 1 gives 3002 and
    // button 0, in the table below, 3001.
    EXPECT_EQ(c.client.read(first), 3002);

    struct row {
        const char *packet;
        int answer;
        std::int32_t status;
        const char16_t *first_button;
    };
    // The status depends on the packet as well as the button: answer 1 completes "swap" with 7 and
    // "extended" with 0x11. Answer 2, which is neither button, ends the query with -3.
    const row rows[] = {
        {"ok", 0, 3001, u"OK"},
        {"ok", 2, -3, u"OK"},
        {"swap", 0, -1, u"Back"},
        {"swap", 1, 7, u"Back"},
        {"extended", 1, 0x11, u"Yes"},
    };
    for (const row &r : rows) {
        // The session used here is the one refused above, so a refusal must leave it able to ask.
        // Each row is answered before the next starts, as two open queries would collide.
        const std::uint32_t status = start_query(c, other, r.packet);
        ASSERT_EQ(c.client.read(status), pending) << r.packet;
        EXPECT_EQ(hooks.questions.back().first, r.first_button) << r.packet;
        hooks.questions.back().answer(r.answer);
        EXPECT_EQ(c.client.read(status), r.status) << r.packet << " " << r.answer;
    }
    // Taken so that the check at the end can show that none of the refused requests reached the
    // hook.
    const std::size_t asked = hooks.questions.size();
    for (const char *refused : {"bad_signature", "short", "count", "version", "cut", "missing"}) {
        EXPECT_EQ(c.client.read(start_query(c, ss, refused)), -6) << refused;
    }
    EXPECT_EQ(c.client.read(start_query(c, ss, "empty")), -5);
    EXPECT_EQ(c.client.read(start_query(c, ss, "ok", 2)), 0) << "a plain start shows nothing";
    EXPECT_EQ(c.client.read(start_query(c, ss, "ok", 4)), -5);
    EXPECT_EQ(hooks.questions.size(), asked);

    // Without avkon.rsc no query can be shown.
    notifier_client bare;
    service::session *bare_ss = bare.connect();
    // The same packet is accepted above with the drive mounted, so the refusal comes from the
    // absent resource file and not from the packet.
    EXPECT_EQ(bare.client.read(start_query(bare, bare_ss, "ok")), -6);
}

// Each way of ending an open query must complete its status and close the dialog exactly once.
TEST(notifier_server, message_query_cancelled_or_closed) {
    fake_hooks hooks;
    avkon_drive drive;
    notifier_client c(epoc94, &drive.io);
    service::session *ss = c.connect();
    const std::uint32_t cancelled = start_query(c, ss, "ok");
    // Cancelling names the notifier by UID; the open query completes with -3 while the cancel
    // itself returns 0.
    EXPECT_EQ(c.client.send(ss, 3, ipc_args(query_uid)), 0);
    EXPECT_EQ(c.client.read(cancelled), -3);
    EXPECT_EQ(hooks.closed, 1);
    hooks.questions.back().answer(0);
    EXPECT_EQ(c.client.read(cancelled), -3) << "an answer after the cancel does nothing";

    const std::uint32_t closed = start_query(c, ss, "ok");
    EXPECT_EQ(c.client.send(ss, kernel::disconnect_function), 0);
    // Unlike the yes/no question, whose status stays pending after a disconnect, an open message
    // query is completed with -3.
    EXPECT_EQ(c.client.read(closed), -3);
    // One more than before: the answer given after the cancel did not run the closer again.
    EXPECT_EQ(hooks.closed, 2);

    // An answer inside the call, under the kernel lock.
    hooks.answer_at_once = 0;
    service::session *again = c.connect();
    std::uint32_t at_once = 0;
    // The query finishes before the server has received the closer, so it must not depend on
    // having one.
    within_watchdog([&] {
        const std::lock_guard held(c.client.machine.kern->lock());
        at_once = start_query(c, again, "ok");
    });
    EXPECT_EQ(c.client.read(at_once), 3001);
}

TEST(notifier_server, functions_logged_or_refused) {
    test::captured_log log;
    fake_hooks hooks;
    notifier_client c;
    service::session *ss = c.connect();
    EXPECT_EQ(c.client.send(ss, 1, ipc_args(c.client.buffer16(u"Saved", 8), 0, 0, 0, des16_arg(0))), 0);
    EXPECT_EQ(log.count("Trying to display: Saved"), 1);
    // The number 7 is sent without a descriptor flag, so there is no text to read and the request
    // fails.
    EXPECT_EQ(c.client.send(ss, 1, ipc_args(7)), -6);
    EXPECT_EQ(c.client.send(ss, 6), -5);
    EXPECT_EQ(c.client.send(ss, 7), -5);
    EXPECT_EQ(c.client.send(ss, 8), 0);
    EXPECT_EQ(c.client.send(ss, 9), 0);
    EXPECT_EQ(c.client.send(ss, 10), -5) << "not left pending";
    // The log writes the function number in hex, so 10 appears as 0xA.
    EXPECT_EQ(log.count("Unimplemented opcode for Notifier server 0xA"), 1);

    const std::uint32_t request = c.client.buffer8("abcd", 4);
    // An unknown UID is logged and still completes with 0, so a client that starts a notifier the
    // server lacks does not see an error.
    EXPECT_EQ(c.client.send(ss, 2, ipc_args(0x12345, request, 0, 0, des8_arg(1))), 0);
    EXPECT_EQ(log.count("Can't find the plugin with UID 0x12345. This is fine (but take note)."), 1);
    EXPECT_EQ(c.client.send(ss, 3, ipc_args(0x12345)), 0);
    EXPECT_EQ(c.client.send(ss, 2, ipc_args(0x100059B0, 0, 0, 0, 0)), -6) << "a request that does not resolve";
    EXPECT_TRUE(hooks.questions.empty());
}
