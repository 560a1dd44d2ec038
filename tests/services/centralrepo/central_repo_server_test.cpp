// The repository server over real sessions on temporary drives: subsessions and their ids,
// the 9.1 rule, values, the transaction matrix, saving commits, finds that spill into the find
// result, notifications across subsessions, and the argument forms of the first kernel.

#include <gtest/gtest.h>

#include "services/centralrepo/cenrep_fixture.h"
#include "support/captured_log.h"

using namespace ulmaro;
using test::cenrep_client;
using test::des8_arg;
using test::desc8_arg;
using test::ipc_args;
using test::word_at;
using test::word_bytes;

namespace {

constexpr std::uint32_t repo_uid = 0x1000;
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001u);
const std::string saved_cre = test::cenrep_drives::device_persists() + "1000.cre";

// The repository of most tests: integers, a real, a string.
void put_repo(cenrep_client &c) {
    c.drives.put("z/rm-kit/private/10202be9/1000.txt",
        test::cenrep_text("0x100 int 1\n0x101 int 2\n0x102 real 1.5\n0x103 string8 abcdef\n0x200 int 1\n"));
    std::filesystem::create_directories(c.drives.root / test::cenrep_drives::device_persists());
}

std::string real_bytes(double value) {
    return std::string(reinterpret_cast<const char *>(&value), 8);
}

std::string package(std::uint32_t key, std::uint32_t mask) {
    return word_bytes(key) + word_bytes(mask);
}

// The words of a reply descriptor.
std::vector<std::uint32_t> words(const std::string &bytes) {
    std::vector<std::uint32_t> out;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        out.push_back(word_at(bytes, at));
    }
    return out;
}

} // namespace

TEST(central_repo_server, subsessions_ids_and_closing) {
    test::captured_log log;
    cenrep_client c("ids");
    put_repo(c);
    service::session *ss = c.connect();
    EXPECT_EQ(c.open(ss, repo_uid), 1);
    EXPECT_EQ(c.open(ss, repo_uid), 2);
    EXPECT_EQ(c.close(ss, 1), 0);
    EXPECT_FALSE(c.drives.exists(saved_cre + ".tmp"));
    EXPECT_TRUE(c.drives.exists(saved_cre)) << "closing saves, changed or not";
    EXPECT_EQ(c.open(ss, repo_uid), 3);
    EXPECT_EQ(c.open(ss, 0x9999), -1);
    EXPECT_EQ(c.open(ss, repo_uid), 4) << "a failed open takes no id";
    EXPECT_EQ(c.close(ss, 1), -1);
    EXPECT_EQ(log.count("Repository not found with UID 0x9999"), 1);

    // Unregistered functions never reach the session; an unknown subsession is refused.
    std::int32_t value = 0;
    EXPECT_EQ(c.client.send(ss, 4, ipc_args(0, 0, 0, 2)), -5);
    EXPECT_EQ(c.client.send(ss, 26, ipc_args(0, 0, 0, 2)), -5);
    EXPECT_EQ(log.count("Unimplemented IPC call: 0x1a for server: !CentralRepository"), 1);
    EXPECT_EQ(c.get_int(ss, 9, 0x100, value), -6);
    EXPECT_EQ(log.count("Subsession ID passed not found 0x9"), 1);
    service::session *stranger = c.client.machine.kern->create<service::session>(c.server, 2);
    EXPECT_EQ(c.get_int(stranger, 2, 0x100, value), -6) << "a session that never connected";

    // Disconnecting closes what is open: every repository saved, every user counted off.
    std::filesystem::remove(c.drives.root / saved_cre);
    EXPECT_EQ(c.client.send(ss, kernel::disconnect_function), 0);
    EXPECT_TRUE(c.drives.exists(saved_cre));
    service::central_repo *repo = c.server->load_repo_with_lookup(&c.drives.io, &c.drives.devices, repo_uid);
    ASSERT_NE(repo, nullptr);
    EXPECT_EQ(repo->access_count, 1);
    EXPECT_TRUE(repo->attached.empty());
}

// On 9.1 a session with one subsession reaches it whatever id a request names.
TEST(central_repo_server, the_one_subsession_rule_of_9_1) {
    for (const epocver version : {epoc91, epoc94}) {
        cenrep_client c("rule" + std::to_string(version), version);
        put_repo(c);
        service::session *ss = c.connect();
        ASSERT_EQ(c.open(ss, repo_uid), 1);
        std::int32_t value = 0;
        EXPECT_EQ(c.get_int(ss, 77, 0x101, value), version == epoc91 ? 0 : -6) << version;
        EXPECT_EQ(value, version == epoc91 ? 2 : 0);
        // The plain find layout puts its reply where the subsession id goes: only 9.1 serves it.
        const std::uint32_t reply = c.client.buffer8("", 12);
        EXPECT_EQ(c.client.send(ss, 11, ipc_args(0x101, 0xFFFFFFFF, 0, reply, des8_arg(3))),
            version == epoc91 ? 0 : -6);
        if (version == epoc91) {
            EXPECT_EQ(word_at(c.client.contents<char>(reply), 4), 0x101u);
        }
        ASSERT_EQ(c.open(ss, repo_uid), 2);
        EXPECT_EQ(c.get_int(ss, 77, 0x101, value), -6) << version;
    }
}

TEST(central_repo_server, values) {
    cenrep_client c("values");
    put_repo(c);
    service::session *ss = c.connect();
    const std::uint32_t id = static_cast<std::uint32_t>(c.open(ss, repo_uid));
    auto &client = c.client;
    std::int32_t value = 0;

    const std::uint32_t watch = c.post(ss, 20, ipc_args(0x100, 0, 0, id));
    EXPECT_EQ(c.set_int(ss, id, 0x100, 1), 0);
    EXPECT_EQ(client.read(watch), pending) << "an equal value changes nothing";
    EXPECT_EQ(c.create_int(ss, id, 0x100, 3), -11);
    EXPECT_EQ(c.create_int(ss, id, 0x300, 3), 0);
    EXPECT_EQ(c.get_int(ss, id, 0x300, value), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(c.set_int(ss, id, 0x102, 1), -6) << "an integer for a real";
    EXPECT_EQ(c.get_int(ss, id, 0x102, value), -6);
    EXPECT_EQ(c.get_int(ss, id, 0x999, value), -1);
    EXPECT_EQ(c.set_int(ss, id, 0x301, -7), 0) << "a set of a missing key creates it";

    // Reals travel as 8-byte packages.
    const std::uint32_t real = client.buffer8(real_bytes(2.25), 8);
    EXPECT_EQ(client.send(ss, 8, ipc_args(0x102, real, 0, id, desc8_arg(1))), 0);
    const std::uint32_t short_real = client.buffer8("abcd", 4);
    EXPECT_EQ(client.send(ss, 8, ipc_args(0x102, short_real, 0, id, desc8_arg(1))), -6);
    const std::uint32_t real_out = client.buffer8("", 8);
    EXPECT_EQ(client.send(ss, 7, ipc_args(0x102, real_out, 0, id, des8_arg(1))), 0);
    EXPECT_EQ(client.contents<char>(real_out), real_bytes(2.25));

    // A string longer than the receiving descriptor: the prefix that fits, and its length.
    const std::uint32_t text = client.buffer8("", 4);
    const std::uint32_t length = client.buffer8(word_bytes(0), 4);
    EXPECT_EQ(client.send(ss, 9, ipc_args(0x103, text, length, id, des8_arg(1) | des8_arg(2))), -9);
    EXPECT_EQ(client.contents<char>(text), "abcd");
    EXPECT_EQ(word_at(client.contents<char>(length)), 6u);
    const std::uint32_t set_text = client.buffer8("xy", 2);
    EXPECT_EQ(client.send(ss, 10, ipc_args(0x103, set_text, 0, id, desc8_arg(1))), 0);
    const std::uint32_t roomy = client.buffer8("", 16);
    EXPECT_EQ(client.send(ss, 9, ipc_args(0x103, roomy, 0, id, des8_arg(1))), 0);
    EXPECT_EQ(client.contents<char>(roomy), "xy");

    // A reset restores the initial copy's value, saves and notifies, changed or not.
    EXPECT_EQ(c.set_int(ss, id, 0x100, 50), 0);
    EXPECT_EQ(client.read(watch), 0x100);
    const std::uint32_t again = c.post(ss, 20, ipc_args(0x100, 0, 0, id));
    EXPECT_EQ(client.send(ss, 25, ipc_args(0x100, 0, 0, id)), 0);
    EXPECT_EQ(c.get_int(ss, id, 0x100, value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(client.read(again), 0x100);
    EXPECT_TRUE(c.drives.exists(saved_cre));
    EXPECT_EQ(client.send(ss, 25, ipc_args(0x301, 0, 0, id)), -1) << "not in the initial copy";
    EXPECT_EQ(c.start(ss, id, 2), 0);
    EXPECT_EQ(client.send(ss, 25, ipc_args(0x100, 0, 0, id)), -5) << "inside a transaction";
}

// Which writes and starts other subsessions' transactions refuse, and what a failed operation
// leaves for the commit.
TEST(central_repo_server, transaction_locks_and_failures) {
    cenrep_client c("locks");
    put_repo(c);
    service::session *s1 = c.connect();
    service::session *s2 = c.connect();
    const std::uint32_t a = static_cast<std::uint32_t>(c.open(s1, repo_uid));
    const std::uint32_t b = static_cast<std::uint32_t>(c.open(s2, repo_uid));
    const std::uint32_t b2 = static_cast<std::uint32_t>(c.open(s2, repo_uid));
    std::uint32_t info = 0;

    struct row {
        std::uint32_t first_mode;
        // What the other subsession does: a start of a mode, or a plain set (mode 0).
        std::uint32_t other_start;
        std::int32_t expected;
    };
    const row rows[] = {
        {3, 0, -22}, {3, 1, -22}, {3, 3, -22}, {3, 2, 0},
        {1, 0, -22}, {1, 1, 0}, {1, 3, -22}, {1, 2, 0},
        {2, 0, 0}, {2, 1, 0}, {2, 3, 0},
    };
    for (const row &r : rows) {
        ASSERT_EQ(c.start(s1, a, r.first_mode), 0);
        const std::int32_t got = r.other_start == 0 ? c.set_int(s2, b, 0x101, 2) : c.start(s2, b, r.other_start);
        EXPECT_EQ(got, r.expected) << r.first_mode << " then " << r.other_start;
        EXPECT_EQ(c.client.send(s1, 29, ipc_args(0, 0, 0, a)), 0);
        EXPECT_EQ(c.client.send(s2, 29, ipc_args(0, 0, 0, b)), 0);
    }
    EXPECT_EQ(c.start(s1, a, 4), -6);
    EXPECT_EQ(c.start(s1, a, 2), 0);
    EXPECT_EQ(c.start(s1, a, 2), -6) << "one already open";
    EXPECT_EQ(c.client.send(s1, 29, ipc_args(0, 0, 0, a)), 0);

    // A mode 2 transaction writes beside a mode 1 one.
    ASSERT_EQ(c.start(s1, a, 1), 0);
    ASSERT_EQ(c.start(s2, b, 2), 0);
    EXPECT_EQ(c.set_int(s2, b, 0x101, 9), 0);
    c.client.send(s2, 29, ipc_args(0, 0, 0, b));

    // Mode 1 becomes 3 with its first write that passes the check.
    EXPECT_EQ(c.start(s2, b, 1), 0);
    EXPECT_EQ(c.client.send(s2, 29, ipc_args(0, 0, 0, b)), 0);
    EXPECT_EQ(c.set_int(s1, a, 0x101, 3), 0);
    EXPECT_EQ(c.start(s2, b, 1), -22) << "now exclusive";
    EXPECT_EQ(c.client.send(s1, 29, ipc_args(0, 0, 0, a)), 0);

    // A failed operation is what the commit reports, with its key; a failed transaction locks
    // nobody out.
    ASSERT_EQ(c.start(s1, a, 1), 0);
    EXPECT_EQ(c.set_int(s1, a, 0x102, 1), -6);
    EXPECT_EQ(c.set_int(s1, a, 0x101, 5), -39);
    std::int32_t value = 0;
    EXPECT_EQ(c.get_int(s1, a, 0x101, value), -39);
    EXPECT_EQ(c.start(s2, b, 3), 0);
    EXPECT_EQ(c.client.send(s2, 29, ipc_args(0, 0, 0, b)), 0);
    EXPECT_EQ(c.commit(s1, a, info), -6);
    EXPECT_EQ(info, 0x102u);
    EXPECT_EQ(c.start(s1, a, 1), 0) << "every commit ends the transaction";
    EXPECT_EQ(c.client.send(s1, 29, ipc_args(0, 0, 0, a)), 0);

    // A create of an existing key is recorded the same way.
    ASSERT_EQ(c.start(s1, a, 3), 0);
    EXPECT_EQ(c.create_int(s1, a, 0x100, 1), -11);
    EXPECT_EQ(c.set_int(s1, a, 0x300, 1), -39);
    EXPECT_EQ(c.commit(s1, a, info), -11);
    EXPECT_EQ(info, 0x100u);

    // A commit that changes keys breaks every other transaction; a plain set only mode 2 ones.
    ASSERT_EQ(c.start(s1, a, 2), 0);
    ASSERT_EQ(c.start(s2, b, 2), 0);
    ASSERT_EQ(c.start(s2, b2, 1), 0);
    EXPECT_EQ(c.set_int(s1, a, 0x100, 10), 0);
    EXPECT_EQ(c.commit(s1, a, info), 0);
    EXPECT_EQ(info, 1u);
    EXPECT_EQ(c.set_int(s2, b, 0x101, 1), -39);
    EXPECT_EQ(c.commit(s2, b, info), -22);
    EXPECT_EQ(info, 0xFFFFFFFFu) << "a break records no key";
    EXPECT_EQ(c.commit(s2, b2, info), -22);
    ASSERT_EQ(c.start(s2, b, 2), 0);
    EXPECT_EQ(c.set_int(s1, a, 0x100, 11), 0);
    EXPECT_EQ(c.commit(s2, b, info), -22);

    // Pending values are the subsession's own until the commit.
    ASSERT_EQ(c.start(s1, a, 3), 0);
    EXPECT_EQ(c.set_int(s1, a, 0x100, 12), 0);
    EXPECT_EQ(c.get_int(s1, a, 0x100, value), 0);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(c.get_int(s2, b, 0x100, value), 0);
    EXPECT_EQ(value, 11);
    EXPECT_EQ(c.commit(s1, a, info), 0);
    EXPECT_EQ(c.get_int(s2, b, 0x100, value), 0);
    EXPECT_EQ(value, 12);

    // Without a transaction, and with a key information argument that is not a modifiable one.
    info = 0;
    EXPECT_EQ(c.commit(s1, a, info), -18);
    EXPECT_EQ(info, 0xDEADBEEFu) << "left unwritten";
    ASSERT_EQ(c.start(s1, a, 2), 0);
    const std::uint32_t constant = c.client.buffer8(word_bytes(0), 4);
    EXPECT_EQ(c.client.send(s1, 28, ipc_args(constant, 0, 0, a, desc8_arg(0))), -38);
    EXPECT_EQ(c.start(s1, a, 2), 0) << "the failed commit cleared the transaction";
}

TEST(central_repo_server, commits_save_through_the_temporary_file) {
    test::captured_log log;
    cenrep_client c("commit");
    put_repo(c);
    service::session *ss = c.connect();
    const std::uint32_t id = static_cast<std::uint32_t>(c.open(ss, repo_uid));
    std::uint32_t info = 0;

    // Pending values equal to the stored ones: nothing to save, nobody to tell.
    const std::uint32_t watch = c.post(ss, 20, ipc_args(0x100, 0, 0, id));
    ASSERT_EQ(c.start(ss, id, 3), 0);
    EXPECT_EQ(c.set_int(ss, id, 0x100, 7), 0);
    EXPECT_EQ(c.set_int(ss, id, 0x100, 1), 0);
    EXPECT_EQ(c.commit(ss, id, info), 0);
    EXPECT_EQ(info, 0u);
    EXPECT_FALSE(c.drives.exists(saved_cre));
    EXPECT_EQ(c.client.read(watch), pending);

    ASSERT_EQ(c.start(ss, id, 3), 0);
    EXPECT_EQ(c.set_int(ss, id, 0x100, 7), 0);
    EXPECT_EQ(c.set_int(ss, id, 0x400, 8), 0);
    EXPECT_EQ(c.commit(ss, id, info), 0);
    EXPECT_EQ(info, 2u);
    EXPECT_TRUE(c.drives.exists(saved_cre));
    EXPECT_FALSE(c.drives.exists(saved_cre + ".tmp"));
    EXPECT_EQ(c.client.read(watch), 0x100);

    // A rename that fails (a folder where the file goes) restores the values and broadcasts nothing.
    std::filesystem::remove(c.drives.root / saved_cre);
    std::filesystem::create_directories(c.drives.root / saved_cre);
    const std::uint32_t again = c.post(ss, 20, ipc_args(0x100, 0, 0, id));
    ASSERT_EQ(c.start(ss, id, 3), 0);
    EXPECT_EQ(c.set_int(ss, id, 0x100, 70), 0);
    EXPECT_EQ(c.set_int(ss, id, 0x500, 1), 0);
    EXPECT_EQ(c.commit(ss, id, info), -23);
    EXPECT_EQ(info, 0xFFFFFFFFu);
    std::int32_t value = 0;
    EXPECT_EQ(c.get_int(ss, id, 0x100, value), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(c.get_int(ss, id, 0x500, value), -1);
    EXPECT_EQ(c.client.read(again), pending);
    EXPECT_FALSE(c.drives.exists(saved_cre + ".tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(c.drives.root / saved_cre));
}

TEST(central_repo_server, finds_spill_into_the_find_result) {
    cenrep_client c("find");
    put_repo(c);
    service::session *ss = c.connect();
    const std::uint32_t id = static_cast<std::uint32_t>(c.open(ss, repo_uid));
    auto &client = c.client;

    // The package form: count and keys up to the reply's capacity, the rest kept.
    const auto find = [&](std::int32_t fn, std::uint32_t key, std::uint32_t mask, const std::string &compared,
                          std::uint32_t reply_max, std::uint32_t &reply) {
        const std::uint32_t selection = client.buffer8(package(key, mask), 8);
        const std::uint32_t value = client.buffer8(compared, static_cast<std::uint32_t>(compared.size()));
        reply = client.buffer8("", reply_max);
        return client.send(ss, fn, ipc_args(selection, value, reply, id, desc8_arg(0) | desc8_arg(1) | des8_arg(2)));
    };
    const auto rest = [&](std::uint32_t max) {
        const std::uint32_t out = client.buffer8("", max);
        EXPECT_EQ(client.send(ss, 18, ipc_args(out, 0, 0, id, des8_arg(0))), 0);
        return words(client.contents<char>(out));
    };
    std::uint32_t reply = 0;
    EXPECT_EQ(find(11, 0x100, 0xFFFFFF00, "", 4, reply), 0);
    EXPECT_EQ(words(client.contents<char>(reply)), (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(rest(64), (std::vector<std::uint32_t>{0x100, 0x101, 0x102, 0x103}));
    EXPECT_EQ(rest(8), (std::vector<std::uint32_t>{0x100, 0x101})) << "asked again, the same keys";
    EXPECT_EQ(find(11, 0x100, 0xFFFFFF00, "", 12, reply), 0);
    EXPECT_EQ(words(client.contents<char>(reply)), (std::vector<std::uint32_t>{4, 0x100, 0x101}));
    EXPECT_EQ(rest(64), (std::vector<std::uint32_t>{0x102, 0x103}));
    EXPECT_EQ(find(11, 0x700, 0xFFFFFF00, "", 12, reply), -1);
    EXPECT_EQ(words(client.contents<char>(reply)), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(rest(64), (std::vector<std::uint32_t>{}));

    // Value filters select their own type only.
    const std::uint32_t selection = client.buffer8(package(0, 0), 8);
    const auto find_int = [&](std::int32_t fn, std::int32_t compared) {
        reply = client.buffer8("", 64);
        client.send(ss, fn, ipc_args(selection, static_cast<std::uint32_t>(compared), reply, id,
            desc8_arg(0) | des8_arg(2)));
        return words(client.contents<char>(reply));
    };
    EXPECT_EQ(find_int(12, 1), (std::vector<std::uint32_t>{2, 0x100, 0x200}));
    EXPECT_EQ(find_int(15, 1), (std::vector<std::uint32_t>{1, 0x101}));
    EXPECT_EQ(find(13, 0, 0, real_bytes(1.5), 64, reply), 0);
    EXPECT_EQ(words(client.contents<char>(reply)), (std::vector<std::uint32_t>{1, 0x102}));
    EXPECT_EQ(find(16, 0, 0, real_bytes(1.5), 64, reply), -1);
    EXPECT_EQ(find(14, 0, 0, "abcdef", 64, reply), 0);
    EXPECT_EQ(words(client.contents<char>(reply)), (std::vector<std::uint32_t>{1, 0x103}));
    EXPECT_EQ(find(17, 0, 0, "abcdef", 64, reply), -1) << "integers and reals never match a string filter";
    EXPECT_EQ(find(13, 0, 0, "1234", 64, reply), -6) << "a real package of 4 bytes";

    // The plain layout, pending keys after the stored ones, and replies that cannot be used.
    ASSERT_EQ(c.start(ss, id, 3), 0);
    ASSERT_EQ(c.create_int(ss, id, 0x050, 1), 0);
    ASSERT_EQ(c.set_int(ss, id, 0x100, 5), 0);
    EXPECT_EQ(find(11, 0, 0, "", 64, reply), 0);
    EXPECT_EQ(words(client.contents<char>(reply)), (std::vector<std::uint32_t>{6, 0x101, 0x102, 0x103, 0x200, 0x050, 0x100}));
    EXPECT_EQ(find(11, 0, 0, "", 0, reply), -6) << "no room";
    const std::uint32_t constant_reply = client.buffer8("", 64);
    const std::uint32_t sel = client.buffer8(package(0, 0), 8);
    EXPECT_EQ(client.send(ss, 11, ipc_args(sel, 0, constant_reply, id, desc8_arg(0) | desc8_arg(2))), -6);
    const std::uint32_t short_sel = client.buffer8("abc", 3);
    EXPECT_EQ(client.send(ss, 11, ipc_args(short_sel, 0, reply, id, desc8_arg(0) | des8_arg(2))), -6);
}

TEST(central_repo_server, notifications_across_subsessions) {
    cenrep_client c("notify");
    put_repo(c);
    service::session *s1 = c.connect();
    service::session *s2 = c.connect();
    const std::uint32_t a = static_cast<std::uint32_t>(c.open(s1, repo_uid));
    const std::uint32_t a2 = static_cast<std::uint32_t>(c.open(s1, repo_uid));
    const std::uint32_t b = static_cast<std::uint32_t>(c.open(s2, repo_uid));
    auto &client = c.client;

    const auto group = [&](service::session *ss, std::uint32_t id) {
        return c.post(ss, 23, ipc_args(0x100, 0xFFFFFF00, 0, id));
    };
    std::vector<std::uint32_t> watches = {group(s1, a), group(s1, a2), group(s2, b)};
    EXPECT_EQ(c.set_int(s2, b, 0x200, 2), 0);
    for (const std::uint32_t w : watches) {
        EXPECT_EQ(client.read(w), pending) << "0x200 is outside the group";
    }
    EXPECT_EQ(c.set_int(s2, b, 0x1FF, 2), 0);
    for (const std::uint32_t w : watches) {
        EXPECT_EQ(client.read(w), 0x1FF) << "every attached subsession, the changing one too";
    }
    EXPECT_EQ(c.set_int(s2, b, 0x1FF, 3), 0) << "a completed request fires once";

    // One key: a second request is refused, a check finds it; a single-key cancel leaves groups.
    const std::uint32_t one = c.post(s1, 20, ipc_args(0x101, 0, 0, a));
    const std::uint32_t twice = c.post(s1, 20, ipc_args(0x101, 0, 0, a));
    EXPECT_EQ(client.read(twice), -11);
    EXPECT_EQ(client.read(one), pending);
    EXPECT_EQ(client.send(s1, 19, ipc_args(0x101, 0, 0, a)), -11);
    EXPECT_EQ(client.send(s1, 19, ipc_args(0x102, 0, 0, a)), 0);
    const std::uint32_t covering = group(s1, a);
    EXPECT_EQ(client.send(s1, 21, ipc_args(0x101, 0, 0, a)), 0);
    EXPECT_EQ(client.read(one), -3);
    EXPECT_EQ(client.send(s1, 21, ipc_args(0x105, 0, 0, a)), 0);
    EXPECT_EQ(client.read(covering), pending);
    const std::uint32_t key_mask = client.buffer8(package(0x100, 0xFFFFFF00), 8);
    EXPECT_EQ(client.send(s1, 24, ipc_args(key_mask, 0, 0, a, desc8_arg(0))), 0);
    EXPECT_EQ(client.read(covering), -3);

    // Cancel all, and closing a subsession drops its requests uncompleted.
    const std::uint32_t x = c.post(s1, 20, ipc_args(0x100, 0, 0, a));
    const std::uint32_t y = group(s1, a);
    EXPECT_EQ(client.send(s1, 22, ipc_args(0, 0, 0, a)), 0);
    EXPECT_EQ(client.read(x), -3);
    EXPECT_EQ(client.read(y), -3);
    const std::uint32_t dropped = c.post(s1, 20, ipc_args(0x100, 0, 0, a2));
    EXPECT_EQ(c.close(s1, a2), 0);
    EXPECT_EQ(c.set_int(s2, b, 0x100, 9), 0);
    EXPECT_EQ(client.read(dropped), pending);
}

// A session waiting on ever new keys: its requests over all its subsessions stop at the limit
// with -4 (a duplicate is still -11), another session is not counted with it, and a cancel or a
// closed subsession makes room again. Open subsessions are bounded per session too.
TEST(central_repo_server, a_session_holds_a_bounded_number_of_notifications_and_subsessions) {
    cenrep_client c("notify-flood");
    put_repo(c);
    service::session *s1 = c.connect();
    service::session *s2 = c.connect();
    const std::uint32_t a = static_cast<std::uint32_t>(c.open(s1, repo_uid));
    const std::uint32_t a2 = static_cast<std::uint32_t>(c.open(s1, repo_uid));
    const std::uint32_t b = static_cast<std::uint32_t>(c.open(s2, repo_uid));
    // Every request shares one status word: only the answer to the last one is read.
    const std::uint32_t status = c.client.alloc(8);
    const auto wait_on = [&](service::session *ss, std::uint32_t id, std::uint32_t key) {
        const std::uint32_t waiting[2] = {0x80000001u, 2};
        c.client.pr->get_memory().write(status, waiting, 8);
        EXPECT_EQ(ss->send_receive_sync(20, ipc_args(key, 0, 0, id), status), 0);
        c.server->process_accepted_msg();
        return c.client.read(status);
    };
    const std::uint32_t limit = service::central_repo_max_notify_requests;
    for (std::uint32_t key = 0; key < limit; key++) {
        ASSERT_EQ(wait_on(s1, key % 2 ? a2 : a, 0x10000 + key), pending) << key;
    }
    EXPECT_EQ(wait_on(s1, a, 0x10000), -11) << "a duplicate is found before the limit";
    EXPECT_EQ(wait_on(s1, a2, 0x5), -4);
    EXPECT_EQ(wait_on(s2, b, 0x5), pending) << "another session has its own allowance";
    EXPECT_EQ(c.client.send(s1, 21, ipc_args(0x10000, 0, 0, a)), 0);
    EXPECT_EQ(wait_on(s1, a2, 0x5), pending) << "the cancel made room";
    EXPECT_EQ(wait_on(s1, a2, 0x6), -4);
    EXPECT_EQ(c.close(s1, a), 0);
    EXPECT_EQ(wait_on(s1, a2, 0x6), pending) << "the closed subsession's requests are gone";

    // Without a persists folder the closes at the end save nothing, quickly.
    cenrep_client opener("open-flood");
    opener.drives.put("z/rm-kit/private/10202be9/1000.txt", test::cenrep_text("0x100 int 1\n"));
    service::session *ss = opener.connect();
    std::size_t opened = 0;
    const std::uint32_t mark = opener.client.used;
    // Each open's status and id words are taken again.
    while ((opener.client.used = mark, opener.open(ss, repo_uid)) > 0) {
        opened++;
        ASSERT_LE(opened, service::central_repo_max_subsessions);
    }
    EXPECT_EQ(opened, service::central_repo_max_subsessions);
    EXPECT_EQ(opener.open(ss, repo_uid), -4);
}

// The first kernel's messages carry no argument types: a reply and a key information argument
// are taken for what their descriptors are.
TEST(central_repo_server, first_kernel_finds_and_commits) {
    cenrep_client c("eka1", epoc6);
    put_repo(c);
    service::session *ss = c.connect();
    const std::int32_t opened = c.open(ss, repo_uid);
    ASSERT_EQ(opened, 1);
    const std::uint32_t id = 1;
    auto &client = c.client;
    constexpr std::int32_t untyped = -1;

    const std::uint32_t selection = client.buffer8(package(0x100, 0xFFFFFF00), 8);
    const std::uint32_t reply = client.buffer8("", 12);
    EXPECT_EQ(client.send(ss, 11, ipc_args(selection, 0, reply, id, untyped)), 0);
    EXPECT_EQ(words(client.contents<char>(reply)), (std::vector<std::uint32_t>{4, 0x100, 0x101}));

    EXPECT_EQ(client.send(ss, 27, ipc_args(3, 0, 0, id, untyped)), 0);
    EXPECT_EQ(client.send(ss, 6, ipc_args(0x100, 5, 0, id, untyped)), 0);
    const std::uint32_t info = client.buffer8(word_bytes(0), 4);
    EXPECT_EQ(client.send(ss, 28, ipc_args(info, 0, 0, id, untyped)), 0);
    EXPECT_EQ(word_at(client.contents<char>(info)), 1u);
    std::int32_t value = 0;
    EXPECT_EQ(c.get_int(ss, id, 0x100, value), 0);
    EXPECT_EQ(value, 5);
}
