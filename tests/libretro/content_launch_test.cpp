// Content loading and launching on a machine that records what the frontend asks of it: what
// a content path is, the device it suits, the registry of imported content, game cards made with
// zip and 7zz, packages (also through the host's file access), N-Gage 2.0 games and shortcuts.

#include <cstring>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../common/test_support.h"
#include "common/cvt.h"
#include "libretro/content.h"
#include "libretro/emulator.h"
#include "support/big_inputs.h"
#include "support/captured_log.h"
#include "support/memory_bound.h"
#include "system/device_manager.h"
#include "system/journals.h"

using namespace ulmaro;
using namespace ulmaro::libretro;

namespace {

namespace fs = std::filesystem;

// The application list and package manager as content launching sees them.
struct content_world {
    std::vector<std::string> calls;
    std::vector<device> devices;
    std::set<std::uint32_t> registered;
    // Registered only once the registries are scanned again.
    std::set<std::uint32_t> registered_on_rescan;
    std::vector<std::uint32_t> packages;
    std::map<std::uint32_t, std::vector<std::uint32_t>> sids;
    // What the next installation adds to the package list, and its result.
    std::vector<std::uint32_t> installs_add;
    std::int32_t install_result = 0;
    // The installer's words for its refusal.
    std::string install_refusal;
    bool app_list = true;
    bool launch_ok = true;
    bool package_manager = true;
    bool listed_product = false;
    std::string drive_e;
    // Files the game-card installer puts on drive E, relative to it, and its result.
    std::vector<std::pair<std::string, std::string>> card_files;
    std::int32_t card_result = 0;
    std::set<std::uint8_t> refused;
};

class content_machine final : public machine {
public:
    content_machine(content_world &world, config::state *conf) : world(world), devices_(conf) {
        devices_.devices = world.devices;
    }

    device_manager &devices() override { return devices_; }
    void startup() override {}
    bool set_device(std::uint8_t index) override {
        world.calls.push_back("set_device " + std::to_string(index));
        if (index >= devices_.devices.size() || world.refused.count(index)) {
            return false;
        }
        devices_.current = index;
        return true;
    }
    void rescan_devices(drive_number) override {}
    void mount(drive_number, drive_media, const std::string &, std::uint32_t) override {}
    int loop() override { return 1; }
    void set_graphics_driver(drivers::graphics_driver *) override {}
    void set_audio_driver(drivers::audio_driver *) override {}
    void initialize_user_parties() override {}
    epocver os_version() override { return epoc94; }
    std::optional<std::string> host_path_of(const common::guest_path &) override { return std::nullopt; }
    void load_package_registries() override {}
    window_server_link *window_server() override { return nullptr; }
    void wake_idle_cores() override {}

    std::string device_drive_path(drive_number drive) override { return drive == drive_e ? world.drive_e : ""; }
    bool is_listed_product_device() override { return world.listed_product; }
    bool has_package_manager() override { return world.package_manager; }
    std::int32_t install_package(const common::host_path &host_path, drive_number drive) override {
        const std::string path = host_path.string();
        world.calls.push_back("install " + path + " " + std::to_string(drive) + (fs::exists(path) ? "" : " (missing)"));
        if (world.install_result == 0) {
            world.packages.insert(world.packages.end(), world.installs_add.begin(), world.installs_add.end());
            std::sort(world.packages.begin(), world.packages.end());
        }
        return world.install_result;
    }
    std::string package_refusal() override { return world.install_refusal; }
    std::vector<std::uint32_t> package_uids() override { return world.packages; }
    std::optional<std::vector<std::uint32_t>> package_sids(std::uint32_t uid) override {
        const auto found = world.sids.find(uid);
        if (found == world.sids.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    std::int32_t install_ngage_game_card(const std::string &path, const game_card_listing &,
        const std::function<void(const std::string &)> &found, const std::function<bool()> &) override {
        world.calls.push_back("card " + path);
        for (const auto &[name, bytes] : world.card_files) {
            fs::create_directories(fs::path(world.drive_e + name).parent_path());
            test::write_file(world.drive_e + name, bytes);
            found(name);
        }
        return world.card_result;
    }
    bool app_list_up() override { return world.app_list; }
    bool app_registered(std::uint32_t uid) override { return world.registered.count(uid) != 0; }
    void rescan_app_registries() override {
        world.calls.push_back("rescan");
        world.registered.insert(world.registered_on_rescan.begin(), world.registered_on_rescan.end());
    }
    bool launch_registered_app(std::uint32_t uid) override {
        char text[32];
        std::snprintf(text, sizeof(text), "launch %08x", uid);
        world.calls.push_back(text);
        return world.launch_ok;
    }

private:
    content_world &world;
    device_manager devices_;
};

device phone(const std::string &model, epocver version) {
    device d;
    d.model = model;
    d.firmware_code = model;
    d.platform_version = version;
    return d;
}

std::string uid_header(std::uint32_t uid1, std::uint32_t uid2, std::uint32_t uid3, std::size_t size = 12) {
    std::string bytes(std::max<std::size_t>(size, 12), '\0');
    std::memcpy(bytes.data(), &uid1, 4);
    std::memcpy(bytes.data() + 4, &uid2, 4);
    std::memcpy(bytes.data() + 8, &uid3, 4);
    bytes.resize(size);
    return bytes;
}

struct content_test : ::testing::Test {
    test::scratch_dir scratch{"content-launch"};
    std::string data = (scratch.path / "data").string();
    std::string files = (scratch.path / "files").string();
    content_world world;
    emulator emu;

    void SetUp() override {
        fs::create_directories(data);
        fs::create_directories(files);
        world.drive_e = data + "/drives/e/";
        emu.data_folder = data;
    }
    void TearDown() override { emu.sys.reset(); }

    void make_machine() { emu.sys = std::make_unique<content_machine>(world, &emu.conf); }

    std::string file(const std::string &name, const std::string &bytes) {
        const std::string path = files + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        test::write_file(path, bytes);
        return path;
    }
};

} // namespace

TEST(content_kinds, uid_headers_and_extensions) {
    test::scratch_dir dir("content-kinds");
    const auto put = [&](const std::string &name, const std::string &bytes) {
        const std::string path = (dir.path / name).string();
        test::write_file(path, bytes);
        return path;
    };
    struct row {
        std::string name;
        std::string bytes;
        bool ngage2;
    };
    const row rows[] = {
        {"sisx.n-gage", uid_header(0x10201A7A, 0, 0x2000AAAA), false},
        {"sis.n-gage", uid_header(0x10005555, 0x1000006D, 0x10000419), false},
        {"short.n-gage", uid_header(0x10201A7A, 0, 0, 5), true},
        {"game.N-GAGE", uid_header(1, 2, 3), true},
        {"package.sisx", uid_header(1, 2, 3), false},
    };
    for (const row &r : rows) {
        EXPECT_EQ(is_ngage2_game(put(r.name, r.bytes), nullptr), r.ngage2) << r.name;
    }
    std::array<std::uint8_t, 12> header{};
    EXPECT_FALSE(read_uid_header(put("five.sis", "12345"), header, nullptr));
    EXPECT_FALSE(read_uid_header((dir.path / "missing.sis").string(), header, nullptr));
    EXPECT_TRUE(read_uid_header(put("twelve.sis", uid_header(7, 8, 9)), header, nullptr));
    EXPECT_EQ(header[8], 9);

    EXPECT_EQ(lowercase_extension("/a/Game.SiSx"), ".sisx");
    EXPECT_TRUE(is_game_card("card.ZIP"));
    EXPECT_TRUE(is_game_card("vfs://card.7z"));
    EXPECT_TRUE(is_game_card(dir.path.string()));
    EXPECT_FALSE(is_game_card(put("game.txt", "uid: 1")));
    EXPECT_EQ(content_size(dir.path.string(), nullptr), 0u);
    EXPECT_EQ(content_size(put("three", "abc"), nullptr), 3u);
}

TEST(content_kinds, device_scores_for_each_family) {
    struct row {
        epocver version;
        std::string model;
        int ngage1;
        int s60v3;
    };
    const row rows[] = {
        {epoc6, "N-Gage QD", 3, 0},
        {epoc6, "7650", 2, 0},
        {epoc70, "N-Gage", 2, 0},
        {epoc81a, "6630", 1, 0},
        {epoc81b, "N-Gage", 0, 0},
        {epoc91, "N73", 0, 2},
        {epoc93fp1, "N95", 0, 3},
        {epoc93fp2, "N82", 0, 2},
        {epoc94, "5800", 0, 1},
        {epoc95, "N8", 0, 1},
        {epoc100, "E7", 0, 1},
    };
    for (const row &r : rows) {
        const device d = phone(r.model, r.version);
        EXPECT_EQ(ngage1_device_score(d), r.ngage1) << r.version << " " << r.model;
        EXPECT_EQ(s60v3_device_score(d), r.s60v3) << r.version << " " << r.model;
    }
}

TEST_F(content_test, the_automatic_choice_picks_the_best_device_and_keeps_an_equal_current_one) {
    world.devices = {phone("5800", epoc94), phone("N95", epoc93fp1), phone("N-Gage", epoc6), phone("N95b", epoc93fp1)};
    const std::string sisx = file("game.sisx", uid_header(0x10201A7A, 0, 0x2000AAAA));
    {
        test::captured_log log;
        make_machine();
        emu.choose_device_automatic(sisx);
        EXPECT_EQ(world.calls, std::vector<std::string>{"set_device 1"});
        EXPECT_EQ(emu.conf.device, 1);
        EXPECT_EQ(log.count("Device Automatic: N95 (N95)"), 1);
    }
    // The current device scores as well as the best: it stays.
    world.calls.clear();
    emu.sys->set_device(3);
    world.calls.clear();
    emu.choose_device_automatic(sisx);
    EXPECT_TRUE(world.calls.empty());

    // An EKA1 package and a card folder want an N-Gage 1.0 device.
    emu.choose_device_automatic(file("old.n-gage", uid_header(0x10005555, 0, 0x10000419)));
    EXPECT_EQ(world.calls, std::vector<std::string>{"set_device 2"});

    // Only EKA2 devices for a card: a warning, and the current device stays.
    world.devices = {phone("5800", epoc94), phone("N8", epoc95)};
    make_machine();
    world.calls.clear();
    test::captured_log log;
    emu.choose_device_automatic(scratch.path.string());
    EXPECT_TRUE(world.calls.empty());
    EXPECT_EQ(log.count("Device Automatic: no installed device runs N-Gage 1.0 / Symbian 6-8 content, keeping the current one"), 1);
    // A shortcut suits no family: nothing at all.
    emu.choose_device_automatic(file("app.ulmaro", "uid: 0x1"));
    EXPECT_TRUE(world.calls.empty());
}

TEST_F(content_test, the_registry_appends_lines_and_the_first_match_at_the_same_size_wins) {
    const std::string a = file("a game.sis", "12345");
    const std::string b = file("b.sis", "1");
    EXPECT_EQ(emu.find_registered_content(a), 0u);
    emu.register_content(a, 0x2000ABCD);
    emu.register_content(b, 0x10);
    emu.register_content(a, 0x99);
    EXPECT_EQ(test::read_file(emu.content_registry_path().string()),
        "2000abcd 5 " + a + "\n10 1 " + b + "\n99 5 " + a + "\n");
    EXPECT_EQ(emu.find_registered_content(a), 0x2000ABCDu);
    EXPECT_EQ(emu.find_registered_content(b), 0x10u);
    // Another size makes it new content.
    test::write_file(a, "123456");
    EXPECT_EQ(emu.find_registered_content(a), 0u);
    EXPECT_EQ(emu.find_registered_content(files + "/other.sis"), 0u);
}

TEST_F(content_test, game_cards_made_with_zip_and_7zz_are_copied_once_and_launch_their_application) {
    // A card: the game under upper-case folders, a folder and file that differ, a readme.
    const std::string tree = (scratch.path / "card").string();
    fs::create_directories(tree + "/SYSTEM/APPS/Game");
    test::write_file(tree + "/SYSTEM/APPS/Game/GAME.APP", "app");
    fs::create_directories(tree + "/system/apps/a");
    test::write_file(tree + "/system/apps/a/b.app", "app");
    world.card_files = {{"system/apps/game/game.aif", "aif"},
        {"system/apps/game/game.app", uid_header(0x10000079, 0x100039CE, 0x10205C11)}};
    world.registered = {0x10205C11};
    make_machine();

    for (const auto &[archive, command] : {std::pair<std::string, std::string>{"card.zip", "zip -qr"}, {"card.7z", "7zz a -bd -bso0"}}) {
        const std::string path = (scratch.path / archive).string();
        ASSERT_EQ(std::system(("cd " + tree + " && " + command + " " + path + " . >/dev/null").c_str()), 0);
        test::captured_log log;
        world.calls.clear();
        EXPECT_TRUE(emu.prepare_game_card(path));
        EXPECT_EQ(log.count("Game card installed: Game (10205c11)"), 1) << archive;
        EXPECT_EQ(world.calls, std::vector<std::string>{"card " + path});
        // Again: nothing copied, and launching starts the recorded application.
        world.calls.clear();
        EXPECT_TRUE(emu.prepare_game_card(path));
        EXPECT_TRUE(emu.launch_content(path));
        EXPECT_EQ(world.calls, std::vector<std::string>{"launch 10205c11"});
    }

    // A card folder with the game below a leading folder; recorded with size 0.
    const std::string folder = (scratch.path / "folder").string();
    fs::create_directories(folder + "/mycard/system/apps/x");
    test::write_file(folder + "/mycard/system/apps/x/x.app", "app");
    world.card_files = {{"system/apps/x/x.aif", "aif"}, {"system/apps/x/x.app", uid_header(1, 2, 0x7)}};
    test::captured_log log;
    EXPECT_TRUE(emu.prepare_game_card(folder));
    EXPECT_EQ(log.count("Game card installed: x (00000007)"), 1);
    EXPECT_NE(test::read_file(emu.content_registry_path().string()).find("7 0 " + folder + "\n"), std::string::npos);

    // Refused by the installer: a card past its listing or past what a card holds, a host disk
    // that would fill; each has its own reason.
    const std::pair<std::int32_t, std::string> refusals[] = {
        {6, "the game card is refused: its files unpack to more than it lists, or it holds more than a card can (2 GiB)"},
        {7, "drive E, or the host's disk under it, has too little free room for the game card; nothing was copied"},
        {5, "a file or folder of the game card could not be read or written onto drive E, so nothing of it was "
            "copied (the log says which)"}};
    for (const auto &[code, reason] : refusals) {
        world.card_result = code;
        const std::string path = (scratch.path / ("refused" + std::to_string(code) + ".zip")).string();
        ASSERT_EQ(std::system(("cd " + tree + " && zip -qr " + path + " . >/dev/null").c_str()), 0);
        EXPECT_EQ(emu.prepare_game_card(path).failure, reason);
    }
    world.card_result = 0;

    // No game on it: refused before anything is copied.
    const std::string empty = (scratch.path / "empty").string();
    fs::create_directories(empty + "/system/apps/a");
    test::write_file(empty + "/system/apps/a/b.app", "app");
    world.calls.clear();
    EXPECT_EQ(emu.prepare_game_card(empty).failure,
        empty + " holds no system\\apps\\<game>\\<game>.app: not an N-Gage game card");
    EXPECT_TRUE(world.calls.empty());
    EXPECT_EQ(emu.launch_content(empty).failure, empty + " is not an installed game card");
}

// A card is listed once, and refused with its reason when it passes what the phone holds or
// holds what cannot be a card's file: a name of 60,000 characters (once the end of a
// backtracking pattern's recursion), a million entries, a folder 10,000 levels deep, a FIFO, a
// name that is not UTF-8, a name the phone holds but the host's file system does not. Nothing
// reaches the installer then, and each takes a few megabytes.
// A name that is not ASCII is a name like any other.
TEST_F(content_test, game_cards_past_what_a_card_holds_are_refused_with_their_reason) {
    make_machine();
    const std::string long_zip = (scratch.path / "long.zip").string();
    const std::string long_name = "system/apps/Game/" + std::string(60'000, 'x') + ".app";
    ASSERT_TRUE(test::write_empty_zip(long_zip, 1, [&](std::uint64_t) { return long_name; }));
    const std::string million = (scratch.path / "million.zip").string();
    ASSERT_TRUE(test::write_empty_zip(million, 1'000'000));
    const std::string latin1 = (scratch.path / "latin1.zip").string();
    ASSERT_TRUE(test::write_empty_zip(latin1, 1, [](std::uint64_t) { return std::string("system/apps/caf\xe9/x.app"); }));
    test::many_entries_folder big("deep_card");
    const std::string deep = big.path + "/deep";
    fs::create_directories(deep + "/system/apps/g");
    test::write_file(deep + "/system/apps/g/g.app", "app");
    ASSERT_TRUE(big.chain(deep + "/system", 10'000));
    const std::string fifo = (scratch.path / "fifo").string();
    fs::create_directories(fifo + "/system/apps/g");
    ASSERT_EQ(mkfifo((fifo + "/system/apps/g/g.app").c_str(), 0644), 0);
    const std::string deep_path = [] {
        std::string path = "system";
        while (path.size() <= 256) {
            path += "/d";
        }
        return path.substr(0, 64) + "...";
    }();
    // Within the phone's 256 characters, but a last name of 478 bytes, past the host's 255.
    const std::string wide_zip = (scratch.path / "wide.zip").string();
    std::string wide_name = "system/apps/Game/";
    for (int i = 0; i < 239; i++) {
        wide_name += "\xc3\xa9";
    }
    ASSERT_TRUE(test::write_empty_zip(wide_zip, 1, [&](std::uint64_t) { return wide_name; }));
    std::string wide_shown = "system/apps/Game/";
    for (int i = 0; i < 23; i++) {
        wide_shown += "\xc3\xa9";
    }
    const std::pair<std::string, std::string> cases[] = {
        {long_zip, "the game card holds a path longer than the 256 characters the phone can hold: " +
                       long_name.substr(0, 64) + "..."},
        {wide_zip, "the game card holds a name longer than the host's file system takes: " + wide_shown +
                       "\xef\xbf\xbd..."},
        {million, "the game card holds more than 16384 files and folders, far more than a card has"},
        {latin1, "the game card holds a name that is not valid UTF-8"},
        {deep, "the game card holds a path longer than the 256 characters the phone can hold: " + deep_path},
        {fifo, "the game card holds system/apps/g/g.app, which is neither a regular file nor a folder"},
    };
    alarm(60);
    for (const auto &[card, reason] : cases) {
        SCOPED_TRACE(card);
        world.calls.clear();
        const test::bounded_run run = test::run_bounded(std::uint64_t{1} << 30, [&, &card = card, &reason = reason] {
            return emu.prepare_game_card(card).failure == reason && world.calls.empty();
        });
        EXPECT_TRUE(run.completed);
        EXPECT_LT(run.peak_growth, std::uint64_t{32} << 20);
        EXPECT_EQ(emu.prepare_game_card(card).failure, reason);
    }
    alarm(0);

    // "café" flagged as UTF-8 by Python's zipfile, under the process's "C" locale.
    const std::string cafe = (scratch.path / "cafe.zip").string();
    int status = 0;
    test::run_command("python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], 'w'); "
                      "z.writestr('system/apps/caf\\u00e9/caf\\u00e9.app', b'app'); z.close()\" '" + cafe + "'",
        &status);
    ASSERT_EQ(status, 0);
    world.card_files = {{"system/apps/café/café.aif", "aif"},
        {"system/apps/café/café.app", uid_header(0x10000079, 0x100039CE, 0x10205C12)}};
    test::captured_log log;
    EXPECT_TRUE(emu.prepare_game_card(cafe));
    EXPECT_EQ(log.count("Game card installed: café (10205c12)"), 1);
    EXPECT_EQ(world.calls, std::vector<std::string>{"card " + cafe});
}

TEST_F(content_test, shortcut_lines_name_the_uid_to_start) {
    struct row {
        std::string text;
        std::string call;
        std::string message;
    };
    const row rows[] = {
        {"name: game\nuid: 0x2000ABCD\n", "launch 2000abcd", ""},
        {"u i d :\t0x20 00AB CD\r\n", "launch 2000abcd", ""},
        {"uid: 017\nuid: 0x5\n", "launch 0000000f", ""},
        {"UID: 0x2000ABCD\n", "", " is neither a package nor a shortcut naming a uid"},
        {"\n\nno colon here\n", "", " is neither a package nor a shortcut naming a uid"},
        {"uid: zz top\n", "", " names an unreadable UID: zztop"},
        // A long value is quoted short; a shortcut is read whole up to its size limit.
        {"uid: " + std::string(32 << 10, 'z') + "\n", "", " names an unreadable UID: " + std::string(64, 'z') + "..."},
        {std::string(32 << 10, ' ') + "\nuid: 017", "launch 0000000f", ""},
        {std::string((64 << 10) + 1, ' ') + "\nuid: 017\n", "", " is larger than the 64 KiB a shortcut takes"},
    };
    world.registered = {0x2000ABCD, 0xF};
    make_machine();
    for (const row &r : rows) {
        test::captured_log log;
        world.calls.clear();
        const std::string path = file("app.ulmaro", r.text);
        const launch_result result = emu.launch_content(path);
        const std::string shown = r.text.substr(0, 40);
        EXPECT_EQ(static_cast<bool>(result), !r.call.empty()) << shown;
        EXPECT_EQ(world.calls, r.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.call}) << shown;
        EXPECT_EQ(result.failure, r.message.empty() ? "" : path + r.message) << shown;
    }
    EXPECT_EQ(emu.launch_content(files + "/missing.ulmaro").failure, "cannot open " + files + "/missing.ulmaro");
    // A sparse shortcut of 8 TiB without a line end is refused from its size; a FIFO is not
    // opened for reading (the alarm ends the test program when it blocks).
    const std::string sparse = files + "/sparse.ulmaro";
    ASSERT_TRUE(test::make_sparse_file(sparse, std::uint64_t{8} << 40, "uid: 0x2000ABCD"));
    EXPECT_EQ(emu.launch_content(sparse).failure, sparse + " is larger than the 64 KiB a shortcut takes");
    const std::string fifo = files + "/fifo.ulmaro";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    alarm(30);
    EXPECT_EQ(emu.launch_content(fifo).failure, "cannot open " + fifo + ": it is not a regular file");
    alarm(0);
    // A shortcut starts its application through the application list server, which the device
    // may lack: the reason says so.
    world.app_list = false;
    EXPECT_EQ(emu.launch_content(file("app.ulmaro", "uid: 0x2000ABCD\n")).failure,
        "the application list server is not running, so application 2000abcd cannot be started");
}

TEST_F(content_test, launching_by_uid_rescans_then_tries_the_packages_applications) {
    world.registered_on_rescan = {0x100};
    world.packages = {0x2000AAAA};
    world.sids = {{0x2000AAAA, {0x300, 0x100}}};
    make_machine();
    test::captured_log log;
    EXPECT_TRUE(emu.launch_app_by_uid(0x2000AAAA));
    EXPECT_EQ(world.calls, (std::vector<std::string>{"rescan", "launch 00000100"}));
    EXPECT_EQ(log.count("Package 2000aaaa starts application 00000100"), 1);

    world.calls.clear();
    EXPECT_EQ(emu.launch_app_by_uid(0x555).failure, "no application is registered with UID 00000555");
    world.launch_ok = false;
    EXPECT_EQ(emu.launch_app_by_uid(0x100).failure, "the application list server could not start UID 00000100");
    world.app_list = false;
    EXPECT_EQ(emu.launch_app_by_uid(0x100).failure,
        "the application list server is not running, so application 00000100 cannot be started");
}

TEST_F(content_test, a_package_is_installed_recorded_and_its_application_started) {
    const std::string sisx = file("game.sisx", uid_header(0x10201A7A, 0, 0x2000AAAA));
    world.installs_add = {0x2000AAAA};
    world.registered = {0x2000AAAA};
    make_machine();
    {
        test::captured_log log;
        EXPECT_TRUE(emu.launch_content(sisx));
        EXPECT_EQ(world.calls, (std::vector<std::string>{"install " + sisx + " 4", "launch 2000aaaa"}));
        EXPECT_EQ(log.count("Installed as 2000aaaa"), 1);
    }
    // Loaded again: straight to the application.
    world.calls.clear();
    test::captured_log log;
    EXPECT_TRUE(emu.launch_content(sisx));
    EXPECT_EQ(world.calls, std::vector<std::string>{"launch 2000aaaa"});
    EXPECT_EQ(log.count("Already installed as 2000aaaa"), 1);

    // Listed products take packages on drive D; a failed installation records nothing.
    world.listed_product = true;
    world.install_result = 7;
    world.calls.clear();
    const std::string broken = file("broken.sisx", uid_header(0x10201A7A, 0, 0x2000BBBB));
    EXPECT_EQ(emu.launch_content(broken).failure, "the package installer refused " + broken + " (error 7)");
    EXPECT_EQ(world.calls, std::vector<std::string>{"install " + broken + " 3"});
    EXPECT_EQ(emu.find_registered_content(broken), 0u);
    // The package manager's own codes in words.
    world.install_result = 2;
    EXPECT_EQ(emu.launch_content(broken).failure,
        broken + " is not a package the device takes");
    world.install_result = 1;
    EXPECT_EQ(emu.launch_content(broken).failure, "the install script of " + broken + " put nothing on the device");
    world.install_result = 3;
    EXPECT_EQ(emu.launch_content(broken).failure,
        broken + " would install more than the 64 packages one installation may");
    world.install_result = 4;
    EXPECT_EQ(emu.launch_content(broken).failure,
        broken + " describes its packages at more length than the package registry holds");
    world.install_result = -26;
    EXPECT_EQ(emu.launch_content(broken).failure,
        "not enough space to install " + broken
            + ": it would write more than the disk has free, or past the 2 GiB one installation may write (error -26)");
    // A refusal the installer words names what it refused the package for.
    world.install_result = -46;
    EXPECT_EQ(emu.launch_content(broken).failure,
        "the package installer refused " + broken + ": it would write into the installer's own folders or over a "
        "file another package owns, which the log names (error -46)");
    world.install_refusal = "it would write over E:\\game\\a.txt, which package 0x20009A01 (Game) owns";
    EXPECT_EQ(emu.launch_content(broken).failure,
        "the package installer refused " + broken + ": it would write over E:\\game\\a.txt, which package "
        "0x20009A01 (Game) owns (error -46)");

    // A device without a package installer says that this is why nothing starts.
    world.package_manager = false;
    EXPECT_EQ(emu.launch_content(broken).failure, "the device has no package manager: packages cannot be installed");
}

// The host path the user hands over is the host's: the installer opens it by its bytes, so a
// name that is not UTF-8 reaches the installer as the file it is, and nothing throws out of the
// emulator thread.
TEST_F(content_test, a_package_whose_host_name_is_not_utf8_is_handed_over_by_its_bytes) {
    const std::string sisx = file("game\xff.sisx", uid_header(0x10201A7A, 0, 0x2000CCCC));
    make_machine();
    bool launched = true;
    EXPECT_NO_THROW(launched = static_cast<bool>(emu.launch_content(sisx)));
    EXPECT_FALSE(launched);
    EXPECT_EQ(world.calls, std::vector<std::string>{"install " + sisx + " 4"});
}

// A package that is installed already but not in the registry installs over itself and adds no
// new UID: its own UID, from its header, is the one to record and start when it is listed.
TEST_F(content_test, a_package_installed_again_over_itself_is_recorded_under_its_own_uid) {
    const std::string sisx = file("again.sisx", uid_header(0x10201A7A, 0, 0x2000CCCC));
    const std::string sis = file("old.sis", uid_header(0x10009999, 0x1000006D, 0x10000419));
    world.packages = {0x10009999, 0x2000CCCC};
    world.registered = {0x2000CCCC, 0x10009999};
    make_machine();
    test::captured_log log;
    EXPECT_TRUE(emu.launch_content(sisx));
    EXPECT_TRUE(emu.launch_content(sis));
    EXPECT_EQ(world.calls, (std::vector<std::string>{"install " + sisx + " 4", "launch 2000cccc", "install " + sis + " 4",
                               "launch 10009999"}));
    EXPECT_EQ(emu.find_registered_content(sisx), 0x2000CCCCu);
    // A package whose UID is not listed after all still fails as before.
    const std::string stray = file("stray.sisx", uid_header(0x10201A7A, 0, 0x2000DDDD));
    EXPECT_EQ(emu.launch_content(stray).failure, "the package installed but registered no new application");
}

TEST_F(content_test, an_ngage2_game_is_copied_to_drive_e_once_and_its_names_are_checked) {
    world.registered = {ngage_app_uid};
    make_machine();
    const std::string game = file("Hero.n-gage", "not a package at all");
    {
        test::captured_log log;
        EXPECT_TRUE(emu.launch_content(game));
        EXPECT_EQ(test::read_file(world.drive_e + "n-gage/Hero.n-gage"), "not a package at all");
        EXPECT_EQ(log.count("N-Gage 2.0 game Hero.n-gage copied to E:\\n-gage, for the N-Gage application to install"), 1);
        EXPECT_EQ(world.calls, std::vector<std::string>{"launch 20003b78"});
    }
    {
        test::captured_log log;
        EXPECT_TRUE(emu.launch_content(game));
        EXPECT_EQ(log.count("copied to E:"), 0);
    }
    test::captured_log log;
    const std::string colon = file("bad:name.n-gage", "x");
    world.calls.clear();
    EXPECT_EQ(emu.launch_content(colon).failure,
        "bad:name.n-gage: rename it without < > : \" / \\ | * ?, the N-Gage application cannot read such a name");
    EXPECT_FALSE(fs::exists(world.drive_e + "n-gage/bad:name.n-gage"));
    EXPECT_TRUE(world.calls.empty());

    world.registered.clear();
    EXPECT_EQ(emu.launch_content(game).failure,
        "Hero.n-gage is on E:\\n-gage, but the N-Gage 2.0 application, which installs it, does not start (no "
        "application is registered with UID 20003b78): load its .sis first, then the game");
    world.drive_e.clear();
    EXPECT_EQ(emu.launch_content(game).failure, "no device, so no drive E to put Hero.n-gage on");
}

namespace {

// The host's file access over an in-memory map of URI paths.
std::map<std::string, std::string> vfs_files;

// A file whose reads go on past the size it reports, as a device's would.
const std::string endless_vfs_file = "vfs://store/endless.sisx";

// Files of these stores fail their reads past the first MiB, or end the process there.
const std::string failing_vfs_store = "vfs://failing/";
const std::string dying_vfs_store = "vfs://dying/";

struct vfs_handle {
    std::string bytes;
    std::size_t at = 0;
    bool endless = false;
    bool failing = false;
    bool dying = false;
};

retro_vfs_file_handle *vfs_open(const char *path, unsigned, unsigned) {
    const auto found = vfs_files.find(path);
    if (found == vfs_files.end()) {
        return nullptr;
    }
    return reinterpret_cast<retro_vfs_file_handle *>(new vfs_handle{found->second, 0,
        found->first == endless_vfs_file, found->first.starts_with(failing_vfs_store),
        found->first.starts_with(dying_vfs_store)});
}
int vfs_close(retro_vfs_file_handle *file) {
    delete reinterpret_cast<vfs_handle *>(file);
    return 0;
}
int64_t vfs_size(retro_vfs_file_handle *file) {
    return static_cast<int64_t>(reinterpret_cast<vfs_handle *>(file)->bytes.size());
}
int64_t vfs_read(retro_vfs_file_handle *file, void *buffer, uint64_t length) {
    auto *h = reinterpret_cast<vfs_handle *>(file);
    if (h->at >= (1u << 20) && h->failing) {
        return -1;
    }
    if (h->at >= (1u << 20) && h->dying) {
        _exit(0);
    }
    if (h->endless) {
        std::memset(buffer, 'z', length);
        return static_cast<int64_t>(length);
    }
    const std::size_t n = std::min<std::size_t>(length, h->bytes.size() - h->at);
    std::memcpy(buffer, h->bytes.data() + h->at, n);
    h->at += n;
    return static_cast<int64_t>(n);
}

retro_vfs_interface make_vfs() {
    retro_vfs_interface vfs{};
    vfs.open = vfs_open;
    vfs.close = vfs_close;
    vfs.size = vfs_size;
    vfs.read = vfs_read;
    return vfs;
}

} // namespace

TEST_F(content_test, uri_paths_go_through_the_hosts_file_access) {
    const retro_vfs_interface vfs = make_vfs();
    vfs_files = {{"vfs://store/game.sisx", uid_header(0x10201A7A, 0, 0x2000EEEE)},
        {"vfs://store/app.ulmaro", "uid: 0x2000EEEE\n"}, {"vfs://store/card.zip", "not a shortcut"}};
    world.installs_add = {0x2000EEEE};
    world.registered = {0x2000EEEE};
    make_machine();
    {
        // Without file access a URI path cannot be read.
        EXPECT_EQ(emu.launch_content("vfs://store/game.sisx").failure,
            "vfs://store/game.sisx can only be read through the frontend's VFS, which it does not offer");
    }
    emu.vfs = &vfs;
    world.calls.clear();
    test::captured_log log;
    // The package is copied into the import folder, installed from there and the copy removed.
    EXPECT_TRUE(emu.launch_content("vfs://store/game.sisx"));
    const std::string copy = data + "/libretro-import/game.sisx";
    EXPECT_EQ(world.calls, (std::vector<std::string>{"install " + copy + " 4", "launch 2000eeee"}));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(emu.find_registered_content("vfs://store/game.sisx"), 0x2000EEEEu);

    world.calls.clear();
    EXPECT_TRUE(emu.launch_content("vfs://store/app.ulmaro"));
    EXPECT_EQ(world.calls, std::vector<std::string>{"launch 2000eeee"});
    // A card given as a URI path is not a card: it is read as a shortcut.
    EXPECT_FALSE(emu.prepare_game_card("vfs://store/card.zip"));
    EXPECT_EQ(emu.launch_content("vfs://store/card.zip").failure,
        "vfs://store/card.zip is neither a package nor a shortcut naming a uid");
    EXPECT_EQ(emu.launch_content("vfs://store/gone.sisx").failure, "the frontend cannot open vfs://store/gone.sisx");
    EXPECT_EQ(content_size("vfs://store/app.ulmaro", &vfs), 16u);

    // A copy ends at the size the file had when it began, however long its reads go on.
    vfs_files[endless_vfs_file] = std::string(3 << 20, 'z');
    const std::string copy_of_endless = data + "/endless.sisx";
    EXPECT_TRUE(copy_from_frontend_vfs(endless_vfs_file, copy_of_endless, &vfs));
    EXPECT_EQ(fs::file_size(copy_of_endless), 3u << 20);
}

// An N-Gage 2.0 game read through the frontend's file access is staged and put in place whole, as
// a host file is: a read that fails midway, or a host process that ends midway, leaves the game
// installed before as it was (once the next start has run its journals).
TEST_F(content_test, an_ngage2_game_through_the_frontend_keeps_the_installed_one_until_it_is_whole) {
    const retro_vfs_interface vfs = make_vfs();
    const std::string update(3 << 20, 'u');
    vfs_files = {{failing_vfs_store + "Hero.n-gage", update}, {dying_vfs_store + "Hero.n-gage", update},
        {"vfs://store/Hero.n-gage", update}};
    world.registered = {ngage_app_uid};
    emu.conf.data_storage = common::host_path(data);
    emu.vfs = &vfs;
    make_machine();
    const std::string installed = world.drive_e + "n-gage/Hero.n-gage";
    fs::create_directories(fs::path(installed).parent_path());
    test::write_file(installed, "the game installed before");
    const auto drive_e_files = [&] {
        std::vector<std::string> out;
        for (const auto &entry : fs::recursive_directory_iterator(world.drive_e)) {
            out.push_back(fs::relative(entry.path(), world.drive_e).string());
        }
        return out;
    };
    const std::vector<std::string> before = drive_e_files();
    {
        test::captured_log log;
        EXPECT_FALSE(emu.launch_content(failing_vfs_store + "Hero.n-gage"));
    }
    EXPECT_EQ(test::read_file(installed), "the game installed before");
    EXPECT_EQ(drive_e_files(), before);

    const pid_t child = fork();
    if (child == 0) {
        emu.launch_content(dying_vfs_store + "Hero.n-gage");
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy ended midway";
    EXPECT_EQ(test::read_file(installed), "the game installed before");
    {
        test::captured_log log;
        recover_journals(common::host_path(data), {common::host_path(world.drive_e)});
    }
    EXPECT_EQ(drive_e_files(), before);

    EXPECT_TRUE(emu.launch_content("vfs://store/Hero.n-gage"));
    EXPECT_EQ(test::read_file(installed), update);
}
