// The skin server on fixture drives: its settings in the central repository, the choice of the
// active skin among the packages on the drives and its loading after the base skin, the record
// layout that follows the OS version and the server library, the icon configuration list, and
// the session's requests.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../centralrepo/cenrep_fixture.h"
#include "kernel/chunk.h"
#include "kernel/kernel.h"
#include "kernel/mutex.h"
#include "kernel/semaphore.h"
#include "kernel/session.h"
#include "services/fbs/fbs_server.h"
#include "services/ui/skin/icon_config.h"
#include "services/ui/skin/server.h"
#include "services/ui/skin/settings.h"
#include "support/captured_log.h"

using namespace ulmaro;
using test::des8_arg;
using test::ipc_args;

namespace {

// The signed form of the word send_async writes first; a status that still reads so has not been
// completed.
constexpr std::int32_t pending_status = static_cast<std::int32_t>(0x80000001u);

// A file that can't be opened gives an empty string, not an error, so a wrong name shows up only
// in what the skin server then loads.
std::string skin_bytes(const std::string &name) {
    std::ifstream in(std::filesystem::path(ULMARO_TEST_SKIN_DIR) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A skin of one file name (so that what was loaded, and in which order, shows in the chunk's
// file names area) made from the fixture writer's duplicates case: file id 1 "first.mbm".
const std::string one_file_skin = "duplicates.skn";

// The units' bytes in host order without a terminator, the form in which string settings are
// stored and names stand in a .skn file.
std::string utf16_bytes(const std::u16string &text) {
    return std::string(reinterpret_cast<const char *>(text.data()), text.size() * 2);
}

// Fixture drives, a machine on them and the central repository server. Repositories, packages and
// resource folders have to be put on the drives before start(), since the skin server reads them
// while it is being set up.
struct skin_machine {
    explicit skin_machine(const std::string &name, epocver version = epoc94)
        : drives(name)
        , client(version, &drives.io) {
        repository = make_repository_server();
    }
    // Each call gives a server that has loaded nothing yet. Calling it again on the same drives
    // therefore acts as a restart: the new server sees only what the earlier one saved.
    service::central_repo_server *make_repository_server() {
        return client.machine.kern->create<service::central_repo_server>(nullptr, &drives.io, &drives.devices,
            service::repository_load_hook{});
    }
    void put_repository(std::uint32_t uid, const std::string &settings) {
        char name[64];
        // Eight lower-case digits with leading zeros: 0x102818E8 gives 102818e8.txt. The whole
        // path is 38 characters, well within the buffer.
        std::snprintf(name, sizeof(name), "z/rm-kit/private/10202be9/%08x.txt", uid);
        drives.put(name, test::cenrep_text(settings));
    }
    // A skin package's .skn file on a drive ("c", "e" or "z").
    void put_skin(const std::string &drive, const std::string &folder, const std::string &file = "skin.skn",
        const std::string &bytes = skin_bytes(one_file_skin)) {
        // Files of Z: lie one level deeper, under the firmware's folder: "z" becomes z/rm-kit,
        // while "c" stays c.
        const std::string root = drive == "z" ? "z/rm-kit" : drive;
        drives.put(root + "/private/10207114/import/" + folder + "/" + file, bytes);
    }
    // Makes the folder alone, without files. Its presence is what puts a drive and folder in front
    // of a loaded file name; in tests that don't call this, the names stay bare, such as
    // "first.mbm".
    void put_resources(const std::string &drive, const std::string &folder) {
        const std::string root = drive == "z" ? "z/rm-kit" : drive;
        std::filesystem::create_directories(drives.root / root / "resource" / "skins" / folder);
    }
    // Creates the server and connects the first session, which is what triggers the set-up. After
    // this the settings, the chunk and the maintainer can be used.
    service::akn_skin_server *start() {
        // The callback returns a constant, so nothing taken from it differs between runs.
        server = client.machine.kern->create<service::akn_skin_server>(nullptr, [] { return std::uint64_t{77}; });
        session = connect();
        return server;
    }
    // Needs `server` to be set, so it can be called only from start() or after it.
    service::session *connect() {
        service::session *ss = client.machine.kern->create<service::session>(server, 8);
        EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(1)), 0);
        return ss;
    }
    // The folder and name of file name entry i of the chunk.
    std::u16string file_name_entry(std::size_t i) {
        // The file names area begins 360448 bytes into the chunk and has entries of 1024 bytes,
        // each with 4 bytes before its text. The text of entry 1 is thus at 360448 + 1024 + 4 =
        // 361476.
        const std::uint8_t *names = server->get_chunk()->host_base() + 360448 + 1024 * i + 4;
        std::u16string text;
        // 510 units are 1020 bytes, which with the 4 skipped ones fill the entry; a text without a
        // zero can't run into the next entry.
        for (std::size_t unit = 0; unit < 510; unit++) {
            char16_t c = 0;
            std::memcpy(&c, names + 2 * unit, 2);
            if (!c) {
                break;
            }
            text += c;
        }
        return text;
    }
    // The area's size in use divided by the entry size: 2048 bytes are 2 names. The maintainer
    // must exist, so start() comes first.
    std::int64_t file_name_count() {
        return server->get_maintainer()->get_area_current_size(epoc::area_file_names) / 1024;
    }
    // Looks the session up in the skin server by the kernel session's id. The cast is unchecked:
    // `ss` has to come from connect() on this server.
    service::akn_skin_server_session *own_session(service::session *ss) {
        return static_cast<service::akn_skin_server_session *>(server->find_session(ss->unique_id()));
    }
    // Sends without waiting for a completion; the status stays readable at the returned address.
    std::uint32_t send_async(service::session *ss, std::int32_t function, kernel::ipc_arg args = {}) {
        const std::uint32_t status = client.alloc(8);
        // The first word is the pending value, planted so that a request the server holds back can
        // be told from one completed with 0.
        const std::uint32_t pending[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, pending, 8);
        // The 0 means only that the message was accepted. The result of the request goes to the
        // status word.
        EXPECT_EQ(ss->send_receive_sync(function, args, status), 0);
        // Runs the server on the message right here, so a request answered at once has its status
        // written by the time this returns.
        ss->get_server()->process_accepted_msg();
        return status;
    }

    // Declared before `client`, whose construction takes the address of drives.io; members are
    // destroyed in reverse order, so the drives also outlive the machine.
    test::cenrep_drives drives;
    test::ipc_client client;
    service::central_repo_server *repository = nullptr;
    service::akn_skin_server *server = nullptr;
    service::session *session = nullptr;
};

// Each row sets a single key, so the other PID stays empty. The settings are read in the
// constructor.
TEST(akn_skin_settings, pids_read_from_the_repository) {
    struct row {
        const char *settings;
        epoc::pid default_pid;
        epoc::pid active_pid;
        const char *logged;
    };
    // Keys 0x14 and 0x2 are both strings but are read differently. Key 0x14 is hexadecimal: eight
    // digits for the UID and, if present, eight more for the second number, so 0000012c is 0x12C.
    // Key 0x2 is decimal: 270501049 is 0x101F84B9, while "101f84b9" stops at the f and gives 101.
    // Key 0x13 supplies the default as an integer.
    const row rows[] = {
        {"0x14 string 101f84b9\n", {0x101F84B9, 0}, {}, "Can't read active skin id!"},
        {"0x14 string 101f84b90000012c\n", {0x101F84B9, 0x12C}, {}, ""},
        {"0x13 int 270501049\n", {0x101F84B9, 0}, {}, ""},
        {"0x2 string 270501049\n", {}, {0x101F84B9, 0}, "Can't read default skin id!"},
        {"0x2 string 101f84b9\n", {}, {101, 0}, ""},
        {"0x2 int 270501049\n", {}, {}, "Data of entry PID is not buffer. Reading PID failed!"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.settings);
        skin_machine m("skin-settings");
        m.put_repository(epoc::skin_repository, r.settings);
        // Has to exist before the settings are constructed, as the messages are written during
        // that.
        test::captured_log log;
        const epoc::akn_skin_settings settings(&m.drives.io, m.repository);
        EXPECT_EQ(settings.default_skin_pid(), r.default_pid);
        EXPECT_EQ(settings.active_skin_pid(), r.active_pid);
        // An empty text means that the row makes no claim about the log.
        if (*r.logged) {
            EXPECT_EQ(log.count(r.logged), 1);
        }
    }
}

TEST(akn_skin_settings, flags_key_14_and_no_repository_server) {
    skin_machine m("skin-flags");
    m.put_repository(epoc::skin_mirroring_repository, "0x1 int 1\n");
    m.put_repository(epoc::skin_repository, "0x10 int 0\n");
    // Starts key 14 (0xe) at 5, below the maximum, so that the first construction has something to
    // raise and save.
    m.put_repository(epoc::skin_key14_repository, "0xe int 5\n");
    {
        test::captured_log log;
        const epoc::akn_skin_settings settings(&m.drives.io, m.repository);
        EXPECT_TRUE(settings.mirroring());
        EXPECT_FALSE(settings.highlight_anim());
        EXPECT_EQ(log.count("Arabic/hebrew mirroring active: True"), 1);
    }
    // A fresh repository server reads key 14 at its maximum; then nothing is saved again.
    service::central_repo_server *fresh = m.make_repository_server();
    // Read through the new server, the value must come from what was saved on the drive, not from
    // the first server's memory.
    service::central_repo *saved = fresh->load_repo_with_lookup(&m.drives.io, &m.drives.devices, 0x102818E8);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->find_entry(14)->data.intd, 0x7FFFFFFF);
    // Removed after it was read: a save would write it again.
    const std::filesystem::path persist = m.drives.root / "c/Private/10202be9/persists/rm-kit/102818e8.cre";
    // The removal succeeds only if the first settings did save the file, so this checks that as
    // well.
    ASSERT_TRUE(std::filesystem::remove(persist));
    // Key 14 is already at its maximum in the repository `fresh` holds, so this construction must
    // not bring the file back.
    const epoc::akn_skin_settings again(&m.drives.io, fresh);
    EXPECT_FALSE(std::filesystem::exists(persist));
    test::captured_log log;
    epoc::akn_skin_settings alone(&m.drives.io, nullptr);
    EXPECT_EQ(log.count("Central repository server not provided. Configuration will be tough"), 1);
    // With no repository to write to, the PID is still kept in the object.
    alone.set_active_skin_pid({5, 6});
    EXPECT_EQ(alone.active_skin_pid(), (epoc::pid{5, 6}));
}

// The first settings object stores both PIDs, then a new repository server and a new settings
// object read them from the drives.
TEST(akn_skin_settings, the_chosen_pids_survive_a_restart) {
    skin_machine m("skin-restart");
    // Makes the repository exist while holding neither PID, so both values read later were written
    // by the setters.
    m.put_repository(epoc::skin_repository, "0x10 int 1\n");
    {
        epoc::akn_skin_settings settings(&m.drives.io, m.repository);
        settings.set_default_skin_pid({0x101F84B9, 0});
        settings.set_active_skin_pid({0x101F84B9, 0x12C});
        const service::central_repo_entry *stored = m.repository
            ->load_repo_with_lookup(&m.drives.io, &m.drives.devices, epoc::skin_repository)->find_entry(20);
        ASSERT_NE(stored, nullptr);
        // A second number of 0 is left out: key 20 holds eight digits, not sixteen.
        EXPECT_EQ(stored->data.strd, utf16_bytes(u"101f84b9"));
    }
    const epoc::akn_skin_settings restarted(&m.drives.io, m.make_repository_server());
    EXPECT_EQ(restarted.default_skin_pid(), (epoc::pid{0x101F84B9, 0}));
    // Key 2 keeps the UID, as its reader takes it.
    EXPECT_EQ(restarted.active_skin_pid(), (epoc::pid{0x101F84B9, 0}));
    // The UID is padded to eight digits, and the second number adds eight more only when it isn't
    // 0: 0xAB alone gives 000000ab.
    EXPECT_EQ(epoc::pid_to_folder_name({0x101F84B9, 0x12C}), u"101f84b90000012c");
    EXPECT_EQ(epoc::pid_to_folder_name({0xAB, 0}), u"000000ab");
}

// Follows one start from an undecided repository to the loaded skins, the named kernel objects and
// the stored choice.
TEST(akn_skin_server, an_imported_package_becomes_active_after_the_base_skin) {
    skin_machine m("skin-start");
    // Neither PID is set, so the server has to search the drives. Of the two packages it must pick
    // the imported one on C:, not the base skin on Z:.
    m.put_repository(epoc::skin_repository, "0x10 int 0\n");
    m.put_skin("c", "101f84b90000012c");
    m.put_skin("z", "101f84b9");
    m.put_resources("c", "101f84b90000012c");
    m.put_resources("z", "101f84b90000012c");
    m.put_resources("z", "101f84b9");
    test::captured_log log;
    m.start();
    const epoc::akn_skin_settings *settings = m.server->get_settings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->active_skin_pid(), (epoc::pid{0x101F84B9, 0x12C}));
    // The picked package becomes the default as well as the active skin.
    EXPECT_EQ(settings->default_skin_pid(), (epoc::pid{0x101F84B9, 0x12C}));
    // One entry for each skin loaded, in loading order: entry 0 from the base skin, entry 1 from
    // the active one. Both packages hold the same file name, so only the folder tells them apart.
    ASSERT_EQ(m.file_name_count(), 2);
    EXPECT_EQ(m.file_name_entry(0), u"Z:\\resource\\skins\\101f84b9\\first.mbm");
    // The resource folder on Z: wins over the one on C:.
    EXPECT_EQ(m.file_name_entry(1), u"Z:\\resource\\skins\\101f84b90000012c\\first.mbm");
    // The kernel objects guest code opens by name.
    kernel_system &kern = *m.client.machine.kern;
    auto *chunk = kern.get_by_name<kernel::chunk>(service::akn_skin_chunk_name);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk, m.server->get_chunk());
    EXPECT_EQ(chunk->committed(), 0x60000u);
    auto *semaphore = kern.get_by_name<kernel::semaphore>(service::akn_skin_semaphore_name);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(semaphore->count(), 127);
    EXPECT_NE(kern.get_by_name<kernel::mutex>(service::akn_skin_mutex_name), nullptr);
    // A second connect sets nothing up again.
    m.connect();
    // Counts over all chunks because a lookup by name returns one object and wouldn't show a
    // duplicate. Each match adds true, that is 1.
    std::size_t named = 0;
    for (const auto &object : kern.objects_of(kernel::object_type::chunk)) {
        named += object->object_name() == service::akn_skin_chunk_name;
    }
    EXPECT_EQ(named, 1u);
    std::vector<std::uint64_t> values;
    m.server->collect_snapshot_values(values);
    EXPECT_EQ(values.back(), 1u);

    // The choice is stored: the next start finds it in the settings.
    service::central_repo *repo = m.repository->load_repo_with_lookup(&m.drives.io, &m.drives.devices,
        epoc::skin_repository);
    ASSERT_NE(repo, nullptr);
    // Key 2 has the UID alone in decimal, so the 0x12C is lost there. Key 20 has the folder name
    // and keeps both numbers.
    EXPECT_EQ(repo->find_entry(2)->data.strd, utf16_bytes(u"270501049"));
    EXPECT_EQ(repo->find_entry(20)->data.strd, utf16_bytes(u"101f84b90000012c"));
}

TEST(akn_skin_server, packages_are_chosen_by_drive_and_folder_name) {
    // A package is a drive and a place. The place is a folder, a folder and file name such as
    // "20000001/e.skn", or a folder followed by "/empty", which gets no .skn file.
    struct row {
        const char *name;
        std::vector<std::pair<std::string, std::string>> packages;
        const char *settings;
        epoc::pid active;
        std::vector<std::u16string> names;
    };
    const std::u16string none;
    // No row makes resource folders, so the expected names are bare. In "fallback", 536870913 is
    // 0x20000001: that PID stays active although the base skin is what gets loaded. In "unset",
    // both packages would do, and key 0x14 decides for 20000003.
    const row rows[] = {
        // Folders of 9 characters, with a non-hexadecimal digit, or without a .skn file are skipped.
        {"skip", {{"c", "101f84b9a"}, {"c", "1234567g"}, {"c", "12345678/empty"}, {"e", "2000000a"}}, "",
            {0x2000000A, 0}, {u"first.mbm"}},
        // The same package on C: and E:: the file on C: is read (its name differs).
        {"drives", {{"e", "20000001/e.skn"}, {"c", "20000001/c.skn"}}, "", {0x20000001, 0}, {u"first.mbm"}},
        // The base skin itself as active is loaded once.
        {"base", {{"z", "101f84b9"}}, "0x14 string 101f84b9\n", {0x101F84B9, 0}, {u"first.mbm"}},
        // An active PID of UID 0 is unset: the default is used and made active.
        {"unset", {{"c", "20000002"}, {"c", "20000003"}}, "0x2 string 0\n0x14 string 20000003\n", {0x20000003, 0},
            {u"first.mbm"}},
        // An active skin without its file falls back on the base skin.
        {"fallback", {{"z", "101f84b9"}}, "0x2 string 536870913\n", {0x20000001, 0}, {u"first.mbm"}},
        {"nothing", {}, "", {}, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        skin_machine m(std::string("skin-choice-") + r.name);
        // Without settings the repository file is not written at all, a different case from an
        // empty one.
        if (*r.settings) {
            m.put_repository(epoc::skin_repository, r.settings);
        }
        for (const auto &[drive, place] : r.packages) {
            if (place.ends_with("/empty")) {
                // Cuts the six characters of "/empty": "12345678/empty" leaves the folder
                // 12345678.
                std::filesystem::create_directories(m.drives.root / drive / "private/10207114/import" /
                                                    place.substr(0, place.size() - 6));
                continue;
            }
            const std::size_t slash = place.find('/');
            if (slash == std::string::npos) {
                m.put_skin(drive, place);
            } else {
                // The C: copy holds a skin with another file name.
                std::string bytes = skin_bytes(one_file_skin);
                if (drive == "c") {
                    const std::string from = utf16_bytes(u"first.mbm");
                    // Both names are 9 units, 18 bytes, so the sizes and offsets inside the skin
                    // file stay right. If the name weren't found, replace() would throw and the
                    // test would fail.
                    bytes.replace(bytes.find(from), from.size(), utf16_bytes(u"drivc.mbm"));
                }
                m.put_skin(drive, place.substr(0, slash), place.substr(slash + 1), bytes);
            }
        }
        test::captured_log log;
        m.start();
        EXPECT_EQ(m.server->get_settings()->active_skin_pid(), r.active);
        std::vector<std::u16string> names;
        for (std::int64_t i = 0; i < m.file_name_count(); i++) {
            names.push_back(m.file_name_entry(static_cast<std::size_t>(i)));
        }
        if (std::string(r.name) == "drives") {
            // The E: copy still says first.mbm, so this name proves which drive's file was read
            // and that only one of the two was.
            EXPECT_EQ(names, std::vector<std::u16string>{u"drivc.mbm"});
        } else {
            EXPECT_EQ(names, r.names);
        }
        if (std::string(r.name) == "nothing") {
            EXPECT_EQ(log.count("Unable to pick a skin as default (no skin folder fits requirements)!"), 1);
        }
    }
}

// The library's presence matters only at epoc94: there it turns flags from 0 to 1. The version
// before stays at 0 even with the library, and the one after has 1 without it.
TEST(akn_skin_server, record_layout_follows_the_version_and_the_server_library) {
    struct row {
        epocver version;
        bool library;
        std::uint32_t flags;
    };
    const row rows[] = {
        {epoc93fp1, true, 0},
        {epoc94, false, 0},
        {epoc94, true, 1},
        {epoc95, false, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "version " << r.version << " library " << r.library);
        skin_machine m("skin-layout", r.version);
        if (r.library) {
            // A library the kit's E32 writer made.
            std::ifstream in(std::filesystem::path(ULMARO_E32_DIR) / "ks_calc.dll", std::ios::binary);
            const std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // Stops here if the fixture can't be read; otherwise an empty file would be put on the
            // drive and the row would fail for a misleading reason.
            ASSERT_FALSE(image.empty());
            // The image is of another library. It serves because it is a readable E32 image under
            // the name the server looks for.
            m.drives.put("z/rm-kit/sys/bin/aknskinsrv.dll", image);
        }
        m.start();
        ASSERT_NE(m.server->get_maintainer(), nullptr);
        EXPECT_EQ(m.server->get_maintainer()->get_flags(), r.flags);
    }
    // A library that is not a stand-alone image leaves the linear layout.
    skin_machine m("skin-layout-plain");
    // 64 bytes of text stand under the right name, so a check for the file's existence alone would
    // give flags 1 here.
    m.drives.put("z/rm-kit/sys/bin/aknskinsrv.dll", std::string(64, 'x'));
    m.start();
    EXPECT_EQ(m.server->get_maintainer()->get_flags(), 0u);
}

// check() has three answers: 1 for a listed UID, 0 for one missing from a usable list, and -1 when
// there is no usable list for the language.
TEST(akn_skin_icon_config_list, lists_the_applications_configured_for_the_language) {
    // The values lead from key to key: 16777216 is 0x01000000, the key of the second line, which
    // holds UID 7, and 131073 is 0x20001, the key of the last line. Each row fills in that last
    // value.
    const char *repository =
        "0x00000001 int 16777216\n"
        "0x01000000 int 7\n"
        "0x01000002 int 131073\n"
        "0x00020001 int %d\n";
    struct row {
        std::int32_t language;
        std::int32_t configured;
        std::int32_t seven;
        std::int32_t other;
    };
    // Only language 1 with the value 1 gives a list. Another language or a value of 0 makes even
    // the listed UID 7 answer -1, not 0.
    const row rows[] = {
        {1, 1, 1, 0},
        {2, 1, -1, -1},
        {1, 0, -1, -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "language " << r.language << " value " << r.configured);
        skin_machine m("skin-icons");
        char settings[256];
        std::snprintf(settings, sizeof(settings), repository, r.configured);
        m.put_repository(epoc::skin_icon_config_repository, settings);
        epoc::akn_skin_icon_config_list list(m.repository, &m.drives.devices, &m.drives.io, r.language);
        EXPECT_EQ(list.check(7), r.seven);
        EXPECT_EQ(list.check(6), r.other);
    }
    skin_machine m("skin-icons-none");
    epoc::akn_skin_icon_config_list missing(m.repository, &m.drives.devices, &m.drives.io, 1);
    EXPECT_EQ(missing.check(7), -1);
    // No repository server at all gives the same answer as a repository that isn't there.
    epoc::akn_skin_icon_config_list no_server(nullptr, nullptr, &m.drives.io, 1);
    EXPECT_EQ(no_server.check(7), -1);
}

// The steps build on each other: the waits sent at the start are checked again after each cancel,
// so their order has to be kept.
TEST(akn_skin_server_session, events_cancels_and_unserved_requests) {
    skin_machine m("skin-session");
    m.start();
    service::session *ss = m.session;
    // Two waits with nothing queued: the first is never completed.
    const std::uint32_t first = m.send_async(ss, service::akn_skin_next_event);
    // The session holds one waiting request, and this one takes the place of the first. That is
    // why the later cancel reaches `second` alone.
    const std::uint32_t second = m.send_async(ss, service::akn_skin_next_event);
    // A cancel without a handler completes only itself.
    EXPECT_EQ(m.client.send(ss, service::akn_skin_cancel), 0);
    EXPECT_EQ(m.client.read(second), pending_status);
    // A handler word of 0 leaves the session without one.
    EXPECT_EQ(m.client.send(ss, service::akn_skin_set_notify_handler, ipc_args(0)), 0);
    EXPECT_EQ(m.client.send(ss, service::akn_skin_cancel), 0);
    EXPECT_EQ(m.client.read(second), pending_status);
    EXPECT_EQ(m.client.send(ss, service::akn_skin_set_notify_handler, ipc_args(0x1234)), 0);
    EXPECT_EQ(m.own_session(ss)->get_handler(), 0x1234u);
    EXPECT_EQ(m.client.send(ss, service::akn_skin_cancel), 0);
    // With a handler set, the cancel also completes the held wait, with -3.
    EXPECT_EQ(m.client.read(second), -3);
    EXPECT_EQ(m.client.read(first), pending_status);

    // A queued code completes the wait at once.
    m.own_session(ss)->notifications.push_back({42});
    // The code itself is the completion status. The plain send can be used since the request no
    // longer has to wait.
    EXPECT_EQ(m.client.send(ss, service::akn_skin_next_event), 42);

    // Unserved opcodes are logged and answered as not supported at once.
    for (const std::int32_t opcode : {0, 30}) {
        test::captured_log log;
        // The status is looked at after the server has run once, so an answer that came later
        // would be noticed.
        const std::uint32_t status = m.send_async(ss, opcode);
        EXPECT_EQ(m.client.read(status), -5);
        EXPECT_EQ(log.count(opcode == 0 ? "Unimplemented opcode: akn_server::enable_notify_skin_change"
                                        : "Unimplemented opcode: 30"),
            1);
    }
}

TEST(akn_skin_server_session, store_and_icon_config_arguments) {
    skin_machine m("skin-store");
    // The same chain of keys as in the icon list test, with the value 1 for language 1: UID 7 is
    // listed.
    m.put_repository(epoc::skin_icon_config_repository,
        "0x00000001 int 16777216\n0x01000000 int 7\n0x01000002 int 131073\n0x00020001 int 1\n");
    // Set before start(), so that the icon configuration is read for language 1 and not for the
    // machine's initial one.
    m.client.machine.kern->set_system_language(1);
    m.client.machine.kern->create<fbs_server>(nullptr);
    m.start();
    service::session *ss = m.session;
    const std::uint32_t id = m.client.buffer8(std::string("\x01\0\0\0\x02\0\0\0", 8), 8);
    const std::uint32_t layout = m.client.buffer8(std::string(12, '\0'), 12);
    // Missing descriptors.
    EXPECT_EQ(m.client.send(ss, service::akn_skin_store_scalable_gfx, ipc_args(0, layout, 1, 0, des8_arg(1))), -6);
    EXPECT_EQ(m.client.send(ss, service::akn_skin_check_icon_config, ipc_args(0)), -6);
    // A bitmap the font and bitmap server does not hold stores nothing.
    test::captured_log log;
    EXPECT_EQ(m.client.send(ss, service::akn_skin_store_scalable_gfx,
                  ipc_args(id, layout, 0x99, 0, des8_arg(0) | des8_arg(1))),
        -1);
    EXPECT_EQ(log.count("no bitmap of handle 0x99; nothing stored"), 1);
    // The size is checked too, since the failed request must leave no half-made entry in the area.
    EXPECT_EQ(m.server->get_maintainer()->get_area_current_size(epoc::area_scalable_gfx), 0);
    // A UID of 2 bytes: the upper bytes are 0.
    const std::uint32_t seven = m.client.buffer8(std::string("\x07\0", 2), 4);
    EXPECT_EQ(m.client.send(ss, service::akn_skin_check_icon_config, ipc_args(seven, 0, 0, 0, des8_arg(0))), 1);
    const std::uint32_t six = m.client.buffer8(std::string("\x06\0\0\0", 4), 4);
    // 0, not -1: the list exists and lacks UID 6.
    EXPECT_EQ(m.client.send(ss, service::akn_skin_check_icon_config, ipc_args(six, 0, 0, 0, des8_arg(0))), 0);
}

// A saved waiting request names its requester by the thread's unique id: restored while the
// thread lives it is held again; once the thread has gone it is dropped.
TEST(akn_skin_server, a_restored_request_finds_its_requester_by_id) {
    skin_machine m("skin-requester");
    m.start();
    service::session *ss = m.session;
    // A handler is needed for the cancel further down to end the waiting request.
    ASSERT_EQ(m.client.send(ss, service::akn_skin_set_notify_handler, ipc_args(5)), 0);
    kernel::thread *other = m.client.machine.make_thread(m.client.pr, "other");
    // The request is sent while this thread is the current one, which makes it the requester
    // instead of the client's own thread.
    ASSERT_TRUE(m.client.machine.become(other));
    const std::uint32_t waiting = m.send_async(ss, service::akn_skin_next_event);
    ASSERT_EQ(m.own_session(ss)->get_pending().requester, other);
    kernel::state_archive saved;
    m.server->do_state(saved);
    // The same do_state() writes or reads depending on this flag, so one archive serves both ways.
    saved.loading = true;
    m.server->do_state(saved);
    EXPECT_EQ(m.own_session(ss)->get_pending().requester, other);
    // The guest address of the status comes back too, so the restored request could still be
    // completed where its sender looks.
    EXPECT_EQ(m.own_session(ss)->get_pending().sts, waiting);

    // The client's own thread must be current again before `other` is destroyed and for the
    // requests that follow.
    ASSERT_TRUE(m.client.machine.become(m.client.thr));
    ASSERT_EQ(m.client.send(ss, service::akn_skin_cancel), 0);
    // The wait has to be gone from the session before the next restore; otherwise an empty result
    // would prove nothing about the archive.
    ASSERT_TRUE(m.own_session(ss)->get_pending().empty());
    ASSERT_TRUE(m.client.machine.kern->destroy(other));
    // The load above moved the read positions forward. Both go back to 0 so that the same archive
    // can be read a second time.
    saved.byte_position = 0;
    saved.value_index = 0;
    m.server->do_state(saved);
    // The archive still has the id of the destroyed thread. No live thread answers to it, so the
    // request is dropped instead of being held with a dangling pointer.
    EXPECT_TRUE(m.own_session(ss)->get_pending().empty());
    EXPECT_EQ(m.own_session(ss)->get_pending().requester, nullptr);
}

// Saves a state, changes the handler, the queue and the file names, then loads and expects each of
// the three back.
TEST(akn_skin_server, saves_and_restores_sessions_and_the_maintainer) {
    skin_machine m("skin-state");
    m.put_skin("z", "101f84b9");
    m.start();
    m.client.send(m.session, service::akn_skin_set_notify_handler, ipc_args(5));
    m.own_session(m.session)->notifications.push_back({9});
    kernel::state_archive saved;
    m.server->do_state(saved);
    m.client.send(m.session, service::akn_skin_set_notify_handler, ipc_args(6));
    m.own_session(m.session)->notifications.clear();
    // File id 50 is new to the skin, so this adds a second entry; the final count of 1 shows that
    // the restore took it away again.
    m.server->get_maintainer()->update_filename(50, u"late.mbm", u"");
    saved.loading = true;
    m.server->do_state(saved);
    EXPECT_EQ(m.own_session(m.session)->get_handler(), 5u);
    ASSERT_EQ(m.own_session(m.session)->notifications.size(), 1u);
    // The restore has to refill a queue that was emptied after saving, with the code it held then.
    EXPECT_EQ(m.own_session(m.session)->notifications.front().code, 9);
    EXPECT_EQ(m.file_name_count(), 1);
}

} // namespace
