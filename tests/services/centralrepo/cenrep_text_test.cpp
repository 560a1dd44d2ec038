// The text form over generated files, each case as a narrow file and as UTF-16LE with its
// byte-order mark: header, sections, values of every type, metadata and what is skipped; and
// reals in a comma-decimal locale built by localedef.

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "services/centralrepo/central_repo.h"
#include "services/centralrepo/cenrep_text.h"
#include "support/captured_log.h"
#include "support/command_output.h"

using namespace ulmaro;
using service::central_repo;
using service::central_repo_entry_type;

namespace {

// Writes small generated repository texts to disk, runs service::parse_cenrep_ini_file on them and
// compares the return value, the filled central_repo or the captured log with what is expected. A
// text usually comes from file_with, goes to a scratch file through text_files, and is parsed into
// a repo whose uid is set beforehand where the owner or a log message depends on it. The tests of
// one process share a scratch folder named by its process id, and the destructor of text_files
// deletes it, so two of these objects must not be alive at once.
struct text_files {
    std::filesystem::path folder = std::filesystem::path(ULMARO_BINARY_DIR) / "test-scratch" /
                                   ("cenrep-text-" + std::to_string(::getpid()));
    text_files() { std::filesystem::create_directories(folder); }
    ~text_files() {
        // The overload taking an error code does not report filesystem errors by throwing; an
        // exception leaving a destructor would end the whole test run.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Binary mode keeps "\r\n" and zero bytes as given. The stream is a temporary, so it is
    // flushed and closed at the end of its statement, before a caller can hand the returned path
    // to the parser. A name used twice overwrites the earlier file.
    std::string write(const std::string &name, const std::string &bytes) {
        const std::filesystem::path path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
};

// Each byte as one UTF-16LE unit, after the mark.
std::string utf16le_with_mark(const std::string &narrow) {
    std::string out = "\xFF\xFE";
    for (const char c : narrow) {
        out += c;
        // A character, not the literal "\0", which would append nothing. "ce" becomes FF FE 63 00
        // 65 00.
        out += '\0';
    }
    return out;
}

// Stands in for find_entry where a missing key should fail an expectation rather than dereference
// null. The fallback is static because a reference to it is returned.
const service::central_repo_entry &entry(central_repo &repo, std::uint32_t key) {
    static const service::central_repo_entry none{0xFFFFFFFF, {}, 0xDEAD, false};
    const service::central_repo_entry *found = repo.find_entry(key);
    return found ? *found : none;
}

std::string bytes_of(central_repo &repo, std::uint32_t key) {
    return entry(repo, key).data.strd;
}

struct text_case {
    const char *name;
    std::string text;
    bool accepted;
    // Left null for rejected texts; the loop runs it only where acceptance is expected.
    std::function<void(central_repo &)> check;
    // Whether the text is ASCII, so that its UTF-16 form reads the same.
    bool also_utf16 = true;
};

// The head lands between the version line and [main], where the other sections go. Both arguments
// must bring their own line ends: file_with("1 int 1\n") gives "cenrep\nversion 1\n[main]\n1 int
// 1\n".
std::string file_with(const std::string &settings, const std::string &head = "") {
    return "cenrep\nversion 1\n" + head + "[main]\n" + settings;
}

} // namespace

TEST(cenrep_text, edge_cases_in_both_encodings) {
    const std::vector<text_case> cases = {
        {"a UTF-8 mark is three units in front of the keyword", "\xEF\xBB\xBF" + file_with("1 int 1\n"), false,
            nullptr, false},
        {"keywords in any case", "CenRep\r\nVERSION 0x101\r\nProtected\r\n[OWNER] 0x10\r\n[Main]\r\n1 int 1\r\n", true,
            [](central_repo &r) {
                EXPECT_EQ(r.version, 1) << "the low 8 bits of 0x101";
                EXPECT_EQ(r.protected_flag, 1);
                EXPECT_EQ(r.owner_uid, 0x10u);
                EXPECT_EQ(entry(r, 1).data.intd, 1);
            }},
        {"no version", "cenrep\n[main]\n", false, nullptr},
        {"an invalid version", "cenrep\nversion x\n[main]\n", false, nullptr},
        {"no main section", "cenrep\nversion 1\n1 int 1\n", false, nullptr},
        {"comments and a bad owner", "# head\ncenrep # c\nversion 2\n[owner] nope\n# x\n[main]\n#s\n1 int 1 # m\n",
            true,
            [](central_repo &r) {
                EXPECT_EQ(r.version, 2);
                // The loop below gives each repo the uid 0x1234 before parsing, and an owner that
                // is no number falls back to it.
                EXPECT_EQ(r.owner_uid, 0x1234u) << "the UID";
                EXPECT_EQ(entry(r, 1).metadata, 0u);
            }},
        {"a timestamp", file_with("1 int 1\n", "[timestamp] 12345678901234\n"), true,
            [](central_repo &r) { EXPECT_EQ(r.timestamp, 12345678901234ull); }},
        {"a timestamp swallows a section header", file_with("1 int 1\n", "[timestamp]\n[defaultmeta]\n0x10\n"), true,
            [](central_repo &r) {
                // The word after [timestamp] is taken as its value even from the next line, so
                // "[defaultmeta]" is used up as a bad number. The 0x10 after it then belongs to no
                // section and sets nothing.
                EXPECT_EQ(r.timestamp, 0u);
                EXPECT_EQ(r.default_meta, 0u);
                EXPECT_EQ(entry(r, 1).data.intd, 1);
            }},
        {"default metadata alone", file_with("1 int 1\n", "[defaultmeta]\n 0x10\n"), true,
            [](central_repo &r) {
                EXPECT_EQ(r.default_meta, 0x10u);
                EXPECT_TRUE(r.meta_ranges().empty());
                EXPECT_EQ(entry(r, 1).metadata, 0x10u);
            }},
        {"a range and a mask", file_with("0x150 int 1\n0x2000001 int 2\n7 int 3\n",
                                   "[defaultmeta]\n0x10\n0x100 0x1FF 0x20\n0x2000000 mask = 0xFF000000 0x30\n"),
            true,
            [](central_repo &r) {
                // ASSERT leaves this lambda on a mismatch, which keeps the indexing below within
                // the vector; the outer loop still goes on to the next case.
                ASSERT_EQ(r.meta_ranges().size(), 2u);
                EXPECT_EQ(r.meta_ranges()[0].low_key, 0x100u);
                EXPECT_EQ(r.meta_ranges()[0].high_key, 0x1FFu);
                EXPECT_EQ(r.meta_ranges()[0].default_meta, 0x20u);
                EXPECT_EQ(r.meta_ranges()[1].key_mask, 0xFF000000u);
                EXPECT_EQ(r.meta_ranges()[1].high_key, 0u);
                // 0x150 lies within 0x100 to 0x1FF. 0x2000001 & 0xFF000000 is 0x2000000, the low
                // key of the masked line, and 7 matches neither, so it gets the general default
                // 0x10.
                EXPECT_EQ(entry(r, 0x150).metadata, 0x20u);
                EXPECT_EQ(entry(r, 0x2000001).metadata, 0x30u);
                EXPECT_EQ(entry(r, 7).metadata, 0x10u);
            }},
        {"a range without its metadata", file_with("", "[defaultmeta]\n0x10 0x100 0x1FF\n"), false, nullptr},
        {"a mask without its word", file_with("", "[defaultmeta]\n0x10 0x100 maks = 1 2\n"), false, nullptr},
        {"a mask without '='", file_with("", "[defaultmeta]\n0x10 0x100 mask 1 2\n"), false, nullptr},
        {"a range ending in a bare prefix", file_with("", "[defaultmeta]\n0x10 0x100 0xg 2\n"), false, nullptr},
        {"policies are passed over", file_with("1 int 1 cap_rd=AlwaysPass\n", "[platsec]\ncap_rd=ReadDeviceData\n"),
            true, [](central_repo &r) { EXPECT_EQ(entry(r, 1).metadata, 0u) << "a word is no metadata"; }},
        {"integers", file_with("1 int -12\n2 int 0xFFFFFFFF\n3 int 4294967296\n4 int -0x10\n5 int 7 0x1000000\n"
                               "6 int -\n7 int\n"),
            true,
            [](central_repo &r) {
                EXPECT_EQ(entry(r, 1).data.intd, -12);
                // The 32 bits are kept as they are and read back as signed.
                EXPECT_EQ(entry(r, 2).data.intd, -1);
                // 4294967296 is 2^32, whose low 32 bits are all zero.
                EXPECT_EQ(entry(r, 3).data.intd, 0) << "wraps";
                EXPECT_EQ(entry(r, 4).data.intd, 0) << "only decimal digits after the minus";
                EXPECT_EQ(entry(r, 4).metadata, 0u);
                EXPECT_EQ(entry(r, 5).metadata, 0x1000000u);
                // A setting whose value has no digits is dropped alone; the file is still
                // accepted.
                EXPECT_EQ(r.find_entry(6), nullptr);
                EXPECT_EQ(r.find_entry(7), nullptr);
            }},
        {"reals", file_with("1 real 1.5\n2 real -2e3x 5\n3 real x\n"), true,
            [](central_repo &r) {
                EXPECT_EQ(entry(r, 1).data.etype, central_repo_entry_type::real);
                // Exact comparison works here because 1.5 and -2000 have exact binary forms.
                EXPECT_EQ(entry(r, 1).data.reald, 1.5);
                EXPECT_EQ(entry(r, 2).data.reald, -2000.0) << "what follows the number in the token is ignored";
                EXPECT_EQ(entry(r, 2).metadata, 5u);
                EXPECT_EQ(r.find_entry(3), nullptr);
            }},
        {"strings", file_with("1 string ab\n2 string8 \"a b\"\n3 string8\n4 string8 'a''b' 0x5\n"
                              "5 string8 \"q\\\"\\t\\\\\" 9\n6 string8 a\\ b\n7 string \"open\n"),
            true,
            [](central_repo &r) {
                // The type string is stored as UTF-16LE, 61 00 62 00, while string8 keeps one byte
                // a character. The length is given because construction from a plain literal would
                // stop at the first zero.
                EXPECT_EQ(bytes_of(r, 1), std::string("a\0b\0", 4));
                EXPECT_EQ(bytes_of(r, 2), "a b");
                EXPECT_EQ(bytes_of(r, 3), "");
                // The second quote ends the value; the quoted piece right after it is not joined
                // on.
                EXPECT_EQ(bytes_of(r, 4), "a");
                EXPECT_EQ(entry(r, 4).metadata, 0u) << "the rest of the line is no metadata";
                // The file holds "q\"\t\\" with its backslashes, and the three escapes decode to a
                // quote, a tab and one backslash, four bytes in all.
                EXPECT_EQ(bytes_of(r, 5), "q\"\t\\");
                EXPECT_EQ(entry(r, 5).metadata, 9u);
                EXPECT_EQ(bytes_of(r, 6), "a b");
                EXPECT_EQ(r.find_entry(7), nullptr) << "a quote left open";
            }},
        {"binary", file_with("1 binary 00ff\n2 binary -\n3 binary 0ff\n4 binary zz\n5 BINARY AbCd\n"), true,
            [](central_repo &r) {
                EXPECT_EQ(bytes_of(r, 1), std::string("\x00\xff", 2));
                // Binary values share the string type, and a lone "-" is the way to write an empty
                // one.
                EXPECT_EQ(entry(r, 2).data.etype, central_repo_entry_type::string);
                EXPECT_EQ(bytes_of(r, 2), "");
                // Three digits do not make whole bytes, so the setting is skipped.
                EXPECT_EQ(r.find_entry(3), nullptr);
                EXPECT_EQ(r.find_entry(4), nullptr);
                EXPECT_EQ(bytes_of(r, 5), "\xab\xcd");
            }},
        {"skipped lines", file_with("x int 1\n2 float 1\n3 int 3\n3 int 4\n4 int 4\n[platsec]\n5 int 5\n"), true,
            [](central_repo &r) {
                // Keys 3 and 4 remain: "x" is no key, float is no known type, the second 3 is a
                // duplicate and 5 stands outside [main].
                EXPECT_EQ(r.entries().size(), 2u);
                EXPECT_EQ(entry(r, 3).data.intd, 3) << "the first definition stays";
                EXPECT_EQ(r.find_entry(5), nullptr) << "main ends at the next section";
            }},
    };
    text_files files;
    int index = 0;
    for (const text_case &c : cases) {
        std::vector<std::string> forms = {c.text};
        if (c.also_utf16) {
            forms.push_back(utf16le_with_mark(c.text));
        }
        for (const std::string &form : forms) {
            // A new record for each form, so the UTF-16 pass cannot succeed on values left by the
            // narrow one.
            central_repo repo;
            repo.uid = 0x1234;
            const std::string path = files.write(std::to_string(index++) + ".txt", form);
            EXPECT_EQ(service::parse_cenrep_ini_file(path, repo), c.accepted) << c.name;
            if (c.check && c.accepted) {
                // The UTF-16 form has 2n + 2 bytes for n characters, so its size alone tells the
                // two apart.
                SCOPED_TRACE(std::string(c.name) + (form.size() > c.text.size() ? " (UTF-16)" : " (narrow)"));
                c.check(repo);
            }
        }
    }
}

TEST(cenrep_text, rejections_are_logged) {
    text_files files;
    test::captured_log log;
    central_repo repo;
    repo.uid = 0x42;
    // The literal is split because a hexadecimal escape takes every hex digit that follows:
    // "\xBFcenrep" would read "ce" as part of the escape.
    EXPECT_FALSE(service::parse_cenrep_ini_file(files.write("a.txt", "\xEF\xBB\xBF" "cenrep\n"), repo));
    EXPECT_EQ(log.text(), "") << "a file that does not begin with the keyword is rejected silently";
    EXPECT_FALSE(service::parse_cenrep_ini_file((files.folder / "missing.txt").string(), repo));
    const std::string path = files.write("b.txt", "cenrep\nversion 1\n");
    EXPECT_FALSE(service::parse_cenrep_ini_file(path, repo));
    EXPECT_EQ(log.count("Central repo INI " + path + " has no main section"), 1);
    // Both settings are skipped, yet the file is accepted, since its header and main section are
    // sound.
    EXPECT_TRUE(service::parse_cenrep_ini_file(files.write("c.txt", file_with("1 blob 1\n9 int -\n")), repo));
    EXPECT_EQ(log.count("Setting 0x1 of repo 0x42 has unknown type blob, skipping it"), 1);
    EXPECT_EQ(log.count("Setting 0x9 of repo 0x42 has an invalid int value, skipping it"), 1);
}

// What a repository file may hold: a text past the size of any repository is refused before it
// is read (a sparse file: nothing is written), and so is one with more masks than are indexed.
TEST(cenrep_text, files_past_the_limits_are_refused) {
    text_files files;
    test::captured_log log;
    central_repo repo;
    const std::string large = files.write("large.txt", file_with("1 int 1\n"));
    // Growing the file fills it with zero bytes up to 16 MiB + 1, the 16777217 of the message.
    std::filesystem::resize_file(large, service::central_repo_max_file_size + 1);
    EXPECT_FALSE(service::parse_cenrep_ini_file(large, repo));
    EXPECT_EQ(log.count("Repository text of 16777217 bytes is larger than any repository, skipping: " + large), 1);
    // One byte less is exactly the limit. The zeros after the only setting do not make the parse
    // fail.
    std::filesystem::resize_file(large, service::central_repo_max_file_size);
    EXPECT_TRUE(service::parse_cenrep_ini_file(large, repo)) << "a file of the largest size is read";

    const auto with_masks = [](std::uint32_t count) {
        std::string head = "[defaultmeta]\n0x10\n";
        for (std::uint32_t i = 0; i < count; i++) {
            // Each line has a different mask, 1 up to count, so 256 lines are 256 distinct masks.
            head += "0 mask = " + std::to_string(i + 1) + " 0x20\n";
        }
        return file_with("1 int 1\n", head);
    };
    central_repo most;
    EXPECT_TRUE(service::parse_cenrep_ini_file(files.write("most.txt", with_masks(256)), most));
    EXPECT_EQ(most.meta_ranges().size(), 256u);
    central_repo past;
    past.uid = 0x43;
    EXPECT_FALSE(service::parse_cenrep_ini_file(files.write("past.txt", with_masks(257)), past));
    EXPECT_EQ(log.count("Repository 0x43 has more than 256 metadata masks"), 1);
}

// The frontend may leave a comma-decimal locale in force; "1.5" is still one and a half.
TEST(cenrep_text, reals_ignore_the_host_locale) {
    text_files files;
    const std::filesystem::path locales = files.folder / "locales";
    std::filesystem::create_directories(locales);
    test::command_output("localedef -i de_DE -f UTF-8 " + test::shell_quoted((locales / "de_DE.UTF-8").string()) +
                         " 2>&1");
    const char *previous_path = std::getenv("LOCPATH");
    // Copied before setenv, which may invalidate the pointer from getenv; afterwards that pointer
    // serves only to tell whether the variable was set.
    const std::string kept_path = previous_path ? previous_path : "";
    ::setenv("LOCPATH", locales.string().c_str(), 1);
    // Copied too, as the next setlocale call may overwrite the returned string.
    const std::string kept_numeric = std::setlocale(LC_NUMERIC, nullptr);
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (german) {
        // With a comma as the decimal sign strtod stops at the point and returns 1, which proves
        // that the parse below runs under the changed locale.
        EXPECT_EQ(std::strtod("1.5", nullptr), 1.0) << "the locale is in force";
    }
    central_repo repo;
    repo.uid = 1;
    const bool accepted = service::parse_cenrep_ini_file(files.write("r.txt", file_with("1 real 1.5\n")), repo);
    // The locale and LOCPATH are restored before the ASSERTs, which return at once on failure and
    // would otherwise leave both changed for later tests in this process.
    std::setlocale(LC_NUMERIC, kept_numeric.c_str());
    if (previous_path) {
        ::setenv("LOCPATH", kept_path.c_str(), 1);
    } else {
        ::unsetenv("LOCPATH");
    }
    ASSERT_TRUE(german) << "localedef could not build de_DE";
    ASSERT_TRUE(accepted);
    EXPECT_EQ(repo.find_entry(1)->data.reald, 1.5);
}
