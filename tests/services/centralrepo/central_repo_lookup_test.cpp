// Finding repositories on a tree of temporary drives: the order of drives and folders, files
// that are skipped, the folders the first lookup makes, the cache and its access counts, the
// initial copies for Reset, and saving through the temporary file.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "common/chunkyseri.h"
#include "services/centralrepo/cenrep_fixture.h"
#include "support/captured_log.h"

using namespace ulmaro;
using service::central_repo;
using test::cenrep_drives;

namespace {

std::string cre_with(std::uint32_t uid, std::int32_t value) {
    central_repo repo;
    repo.uid = uid;
    repo.owner_uid = uid;
    service::central_repo_entry_variant v;
    v.intd = value;
    repo.add_new_entry(1, v);
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    repo.absorb_cre(measure);
    std::string bytes(measure.used_size(), '\0');
    common::chunkyseri writer(reinterpret_cast<std::uint8_t *>(bytes.data()), bytes.size(),
        common::chunkyseri_mode::writing);
    repo.absorb_cre(writer);
    return bytes;
}

std::string txt_with(std::int32_t value, const std::string &head = "") {
    return test::cenrep_text("1 int " + std::to_string(value) + "\n", head);
}

struct server_on_drives {
    explicit server_on_drives(const std::string &name)
        : drives(name)
        , machine(epoc94)
        , server(machine.kern.get(), nullptr, &drives.io, &drives.devices, service::repository_load_hook{}) {
        // In the case the host paths of the tests use; the guest's names find it whatever its case.
        std::filesystem::create_directories(drives.root / "c/private/10202be9/persists/rm-kit");
    }

    central_repo *load(std::uint32_t uid) { return server.load_repo_with_lookup(&drives.io, &drives.devices, uid); }
    std::int32_t value_of(std::uint32_t uid) {
        central_repo *repo = load(uid);
        return repo && repo->find_entry(1) ? repo->find_entry(1)->data.intd : -999;
    }

    cenrep_drives drives;
    test::kernel_machine machine;
    service::central_repo_server server;
};

const std::string device_dir = "c/private/10202be9/persists/rm-kit/";
const std::string persists_dir = "c/private/10202be9/persists/";
const std::string private_dir = "c/private/10202be9/";
const std::string rom_dir = "z/rm-kit/private/10202be9/";

} // namespace

TEST(central_repo_lookup, search_order_and_skipped_files) {
    test::captured_log log;
    server_on_drives s("order");
    auto &d = s.drives;
    // Each place holds the value of its rank; the best one present wins.
    d.put(device_dir + "101.cre", cre_with(0x101, 1));
    d.put(persists_dir + "101.cre", cre_with(0x101, 2));
    d.put(private_dir + "101.txt", txt_with(3));
    d.put(rom_dir + "101.txt", txt_with(4));
    d.put(persists_dir + "102.cre", cre_with(0x102, 2));
    d.put(private_dir + "102.txt", txt_with(3));
    d.put(private_dir + "103.txt", txt_with(3));
    d.put(rom_dir + "103.txt", txt_with(4));
    d.put(rom_dir + "104.txt", txt_with(4));
    // Writable drives before the ROM; the removable drive is not searched.
    d.put("d/private/10202be9/105.txt", txt_with(5));
    d.put(rom_dir + "105.txt", txt_with(4));
    d.put("e/private/10202be9/109.txt", txt_with(9));
    // An empty binary file is passed over for the next folder.
    d.put(device_dir + "106.cre", "");
    d.put(persists_dir + "106.cre", cre_with(0x106, 6));
    // A broken binary file sends the search to the next folder, not to the text beside it.
    d.put(private_dir + "107.cre", "broken");
    d.put(private_dir + "107.txt", txt_with(3));
    d.put(rom_dir + "107.txt", txt_with(4));
    // Upper-case hexadecimal names the same file.
    d.put(rom_dir + "ABCDEF.txt", txt_with(7));

    const std::pair<std::uint32_t, std::int32_t> expected[] = {
        {0x101, 1}, {0x102, 2}, {0x103, 3}, {0x104, 4}, {0x105, 5}, {0x106, 6}, {0x107, 4}, {0xABCDEF, 7}};
    for (const auto &[uid, value] : expected) {
        EXPECT_EQ(s.value_of(uid), value) << std::hex << uid;
        EXPECT_EQ(s.load(uid)->drive, drive_c) << "saved to the first listed drive";
    }
    EXPECT_EQ(s.load(0x109), nullptr);
    EXPECT_EQ(s.load(0x999), nullptr);
    EXPECT_EQ(log.count("Found empty repo persist, skipping: C:\\Private\\10202be9\\persists\\rm-kit\\106.cre"), 1);
    EXPECT_EQ(log.count("Loading CRE file failed with code: 0xFFFFFFFF, repo 0x107"), 1);
    EXPECT_EQ(s.server.drives, (std::vector<drive_number>{drive_c, drive_d}));
    EXPECT_EQ(s.server.rom_drive, drive_z);
}

// A rejected candidate leaves nothing in the record the next one is read into.
TEST(central_repo_lookup, each_candidate_starts_from_a_fresh_record) {
    server_on_drives s("fresh");
    s.drives.put(private_dir + "201.txt",
        "cenrep\nversion 9\nprotected\n[owner] 0x77\n[defaultmeta] 0x10 0x100 0x1FF 0x20 0x300 mask 1 2\n[main]\n");
    s.drives.put(rom_dir + "201.txt", txt_with(4));
    central_repo *repo = s.load(0x201);
    ASSERT_NE(repo, nullptr);
    EXPECT_EQ(repo->find_entry(1)->data.intd, 4);
    EXPECT_EQ(repo->owner_uid, 0x201u);
    EXPECT_EQ(repo->version, 1);
    EXPECT_EQ(repo->protected_flag, 0);
    EXPECT_EQ(repo->default_meta, 0u);
    EXPECT_TRUE(repo->meta_ranges().empty());
}

TEST(central_repo_lookup, the_first_lookup_makes_the_folders_and_the_cache_counts_users) {
    server_on_drives s("first");
    s.drives.put(rom_dir + "301.txt", txt_with(1));
    int hooked = 0;
    service::central_repo_server hooked_server(s.machine.kern.get(), nullptr, &s.drives.io, &s.drives.devices,
        [&](central_repo &repo) { hooked += repo.uid == 0x301; });
    central_repo *first = hooked_server.load_repo_with_lookup(&s.drives.io, &s.drives.devices, 0x301);
    ASSERT_NE(first, nullptr);
    for (const char16_t *folder : {u"C:\\Private\\10202be9\\persists\\rm-kit", u"C:\\Private\\10202be9\\persists",
             u"D:\\Private\\10202be9\\persists\\rm-kit"}) {
        EXPECT_TRUE(s.drives.io.is_dir(common::guest_path(folder))) << common::guest_path(folder).string();
    }
    EXPECT_FALSE(s.drives.io.path_exists(common::guest_path(u"E:\\Private\\10202be9")));
    EXPECT_EQ(first->access_count, 1);
    EXPECT_EQ(hooked_server.load_repo_with_lookup(&s.drives.io, &s.drives.devices, 0x301), first);
    EXPECT_EQ(first->access_count, 2);
    EXPECT_EQ(hooked, 1) << "the hook sees each repository once, when it is loaded";

    // Later lookups create nothing.
    std::filesystem::remove_all(s.drives.root / "d");
    std::filesystem::create_directories(s.drives.root / "d");
    EXPECT_EQ(hooked_server.load_repo_with_lookup(&s.drives.io, &s.drives.devices, 0x302), nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(s.drives.root / "d"));
}

// Without a current device the per-device folder is left out of the search, and saves fail.
TEST(central_repo_lookup, no_current_device) {
    test::captured_log log;
    server_on_drives s("nodevice");
    s.drives.devices.current = 5;
    s.drives.put(device_dir + "401.cre", cre_with(0x401, 1));
    s.drives.put(persists_dir + "401.cre", cre_with(0x401, 2));
    central_repo *repo = s.load(0x401);
    ASSERT_NE(repo, nullptr);
    EXPECT_EQ(repo->find_entry(1)->data.intd, 2);
    EXPECT_FALSE(repo->write_changes(&s.drives.io, &s.drives.devices));
    EXPECT_EQ(log.count("Can't write CRE changes, opening C:\\Private\\10202BE9\\persists\\401.cre failed"), 1);
}

// A full cache evicts its least recently used copy whatever its count.
TEST(central_repo_lookup, initial_copies_evict_the_least_recently_used) {
    server_on_drives s("initial");
    for (std::uint32_t uid = 0x500; uid < 0x500 + 36; uid++) {
        s.drives.put(rom_dir + fmt::format("{:x}.txt", uid), txt_with(static_cast<std::int32_t>(uid)));
    }
    auto initial = [&](std::uint32_t uid) { return s.server.get_initial_repo(&s.drives.io, &s.drives.devices, uid); };
    for (std::uint32_t uid = 0x500; uid < 0x500 + 35; uid++) {
        ASSERT_NE(initial(uid), nullptr);
    }
    EXPECT_EQ(initial(0x500)->access_count, 2) << "a hit";
    central_repo *newest = initial(0x500 + 35);
    ASSERT_NE(newest, nullptr) << "the 36th copy";
    EXPECT_EQ(newest->find_entry(1)->data.intd, 0x500 + 35);
    EXPECT_EQ(initial(0x500)->access_count, 3) << "used lately, so kept";
    EXPECT_EQ(initial(0x501)->access_count, 1) << "the least recently used went and is found anew";
}

TEST(central_repo_lookup, saves_go_through_a_temporary_file) {
    test::captured_log log;
    server_on_drives s("save");
    s.drives.put(rom_dir + "abcd.txt", txt_with(1));
    central_repo *repo = s.load(0xABCD);
    ASSERT_NE(repo, nullptr);
    ASSERT_TRUE(repo->write_changes(&s.drives.io, &s.drives.devices));
    const std::string saved = device_dir + "abcd.cre";
    ASSERT_TRUE(s.drives.exists(saved));
    EXPECT_FALSE(s.drives.exists(saved + ".tmp"));
    std::string bytes = s.drives.read(saved);
    common::chunkyseri reader(reinterpret_cast<std::uint8_t *>(bytes.data()), bytes.size(),
        common::chunkyseri_mode::reading);
    central_repo back;
    ASSERT_EQ(back.absorb_cre(reader), 0);
    EXPECT_EQ(back.version, 1) << "the text file's version";
    EXPECT_EQ(back.find_entry(1)->data.intd, 1);

    // A file-size limit stops the next save halfway: the old file stays whole.
    service::central_repo_entry_variant v;
    for (std::uint32_t key = 2; key < 2000; key++) {
        v.intd = static_cast<std::int32_t>(key);
        repo->add_new_entry(key, v);
    }
    const std::string before = s.drives.read(saved);
    rlimit kept{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &kept), 0);
    const auto kept_signal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit low = kept;
    low.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    const bool written = repo->write_changes(&s.drives.io, &s.drives.devices);
    ::setrlimit(RLIMIT_FSIZE, &kept);
    std::signal(SIGXFSZ, kept_signal);
    EXPECT_FALSE(written);
    EXPECT_EQ(s.drives.read(saved), before);
    EXPECT_FALSE(s.drives.exists(saved + ".tmp"));
    EXPECT_EQ(log.count("Can't write CRE changes, writing"), 1);

    // A missing persists folder is an open failure; no folder is made.
    std::filesystem::remove_all(s.drives.root / device_dir);
    EXPECT_FALSE(repo->write_changes(&s.drives.io, &s.drives.devices));
    EXPECT_EQ(log.count("Can't write CRE changes, opening C:\\Private\\10202BE9\\persists\\rm-kit\\abcd.cre failed"), 1);
    EXPECT_FALSE(std::filesystem::exists(s.drives.root / device_dir));
}
