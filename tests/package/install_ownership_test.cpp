// What an installation may change: an upgrade that fails leaves the installed version, its files
// and its registration, exactly as they were; a package may not write into the installer's own
// folders or over a file another package owns, and is refused before anything is written, with
// a message naming the file. Each case compares a listing of the drives and of the folder the
// package file lies in, before and after.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "install_fixture.h"
#include "sis_json.h"

using namespace ulmaro;
using namespace ulmaro::test::sis_json;
namespace fs = std::filesystem;

namespace {

// Every folder and file below the folders, files with their bytes.
std::map<std::string, std::string> listing(const std::vector<fs::path> &folders) {
    std::map<std::string, std::string> out;
    for (const fs::path &folder : folders) {
        for (const auto &entry : fs::recursive_directory_iterator(folder)) {
            out[entry.path().string()] = entry.is_regular_file() ? "=" + test::read_file(entry.path().string()) : "/";
        }
    }
    return out;
}

// A package of one kind, SISX or older-format, installing the files (target, content).
std::string package_of(bool sisx_kind, std::uint32_t uid, const std::string &name,
    const std::vector<std::pair<std::string, std::string>> &files, const std::string &version = "[1, 0, 0]") {
    std::vector<std::string> items;
    for (const auto &[target, content] : files) {
        items.push_back(sisx_kind ? install_file(target, text(content)) : old_file(target, text(content)));
    }
    if (sisx_kind) {
        return sisx(controller(uid, name, block(items), R"("version": )" + version));
    }
    return old_package(uid, list(items), R"("names": [)" + quoted(name) + "]");
}

// Bytes in the middle of the second file's compressed data, which then does not inflate.
std::string damage_second_file(bool sisx_kind) {
    if (sisx_kind) {
        return "d = tree['data'][0][1]\n"
               "package.seek(d['offset'] + d['length'] // 2)\n"
               "package.write(b'\\xff\\x00\\xff\\x00')";
    }
    return "e = tree['root']['then'][1]['entries'][0]\n"
           "package.seek(e[1] + e[0] // 2)\n"
           "package.write(b'\\xff\\x00\\xff\\x00')";
}

} // namespace

// Version 1 installs two files; a version 2 of the same UID whose second file is corrupt is
// refused and changes nothing: version 1's files keep their bytes and its registration lists
// them, now and after the next load. A whole version 2 then replaces both.
TEST(install_ownership, a_failed_upgrade_leaves_the_installed_version) {
    for (const bool sisx_kind : {true, false}) {
        SCOPED_TRACE(sisx_kind ? "SISX" : "older format");
        test::install_fixture t(std::string("install_failed_upgrade_") + (sisx_kind ? "sisx" : "old"));
        const std::string extension = sisx_kind ? ".sisx" : ".sis";
        const std::string long_text(20000, 'z');
        const std::vector<fs::path> built = t.packages.build_all({
            {"v1" + extension, package_of(sisx_kind, 0x20000b01, "Game", {{"!:\\game\\a.txt", "a1"}, {"!:\\game\\b.txt", "b1"}})},
            {"v2" + extension, package_of(sisx_kind, 0x20000b01, "Game",
                                   {{"!:\\game\\a.txt", "a2"}, {"!:\\game\\b.txt", long_text}, {"!:\\game\\c.txt", "c2"}},
                                   "[2, 0, 0]")},
            {"whole" + extension, package_of(sisx_kind, 0x20000b01, "Game", {{"!:\\game\\a.txt", "a3"}}, "[3, 0, 0]")},
        });
        test::sis_builder::patch(built[1], damage_second_file(sisx_kind));
        ASSERT_EQ(t.install(built[0]), 0) << t.log.text();
        const std::vector<fs::path> around = {t.d.root, t.packages.folder};
        const std::map<std::string, std::string> before = listing(around);
        const manager::package_record registered = t.d.stored(0x20000b01);

        EXPECT_NE(t.install(built[1]), 0);
        EXPECT_EQ(listing(around), before) << "the drives, the registry and the package's folder";
        EXPECT_EQ(t.content("e/game/a.txt"), "a1");
        EXPECT_EQ(t.content("e/game/b.txt"), "b1");
        const auto targets = [](const manager::package_record &r) {
            std::vector<std::string> out;
            for (const manager::file_description &f : r.files) {
                out.push_back(f.target.string());
            }
            return out;
        };
        EXPECT_EQ(targets(t.d.stored(0x20000b01)), targets(registered));
        t.d.packages.load_registries();
        EXPECT_EQ(targets(t.d.stored(0x20000b01)), (std::vector<std::string>{"E:\\game\\a.txt", "E:\\game\\b.txt"}));

        ASSERT_EQ(t.install(built[2]), 0);
        EXPECT_EQ(t.content("e/game/a.txt"), "a3");
        EXPECT_FALSE(t.exists("e/game/b.txt")) << "what the new version no longer lists goes";
        EXPECT_EQ(targets(t.d.stored(0x20000b01)), std::vector<std::string>{"E:\\game\\a.txt"});
    }
}

// A package of another UID may not write over an installed package's file, nor claim one for
// removal, nor write into the installer's registry; each is refused before anything is written,
// naming the file. An upgrade of the owner (its UID) takes its own files over.
TEST(install_ownership, a_package_writes_only_what_is_its_own) {
    struct claim_case {
        const char *name;
        std::uint32_t uid;
        std::string target;
        // File operation: 1 installs, 8 claims a file made at run time.
        int operation;
        std::int32_t result;
        const char *logged;
    };
    const std::vector<claim_case> cases = {
        {"over_another_package_file", 0x20000c02, "e:\\shared\\owned.txt", 1, manager::install_not_permitted,
            "Package Other would write over e:\\shared\\owned.txt, which package 0x20000C01 (Owner) owns"},
        {"over_a_file_in_another_case", 0x20000c02, "E:\\SHARED\\OWNED.TXT", 1, manager::install_not_permitted,
            "which package 0x20000C01 (Owner) owns"},
        {"claiming_another_package_file", 0x20000c02, "c:\\data\\owner.cfg", 8, manager::install_not_permitted,
            "Package Other would write over c:\\data\\owner.cfg"},
        {"into_the_registry", 0x20000c02, "c:\\sys\\install\\sisregistry\\20000c01\\00000000.reg", 1,
            manager::install_not_permitted,
            "Package Other would write c:\\sys\\install\\sisregistry\\20000c01\\00000000.reg into the installer's own "
            "folders"},
        {"into_the_registry_of_another_drive", 0x20000c02, "e:\\sys\\install\\sisregistry\\x.reg", 1,
            manager::install_not_permitted, "into the installer's own folders"},
        {"an_upgrade_of_the_owner", 0x20000c01, "e:\\shared\\owned.txt", 1, 0, nullptr},
        {"a_file_no_package_owns", 0x20000c02, "e:\\shared\\mine.txt", 1, 0, nullptr},
    };
    for (const bool sisx_kind : {true, false}) {
        for (const claim_case &c : cases) {
            if (!sisx_kind && c.operation != 1) {
                // The older format has no files claimed without being written.
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + (sisx_kind ? " (SISX)" : " (older format)"));
            test::install_fixture t(std::string("install_claims_") + c.name + (sisx_kind ? "_sisx" : "_old"));
            const std::string extension = sisx_kind ? ".sisx" : ".sis";
            std::string claimer;
            if (c.operation == 1) {
                claimer = package_of(sisx_kind, c.uid, c.uid == 0x20000c01 ? "Owner" : "Other", {{c.target, "theirs"}});
            } else {
                claimer = sisx(controller(c.uid, "Other",
                    block({install_file("!:\\other.txt", text("o")),
                        install_file(c.target, text(""), R"("operation": )" + std::to_string(c.operation))})));
            }
            const std::vector<fs::path> built = t.packages.build_all({
                {"owner" + extension, package_of(sisx_kind, 0x20000c01, "Owner",
                                          {{"e:\\shared\\owned.txt", "mine"}, {"c:\\data\\owner.cfg", "cfg"}})},
                {"claimer" + extension, claimer},
            });
            ASSERT_EQ(t.install(built[0]), 0) << t.log.text();
            t.d.put("e/shared/mine.txt", "no package's");
            const std::vector<fs::path> around = {t.d.root, t.packages.folder};
            const std::map<std::string, std::string> before = listing(around);
            EXPECT_EQ(t.install(built[1]), c.result) << t.log.text();
            if (c.result != 0) {
                EXPECT_EQ(t.log.count(c.logged), 1) << t.log.text();
                // The user is told in the log line's words, which name the file.
                const std::string why = t.d.packages.refusal();
                ASSERT_TRUE(why.starts_with("it would ")) << why;
                EXPECT_EQ(t.log.count("Package Other would " + why.substr(9) + "; not installing it"), 1) << why;
                EXPECT_EQ(listing(around), before) << "nothing is written";
                EXPECT_EQ(t.d.packages.uids(), std::vector<std::uint32_t>{0x20000c01});
                continue;
            }
            EXPECT_EQ(t.content(std::string(c.target.find("owned") != std::string::npos ? "e/shared/owned.txt"
                                                                                         : "e/shared/mine.txt")),
                "theirs");
        }
    }
}
