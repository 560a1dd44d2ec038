// The notifier plug-ins through the notifier server: the key lock on both kernels, with short
// requests and responses, the note display, and the routing to the Bluetooth device selection.

#include <gtest/gtest.h>

#include <cstring>

#include "kernel/session.h"
#include "services/notifier/notifier_server.h"
#include "services/ui/plugins/keylock_plugin.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using test::des8_arg;
using test::ipc_args;

namespace {

constexpr std::uint32_t keylock_uid = 0x100059B0;
constexpr std::uint32_t note_uid = 0x100059B1;
constexpr std::uint32_t bluetooth_uid = 0x100069D1;
constexpr std::uint32_t signature = 0x116BBA;

// Appends each value as its four bytes in memory order, so words({4}) is 04 00 00 00 on a
// little-endian host. Requests and expected answers are both built with it, which lets a test
// compare whole responses.
std::string words(std::initializer_list<std::uint32_t> values) {
    std::string out;
    for (const std::uint32_t value : values) {
        out.append(reinterpret_cast<const char *>(&value), 4);
    }
    return out;
}

// A machine of the given version with a notifier server and a connected session. The kernel inside
// `client` creates both, and nothing here deletes them. Plug-in state outlasts a single start(),
// so the order of calls within a test matters.
struct plugin_client {
    explicit plugin_client(epocver version)
        : client(version) {
        server = client.machine.kern->create<service::notifier_server>(nullptr);
        ss = client.machine.kern->create<service::session>(server, 8);
        // The length is given because the literal holds zero bytes; without it the string would
        // end after the first byte.
        const std::uint32_t v = client.buffer8(std::string("\x01\0\0\0", 4), 4);
        EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(1, v)), 0);
    }
    // Starts the plug-in with the request bytes; the response's data (its maximum length is
    // `room`) goes to `answer`.
    std::int32_t start(std::uint32_t uid, const std::string &request, std::uint32_t room, std::string &answer) {
        const std::uint32_t in = client.buffer8(request, static_cast<std::uint32_t>(request.size()));
        // Filled with 0xCC so that bytes the plug-in leaves alone can be told from zeros it wrote.
        const std::uint32_t out = client.buffer8(std::string(room, '\xCC'), room);
        // The flags mark slots 1 and 2 as 8-bit descriptors; the UID in slot 0 is a plain number.
        const std::int32_t status = client.send(ss, 2, ipc_args(uid, in, out, 0, des8_arg(1) | des8_arg(2)));
        // Read back whatever the status is, so a test can also look at the response after a
        // failure.
        answer = client.contents<char>(out);
        return status;
    }

    test::ipc_client client;
    service::notifier_server *server = nullptr;
    service::session *ss = nullptr;
};

} // namespace

TEST(notifier_plugins, keylock_on_eka2) {
    test::captured_log log;
    plugin_client c(epoc94);
    std::string answer;
    struct step {
        std::uint32_t reason;
        std::uint32_t value;
        std::uint32_t answered;
    };
    // The steps share one lock state and depend on their order. Reason 4 only reports it: 0 at
    // first, 1 after reason 0 has locked the keys. The unknown reason 7 gets its own value 5 back
    // and changes nothing, as the next 4 still answers 1. Reason 1 unlocks, and the last 4
    // confirms the 0.
    for (const step s : {step{4, 9, 0}, step{0, 9, 1}, step{4, 9, 1}, step{7, 5, 5}, step{4, 0, 1}, step{1, 9, 0},
             step{4, 9, 0}}) {
        ASSERT_EQ(c.start(keylock_uid, words({signature, s.reason, s.value}), 12, answer), 0) << s.reason;
        EXPECT_EQ(answer, words({signature, s.reason, s.answered})) << s.reason;
    }
    EXPECT_EQ(log.count("Unimplemented keylock notifier reason handling: 7"), 1);

    // Room for the signature alone: that is written, the request still succeeds.
    ASSERT_EQ(c.start(keylock_uid, words({signature, 4, 0}), 6, answer), 0);
    EXPECT_EQ(answer.substr(0, 4), words({signature}));
    // Six bytes of room less the four of the signature: the last two keep the filler.
    EXPECT_EQ(answer.substr(4), "\xCC\xCC");
    // The signature alone reads reason 0: the keys lock.
    ASSERT_EQ(c.start(keylock_uid, words({signature}), 12, answer), 0);
    // The steps above ended unlocked, so this 1 comes from the request itself.
    EXPECT_EQ(answer, words({signature, 0, 1}));

    EXPECT_EQ(c.start(keylock_uid, words({signature + 1, 0, 0}), 12, answer), -6) << "wrong signature";
    EXPECT_EQ(c.start(keylock_uid, "", 12, answer), -6) << "empty request";
    const std::uint32_t in = c.client.buffer8(words({signature, 4, 0}), 12);
    EXPECT_EQ(c.client.send(c.ss, 2, ipc_args(keylock_uid, in, 0, 0, des8_arg(1))), -6) << "no response";
    EXPECT_EQ(c.client.send(c.ss, 3, ipc_args(keylock_uid)), 0);
}

TEST(notifier_plugins, keylock_on_eka1_has_no_signature) {
    plugin_client c(epoc6);
    std::string answer;
    // Here the request starts with the reason, and the answer is two words instead of three.
    ASSERT_EQ(c.start(keylock_uid, words({0, 0}), 8, answer), 0);
    EXPECT_EQ(answer, words({0, 1}));
    // Reason 4 reports the lock set by the request before, so the state is kept between requests
    // on this kernel too.
    ASSERT_EQ(c.start(keylock_uid, words({4, 0}), 8, answer), 0);
    EXPECT_EQ(answer, words({4, 1}));
}

TEST(notifier_plugins, note_display_and_bluetooth_selection) {
    test::captured_log log;
    plugin_client old(epoc6);
    std::string answer;
    // The first byte is the dialog type and the text starts at the fourth. The 14 bytes are those
    // 3 and the 11 of the text, with no zero after it: the message then ends where the request
    // does.
    EXPECT_EQ(old.start(note_uid, std::string("\x03\0\x09no end here", 14), 4, answer), 0);
    EXPECT_EQ(log.count("Trying to display dialog type: 3 with message: no end here"), 1);
    // The literal is split because the c of "cut" is a hexadecimal digit and would be taken into
    // the \x09 escape. The text stops at its zero byte, before "tail".
    EXPECT_EQ(old.start(note_uid, std::string("\x05\0\x09" "cut\0tail", 11), 4, answer), 0);
    EXPECT_EQ(log.count("Trying to display dialog type: 5 with message: cut"), 1);
    EXPECT_EQ(answer, "\xCC\xCC\xCC\xCC") << "the response is not touched";
    EXPECT_EQ(old.start(note_uid, "", 4, answer), -6);

    plugin_client c(epoc94);
    // One byte is enough here: the request succeeds and only the log tells that no note was shown.
    EXPECT_EQ(c.start(note_uid, "\x03", 4, answer), 0);
    EXPECT_EQ(log.count("Note display currently unsupported for EKA2."), 1);
    EXPECT_EQ(c.start(bluetooth_uid, words({0}), 8, answer), -5) << "no Bluetooth manager server";
    EXPECT_EQ(c.client.send(c.ss, 3, ipc_args(bluetooth_uid)), 0);
}
