// N-Gage game cards: which application folder of a card is the game, installing card folders
// and zip, 7z and tar archives (made here by the host's archivers) onto drive E: with their
// progress, the card root inside an archive, hostile archive entries, archives that list or
// unpack past what a card holds, and mounting a zipped card as a drive. The application list's .aif reader is a stand-in that takes a file of
// UID1 0x10000037 and reads the rest as the caption.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/cvt.h"
#include "common/stream.h"
#include "common/strings.h"
#include "services/applist/apa_app_registry.h"
#include "support/big_inputs.h"
#include "support/captured_log.h"
#include "support/memory_bound.h"
#include "support/zip_sizes.h"
#include "system_test_support.h"
#include "vfs/io_system.h"

using namespace ulmaro;
using namespace ulmaro::system_test;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t aif_uid1 = 0x10000037;
constexpr drive_number drive_f = static_cast<drive_number>(5);
constexpr drive_number drive_g = static_cast<drive_number>(6);
constexpr std::uint32_t game_uid = 0x10005A01;

std::string le32(std::uint32_t value) {
    std::string out(4, '\0');
    std::memcpy(out.data(), &value, 4);
    return out;
}

bool read_fake_aif(common::ro_stream &stream, apa_app_registry &registration, drive_number, std::int32_t) {
    std::string bytes(4096, '\0');
    bytes.resize(stream.read(bytes.data(), bytes.size()));
    if (bytes.size() < 16 || bytes.substr(0, 4) != le32(aif_uid1)) {
        return false;
    }
    std::memcpy(&registration.info.uid, bytes.data() + 8, 4);
    registration.info.long_caption.assign(common::utf8_to_utf16(bytes.substr(16)));
    return true;
}

std::string aif_bytes(const std::string &caption) {
    return le32(aif_uid1) + le32(0) + le32(game_uid) + le32(0) + caption;
}

std::string game_image() {
    return file_text(fs::path(ULMARO_E32_DIR) / "card_game.app");
}

// What a folder's executable is, for the lookup.
enum class exe { none, image, uid_only, uid_zero, short_file };

std::string exe_bytes(exe kind) {
    switch (kind) {
    case exe::image:
        return game_image();
    case exe::uid_only:
        return le32(0x1000007A) + le32(0x100039CE) + le32(game_uid) + "not an image";
    case exe::uid_zero:
        return std::string(16, '\0');
    case exe::short_file:
        return le32(0x1000007A) + le32(0x100039CE);
    case exe::none:
        break;
    }
    return {};
}

// Every file below a folder, as relative paths.
std::set<std::string> tree_of(const fs::path &root) {
    std::set<std::string> out;
    if (!fs::exists(root)) {
        return out;
    }
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) {
            out.insert(fs::relative(entry.path(), root).string());
        }
    }
    return out;
}

struct card_system {
    explicit card_system(const std::string &name, bool with_e = true)
        : t(name, components())
        , cards(t.folder.scratch.path / "cards")
        , e(t.folder.scratch.path / "e") {
        t.sys->startup();
        fs::create_directories(e);
        if (with_e) {
            t.sys->mount(drive_e, drive_media::physical, e.string() + "/", 0x20);
        }
    }

    static system_components components() {
        system_components made;
        made.read_app_registration = read_fake_aif;
        return made;
    }

    system_impl &impl() { return test::system_peer::impl(*t.sys); }

    // An application folder of a card: its executable and, unless told otherwise, its .aif.
    void add_app(const fs::path &apps, const std::string &folder, exe kind, bool aif = true,
        const std::string &file_stem = {}) {
        const std::string stem = file_stem.empty() ? folder : file_stem;
        fs::create_directories(apps / folder);
        if (kind != exe::none) {
            put_file(apps / folder / (stem + ".app"), exe_bytes(kind));
        }
        if (aif) {
            put_file(apps / folder / (stem + ".aif"), aif_bytes("Caption of " + folder));
        }
    }

    int find(const fs::path &apps, game_card_app_folders &folders) {
        apa_app_registry registration;
        return impl().find_ngage_game_card_app(common::host_path(apps.string()), registration, &folders);
    }

    struct install_run {
        int result = -1;
        std::vector<std::string> found;
        std::vector<std::pair<std::size_t, std::size_t>> progress;
    };

    install_run install(const fs::path &card) {
        install_run run;
        run.result = t.sys->install_ngage_game_card(common::host_path(card.string()),
            [&](const std::string &caption) { run.found.push_back(caption); },
            [&](std::size_t value, std::size_t range) { run.progress.emplace_back(value, range); });
        return run;
    }

    system_under_test t;
    fs::path cards;
    fs::path e;
};

}  // namespace

TEST(game_card, lookup_chooses_the_game_folder) {
    struct app {
        std::string folder;
        exe kind;
    };
    struct lookup_case {
        const char *what;
        std::vector<app> apps;
        int result;
        game_card_app_folders folders;
        bool warned;
    };
    const std::vector<lookup_case> cases = {
        {"browser skipped", {{"Browser", exe::image}, {"Game", exe::image}}, 0, {"Game", "", "Game"}, false},
        {"BROWSER skipped", {{"BROWSER", exe::uid_only}, {"Game", exe::uid_zero}}, 0, {"Game", "", "Game"}, false},
        {"second build loadable", {{"Game", exe::image}, {"Game_1", exe::image}}, 0, {"Game_1", "Game", "Game"},
            false},
        {"second build corrupt", {{"Game", exe::image}, {"Game_1", exe::uid_only}}, 0, {"Game", "Game_1", "Game"},
            true},
        {"second build missing", {{"Game", exe::image}, {"Game_1", exe::none}}, 0, {"Game", "Game_1", "Game"}, true},
        // Never filtered: the base build has no executable at all.
        {"two builds unfiltered", {{"Game", exe::none}, {"Game_1", exe::image}}, 0, {"Game_1", "Game", "Game"},
            false},
        {"filter keeps one of two", {{"A", exe::uid_only}, {"B", exe::none}}, 0, {"A", "", "A"}, false},
        {"both pass the filter", {{"A", exe::uid_only}, {"B", exe::image}}, 2, {}, false},
        {"two suffixed builds", {{"A_1", exe::image}, {"B_1", exe::image}}, 2, {}, false},
        {"three, two dropped", {{"A", exe::uid_zero}, {"B", exe::image}, {"C", exe::short_file}}, 0, {"B", "", "B"},
            false},
        {"three pass", {{"A", exe::image}, {"B", exe::uid_only}, {"C", exe::image}}, 2, {}, false},
        {"three, builds left", {{"Game", exe::image}, {"Game_1", exe::image}, {"Junk", exe::none}}, 0,
            {"Game_1", "Game", "Game"}, false},
        {"all dropped", {{"A", exe::uid_zero}, {"B", exe::none}}, 1, {}, false},
        {"only the browser", {{"Browser", exe::image}}, 1, {}, false},
    };
    card_system c("card_lookup");
    int index = 0;
    for (const lookup_case &k : cases) {
        SCOPED_TRACE(k.what);
        const fs::path apps = c.cards / std::to_string(index++) / "apps";
        fs::create_directories(apps);
        // Files beside the folders are never candidates.
        put_file(apps / "Loose.app", exe_bytes(exe::image));
        for (const app &a : k.apps) {
            c.add_app(apps, a.folder, a.kind);
        }
        test::captured_log log;
        game_card_app_folders folders{"untouched", "untouched", "untouched"};
        EXPECT_EQ(c.find(apps, folders), k.result);
        if (k.result == 0) {
            EXPECT_EQ(folders.app_folder, k.folders.app_folder);
            EXPECT_EQ(folders.other_build_folder, k.folders.other_build_folder);
            EXPECT_EQ(folders.base_folder, k.folders.base_folder);
        } else {
            EXPECT_EQ(folders.app_folder, "untouched");
        }
        EXPECT_EQ((log.count("Game_1 is not a loadable image, running the Game build instead") > 0), k.warned);
    }
}

TEST(game_card, lookup_reads_the_registration_ignoring_case) {
    card_system c("card_lookup_case");
    const fs::path apps = c.cards / "apps";
    // GAME.APP and GAME.AIF in the folder Game.
    c.add_app(apps, "Game", exe::image, true, "GAME");
    apa_app_registry registration;
    game_card_app_folders folders;
    ASSERT_EQ(c.impl().find_ngage_game_card_app(common::host_path(apps.string()), registration, &folders), 0);
    EXPECT_EQ(folders.app_folder, "Game");
    EXPECT_EQ(registration.info.uid, game_uid);
    EXPECT_EQ(registration.info.long_caption.text(), u"Caption of Game");

    struct failing_case {
        const char *what;
        std::string aif;  // empty: no .aif at all
        int result;
    };
    for (const failing_case &k : {failing_case{"no aif", "", 3},
             failing_case{"wrong UIDs", le32(0x10000079) + std::string(12, '\0') + "x", 4},
             failing_case{"cut short", le32(aif_uid1), 4}}) {
        SCOPED_TRACE(k.what);
        const fs::path other = c.cards / k.what / "apps";
        c.add_app(other, "Game", exe::image, false);
        if (!k.aif.empty()) {
            put_file(other / "Game" / "Game.aif", k.aif);
        }
        EXPECT_EQ(c.find(other, folders), k.result);
    }
    EXPECT_EQ(c.find(c.cards / "missing", folders), 1);
}

TEST(game_card, folder_card_with_libs_and_programs) {
    card_system c("card_folder");
    // Mixed case on a host that tells case apart; every file the same size, so the card copy
    // reports i * 100 / n after its i-th file whatever order the host lists them in.
    const fs::path card = c.cards / "card";
    const fs::path apps = card / "System" / "APPS";
    const std::string aif = aif_bytes("Rally");
    const std::string same_size(aif.size(), 'b');
    put_file(apps / "Game" / "Game.app", same_size);
    put_file(apps / "Game" / "Game.aif", aif);
    put_file(card / "System" / "Libs" / "a.dll", same_size);
    put_file(card / "System" / "Libs" / "b.dll", same_size);
    put_file(card / "System" / "programs" / "p.exe", same_size);
    put_file(card / "readme.txt", same_size);

    const auto run = c.install(card);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.found, std::vector<std::string>{"Rally"});

    // Six files in the card copy, then libs (two files) and programs (one) on 50 each.
    const std::vector<std::pair<std::size_t, std::size_t>> expected_progress = {{16, 200}, {33, 200}, {50, 200},
        {66, 200}, {83, 200}, {100, 200}, {100, 200}, {125, 200}, {150, 200}, {200, 200}, {200, 200}};
    EXPECT_EQ(run.progress, expected_progress);

    // The card lands on E:, and libs and programs also in the game's folder.
    const std::set<std::string> expected = {"System/APPS/Game/Game.app", "System/APPS/Game/Game.aif",
        "System/APPS/Game/a.dll", "System/APPS/Game/b.dll", "System/APPS/Game/p.exe", "System/Libs/a.dll",
        "System/Libs/b.dll", "System/programs/p.exe", "readme.txt"};
    // E: had no system folder, so the installation made it as "system" and the copy mapped the
    // card's System onto it.
    std::set<std::string> lowered;
    for (const std::string &path : tree_of(c.e)) {
        lowered.insert(common::lowercase_string(path));
    }
    std::set<std::string> expected_lowered;
    for (const std::string &path : expected) {
        expected_lowered.insert(common::lowercase_string(path));
    }
    EXPECT_EQ(lowered, expected_lowered);

    apa_app_registry registration;
    ASSERT_TRUE(c.t.sys->find_installed_ngage_game_card_app(registration));
    EXPECT_EQ(registration.info.app_path.text(), u"E:\\system\\apps\\Game\\Game.app");
}

TEST(game_card, folder_card_without_libs_two_builds_and_failures) {
    card_system c("card_builds");
    const fs::path card = c.cards / "card";
    const fs::path apps = card / "system" / "apps";
    c.add_app(apps, "Game", exe::image);
    c.add_app(apps, "Game_1", exe::image);
    const auto run = c.install(card);
    ASSERT_EQ(run.result, 0);
    ASSERT_GE(run.progress.size(), 2u);
    for (const auto &[value, range] : run.progress) {
        EXPECT_EQ(range, 100u);
        EXPECT_LE(value, 100u);
    }
    EXPECT_EQ(run.progress[run.progress.size() - 1], std::make_pair(std::size_t{100}, std::size_t{100}));
    EXPECT_EQ(run.progress[run.progress.size() - 2], std::make_pair(std::size_t{100}, std::size_t{100}));
    // Both builds copied; only the chosen one, the loadable second build, stays registered.
    const std::set<std::string> expected = {"system/apps/Game/Game.app", "system/apps/Game_1/Game_1.app",
        "system/apps/Game_1/Game_1.aif"};
    EXPECT_EQ(tree_of(c.e), expected);
    apa_app_registry registration;
    ASSERT_TRUE(c.t.sys->find_installed_ngage_game_card_app(registration));
    EXPECT_EQ(registration.info.app_path.text(), u"E:\\system\\apps\\Game_1\\Game_1.app");

    // No system\apps: nothing copied, nobody told of a game.
    card_system bare("card_bare");
    put_file(bare.cards / "card" / "system" / "libs" / "a.dll", "x");
    const auto none = bare.install(bare.cards / "card");
    EXPECT_EQ(none.result, 1);
    EXPECT_TRUE(none.found.empty());
    EXPECT_TRUE(tree_of(bare.e).empty());

    // No drive E: the game was found before the copy failed.
    card_system no_e("card_no_e", false);
    no_e.add_app(no_e.cards / "card" / "system" / "apps", "Game", exe::image);
    const auto failed = no_e.install(no_e.cards / "card");
    EXPECT_EQ(failed.result, 5);
    EXPECT_EQ(failed.found, std::vector<std::string>{"Caption of Game"});
    apa_app_registry untouched;
    untouched.info.app_path.assign(u"kept");
    EXPECT_FALSE(no_e.t.sys->find_installed_ngage_game_card_app(untouched));
    EXPECT_EQ(untouched.info.app_path.text(), u"kept");
}

namespace {

// Builds an archive of a folder's content with a host archiver.
std::string make_archive(const fs::path &tree, const fs::path &out, const std::string &kind) {
    std::string command;
    if (kind == "zip") {
        command = "cd '" + tree.string() + "' && zip -qr '" + out.string() + "' .";
    } else if (kind == "7z") {
        command = "cd '" + tree.string() + "' && 7zz a -bd -bso0 '" + out.string() + "' .";
    } else {
        command = "cd '" + tree.string() + "' && tar -cf '" + out.string() + "' .";
    }
    int status = 0;
    run_command(command + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0) << command;
    return out.string();
}

}  // namespace

TEST(game_card, archive_cards_of_every_format) {
    for (const std::string kind : {"zip", "7z", "tar"}) {
        SCOPED_TRACE(kind);
        card_system c("card_archive_" + kind);
        const fs::path tree = c.cards / "tree";
        c.add_app(tree / "MyCard" / "system" / "apps", "Game", exe::image);
        put_file(tree / "MyCard" / "readme.txt", "read me");
        put_file(tree / "Other" / "x.txt", "elsewhere");
        const std::string archive = make_archive(tree, c.cards / ("card." + kind), kind);

        const auto run = c.install(archive);
        ASSERT_EQ(run.result, 0);
        EXPECT_EQ(run.found, std::vector<std::string>{"Caption of Game"});
        const std::set<std::string> expected = {"readme.txt", "system/apps/Game/Game.app",
            "system/apps/Game/Game.aif"};
        EXPECT_EQ(tree_of(c.e), expected);
        EXPECT_EQ(file_text(c.e / "readme.txt"), "read me");
        // Extraction reports the first half of 1000, the copy the second; the end is 1000.
        ASSERT_FALSE(run.progress.empty());
        bool past_half = false;
        for (const auto &[value, range] : run.progress) {
            EXPECT_EQ(range, 1000u);
            EXPECT_LE(value, 1000u);
            if (value > 500) {
                past_half = true;
            }
        }
        EXPECT_TRUE(past_half);
        EXPECT_EQ(run.progress.back(), std::make_pair(std::size_t{1000}, std::size_t{1000}));
        // The extraction folder is gone.
        EXPECT_FALSE(fs::exists(c.t.folder.scratch.path / "cache" / "ngagecard"));
    }
}

TEST(game_card, archive_card_roots) {
    card_system c("card_roots");
    // Upper-case names at the top: the root is empty and every entry keeps its listed name; on
    // E: the card's SYSTEM goes into the system folder the installation made.
    const fs::path upper = c.cards / "upper";
    c.add_app(upper / "SYSTEM" / "APPS", "Game", exe::image);
    EXPECT_EQ(c.install(make_archive(upper, c.cards / "upper.zip", "zip")).result, 0);
    const std::set<std::string> expected = {"system/APPS/Game/Game.app", "system/APPS/Game/Game.aif"};
    EXPECT_EQ(tree_of(c.e), expected);

    // "xsystem/apps/" does not count, nor does an archive without the folder.
    const fs::path wrong = c.cards / "wrong";
    c.add_app(wrong / "xsystem" / "apps", "Game", exe::image);
    EXPECT_EQ(c.install(make_archive(wrong, c.cards / "wrong.zip", "zip")).result, 1);
    // Not an archive at all.
    put_file(c.cards / "junk.zip", "this is no archive");
    test::captured_log log;
    EXPECT_EQ(c.install(c.cards / "junk.zip").result, 5);
    EXPECT_TRUE((log.count("Unable to read the N-Gage game card archive") > 0));
}

TEST(game_card, hostile_archive_entries_stay_inside) {
    // A card below a folder in the archive and one at its top.
    for (const std::string prefix : {"Card/", ""}) {
        SCOPED_TRACE(prefix);
        card_system c("card_hostile");
        const fs::path scratch = c.t.folder.scratch.path;
        // Entries that climb out of the folder or the card, an absolute name, and a link to a
        // folder outside followed by a file stored under the link's name.
        const fs::path work = c.cards / "work";
        const fs::path card = work / "tree" / "Card";
        // The archive is made from here; the files to climb out to lie in the folder above.
        const fs::path cwd = prefix.empty() ? card : work / "tree";
        c.add_app(card / "system" / "apps", "Game", exe::image);
        put_file(cwd.parent_path() / "evil_up.txt", "up");
        put_file(cwd.parent_path() / "evil_climb.txt", "climb");
        put_file(work / "abs" / "evil_abs.txt", "abs");
        fs::create_directories(scratch / "outside");
        fs::create_symlink(scratch / "outside", card / "system" / "link");
        const std::string up = "../evil_up.txt";
        const std::string climb = prefix + (prefix.empty() ? "system/../../" : "system/../../../") + "evil_climb.txt";
        const std::string tar = (c.cards / "hostile.tar").string();
        const std::string in_cwd = "cd '" + cwd.string() + "' && ";
        int status = 0;
        run_command(in_cwd + "tar -cf '" + tar + "' " + (prefix.empty() ? "system" : "Card") + " && tar -rPf '" +
                        tar + "' " + up + " " + climb + " '" + (work / "abs" / "evil_abs.txt").string() +
                        "' >/dev/null 2>&1",
            &status);
        ASSERT_EQ(status, 0);
        fs::remove(card / "system" / "link");
        put_file(card / "system" / "link" / "through_link.txt", "through");
        run_command(in_cwd + "tar -rf '" + tar + "' " + prefix + "system/link/through_link.txt 2>/dev/null", &status);
        ASSERT_EQ(status, 0);
        const std::string listing = "\n" + run_command("tar -tPf '" + tar + "' 2>/dev/null");
        for (const std::string &name : {up, climb, (work / "abs" / "evil_abs.txt").string(), prefix + "system/link"}) {
            ASSERT_NE(listing.find("\n" + name + "\n"), std::string::npos) << listing;
        }
        fs::remove_all(work);

        const auto added_by = [&](const std::function<void()> &action) {
            const std::set<std::string> before = tree_of(scratch);
            action();
            const std::set<std::string> after = tree_of(scratch);
            std::set<std::string> added;
            std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                std::inserter(added, added.end()));
            return added;
        };
        test::captured_log log;
        // Only the card's own files arrive, all on E:; nothing appears anywhere else.
        const std::set<std::string> installed = added_by([&] { EXPECT_EQ(c.install(tar).result, 0); });
        const std::set<std::string> expected = {"e/system/apps/Game/Game.app", "e/system/apps/Game/Game.aif",
            "e/system/link/through_link.txt"};
        EXPECT_EQ(installed, expected);
        EXPECT_TRUE(tree_of(scratch / "outside").empty());
        EXPECT_FALSE(fs::is_symlink(c.e / "system" / "link"));
        EXPECT_GT(log.count("its name leaves the target folder"), 0);
        EXPECT_GT(log.count("links are not extracted"), 0);

        // The same archive mounted as a drive: the same refusals.
        const std::set<std::string> mounted = added_by([&] {
            EXPECT_EQ(c.t.sys->mount_game_zip(drive_f, drive_media::physical, common::host_path(tar), 0), 0);
        });
        const std::set<std::string> expected_mounted = {"cache/temp/system/apps/Game/Game.app",
            "cache/temp/system/apps/Game/Game.aif", "cache/temp/system/link/through_link.txt"};
        EXPECT_EQ(mounted, expected_mounted);
    }
}

TEST(game_card, zip_card_mounted_as_a_drive) {
    card_system c("card_mount");
    const fs::path tree = c.cards / "tree";
    c.add_app(tree / "Pack" / "Card" / "system" / "apps", "Game", exe::image);
    put_file(tree / "Pack" / "Card" / "notes.txt", "notes");
    const std::string zip = make_archive(tree, c.cards / "card.zip", "zip");
    // What a previous mount left is cleared.
    put_file(c.t.folder.scratch.path / "cache" / "temp" / "stale.txt", "old");

    std::vector<std::pair<std::size_t, std::size_t>> progress;
    ASSERT_EQ(c.t.sys->mount_game_zip(drive_f, drive_media::physical, common::host_path(zip), 0x10,
                  [&](std::size_t value, std::size_t range) { progress.emplace_back(value, range); }),
        0);
    const fs::path temp = c.t.folder.scratch.path / "cache" / "temp";
    const std::set<std::string> expected = {"notes.txt", "system/apps/Game/Game.app", "system/apps/Game/Game.aif"};
    EXPECT_EQ(tree_of(temp), expected);
    const std::optional<drive> mounted = c.t.sys->get_io_system()->drive_info(drive_f);
    ASSERT_TRUE(mounted);
    EXPECT_EQ(fs::path(mounted->real_path).lexically_normal(), (temp / "").lexically_normal());
    EXPECT_EQ(mounted->attribute, 0x30u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, progress.back().second);

    // Cancelled, unlisted, and without a system folder.
    EXPECT_EQ(c.t.sys->mount_game_zip(drive_g, drive_media::physical, common::host_path(zip), 0, {}, [] { return true; }),
        3);
    EXPECT_FALSE(fs::exists(temp));
    put_file(c.cards / "junk.zip", "no archive");
    EXPECT_EQ(c.t.sys->mount_game_zip(drive_g, drive_media::physical, common::host_path((c.cards / "junk.zip").string()), 0),
        1);
    const fs::path flat = c.cards / "flat";
    put_file(flat / "readme.txt", "x");
    EXPECT_EQ(c.t.sys->mount_game_zip(drive_g, drive_media::physical,
                  common::host_path(make_archive(flat, c.cards / "flat.zip", "zip")), 0),
        2);
}

// A card that lists more than a card holds is refused before anything is unpacked, and one whose
// entry unpacks past its listed size while it is unpacked; either way what was unpacked is
// removed and nothing reaches drive E:. Mounting the same archives is refused alike.
TEST(game_card, archives_past_their_listing_or_a_card_are_refused) {
    card_system c("card_too_large");
    const fs::path tree = c.cards / "tree";
    c.add_app(tree / "system" / "apps", "Game", exe::image);
    put_file(tree / "system" / "apps" / "Game" / "data.bin", std::string(1 << 20, '\0'));
    const std::string zip = file_text(make_archive(tree, c.cards / "card.zip", "zip"));
    struct listing_case {
        const char *name;
        std::uint32_t listed;
    };
    for (const listing_case &l : {listing_case{"inflates_past_its_listing", 4096},
             listing_case{"lists_more_than_a_card", 0xC0000000u}}) {
        SCOPED_TRACE(l.name);
        std::string bytes = zip;
        ASSERT_EQ(test::set_zip_listed_size(bytes, "./system/apps/Game/data.bin", l.listed) +
                      test::set_zip_listed_size(bytes, "system/apps/Game/data.bin", l.listed),
            2);
        const fs::path card = c.cards / (std::string(l.name) + ".zip");
        put_file(card, bytes);
        test::captured_log log;
        EXPECT_EQ(c.install(card).result, game_card_too_large);
        EXPECT_TRUE(tree_of(c.e).empty());
        EXPECT_FALSE(fs::exists(c.t.folder.scratch.path / "cache" / "ngagecard"));
        EXPECT_EQ(c.t.sys->mount_game_zip(drive_g, drive_media::physical, common::host_path(card.string()), 0),
            game_zip_too_large);
        EXPECT_FALSE(fs::exists(c.t.folder.scratch.path / "cache" / "temp"));
        EXPECT_FALSE(c.t.sys->get_io_system()->drive_info(drive_g));
    }
}

// A card is listed once, within bounds taken from what the phone holds: paths of at most 256
// characters (which bounds the depth to 128 folders) and at most 16,384 entries. A card folder
// holding a FIFO, one 10,000 folders deep and one of 20,000 files, and
// archives of a million entries, of a 60,000-character name and of a name that is not UTF-8, are
// refused at the entry past the bound, in a few megabytes; installing such an archive unpacks
// nothing. (A walk or copy that opens the FIFO ends the test program by the alarm.)
TEST(game_card, listings_refuse_cards_past_the_bounds) {
    card_system c("card_bounds");
    const fs::path good = c.cards / "good";
    c.add_app(good / "system" / "apps", "Game", exe::image);
    const game_card_listing listed = list_game_card(common::host_path(good.string()));
    ASSERT_EQ(listed.refusal, game_card_refusal::none);
    std::set<std::pair<std::string, bool>> paths;
    for (const common::archive_entry_info &entry : listed.entries) {
        paths.emplace(entry.path, entry.is_directory);
    }
    const std::set<std::pair<std::string, bool>> expected_paths = {{"system", true}, {"system/apps", true},
        {"system/apps/Game", true}, {"system/apps/Game/Game.app", false}, {"system/apps/Game/Game.aif", false}};
    EXPECT_EQ(paths, expected_paths);

    struct folder_case {
        const char *name;
        std::function<void(const fs::path &)> make;
        game_card_refusal refusal;
        std::string entry;
    };
    const std::string deep_path = [] {
        std::string path = "system";
        while (path.size() <= 256) {
            path += "/d";
        }
        return path;
    }();
    test::many_entries_folder big("card_bounds");
    const folder_case folders[] = {
        {"fifo", [](const fs::path &card) { ASSERT_EQ(mkfifo((card / "system" / "pipe").c_str(), 0644), 0); },
            game_card_refusal::special_file, "system/pipe"},
        {"deep", [&](const fs::path &card) { ASSERT_TRUE(big.chain((card / "system").string(), 10'000)); },
            game_card_refusal::path_too_long, deep_path},
        {"wide",
            [](const fs::path &card) {
                fs::create_directories(card / "many");
                for (int i = 0; i < 20'000; i++) {
                    put_file(card / "many" / std::to_string(i), "");
                }
            },
            game_card_refusal::too_many_entries, ""},
    };
    alarm(60);
    for (const folder_case &f : folders) {
        SCOPED_TRACE(f.name);
        const fs::path card = fs::path(big.path) / f.name;
        c.add_app(card / "system" / "apps", "Game", exe::image);
        f.make(card);
        const test::bounded_run run = test::run_bounded(std::uint64_t{1} << 30, [&] {
            const game_card_listing listing = list_game_card(common::host_path(card.string()));
            return listing.refusal == f.refusal && listing.refused_entry == f.entry && listing.entries.empty();
        });
        EXPECT_TRUE(run.completed);
        EXPECT_LT(run.peak_growth, std::uint64_t{32} << 20);
    }
    // Installing such a folder refuses it the same way, before anything is copied.
    EXPECT_EQ(c.install(fs::path(big.path) / "fifo").result, game_card_refused);
    EXPECT_TRUE(tree_of(c.e).empty());
    alarm(0);

    const fs::path million = c.cards / "million.zip";
    ASSERT_TRUE(test::write_empty_zip(million.string(), 1'000'000,
        [](std::uint64_t i) { return i == 0 ? std::string("system/apps/Game/Game.app") : "f" + std::to_string(i); }));
    const std::string long_name = "system/apps/" + std::string(60'000, 'x') + "/x.app";
    const fs::path long_zip = c.cards / "long.zip";
    ASSERT_TRUE(test::write_empty_zip(long_zip.string(), 1, [&](std::uint64_t) { return long_name; }));
    const fs::path latin1 = c.cards / "latin1.zip";
    ASSERT_TRUE(test::write_empty_zip(latin1.string(), 2, [](std::uint64_t i) {
        return i == 0 ? std::string("system/apps/Game/Game.app") : std::string("caf\xe9.txt");
    }));
    struct archive_case {
        fs::path card;
        game_card_refusal refusal;
        std::string entry;
    };
    for (const archive_case &a : {archive_case{million, game_card_refusal::too_many_entries, ""},
             archive_case{long_zip, game_card_refusal::path_too_long, long_name},
             archive_case{latin1, game_card_refusal::name_not_utf8, ""}}) {
        SCOPED_TRACE(a.card.string());
        const test::bounded_run run = test::run_bounded(std::uint64_t{1} << 30, [&] {
            const game_card_listing listing = list_game_card(common::host_path(a.card.string()));
            return listing.refusal == a.refusal && listing.refused_entry == a.entry;
        });
        EXPECT_TRUE(run.completed);
        EXPECT_LT(run.peak_growth, std::uint64_t{32} << 20);
        EXPECT_EQ(c.install(a.card).result, game_card_refused);
        EXPECT_TRUE(tree_of(c.e).empty());
        EXPECT_FALSE(fs::exists(c.t.folder.scratch.path / "cache" / "ngagecard"));
    }
}

// A card whose names are not ASCII installs under its own names whatever the process's locale,
// from a zip that flags them as UTF-8 (Python's zipfile) and from a 7z; the unpacked files are
// moved onto E:, the libs copied into the game's folder as well.
TEST(game_card, names_that_are_not_ascii_install_under_their_own_names) {
    card_system c("card_utf8");
    const fs::path tree = c.cards / "tree";
    c.add_app(tree / "system" / "apps", "Café", exe::image);
    put_file(tree / "données" / "été.txt", "summer");
    put_file(tree / "system" / "libs" / "bibliothèque.dll", "lib");
    const fs::path zip = c.cards / "card.zip";
    int status = 0;
    run_python("import os, sys, zipfile\n"
               "root, out = sys.argv[1].split('|')\n"
               "with zipfile.ZipFile(out, 'w') as z:\n"
               "    for folder, _, files in os.walk(root):\n"
               "        for f in files:\n"
               "            path = os.path.join(folder, f)\n"
               "            z.write(path, os.path.relpath(path, root))\n",
        tree.string() + "|" + zip.string(), &status);
    ASSERT_EQ(status, 0);
    const fs::path sevenzip = c.cards / "card.7z";
    run_command("cd '" + tree.string() + "' && LC_ALL=C.UTF-8 7zz a -bd -bso0 '" + sevenzip.string() +
                    "' . >/dev/null 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    const std::set<std::string> expected = {"données/été.txt", "system/apps/Café/Café.app",
        "system/apps/Café/Café.aif", "system/apps/Café/bibliothèque.dll", "system/libs/bibliothèque.dll"};
    for (const fs::path &card : {zip, sevenzip}) {
        SCOPED_TRACE(card.string());
        for (const auto &entry : fs::directory_iterator(c.e)) {
            fs::remove_all(entry.path());
        }
        const auto run = c.install(card);
        ASSERT_EQ(run.result, 0);
        EXPECT_EQ(run.found, std::vector<std::string>{"Caption of Café"});
        EXPECT_EQ(tree_of(c.e), expected);
        EXPECT_EQ(file_text(c.e / "données" / "été.txt"), "summer");
        EXPECT_EQ(run.progress.back(), std::make_pair(std::size_t{1000}, std::size_t{1000}));
        EXPECT_FALSE(fs::exists(c.t.folder.scratch.path / "cache" / "ngagecard"));
    }
}

namespace {

// Short text for a file's bytes in a comparison: its size and a hash of them.
std::string bytes_key(const std::string &bytes) {
    return std::to_string(bytes.size()) + "/" + std::to_string(std::hash<std::string>{}(bytes));
}

// What a folder holds, entry by entry below it: "d" for a folder, "l:" and its target for a
// link, "f:" and its bytes' key for a file (its size for one past a megabyte). Links are not
// followed, so what lies outside shows as the links themselves.
std::map<std::string, std::string> snapshot(const fs::path &root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) {
        return out;
    }
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            out[relative] = "l:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[relative] = "d";
        } else {
            const std::uintmax_t size = fs::file_size(it->path());
            out[relative] = size > (1u << 20) ? "size:" + std::to_string(size) : "f:" + bytes_key(file_text(it->path()));
        }
    }
    return out;
}

}  // namespace

// A card folder is copied from its own regular files and folders only: links to a file and a
// folder outside it and to /dev/zero are skipped and logged, and what they point at stays where
// it was. Before anything is copied a card is refused, leaving drive E: as it was, when it has a
// name that is not UTF-8, when its files (35 names of one file counted at each) take more than
// drive E: has free or than a card holds; a card that fails midway (a folder on E: where its
// lib goes into the game's folder) leaves E: as it was too, the file it would have replaced
// among it, from a folder and from a zip alike.
TEST(game_card, card_folders_bring_only_their_own_files_all_or_nothing) {
    card_system c("card_own_files");
    io_system &io = *c.t.sys->get_io_system();
    const fs::path outside = c.cards / "outside";
    put_file(outside / "secret.txt", "secret");
    put_file(outside / "private" / "key", "key");
    const fs::path card = c.cards / "linked";
    c.add_app(card / "system" / "apps", "Game", exe::image);
    fs::create_symlink(outside / "secret.txt", card / "system" / "apps" / "Game" / "secret.txt");
    fs::create_symlink(outside / "private", card / "system" / "private");
    fs::create_symlink("/dev/zero", card / "zero");
    const auto outside_before = snapshot(outside);
    {
        test::captured_log log;
        ASSERT_EQ(c.install(card).result, game_card_installed);
        EXPECT_EQ(log.count("of the game card: links are not copied"), 3);
    }
    EXPECT_EQ(tree_of(c.e), (std::set<std::string>{"system/apps/Game/Game.app", "system/apps/Game/Game.aif"}));
    EXPECT_EQ(snapshot(outside), outside_before);

    // The refusals, each against what E: and the card's own folder held before.
    put_file(c.e / "system" / "apps" / "Game" / "Game.app", "installed before");
    struct refusal_case {
        const char *name;
        std::function<void(const fs::path &)> make;
        std::uint64_t card_size;
        int result;
        game_card_refusal listed;
    };
    const refusal_case cases[] = {
        {"latin1", [](const fs::path &f) { put_file(f / std::string("caf\xe9.txt"), "x"); }, 0, game_card_refused,
            game_card_refusal::name_not_utf8},
        {"past_drive_e",
            [](const fs::path &f) {
                put_file(f / "a.bin", std::string(600 << 10, 'a'));
                put_file(f / "b.bin", std::string(600 << 10, 'b'));
            },
            1 << 20, game_card_disk_full, game_card_refusal::no_room},
        {"hard_links_past_drive_e",
            [](const fs::path &f) {
                put_file(f / "one.bin", std::string(64 << 10, 'h'));
                for (int i = 0; i < 34; i++) {
                    fs::create_hard_link(f / "one.bin", f / ("link" + std::to_string(i)));
                }
            },
            2 << 20, game_card_disk_full, game_card_refusal::no_room},
        {"hard_links_past_a_card",
            [](const fs::path &f) {
                ASSERT_TRUE(test::make_sparse_file((f / "one.bin").string(), std::uint64_t{64} << 20, "h"));
                for (int i = 0; i < 34; i++) {
                    fs::create_hard_link(f / "one.bin", f / ("link" + std::to_string(i)));
                }
            },
            std::uint64_t{8} << 30, game_card_too_large, game_card_refusal::too_large},
        {"fails_at_a_lib",
            [&](const fs::path &f) {
                put_file(f.parent_path().parent_path() / "libs" / "lib.dll", "lib");
                fs::create_directories(c.e / "system" / "apps" / "Game" / "lib.dll");
            },
            0, game_card_install_failed, game_card_refusal::none},
        {"fails_at_a_file",
            [&](const fs::path &f) {
                for (int i = 0; i < 8; i++) {
                    put_file(f / "data" / ("file" + std::to_string(i)), "data");
                }
                fs::create_directories(c.e / "system" / "apps" / "Game" / "data" / "file5");
            },
            0, game_card_install_failed, game_card_refusal::none},
    };
    for (const refusal_case &r : cases) {
        for (const char *kind : {"folder", "zip"}) {
            SCOPED_TRACE(std::string(r.name) + " " + kind);
            if (r.listed == game_card_refusal::too_large && std::string(kind) == "zip") {
                continue;
            }
            const fs::path tree = c.cards / r.name;
            if (!fs::exists(tree)) {
                c.add_app(tree / "system" / "apps", "Game", exe::image);
                r.make(tree / "system" / "apps" / "Game");
            }
            const fs::path content =
                std::string(kind) == "zip" ? fs::path(make_archive(tree, c.cards / (std::string(r.name) + ".zip"), "zip"))
                                           : tree;
            io.set_memory_card_size(r.card_size);
            game_card_listing listing = list_game_card(common::host_path(content.string()));
            const std::optional<drive_space> space = io.space_of(drive_e);
            ASSERT_TRUE(space);
            check_game_card_room(common::host_path(content.string()), listing, space->room(game_card_keep_free));
            EXPECT_EQ(listing.refusal, r.listed);
            const auto e_before = snapshot(c.e);
            const auto card_before = snapshot(c.cards);
            EXPECT_EQ(c.install(content).result, r.result);
            EXPECT_EQ(snapshot(c.e), e_before);
            EXPECT_EQ(snapshot(c.cards), card_before);
            EXPECT_FALSE(fs::exists(c.t.folder.scratch.path / "cache" / "ngagecard"));
        }
    }
    io.set_memory_card_size(0);
}

// Seeded random card folders (folders, files of sizes around drive E:'s room, several names of
// one file, links to a file and a folder outside and to nowhere, names in other cases than E:'s,
// libs, now and then a name in Latin-1 or a folder on E: where a file goes) installed onto a
// random E:, against a model of what the card owns: the card's regular files, each name mapped
// onto E:'s spelling of its folders ignoring case, its libs once more in the game's folder.
// Installed, E: holds what it held and exactly those; refused or failed, it holds what it held;
// the card and what its links point at never change.
TEST(game_card, random_card_folders_bring_what_a_model_says_they_own) {
    card_system c("card_model");
    io_system &io = *c.t.sys->get_io_system();
    const fs::path outside = c.cards / "outside";
    put_file(outside / "o.txt", "outside");
    put_file(outside / "dir" / "f", "outside folder");
    const auto outside_before = snapshot(outside);
    const auto lower = [](std::string text) { return common::lowercase_string(text); };
    int installed = 0;
    int refused = 0;
    for (unsigned seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        fs::remove_all(c.e);
        fs::create_directories(c.e);
        const fs::path card = c.cards / ("card" + std::to_string(seed));
        // The card: its folders and files by path, files with their bytes (a hard link is a file
        // of its own name with its target's bytes).
        std::vector<std::string> folders = {"system", "system/apps", "system/apps/Game"};
        std::map<std::string, std::string> files = {{"system/apps/Game/Game.app", exe_bytes(exe::uid_only)},
            {"system/apps/Game/Game.aif", aif_bytes("Caption of Game")}};
        std::set<std::string> taken = {"system", "system/apps", "system/apps/game", "system/apps/game/game.app",
            "system/apps/game/game.aif"};
        c.add_app(card / "system" / "apps", "Game", exe::uid_only);
        bool latin1 = false;
        const auto fresh_name = [&](const std::string &folder) {
            static const char *stems[] = {"data", "Sound", "LEVELS", "read me", "été", "x", "#"};
            for (;;) {
                std::string name = stems[pick(7)] + std::to_string(pick(4));
                for (char &ch : name) {
                    if (ch >= 'a' && ch <= 'z' && pick(3) == 0) {
                        ch = static_cast<char>(ch - 'a' + 'A');
                    }
                }
                const std::string path = folder.empty() ? name : folder + "/" + name;
                if (taken.insert(lower(path)).second) {
                    return path;
                }
            }
        };
        const std::size_t steps = pick(14);
        for (std::size_t i = 0; i < steps; i++) {
            const std::string folder = pick(5) == 0 ? std::string() : folders[pick(folders.size())];
            switch (pick(8)) {
            case 0:
            case 1: {
                const std::string path = fresh_name(folder);
                fs::create_directories(card / path);
                folders.push_back(path);
                break;
            }
            case 2:
            case 3:
            case 4: {
                const std::string path = fresh_name(folder);
                files[path] = std::string(pick(3000), static_cast<char>('a' + pick(26)));
                put_file(card / path, files[path]);
                break;
            }
            case 5: {
                auto target = files.begin();
                std::advance(target, static_cast<std::ptrdiff_t>(pick(files.size())));
                const std::string path = fresh_name(folder);
                fs::create_hard_link(card / target->first, card / path);
                files[path] = target->second;
                break;
            }
            case 6: {
                const fs::path targets[] = {outside / "o.txt", outside / "dir", c.cards / "nowhere"};
                fs::create_symlink(targets[pick(3)], card / fresh_name(folder));
                break;
            }
            default: {
                if (pick(4) == 0) {
                    latin1 = true;
                    put_file(card / (folder.empty() ? std::string() : folder) / std::string("caf\xe9"), "x");
                } else {
                    fs::create_directories(card / "system" / "libs");
                    taken.insert("system/libs");
                    const std::string path = fresh_name("system/libs");
                    files[path] = "lib" + std::to_string(i);
                    put_file(card / path, files[path]);
                }
                break;
            }
            }
        }
        if (fs::exists(card / "system" / "libs")) {
            folders.push_back("system/libs");
        }
        // What E: held: other files, and (now and then) the card's folders and a file in other cases.
        put_file(c.e / "other" / "kept.txt", "kept");
        if (pick(2) == 0) {
            put_file(c.e / "SYSTEM" / "Apps" / "game" / "GAME.APP", "installed before");
        }
        std::map<std::string, std::pair<std::string, std::string>> model;
        for (const auto &[path, value] : snapshot(c.e)) {
            model[lower(path)] = {path, value};
        }
        // Where a card path lands on E:: each name onto E:'s spelling of it, ignoring case.
        const auto landing = [&](const std::string &path) {
            std::string spelled;
            for (std::size_t at = 0; at <= path.size();) {
                const std::size_t end = std::min(path.find('/', at), path.size());
                const std::string step = (spelled.empty() ? "" : spelled + "/") + path.substr(at, end - at);
                const auto known = model.find(lower(step));
                spelled = known != model.end() ? known->second.first : step;
                at = end + 1;
            }
            return spelled;
        };
        const bool obstacle = pick(6) == 0;
        if (obstacle) {
            auto target = files.begin();
            std::advance(target, static_cast<std::ptrdiff_t>(pick(files.size())));
            fs::remove(c.e / landing(target->first));
            fs::create_directories(c.e / landing(target->first));
        }
        const auto e_before = snapshot(c.e);
        const auto card_before = snapshot(card);
        std::uint64_t needed = 0;
        for (const auto &[path, bytes] : files) {
            needed += bytes.size() * (lower(path).starts_with("system/libs/") ? 2 : 1);
        }
        const std::int64_t deltas[] = {-1, 0, 1, 4096, -4096, 1 << 20};
        const std::int64_t delta = deltas[pick(6)];
        const std::int64_t card_size = static_cast<std::int64_t>(test::occupied_below(c.e.string()) + needed) + delta;
        io.set_memory_card_size(static_cast<std::uint64_t>(std::max<std::int64_t>(card_size, 1)));

        const int result = c.install(card).result;
        const int expected = latin1 ? game_card_refused
            : delta < 0             ? game_card_disk_full
            : obstacle              ? game_card_install_failed
                                    : game_card_installed;
        EXPECT_EQ(result, expected);
        if (expected != game_card_installed) {
            EXPECT_EQ(snapshot(c.e), e_before);
            refused++;
        } else {
            for (const std::string &folder : folders) {
                const std::string spelled = landing(folder);
                model.try_emplace(lower(spelled), spelled, "d");
            }
            for (const auto &[path, bytes] : files) {
                const std::string spelled = landing(path);
                model[lower(spelled)] = {spelled, "f:" + bytes_key(bytes)};
                if (lower(path).starts_with("system/libs/")) {
                    const std::string in_game = landing("system/apps/Game/" + path.substr(12));
                    model[lower(in_game)] = {in_game, "f:" + bytes_key(bytes)};
                }
            }
            std::map<std::string, std::string> expected_e;
            for (const auto &[key, entry] : model) {
                expected_e[entry.first] = entry.second;
            }
            EXPECT_EQ(snapshot(c.e), expected_e);
            installed++;
        }
        EXPECT_EQ(snapshot(card), card_before);
        EXPECT_EQ(snapshot(outside), outside_before);
    }
    // Both ways were taken often.
    EXPECT_GT(installed, 10);
    EXPECT_GT(refused, 10);
    io.set_memory_card_size(0);
}

namespace {

// The bytes of the files below a folder, the largest one's.
std::uintmax_t largest_file(const fs::path &root) {
    std::uintmax_t largest = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            largest = std::max(largest, it->file_size(ec));
        }
    }
    return largest;
}

} // namespace

// An archived card is unpacked within its installation's transaction: a host process that ends
// while it unpacks leaves nothing of it in the data folder once the next start has run its
// journals, and a stop ends the unpacking within the entry under way; drive E stays as it was.
TEST(game_card, an_archive_cut_short_or_stopped_while_unpacking_leaves_nothing) {
    card_system c("card_cut_short");
    const fs::path tree = c.cards / "tree";
    c.add_app(tree / "system" / "apps", "Game", exe::image);
    for (int i = 0; i < 6; i++) {
        put_file(tree / "data" / ("f" + std::to_string(i)), std::string(64 << 10, static_cast<char>('a' + i)));
    }
    [[maybe_unused]] const std::string zip = make_archive(tree, c.cards / "card.zip", "zip");
    put_file(c.e / "kept.txt", "kept");
    const auto e_before = snapshot(c.e);
    const fs::path cache = c.t.folder.scratch.path / "cache";

    // ThreadSanitizer cannot start threads in the child of a process that has threads, as the
    // installation does: there only the stop below is tried.
#if !defined(__SANITIZE_THREAD__)
    const pid_t child = fork();
    if (child == 0) {
        int reports = 0;
        c.t.sys->install_ngage_game_card(common::host_path(zip), {}, [&](std::size_t, std::size_t) {
            // Extraction reports each entry unpacked: the third is midway through the card.
            if (++reports == 3) {
                _exit(0);
            }
        });
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unpacking ended midway";
    EXPECT_FALSE(tree_of(cache).empty());
    {
        test::captured_log log;
        test::system_peer::recover_copies(*c.t.sys);
    }
    EXPECT_EQ(tree_of(cache), std::set<std::string>{});
    EXPECT_EQ(snapshot(c.e), e_before);
#endif

    // One entry of 4 MiB: the stop is asked while it is written, not only between entries.
    const fs::path big = c.cards / "big";
    c.add_app(big / "system" / "apps", "Game", exe::image);
    std::mt19937 random(7);
    std::string bytes(4 << 20, '\0');
    for (char &b : bytes) {
        b = static_cast<char>('a' + random() % 4);
    }
    put_file(big / "data.bin", bytes);
    const std::string packed = make_archive(big, c.cards / "big.zip", "zip");
    std::uintmax_t seen = 0;
    const auto stop = [&] {
        seen = std::max(seen, largest_file(cache));
        return seen >= (1u << 20);
    };
    {
        test::captured_log log;
        EXPECT_EQ(c.t.sys->install_ngage_game_card(common::host_path(packed), {}, {}, nullptr, stop),
            game_card_install_failed);
    }
    EXPECT_GE(seen, 1u << 20);
    EXPECT_LT(seen, bytes.size()) << "stopped within the entry";
    EXPECT_EQ(tree_of(cache), std::set<std::string>{});
    EXPECT_EQ(snapshot(c.e), e_before);
}
