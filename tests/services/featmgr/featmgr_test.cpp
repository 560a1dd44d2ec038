// The feature manager over registration files written from their layout by a Python writer:
// records and ranges, the built-in features of marker files and languages, the two argument
// forms of opcode 0, and files that are absent, not registration files or shorter than their
// counts.

#include <gtest/gtest.h>

#include "services/centralrepo/cenrep_fixture.h"
#include "services/featmgr/featmgr.h"
#include "support/captured_log.h"
#include "support/command_output.h"

using namespace ulmaro;
using test::des8_arg;
using test::ipc_args;
using test::word_at;
using test::word_bytes;

namespace {

// Relative to the root of the test's drives, where z is the ROM drive and rm-kit the device's
// directory.
const std::string featreg = "z/rm-kit/private/102744CA/featreg.cfg";

// One emulated machine with its own drives. The drives are declared before the client because the
// client's constructor takes a pointer to their io, and members are built in declaration order.
// Tests put files in place and set the language first, then call start(), then ask(). The server
// and session are created through the kernel, and the fixture does not delete them.
struct featmgr_client {
    explicit featmgr_client(const std::string &name, epocver version = epoc94)
        : drives("featmgr-" + name)
        , client(version, &drives.io) {}

    // Writes the file with the Python writer's arguments.
    void put_featreg(const std::string &args) {
        const std::filesystem::path out = drives.root / featreg;
        std::filesystem::create_directories(out.parent_path());
        const std::string script = std::string(ULMARO_SOURCE_DIR) + "/tests/services/featmgr/make_featreg.py";
        // The arguments go to the shell unquoted so that they split into separate options; both
        // paths are quoted, and the output path comes last.
        test::command_output("python3 " + test::shell_quoted(script) + " " + args + " " + test::shell_quoted(out.string()));
        // A fatal assertion needs a function returning void, and it leaves this function alone:
        // the calling test runs on after the failure is recorded.
        ASSERT_TRUE(std::filesystem::exists(out));
    }
    service::featmgr_server *start() {
        server = client.machine.kern->create<service::featmgr_server>(nullptr);
        session = client.machine.kern->create<service::session>(server, 4);
        EXPECT_EQ(client.send(session, service::connect_function), 0);
        return server;
    }
    // Opcode 0 as the client of the OS version sends it: the answer word, or the failure status.
    std::int32_t ask(std::uint32_t uid, std::uint32_t package_size = 16) {
        // An empty descriptor with room for the four bytes of the answer. It is read back only
        // when the status is 0.
        const std::uint32_t out = client.buffer8("", 4);
        std::int32_t status = 0;
        // Up to epoc94 the UID travels as a plain word, so only argument 1 is marked as a
        // descriptor. Later versions send a package in argument 0, and both are marked.
        if (client.machine.kern->get_epoc_version() <= epoc94) {
            status = client.send(session, 0, ipc_args(uid, out, 0, 0, des8_arg(1)));
        } else {
            // The UID followed by twelve filler bytes makes 16; substr then shortens the package
            // to 4 or 0 bytes for the size tests. The nonzero filler would show up if it were read
            // as part of the UID.
            const std::string package = (word_bytes(uid) + std::string(12, '\x55')).substr(0, package_size);
            const std::uint32_t in = client.buffer8(package, 16);
            status = client.send(session, 0, ipc_args(in, out, 0, 0, des8_arg(0) | des8_arg(1)));
        }
        return status == 0 ? static_cast<std::int32_t>(word_at(client.contents<char>(out))) : status;
    }

    test::cenrep_drives drives;
    test::ipc_client client;
    service::featmgr_server *server = nullptr;
    service::session *session = nullptr;
};

} // namespace

TEST(featmgr_server, records_ranges_and_built_in_features) {
    // Created before the client so that messages from start-up are captured too.
    test::captured_log log;
    featmgr_client c("records");
    c.put_featreg("--feature 500:1 --feature 501:0 --feature 502:0x80000000 --feature 10:1 --range 100:200 "
                  "--range 0xFFFFFFF0:0xFFFFFFFF");
    // One byte of content is enough: the file's presence is what turns on feature 1146 for Flash
    // Lite and 77 for OpenVG, as the test without these files shows.
    c.drives.put("z/rm-kit/sys/bin/npflashlite.dll", "x");
    c.drives.put("z/rm-kit/sys/bin/libopenvg.dll", "x");
    c.client.machine.kern->set_system_language(31);
    c.start();
    // Both ends of a range count: 100 and 200 are supported, 99 and 201 are not. The second range
    // ends at the largest 32-bit value, where a 32-bit counter running up to and including the end
    // would wrap and not stop. Feature 502 has only its top bit set and must still answer 1, while
    // 501 is registered with 0 and stays unsupported. Language 31 gives 1096, but not 1080 or
    // 1081.
    const std::pair<std::uint32_t, std::int32_t> cases[] = {
        {500, 1}, {501, 0}, {502, 1}, {10, 1}, {99, 0}, {100, 1}, {150, 1}, {200, 1}, {201, 0},
        {0xFFFFFFFF, 1}, {0xFFFFFFEF, 0}, {1145, 1}, {207, 1}, {410, 1}, {411, 1}, {1658, 1}, {1012, 1},
        {11, 0}, {1146, 1}, {77, 1}, {1096, 1}, {1080, 0}, {1081, 0},
    };
    for (const auto &[uid, expected] : cases) {
        EXPECT_EQ(c.ask(uid), expected) << uid;
        // The direct call must agree with the answer sent through IPC.
        EXPECT_EQ(c.server->is_feature_supported(uid), expected == 1) << uid;
    }
    EXPECT_EQ(log.count("Error loading feature manager server config!"), 0);
    // Unregistered opcodes are the framework's.
    EXPECT_EQ(c.client.send(c.session, 1), -5);
}

TEST(featmgr_server, languages_and_missing_markers) {
    // Each language turns on its own feature and must not bring 1096, which belongs to language 31
    // in the test above. No registration file is written, so these features cannot come from one.
    for (const auto &[language, uid] : {std::pair{32, 1080u}, std::pair{33, 1081u}, std::pair{65, 180u}}) {
        featmgr_client c("language" + std::to_string(language));
        c.client.machine.kern->set_system_language(language);
        c.start();
        EXPECT_TRUE(c.server->is_feature_supported(uid)) << language;
        EXPECT_FALSE(c.server->is_feature_supported(1096)) << language;
        EXPECT_FALSE(c.server->is_feature_supported(1146)) << "no Flash Lite in the ROM";
        EXPECT_FALSE(c.server->is_feature_supported(77)) << "no OpenVG in the ROM";
    }
}

TEST(featmgr_server, absent_foreign_and_short_files) {
    {
        test::captured_log log;
        featmgr_client c("absent");
        c.start();
        // Feature 10 is built in and holds without the file; 11 shows that a missing file does not
        // make everything supported. Two questions are asked so that a second load would log the
        // message twice.
        EXPECT_EQ(c.ask(10), 1);
        EXPECT_EQ(c.ask(11), 0);
        EXPECT_EQ(log.count("Feature registration config file not present!"), 1) << "loaded once";
        EXPECT_EQ(log.count("Error loading feature manager server config!"), 1);
    }
    {
        test::captured_log log;
        featmgr_client c("magic");
        // The records are well formed, so only the magic can be the reason 500 and 150 are
        // refused. Built-in 1145 still answers, and the zero count below separates this case from
        // an absent file.
        c.put_featreg("--magic taef --feature 500:1 --range 100:200");
        c.start();
        EXPECT_EQ(c.ask(500), 0);
        EXPECT_EQ(c.ask(150), 0);
        EXPECT_EQ(c.ask(1145), 1);
        EXPECT_EQ(log.count("Feature registration config file not present!"), 0);
        EXPECT_EQ(log.count("Error loading feature manager server config!"), 1);
    }
    {
        // Counts beyond the file: the records present count, the reading stops with a warning.
        test::captured_log log;
        featmgr_client c("short-features");
        c.put_featreg("--feature 500:1 --feature 600:1 --feature-count 1000000 --range-count 5");
        c.start();
        EXPECT_EQ(c.ask(500), 1);
        EXPECT_EQ(c.ask(600), 1);
        EXPECT_EQ(c.ask(0), 0);
        EXPECT_EQ(log.count("Feature registration file ends after 2 of 1000000 feature records"), 1);
        EXPECT_EQ(log.count("Error loading feature manager server config!"), 0);
    }
    {
        test::captured_log log;
        featmgr_client c("short-ranges");
        // A count of 0xFFFFFFFF would wrap if it were multiplied by a record size in 32 bits, so
        // the reader has to stop at the end of the data instead of trusting the count.
        c.put_featreg("--feature 500:1 --range 100:200 --range-count 0xFFFFFFFF");
        c.start();
        EXPECT_EQ(c.ask(500), 1);
        EXPECT_EQ(c.ask(100), 1);
        // A zero-filled range would run from 0 to 0 and make UID 0 supported.
        EXPECT_EQ(c.ask(0), 0) << "no range read from beyond the end";
        EXPECT_EQ(log.count("Feature registration file ends after 1 of 4294967295 default-supported ranges"), 1);
    }
}

TEST(featmgr_server, packaged_uid_from_epoc95) {
    test::captured_log log;
    featmgr_client c("package", epoc95);
    // Four different bytes in the UID, so reading them in the wrong order would not match.
    c.put_featreg("--feature 0x12345678:1");
    c.start();
    EXPECT_EQ(c.ask(0x12345678), 1);
    EXPECT_EQ(c.ask(0x12345679), 0);
    EXPECT_EQ(log.count("Getting packed struct with mismatch size"), 0);
    // A 4-byte package: a size warning, and its four bytes are the UID.
    EXPECT_EQ(c.ask(0x12345678, 4), 1);
    EXPECT_EQ(log.count("Getting packed struct with mismatch size (4 vs 16), size to get will be automatically clamped"),
        1);
    // An empty one reads as UID 0.
    EXPECT_EQ(c.ask(0x12345678, 0), 0);
    // Argument 0 carrying no descriptor cannot be reached.
    const std::uint32_t out = c.client.buffer8("", 4);
    // This is the older plain-word form sent to a version that expects a package; -6 is the
    // platform's KErrArgument.
    EXPECT_EQ(c.client.send(c.session, 0, ipc_args(0x12345678, out, 0, 0, des8_arg(1))), -6);
    // An answer that cannot be written back is no success.
    const std::uint32_t in = c.client.buffer8(word_bytes(0x12345678) + std::string(12, '\0'), 16);
    EXPECT_EQ(c.client.send(c.session, 0, ipc_args(in, 0x10, 0, 0, des8_arg(0) | des8_arg(1))), -6);
}
