// A guest client of the executive-call kit against the framework's echo
// server, installed as the system installs it, on the dynarmic core: it
// connects with a version, has descriptors of both widths written back into
// its own memory, and closes its session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/cpu_backend.h"
#include "kernel/svc/epoc_program.h"
#include "services/echo_server.h"
#include "services/framework/typical_server.h"

using namespace ulmaro;

namespace {

constexpr auto dynarmic = static_cast<std::int32_t>(arm::cpu_backend::dynarmic);

struct variant {
    const char *image;
    epocver version;
    int column;   // of the kit's call list
};

const variant variants[] = {
    {"svc_echo_client_94_arm.exe", epoc94, 2},
    {"svc_echo_client_91_thumb.exe", epoc91, 4},
};

// Bytes as the client reports them: four to a word, first byte lowest.
void append_words(std::vector<std::uint32_t> &out, const std::string &bytes) {
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4 && i + k < bytes.size(); k++) {
            word |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + k])) << (8 * k);
        }
        out.push_back(word);
    }
}

// The bytes of 16-bit text, low byte first.
std::string bytes_of(const std::u16string &text) {
    std::string bytes;
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// What the client reports when the server answers as its protocol says. Each
// request reports the send's result (0) before its completion code.
std::vector<std::uint32_t> expected_reports() {
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    std::vector<std::uint32_t> out = {1, 0, 0};   // the session, the connect
    const std::string text = "hello, server";
    out.insert(out.end(), {0, 0, static_cast<std::uint32_t>(text.size())});
    append_words(out, text);
    const std::u16string wide = u"\x263A" u"abcd" u"\x263B";
    out.insert(out.end(), {0, 0, static_cast<std::uint32_t>(wide.size())});
    append_words(out, bytes_of(wide));
    // Six characters do not fit in four: nothing is written, and the request overflows.
    out.insert(out.end(), {0, u(-9), 0});
    out.insert(out.end(), {0, 0x00030201});   // the version the session was made with
    out.insert(out.end(), {0, u(-5)});         // a function the server does not know
    out.push_back(1);                          // the close took the session's last handle
    return out;
}

}  // namespace

TEST(echo_client, a_guest_client_round_trips_descriptors_through_the_echo_server) {
    for (const variant &v : variants) {
        SCOPED_TRACE(v.image);
        test::epoc_run run(v.version, dynarmic);
        test::answer_thread_kill(run, v.column);
        service::install_framework(run.kern());
        auto *echo = run.kern().create<test::echo_server>(nullptr);
        std::string error;
        ASSERT_TRUE(run.start(v.image, error)) << error;
        ASSERT_TRUE(run.guest.run(100000));
        EXPECT_EQ(run.dispatched, expected_reports());
        EXPECT_EQ(run.main_exit, std::make_pair(kernel::entity_exit_type::kill, 0));
        // The close disconnected the session: the server keeps none.
        EXPECT_EQ(echo->session_count(), 0u);
    }
}
