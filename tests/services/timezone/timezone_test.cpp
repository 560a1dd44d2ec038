// The time zone pieces under real host zones, each test in the zone it names: rules compared
// with zdump's transitions, conversions compared with Python's zoneinfo, the zone lookup over
// databases written from their layout, and the server's request table over real sessions.

#include <time.h>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "services/centralrepo/cenrep_fixture.h"
#include "services/timezone/timezone_server.h"
#include "services/timezone/tzdb.h"
#include "support/captured_log.h"
#include "support/command_output.h"

using namespace ulmaro;
using test::des8_arg;
using test::ipc_args;
using test::word_at;
using test::word_bytes;

namespace {

// Guest times in these tests count microseconds, and this is the guest value of Unix second 0.
// Unix second 1 is therefore epoch + 1000000.
constexpr std::int64_t epoch = 62'168'256'000'000'000LL;

// The host zone for the life of the object.
class scoped_zone {
public:
    // The old value is copied into a string before setenv(), because the pointer from getenv() may
    // no longer be valid once the variable changes. tzset() then makes the C library take up the
    // new zone.
    explicit scoped_zone(const char *zone) {
        if (const char *old = std::getenv("TZ")) {
            previous = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    // A variable that was unset has to be unset again: an empty TZ is not the same, since the C
    // library reads it as UTC. The last tzset() is needed so that later tests in the process don't
    // keep this zone.
    ~scoped_zone() {
        if (previous) {
            setenv("TZ", previous->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Empty when TZ was not set at all, which differs from TZ set to an empty string.
    std::optional<std::string> previous;
};

// One change of offset: the Unix second of the first moment with the new offset, the offsets on
// both sides in seconds east of UTC, and the same moment as a broken-down UTC date.
struct utc_change {
    std::int64_t at;
    std::int32_t before;
    std::int32_t after;
    struct tm date;
};

// The offset changes zdump reports for the zone between the years (its -c range).
std::vector<utc_change> zdump_changes(const std::string &zone, int from, int to) {
    // zdump is given the zone by name, so its answer does not depend on the TZ that scoped_zone
    // sets. The end year is exclusive: 2020,2022 covers the changes of 2020 and 2021.
    const std::string text = test::command_output(
        "zdump -v -c " + std::to_string(from) + "," + std::to_string(to) + " " + test::shell_quoted(zone));
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<utc_change> changes;
    std::optional<std::int32_t> previous;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Lines without a UT time carry no date to parse and are passed over.
        if (line.find(" UT = ") == std::string::npos) {
            continue;
        }
        char weekday[4] = {}, month[4] = {};
        struct tm date {};
        // The line begins with the zone name, so parsing starts at the first space. What follows
        // reads like "Sun Mar 29 01:00:00 2020 UT = ...", and the fields are taken in that order.
        std::istringstream fields(line.substr(line.find_first_of(' ')));
        std::string clock;
        int day = 0, year = 0;
        fields >> weekday >> month >> day >> clock >> year;
        date.tm_year = year - 1900;
        date.tm_mday = day;
        for (int m = 0; m < 12; m++) {
            if (std::string(months[m]) == month) {
                date.tm_mon = m;
            }
        }
        std::sscanf(clock.c_str(), "%d:%d:%d", &date.tm_hour, &date.tm_min, &date.tm_sec);
        // The 7 skips "gmtoff=" itself, and stoi() reads the signed seconds after it.
        const std::int32_t offset = std::stoi(line.substr(line.find("gmtoff=") + 7));
        // zdump prints the second before a transition and the transition itself, so a change shows
        // as two neighbouring lines with different offsets. For Berlin, 00:59:59 UT on 29 March
        // 2020 has 3600 and 01:00:00 has 7200; the second line is recorded, with 3600 before and
        // 7200 after. The first line only sets previous, and a transition that keeps the offset
        // adds nothing.
        if (previous && *previous != offset) {
            // timegm() reads the date as UTC whatever TZ says; mktime() would shift it by the zone
            // under test.
            changes.push_back({static_cast<std::int64_t>(timegm(&date)), *previous, offset, date});
        }
        previous = offset;
    }
    return changes;
}

// Copies the value out with memcpy because the fields are not all aligned: the 64-bit one at
// offset 12 of the first record sits at byte 20. There is no bounds check, so callers assert the
// size of the buffer first.
template <typename T>
T field(const std::vector<std::uint8_t> &bytes, std::size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

// Compares the encoded rules with zdump's changes, field by field.
void expect_rules_equal_zdump(const std::vector<std::uint8_t> &rules, const std::vector<utc_change> &changes) {
    // The encoding is an 8-byte header, whose last two bytes are the number of changes, followed
    // by 44 bytes for each change. Four changes give 8 + 4 * 44 = 184 bytes. The size is asserted
    // first since the reads below rely on it; a failure leaves this helper only, and the calling
    // test goes on.
    ASSERT_EQ(rules.size(), 8 + 44 * changes.size());
    ASSERT_EQ(field<std::uint16_t>(rules, 6), changes.size());
    for (std::size_t i = 0; i < changes.size(); i++) {
        const std::size_t at = 8 + 44 * i;
        const utc_change &change = changes[i];
        // Each record spans the whole UTC year of its change, from 1 January 00:00:00 to the last
        // second of 31 December. That end is found as the start of the next year less one second,
        // which holds for leap years too.
        struct tm year_start {};
        year_start.tm_year = change.date.tm_year;
        year_start.tm_mday = 1;
        struct tm next_year = year_start;
        next_year.tm_year++;
        EXPECT_EQ(field<std::int64_t>(rules, at), timegm(&year_start) * 1000000LL + epoch) << i;
        EXPECT_EQ(field<std::int64_t>(rules, at + 12), (timegm(&next_year) - 1) * 1000000LL + epoch) << i;
        // Offsets are in minutes, while month and day count from 0 and the time is the minute of
        // the UTC day. Berlin's change at 01:00 UT on 29 March 2020 reads 60, 120, month 2, day
        // 28, minute 60.
        EXPECT_EQ(field<std::int16_t>(rules, at + 24), change.before / 60) << i;
        EXPECT_EQ(field<std::int16_t>(rules, at + 26), change.after / 60) << i;
        EXPECT_EQ(field<std::uint32_t>(rules, at + 28), static_cast<std::uint32_t>(change.date.tm_mon)) << i;
        EXPECT_EQ(field<std::uint8_t>(rules, at + 36), change.date.tm_mday - 1) << i;
        EXPECT_EQ(field<std::uint16_t>(rules, at + 42), change.date.tm_hour * 60 + change.date.tm_min) << i;
        // These four words and the byte at 37 are the parts of the record not compared above. With
        // them all 44 bytes are checked, so a value written to a wrong place can't go unnoticed.
        for (const std::size_t zero : {8u, 20u, 32u, 38u}) {
            EXPECT_EQ(field<std::uint32_t>(rules, at + zero), 0u) << i << " at " << zero;
        }
        EXPECT_EQ(field<std::uint8_t>(rules, at + 37), 0u) << i;
    }
}

// Checks the year range at the start of the header, as it stands after the builder has clamped the
// years it was asked for.
void expect_header(const std::vector<std::uint8_t> &rules, std::uint16_t first, std::uint16_t last) {
    ASSERT_GE(rules.size(), 8u);
    EXPECT_EQ(field<std::uint16_t>(rules, 0), first);
    EXPECT_EQ(field<std::uint16_t>(rules, 2), last);
}

// Guest times converted by zoneinfo: "utc:S" or "local:S" each, Unix seconds back.
std::vector<std::int64_t> zoneinfo_answers(const std::string &zone, const std::vector<std::string> &items) {
    std::string command = "python3 " + test::shell_quoted(std::string(ULMARO_SOURCE_DIR) +
        "/tests/services/timezone/zone_reference.py") + " " + test::shell_quoted(zone);
    // The items go to the shell unquoted, which works because they hold only letters, digits, a
    // colon and perhaps a minus sign.
    for (const std::string &item : items) {
        command += " " + item;
    }
    std::istringstream lines(test::command_output(command));
    std::vector<std::int64_t> answers;
    // Reading ends at the first thing that is not a number, so a script that fails yields fewer
    // answers than items. Callers compare the two counts before they index the result.
    for (std::int64_t value; lines >> value;) {
        answers.push_back(value);
    }
    return answers;
}

// Seconds become microseconds before the epoch is added; times before 1970 work too, as the
// arithmetic is signed.
std::int64_t guest_of(std::int64_t unix_seconds) {
    return unix_seconds * 1000000 + epoch;
}

} // namespace

TEST(time_zone_europe_berlin, rules_equal_zdump) {
    scoped_zone zone("Europe/Berlin");
    const std::vector<std::uint8_t> rules = service::build_host_time_zone_rules(2020, 2021);
    expect_header(rules, 2020, 2021);
    // 60 minutes is Berlin's winter offset, expected here whatever the season in which the test
    // runs.
    EXPECT_EQ(field<std::int16_t>(rules, 4), 60);
    const std::vector<utc_change> changes = zdump_changes("Europe/Berlin", 2020, 2022);
    // Two changes in each of the two years. Without this check an empty answer from zdump would
    // agree with rules that hold no changes.
    ASSERT_EQ(changes.size(), 4u);
    expect_rules_equal_zdump(rules, changes);

    // Past 2100 nothing is scanned; the last year stops at 9998.
    const std::vector<std::uint8_t> far = service::build_host_time_zone_rules(2020, 9999);
    expect_header(far, 2020, 9998);
    // zdump's end year is exclusive, so 2101 makes it cover 2100, the last year that is scanned.
    expect_rules_equal_zdump(far, zdump_changes("Europe/Berlin", 2020, 2101));
    // The time zone database has Berlin on local mean time until 1893, so this range holds no
    // change and the header stands alone.
    const std::vector<std::uint8_t> early = service::build_host_time_zone_rules(1800, 1850);
    expect_header(early, 1800, 1850);
    EXPECT_EQ(early.size(), 8u);
    EXPECT_EQ(field<std::uint16_t>(early, 6), 0u);
    // A last year below the first is raised to the first: 2200 to 2100 becomes 2200 to 2200.
    const std::vector<std::uint8_t> late = service::build_host_time_zone_rules(2200, 2100);
    expect_header(late, 2200, 2200);
    EXPECT_EQ(late.size(), 8u) << "a range after 2100 scans nothing";
    expect_header(service::build_host_time_zone_rules(-5, 20000), 0, 9998);
}

TEST(time_zone_europe_berlin, conversions_equal_zoneinfo) {
    scoped_zone zone("Europe/Berlin");
    // Winter, summer, around both changes of 2020, inside the skipped hour and the repeated one.
    const std::int64_t times[] = {1578916800, 1592222400, 1585443599, 1585443600, 1585445400, 1585449000,
        1603587599, 1603587600, 1603589400, 1603593000, 1603596600, 0, -1000000000};
    std::vector<std::string> items;
    for (const std::int64_t t : times) {
        items.push_back("utc:" + std::to_string(t));
        items.push_back("local:" + std::to_string(t));
    }
    const std::vector<std::int64_t> answers = zoneinfo_answers("Europe/Berlin", items);
    ASSERT_EQ(answers.size(), items.size());
    for (std::size_t i = 0; i < std::size(times); i++) {
        // Items were added in pairs, so answer 2 * i belongs to the UTC reading of time i and 2 *
        // i + 1 to its local reading. Direction 0 goes from UTC to local time, while 1 and 2 both
        // go from local time to UTC.
        EXPECT_EQ(service::convert_guest_time(guest_of(times[i]), 0), guest_of(answers[2 * i])) << items[2 * i];
        for (const std::uint32_t direction : {1u, 2u}) {
            EXPECT_EQ(service::convert_guest_time(guest_of(times[i]), direction), guest_of(answers[2 * i + 1]))
                << items[2 * i + 1];
        }
    }
}

TEST(time_zone_australia_lord_howe, half_hour_shift) {
    scoped_zone zone("Australia/Lord_Howe");
    const std::vector<std::uint8_t> rules = service::build_host_time_zone_rules(2020, 2020);
    const std::vector<utc_change> changes = zdump_changes("Australia/Lord_Howe", 2020, 2021);
    ASSERT_EQ(changes.size(), 2u);
    expect_rules_equal_zdump(rules, changes);
    // In the southern hemisphere the first change of the year ends summer time: 39600 seconds
    // become 37800, that is 660 and 630 minutes. The shift of 30 minutes would be lost if offsets
    // were kept in whole hours.
    EXPECT_EQ(field<std::int16_t>(rules, 8 + 24), 660);
    EXPECT_EQ(field<std::int16_t>(rules, 8 + 26), 630);
}

TEST(time_zone_lookup, guest_database) {
    test::cenrep_drives drives("tzdb");
    const std::string db = "z/rm-kit/private/1020383e/tzdb.dbz";
    // Writes the database anew for each row. The lookup takes the host zone as an argument, so
    // this test needs no scoped_zone.
    const auto write = [&](const std::string &args) {
        const std::filesystem::path out = drives.root / db;
        std::filesystem::create_directories(out.parent_path());
        test::command_output("python3 " + test::shell_quoted(std::string(ULMARO_SOURCE_DIR) +
            "/tests/services/timezone/make_tzdb.py") + " " + args + " " + test::shell_quoted(out.string()));
        ASSERT_TRUE(std::filesystem::exists(out));
    };
    // Links and --default name a zone by its position in this list: 0 is Kolkata, 1 Berlin and 2
    // UTC. Asia/Calcutta:0 therefore leads to id 1234, and --default 1 to 1500. UTC has an empty
    // region, and its name comes out without a slash.
    const std::string zones = "--zone 1234:Asia:Kolkata --zone 1500:Europe:Berlin --zone 42::UTC "
                              "--link Asia/Calcutta:0 --link Etc/UCT:2";
    struct row {
        std::string args;
        std::string host;
        std::uint32_t id;
        std::string name;
        bool warns;
    };
    // The name in the result is the host's own in every row, even when the id comes from a link or
    // from the default. Names are matched with their case, so asia/kolkata falls back to the
    // default. The warning belongs to that fallback alone: where no default can be read the id is
    // 0 and nothing is logged.
    const row rows[] = {
        {zones, "Asia/Kolkata", 1234, "Asia/Kolkata", false},
        {zones, "UTC", 42, "UTC", false},
        {zones, "Asia/Calcutta", 1234, "Asia/Calcutta", false},
        {zones + " --default 1", "Mars/Olympus", 1500, "Mars/Olympus", true},
        {zones + " --default 1", "asia/kolkata", 1500, "asia/kolkata", true},
        {zones, "Mars/Olympus", 0, "Mars/Olympus", false},
        // Cut inside the link table: the index is whole, the second link is gone.
        {zones + " --default 1 --truncate 140", "Asia/Calcutta", 1234, "Asia/Calcutta", false},
        {zones + " --default 1 --truncate 140", "Etc/UCT", 1500, "Etc/UCT", true},
        // Cut inside the zone table: no index, no links, the default record unreadable.
        {zones + " --default 1 --truncate 115", "Asia/Kolkata", 0, "Asia/Kolkata", false},
        {zones + " --truncate 51", "Asia/Kolkata", 0, "Asia/Kolkata", false},
    };
    for (const row &r : rows) {
        write(r.args);
        // Made inside the loop so that the count covers this row's lookup only.
        test::captured_log log;
        const service::guest_time_zone found = service::find_guest_time_zone(&drives.io, r.host);
        EXPECT_EQ(found.id, r.id) << r.args << " / " << r.host;
        EXPECT_EQ(found.name, r.name) << r.args << " / " << r.host;
        EXPECT_EQ(log.count("Host time zone '" + r.host + "' is absent from the guest database; using guest default "
                            "'Europe/Berlin' (1500)"),
            r.warns ? 1 : 0)
            << r.args << " / " << r.host;
    }
    std::filesystem::remove(drives.root / db);
    const service::guest_time_zone none = service::find_guest_time_zone(&drives.io, "Asia/Kolkata");
    EXPECT_EQ(none.id, 0u);
    EXPECT_EQ(none.name, "Asia/Kolkata");

    // Bounded reads: a string or a record running past the end is unreadable.
    const std::vector<std::uint8_t> bytes = {3, 'a', 'b', 'c', 8, 'x', 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(service::read_tzdb_string(bytes, 0, 0), "abc");
    EXPECT_EQ(service::read_tzdb_string(bytes, 0, 4), std::nullopt);
    EXPECT_EQ(service::read_tzdb_string(bytes, 0xFFFFFFFF, 0xFFFF), std::nullopt);
    EXPECT_EQ(service::read_tzdb_zone_record(bytes, 0, 6, 0)->name, "abc/abc");
    EXPECT_EQ(service::read_tzdb_zone_record(bytes, 0, 6, 1), std::nullopt);
}

TEST(time_zone_asia_kolkata, server_requests) {
    scoped_zone zone("Asia/Kolkata");
    test::captured_log log;
    test::cenrep_drives drives("tzserver");
    test::ipc_client client(epoc95, &drives.io);
    const std::filesystem::path db = drives.root / "z/rm-kit/private/1020383e/tzdb.dbz";
    std::filesystem::create_directories(db.parent_path());
    test::command_output("python3 " + test::shell_quoted(std::string(ULMARO_SOURCE_DIR) +
        "/tests/services/timezone/make_tzdb.py") + " --zone 1234:Asia:Kolkata " + test::shell_quoted(db.string()));
    auto *server = client.machine.kern->create<service::timezone_server>(nullptr);
    // The lookup waits for a connect, so the database has to be in place before the first session
    // connects, not before the server is created.
    EXPECT_EQ(server->current_zone().id, 0u) << "looked up at the first connect";
    service::session *ss = client.machine.kern->create<service::session>(server, 8);
    EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(1)), 0);
    EXPECT_EQ(log.count("Using host time zone 'Asia/Kolkata' (guest ID 1234, current UTC offset +330 minutes)"), 1);

    // A guest descriptor filled exactly to its maximum length. The server can read it all, but has
    // no room to write more into it.
    const auto packed = [&](const std::string &bytes) { return client.buffer8(bytes, static_cast<std::uint32_t>(bytes.size())); };
    const auto time_bytes = [](std::int64_t t) { return std::string(reinterpret_cast<const char *>(&t), 8); };
    // Marks arguments 0 and 1 as 8-bit descriptors; calls that pass more of them add the bits for
    // 2 and 3.
    const std::int32_t des01 = des8_arg(0) | des8_arg(1);

    // 0: the current zone.
    std::uint32_t out = client.buffer8("", 64);
    EXPECT_EQ(client.send(ss, 0, ipc_args(out, 0, 0, 0, des8_arg(0))), 0);
    // The reply is the id, the length of the name and its characters: 4 + 4 + 12 = 20 bytes. The
    // 8-byte buffer below can't hold them and is refused with -38.
    EXPECT_EQ(client.contents<char>(out), word_bytes(1234) + word_bytes(12) + "Asia/Kolkata");
    const std::uint32_t tiny = client.buffer8("", 8);
    EXPECT_EQ(client.send(ss, 0, ipc_args(tiny, 0, 0, 0, des8_arg(0))), -38);

    // 1 and 2: 12:00 UTC is 17:30 local, and back.
    const std::int64_t noon = 1600000000 - 1600000000 % 86400 + 43200;
    out = client.buffer8("", 8);
    EXPECT_EQ(client.send(ss, 1, ipc_args(packed(time_bytes(guest_of(noon))), packed(word_bytes(0)), out, 0,
                                     des01 | des8_arg(2))),
        0);
    EXPECT_EQ(client.contents<char>(out), time_bytes(guest_of(noon + 19800)));
    EXPECT_EQ(client.send(ss, 1, ipc_args(packed(time_bytes(guest_of(noon + 19800))), packed(word_bytes(1)), out, 0,
                                     des01 | des8_arg(2))),
        0);
    EXPECT_EQ(client.contents<char>(out), time_bytes(guest_of(noon)));
    // Direction 3 is out of range; the conversion knows 0, 1 and 2.
    EXPECT_EQ(client.send(ss, 1, ipc_args(packed(time_bytes(0)), packed(word_bytes(3)), out, 0, des01 | des8_arg(2))),
        -38);
    // Request 2 is the conversion for a zone named by id, so the id comes third and the result
    // moves to argument 3. An id that is not in the database gives -5.
    for (const auto &[id, expected] : {std::pair{1234u, 0}, std::pair{7u, -5}}) {
        EXPECT_EQ(client.send(ss, 2, ipc_args(packed(time_bytes(guest_of(noon))), packed(word_bytes(0)),
                                         packed(word_bytes(id)), out, des01 | des8_arg(2) | des8_arg(3))),
            expected)
            << id;
    }

    // 3 then 6: the rules of a zone without changes are the header alone.
    const std::uint32_t size_out = client.buffer8("", 4);
    const std::uint32_t year_2020 = packed(time_bytes(guest_of(1580000000)));
    const std::uint32_t year_2021 = packed(time_bytes(guest_of(1620000000)));
    std::uint32_t rules = client.buffer8("", 64);
    // Fetching works only on what an earlier request prepared and sized, so it fails before
    // request 3 has run. Asking for 9 bytes when 8 are ready fails the same way below.
    EXPECT_EQ(client.send(ss, 6, ipc_args(packed(word_bytes(8)), rules, 0, 0, des01)), -6) << "nothing prepared";
    EXPECT_EQ(client.send(ss, 3, ipc_args(year_2020, year_2021, packed(word_bytes(3)), size_out, des01 | des8_arg(2) | des8_arg(3))), -38);
    EXPECT_EQ(client.send(ss, 3, ipc_args(year_2020, year_2021, packed(""), size_out, des01 | des8_arg(2) | des8_arg(3))), 0);
    EXPECT_EQ(word_at(client.contents<char>(size_out)), 8u);
    EXPECT_EQ(client.send(ss, 6, ipc_args(packed(word_bytes(9)), rules, 0, 0, des01)), -6);
    // Request 8 fetches the prepared bytes just as 6 does.
    EXPECT_EQ(client.send(ss, 8, ipc_args(packed(word_bytes(8)), rules, 0, 0, des01)), 0);
    const std::string header = client.contents<char>(rules);
    ASSERT_EQ(header.size(), 8u);
    // Each word of the header holds two 16-bit values, the first in the low half: the years 2020
    // and 2021, then the offset 330 and a count of 0.
    EXPECT_EQ(word_at(header, 0), 2020u | (2021u << 16));
    EXPECT_EQ(word_at(header, 4), 330u) << "offset 330, no rules";
    const std::uint32_t narrow = client.buffer8("", 4);
    EXPECT_EQ(client.send(ss, 6, ipc_args(packed(word_bytes(8)), narrow, 0, 0, des01)), -38);
    // Request 5 prepares rules for a zone given by id. Its third argument must be 9 bytes, the id
    // and 5 more; one byte less gives -38, and an unknown id gives -5.
    EXPECT_EQ(client.send(ss, 5, ipc_args(year_2020, year_2021, packed(word_bytes(1234) + std::string(5, '\0')),
                                     size_out, des01 | des8_arg(2) | des8_arg(3))),
        0);
    EXPECT_EQ(client.send(ss, 5, ipc_args(year_2020, year_2021, packed(word_bytes(1234) + std::string(4, '\0')),
                                     size_out, des01 | des8_arg(2) | des8_arg(3))),
        -38);
    EXPECT_EQ(client.send(ss, 5, ipc_args(year_2020, year_2021, packed(word_bytes(99) + std::string(5, '\0')),
                                     size_out, des01 | des8_arg(2) | des8_arg(3))),
        -5);

    // 14: offsets of the ids, in place.
    std::uint32_t list = packed(word_bytes(2) + word_bytes(1234) + word_bytes(7));
    EXPECT_EQ(client.send(ss, 14, ipc_args(12, list, 0, 0, des8_arg(1))), 0);
    // The count stays in front and each id is overwritten by its offset in minutes. The unknown id
    // 7 becomes 0 and does not fail the request.
    EXPECT_EQ(client.contents<char>(list), word_bytes(2) + word_bytes(330) + word_bytes(0));
    // Three ids need 4 + 3 * 4 = 16 bytes, but the caller states 12.
    list = packed(word_bytes(3) + word_bytes(1234) + word_bytes(7));
    EXPECT_EQ(client.send(ss, 14, ipc_args(12, list, 0, 0, des8_arg(1))), -6) << "more ids than the list holds";
    // With 32-bit arithmetic 4 + 4 * 0xFFFFFFFF wraps round to 0 and would seem to fit in 8 bytes,
    // so the count must be refused without trusting such a sum.
    list = packed(word_bytes(static_cast<std::uint32_t>(-1)) + word_bytes(1234));
    EXPECT_EQ(client.send(ss, 14, ipc_args(8, list, 0, 0, des8_arg(1))), -6);
    EXPECT_EQ(client.send(ss, 14, ipc_args(3, list, 0, 0, des8_arg(1))), -38);
    EXPECT_EQ(client.send(ss, 14, ipc_args(12, list, 0, 0, des8_arg(1))), -38) << "shorter than argument 0";

    // 15 and 16.
    out = client.buffer8("", 4);
    EXPECT_EQ(client.send(ss, 15, ipc_args(0, packed(time_bytes(0)), out, 0, des8_arg(1) | des8_arg(2))), 0);
    EXPECT_EQ(client.contents<char>(out), word_bytes(0));
    EXPECT_EQ(client.send(ss, 16, ipc_args(out, 0, 0, 0, des8_arg(0))), 0);
    EXPECT_EQ(client.contents<char>(out), word_bytes(1));

    // 10 and 11.
    const std::uint32_t status = client.alloc(8);
    // The first word is the value of a request still pending; it has to stay until the server
    // completes the request.
    const std::uint32_t waiting[2] = {0x80000001u, 2};
    client.pr->get_memory().write(status, waiting, 8);
    // Sent from a message slot, as an asynchronous request is: the server keeps the message.
    EXPECT_EQ(ss->send_receive(10, ipc_args(), status), 0);
    server->process_accepted_msg();
    EXPECT_EQ(client.read(status), static_cast<std::int32_t>(0x80000001u));
    // A second request while one waits is turned away with -14, and the first stays pending.
    // Request 11 then ends the waiting one with -3 and itself returns 0.
    EXPECT_EQ(client.send(ss, 10), -14);
    EXPECT_EQ(client.read(status), static_cast<std::int32_t>(0x80000001u));
    EXPECT_EQ(client.send(ss, 11), 0);
    EXPECT_EQ(client.read(status), -3);
    EXPECT_EQ(client.send(ss, 1001), 0);

    for (const std::int32_t number : {4, 7, 9, 12, 13}) {
        EXPECT_EQ(client.send(ss, number), -5) << number;
        EXPECT_EQ(log.count("Unimplemented TZSERVER opcode " + std::to_string(number)), 1);
    }
}

TEST(time_zone_asia_kolkata, no_guest_database) {
    scoped_zone zone("Asia/Kolkata");
    test::ipc_client client(epoc95);
    auto *server = client.machine.kern->create<service::timezone_server>(nullptr);
    service::session *ss = client.machine.kern->create<service::session>(server, 4);
    EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(1)), 0);
    const std::uint32_t out = client.buffer8("", 64);
    EXPECT_EQ(client.send(ss, 0, ipc_args(out, 0, 0, 0, des8_arg(0))), 0);
    // Without a database the id is 0, yet the name still comes from the host, and the rules below
    // are built from the host zone alone.
    EXPECT_EQ(client.contents<char>(out), word_bytes(0) + word_bytes(12) + "Asia/Kolkata");
    const std::vector<std::uint8_t> rules = service::build_host_time_zone_rules(2020, 2021);
    EXPECT_EQ(rules.size(), 8u);
    EXPECT_EQ(field<std::int16_t>(rules, 4), 330);
}
