// The MMF audio proxy over a real library manager, which finds a proxy library of two or three
// exports (E32 images of the kit's writer) or none, and the ALF streamer server's answers.

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "../../common/test_support.h"
#include "kernel/lib_manager.h"
#include "kernel/session.h"
#include "services/audio/mmf/alf_streamer_server.h"
#include "services/audio/mmf/mmf_audio_server.h"
#include "services/audio/mmf/mmf_dev_server.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
using test::des8_arg;
using test::ipc_args;

namespace {

namespace fs = std::filesystem;

// A C: drive holding the proxy library of `exports` exports (none for 0).
std::unique_ptr<io_system> make_io(const fs::path &root, int exports) {
    // With `exports` 0 the directory is still created and mounted, so the lookup runs against a
    // real but empty drive instead of a missing one.
    auto io = std::make_unique<io_system>();
    io->init();
    io->add_file_system(create_physical_file_system(epoc94, ""));
    fs::create_directories(root / "c" / "sys" / "bin");
    if (exports) {
        // The count picks the image, so 3 copies svc_mmf_proxy_3.dll, and the target name stays
        // the same for each count. copy_file without options throws if the target exists, so
        // `root` must not already hold a library.
        fs::copy_file(fs::path(ULMARO_E32_DIR) / ("svc_mmf_proxy_" + std::to_string(exports) + ".dll"),
            root / "c" / "sys" / "bin" / "mmfaudioserverproxy.dll");
    }
    io->mount_host_dir(drive_c, drive_media::physical, 0, (root / "c").string() + "/");
    return io;
}

// The servers are built in dependency order: the proxy takes the dev server's pointer, and the
// session is opened on the proxy.
struct proxy_fixture {
    explicit proxy_fixture(int exports)
        : dir("mmf-proxy-" + std::to_string(exports))
        , io(make_io(dir.path, exports))
        , client(epoc94, io.get()) {
        kernel_system &k = kern();
        // The lambda captures nothing and works only from the kernel it is passed, so it does not
        // depend on the fixture's address.
        k.set_lib_manager_factory([](kernel_system &kk) {
            return std::make_unique<hle::lib_manager>(&kk, kk.get_io_system(), kk.get_memory_system());
        });
        k.set_epoc_version(epoc94);
        dev = k.create<service::mmf_dev_server>(nullptr);
        proxy = k.create<service::mmf_audio_server>(nullptr, dev);
        ss = k.create<service::session>(proxy, 0);
    }

    kernel_system &kern() { return *client.machine.kern; }

    // Declaration order matters here. `io` is built from `dir.path` and `client` from `io.get()`,
    // and destruction runs in reverse, so the client goes before the io system it points to.
    test::scratch_dir dir;
    std::unique_ptr<io_system> io;
    test::ipc_client client;
    service::mmf_dev_server *dev = nullptr;
    service::mmf_audio_server *proxy = nullptr;
    service::session *ss = nullptr;
};

struct proxy_case {
    const char *name;
    int exports;
    // The function that hands the session out, and what the other one answers.
    std::int32_t hand_out;
    std::int32_t other;
    // -5 marks a function that is not supported with this library. With three exports, function 0
    // is accepted and answers 0, which is no handle.
    std::int32_t other_answer;
};

const proxy_case proxy_cases[] = {
    {"no_library", 0, 0, 1, -5},
    {"two_exports", 2, 0, 1, -5},
    {"three_exports", 3, 1, 0, 0},
};

// Carries only the parameter. The proxy_fixture is built in the test body because its constructor
// needs the export count.
class mmf_audio_proxy_test : public ::testing::TestWithParam<proxy_case> {};

}  // namespace

TEST_P(mmf_audio_proxy_test, hands_out_a_session_connected_to_the_dev_server) {
    const proxy_case &c = GetParam();
    proxy_fixture f(c.exports);
    EXPECT_EQ(f.client.send(f.ss, service::connect_function, ipc_args(0x00010001u)), 0);
    // Two exports or none give 1, three give 3: the low bit is set in each case, the second only
    // above two exports.
    EXPECT_EQ(f.proxy->get_flags(), c.exports > 2 ? 3 : 1);
    // The proxy's own session holds a session on the dev server, which knows it already.
    auto *own = static_cast<service::mmf_audio_server_session *>(f.proxy->find_session(f.ss->unique_id()));
    ASSERT_NE(own, nullptr);
    // Kept in a local because handing the session out clears the proxy session's own pointer,
    // while the checks below still need the object.
    service::session *dev_session = own->dev_session();
    ASSERT_NE(dev_session, nullptr);
    EXPECT_NE(f.dev->find_session(dev_session->unique_id()), nullptr);

    test::captured_log log;
    EXPECT_EQ(f.client.send(f.ss, c.other), c.other_answer);
    EXPECT_EQ(log.count("Unimplemented MMF audio server session opcode 2"), c.other_answer == -5 ? 1 : 0);
    // A positive answer is a handle in the client thread's table, and errors are negative. The
    // assertion stops the test before an error code could be resolved as a handle.
    const std::int32_t handle = f.client.send(f.ss, c.hand_out);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(f.kern().resolve_handle(static_cast<std::uint32_t>(handle), f.client.thr), dev_session);
    EXPECT_EQ(own->dev_session(), nullptr);
    // Nothing is left to hand out.
    EXPECT_EQ(f.client.send(f.ss, c.hand_out), -8);

    // The client talks to the dev server through the handle: its maximum volume.
    service::mmf_dev_settings s{};
    const std::uint32_t d = f.client.buffer8(std::string(reinterpret_cast<const char *>(&s), sizeof(s)), sizeof(s));
    // des8_arg(2) marks argument 2 as an 8-bit descriptor; the server writes its settings record
    // back through it.
    EXPECT_EQ(f.client.send(dev_session, 7, ipc_args(0, 0, d, 0, des8_arg(2))), 0);
    const std::string back = f.client.contents<char>(d);
    std::uint32_t max_volume = 0;
    // The maximum volume is the 32-bit field at byte 44 of the record. memcpy avoids an unaligned
    // read from a character buffer.
    std::memcpy(&max_volume, back.data() + 44, 4);
    EXPECT_EQ(max_volume, 10u);
}

// The case name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(cases, mmf_audio_proxy_test, ::testing::ValuesIn(proxy_cases),
    [](const ::testing::TestParamInfo<proxy_case> &info) { return std::string(info.param.name); });

TEST(mmf_audio_proxy_test, the_library_is_probed_once) {
    proxy_fixture f(0);
    EXPECT_EQ(f.client.send(f.ss, service::connect_function, ipc_args(0x00010001u)), 0);
    // The library appears only after the first connect has found none. A second probe would find
    // three exports, raise the flags to 3 and make function 0 answer 0, failing both checks at the
    // end.
    fs::copy_file(fs::path(ULMARO_E32_DIR) / "svc_mmf_proxy_3.dll",
        f.dir.path / "c" / "sys" / "bin" / "mmfaudioserverproxy.dll");
    service::session *second = f.kern().create<service::session>(f.proxy, 0);
    EXPECT_EQ(f.client.send(second, service::connect_function, ipc_args(0x00010001u)), 0);
    EXPECT_EQ(f.proxy->get_flags(), 1);
    EXPECT_GT(f.client.send(second, 0), 0);
}

TEST(alf_streamer_test, holds_one_request_until_it_is_cancelled) {
    test::ipc_client client(epoc94);
    kernel_system &kern = *client.machine.kern;
    auto *svr = kern.create<service::alf_streamer_server>(nullptr);
    service::session *ss = kern.create<service::session>(svr, 0);
    EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(0x00010001u)), 0);
    auto *session = static_cast<service::alf_streamer_session *>(svr->find_session(ss->unique_id()));
    ASSERT_NE(session, nullptr);

    // The held request goes out on a slot of its own, so that the thread can go on sending.
    service::session *async = kern.create<service::session>(svr, 4);
    EXPECT_EQ(client.send(async, service::connect_function, ipc_args(0x00010001u)), 0);
    // Sends a function whose answer may stay outstanding and returns the address of its status.
    // The pending value is written first, so a status that still reads 0x80000001 shows that
    // nothing completed the request. The server is then run by hand to take the message.
    const auto hold = [&](std::int32_t function) {
        const std::uint32_t status = client.alloc(8);
        const std::uint32_t pending[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, pending, 8);
        EXPECT_EQ(async->send_receive(function, {}, status), 0);
        svr->process_accepted_msg();
        return status;
    };
    auto *held = static_cast<service::alf_streamer_session *>(svr->find_session(async->unique_id()));
    ASSERT_NE(held, nullptr);

    const std::uint32_t first = hold(20003);
    EXPECT_EQ(client.read(first), static_cast<std::int32_t>(0x80000001u));
    EXPECT_TRUE(held->holds_request());
    // 20003 and 3 act alike. A second request is not refused: it takes the place of the first,
    // which completes with -3.
    const std::uint32_t second = hold(3);
    EXPECT_EQ(client.read(first), -3);
    EXPECT_EQ(client.read(second), static_cast<std::int32_t>(0x80000001u));
    EXPECT_EQ(client.send(async, 4), 0);
    EXPECT_EQ(client.read(second), -3);
    EXPECT_FALSE(held->holds_request());

    // Function 2 cancels only with 35, and always answers a zero word.
    struct value_case {
        std::string bytes;
        bool cancels;
    };
    // The explicit lengths keep the zero bytes, which a plain literal would cut off. 0x23 is 35,
    // low byte first, and 0x24 is 36. The single byte 0x23 also counts as 35, so a short value
    // need not fill the word.
    const value_case values[] = {{std::string("\x23\x00\x00\x00", 4), true}, {std::string("\x24\x00\x00\x00", 4), false},
        {std::string("\x23", 1), true}, {std::string(), false}};
    for (const value_case &v : values) {
        const std::uint32_t pending = hold(3);
        const std::uint32_t in = client.buffer8(v.bytes, 4);
        // Filled with 0xFF so that the zero word can only come from the server's write.
        const std::uint32_t out = client.buffer8("\xFF\xFF\xFF\xFF", 4);
        EXPECT_EQ(client.send(async, 20002, ipc_args(0, in, out, 0, des8_arg(1) | des8_arg(2))), 0);
        EXPECT_EQ(client.read(pending), v.cancels ? -3 : static_cast<std::int32_t>(0x80000001u)) << v.bytes.size();
        EXPECT_EQ(client.contents<char>(out), std::string(4, '\0'));
        EXPECT_EQ(held->holds_request(), !v.cancels);
        if (!v.cancels) {
            // Clears the request that the value left held, so that the next round starts with none
            // and its -3 cannot come from a replacement.
            EXPECT_EQ(client.send(async, 4), 0);
        }
    }
    // Anything else answers 0.
    EXPECT_EQ(client.send(ss, 20006), 0);
    EXPECT_EQ(client.send(ss, 7), 0);
    // A session closed with a request held frees it without completing it.
    const std::uint32_t left = hold(3);
    svr->remove_session(async);
    // The status lies in the client's memory, so it can still be read once the session is removed.
    EXPECT_EQ(client.read(left), static_cast<std::int32_t>(0x80000001u));
}
