// The OOM app UI server and the app UI server over real sessions: the layout package of a
// configured window server against an independent model of its layout, the renumbering of
// both servers for each OS version, the flag, blank and parameter requests, the debug
// preferences, and the OOM sessions the app UI sessions keep.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/session.h"
#include "services/ui/cap/oom_app.h"
#include "services/ui/eikappui/eikappui_server.h"
#include "support/captured_log.h"
#include "support/command_output.h"
#include "support/ipc_client.h"
#include "support/wsini_machine.h"

using namespace ulmaro;
using test::des8_arg;
using test::ipc_args;

namespace {

constexpr std::int32_t error_argument = -6;
constexpr std::int32_t error_abort = -39;

// Two modes, the first named "abc", the second landscape at 90 degrees; three hardware states.
const char *const two_mode_wsini =
    "[SCREEN0]\n"
    "SCR_WIDTH1 240\nSCR_HEIGHT1 320\nS60_SCR_STYLE_NAME1 abc\n"
    "SCR_WIDTH2 320\nSCR_HEIGHT2 240\nSCR_ROTATION2 90\n"
    "S60_HWSTATE_SCREENMODE0 1\nS60_HWSTATE_ALT_SCREENMODE0 2\n"
    "S60_HWSTATE_SCREENMODE1 1\nS60_HWSTATE_ALT_SCREENMODE1 1\n"
    "S60_HWSTATE_SCREENMODE2 2\nS60_HWSTATE_ALT_SCREENMODE2 1\n";

// Gives 0 when the bytes are too short, which looks like a real zero. Tests that expect 0
// therefore check the length first.
std::uint32_t word_at(const std::string &bytes, std::size_t at) {
    std::uint32_t value = 0;
    if (bytes.size() >= at + 4) {
        std::memcpy(&value, bytes.data() + at, 4);
    }
    return value;
}

// Two lower-case digits per byte, so 0x0A becomes "0a": the form in which the package is compared
// with the model's printed output.
std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
        out += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// The OOM app UI server and the app UI server on a plain kernel without a window server.
struct ui_client {
    explicit ui_client(epocver version = epoc94)
        : client(version) {
        oom = client.machine.kern->create<service::oom_ui_app_server>(nullptr);
        appui = client.machine.kern->create<service::eikappui_server>(nullptr);
    }

    // EKA1 clients send their version in a descriptor.
    service::session *connect(service::server *to) {
        service::session *ss = client.machine.kern->create<service::session>(to, 8);
        // Up to epoc81a the version goes as a descriptor in the second argument; later versions
        // take a plain integer in the first.
        const kernel::ipc_arg version = client.machine.kern->get_epoc_version() <= epoc81a
                                            ? ipc_args(0, client.buffer8(std::string("\1\0\0\0", 4), 4))
                                            : ipc_args(1);
        EXPECT_EQ(client.send(ss, service::connect_function, version), 0);
        return ss;
    }
    // Sessions are looked up by the kernel session's id. After a disconnect the lookup gives null,
    // and the tests use that to see that a session is gone.
    service::oom_ui_app_session *oom_session(service::session *ss) {
        return static_cast<service::oom_ui_app_session *>(oom->find_session(ss->unique_id()));
    }
    // The OOM session an app UI session keeps.
    service::oom_ui_app_session *kept(service::session *ss) {
        // Null when the app UI server has no session for this id, so callers check before they
        // read the blank count.
        auto *own = static_cast<service::eikappui_session *>(appui->find_session(ss->unique_id()));
        return own ? own->get_oom_session() : nullptr;
    }

    test::ipc_client client;
    service::oom_ui_app_server *oom = nullptr;
    service::eikappui_server *appui = nullptr;
};

// The same request number means different functions on different versions, so each row sends one
// number and tells from the blank count and the logged number which function ran.
TEST(oom_ui_app_server, renumbers_by_version_and_writes_the_number_back) {
    struct row {
        epocver version;
        std::int32_t function;
        std::int32_t blank_count;
        // The hex of the unimplemented-opcode line, or empty when none is logged.
        const char *logged;
    };
    // On epoc93fp1 the numbers in these rows are raised by one: 70 blanks as 71 does on epoc94,
    // and 75 is logged as 0x4C, which is 76. On epoc94 they stay as sent, so 75 is logged as 0x4B.
    // On epoc91, 68 is logged as 0x45, which is 69.
    const row rows[] = {
        {epoc93fp1, 70, 1, ""},
        {epoc93fp1, 71, -1, ""},
        {epoc94, 70, 0, "0x46"},
        {epoc94, 71, 1, ""},
        {epoc94, 72, -1, ""},
        {epoc93fp1, 75, 0, "0x4C"},
        {epoc94, 75, 0, "0x4B"},
        {epoc93fp1, 83, 0, ""},
        {epoc94, 84, 0, ""},
        {epoc94, 83, 0, "0x53"},
        {epoc91, 67, 0, ""},
        {epoc91, 68, 0, "0x45"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "version " << r.version << " function " << r.function);
        ui_client ui(r.version);
        service::session *ss = ui.connect(ui.oom);
        // Passed in every row, so functions that write a result have room for it; the others are
        // sent the same arguments.
        const std::uint32_t out = ui.client.buffer8("", 64);
        // Starts capturing after the connect, so the counts below cover this one request.
        test::captured_log log;
        // An unimplemented function also completes with 0, so the status cannot tell the rows
        // apart.
        EXPECT_EQ(ui.client.send(ss, r.function, ipc_args(out, 0, 0, 0, des8_arg(0))), 0);
        // An unblank with no blank before it takes the count to -1 rather than stopping at 0.
        EXPECT_EQ(ui.oom_session(ss)->get_blank_count(), r.blank_count);
        // The comma ends the number, so "0x46," cannot match a longer number that merely begins
        // with 0x46.
        const std::string line = std::string("Unimplemented opcode for OOM AKNCAP server: ") + r.logged + ",";
        // Counts the lines whatever their number is, so a line with the wrong number fails here
        // even in rows that expect none.
        EXPECT_EQ(log.count("Unimplemented opcode for OOM AKNCAP server"), *r.logged ? 1 : 0);
        if (*r.logged) {
            EXPECT_EQ(log.count(line), 1) << log.text();
        }
    }
}

// The unblank leaves the count at -1. The blank that follows raises it to 0 and returns -39: the
// two cancel out and nothing is blanked.
TEST(oom_ui_app_server, an_unblank_before_a_blank_aborts_the_blank) {
    ui_client ui;
    service::session *ss = ui.connect(ui.oom);
    test::captured_log log;
    EXPECT_EQ(ui.client.send(ss, 72), 0);
    EXPECT_EQ(ui.client.send(ss, 71), error_abort);
    EXPECT_EQ(ui.oom_session(ss)->get_blank_count(), 0);
    EXPECT_EQ(log.count("App session has blank count negative before called blank screen"), 1);
    // The count at 0 again: the next blank goes through.
    EXPECT_EQ(ui.client.send(ss, 71), 0);
    EXPECT_EQ(ui.oom_session(ss)->get_blank_count(), 1);
}

// Connecting again on the same kernel session succeeds but must not replace the server's session,
// as the blank count held there would be lost.
TEST(oom_ui_app_server, a_second_connect_keeps_the_first_session) {
    ui_client ui;
    service::session *ss = ui.connect(ui.oom);
    EXPECT_EQ(ui.client.send(ss, 71), 0);
    EXPECT_EQ(ui.client.send(ss, service::connect_function, ipc_args(1)), 0);
    EXPECT_EQ(ui.oom->session_count(), 1u);
    EXPECT_EQ(ui.oom_session(ss)->get_blank_count(), 1);
}

// Function 63 stores the argument as a yes or no and 64 reads it back, so 5 and -1 both come back
// as 1.
TEST(oom_ui_app_server, the_ui_flag_reads_back_as_a_word) {
    ui_client ui;
    service::session *ss = ui.connect(ui.oom);
    const std::int32_t values[] = {5, 0, -1};
    for (const std::int32_t value : values) {
        EXPECT_EQ(ui.client.send(ss, 63, ipc_args(static_cast<std::uint32_t>(value))), 0);
        const std::uint32_t out = ui.client.buffer8("", 4);
        EXPECT_EQ(ui.client.send(ss, 64, ipc_args(out, 0, 0, 0, des8_arg(0))), 0);
        EXPECT_EQ(word_at(ui.client.contents<char>(out), 0), value != 0 ? 1u : 0u) << value;
    }
}

TEST(oom_ui_app_server, application_parameters_come_packed_or_as_integers_on_epoc91) {
    {
        ui_client ui(epoc91);
        service::session *ss = ui.connect(ui.oom);
        // Four plain integers: window group, application flags, status pane layout and status pane
        // flags. There is no room for a screen mode, so the record holds -1.
        EXPECT_EQ(ui.client.send(ss, 59, ipc_args(0x42, 0x0C, 7, 9)), 0);
        const auto &records = ui.oom->get_app_params_store()->records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].window_group_id, 0x42);
        EXPECT_EQ(records[0].status_pane_layout, 7);
        EXPECT_EQ(records[0].status_pane_flags, 9);
        EXPECT_EQ(records[0].screen_mode, -1);
        // Bits 2 (always), 4 and 5 (orientation and landscape from application flags 0x0C).
        EXPECT_EQ(records[0].flags, 0x34);
    }
    ui_client ui(epoc94);
    service::session *ss = ui.connect(ui.oom);
    // The integers accepted on epoc91 are refused here, where argument 0 must be a descriptor of
    // the packed structure.
    EXPECT_EQ(ui.client.send(ss, 59, ipc_args(0x42, 0x0C, 7, 9)), error_argument);
    // Every word is nonzero, so a value left over from this full structure would show in the
    // checks that follow the short one.
    const std::int32_t packed[5] = {0x43, 0x03, 1, 2, 5};
    const std::uint32_t d = ui.client.buffer8(std::string(reinterpret_cast<const char *>(packed), 20), 20);
    EXPECT_EQ(ui.client.send(ss, 59, ipc_args(d, 0, 0, 0, des8_arg(0))), 0);
    // A short structure is read as far as it goes, the rest zero.
    const std::uint32_t cut = ui.client.buffer8(std::string(reinterpret_cast<const char *>(packed), 8), 8);
    test::captured_log log;
    EXPECT_EQ(ui.client.send(ss, 59, ipc_args(cut, 0, 0, 0, des8_arg(0))), 0);
    EXPECT_EQ(log.count("Getting packed struct with mismatch size (8 vs 20)"), 1);
    const auto &records = ui.oom->get_app_params_store()->records();
    // Both structures name window group 0x43, so the second one updates the record of the first
    // instead of adding another.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].window_group_id, 0x43);
    EXPECT_EQ(records[0].status_pane_layout, 0);
    // Zero, not the -1 of the integer form: the field belongs to the structure and lies in the
    // part that was cut off.
    EXPECT_EQ(records[0].screen_mode, 0);
    // Bits 0 and 3 from application flags 0x03, and bit 2.
    EXPECT_EQ(records[0].flags, 0x0D);
}

// A client naming ever new window groups: records up to the limit, then -4 for a new id while a
// known id is still updated in place.
TEST(oom_ui_app_server, application_parameters_of_new_window_groups_are_bounded) {
    ui_client ui(epoc91);
    service::session *ss = ui.connect(ui.oom);
    const std::size_t limit = service::akncap_app_params_store::max_records;
    const std::uint32_t mark = ui.client.used;
    for (std::size_t id = 1; id <= limit; id++) {
        // Each request's status word is taken again.
        ui.client.used = mark;
        ASSERT_EQ(ui.client.send(ss, 59, ipc_args(static_cast<std::uint32_t>(id), 0, 1, 2)), 0) << id;
    }
    // The store is full, so a new id is refused instead of pushing out an older record.
    EXPECT_EQ(ui.client.send(ss, 59, ipc_args(static_cast<std::uint32_t>(limit + 1), 0, 1, 2)), -4);
    // Window group 7 was stored in the loop with layout 1; the value 5 read back below shows that
    // the update went into the existing record.
    EXPECT_EQ(ui.client.send(ss, 59, ipc_args(7, 0, 5, 6)), 0);
    service::akncap_app_params_store &store = *ui.oom->get_app_params_store();
    EXPECT_EQ(store.records().size(), limit);
    ASSERT_NE(store.find(7, false), nullptr);
    EXPECT_EQ(store.find(7, false)->status_pane_layout, 5);
    // The refused id must leave no trace, not even an empty record.
    EXPECT_EQ(store.find(static_cast<std::int32_t>(limit + 1), false), nullptr);
}

// The flag is kept in two places, the window server and the state publisher, and one request must
// change both. The argument works in reverse: 3 clears the flag and 0 sets it.
TEST(oom_ui_app_server, the_window_server_flag_is_set_by_zero_and_cleared_otherwise) {
    test::window_server_machine m;
    auto *oom = m.machine.kern->create<service::oom_ui_app_server>(nullptr);
    service::session *ss = m.machine.kern->create<service::session>(oom, 8);
    EXPECT_EQ(m.send(ss, service::connect_function, ipc_args(1)), 0);
    EXPECT_EQ(m.send(ss, 74, ipc_args(3)), 0);
    EXPECT_EQ(m.server->ui_server_flag, 0);
    EXPECT_FALSE(oom->get_state_publisher()->get_wserv_flag());
    EXPECT_EQ(m.send(ss, 74, ipc_args(0)), 0);
    EXPECT_EQ(m.server->ui_server_flag, 1);
    EXPECT_TRUE(oom->get_state_publisher()->get_wserv_flag());
}

// `twips` goes to the model alone, as the value it should calculate with for that version, and
// `short_records` selects the 28-byte mode record over the 36-byte one.
struct layout_case {
    epocver version;
    std::uint32_t twips;
    bool short_records;
};

class layout_package : public testing::TestWithParam<layout_case> {};

// Compares the whole package byte for byte with the output of a separate Python model, then checks
// the header words directly, so that an error shared by both would still show there.
TEST_P(layout_package, matches_the_model_of_the_layout) {
    const layout_case c = GetParam();
    test::configured_machine config(two_mode_wsini, c.version);
    test::window_server_machine &m = *config.m;
    auto *oom = m.machine.kern->create<service::oom_ui_app_server>(nullptr);
    service::session *ss = m.machine.kern->create<service::session>(oom, 8);
    EXPECT_EQ(m.send(ss, service::connect_function, ipc_args(1)), 0);

    // Function 66 reports the size a client needs before it fetches the data with 67, so the two
    // must agree.
    const std::uint32_t size_out = m.descriptor("", 4);
    EXPECT_EQ(m.send(ss, 66, ipc_args(size_out, 0, 0, 0, des8_arg(0))), 0);
    // Larger than either form of the package: 16 + 2 * 36 + 3 * 16 = 136 bytes with long records
    // and 120 with short ones.
    const std::uint32_t data_out = m.descriptor("", 512);
    EXPECT_EQ(m.send(ss, 67, ipc_args(data_out, 0, 0, 0, des8_arg(0))), 0);
    const std::string package = m.descriptor_contents(data_out);
    EXPECT_EQ(word_at(m.descriptor_contents(size_out), 0), package.size());

    // The arguments repeat the window server configuration by hand: number, width, height,
    // rotation and name of each mode, then each state with its mode and alternative mode. A change
    // to the configuration has to be made here too. The second mode has no name, so its argument
    // ends in a comma.
    const std::string model = test::command_output(std::string("python3 ") + ULMARO_SOURCE_DIR +
        "/tests/services/ui/layout_package.py --mode 1,240,320,0,abc --mode 2,320,240,90, --state 0,1,2 "
        "--state 1,1,1 --state 2,2,1 --twips " + std::to_string(c.twips) + (c.short_records ? " --short" : ""));
    // The model prints a newline after the digits, which is added here to match.
    EXPECT_EQ(hex(package) + "\n", model);
    const std::uint32_t record = c.short_records ? 28 : 36;
    ASSERT_EQ(package.size(), 16 + 2 * record + 3 * 16);
    // The header is four words: the number of modes and the offset of their records, then the
    // number of hardware states and the offset of theirs.
    EXPECT_EQ(word_at(package, 0), 2u);
    EXPECT_EQ(word_at(package, 4), 16u);
    EXPECT_EQ(word_at(package, 8), 3u);
    // The states follow straight after the mode records: at 16 + 72 = 88 with long records, at 16
    // + 56 = 72 with short ones.
    EXPECT_EQ(word_at(package, 12), 16 + 2 * record);
    // A short record ends at byte 28, so the word at that offset belongs to the mode in the long
    // form alone.
    if (!c.short_records) {
        EXPECT_EQ(word_at(package, 16 + 28), 1677554u);
    }
}

// Test names are built from the version number and must be unique within the suite, so a second
// case for the same version would need another name.
INSTANTIATE_TEST_SUITE_P(versions, layout_package,
    testing::Values(layout_case{epoc94, 9, false}, layout_case{epoc91, 9, true}, layout_case{epoc95, 8, false}),
    [](const testing::TestParamInfo<layout_case> &info) { return "epocver_" + std::to_string(info.param.version); });

TEST(layout_package_without_focus, is_empty) {
    ui_client ui;
    service::session *ss = ui.connect(ui.oom);
    const std::uint32_t out = ui.client.buffer8("", 64);
    EXPECT_EQ(ui.client.send(ss, 67, ipc_args(out, 0, 0, 0, des8_arg(0))), 0);
    const std::string package = ui.client.contents<char>(out);
    // Checked before the words are read, because `word_at` would give the expected zeros for a
    // package that is too short.
    ASSERT_EQ(package.size(), 16u);
    EXPECT_EQ(word_at(package, 0), 0u);
    // With no modes and no states both offsets point just past the 16-byte header, so a reader
    // finds two empty lists and no invalid offset.
    EXPECT_EQ(word_at(package, 4), 16u);
    EXPECT_EQ(word_at(package, 8), 0u);
    EXPECT_EQ(word_at(package, 12), 16u);
}

// A name holds flags, UID and caption, separated by zero characters. The parser decides from the
// UID and the number of fields whether the group is listed at all.
TEST(oom_ui_app_server, window_group_names_give_flags_uid_and_caption) {
    struct row {
        std::u16string name;
        bool listed;
        std::uint32_t uid;
        std::uint32_t flags;
    };
    using namespace std::string_literals;
    // Flags are hex and cut to 16 bits, so "-1" gives 0xFFFF, while unreadable flags count as 0
    // and do not hide the group. A UID that is zero or unreadable does, and so does a missing
    // caption field. The literals are split after each \0, since "\010" would be read as one octal
    // character, and the s suffix keeps the zeros in the string.
    const row rows[] = {
        {u"1f\0" u"2000ABCD\0" u"Game"s, true, 0x2000ABCD, 0x1F},
        {u"-1\0" u"10\0" u"x"s, true, 0x10, 0xFFFF},
        {u"zz\0" u"10\0" u"x"s, true, 0x10, 0},
        {u"1\0" u"0\0" u"x"s, false, 0, 0},
        {u"1\0" u"g\0" u"x"s, false, 0, 0},
        {u"1\0" u"10"s, false, 0, 0},
    };
    for (const row &r : rows) {
        service::akncap_window_group_entry entry;
        EXPECT_EQ(service::oom_ui_app_server::parse_window_group_name(r.name, entry), r.listed);
        // For a name that is not listed the contents of the entry are left unchecked, so callers
        // should go by the return value.
        if (r.listed) {
            EXPECT_EQ(entry.uid, r.uid);
            EXPECT_EQ(entry.flags, r.flags);
        }
    }
}

// Clients find the server by this name, so the exact boundary matters: the exclamation mark is
// there from epoc81b on and absent on epoc81a.
TEST(eikappui_server, is_named_by_version) {
    EXPECT_EQ(ui_client(epoc94).appui->name(), "!EikAppUiServer");
    EXPECT_EQ(ui_client(epoc81b).appui->name(), "!EikAppUiServer");
    EXPECT_EQ(ui_client(epoc81a).appui->name(), "EikAppUiServer");
}

TEST(eikappui_server, forwards_above_12_and_lowers_up_to_epocver_7) {
    struct row {
        epocver version;
        std::int32_t function;
        std::int32_t blank_count;
        // The unimplemented line of either server, or empty.
        const char *logged;
    };
    // A forwarded number is raised by 46, so 24 arrives at the OOM server as 70 and is logged as
    // 0x46. That server then applies its own renumbering: on epoc93fp1, 26 becomes 72 and then 73,
    // logged as 0x49. On epoc6 the app UI numbers are lowered by 4 first, so 9 blanks like 5 and
    // 12 is logged as 0x8.
    const row rows[] = {
        {epoc94, 5, 1, ""},
        {epoc94, 6, -1, ""},
        {epoc94, 9, 0, "Unimplemented app ui session opcode 0x9"},
        {epoc94, 11, 0, "Unimplemented app ui session opcode 0xB"},
        {epoc6, 9, 1, ""},
        {epoc6, 10, -1, ""},
        {epoc6, 11, 0, "Unimplemented app ui session opcode 0x7"},
        {epoc6, 12, 0, "Unimplemented app ui session opcode 0x8"},
        {epoc94, 15, 0, ""},
        {epoc94, 24, 0, "Unimplemented opcode for OOM AKNCAP server: 0x46,"},
        {epoc94, 25, 1, ""},
        {epoc94, 26, -1, ""},
        {epoc94, 27, 0, "Unimplemented opcode for OOM AKNCAP server: 0x49,"},
        {epoc94, 28, 0, ""},
        {epoc94, 37, 0, "Unimplemented opcode for OOM AKNCAP server: 0x53,"},
        {epoc94, 38, 0, ""},
        {epoc93fp1, 24, 1, ""},
        {epoc93fp1, 25, -1, ""},
        {epoc93fp1, 26, 0, "Unimplemented opcode for OOM AKNCAP server: 0x49,"},
        {epoc93fp1, 27, 0, ""},
        {epoc93fp1, 28, 0, "Unimplemented opcode for OOM AKNCAP server: 0x4B,"},
        {epoc93fp1, 37, 0, ""},
        {epoc93fp1, 38, 0, "Unimplemented opcode for OOM AKNCAP server: 0x55,"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "version " << r.version << " function " << r.function);
        ui_client ui(r.version);
        service::session *ss = ui.connect(ui.appui);
        test::captured_log log;
        // Completes with 0 in every row, implemented or not, so the blank count and the log decide
        // which function was reached.
        EXPECT_EQ(ui.client.send(ss, r.function), 0);
        ASSERT_NE(ui.kept(ss), nullptr);
        EXPECT_EQ(ui.kept(ss)->get_blank_count(), r.blank_count);
        // Counts lines from both servers, which shows that a request is reported by one of them
        // and not by each in turn.
        EXPECT_EQ(log.count("Unimplemented"), *r.logged ? 1 : 0) << log.text();
        if (*r.logged) {
            EXPECT_EQ(log.count(r.logged), 1) << log.text();
        }
    }
}

// Requests sent to the app UI server must change the state that the OOM server itself holds, not a
// copy in the app UI session.
TEST(eikappui_server, forwarded_requests_reach_the_oom_server_state) {
    ui_client ui;
    service::session *ss = ui.connect(ui.appui);
    // 17 + 46 = 63, the OOM server's function for setting the UI flag.
    EXPECT_EQ(ui.client.send(ss, 17, ipc_args(1)), 0);
    EXPECT_TRUE(ui.oom->get_ui_flag_value());
    // Set application parameters takes integer arguments through the app UI server.
    EXPECT_EQ(ui.client.send(ss, 13, ipc_args(0x51, 0x04, 0, 0)), 0);
    ASSERT_EQ(ui.oom->get_app_params_store()->records().size(), 1u);
    EXPECT_EQ(ui.oom->get_app_params_store()->records()[0].window_group_id, 0x51);
    // Blanking twice through the OOM number, unblanking once through the app UI's own.
    EXPECT_EQ(ui.client.send(ss, 25), 0);
    // Function 25 reaches the OOM server as 71 and raises the count to 1. The app UI's own 6
    // brings it back to 0, so both routes work on the same count.
    EXPECT_EQ(ui.client.send(ss, 6), 0);
    EXPECT_EQ(ui.kept(ss)->get_blank_count(), 0);
}

// With a size of 2 the call returns 3, the number of bytes needed, and writes nothing. Sizes 0 and
// 16 both succeed, so a size of 0 is not treated as too small.
TEST(eikappui_server, debug_preferences_need_three_bytes) {
    ui_client ui;
    service::session *ss = ui.connect(ui.appui);
    for (const std::uint32_t size : {2u, 0u, 16u}) {
        // Filled with 0x7F so that an untouched buffer can be told from one that was written,
        // whose contents shrink to three zero bytes.
        const std::uint32_t out = ui.client.buffer8("\x7F\x7F\x7F\x7F", 16);
        const std::int32_t status = ui.client.send(ss, 10, ipc_args(size, out, 0, 0, des8_arg(1)));
        if (size == 2) {
            EXPECT_EQ(status, 3);
            EXPECT_EQ(ui.client.contents<char>(out), "\x7F\x7F\x7F\x7F");
        } else {
            EXPECT_EQ(status, 0) << size;
            EXPECT_EQ(ui.client.contents<char>(out), std::string(3, '\0')) << size;
        }
    }
}

TEST(eikappui_server, its_sessions_keep_one_oom_session_each_until_disconnect) {
    ui_client ui;
    service::session *first = ui.connect(ui.appui);
    service::session *second = ui.connect(ui.appui);
    EXPECT_EQ(ui.oom->session_count(), 2u);
    // The kept session is the one the OOM server finds under the app UI client's own kernel
    // session id, so there is one object and not two.
    EXPECT_EQ(ui.kept(first), ui.oom_session(first));
    // A second connect on the same kernel session makes nothing and leaves the OOM session.
    EXPECT_EQ(ui.client.send(first, service::connect_function, ipc_args(1)), 0);
    EXPECT_EQ(ui.oom->session_count(), 2u);
    // Confirms that the repeated connect left the session in place before its blank count is read
    // through the same lookup.
    ASSERT_NE(ui.oom_session(first), nullptr);
    EXPECT_EQ(ui.client.send(first, 25), 0);
    EXPECT_EQ(ui.oom_session(first)->get_blank_count(), 1);

    EXPECT_EQ(ui.client.send(first, kernel::disconnect_function), 0);
    // Disconnecting the first client removes its OOM session and no other; the second client's
    // stays until that client disconnects as well.
    EXPECT_EQ(ui.oom->session_count(), 1u);
    EXPECT_EQ(ui.oom_session(first), nullptr);
    EXPECT_EQ(ui.client.send(second, kernel::disconnect_function), 0);
    EXPECT_EQ(ui.oom->session_count(), 0u);
}

} // namespace
