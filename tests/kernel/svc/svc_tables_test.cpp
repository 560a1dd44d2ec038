// The executive-call tables: every table equals what the numbering rules
// derive from the newest table of its kernel flavour (svc_numbers.txt), each
// OS version loads the tables it should, and the calls named in the number
// lists reach the handlers named there.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "kernel/svc/svc_map.h"
#include "kernel/svc/svc_registry.h"
#include "support/captured_log.h"
#include "svc_fixture.h"

using namespace ulmaro;
using hle::svc_table;

namespace {

using numbering = std::map<std::uint32_t, std::string>;

// Works out what the executive-call tables should hold from two listed tables and compares that
// with the tables the kernel builds. The fixture is parsed into maps of number to handler name,
// and a chain of derivations turns epoc95 into epoc94 and that into epoc93, so a slip in one step
// carries into the next. The later tests take the tables themselves as given and ask which of them
// svc_map loads for a version. The constant is the bit that marks a fast call; numbers from
// 0xC10000 up carry it too.
constexpr std::uint32_t fast = 0x800000;

// The list must open a section before its first number, as current is null until then. A file that
// cannot be opened gives an empty map, and the lookups in expected_tables then throw.
std::map<std::string, numbering> read_fixture() {
    std::ifstream in(std::string(ULMARO_SOURCE_DIR) + "/tests/kernel/svc/svc_numbers.txt");
    std::map<std::string, numbering> out;
    std::string line;
    numbering *current = nullptr;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            // "[epoc95]" has eight characters, so substr(1, 6) leaves "epoc95". The pointer stays
            // good while later sections are added, because a std::map does not move its elements.
            current = &out[line.substr(1, line.size() - 2)];
            continue;
        }
        // The number is read as text and converted in base 16, with or without a 0x prefix. Words
        // after the name are ignored.
        std::istringstream words(line);
        std::string number;
        std::string name;
        words >> number >> name;
        (*current)[static_cast<std::uint32_t>(std::stoul(number, nullptr, 16))] = name;
    }
    return out;
}

// epoc94 from epoc95: some slow calls move up or down a number, a few are
// gone, three numbers serve older handlers, fast calls shift and two are new.
numbering derive_epoc94(const numbering &epoc95) {
    numbering out;
    for (const auto &[k, name] : epoc95) {
        // Ranges are tested from the top down: a number from 0xC10000 up is also above fast and
        // would otherwise be treated as a fast call.
        if (k >= 0xC10000) {
            out[k] = name;
        } else if (k >= fast) {
            const std::uint32_t n = k - fast;
            if (n <= 0x09) {
                out[k] = name;
            } else if (n <= 0x12) {
                // Fast calls 0x0A to 0x12 land on 0x0C to 0x14, which leaves 0x0A and 0x0B empty
                // in epoc94.
                out[k + 2] = name;
            } else if (n == 0x15 || n == 0x16) {
                // These two land on 0x19 and 0x1A and so clear 0x15 and 0x16 for the new calls
                // below. Fast calls 0x13, 0x14 and those from 0x17 up are dropped.
                out[k + 4] = name;
            }
        } else if (k <= 0x33 || (k >= 0x44 && k <= 0x7E)) {
            // The three renamed numbers keep their place, so just the handler differs from epoc95.
            out[k] = k == 0x11 ? "mutex_wait" : k == 0x13 ? "process_get_id" : k == 0x6E ? "handle_duplicate" : name;
        } else if (k >= 0x34 && k <= 0x42) {
            // 0x34 to 0x42 become 0x35 to 0x43. Nothing lands on 0x34, and the epoc95 call at 0x43
            // is dropped.
            out[k + 1] = name;
        } else if (k >= 0x80 && k <= 0xE9 && k != 0x8D && (k < 0xD8 || k > 0xDB)) {
            // 0x80 becomes 0x7F, in the place of the epoc95 call there, which is dropped; "after"
            // goes from 0x87 to 0x86. The numbers left out, 0x8D and 0xD8 to 0xDB, leave holes at
            // 0x8C and 0xD7 to 0xDA.
            out[k - 1] = name;
        }
    }
    out[fast + 0x15] = "safe_inc_32";
    out[fast + 0x16] = "safe_dec_32";
    return out;
}

// Takes the epoc94 numbering, not epoc95. Slow calls above 0x45 move down by one, three slow
// numbers are dropped, and five calls are then put into free places.
numbering derive_epoc93(const numbering &epoc94) {
    numbering out;
    for (const auto &[k, name] : epoc94) {
        if (k >= 0xC10000) {
            out[k] = name;
        } else if (k >= fast) {
            if (k == fast + 0x0C) {
                // The call at 0x0C takes the place of the one at 0x0D, which is dropped together
                // with 0x0E, so 0x0C and 0x0E end up empty.
                out[fast + 0x0D] = name;
            } else if (k != fast + 0x0D && k != fast + 0x0E) {
                out[k] = name;
            }
        } else if (k <= 0x44 && k != 0x38) {
            out[k] = name;
        } else if (k >= 0x46 && k <= 0xE8 && k != 0x54) {
            // "after" goes from 0x86 to 0x85 and "handle_duplicate" from 0x6E to 0x6D. Dropping
            // 0x54 leaves 0x53 empty.
            out[k - 1] = name;
        }
    }
    for (const auto &[k, name] : numbering{{0x0A, "logical_channel_request"}, {0x32, "thread_exit_reason"},
             {0x4B, "add_event"}, {0x65, "chunk_top"}, {0xAA, "message_construct"}}) {
        // A place that is already taken means one of the shifts above is off by one; the
        // assignment alone would hide that by overwriting the name.
        EXPECT_EQ(out.count(k), 0u) << k;
        out[k] = name;
    }
    return out;
}

// The table comes in by value, so the caller's map keeps its entries. A number that is not there
// to be removed fails the test, which keeps the removal lists exact.
numbering without(numbering table, std::initializer_list<std::uint32_t> numbers) {
    for (const std::uint32_t k : numbers) {
        EXPECT_EQ(table.erase(k), 1u) << k;
    }
    return table;
}

// Keeps the names and drops the handler pointers, so that a call listed without a built handler
// still compares equal.
numbering dump(const svc_table &table) {
    numbering out;
    for (const auto &[k, entry] : table) {
        out[k] = entry.name;
    }
    return out;
}

std::map<std::string, numbering> expected_tables() {
    const auto fixture = read_fixture();
    const numbering &epoc95 = fixture.at("epoc95");
    const numbering &epoc81a = fixture.at("epoc81a");
    const numbering epoc94 = derive_epoc94(epoc95);
    // Fifteen numbers leave the 130 of epoc81a and three new ones join, which gives the 118 that
    // the size check expects.
    numbering epoc6 = without(epoc81a, {0x20, 0x21, 0xB8, 0x80004B, 0x80004C, 0x8000DA, 0x8000DC, 0x8000DF, 0x8000E2,
        0x8000E4, 0x8000E5, 0x8000E6, 0x8000EA, 0x8000EB, 0xC000F2});
    epoc6[0xB0] = "chunk_bottom";
    epoc6[0xB1] = "chunk_top";
    epoc6[0x80009E] = "exception_handler";
    return {
        {"svc_table_epoc95", epoc95},
        {"svc_table_epoc94", epoc94},
        {"svc_table_epoc93", derive_epoc93(epoc94)},
        {"svc_table_epoc91_extra",
            {{0x4D, "dll_tls_v91"}, {0x75, "dll_set_tls_v91"}, {0x80000A, "locked_inc_32"},
                {0x80000B, "locked_dec_32"}}},
        {"svc_table_epoc81a", epoc81a},
        {"svc_table_epoc80", without(epoc81a, {0x8000E5, 0xC0000C, 0xC000F2})},
        {"svc_table_epoc6", epoc6},
    };
}

// Returns a reference, so the answer for an absent number has to be a static string. Otherwise the
// result lives as long as the table passed in.
const std::string &name_at(const svc_table &table, std::uint32_t number) {
    static const std::string none = "(none)";
    const auto found = table.find(number);
    return found == table.end() ? none : found->second.name;
}

}  // namespace

TEST(svc_tables, every_table_equals_its_derivation) {
    const auto expected = expected_tables();
    const std::map<std::string, std::size_t> sizes = {{"svc_table_epoc95", 184}, {"svc_table_epoc94", 175},
        {"svc_table_epoc93", 176}, {"svc_table_epoc91_extra", 4}, {"svc_table_epoc81a", 130},
        {"svc_table_epoc80", 127}, {"svc_table_epoc6", 118}};
    std::set<std::string> handlers;
    ASSERT_EQ(hle::svc_numberings().size(), expected.size());
    for (const hle::svc_numbering &n : hle::svc_numberings()) {
        SCOPED_TRACE(n.table);
        numbering listed;
        for (const hle::svc_entry &e : n.entries) {
            // The duplicate has to be caught while the list is walked: once in the map, a number
            // listed twice would look like one entry.
            EXPECT_TRUE(listed.emplace(e.number, e.name).second) << "twice: " << e.number;
            handlers.insert(e.name);
        }
        EXPECT_EQ(listed, expected.at(n.table));
        // The counts are written out by hand, so a call missing from both the fixture and the
        // kernel's list still shows.
        EXPECT_EQ(listed.size(), sizes.at(n.table));
    }
    EXPECT_EQ(handlers.size(), 277u);
    // The entries above are the raw lists; here the lookup tables made for the callers are
    // compared as well.
    EXPECT_EQ(dump(hle::svc_table_epoc95()), expected.at("svc_table_epoc95"));
    EXPECT_EQ(dump(hle::svc_table_epoc6()), expected.at("svc_table_epoc6"));

    // Every handler built so far is named by some table.
    for (const auto &[name, handler] : hle::svc_handlers().all()) {
        EXPECT_TRUE(handlers.count(std::string(name))) << name;
    }
}

TEST(svc_tables, later_numbering_of_epoc95) {
    const svc_table &fp2 = hle::svc_table_epoc95_fp2();
    EXPECT_EQ(fp2.size(), 184u);
    numbering expected;
    for (const auto &[k, name] : dump(hle::svc_table_epoc95())) {
        // Numbers with the fast bit and those up to 0x10 stay. 0x11 becomes 0x13, 0xD5 becomes
        // 0xD7, 0xD8 becomes 0xD9 and 0x10D becomes 0x10E. With 184 entries on both sides, no two
        // calls fall on one number.
        const std::uint32_t moved = (k & fast) || k <= 0x10 ? k : k <= 0xD5 ? k + 2 : k + 1;
        expected[moved] = name;
    }
    EXPECT_EQ(dump(fp2), expected);
    EXPECT_EQ(name_at(fp2, 0x13), "mutex_wait_ver2");
    EXPECT_EQ(name_at(fp2, 0xD7), "thread_stack_info");
    EXPECT_EQ(name_at(fp2, 0xD9), "condvar_create");
    EXPECT_EQ(name_at(fp2, 0x10E), "library_load_prepare");
    for (const std::uint32_t empty : {0x11u, 0x12u, 0xD8u}) {
        EXPECT_EQ(fp2.count(empty), 0u) << empty;
    }
}

TEST(svc_tables, each_version_loads_its_tables) {
    // A null base leaves just the size to check: 0 for a version that loads no table, and 178 for
    // epoc91, whose mix of two tables is compared in full below.
    const struct {
        epocver version;
        std::size_t size;
        const svc_table *base;
    } cases[] = {
        {epocu6, 0, nullptr},
        {epoc6, 118, &hle::svc_table_epoc6()},
        {epoc70, 118, &hle::svc_table_epoc6()},
        {epoc7, 127, &hle::svc_table_epoc80()},
        {epoc80, 127, &hle::svc_table_epoc80()},
        {epoc81a, 130, &hle::svc_table_epoc81a()},
        {epoc81b, 0, nullptr},
        {epoc91, 178, nullptr},
        {epoc93fp1, 176, &hle::svc_table_epoc93()},
        {epoc93fp2, 176, &hle::svc_table_epoc93()},
        {epoc94, 175, &hle::svc_table_epoc94()},
        {epoc95, 184, &hle::svc_table_epoc95()},
        {epoc100, 184, &hle::svc_table_epoc95()},
        {static_cast<epocver>(7), 0, nullptr},
        {static_cast<epocver>(15), 0, nullptr},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.version);
        const hle::svc_map map(k.version);
        EXPECT_EQ(map.entries().size(), k.size);
        if (k.base) {
            EXPECT_EQ(dump(map.entries()), dump(*k.base));
        }
    }
    // The supplement goes in first: its entries win over the epoc93 table's.
    const hle::svc_map epoc91_map(epoc91);
    // Built the other way round, with the supplement written last, because operator[] overwrites.
    // Two of its four numbers, 0x4D and 0x75, replace epoc93 entries and two are new, hence 176 +
    // 2 = 178.
    numbering expected = dump(hle::svc_table_epoc93());
    for (const auto &[k, name] : dump(hle::svc_table_epoc91_extra())) {
        expected[k] = name;
    }
    EXPECT_EQ(dump(epoc91_map.entries()), expected);
}

TEST(svc_tables, numbers_reach_their_handlers_per_version) {
    // Each row follows one number through several versions, with "(none)" for a version that does
    // not list it. The rows for 0x87, 0x86 and 0x85 trace the same call, "after", down through the
    // shifts.
    const struct {
        std::uint32_t number;
        std::map<epocver, std::string> names;
    } cases[] = {
        {0x7F, {{epoc95, "server_create"}, {epoc94, "session_create"}, {epoc93fp1, "session_create_from_handle"},
                   {epoc91, "session_create_from_handle"}}},
        {0x40, {{epoc95, "(none)"}, {epoc94, "after"}, {epoc93fp2, "after"}}},
        {0x87, {{epoc95, "after"}}},
        {0x86, {{epoc94, "after"}}},
        {0x85, {{epoc93fp1, "after"}}},
        {0x7E, {{epoc95, "server_create"}, {epoc94, "server_create"}}},
        {0x800015, {{epoc95, "utc_offset"}, {epoc100, "utc_offset"}, {epoc91, "safe_inc_32"},
                       {epoc93fp1, "safe_inc_32"}, {epoc93fp2, "safe_inc_32"}, {epoc94, "safe_inc_32"}}},
        {0x80000A, {{epoc91, "locked_inc_32"}, {epoc95, "debug_mask"}, {epoc93fp1, "(none)"}, {epoc94, "(none)"}}},
        {0x80000B, {{epoc91, "locked_dec_32"}, {epoc100, "debug_mask_index"}, {epoc93fp2, "(none)"}}},
        {0x4D, {{epoc91, "dll_tls_v91"}, {epoc93fp1, "dll_tls"}, {epoc95, "session_send_sync"},
                   {epoc81a, "wait_for_any_request"}, {epoc6, "wait_for_any_request"}}},
        {0x75, {{epoc91, "dll_set_tls_v91"}, {epoc93fp1, "dll_set_tls"}}},
        {0x6D, {{epoc93fp1, "handle_duplicate"}, {epoc95, "handle_open_object"}}},
        {0x800000, {{epoc95, "wait_for_any_request"}, {epoc94, "wait_for_any_request"}}},
        {0xC0000C, {{epoc6, "logical_channel_do_request_eka1"}, {epoc70, "logical_channel_do_request_eka1"},
                       {epoc81a, "logical_channel_do_request_eka1"}, {epoc7, "(none)"}, {epoc80, "(none)"}}},
        {0xB0, {{epoc6, "chunk_bottom"}, {epoc70, "chunk_bottom"}, {epoc81a, "(none)"}, {epoc80, "(none)"}}},
        {0x8D, {{epoc6, "locked_inc_32"}, {epoc80, "locked_inc_32"}, {epoc81a, "locked_inc_32"}}},
        {0x80008D, {{epoc81a, "(none)"}}},
        {0xC0008E, {{epoc6, "(none)"}}},
        {0xC10000, {{epoc6, "hle_dispatch"}, {epoc81a, "hle_dispatch"}, {epoc91, "hle_dispatch"},
                       {epoc94, "hle_dispatch"}, {epoc95, "hle_dispatch"}}},
        {0xC10001, {{epoc7, "hle_dispatch_2"}, {epoc93fp2, "hle_dispatch_2"}, {epoc100, "hle_dispatch_2"}}},
    };
    for (const auto &k : cases) {
        for (const auto &[version, name] : k.names) {
            // The name refers into a temporary map, which lives until the end of the whole
            // comparison.
            EXPECT_EQ(name_at(hle::svc_map(version).entries(), k.number), name) << k.number << " " << version;
        }
    }
}

TEST(svc_tables, calls_without_a_handler_log_and_leave_r0) {
    test::svc_machine guest(epoc94);
    test::captured_log log;
    const hle::svc_map map(epoc94);
    // A marker value: it must still be in r0 after the calls that find no handler.
    guest.cpu()->set_reg(0, 0x77);
    // A listed number whose handler is not built yet, while there is one, answers as 0x45 does,
    // which is not listed at all.
    for (const auto &[number, entry] : map.entries()) {
        // A listed call without a handler has a null func. One such entry is enough, and finding
        // none is no failure.
        if (!entry.func) {
            EXPECT_FALSE(map.call(guest.kern(), number));
            EXPECT_EQ(log.count(fmt::format("Unimplement system call: 0x{:X}!", number)), 1);
            break;
        }
    }
    EXPECT_FALSE(map.call(guest.kern(), 0x45));
    EXPECT_EQ(guest.cpu()->get_reg(0), 0x77u);
    EXPECT_EQ(log.count("Unimplement system call: 0x45!"), 1);

    // With this setting on, a call that has a handler is logged before it answers true. Its number
    // is in lower-case hex without padding, 0xb, while the message above uses capitals.
    guest.machine.conf.log_svc = true;
    guest.cpu()->set_reg(0, 0);
    EXPECT_TRUE(map.call(guest.kern(), 0x0B));
    EXPECT_EQ(log.count("Calling SVC 0xb math_rand"), 1);
}
