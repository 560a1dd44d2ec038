// Guest programs of the executive-call kit through the tables: the echo
// client against a server of host code and against the guest echo server in
// another process, with descriptors read and written in both directions; and
// a program of property and message queue calls.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu_backend.h"
#include "epoc_program.h"
#include "kernel/process.h"
#include "support/test_host_server.h"
#include "utils/des.h"

using namespace ulmaro;

namespace {

constexpr auto dynarmic = static_cast<std::int32_t>(arm::cpu_backend::dynarmic);
constexpr auto dyncom = static_cast<std::int32_t>(arm::cpu_backend::dyncom);
constexpr auto soravel = static_cast<std::int32_t>(arm::cpu_backend::soravel);

constexpr std::uint32_t pending = 0x80000001;

struct variant {
    const char *table;   // the image name's table part
    const char *mode;
    epocver version;
    int column;          // of the kit's call list
    std::int32_t backend;
};

const variant variants[] = {
    {"94", "arm", epoc94, 2, dynarmic},
    {"94", "thumb", epoc94, 2, dyncom},
    {"95", "arm", epoc95, 0, soravel},
    {"91", "thumb", epoc91, 4, dynarmic},
};

std::string image(const char *program, const variant &v) {
    return std::string("svc_") + program + "_" + v.table + "_" + v.mode + ".exe";
}

// The bytes as the client reports them: four to a word, first byte lowest.
void append_words(std::vector<std::uint32_t> &out, const std::string &bytes) {
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4 && i + k < bytes.size(); k++) {
            word |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + k])) << (8 * k);
        }
        out.push_back(word);
    }
}

// What the echo client reports when the server keeps the protocol.
std::vector<std::uint32_t> echo_client_reports() {
    const std::string text = "hello, server";
    std::string upper = text;
    for (char &c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::string wide = "\x3A\x26\x3B\x26";
    for (const char c : text) {
        wide += c;
        wide += '\0';
    }
    std::vector<std::uint32_t> out = {1, 0, 0, 0, static_cast<std::uint32_t>(text.size() + 7),
        static_cast<std::uint32_t>(upper.size())};
    append_words(out, upper);
    out.push_back(static_cast<std::uint32_t>(wide.size() / 2));
    append_words(out, wide);
    out.insert(out.end(), {0, 42, 0, 0});
    return out;
}

// The echo protocol served by host code: the client's descriptors are read and
// written in the client's process as a host server does.
std::int32_t serve_echo(kernel::ipc_msg &msg) {
    kernel::process *client = msg.sender->owning_process();
    switch (msg.function) {
    case 1: {
        const auto text = epoc::read_desc<char>(client, msg.args.args[0]);
        epoc::des<char> *reply = epoc::resolve_des<char>(client, msg.args.args[1]);
        epoc::des<char16_t> *wide = epoc::resolve_des<char16_t>(client, msg.args.args[2]);
        if (!text || !reply || !wide || reply->get_max_length(client) < text->size()) {
            return -6;
        }
        char *reply_data = reply->get_pointer(client);
        char16_t *wide_data = wide->get_pointer(client);
        const std::uint32_t room = wide->get_max_length(client) - 2;
        const auto widened = std::min<std::uint32_t>(static_cast<std::uint32_t>(text->size()), room);
        for (std::size_t i = 0; i < text->size(); i++) {
            reply_data[i] = static_cast<char>(std::toupper(static_cast<unsigned char>((*text)[i])));
            if (i < widened) {
                wide_data[2 + i] = static_cast<unsigned char>((*text)[i]);
            }
        }
        reply->set_length(client, static_cast<std::uint32_t>(text->size()));
        wide->set_length(client, 2 + widened);
        return static_cast<std::int32_t>(text->size() + msg.args.args[3]);
    }
    case 2:
        return 2 * static_cast<std::int32_t>(msg.args.args[0]);
    default:
        return 0;
    }
}

std::string backend_name(std::int32_t backend) {
    return std::string(arm::cpu_backend_display_name(static_cast<std::uint32_t>(backend)));
}

}  // namespace

TEST(ipc_programs, the_echo_client_round_trips_through_a_host_server) {
    for (const variant &v : variants) {
        SCOPED_TRACE(image("ipc_client", v) + " on " + backend_name(v.backend));
        test::epoc_run run(v.version, v.backend);
        test::answer_thread_kill(run, v.column);
        auto *echo = run.kern().create<test::test_host_server>("kit.echo");
        echo->answer = serve_echo;
        std::string error;
        ASSERT_TRUE(run.start(image("ipc_client", v), error)) << error;
        ASSERT_TRUE(run.guest.run(100000));
        EXPECT_EQ(run.dispatched, echo_client_reports());
        EXPECT_EQ(run.main_exit, std::make_pair(kernel::entity_exit_type::kill, 0));
        // The four requests, then the disconnect as the client's session goes with its process.
        std::vector<std::int32_t> functions;
        for (const auto &got : echo->received) {
            functions.push_back(got.function);
        }
        EXPECT_EQ(functions, (std::vector<std::int32_t>{-1, 1, 2, 3, -2}));
        ASSERT_GE(echo->received.size(), 2u);
        EXPECT_EQ(echo->received[1].args.flags, 6 | (4 << 3) | (5 << 6));
    }
}

TEST(ipc_programs, the_echo_client_round_trips_through_a_guest_server_in_another_process) {
    for (const variant &v : variants) {
        SCOPED_TRACE(image("ipc_client", v) + " on " + backend_name(v.backend));
        test::epoc_run run(v.version, v.backend);
        test::answer_thread_kill(run, v.column);
        std::string error;
        // The server comes up first and waits for its first message.
        ASSERT_NE(run.start_other("echo", image("ipc_server", v), error), nullptr) << error;
        ASSERT_TRUE(run.guest.run(100000));
        ASSERT_TRUE(run.start(image("ipc_client", v), error)) << error;
        ASSERT_TRUE(run.guest.run(100000));
        EXPECT_EQ(run.dispatched, echo_client_reports());
        EXPECT_EQ(run.main_exit, std::make_pair(kernel::entity_exit_type::kill, 0));
        EXPECT_EQ(run.exits["echo"], std::make_pair(kernel::entity_exit_type::kill, 0));
    }
}

TEST(ipc_programs, properties_and_queues_answer_a_guest_program) {
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    const std::vector<std::uint32_t> expected = {
        0, 0, 1,                          // two definitions, two references
        pending, 0, 0,                    // the subscription, the change, its completion
        0, u(-5), 0, u(-5),               // read back by handle and by key
        u(-6), u(-1),                     // an integer read of the binary property
        0, u(-9), 10, 1,                  // bytes written, read short and whole
        1, 0, pending, 0, 0,              // a queue, a data notification completed by a send
        0, u(-9),                         // the queue full
        u(-6), 0, 0x00223344, 0, 0, u(-10),   // padded receive, then the queue empty
    };
    for (const variant &v : variants) {
        SCOPED_TRACE(image("props_queues", v) + " on " + backend_name(v.backend));
        test::epoc_run run(v.version, v.backend);
        test::answer_thread_kill(run, v.column);
        std::string error;
        ASSERT_TRUE(run.start(image("props_queues", v), error)) << error;
        ASSERT_TRUE(run.guest.run(100000));
        EXPECT_EQ(run.dispatched, expected);
        EXPECT_EQ(run.main_exit, std::make_pair(kernel::entity_exit_type::kill, 0));
    }
}
