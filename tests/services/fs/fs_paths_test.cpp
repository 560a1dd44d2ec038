// The file server's path rules: resolution against the session path (dots compared with
// Python's ntpath), data caging, private paths, parsing and name checks, and the path requests.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/cvt.h"
#include "fs_machine.h"
#include "services/fs/paths.h"

using namespace ulmaro;
using common::guest_path;
using test::fs_client;
using test::fs_machine;

namespace {

namespace fs = std::filesystem;

// Lets a failed resolution and a resolved path go through one string comparison: an empty optional
// becomes "(none)", the same text the first test uses for its nullptr rows.
std::string text_of(const std::optional<guest_path> &path) {
    return path ? common::utf16_to_utf8(path->text()) : "(none)";
}

}  // namespace

TEST(fs_paths, make_absolute_path_resolves_against_the_session_path) {
    const guest_path session(u"C:\\Private\\00000ABC\\");
    // nullptr means that nothing may resolve. A drive without a backslash, as in "D:file", changes
    // the drive but keeps the session's folders. Runs of blanks shrink to one and those at the end
    // go, yet a leading one stays: "  x" ends as " x".
    const struct {
        const char16_t *given;
        const char *expected;
    } rows[] = {
        {u"", "C:\\Private\\00000ABC\\"},
        {u"file", "C:\\Private\\00000ABC\\file"},
        {u"\\x", "C:\\x"},
        {u"/x/y", "C:\\x\\y"},
        {u"D:\\dir\\file", "D:\\dir\\file"},
        {u"D:file", "D:\\Private\\00000ABC\\file"},
        {u"C:\\a  b\\c ", "C:\\a b\\c"},
        {u"\\lead  \r", "C:\\lead"},
        {u"  x", "C:\\Private\\00000ABC\\ x"},
        {u"C:\\x\\..\\sys\\bin\\a.dll", "C:\\sys\\bin\\a.dll"},
        {u"..\\..\\up", "C:\\up"},
        {u"..\\..\\..\\up", nullptr},
        {u"C:\\..", nullptr},
        {u"C:\\a\\..", "C:\\"},
        {u"C:\\.\\a\\.\\b\\", "C:\\a\\b\\"},
        {u"C:\\a\\\\b", "C:\\a\\b"},
    };
    for (const auto &r : rows) {
        const std::optional<guest_path> got = epoc::make_absolute_path(session, guest_path(r.given));
        EXPECT_EQ(text_of(got), r.expected ? r.expected : "(none)") << common::utf16_to_utf8(r.given);
    }
}

// Generated paths of names, dots and both separators, absolute and relative to a session path,
// against ntpath.normpath; where ntpath drops a ".." above the root, nothing resolves here.
TEST(fs_paths, dots_resolve_as_ntpath_does) {
    test::scratch_dir dir("fs-ntpath");
    // Relative paths can climb too far from here as well: with two folders, three ".." in a row go
    // above the root.
    const std::u16string session = u"C:\\s\\t\\";
    // "..." and ".d" are ordinary names; only "." and ".." may be taken as steps. No part may
    // begin with a capital C, since the writing loop below tells absolute paths by that letter.
    const std::vector<std::u16string> parts = {u"a", u"Bc", u".", u"..", u"x.y", u"...", u".d"};
    // A fixed seed and plain remainders give the same 3000 paths on every run and with every
    // standard library: the standard fixes the output of mt19937, but not how its distributions
    // use it.
    std::mt19937 rng(57);
    std::vector<std::u16string> given;
    for (int i = 0; i < 3000; i++) {
        // Odd rounds give absolute paths, even ones relative. At least one part follows, so no
        // path is empty and reading its first character later is fine.
        std::u16string path = i % 2 ? u"C:\\" : u"";
        const int count = 1 + static_cast<int>(rng() % 7);
        for (int k = 0; k < count; k++) {
            if (k > 0) {
                // Three in four separators are a single backslash, one in eight is a slash and one
                // in eight a doubled backslash, which has to count as one.
                path += rng() % 4 ? u"\\" : (rng() % 2 ? u"/" : u"\\\\");
            }
            path += parts[rng() % parts.size()];
        }
        if (rng() % 4 == 0) {
            path += u"\\";
        }
        given.push_back(path);
    }
    {
        // The enclosing block closes the stream, so the lines have been written out before the
        // script is started.
        std::ofstream in(dir / "in.txt");
        // The script gets full paths, so the session path is put in front of the relative ones.
        // make_absolute_path gets the two apart and has to reach the same answer.
        for (const std::u16string &path : given) {
            in << common::utf16_to_utf8(path[0] == u'C' ? path : session + path) << '\n';
        }
    }
    // Starts nonzero, so the check below passes only if run_command has stored a zero.
    int status = -1;
    test::run_command("python3 " ULMARO_SOURCE_DIR "/tests/services/fs/ntpath_reference.py '" + (dir / "in.txt") +
            "' '" + (dir / "out.txt") + "'",
        &status);
    ASSERT_EQ(status, 0);
    std::ifstream out(dir / "out.txt");
    int climbing = 0;
    // Answers are read in the order the paths were written, one line for each; a line too few ends
    // the test.
    for (const std::u16string &path : given) {
        std::string line;
        ASSERT_TRUE(std::getline(out, line));
        // A '1' in front marks a path that climbs above the root, and the expected path starts at
        // the third character. substr throws on a line of fewer than two characters, so even a
        // climbing line needs that many.
        const bool climbs = line[0] == '1';
        const std::string expected = line.substr(2);
        const std::optional<guest_path> got = epoc::make_absolute_path(guest_path(session), guest_path(path));
        if (climbs) {
            climbing++;
            EXPECT_FALSE(got) << common::utf16_to_utf8(path) << " gave " << text_of(got);
            continue;
        }
        ASSERT_TRUE(got) << common::utf16_to_utf8(path);
        std::string resolved = common::utf16_to_utf8(got->text());
        // A resolved path can keep a closing backslash that the expected text lacks, so "C:\a\" is
        // cut to "C:\a". The root "C:\" is three characters long and must keep its own.
        if (resolved.size() > 3 && resolved.back() == '\\') {
            resolved.pop_back();
        }
        EXPECT_EQ(resolved, expected) << common::utf16_to_utf8(path);
    }
    // Both kinds of answer are reached.
    EXPECT_GT(climbing, 100);
    // Out of 3000 paths the two bounds ask for at least 101 that climb and at least 101 that
    // resolve.
    EXPECT_LT(climbing, 2900);
}

TEST(fs_paths, data_caging_by_version_and_process) {
    fs_machine eka2(epoc94);
    fs_machine eka1(epoc6);
    // The id 0xABC owns the folder 00000ABC of the table below. The other two EKA2 clients hold
    // one capability each and own none of its folders, so a pass inside a private folder comes
    // from the capability.
    fs_client own = eka2.make_client(0xABC);
    fs_client all_files = eka2.make_client(0x123, {test::cap_all_files});
    fs_client tcb = eka2.make_client(0x456, {test::cap_tcb});
    fs_client plain = eka1.make_client(0x789);
    const epoc::security_policy needs_all_files = epoc::make_security_policy({test::cap_all_files});
    const epoc::security_policy needs_tcb = epoc::make_security_policy({test::cap_tcb});
    const epoc::security_policy always = epoc::make_always_pass_policy();
    // Private: AllFiles; sys: TCB; resource: always.
    const auto check = [&](const char16_t *path, const fs_client &c) {
        // The path is judged as given, without a session path: "\sys\bin\x" gets its answer with
        // no drive in it.
        return epoc::check_data_caging(guest_path(path), c.pr, needs_all_files, needs_tcb, always);
    };
    const struct {
        const char16_t *path;
        bool own, all_files, tcb, eka1;
    } rows[] = {
        {u"C:\\private\\", true, true, true, true},
        {u"C:\\sys", true, true, true, true},
        {u"C:\\sys\\", true, true, true, true},
        {u"C:\\sys\\bin\\x.dll", false, false, true, true},
        {u"C:\\SYS/BIN\\x.dll", false, false, true, true},
        {u"C:\\resource\\x.rsc", true, true, true, true},
        {u"C:\\Private\\00000ABC\\x", true, true, false, true},
        {u"C:\\Private\\abc\\x", true, true, false, true},
        {u"C:\\Private\\FFFFF00000ABC\\x", true, true, false, true},
        {u"C:\\Private\\10203040\\x", false, true, false, true},
        {u"C:\\PRIVATE\\zz\\x", false, true, false, true},
        {u"C:\\data\\x", true, true, true, true},
        {u"\\sys\\bin\\x", false, false, true, true},
        // EKA1's folders that the drives open as \sys\bin on EKA2.
        {u"C:\\System\\Libs\\x.dll", false, false, true, true},
        {u"C:\\system\\programs\\x.exe", false, false, true, true},
        {u"C:\\System\\Apps\\x.app", true, true, true, true},
    };
    // AllFiles opens the private folders but not \sys\bin, and TCB the reverse, so neither stands
    // in for the other. The EKA1 process passes every row.
    for (const auto &r : rows) {
        const std::string name = common::utf16_to_utf8(r.path);
        EXPECT_EQ(check(r.path, own), r.own) << name;
        EXPECT_EQ(check(r.path, all_files), r.all_files) << name;
        EXPECT_EQ(check(r.path, tcb), r.tcb) << name;
        EXPECT_EQ(check(r.path, plain), r.eka1) << name;
    }
    // A private folder "-N" names the number's negation.
    fs_client negative = eka2.make_client(0xFFFFFFFF);
    // Taken as a 32-bit number, -1 is 0xFFFFFFFF, the id of this client.
    EXPECT_TRUE(check(u"C:\\private\\-1\\x", negative));

    // The check sees the path the file system opens: the dots are gone by then.
    const std::optional<guest_path> climbed =
        epoc::make_absolute_path(guest_path(u"C:\\"), guest_path(u"C:\\x\\..\\sys\\bin\\a.dll"));
    ASSERT_TRUE(climbed);
    // The path has become C:\sys\bin\a.dll and gets the answers of the \sys\bin rows; in its raw
    // text the first folder would be x.
    EXPECT_FALSE(epoc::check_data_caging(*climbed, own.pr, needs_all_files, needs_tcb, always));
    EXPECT_TRUE(epoc::check_data_caging(*climbed, tcb.pr, needs_all_files, needs_tcb, always));
}

TEST(fs_paths, private_paths_use_the_secure_id_or_the_third_uid) {
    fs_machine eka2(epoc94);
    fs_machine eka1(epoc6);
    // The last argument differs from the first, so the expected folder shows which of the two was
    // used: 0x123 on epoc94, 0xABCDEF on epoc6.
    fs_client c = eka2.make_client(0x123, {}, 0x10000999);
    fs_client old = eka1.make_client(0x123, {}, 0xABCDEF);
    // The number is written as eight capital hex digits with zeros in front, and there is no drive
    // unless one is asked for.
    EXPECT_EQ(epoc::get_private_path(c.pr).text(), u"\\Private\\00000123\\");
    EXPECT_EQ(epoc::get_private_path_on_drive(c.pr, drive_e).text(), u"E:\\Private\\00000123\\");
    EXPECT_EQ(epoc::get_private_path(old.pr).text(), u"\\Private\\00ABCDEF\\");
}

TEST(fs_paths, path_requests) {
    fs_machine m(epoc94);
    fs_client c = m.make_client(0x123);
    fs_server_client *session = m.connect(c);
    ASSERT_NE(session, nullptr);
    // These flags go in the last argument and describe argument 0: a descriptor to write to for
    // requests that answer with a path, one to read for those that take a path.
    const std::int32_t out16 = test::fs_flags(test::arg_des16);
    const std::int32_t in16 = test::fs_flags(test::arg_desc16);

    std::uint32_t out = m.des16(c, u"", 64);
    EXPECT_EQ(m.send(c, 12, kernel::ipc_arg(out, out16)), 0);
    EXPECT_EQ(m.read16(c, out), u"C:\\");
    // Request 13 sets the default path, which is kept in the server object and not in the session;
    // request 12 reads it.
    EXPECT_EQ(m.send(c, 13, kernel::ipc_arg(m.des16(c, u"D:\\Default\\"), in16)), 0);
    EXPECT_EQ(m.server->default_path.text(), u"D:\\Default\\");
    EXPECT_EQ(m.send(c, 13, kernel::ipc_arg(0, 0)), -6);

    EXPECT_EQ(m.send(c, 15, kernel::ipc_arg(m.des16(c, u"E:\\work\\"), in16)), 0);
    // Requests 15 and 14 set and read the session's own path. A fresh, empty buffer makes sure the
    // text is not left over from an earlier answer.
    out = m.des16(c, u"", 64);
    EXPECT_EQ(m.send(c, 14, kernel::ipc_arg(out, out16)), 0);
    EXPECT_EQ(m.read16(c, out), u"E:\\work\\");
    EXPECT_EQ(m.send(c, 15, kernel::ipc_arg(0, 0)), -6);

    // Argument 0 is a drive number counted from A: as 0, so 4 is E: and 26 is the first one past
    // Z:.
    EXPECT_EQ(m.send(c, 85, kernel::ipc_arg(4, 0)), 0);
    EXPECT_EQ(session->current_path.text(), u"E:\\Private\\00000123\\");
    EXPECT_EQ(m.send(c, 85, kernel::ipc_arg(26, 0)), -6);
    out = m.des16(c, u"", 64);
    EXPECT_EQ(m.send(c, 86, kernel::ipc_arg(out, out16)), 0);
    EXPECT_EQ(m.read16(c, out), u"\\Private\\00000123\\");

    // The argument 9 is kept as 1: a flag, not the number sent.
    EXPECT_EQ(m.send(c, 66, kernel::ipc_arg(9, 0)), 0);
    EXPECT_EQ(session->session_flag, 1);

    // The private folder is made only where \Private\ exists already.
    EXPECT_EQ(m.send(c, 87, kernel::ipc_arg(drive_c, 0)), -46);
    // Made straight on the host, so the parent folder is all that changes between the refusal
    // above and the success below.
    fs::create_directories(m.host(drive_c, "Private"));
    EXPECT_EQ(m.send(c, 87, kernel::ipc_arg(drive_c, 0)), 0);
    EXPECT_TRUE(fs::is_directory(m.host(drive_c, "Private/00000123")));
    // A folder that is there already is no error, so the request can be repeated.
    EXPECT_EQ(m.send(c, 87, kernel::ipc_arg(drive_c, 0)), 0);
}

TEST(fs_paths, parse_fills_the_record_from_name_related_name_and_default_path) {
    fs_machine m(epoc94);
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);
    // Where a part starts in the full name, how long it is, and 1 if the given name itself had it;
    // a part filled in from elsewhere or left empty has 0.
    struct field {
        int position, length, present;
    };
    // The four fields are drive, folder, name and extension, laid end to end. "file.txt" becomes
    // C:\file.txt: drive at 0 for 2, folder at 2 for 1, name at 3 for 4, extension with its dot at
    // 7 for 4. Missing parts come from the related name, as with E:\rel\, or else from the default
    // path C:\, not from the session path.
    const struct {
        const char16_t *name;
        const char16_t *related;
        const char16_t *full;
        std::uint32_t flags;
        field fields[4];
    } rows[] = {
        {u"file.txt", u"", u"C:\\file.txt", 0x08, {{0, 2, 0}, {2, 1, 0}, {3, 4, 1}, {7, 4, 1}}},
        {u"Z:\\sys\\bin\\*.dll", u"", u"Z:\\sys\\bin\\*.dll", 0x25, {{0, 2, 1}, {2, 9, 1}, {11, 1, 1}, {12, 4, 1}}},
        {u"\\", u"", u"C:\\", 0x08, {{0, 2, 0}, {2, 1, 1}, {3, 0, 0}, {3, 0, 0}}},
        {u"C:\\dir.d\\file", u"", u"C:\\dir.d\\file.d\\file", 0, {{0, 2, 1}, {2, 7, 1}, {9, 4, 1}, {13, 7, 1}}},
        {u"a?", u"E:\\rel\\", u"E:\\rel\\a?", 0x15, {{0, 2, 0}, {2, 5, 0}, {7, 2, 1}, {9, 0, 0}}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(common::utf16_to_utf8(r.name));
        // Each row needs a new record: a reused one would carry its flag bits into the next row.
        const std::uint32_t record = m.des8_of(c, epoc::parse_record{}, sizeof(epoc::parse_record));
        const std::uint32_t name = m.des16(c, r.name);
        const std::uint32_t related = m.des16(c, r.related);
        ASSERT_EQ(m.send(c, 18,
                      kernel::ipc_arg(name, related, record,
                          test::fs_flags(test::arg_desc16, test::arg_desc16, test::arg_des8))),
            0);
        const auto filled = m.read_record<epoc::parse_record>(c, record);
        EXPECT_EQ(filled.flags, r.flags);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(filled.fields[i][0], r.fields[i].position) << i;
            EXPECT_EQ(filled.fields[i][1], r.fields[i].length) << i;
            EXPECT_EQ(filled.fields[i][2], r.fields[i].present) << i;
        }
        // The header word holds the length in its low 28 bits and the descriptor type in the top
        // four; the text is cut by that length, not by a closing zero.
        const std::u16string full(filled.name, filled.name_header & 0x0FFFFFFF);
        EXPECT_EQ(full, r.full);
        EXPECT_EQ(filled.name_header >> 28, 3u);
    }

    // A short record: the client's flags are kept (bits only ORed in), the name buffer's
    // header and maximum take their defaults.
    epoc::parse_record start{};
    start.flags = 0x100;
    start.name_header = 0;
    start.name_max_length = 0;
    const std::string bytes(reinterpret_cast<const char *>(&start), sizeof(start));
    // The descriptor's length is only 24 bytes while its room is a whole record, so the request
    // has to supply the rest itself.
    const std::uint32_t record = m.des8(c, bytes.substr(0, 24), sizeof(start));
    ASSERT_EQ(m.send(c, 18,
                  kernel::ipc_arg(m.des16(c, u"x.y"), 0, record,
                      test::fs_flags(test::arg_desc16, test::arg_int, test::arg_des8))),
        0);
    const auto filled = m.read_record<epoc::parse_record>(c, record);
    // The client's 0x100 and the 0x08 that "file.txt" gave above make 0x108.
    EXPECT_EQ(filled.flags, 0x108u);
    EXPECT_EQ(filled.name_header, (3u << 28) | 6u);
    EXPECT_EQ(std::u16string(filled.name, 6), u"C:\\x.y");
    EXPECT_EQ(m.send(c, 18, kernel::ipc_arg(m.des16(c, u"x"), 0, 0, test::fs_flags(test::arg_desc16))), -6);
}

TEST(fs_paths, name_checks) {
    const guest_path session(u"C:\\Private\\00000ABC\\");
    // Positions count from 1: the '*' of "a*b.txt" is at 2. Kind 1 comes with a character and its
    // place, kind 2 with a blank and 0. "a?b*" reports the '*' at 4 although the '?' stands
    // earlier, and "a.b." its first dot, not the last. "C:\dir\" passes with a record and is
    // refused without one.
    const struct {
        const char16_t *name;
        bool with_record;
        std::int32_t result;
        char16_t bad;
        std::int32_t kind;
        std::uint32_t position;
    } rows[] = {
        {u"file.txt", false, 0, 0, 0, 0},
        {u"C:\\dir\\file.txt", true, 0, 0, 0, 0},
        {u"a*b.txt", true, -28, u'*', 1, 2},
        {u"a?b*", true, -28, u'*', 1, 4},
        {u"\\d?r\\x", true, -28, u'?', 1, 3},
        {u"C:dir\\file", true, -28, u':', 1, 2},
        {u"1:x", true, -28, u':', 1, 2},
        {u"name.", true, -28, u'.', 1, 5},
        {u"a.b.", true, -28, u'.', 1, 2},
        {u"dir\\file", true, -28, u' ', 2, 0},
        {u"\\a\\\\b", true, -28, u'\\', 1, 4},
        {u"\\a\\ \u3000\\b", true, -28, u' ', 2, 0},
        {u"\\a|b\\c", true, -28, u'|', 1, 3},
        {u"", true, -28, u' ', 2, 0},
        {u"C:\\dir\\", true, 0, 0, 0, 0},
        {u"C:\\dir\\", false, -28, u' ', 2, 0},
        {u"C:", true, 0, 0, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(common::utf16_to_utf8(r.name));
        epoc::name_check_record record{};
        // Neither 77 nor '#' is an expected result, so a passing name has to set kind, position
        // and character to 0 as well as return 0.
        record.error_kind = 77;
        record.use_session_path = 1;
        record.bad_position = 77;
        char16_t bad = u'#';
        EXPECT_EQ(epoc::check_name_validity(r.name, session, r.with_record ? &record : nullptr, bad), r.result);
        EXPECT_EQ(bad, r.bad);
        if (r.with_record) {
            EXPECT_EQ(record.error_kind, r.kind);
            EXPECT_EQ(record.bad_position, r.position);
        }
    }
    // Too long, with and without the session path counted.
    const std::u16string long_name(250, u'n');
    epoc::name_check_record record{};
    record.use_session_path = 1;
    char16_t bad = 0;
    EXPECT_EQ(epoc::check_name_validity(long_name, session, &record, bad), -28);
    EXPECT_EQ(record.error_kind, epoc::name_too_long);
    record.use_session_path = 0;
    EXPECT_EQ(epoc::check_name_validity(long_name, session, &record, bad), 0);
    // With no record there is no use_session_path to set; 257 characters are too many by
    // themselves.
    EXPECT_EQ(epoc::check_name_validity(std::u16string(257, u'n'), session, nullptr, bad), -28);
}

TEST(fs_paths, name_check_request_in_both_forms) {
    fs_machine m(epoc94);
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);
    // Short form: the bad character is written only when argument 1 asks for it.
    const std::uint32_t ask = m.des8_of(c, std::uint32_t{1});
    // Starts at a value that is not in the name, so that a write can be told from no write.
    const std::uint32_t character = m.des8_of(c, std::uint16_t{0xFFFF});
    EXPECT_EQ(m.send(c, 68,
                  kernel::ipc_arg(m.des16(c, u"a*b"), ask, character, 0,
                      test::fs_flags(test::arg_desc16, test::arg_desc8, test::arg_des8))),
        -28);
    EXPECT_EQ(m.read_record<std::uint16_t>(c, character), u'*');
    const std::uint32_t untouched = m.des8_of(c, std::uint16_t{0xFFFF});
    // The name is refused just the same when the character is not asked for; only its delivery is
    // left out.
    EXPECT_EQ(m.send(c, 68,
                  kernel::ipc_arg(m.des16(c, u"a*b"), m.des8_of(c, std::uint32_t{0}), untouched, 0,
                      test::fs_flags(test::arg_desc16, test::arg_desc8, test::arg_des8))),
        -28);
    EXPECT_EQ(m.read_record<std::uint16_t>(c, untouched), 0xFFFF);

    // Extended form: the record comes back filled.
    epoc::name_check_record start{};
    start.use_session_path = 1;
    // The record goes both ways: the request reads use_session_path from it and writes the result
    // back to the same guest memory.
    const std::uint32_t record = m.des8_of(c, start);
    EXPECT_EQ(m.send(c, 68,
                  kernel::ipc_arg(m.des16(c, u"bad|name"), 0, 0, record,
                      test::fs_flags(test::arg_desc16, test::arg_int, test::arg_int, test::arg_des8))),
        -28);
    const auto filled = m.read_record<epoc::name_check_record>(c, record);
    EXPECT_EQ(filled.error_kind, epoc::name_bad_character);
    EXPECT_EQ(filled.bad_position, 4u);
    // The same record serves again, and a name ending in a backslash passes in this form, as in
    // the table of name_checks.
    EXPECT_EQ(m.send(c, 68,
                  kernel::ipc_arg(m.des16(c, u"C:\\dir\\"), 0, 0, record,
                      test::fs_flags(test::arg_desc16, test::arg_int, test::arg_int, test::arg_des8))),
        0);
    // The extended form needs its record; every form needs the name.
    EXPECT_EQ(m.send(c, 68, kernel::ipc_arg(m.des16(c, u"x"), 0, 0, 1, test::fs_flags(test::arg_desc16))), -6);
    EXPECT_EQ(m.send(c, 68, kernel::ipc_arg(0, 0)), -6);
}
