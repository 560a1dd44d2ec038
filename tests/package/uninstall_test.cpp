// Uninstalling packages with their files, private folders and embedded packages, and taking
// over the older application registry as Python's yaml writes it, malformed ones too.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "support/captured_log.h"
#include "support/command_output.h"
#include "support/package_drives.h"

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

manager::file_description file_of(const std::u16string &target, std::uint32_t operation, std::uint32_t sid = 0) {
    manager::file_description f;
    f.target = common::guest_path(target);
    f.operation = operation;
    f.sid = sid;
    return f;
}

// Writes apps_registry.yml from a Python literal with Python's yaml module.
void write_yaml(const test::package_drives &d, const std::string &python_value) {
    const std::string path = (d.root / "data" / "apps_registry.yml").string();
    int status = 0;
    test::run_command("python3 -c " + test::shell_quoted("import yaml, sys; yaml.safe_dump(" + python_value
                                                         + ", open(sys.argv[1], 'w', encoding='utf-8'), allow_unicode=True)")
            + " " + test::shell_quoted(path),
        &status);
    ASSERT_EQ(status, 0);
}

} // namespace

TEST(uninstall, files_private_folders_and_embedded_packages) {
    test::captured_log log;
    test::package_drives d("uninstall");
    for (const char *file : {"c/sys/bin/a.exe", "c/sys/bin/b.exe", "z/sys/bin/rom.dll", "c/data/run.txt",
             "c/data/made.dat", "e/sys/bin/c.exe", "z/sys/bin/c.exe", "c/private/20000050/save",
             "e/private/20000050/cache", "z/private/20000050/rom", "c/private/20000051/keep", "c/inner.txt", "c/evil"}) {
        d.put(file, "x");
    }
    manager::package_record outer = test::make_package(0x20000050, u"Outer");
    outer.files = {file_of(u"c:\\sys\\bin\\a.exe", 1, 0x20000050), file_of(u"c:\\sys\\bin\\b.exe", 0, 0x20000050),
        file_of(u"Z:\\sys\\bin\\rom.dll", 1), file_of(u"c:\\data\\run.txt", 2), file_of(u"c:\\data\\made.dat", 8),
        file_of(u"e:\\sys\\bin\\c.exe", 1, 0x20000051), file_of(u"c:\\sys\\..\\evil", 1)};
    outer.embedded_packages = {{0x20000060, u"Inner", u"Vendor", 0}, {0x20000050, u"Patch", u"Vendor", -1}};
    manager::package_record inner = test::make_package(0x20000060, u"Inner");
    inner.files = {file_of(u"c:\\inner.txt", 1)};
    ASSERT_TRUE(d.packages.add_package(outer, std::nullopt));
    ASSERT_TRUE(d.packages.add_package(inner, std::nullopt));

    EXPECT_TRUE(d.packages.uninstall_package(outer));
    for (const char *gone : {"c/sys/bin/a.exe", "c/sys/bin/b.exe", "c/data/made.dat", "e/sys/bin/c.exe",
             "c/private/20000050", "e/private/20000050", "c/inner.txt"}) {
        EXPECT_FALSE(fs::exists(d.root / gone)) << gone;
    }
    for (const char *kept : {"z/sys/bin/rom.dll", "c/data/run.txt", "z/private/20000050/rom", "c/private/20000051/keep",
             "c/evil"}) {
        EXPECT_TRUE(fs::exists(d.root / kept)) << kept;
    }
    EXPECT_EQ(log.count("Package 0x20000050 claims an invalid target, not removing: c:\\sys\\..\\evil"), 1);
    EXPECT_TRUE(d.packages.packages_by_uid.empty()) << "the embedded package went too";
    EXPECT_FALSE(d.packages.uninstall_package(outer)) << "no longer registered";
}

TEST(uninstall, packages_that_embed_each_other_are_each_uninstalled_once) {
    for (const bool stuck : {false, true}) {
        SCOPED_TRACE(stuck ? "registrations that stay" : "registrations that go");
        test::captured_log log;
        test::package_drives d(stuck ? "uninstall_cycle_stuck" : "uninstall_cycle");
        d.put("c/a.txt", "x");
        d.put("c/b.txt", "x");
        manager::package_record a = test::make_package(0x20000070, u"A");
        a.files = {file_of(u"c:\\a.txt", 1)};
        a.embedded_packages = {{0x20000071, u"B", u"Vendor", 0}};
        manager::package_record b = test::make_package(0x20000071, u"B");
        b.files = {file_of(u"c:\\b.txt", 1)};
        b.embedded_packages = {{0x20000070, u"A", u"Vendor", 0}};
        ASSERT_TRUE(d.packages.add_package(a, std::nullopt));
        ASSERT_TRUE(d.packages.add_package(b, std::nullopt));
        if (stuck) {
            // A registry file that cannot be deleted keeps its package registered, reachable and
            // whole.
            for (const std::uint32_t uid : {0x20000070u, 0x20000071u}) {
                const fs::path registry = d.registry_folder(uid) / "00000000.reg";
                fs::remove(registry);
                fs::create_directories(registry / "in_the_way");
            }
        }
        EXPECT_EQ(d.packages.uninstall_package(a), !stuck);
        EXPECT_EQ(fs::exists(d.root / "c" / "a.txt"), stuck);
        EXPECT_EQ(fs::exists(d.root / "c" / "b.txt"), stuck);
        EXPECT_EQ(d.packages.packages_by_uid.size(), stuck ? 2u : 0u);
        EXPECT_EQ(log.count("Unable to delete the registry file"), stuck ? 2 : 0);
    }
}

TEST(uninstall, refuses_packages_in_rom_or_not_removable) {
    test::captured_log log;
    test::package_drives d("uninstall_refused");
    d.put("c/kept.txt", "x");
    manager::package_record rom = test::make_package(0x20000080, u"Rom");
    rom.in_rom = 1;
    rom.removable = 0;
    rom.files = {file_of(u"c:\\kept.txt", 1)};
    manager::package_record fixed = test::make_package(0x20000081, u"Fixed");
    fixed.removable = 0;
    ASSERT_TRUE(d.packages.add_package(rom, std::nullopt));
    ASSERT_TRUE(d.packages.add_package(fixed, std::nullopt));
    EXPECT_FALSE(d.packages.uninstall_package(rom));
    EXPECT_FALSE(d.packages.uninstall_package(fixed));
    EXPECT_EQ(log.count("Refusing to uninstall package 0x20000080: it is in ROM"), 1);
    EXPECT_EQ(log.count("Refusing to uninstall package 0x20000081: it is marked non-removable"), 1);
    EXPECT_TRUE(fs::exists(d.root / "c" / "kept.txt"));
    EXPECT_EQ(d.packages.packages_by_uid.size(), 2u);
}

TEST(migration, takes_over_the_older_registry) {
    test::package_drives d("migration");
    write_yaml(d, "{'first': {'drive': 2, 'uid': 0x20000070, 'name': 'Older', 'vendor': 'Vend'},"
                  " 'second': {'drive': 4, 'uid': 0x20000071, 'name': 'Zwei \\u00e9', 'vendor': 'V'}}");
    // An empty line and a last line without a line feed: three files.
    d.put("data/packages/20000070.txt", "c:\\data\\one.txt\n\nc:\\data\\two.txt");
    d.put("c/data/one.txt", "12345");
    d.packages.migrate_app_registry_yml();

    EXPECT_EQ(d.packages.uids(), (std::vector<std::uint32_t>{0x20000070, 0x20000071}));
    const manager::package_record *first = d.packages.package_by_uid(0x20000070, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->package_name, u"Older");
    EXPECT_EQ(first->drives, 1u << 2);
    EXPECT_EQ(first->removable, 1u);
    EXPECT_EQ(first->status_flag_1, 1u);
    EXPECT_EQ(first->languages, std::vector<std::uint32_t>{1});
    const std::vector<manager::file_description> files = d.stored(0x20000070).files;
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].target, common::guest_path(u"c:\\data\\one.txt"));
    EXPECT_EQ(files[0].length, 5u);
    EXPECT_TRUE(files[1].target.empty());
    EXPECT_EQ(files[2].index, 2u);
    EXPECT_EQ(d.packages.package_by_uid(0x20000071, 0)->package_name, u"Zwei \u00e9");
    EXPECT_FALSE(fs::exists(d.root / "data" / "apps_registry.yml"));
    EXPECT_FALSE(fs::exists(d.root / "data" / "packages"));
    // Reloading finds what was registered.
    d.packages.load_registries();
    EXPECT_EQ(d.packages.uids().size(), 2u);
}

TEST(migration, malformed_registries_are_kept_and_the_call_returns) {
    test::captured_log log;
    {
        test::package_drives d("migration_entries");
        write_yaml(d, "{'a': {'drive': 2, 'uid': 0x20000090, 'name': 'Good', 'vendor': 'V'},"
                      " 'b': {'drive': 2, 'name': 'No uid', 'vendor': 'V'},"
                      " 'c': {'drive': 'x', 'uid': 5, 'name': 'Bad drive', 'vendor': 'V'},"
                      " 'd': {'drive': 40, 'uid': 6, 'name': 'No such drive', 'vendor': 'V'},"
                      " 'e': {'drive': 2, 'uid': 0x20000091, 'name': 'Good too', 'vendor': 'V'}}");
        d.put("data/packages/20000091.txt", std::string("c:\\ok.txt\nc:\\n\0ul.txt\n", 22));
        d.packages.migrate_app_registry_yml();
        EXPECT_EQ(d.packages.uids(), (std::vector<std::uint32_t>{0x20000090, 0x20000091}));
        EXPECT_EQ(d.stored(0x20000091).files.size(), 1u) << "the name with NUL is skipped";
        EXPECT_TRUE(fs::exists(d.root / "data" / "apps_registry.yml"));
        EXPECT_TRUE(fs::exists(d.root / "data" / "packages" / "20000091.txt"));
    }
    {
        // A package that cannot be registered (a file where its registry folder goes): the older
        // registry stays for it.
        test::package_drives d("migration_unregistered");
        write_yaml(d, "{'a': {'drive': 2, 'uid': 0x20000092, 'name': 'Blocked', 'vendor': 'V'}}");
        d.put("data/packages/20000092.txt", "c:\\ok.txt\n");
        d.put("c/sys/install/sisregistry/20000092", "in the way");
        d.packages.migrate_app_registry_yml();
        EXPECT_TRUE(d.packages.uids().empty());
        EXPECT_EQ(log.count("A package of the older application registry (0x20000092) could not be registered"), 1);
        EXPECT_TRUE(fs::exists(d.root / "data" / "apps_registry.yml"));
        EXPECT_TRUE(fs::exists(d.root / "data" / "packages" / "20000092.txt"));
    }
    for (const std::string document : {"[1, 2, 3]\n", "packages: {a: [\n", "\x01\x02: :\n"}) {
        test::package_drives d("migration_document");
        d.put("data/apps_registry.yml", document);
        d.packages.migrate_app_registry_yml();
        EXPECT_TRUE(d.packages.packages_by_uid.empty());
        EXPECT_TRUE(fs::exists(d.root / "data" / "apps_registry.yml"));
    }
}
