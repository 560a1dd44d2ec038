#include "common/archive.h"
#include "common/archive_directory.h"

#include "support/big_inputs.h"
#include "support/memory_bound.h"
#include "support/rar_archive.h"
#include "support/sevenzip_archive.h"
#include "support/xz_index.h"
#include "support/zip_sizes.h"
#include "test_support.h"

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <tuple>

using namespace ulmaro;
using namespace ulmaro::common;
namespace fs = std::filesystem;

namespace {

struct fixture {
    test::scratch_dir dir{"archive"};
    std::string tree;

    fixture() {
        tree = dir / "tree";
        fs::create_directories(tree + "/a/c");
        fs::create_directories(tree + "/a/e");
        test::write_file(tree + "/a/b.txt", "0123456789");
        test::write_file(tree + "/a/c/d.bin", std::string(30, 'd'));
    }

    // Builds an archive of the tree with a host tool; empty when the tool is missing.
    std::string make(const std::string &kind) {
        const std::string out = dir / ("t." + kind);
        std::string cmd;
        if (kind == "zip") {
            cmd = "cd '" + tree + "' && zip -qr '" + out + "' a";
        } else if (kind == "7z") {
            cmd = "cd '" + tree + "' && 7zz a -bd -bso0 '" + out + "' a";
        } else {
            cmd = "cd '" + tree + "' && bsdtar -cf '" + out + "' a";
        }
        int status = 0;
        test::run_command(cmd + " >/dev/null 2>&1", &status);
        EXPECT_EQ(status, 0) << cmd;
        return out;
    }
};

using entry_key = std::tuple<std::string, std::uint64_t, bool>;

std::set<entry_key> keys(const std::vector<archive_entry_info> &entries) {
    std::set<entry_key> out;
    for (const auto &e : entries) {
        std::string p = e.path;
        if (!p.empty() && p.back() == '/') {
            p.pop_back();
        }
        out.insert({p, e.size, e.is_directory});
    }
    return out;
}

} // namespace

TEST(archive, lists_and_extracts_every_format) {
    fixture f;
    const std::set<entry_key> expected = {
        {"a", 0, true}, {"a/b.txt", 10, false}, {"a/c", 0, true}, {"a/c/d.bin", 30, false}, {"a/e", 0, true}};
    for (const std::string kind : {"zip", "7z", "tar"}) {
        const auto path = f.make(kind);
        std::vector<archive_entry_info> entries(2);
        ASSERT_TRUE(archives::list_entries(path, entries)) << kind;
        EXPECT_EQ(entries[0].path, "");
        EXPECT_EQ(keys({entries.begin() + 2, entries.end()}), expected) << kind;

        std::vector<std::uint8_t> data;
        EXPECT_TRUE(archives::extract_file(path, "A/C/D.BIN", data)) << kind;
        EXPECT_EQ(data, std::vector<std::uint8_t>(30, 'd'));
        EXPECT_FALSE(archives::extract_file(path, "a/c", data));
        EXPECT_FALSE(archives::extract_file(path, "a/missing", data));
        EXPECT_TRUE(archives::extract_file(path, "a/c/d.bin", data, 30));
        {
            test::captured_log log;
            EXPECT_FALSE(archives::extract_file(path, "a/c/d.bin", data, 29));
            EXPECT_EQ(log.count("Entry a/c/d.bin of " + path + " is larger than the 29 bytes allowed"), 1);
        }

        const std::string out = f.dir / ("out-" + kind);
        ASSERT_TRUE(archives::extract(path, archives::under(out)));
        EXPECT_EQ(test::read_file(out + "/a/b.txt"), "0123456789");
        EXPECT_EQ(test::read_file(out + "/a/c/d.bin"), std::string(30, 'd'));
        EXPECT_TRUE(fs::is_directory(out + "/a/e"));
    }
}

TEST(archive, backslashes_and_missing_archives) {
    fixture f;
    const std::string src = f.dir / "bs";
    fs::create_directories(src);
    test::write_file(src + "/a\\b.txt", "slash");
    int status = 0;
    test::run_command("cd '" + src + "' && zip -q ../bs.zip 'a\\b.txt'", &status);
    ASSERT_EQ(status, 0);
    std::vector<archive_entry_info> entries;
    ASSERT_TRUE(archives::list_entries(f.dir / "bs.zip", entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "a/b.txt");
    std::vector<std::uint8_t> data;
    EXPECT_TRUE(archives::extract_file(f.dir / "bs.zip", "A/B.TXT", data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "slash");

    test::captured_log log;
    const std::string missing = f.dir / "missing.zip";
    EXPECT_FALSE(archives::list_entries(missing, entries));
    EXPECT_FALSE(archives::extract_file(missing, "x", data));
    EXPECT_FALSE(archives::extract(missing, archives::under(f.dir / "x")));
    EXPECT_EQ(log.count("Unable to open archive " + missing + ": "), 3);

    // A cut archive fails with the header message.
    const auto zip = f.make("tar");
    const auto bytes = test::read_file(zip);
    test::write_file(f.dir / "cut.tar", bytes.substr(0, 700));
    EXPECT_FALSE(archives::extract(f.dir / "cut.tar", archives::under(f.dir / "cut")));
    EXPECT_GE(log.count("Unable to"), 4);
}

TEST(archive, hostile_names_are_refused_and_the_rest_extracts) {
    fixture f;
    const std::string src = f.dir / "h";
    fs::create_directories(src);
    for (const char *n : {"x", "y", "z", "w", "ok"}) {
        test::write_file(src + "/" + n, n);
    }
    int status = 0;
    test::run_command("cd '" + src + "' && bsdtar -cf ../h.tar -P -s '|^x$|../x|' -s '|^y$|/tmp/ulmaro_abs_y|' "
                                      "-s '|^z$|C:z|' -s '|^w$|sub/../../w|' x y z w ok",
        &status);
    ASSERT_EQ(status, 0);
    const std::string out = f.dir / "out";
    fs::create_directories(out);
    test::captured_log log;
    std::vector<std::string> asked;
    EXPECT_TRUE(archives::extract(f.dir / "h.tar", [&](archive_entry_info &e) {
        asked.push_back(e.path);
        return archives::under(out)(e);
    }));
    EXPECT_EQ(asked, std::vector<std::string>{"ok"});
    EXPECT_EQ(log.count("Refusing entry "), 4);
    EXPECT_EQ(test::read_file(out + "/ok"), "ok");
    EXPECT_FALSE(fs::exists(f.dir / "x"));
    EXPECT_FALSE(fs::exists(f.dir / "w"));
    EXPECT_FALSE(fs::exists("/tmp/ulmaro_abs_y"));
    EXPECT_FALSE(fs::exists(out + "/C:z"));
}

TEST(archive, links_are_skipped_and_nothing_escapes_through_them) {
    // A symbolic link to a folder outside, a file stored through that link, a plain file and
    // a hard link to it, in that order.
    fixture f;
    const std::string outside = f.dir / "outside";
    fs::create_directories(outside);
    test::write_file(outside + "/x", "outside");
    const std::string src = f.dir / "l";
    fs::create_directories(src);
    fs::create_directory_symlink(outside, src + "/l");
    test::write_file(src + "/p", "plain");
    fs::create_hard_link(src + "/p", src + "/h");
    int status = 0;
    test::run_command("cd '" + src + "' && bsdtar -cf ../links.tar l l/x p h", &status);
    ASSERT_EQ(status, 0);
    test::write_file(outside + "/x", "untouched"); // a write through the link would change it

    const std::string out = f.dir / "lo";
    test::captured_log log;
    EXPECT_TRUE(archives::extract(f.dir / "links.tar", archives::under(out)));
    EXPECT_EQ(log.count("links are not extracted"), 2) << log.text();
    EXPECT_FALSE(fs::is_symlink(out + "/l"));
    EXPECT_TRUE(fs::is_directory(out + "/l"));
    EXPECT_EQ(test::read_file(out + "/l/x"), "outside"); // the stored file, now inside the target
    EXPECT_EQ(test::read_file(outside + "/x"), "untouched");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_EQ(test::read_file(out + "/p"), "plain");
    EXPECT_FALSE(fs::exists(out + "/h"));
}

TEST(archive, progress_skips_and_cancel) {
    fixture f;
    const std::string src = f.dir / "p";
    fs::create_directories(src + "/d");
    test::write_file(src + "/f10", std::string(10, 'a'));
    test::write_file(src + "/f30", std::string(30, 'b'));
    int status = 0;
    test::run_command("cd '" + src + "' && bsdtar -cf ../p.tar f10 d f30", &status);
    ASSERT_EQ(status, 0);
    const std::string tar = f.dir / "p.tar";

    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const std::string out = f.dir / "po";
    EXPECT_TRUE(archives::extract(
        tar,
        [&](archive_entry_info &e) { return e.path == "f10" ? std::string() : archives::under(out)(e); },
        [&](std::uint64_t done, std::uint64_t total) { calls.push_back({done, total}); }));
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{10, 40}, {10, 40}, {40, 40}}));
    EXPECT_FALSE(fs::exists(out + "/f10"));
    EXPECT_EQ(test::read_file(out + "/f30"), std::string(30, 'b'));

    int seen = 0;
    const std::string cancelled = f.dir / "pc";
    EXPECT_FALSE(archives::extract(tar, archives::under(cancelled), {}, [&] { return ++seen == 3; }));
    EXPECT_TRUE(fs::exists(cancelled + "/f10"));
    EXPECT_TRUE(fs::is_directory(cancelled + "/d"));
    EXPECT_FALSE(fs::exists(cancelled + "/f30"));
}

// An archive is held to its listing and to the limits it is given: a listing past the total,
// an entry that unpacks past its listed size or past the total, and a disk that would fill stop
// the extraction with their own outcome, before the bytes past the limit are written.
TEST(archive, limits_hold_an_extraction_to_its_listing) {
    fixture f;
    const std::string src = f.dir / "z";
    fs::create_directories(src);
    test::write_file(src + "/zeros.bin", std::string(1 << 20, '\0'));
    test::write_file(src + "/small.txt", "small");
    int status = 0;
    test::run_command("cd '" + src + "' && zip -q ../honest.zip small.txt zeros.bin", &status);
    ASSERT_EQ(status, 0);
    const std::string honest = f.dir / "honest.zip";
    std::string zip = test::read_file(honest);
    ASSERT_EQ(test::set_zip_listed_size(zip, "zeros.bin", 1000), 2);
    const std::string lying = f.dir / "lying.zip";
    test::write_file(lying, zip);

    struct limit_case {
        const char *name;
        std::string archive;
        archives::extract_limits limits;
        archives::extract_outcome outcome;
    };
    archives::extract_limits listed;
    listed.hold_to_listed_sizes = true;
    archives::extract_limits total;
    total.max_total = (1 << 20) + 4;
    archives::extract_limits roomy;
    roomy.max_total = 2 << 20;
    roomy.hold_to_listed_sizes = true;
    roomy.disk = host_path(f.dir.path.string());
    roomy.keep_free = 1;
    archives::extract_limits full = roomy;
    full.keep_free = std::uint64_t{1} << 62;
    const limit_case cases[] = {
        {"the_listed_size", lying, listed, archives::extract_outcome::too_large},
        {"a_listing_past_the_total", honest, total, archives::extract_outcome::too_large},
        {"within_every_limit", honest, roomy, archives::extract_outcome::done},
        {"a_disk_that_would_fill", honest, full, archives::extract_outcome::disk_full},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = f.dir / (std::string("out_") + c.name);
        test::captured_log log;
        EXPECT_EQ(archives::extract(c.archive, archives::under(host_path(out)), {}, {}, c.limits).outcome, c.outcome)
            << log.text();
        const std::uintmax_t zeros = fs::exists(out + "/zeros.bin") ? fs::file_size(out + "/zeros.bin") : 0;
        if (c.outcome == archives::extract_outcome::done) {
            EXPECT_EQ(zeros, 1u << 20);
        } else {
            EXPECT_EQ(zeros, 0u) << "nothing past the limit is written";
        }
    }
}

// Entry names are UTF-8 whatever the process's locale (a test program, like a libretro frontend,
// runs in the "C" locale): a name flagged as UTF-8 by Python's zipfile and one 7-Zip stores as
// UTF-16 list and unpack under their own names; a flagged name that is not UTF-8 and an
// unflagged one in Latin-1 are refused, and extraction stops at them.
TEST(archive, names_are_utf8_whatever_the_locale) {
    ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
    fixture f;
    const std::string zip = f.dir / "names.zip";
    const std::string sevenzip = f.dir / "names.7z";
    const std::string flagged_bad = f.dir / "flagged_bad.zip";
    const std::string latin1 = f.dir / "latin1.zip";
    int status = 0;
    test::run_command("python3 - '" + zip + "' '" + flagged_bad + "' '" + latin1 + "' <<'EOF'\n"
                      "import sys, zipfile\n"
                      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                      "    z.writestr('caf\\u00e9/\\u00e9t\\u00e9 \\u65e5\\u672c.txt', b'summer')\n"
                      "def patched(path, name, raw):\n"
                      "    with zipfile.ZipFile(path, 'w') as z:\n"
                      "        z.writestr(name, b'x')\n"
                      "    data = open(path, 'rb').read().replace(name.encode(), raw)\n"
                      "    open(path, 'wb').write(data)\n"
                      "patched(sys.argv[2], 'bad\\u00e9.txt', b'bad\\xff\\xfe.txt')\n"
                      "with zipfile.ZipFile(sys.argv[3], 'w') as z:\n"
                      "    z.writestr('plainAB.txt', b'x')\n"
                      "data = open(sys.argv[3], 'rb').read().replace(b'plainAB', b'plain\\xe9B')\n"
                      "open(sys.argv[3], 'wb').write(data)\n"
                      "EOF",
        &status);
    ASSERT_EQ(status, 0);
    const std::string tree = f.dir / "utf8tree";
    fs::create_directories(fs::path(tree) / "café");
    test::write_file(tree + "/café/été 日本.txt", "summer");
    test::run_command("cd '" + tree + "' && LC_ALL=C.UTF-8 7zz a -bd -bso0 '" + sevenzip + "' café >/dev/null 2>&1",
        &status);
    ASSERT_EQ(status, 0);

    for (const std::string &archive : {zip, sevenzip}) {
        SCOPED_TRACE(archive);
        std::vector<archive_entry_info> entries;
        ASSERT_TRUE(archives::list_entries(archive, entries));
        std::set<std::string> names;
        for (const archive_entry_info &e : entries) {
            EXPECT_TRUE(e.utf8_name);
            names.insert(e.path);
        }
        EXPECT_TRUE(names.count("café/été 日本.txt")) << *names.begin();
        const std::string out = archive + ".out";
        ASSERT_TRUE(archives::extract(archive, archives::under(host_path(out))));
        EXPECT_EQ(test::read_file(out + "/café/été 日本.txt"), "summer");
    }
    for (const auto &[archive, stored] : {std::pair<std::string, std::string>{flagged_bad, ""},
             {latin1, "plain\xe9" "B.txt"}}) {
        SCOPED_TRACE(archive);
        std::vector<archive_entry_info> entries;
        const archives::list_result listed = archives::list_entries(archive, entries);
        EXPECT_EQ(listed.outcome, archives::list_outcome::name_not_utf8);
        EXPECT_EQ(listed.entry, stored);
        EXPECT_FALSE(archives::extract(archive, archives::under(host_path(archive + ".out"))));
    }
}

// A listing stops at its bounds: a zip of a million entries is refused from its end records
// before libarchive reads its central directory (which costs it some 160 bytes an entry), as are
// ones whose end records understate the directory (a count of 1; a zip64 record of 1 entry in 54
// bytes, from which libarchive reads every record anyway); a tar past the count stops at the
// entry past it, and a name past the length (in UTF-16 units) at that name. Extraction holds to
// its own count the same way, writing no file past it.
TEST(archive, listing_and_extraction_stop_at_their_bounds) {
    fixture f;
    const std::string million = f.dir / "million.zip";
    const std::string understated = f.dir / "understated.zip";
    const std::string understated64 = f.dir / "understated64.zip";
    ASSERT_TRUE(test::write_empty_zip(million, 1'000'000));
    ASSERT_TRUE(test::write_empty_zip(understated, 200'000, std::uint64_t{1}));
    ASSERT_TRUE(test::write_empty_zip(understated64, 1'000'000, [](std::uint64_t i) { return "e" + std::to_string(i); },
        test::zip_claims{1, 54, true}));
    for (const std::string &archive : {million, understated, understated64}) {
        SCOPED_TRACE(archive);
        const test::bounded_run run = test::run_bounded(std::uint64_t{1} << 30, [&] {
            std::vector<archive_entry_info> entries;
            return archives::list_entries(archive, entries, {16384, 0}).outcome ==
                       archives::list_outcome::too_many_entries &&
                   entries.empty();
        });
        EXPECT_TRUE(run.completed);
        EXPECT_LT(run.peak_growth, std::uint64_t{16} << 20);
    }
    std::vector<archive_entry_info> entries;
    ASSERT_TRUE(test::write_empty_zip(f.dir / "few.zip", 300));
    EXPECT_TRUE(archives::list_entries(f.dir / "few.zip", entries, {300, 0}));
    EXPECT_EQ(entries.size(), 300u);

    const std::string many = f.dir / "many";
    fs::create_directories(many);
    for (int i = 0; i < 40; i++) {
        test::write_file(many + "/f" + std::to_string(i), "x");
    }
    int status = 0;
    test::run_command("cd '" + many + "' && bsdtar -cf ../many.tar f* >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    entries.clear();
    EXPECT_EQ(archives::list_entries(f.dir / "many.tar", entries, {30, 0}).outcome,
        archives::list_outcome::too_many_entries);
    EXPECT_EQ(entries.size(), 30u);
    archives::extract_limits thirty;
    thirty.max_entries = 30;
    const std::string out = f.dir / "many_out";
    EXPECT_EQ(archives::extract(f.dir / "many.tar", archives::under(host_path(out)), {}, {}, thirty).outcome,
        archives::extract_outcome::too_large);
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 30);

    // 256 units: "é" is one, a character past U+FFFF two.
    const std::string long_names = f.dir / "long.zip";
    const std::vector<std::string> names = {std::string(200, 'a') + "/" + [] {
        std::string s;
        for (int i = 0; i < 55; i++) {
            s += "é";
        }
        return s;
    }(), std::string(254, 'b') + "😀", std::string(60'000, 'c')};
    ASSERT_TRUE(test::write_empty_zip(long_names, names.size(), [&](std::uint64_t i) { return names[i]; }));
    entries.clear();
    const archives::list_result listed = archives::list_entries(long_names, entries, {0, 256});
    EXPECT_EQ(listed.outcome, archives::list_outcome::name_too_long);
    EXPECT_EQ(listed.entry, names[2]);
    ASSERT_EQ(entries.size(), 2u);
    entries.clear();
    ASSERT_TRUE(test::write_empty_zip(long_names, 1, [](std::uint64_t) { return std::string(255, 'b') + "😀"; }));
    EXPECT_EQ(archives::list_entries(long_names, entries, {0, 256}).outcome, archives::list_outcome::name_too_long);
}

// libarchive reads a 7z header whole, with a table of every entry, folder and stream it declares,
// before it gives the first entry; a listing walks the header first, unpacking a packed one, and
// refuses a count past its bound there, or a header larger than such entries take. Each case
// below costs libarchive more than the gigabyte it is given: 20 million empty files in a 5 MB
// file (about 1.9 GB), 100 million streamed files in a few bytes, 5 million folders packed into
// a few kilobytes, and a sparse 1.2 GB header that libarchive copies to skip its one property.
// Real archives of 7-Zip (header packed with LZMA, or stored) and of libarchive's own writer list
// as before, and the bound falls exactly at their entry count.
TEST(archive, sevenzip_headers_are_counted_before_libarchive_reads_them) {
    fixture f;
    struct header_case {
        const char *name;
        std::function<bool(const std::string &)> make;
    };
    const header_case cases[] = {
        {"twenty_million_empty_files", [](const std::string &p) {
             return test::write_7z_stored(p, test::sevenzip_empty_files(20'000'000));
         }},
        {"a_hundred_million_streams",
            [](const std::string &p) { return test::write_7z_stored(p, test::sevenzip_streams(1, 100'000'000, 100'000'000)); }},
        {"packed_twenty_million_empty_files",
            [](const std::string &p) { return test::write_7z_packed(p, test::sevenzip_empty_files(20'000'000)); }},
        {"packed_five_million_folders",
            [](const std::string &p) { return test::write_7z_packed(p, test::sevenzip_streams(5'000'000, 5'000'000, 1)); }},
        {"a_sparse_header_of_1_2_gb", [](const std::string &p) {
             std::vector<std::uint8_t> h = {0x01, 0x05, 0x01, 0x19};
             const std::uint64_t dummy = 1'200'000'000;
             test::put_7z_number(h, dummy);
             const std::uint64_t size = h.size() + dummy + 2;
             std::vector<std::uint8_t> file = test::sevenzip_start_header(0, size, 0);
             file.insert(file.end(), h.begin(), h.end());
             return test::make_sparse_file(p, file.size() + dummy + 2, std::string(file.begin(), file.end()));
         }},
    };
    for (const header_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = f.dir / (std::string(c.name) + ".7z");
        ASSERT_TRUE(c.make(archive));
        const test::bounded_run run = test::run_bounded(std::uint64_t{1} << 30, [&] {
            std::vector<archive_entry_info> entries;
            return archives::list_entries(archive, entries, {16384, 256}).outcome ==
                       archives::list_outcome::too_many_entries &&
                   entries.empty();
        });
        EXPECT_TRUE(run.completed);
        EXPECT_LT(run.peak_growth, std::uint64_t{16} << 20);
        std::filesystem::remove(archive);
    }

    // A count of pack streams or folders that takes more bytes than the header has left is no
    // header: it is refused before anything is sized by it, however many libarchive itself allows.
    const auto declaring = [](std::vector<std::uint8_t> head, std::uint64_t count, std::vector<std::uint8_t> tail) {
        test::put_7z_number(head, count);
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<std::uint8_t> unsized[] = {
        // 100 million pack streams, then their sizes' id.
        declaring({0x01, 0x04, 0x06, 0x00}, 100'000'000, {0x09, 0x00, 0x00}),
        // 100 million folders, not external.
        declaring({0x01, 0x04, 0x07, 0x0B}, 100'000'000, {0x00, 0x00, 0x00}),
    };
    for (const std::vector<std::uint8_t> &header : unsized) {
        const std::string archive = f.dir / "unsized.7z";
        ASSERT_TRUE(test::write_7z_stored(archive, header));
        const test::bounded_run run = test::run_bounded(std::uint64_t{1} << 30, [&] {
            std::vector<archive_entry_info> entries;
            return archives::list_entries(archive, entries).outcome == archives::list_outcome::failed;
        });
        EXPECT_TRUE(run.completed);
        EXPECT_LT(run.peak_growth, std::uint64_t{16} << 20);
    }

    const std::string src = f.dir / "many7z";
    fs::create_directories(src);
    for (int i = 0; i < 300; i++) {
        test::write_file(src + "/f" + std::to_string(i) + ".txt", std::string(static_cast<std::size_t>(i), 'x'));
    }
    const std::string packed = f.dir / "packed.7z";
    const std::string stored = f.dir / "stored.7z";
    const std::string written = f.dir / "written.7z";
    int status = 0;
    test::run_command("cd '" + src + "' && 7zz a -bd -bso0 '" + packed + "' . >/dev/null 2>&1 && 7zz a -bd -bso0 -mhc=off '" +
                          stored + "' . >/dev/null 2>&1 && bsdtar --format 7zip -cf '" + written + "' f*",
        &status);
    ASSERT_EQ(status, 0);
    for (const std::string &archive : {packed, stored, written}) {
        SCOPED_TRACE(archive);
        std::vector<archive_entry_info> entries;
        ASSERT_TRUE(archives::list_entries(archive, entries, {300, 256}));
        EXPECT_EQ(entries.size(), 300u);
        entries.clear();
        EXPECT_EQ(archives::list_entries(archive, entries, {299, 256}).outcome,
            archives::list_outcome::too_many_entries);
        EXPECT_TRUE(entries.empty());
    }
}

namespace {

std::uint32_t le32_at(const std::string &bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

void put_le32(std::string &bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

// A 7z archive made by 7-Zip with its header stored: the first coder's properties found by
// their bytes (flags, method id, size) and replaced, and the header's CRCs made good again.
bool patch_7z_coder(std::string &bytes, const std::string &coder, const std::string &properties) {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::memcpy(&offset, bytes.data() + 12, 8);
    std::memcpy(&size, bytes.data() + 20, 8);
    const std::size_t header = static_cast<std::size_t>(32 + offset);
    const std::size_t at = bytes.find(coder, header);
    if (at == std::string::npos || header + size > bytes.size()) {
        return false;
    }
    bytes.replace(at + coder.size(), properties.size(), properties);
    put_le32(bytes, 28, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(bytes.data() + header), size)));
    put_le32(bytes, 8, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(bytes.data() + 12), 20)));
    return true;
}

// The data of a zip made by 7-Zip, of one entry: where its local header puts it.
std::size_t zip_data_at(const std::string &bytes) {
    std::uint16_t name = 0;
    std::uint16_t extra = 0;
    std::memcpy(&name, bytes.data() + 26, 2);
    std::memcpy(&extra, bytes.data() + 28, 2);
    return 30u + name + extra;
}

} // namespace

// An entry whose archive declares a decoder larger than 256 MiB (an LZMA or LZMA2 dictionary of a
// 7z folder, a PPMd model, the dictionary at the start of a zip LZMA entry or in an xz entry's
// block, of a zip read through its directory or as a stream) is refused by name before anything
// is decoded, by listing and extraction alike; one at the bound lists, and unpacks 300 MB in
// little more than its dictionary.
TEST(archive, entries_declaring_large_decoders_are_refused_before_decoding) {
    test::scratch_dir dir("archive_decoders");
    // A small file for the refusals, and one past the bound's dictionary to fill it.
    fs::create_directories(dir / "small");
    fs::create_directories(dir / "large");
    ASSERT_TRUE(test::make_sparse_file(dir / "small/big.bin", 64u << 10, ""));
    ASSERT_TRUE(test::make_sparse_file(dir / "large/big.bin", 300u << 20, ""));
    const auto made = [&](const std::string &name, const std::string &options, const char *from = "small") {
        const std::string out = dir / name;
        int status = 0;
        test::run_command("cd '" + std::string(dir / from) + "' && 7zz a -bd -bso0 -mx=1 " + options + " '" + out +
                              "' big.bin >/dev/null 2>&1",
            &status);
        EXPECT_EQ(status, 0) << name;
        return test::read_file(out);
    };
    const std::string lzma2_7z = made("lzma2.7z", "-t7z -m0=lzma2:d=1m -mhc=off");
    const std::string lzma_7z = made("lzma.7z", "-t7z -m0=lzma:d=1m -mhc=off");
    const std::string ppmd_7z = made("ppmd.7z", "-t7z -m0=ppmd:mem=1m -mhc=off");
    const std::string lzma_zip = made("lzma.zip", "-tzip -mm=LZMA:d=1m");
    const std::string xz_zip = made("xz.zip", "-tzip -mm=XZ");
    const auto lzma2_byte = [&](std::uint8_t byte, const std::string &made_bytes = {}) {
        std::string bytes = made_bytes.empty() ? lzma2_7z : made_bytes;
        EXPECT_TRUE(patch_7z_coder(bytes, std::string("\x21\x21\x01", 3), std::string(1, static_cast<char>(byte))));
        return bytes;
    };
    const auto with_dictionary = [](std::string bytes, const std::string &coder, std::uint32_t dictionary) {
        std::string properties(5, '\0');
        properties[0] = bytes[bytes.find(coder, 32 + le32_at(bytes, 12)) + coder.size()];
        put_le32(properties, 1, dictionary);
        EXPECT_TRUE(patch_7z_coder(bytes, coder, properties));
        return bytes;
    };
    const std::string lzma_coder("\x23\x03\x01\x01\x05", 5);
    const std::string ppmd_coder("\x23\x03\x04\x01\x05", 5);
    const auto zip_dictionary = [&](std::uint32_t dictionary, const std::string &made_bytes = {}) {
        std::string bytes = made_bytes.empty() ? lzma_zip : made_bytes;
        put_le32(bytes, zip_data_at(bytes) + 5, dictionary);
        return bytes;
    };
    const std::string xz_4gib = [&] {
        // The block's LZMA2 filter claims 4 GiB, and its header's CRC says so too.
        std::string bytes = xz_zip;
        const std::size_t block = zip_data_at(bytes) + 12;
        const std::size_t size = (static_cast<std::uint8_t>(bytes[block]) + 1u) * 4;
        const std::size_t filter = bytes.find(std::string("\x21\x01", 2), block);
        EXPECT_LT(filter, block + size);
        bytes[filter + 2] = 40;
        put_le32(bytes, block + size - 4,
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(bytes.data() + block), size - 4)));
        return bytes;
    }();
    struct decoder_case {
        const char *name;
        std::string bytes;
        bool refused;
    };
    const decoder_case cases[] = {
        {"7z LZMA2 of 4 GiB", lzma2_byte(40), true},
        {"7z LZMA2 of 384 MiB", lzma2_byte(33), true},
        {"7z LZMA2 of 256 MiB", lzma2_byte(32), false},
        {"7z LZMA of 4 GiB", with_dictionary(lzma_7z, lzma_coder, 0xFFFFFFFFu), true},
        {"7z LZMA of 256 MiB", with_dictionary(lzma_7z, lzma_coder, 256u << 20), false},
        {"7z PPMd of 4 GiB", with_dictionary(ppmd_7z, ppmd_coder, 0xFFFFFFFFu), true},
        {"zip LZMA of 4 GiB", zip_dictionary(0xFFFFFFFFu), true},
        {"zip LZMA of 256 MiB and a byte", zip_dictionary((256u << 20) + 1), true},
        {"zip LZMA of 256 MiB", zip_dictionary(256u << 20), false},
        {"zip LZMA of 4 GiB streamed", zip_dictionary(0xFFFFFFFFu) + std::string(20 << 10, '\0'), true},
        {"zip xz of 4 GiB", xz_4gib, true},
        {"zip xz as made", xz_zip, false},
    };
    for (const decoder_case &d : cases) {
        SCOPED_TRACE(d.name);
        const std::string path = dir / "case";
        test::write_file(path, d.bytes);
        std::vector<archive_entry_info> entries;
        const archives::list_result listed = archives::list_entries(path, entries);
        EXPECT_EQ(listed.outcome, d.refused ? archives::list_outcome::decoder_too_large : archives::list_outcome::done);
        if (d.refused) {
            EXPECT_EQ(listed.entry, "big.bin");
        }
        std::vector<std::uint8_t> head;
        if (d.refused) {
            EXPECT_EQ(archives::extract(path, archives::under(host_path(std::string(dir / "out")))).outcome,
                archives::extract_outcome::too_large);
            EXPECT_FALSE(archives::extract_file(path, "big.bin", head, 1 << 20));
            EXPECT_FALSE(fs::exists(dir / "out/big.bin"));
        }
    }
    // Each refusal says what the entry declares, in the words the log and the user are given.
    const std::pair<std::string, std::string> reasons[] = {
        {lzma2_byte(33), "is packed with a dictionary of 384 MiB, more than the 256 MiB an entry may take to unpack"},
        {with_dictionary(ppmd_7z, ppmd_coder, 512u << 20),
            "is packed with a PPMd model of 512 MiB, more than the 256 MiB an entry may take to unpack"},
        {zip_dictionary((256u << 20) + 1),
            "is packed with a dictionary of 268435457 bytes, more than the 256 MiB an entry may take to unpack"},
        {lzma2_byte(41), "is packed with a 7z coder whose properties the check cannot read, a layout the check cannot "
                         "read, so what unpacking it takes cannot be told"},
    };
    for (const auto &[bytes, reason] : reasons) {
        const std::string path = dir / "case";
        test::write_file(path, bytes);
        std::vector<archive_entry_info> entries;
        EXPECT_EQ(archives::list_entries(path, entries).reason, reason);
    }
    // The worst an admitted entry holds: a 256 MiB dictionary filled by 300 MB of data.
    for (const std::string &bytes : {lzma2_byte(32, made("large.7z", "-t7z -m0=lzma2:d=1m -mhc=off", "large")),
             zip_dictionary(256u << 20, made("large.zip", "-tzip -mm=LZMA:d=1m", "large"))}) {
        const std::string path = dir / "admitted";
        test::write_file(path, bytes);
        const test::bounded_run run = test::run_bounded(std::uint64_t{1} << 30, [&] {
            return static_cast<bool>(archives::extract(path, archives::under(host_path(std::string(dir / "admitted_out")))));
        });
        EXPECT_TRUE(run.completed);
        if (test::peaks_follow_touched_memory) {
            EXPECT_LT(run.peak_growth, std::uint64_t{300} << 20);
        }
        std::printf("peak growth unpacking 300 MB with a 256 MiB dictionary: %.1f MiB\n",
            static_cast<double>(run.peak_growth) / (1 << 20));
        fs::remove_all(dir / "admitted_out");
    }
}

namespace {

namespace rar = test::rar;

// Packs `ops` random symbols into the stream: literals, matches of every kind (far ones with
// their low offset bits repeated at times), filter records (static data from `static_size`),
// and new tables (kept or not, after the end of a file or not).
template <typename StaticSize>
void random_symbols(rar::lz_stream &s, std::mt19937 &rng, int ops, StaticSize &&static_size) {
    for (int i = 0; i < 16; i++) {
        s.literal(static_cast<std::uint8_t>('a' + rng() % 26));
    }
    for (int i = 0; i < ops; i++) {
        const auto have = static_cast<std::uint32_t>(s.unpacked().size());
        switch (rng() % 9) {
        case 0:
        case 1:
            s.literal(static_cast<std::uint8_t>(rng()));
            break;
        case 2:
            s.match(3 + rng() % 200, 1 + rng() % have);
            break;
        case 3:
            s.short_match(1 + rng() % std::min<std::uint32_t>(256, have));
            break;
        case 4:
            s.old_match(static_cast<int>(rng() % 4), 2 + rng() % 100);
            break;
        case 5:
            s.repeat_match();
            break;
        case 6: {
            s.repeat_low_offsets(rng() % 2 == 0);
            const int low = s.forced_low_offset();
            std::uint32_t distance = 33 + rng() % have;
            if (low >= 0) {
                distance = ((distance - 1) & ~15u) + static_cast<std::uint32_t>(low) + 1;
            }
            s.match(4 + rng() % 50, distance);
            break;
        }
        case 7:
            if (rng() % 4 == 0) {
                rar::filter_record f;
                f.new_program = rng() % 2 == 0;
                f.reset = rng() % 8 == 0;
                f.static_size = static_size();
                f.global_size = rng() % 3 == 0 ? rng() % 300 : 0;
                f.registers = static_cast<std::uint8_t>(rng() % 128);
                s.filter(f);
            } else if (!s.static_sizes().empty()) {
                s.filter_again();
            }
            break;
        default:
            if (rng() % 40 == 0 && s.forced_low_offset() < 0) {
                s.end_block(rng() % 2 == 0, true);
                s.tables(rng() % 2 == 0);
            }
            break;
        }
    }
}

// The RAR 4 entry of a stream: it ends its file, then (when asked) a PPMd block follows.
rar::rar4_entry finished(const std::string &name, rar::lz_stream &s, std::uint32_t ppmd_megabytes = 0) {
    s.end_block(true, ppmd_megabytes != 0);
    if (ppmd_megabytes != 0) {
        s.ppmd_block(ppmd_megabytes, std::string("\x3C\x91\x07\xE2\x55\x18", 6));
    }
    return {name, s.packed(), s.unpacked()};
}

// A RAR 4 entry of a few literals and the filter records given.
rar::rar4_entry filtered(const std::string &name, const std::vector<rar::filter_record> &records, int again = 0) {
    rar::lz_stream s;
    s.tables();
    for (const char c : std::string("the game's data")) {
        s.literal(static_cast<std::uint8_t>(c));
    }
    for (const rar::filter_record &f : records) {
        s.filter(f);
    }
    for (int i = 0; i < again; i++) {
        s.filter_again();
    }
    return finished(name, s);
}

// What libarchive allocates beside a filter program's static data: the filter machine, the
// program's and its one filter record's own records. The most static data one program may declare
// is the bound less that.
constexpr std::uint64_t most_static_overhead = 0x40004 + 128 + (192 + 64);
constexpr std::uint64_t most_static = archives::max_decoder_bytes - most_static_overhead;

rar::filter_record with_static(std::uint64_t size) {
    rar::filter_record f;
    f.new_program = true;
    f.static_size = size;
    return f;
}

std::string extracted(const std::string &archive, const std::string &out, const std::string &name) {
    fs::remove_all(out);
    if (!archives::extract(archive, archives::under(host_path(out)))) {
        return "(not extracted)";
    }
    return test::read_file(out + "/" + name);
}

} // namespace

// libarchive's RAR 4 decoder takes what an entry's packed data declares: a filter program's
// static data (up to 4 GiB, allocated and filled whole), a list of filters it walks whole for
// each new one, a PPMd model (up to 256 MiB). An entry declaring more than 256 MiB, or taking its
// archive past 16,384 filter records, is refused by name before anything is decoded, as is a RAR 5
// entry whose header claims a dictionary past 256 MiB (libarchive would refuse any past 64 MiB,
// but without the entry's name). What is within the bounds lists and unpacks to what was packed.
TEST(archive, rar_entries_declaring_large_decoders_are_refused_before_decoding) {
    test::scratch_dir dir("archive_rar");
    std::mt19937 rng(7);
    rar::lz_stream every(11);
    every.tables();
    random_symbols(every, rng, 4000, [&] { return rng() % 4 == 0 ? rng() % 4096 : 0; });
    const rar::rar4_entry every_kind = finished("big.bin", every);
    rar::lz_stream before_ppmd(3);
    before_ppmd.tables();
    before_ppmd.literal('x');
    before_ppmd.filter(with_static(std::uint64_t{100} << 20));
    const rar::rar4_entry with_ppmd = finished("big.bin", before_ppmd, 200);
    rar::lz_stream only_ppmd(5);
    only_ppmd.ppmd_block(256, std::string(64, '\x5A'));
    const rar::rar4_entry ppmd_256{"big.bin", only_ppmd.packed(), std::string(1000, 'p')};
    const rar::rar4_entry small{"small.bin", filtered("small.bin", {with_static(4096)}).packed, "the game's data"};
    const auto rar5 = [](std::uint32_t power) {
        return rar::rar5_archive({{"big.bin", rar::rar5_literals(1000, 0), 1000, power}});
    };
    struct rar_case {
        const char *name;
        std::string bytes;
        archives::list_outcome listed;
        std::string unpacked;
    };
    using archives::list_outcome;
    const rar_case cases[] = {
        {"RAR 4 program of 4 GiB of static data", rar::rar4_archive({filtered("big.bin", {with_static(0xFFFFFFFFu)})}),
            list_outcome::decoder_too_large, {}},
        {"RAR 4 program of one byte more static data than the bound leaves",
            rar::rar4_archive({filtered("big.bin", {with_static(most_static + 1)})}), list_outcome::decoder_too_large, {}},
        {"RAR 4 programs of 20 MiB each, 260 MiB in all",
            rar::rar4_archive({filtered("big.bin", std::vector<rar::filter_record>(13, with_static(20u << 20)))}),
            list_outcome::decoder_too_large, {}},
        {"RAR 4 16,385 filter records", rar::rar4_archive({filtered("big.bin", {with_static(0)}, 16384)}),
            list_outcome::decoder_too_large, {}},
        {"RAR 4 two entries of 8,193 filter records",
            rar::rar4_archive({filtered("small.bin", {with_static(0)}, 8192), filtered("big.bin", {with_static(0)}, 8192)}),
            list_outcome::decoder_too_large, {}},
        {"RAR 4 100 MiB of static data, then a PPMd block of 200 MiB", rar::rar4_archive({with_ppmd}),
            list_outcome::decoder_too_large, {}},
        {"RAR 4 second entry past the bound",
            rar::rar4_archive({small, filtered("big.bin", {with_static(std::uint64_t{1} << 31)})}),
            list_outcome::decoder_too_large, {}},
        {"RAR 4 self-extractor",
            rar::rar4_archive({filtered("big.bin", {with_static(0xFFFFFFFFu)})}, "MZ" + std::string(4094, '\0')),
            list_outcome::decoder_too_large, {}},
        {"RAR 5 dictionary of 4 GiB", rar5(15), list_outcome::decoder_too_large, {}},
        {"RAR 5 dictionary of 512 MiB", rar5(12), list_outcome::decoder_too_large, {}},
        // libarchive refuses a RAR 5 dictionary past 64 MiB itself, as one it does not take.
        {"RAR 5 dictionary of 256 MiB", rar5(11), list_outcome::failed, {}},
        {"RAR 5 dictionary of 64 MiB", rar5(9), list_outcome::done, std::string(1000, 'A')},
        {"RAR 4 every kind of symbol", rar::rar4_archive({every_kind}), list_outcome::done, every_kind.unpacked},
        {"RAR 4 16,384 filter records", rar::rar4_archive({filtered("big.bin", {with_static(0)}, 16383)}),
            list_outcome::done, "the game's data"},
        // PPMd data may turn back to LZ blocks and their filters, which no walk reaches without
        // decoding the PPMd data.
        {"RAR 4 PPMd model of 256 MiB", rar::rar4_archive({ppmd_256}), list_outcome::decoder_too_large, {}},
    };
    for (const rar_case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "out");
        const std::string path = dir / "case.rar";
        test::write_file(path, c.bytes);
        std::vector<archive_entry_info> entries;
        const archives::list_result listed = archives::list_entries(path, entries);
        EXPECT_EQ(listed.outcome, c.listed);
        if (c.listed == list_outcome::decoder_too_large) {
            EXPECT_EQ(listed.entry, "big.bin");
            std::vector<std::uint8_t> head;
            EXPECT_EQ(archives::extract(path, archives::under(host_path(std::string(dir / "out")))).outcome,
                archives::extract_outcome::too_large);
            EXPECT_FALSE(archives::extract_file(path, "big.bin", head, 1 << 20));
            EXPECT_FALSE(fs::exists(dir / "out/big.bin"));
        }
        if (!c.unpacked.empty()) {
            EXPECT_EQ(extracted(path, dir / "out", "big.bin"), c.unpacked);
            std::vector<std::uint8_t> data;
            EXPECT_TRUE(archives::extract_file(path, "big.bin", data));
            EXPECT_EQ(std::string(data.begin(), data.end()), c.unpacked);
        }
    }
    const std::pair<std::string, std::string> reasons[] = {
        {rar::rar4_archive({filtered("big.bin", {with_static(0xFFFFFFFFu)})}),
            "is packed with filter programs and records taking " + std::to_string(0xFFFFFFFFu + most_static_overhead) +
                " bytes, more than the 256 MiB an entry may take to unpack"},
        {rar::rar4_archive({filtered("big.bin", {with_static(0)}, 16384)}),
            "takes its archive to 16385 filter records, past the 16384 its entries may declare together"},
        {rar::rar4_archive({ppmd_256}), "is packed with a block of PPMd text compression, past which the check cannot "
                                        "follow its data, a layout the check cannot read, so what unpacking it takes "
                                        "cannot be told"},
        {rar5(12), "is packed with a dictionary of 512 MiB, more than the 256 MiB an entry may take to unpack"},
    };
    for (const auto &[bytes, reason] : reasons) {
        const std::string path = dir / "case.rar";
        test::write_file(path, bytes);
        std::vector<archive_entry_info> entries;
        EXPECT_EQ(archives::list_entries(path, entries).reason, reason);
    }
    // The worst admitted entries: RAR 4 static data as large as the bound leaves, which libarchive
    // fills, and a RAR 5 dictionary of 64 MiB filled by 68 MiB with a filter of 4 MiB over it.
    const struct {
        const char *name;
        std::string bytes;
    } worst[] = {
        {"RAR 4 static data at the bound", rar::rar4_archive({filtered("big.bin", {with_static(most_static)})})},
        {"RAR 5 dictionary of 64 MiB",
            rar::rar5_archive({{"big.bin", rar::rar5_literals(68u << 20, 4u << 20), 68u << 20, 9}})},
    };
    for (const auto &w : worst) {
        SCOPED_TRACE(w.name);
        const std::string path = dir / "worst.rar";
        test::write_file(path, w.bytes);
        const test::bounded_run run = test::run_bounded(std::uint64_t{1} << 30, [&] {
            return static_cast<bool>(archives::extract(path, archives::under(host_path(std::string(dir / "worst")))));
        });
        EXPECT_TRUE(run.completed);
        if (test::peaks_follow_touched_memory) {
            EXPECT_LT(run.peak_growth, std::uint64_t{300} << 20);
        }
        std::printf("peak growth unpacking the %s: %.1f MiB\n", w.name, static_cast<double>(run.peak_growth) / (1 << 20));
        fs::remove_all(dir / "worst");
    }
}

// Seeded random RAR 4 archives against the writer's own account of what each entry declares:
// files packed with every kind of symbol, table changes and filter records, stored files and
// folders, some entries ending in a PPMd block, some ending while low offsets are being repeated
// (libarchive's decoder carries that into the next entry, which each entry's own reader does
// not). An archive is refused, naming its first entry that declares more than 256 MiB (its
// PPMd model and its programs' static data) or reaches a PPMd block, exactly when it has one;
// one that is not unpacks to what was packed, entry by entry.
TEST(archive, random_rar_archives_are_refused_exactly_when_an_entry_declares_past_the_bound) {
    test::scratch_dir dir("archive_rar_random");
    constexpr std::uint64_t bound = archives::max_decoder_bytes;
    for (std::uint32_t seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::vector<rar::rar4_entry> entries;
        std::string refused;
        bool decodable = true;
        const int count = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < count; e++) {
            const std::string name = "f" + std::to_string(e) + ".bin";
            const unsigned kind = rng() % 6;
            if (kind == 0) {
                entries.push_back({name, "stored " + name, "stored " + name, UINT64_MAX, 0x30});
                continue;
            }
            if (kind == 1) {
                entries.push_back({"dir" + std::to_string(e), {}, {}, UINT64_MAX, 0x30, true});
                continue;
            }
            // Mostly small static data; now and then 60 to 120 MiB, or past the bound.
            const auto static_size = [&]() -> std::uint64_t {
                const unsigned pick = rng() % 1000;
                return pick < 10   ? (std::uint64_t{300} << 20) + rng() % (std::uint64_t{3} << 30)
                    : pick < 13  ? (std::uint64_t{60} << 20) + rng() % (std::uint64_t{60} << 20)
                    : pick < 300 ? rng() % 65536
                                 : 0;
            };
            rar::lz_stream s(seed * 16 + static_cast<std::uint32_t>(e));
            s.tables(rng() % 2 == 0);
            random_symbols(s, rng, 200 + static_cast<int>(rng() % 3000), static_size);
            if (rng() % 3 != 0) {
                while (s.forced_low_offset() >= 0) {
                    s.match(3, 33 + static_cast<std::uint32_t>(s.forced_low_offset()));
                }
            }
            const std::uint32_t ppmd = rng() % 4 == 0 ? 1 + rng() % 200 : 0;
            std::uint64_t declared = 0;
            for (const std::uint64_t size : s.static_sizes()) {
                declared += size;
            }
            entries.push_back(finished(name, s, ppmd));
            declared += s.ppmd();
            if ((declared > bound || ppmd != 0) && refused.empty()) {
                refused = name;
            }
            decodable = decodable && declared < (16u << 20);
        }
        const std::string path = dir / "random.rar";
        test::write_file(path, rar::rar4_archive(entries));
        std::vector<archive_entry_info> listing;
        const archives::list_result listed = archives::list_entries(path, listing);
        EXPECT_EQ(listed.outcome,
            refused.empty() ? archives::list_outcome::done : archives::list_outcome::decoder_too_large);
        EXPECT_EQ(listed.entry, refused);
        if (!refused.empty() || !decodable) {
            continue;
        }
        const std::string out = dir / "out";
        fs::remove_all(out);
        ASSERT_TRUE(archives::extract(path, archives::under(host_path(out))));
        for (const rar::rar4_entry &e : entries) {
            if (!e.directory) {
                EXPECT_EQ(test::read_file(out + "/" + e.name), e.unpacked) << e.name;
            }
        }
    }
}

namespace {

// What liblzma makes of a stream: whether it decodes whole, and then the largest LZMA2
// dictionary its block headers hold.
std::optional<std::uint64_t> liblzma_dictionary(const std::string &bytes) {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(1 << 16);
    s.next_in = reinterpret_cast<const std::uint8_t *>(bytes.data());
    s.avail_in = bytes.size();
    lzma_ret r = LZMA_OK;
    while (r == LZMA_OK) {
        s.next_out = out.data();
        s.avail_out = out.size();
        r = lzma_code(&s, LZMA_FINISH);
    }
    const bool whole = r == LZMA_STREAM_END && s.avail_in == 0;
    lzma_end(&s);
    if (!whole) {
        return std::nullopt;
    }
    lzma_stream_flags flags;
    EXPECT_EQ(lzma_stream_header_decode(&flags, reinterpret_cast<const std::uint8_t *>(bytes.data())), LZMA_OK);
    std::uint64_t most = 0;
    std::size_t at = 12;
    for (const auto &record : test::xz_stream(bytes).records) {
        lzma_filter filters[LZMA_FILTERS_MAX + 1];
        lzma_block block{};
        block.version = 1;
        block.check = flags.check;
        block.filters = filters;
        block.header_size = lzma_block_header_size_decode(static_cast<std::uint8_t>(bytes[at]));
        EXPECT_EQ(lzma_block_header_decode(&block, nullptr, reinterpret_cast<const std::uint8_t *>(bytes.data() + at)),
            LZMA_OK);
        for (int i = 0; filters[i].id != LZMA_VLI_UNKNOWN; i++) {
            if (filters[i].id == LZMA_FILTER_LZMA2) {
                most = std::max<std::uint64_t>(most, static_cast<lzma_options_lzma *>(filters[i].options)->dict_size);
            }
            std::free(filters[i].options);
        }
        at += (record.first + 3) / 4 * 4;
    }
    return most;
}

// What the archive reader's walk makes of the same stream, and the block headers it read.
struct walked {
    std::uint64_t bytes;
    std::uint64_t blocks_read;
    std::uint64_t header_bytes_read;
    std::uint64_t again;
    // Why the walk refused the stream.
    std::string why;
};

walked walk_xz(const std::string &path, const std::string &bytes) {
    test::write_file(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    archive_directory::xz_walks walks(bytes.size());
    walked w{walks.decoder_bytes(fd, 0, bytes.size()), 0, 0, 0, walks.why()};
    w.blocks_read = walks.blocks_read();
    w.header_bytes_read = walks.bytes_read();
    w.again = walks.decoder_bytes(fd, 0, bytes.size());
    ::close(fd);
    return w;
}

// The xz tool's stream of the data, written beside it in the folder.
std::string xz_tool(const test::scratch_dir &dir, const std::string &data, const std::string &options) {
    test::write_file(dir / "in", data);
    int status = 0;
    test::run_command("xz -c " + options + " '" + std::string(dir / "in") + "' > '" + std::string(dir / "in.xz") + "'",
        &status);
    EXPECT_EQ(status, 0) << options;
    return test::read_file(dir / "in.xz");
}

// The zip 7-Zip made of one xz entry, its entry's data replaced by another stream of the same
// file (its CRC and size kept).
std::string with_xz_data(std::string zip, const std::string &stream) {
    const std::size_t data_at = zip_data_at(zip);
    const std::size_t packed = le32_at(zip, 18);
    const std::size_t directory = zip.find("PK\x01\x02", data_at + packed, 4);
    const std::size_t end = zip.rfind("PK\x05\x06", std::string::npos, 4);
    const auto moved = static_cast<std::uint32_t>(stream.size() - packed);
    put_le32(zip, 18, static_cast<std::uint32_t>(stream.size()));
    put_le32(zip, directory + 20, static_cast<std::uint32_t>(stream.size()));
    put_le32(zip, end + 16, le32_at(zip, end + 16) + moved);
    return zip.replace(data_at, packed, stream);
}

} // namespace

// Every stream the xz tool writes, of one block or many and of each check, is walked to the
// dictionary liblzma reads from its block headers; in a zip libarchive then unpacks it. An index
// whose records cannot describe a real block (4,096 records of no size had the walk reread one
// header 4,096 times) is refused as damaged, as liblzma refuses it, before libarchive reads the
// archive.
TEST(archive, xz_entries_are_walked_through_real_blocks_only) {
    test::scratch_dir dir("archive_xz");
    std::string data;
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; i++) {
        data += static_cast<char>('a' + rng() % (i % 7 + 1));
    }
    test::write_file(dir / "big.bin", data.substr(0, 65536));
    int status = 0;
    test::run_command("cd '" + dir.path.string() + "' && 7zz a -bd -bso0 -tzip -mm=XZ xz.zip big.bin >/dev/null 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    const std::string xz_zip = test::read_file(dir / "xz.zip");
    const auto xz = [&](const std::string &options, std::size_t size) { return xz_tool(dir, data.substr(0, size), options); };
    struct made {
        const char *options;
        std::size_t size;
    };
    const made streams[] = {{"-0", 0}, {"-0 -C none", 1}, {"-6 -C crc32", 5000}, {"-1 -C crc64 --block-size=1000", 5000},
        {"-6 -C sha256 --block-size=16384", 200000}, {"-0 --block-size=4096", 65536}, {"-7", 65536}};
    for (const made &m : streams) {
        SCOPED_TRACE(m.options);
        const std::string stream = xz(m.options, m.size);
        const walked w = walk_xz(dir / "case.xz", stream);
        EXPECT_EQ(std::optional<std::uint64_t>(w.bytes), liblzma_dictionary(stream));
        EXPECT_EQ(w.blocks_read, test::xz_stream(stream).records.size());
        if (m.size == 65536) {
            const std::string zip = with_xz_data(xz_zip, stream);
            test::write_file(dir / "case.zip", zip);
            EXPECT_EQ(extracted(dir / "case.zip", dir / "out", "big.bin"), data.substr(0, 65536));
        }
    }
    // The most blocks a stream packs per byte: one byte each, without a check.
    const std::string smallest = xz("-0 -C none --block-size=1", 4096);
    const walked most = walk_xz(dir / "case.xz", smallest);
    EXPECT_EQ(most.blocks_read, 4096u);
    std::printf("xz walk of %zu bytes: %llu blocks, %llu header bytes read\n", smallest.size(),
        static_cast<unsigned long long>(most.blocks_read), static_cast<unsigned long long>(most.header_bytes_read));
    // A block's worth of index records for the one block there is: of no size, of its header
    // alone, of its header and check without data, and one block past the stream's blocks.
    const test::xz_stream one(xz("-6", 5000));
    ASSERT_EQ(one.records.size(), 1u);
    const std::uint64_t header = (static_cast<std::uint8_t>(one.blocks[0]) + 1u) * 4u;
    const auto damaged = [&](std::vector<std::pair<std::uint64_t, std::uint64_t>> records) {
        test::xz_stream s = one;
        s.records = std::move(records);
        return s.bytes();
    };
    const std::pair<std::uint64_t, std::uint64_t> real = one.records[0];
    const std::string cases[] = {
        damaged(std::vector<std::pair<std::uint64_t, std::uint64_t>>(4096, {0, 1})),
        damaged({{header, 1}, real}),
        damaged({{header + 8, 0}, real}),
        damaged({real, real}),
    };
    for (const std::string &stream : cases) {
        EXPECT_FALSE(liblzma_dictionary(stream));
        EXPECT_EQ(walk_xz(dir / "case.xz", stream).bytes, archive_directory::unknown_decoder);
        // In a zip the archive is refused whole, by listing and extraction alike, in words.
        test::write_file(dir / "case.zip", with_xz_data(xz_zip, stream));
        std::vector<archive_entry_info> entries;
        const archives::list_result listed = archives::list_entries(dir / "case.zip", entries);
        EXPECT_EQ(listed.outcome, archives::list_outcome::decoder_too_large);
        EXPECT_NE(listed.reason.find("a layout the check cannot read"), std::string::npos) << listed.reason;
        EXPECT_FALSE(static_cast<bool>(
            archives::extract(dir / "case.zip", archives::under(host_path(std::string(dir / "out_damaged"))))));
        EXPECT_FALSE(fs::exists(dir / "out_damaged/big.bin"));
    }
}

// Seeded random indexes of real streams, their records zeroed, shrunk, grown, doubled, dropped
// and swapped, each checked against liblzma: what it decodes the walk takes with the same
// dictionary, and whatever the walk takes it reads no more than twice the stream's bytes, a
// block per 12 at most, and a stream walked once.
TEST(archive, random_xz_indexes_are_walked_as_liblzma_reads_them) {
    test::scratch_dir dir("archive_xz_random");
    std::vector<test::xz_stream> bases;
    int status = 0;
    for (const char *options : {"-0 -C none --block-size=600", "-1 -C crc32 --block-size=2000",
             "-6 -C crc64 --block-size=700", "-0 -C sha256 --block-size=5000"}) {
        std::string data;
        std::mt19937 rng(static_cast<unsigned>(bases.size()));
        for (int i = 0; i < 12000; i++) {
            data += static_cast<char>('a' + rng() % 16);
        }
        test::write_file(dir / "in", data);
        test::run_command(std::string("xz -c ") + options + " '" + std::string(dir / "in") + "' > '" +
                std::string(dir / "in.xz") + "'",
            &status);
        ASSERT_EQ(status, 0);
        bases.emplace_back(test::read_file(dir / "in.xz"));
        ASSERT_GT(bases.back().records.size(), 2u);
    }
    int accepted_by_liblzma = 0;
    int refused_by_walk = 0;
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 rng(seed);
        for (int round = 0; round < 150; round++) {
            test::xz_stream s = bases[rng() % bases.size()];
            auto &r = s.records;
            for (int edits = static_cast<int>(rng() % 3); edits > 0 && !r.empty(); edits--) {
                const std::size_t i = rng() % r.size();
                switch (rng() % 7) {
                case 0:
                    r[i].first = 0;
                    break;
                case 1:
                    r[i].first = rng() % 40;
                    break;
                case 2:
                    r[i].first += static_cast<std::uint64_t>(static_cast<std::int64_t>(rng() % 17) - 8);
                    break;
                case 3:
                    r.insert(r.begin() + static_cast<std::ptrdiff_t>(i), r[i]);
                    break;
                case 4:
                    r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                case 5:
                    std::swap(r[i], r[rng() % r.size()]);
                    break;
                default:
                    r.insert(r.begin() + static_cast<std::ptrdiff_t>(i), rng() % 4096, {rng() % 2 ? 0 : rng() % 12, 1});
                    break;
                }
            }
            const std::string stream = s.bytes();
            SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
            const std::optional<std::uint64_t> reference = liblzma_dictionary(stream);
            const walked w = walk_xz(dir / "case.xz", stream);
            if (reference) {
                accepted_by_liblzma++;
                EXPECT_EQ(w.bytes, *reference);
            }
            refused_by_walk += w.bytes == archive_directory::unknown_decoder;
            EXPECT_LE(w.header_bytes_read, 2 * stream.size());
            EXPECT_LE(w.blocks_read * 12, stream.size());
            EXPECT_EQ(w.again, 0u);
        }
    }
    // Both sides of the walk were reached.
    EXPECT_GT(accepted_by_liblzma, 0);
    EXPECT_GT(refused_by_walk, 0);
}

namespace {

// What liblzma's own decoder asks for over a file of xz streams, read as `xz` reads one
// (concatenated, padding between): the most memory a block's filters take, from its memory limit
// refusals (the limit raised to each block that asks more); the first block asking more than
// `cap` stops it there, undecoded. Nothing when it does not decode the streams whole.
std::optional<std::uint64_t> liblzma_memory(const std::string &bytes, std::uint64_t cap) {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&s, 1, LZMA_CONCATENATED) != LZMA_OK) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(1 << 16);
    s.next_in = reinterpret_cast<const std::uint8_t *>(bytes.data());
    s.avail_in = bytes.size();
    std::uint64_t most = 0;
    std::optional<std::uint64_t> answer;
    for (;;) {
        s.next_out = out.data();
        s.avail_out = out.size();
        const lzma_ret r = lzma_code(&s, LZMA_FINISH);
        if (r == LZMA_MEMLIMIT_ERROR) {
            most = std::max(most, lzma_memusage(&s));
            if (most > cap) {
                answer = most;
                break;
            }
            lzma_memlimit_set(&s, most);
        } else if (r == LZMA_STREAM_END) {
            if (s.avail_in == 0) {
                answer = most;
            }
            break;
        } else if (r != LZMA_OK) {
            break;
        }
    }
    lzma_end(&s);
    return answer;
}

// What liblzma's decoder takes for a block whose only filter is LZMA2 with this dictionary.
std::uint64_t lzma2_memory(std::uint64_t dictionary) {
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 0);
    options.dict_size = static_cast<std::uint32_t>(dictionary);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    return lzma_raw_decoder_memusage(filters);
}

// The stream with its `block`-th block's LZMA2 dictionary property set, the header's CRC made good.
std::string with_block_dictionary(std::string stream, std::size_t block, std::uint8_t property) {
    const test::xz_stream parts(stream);
    std::size_t at = 12;
    for (std::size_t i = 0; i < block; i++) {
        at += (parts.records[i].first + 3) / 4 * 4;
    }
    const std::size_t size = (static_cast<std::uint8_t>(stream[at]) + 1u) * 4;
    const std::size_t filter = stream.rfind(std::string("\x21\x01", 2), at + size - 4);
    EXPECT_GT(filter, at);
    stream[filter + 2] = static_cast<char>(property);
    put_le32(stream, at + size - 4,
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(stream.data() + at), static_cast<uInt>(size - 4))));
    return stream;
}

} // namespace

// Files of xz streams as the xz tool and 7-Zip write them (one stream or several, of one block or
// thousands, with each check, with stream padding between and after), some with a block's
// dictionary raised past the bound in a stream that is not the last, are walked to the same
// answer as liblzma's own decoder's memory: the largest dictionary of every block of every stream,
// or, past the bound, a refusal where liblzma's decoder refuses at its memory limit; what liblzma
// does not decode whole (data after a stream that is no stream, padding not in fours or before
// the first stream) the walk refuses too. In a zip made by 7-Zip, the entry of thousands of blocks
// lists and unpacks, and the entry whose first stream declares 1 GiB is refused in words.
TEST(archive, xz_streams_are_walked_to_what_liblzma_decodes) {
    test::scratch_dir dir("archive_xz_streams");
    std::string text;
    for (int i = 0; text.size() < (4600u << 10); i++) {
        text += "level " + std::to_string(i * 7919 % 100003) + " of the game's data\n";
    }
    int status = 0;
    const auto xz = [&](const std::string &options, std::size_t size) { return xz_tool(dir, text.substr(0, size), options); };
    // 7-Zip's xz, in blocks of 1 KiB: over 4,000 of them.
    test::write_file(dir / "big.bin", text);
    test::run_command("cd '" + dir.path.string() + "' && 7zz a -bd -bso0 -tzip -m0=XZ:c=1k blocks.zip big.bin >/dev/null 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    const std::string blocks_zip = test::read_file(dir / "blocks.zip");
    const std::string seven = blocks_zip.substr(zip_data_at(blocks_zip), le32_at(blocks_zip, 18));
    ASSERT_GT(test::xz_stream(seven).records.size(), 4096u);
    const std::string a = xz("-6 -C crc64 --block-size=16384", 200000);
    const std::string b = xz("-0 -C sha256 --block-size=700", 12000);
    const std::string c = xz("-1 -C none --block-size=1", 5000);
    const std::string d = xz("-9 -C crc32", 3000);
    const std::string empty = xz("-0", 0);
    const std::string pad4(4, '\0');
    const std::string pad8(8, '\0');
    const std::string a_raised = with_block_dictionary(a, 1, 36);
    // Two blocks, the second at 1 GiB, then a stream of the first block alone: the last stream's
    // index describes the first stream's first block, and nothing past it.
    const std::string hidden = with_block_dictionary(xz("-0 --block-size=700", 1400), 1, 36) + xz("-0", 700);
    const std::string b_raised = with_block_dictionary(b, 3, 33);
    const std::uint64_t cap = lzma2_memory(archives::max_decoder_bytes);
    struct xz_case {
        const char *name;
        std::string bytes;
    };
    const xz_case cases[] = {
        {"one stream of 13 blocks", a},
        {"7-Zip's stream of thousands of blocks", seven},
        {"5,000 blocks of a byte", c},
        {"two streams", a + b},
        {"streams with padding between and after", a + pad4 + b + pad8 + d + pad4},
        {"every stream, an empty one among them", c + empty + seven + pad8 + a + d},
        {"the first stream's second block at 1 GiB", a_raised + b},
        {"a block at 1 GiB past what the last stream's index describes", hidden},
        {"a middle stream's block at 384 MiB", d + pad4 + b_raised + a},
        {"the last stream's block at 384 MiB", d + b_raised},
        {"data after the last stream", a + b + "PK"},
        {"a stream after data that is none", a + std::string(16, 'x') + b},
        {"padding not in fours", a + std::string(2, '\0') + b},
        {"padding before the first stream", pad8 + a},
        {"nothing but padding", pad8},
    };
    int refused = 0;
    for (const xz_case &x : cases) {
        SCOPED_TRACE(x.name);
        const std::optional<std::uint64_t> reference = liblzma_memory(x.bytes, cap);
        const walked w = walk_xz(dir / "case.xz", x.bytes);
        EXPECT_LE(w.header_bytes_read, 2 * x.bytes.size());
        if (!reference) {
            EXPECT_EQ(w.bytes, archive_directory::unknown_decoder);
            continue;
        }
        if (w.bytes == archive_directory::unknown_decoder) {
            ADD_FAILURE() << "refused what liblzma decodes: " << w.why;
            continue;
        }
        EXPECT_EQ(w.bytes > archives::max_decoder_bytes, *reference > cap);
        refused += w.bytes > archives::max_decoder_bytes;
        if (*reference <= cap) {
            // A block's memory is its LZMA2 decoder's; the walk names the same dictionary.
            EXPECT_EQ(lzma2_memory(w.bytes), *reference);
        }
    }
    EXPECT_EQ(refused, 4);

    // Through a zip, as a card is listed and unpacked.
    struct zip_case {
        const char *name;
        std::string stream;
        std::string reason;
    };
    const zip_case zips[] = {
        {"7-Zip's entry of thousands of blocks", seven, ""},
        {"an entry whose first stream's second block declares 1 GiB", a_raised + b,
            "is packed with a dictionary of 1024 MiB, more than the 256 MiB an entry may take to unpack"},
        {"an entry whose first stream declares 1 GiB past what its last stream's index describes", hidden,
            "is packed with a dictionary of 1024 MiB, more than the 256 MiB an entry may take to unpack"},
        {"an entry of data after its stream", a + "PK",
            "is packed with data after an xz stream's end that is no xz stream, a layout the check cannot read, so "
            "what unpacking it takes cannot be told"},
    };
    for (const zip_case &z : zips) {
        SCOPED_TRACE(z.name);
        const std::string path = dir / "case.zip";
        test::write_file(path, with_xz_data(blocks_zip, z.stream));
        std::vector<archive_entry_info> entries;
        const archives::list_result listed = archives::list_entries(path, entries);
        if (z.reason.empty()) {
            EXPECT_EQ(listed.outcome, archives::list_outcome::done);
            EXPECT_EQ(extracted(path, dir / "out", "big.bin"), text);
            continue;
        }
        EXPECT_EQ(listed.outcome, archives::list_outcome::decoder_too_large);
        EXPECT_EQ(listed.entry, "big.bin");
        EXPECT_EQ(listed.reason, z.reason);
        EXPECT_EQ(archives::extract(path, archives::under(host_path(std::string(dir / "refused")))).outcome,
            archives::extract_outcome::too_large);
        EXPECT_FALSE(fs::exists(dir / "refused/big.bin"));
    }
}
