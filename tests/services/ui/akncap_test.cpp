// The parts the OOM app UI server sets up: the application parameter store on a configured
// window server's screens and focus changes, the AKNCAP state publisher on the kernel's power
// properties, and CONE storage in a real repository server, with the FEP id read from a
// resource file and the input language of freshly loaded repositories.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "kernel/kernel.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "kernel/session.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/centralrepo/central_repo_server.h"
#include "services/hwrm/power/power_data.h"
#include "services/ui/cap/akncap_app_params_store.h"
#include "services/ui/cap/akncap_state_publisher.h"
#include "services/ui/cap/coestorage.h"
#include "services/ui/cap/oom_app.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/window_group.h"
#include "support/captured_log.h"
#include "services/centralrepo/cenrep_fixture.h"
#include "support/wsini_machine.h"

using namespace ulmaro;
using test::ipc_args;

namespace {

// Portrait mode 1 and landscape mode 2; hardware states 0 and 1 show mode 1, state 2 mode 2.
const char *const portrait_landscape_wsini =
    "[SCREEN0]\n"
    "SCR_WIDTH1 240\nSCR_HEIGHT1 320\n"
    "SCR_WIDTH2 320\nSCR_HEIGHT2 240\n"
    "S60_HWSTATE_SCREENMODE0 1\nS60_HWSTATE_ALT_SCREENMODE0 2\n"
    "S60_HWSTATE_SCREENMODE1 1\nS60_HWSTATE_ALT_SCREENMODE1 1\n"
    "S60_HWSTATE_SCREENMODE2 2\nS60_HWSTATE_ALT_SCREENMODE2 1\n";

// A window server machine with the two screen modes above, one client and an attached store.
// config comes before m because m refers to the machine inside it. The store is declared last and
// so destroyed first, while the screen and the kernel it is attached to still exist.
struct store_machine {
    store_machine()
        : config(portrait_landscape_wsini)
        , m(*config.m) {
        client = m.connect();
        scr = m.server->get_screens();
        store = std::make_unique<service::akncap_app_params_store>();
        EXPECT_TRUE(store->attach(*m.machine.kern));
    }

    // A focusable group in front of the others, which takes the focus; its id.
    epoc::window_group *group(std::uint32_t handle) {
        auto made = epoc::make_window_group(client, scr, scr->root.get(), handle, true);
        epoc::window_group *g = made.get();
        client->add_object(std::move(made));
        return g;
    }
    std::int32_t property_value(std::uint32_t key) {
        service::property *prop = m.machine.kern->properties().find(0x101F8773, static_cast<std::int32_t>(key));
        // A missing property gives -100, a value no test expects, so it can't be mistaken for a
        // published 0.
        return prop ? prop->get_int() : -100;
    }

    test::configured_machine config;
    test::window_server_machine &m;
    epoc::window_server_client *client = nullptr;
    epoc::screen *scr = nullptr;
    std::unique_ptr<service::akncap_app_params_store> store;
};

TEST(akncap_app_params_store, switches_the_focus_groups_screen_to_the_mode_asked_for) {
    struct row {
        std::uint32_t app_flags;
        std::int32_t screen_mode;
        std::int32_t start_index;
        std::int32_t expected_index;
    };
    // A screen mode of -1 leaves the choice to the flags: 0x0C turns to landscape at index 1, 0x04
    // to portrait at index 0, and 0x08 alone keeps the mode there is. With a number, 2 is found at
    // index 1, and 0 matches no mode and is used as index 0. 7 is neither a mode nor an index, so
    // the screen stays as it was.
    const row rows[] = {
        {0x0C, -1, 0, 1},
        {0x04, -1, 1, 0},
        {0x08, -1, 0, 0},
        {0x08, -1, 1, 1},
        // Modes are found by their numbers (1 and 2); a number no mode has is taken as an index.
        {0x00, 2, 0, 1},
        {0x00, 0, 1, 0},
        {0x00, 7, 1, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "flags " << r.app_flags << " mode " << r.screen_mode);
        // A new machine for each row, so that the mode and the parameters of one row don't reach
        // the next.
        store_machine s;
        s.scr->set_screen_mode(r.start_index);
        epoc::window_group *g = s.group(1);
        // Parameters act at once only for the group in focus, so the row means nothing unless the
        // new group has it.
        ASSERT_EQ(s.scr->focus, g);
        s.store->set_params(static_cast<std::int32_t>(g->id), r.app_flags, 0, 0, r.screen_mode);
        EXPECT_EQ(s.scr->current_mode_index, r.expected_index);
    }
    // Mode numbers 0 and 3: mode 3 is found at index 1.
    store_machine s;
    // Changing the numbers tells the two readings apart: 3 as an index would be out of range on a
    // screen with two modes, so index 1 can only come from the mode number.
    s.scr->scr_config.modes[0].mode_number = 0;
    s.scr->scr_config.modes[1].mode_number = 3;
    epoc::window_group *g = s.group(1);
    s.store->set_params(static_cast<std::int32_t>(g->id), 0, 0, 0, 3);
    EXPECT_EQ(s.scr->current_mode_index, 1);
}

TEST(akncap_app_params_store, switches_when_the_group_gets_the_focus_and_publishes_the_hardware_state) {
    store_machine s;
    EXPECT_EQ(s.property_value(8), 0);
    EXPECT_EQ(s.property_value(9), 0);
    epoc::window_group *landscape = s.group(1);
    epoc::window_group *other = s.group(2);
    // The second group came in front and took the focus, so the parameters for the first are kept
    // without touching the screen. They take effect when the group moves to the front.
    ASSERT_EQ(s.scr->focus, other);
    s.store->set_params(static_cast<std::int32_t>(landscape->id), 0x0C, 0, 0, -1);
    EXPECT_EQ(s.scr->current_mode_index, 0);
    landscape->set_position(0);
    ASSERT_EQ(s.scr->focus, landscape);
    EXPECT_EQ(s.scr->current_mode_index, 1);
    // Index 1 is mode number 2, and the first hardware state that shows mode 2 is state 2. The
    // property holds that state, neither the index nor the mode number.
    EXPECT_EQ(s.property_value(8), 2);
    // Back to mode 1, whose first hardware state is 0.
    s.scr->set_screen_mode(0);
    EXPECT_EQ(s.property_value(8), 0);
}

TEST(akncap_app_params_store, a_focus_change_after_its_end_reaches_nothing) {
    store_machine s;
    epoc::window_group *landscape = s.group(1);
    s.group(2);
    s.store->set_params(static_cast<std::int32_t>(landscape->id), 0x0C, 0, 0, -1);
    // Ending the store must detach it from the screen, or the focus change and the mode change
    // below would call into a destroyed object. The mode stays at 0 although landscape was asked
    // for, and the property is not updated.
    s.store.reset();
    landscape->set_position(0);
    ASSERT_EQ(s.scr->focus, landscape);
    EXPECT_EQ(s.scr->current_mode_index, 0);
    s.scr->set_screen_mode(1);
    EXPECT_EQ(s.property_value(8), 0);
}

// Views the property's bytes as 32-bit words, copied so that alignment doesn't matter. Bytes after
// the last whole word are dropped, which is why the test checks the size of 112 separately.
std::vector<std::int32_t> record_words(const service::property *prop) {
    const std::vector<std::uint8_t> bytes = prop->get_bin();
    std::vector<std::int32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The record is 28 words, 112 bytes. Only words 1 and 2 vary in these tests, with the battery
// level and the charging flag; 4 and 5 are fixed and the others are 0.
std::vector<std::int32_t> expected_record(std::int32_t level, std::int32_t flag) {
    std::vector<std::int32_t> words(28, 0);
    words[1] = level;
    words[2] = flag;
    words[4] = 7;
    words[5] = 4;
    return words;
}

TEST(akncap_state_publisher, follows_the_power_properties) {
    test::kernel_machine machine;
    // The power properties exist before the publisher does, so its first record already shows
    // their values: level 7 and flag 1.
    epoc::power_data power(*machine.kern);
    auto publisher = std::make_unique<service::akncap_state_publisher>(*machine.kern);
    service::property *published = machine.kern->properties().find(0x10207218, 0x10000000);
    ASSERT_EQ(published, publisher->get_property());
    EXPECT_EQ(published->size(), 112u);
    EXPECT_EQ(record_words(published), expected_record(7, 1));
    int publishes = 0;
    // Added after the first record was published, so the count covers later changes only. The
    // callback is a plain function pointer and reaches the counter through its first argument.
    published->add_data_change_callback(&publishes, [](void *count, service::property *) { ++*static_cast<int *>(count); });

    power.battery_level->set_int(3);
    EXPECT_EQ(publishes, 1);
    EXPECT_EQ(record_words(published), expected_record(3, 1));
    // Levels outside the range are ignored altogether: the record keeps 3 and nothing is
    // published.
    power.battery_level->set_int(9);
    power.battery_level->set_int(-1);
    EXPECT_EQ(publishes, 1);
    EXPECT_EQ(record_words(published), expected_record(3, 1));
    power.charging_status->set_int(0);
    EXPECT_EQ(record_words(published), expected_record(3, 0));
    // Any status but 0 sets the flag to 1, so 5 does not appear in the record. Levels 3 and the
    // two charging changes make three publishes.
    power.charging_status->set_int(5);
    EXPECT_EQ(publishes, 3);
    EXPECT_EQ(record_words(published), expected_record(3, 1));

    // Gone, it is told nothing more.
    publisher.reset();
    power.battery_level->set_int(2);
    EXPECT_EQ(publishes, 3);
}

TEST(akncap_state_publisher, without_power_properties_starts_from_the_defaults) {
    test::kernel_machine machine;
    service::akncap_state_publisher publisher(*machine.kern);
    // With no power properties the level starts at 7 and the charging flag at 0, where the test
    // above starts at 1.
    EXPECT_EQ(record_words(publisher.get_property()), expected_record(7, 0));
    EXPECT_TRUE(publisher.set_second_level(3));
    // 8 is above the highest level, 7. It is refused and the 3 set before remains.
    EXPECT_FALSE(publisher.set_second_level(8));
    EXPECT_EQ(publisher.get_second_level(), 3);
    // The window server flag is kept without a window server.
    publisher.attach_window_server(*machine.kern);
    publisher.set_wserv_flag(true);
    EXPECT_TRUE(publisher.get_wserv_flag());
}

// Reads the file without any translation, as the resource is binary. A file that can't be opened
// gives an empty string.
std::string file_bytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A repository server on the fixture drives, the kernel reaching the same drives.
struct cone_machine {
    explicit cone_machine(const std::string &name)
        : drives(name)
        , client(epoc94, &drives.io) {
        server = make_server();
    }
    // Can be called again for a second server that has loaded nothing yet, so what it finds must
    // come from the drives. The empty hook means that loaded repositories are left as read.
    service::central_repo_server *make_server() {
        return client.machine.kern->create<service::central_repo_server>(nullptr, &drives.io, &drives.devices,
            service::repository_load_hook{});
    }
    // Repositories are read when first asked for, not when the server is made, so a test can write
    // the file after building the machine, provided nothing has loaded it yet.
    void put_repository(const std::string &settings) {
        drives.put("z/rm-kit/private/10202be9/10272618.txt", test::cenrep_text(settings));
    }

    test::cenrep_drives drives;
    test::ipc_client client;
    service::central_repo_server *server = nullptr;
};

TEST(coe_storage, the_fep_id_from_eikpriv_is_stored_and_saved) {
    cone_machine c("coe-fep");
    c.put_repository("0x1 int 1\n");
    // The resource has to be on the drive before the session's requests, since the id is read from
    // it.
    c.drives.put("z/rm-kit/resource/uiklaf/eikpriv.rsc",
        file_bytes(std::filesystem::path(ULMARO_TEST_UI_DIR) / "z/resource/uiklaf/eikpriv.rsc"));
    auto *oom = c.client.machine.kern->create<service::oom_ui_app_server>(nullptr);
    service::session *ss = c.client.machine.kern->create<service::session>(oom, 8);
    EXPECT_EQ(c.client.send(ss, service::connect_function, ipc_args(1)), 0);
    EXPECT_EQ(c.client.send(ss, 74, ipc_args(0)), 0);
    ASSERT_NE(oom->get_coe_storage(), nullptr);
    EXPECT_EQ(oom->get_coe_storage()->get_default_fep_id(), u"ABC");

    // A fresh repository server reads the saved file.
    service::central_repo_server *fresh = c.make_server();
    service::central_repo *saved = fresh->load_repo_with_lookup(&c.drives.io, &c.drives.devices, 0x10272618);
    ASSERT_NE(saved, nullptr);
    const service::central_repo_entry *entry = saved->find_entry(0x1001);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->data.etype, service::central_repo_entry_type::string);
    // The string is stored as 16-bit characters, low byte first, so "ABC" takes 6 bytes. The
    // length is passed because the literal contains zero bytes, at which the text would otherwise
    // end. The key was not in the text file, which held only 0x1, so the save added it.
    EXPECT_EQ(entry->data.strd, std::string("A\0B\0C\0", 6));
}

TEST(coe_storage, replaces_a_string_entry_and_refuses_another_type) {
    cone_machine c("coe-replace");
    c.put_repository("0x1001 string WXYZ\n");
    service::coe_storage storage(*c.server, &c.drives.io, &c.drives.devices);
    storage.set_default_fep_id(u"AB");
    const service::central_repo_entry *entry = storage.get_repository()->find_entry(0x1001);
    ASSERT_NE(entry, nullptr);
    // The old WXYZ took 8 bytes; only 4 remain, so the entry is replaced as a whole and no tail is
    // left behind.
    EXPECT_EQ(entry->data.strd, std::string("A\0B\0", 4));

    cone_machine typed("coe-typed");
    typed.put_repository("0x1001 int 4\n");
    service::coe_storage other(*typed.server, &typed.drives.io, &typed.drives.devices);
    // Starts after the storage is built, so the count covers only the attempt to set the id. An
    // integer under that key is kept as 4, and reading the id back gives no value.
    test::captured_log log;
    other.set_default_fep_id(u"AB");
    EXPECT_EQ(log.count("Unable to add default fepid entry to cenrep"), 1);
    EXPECT_EQ(other.get_repository()->find_entry(0x1001)->data.intd, 4);
    EXPECT_EQ(other.get_default_fep_id(), std::nullopt);
}

TEST(coe_storage, without_its_repository_stores_nothing) {
    cone_machine c("coe-missing");
    // No repository file was written, so the storage has nothing to work on. Setting the id logs
    // the failure once, and flush() must cope with the missing repository without logging it
    // again.
    service::coe_storage storage(*c.server, &c.drives.io, &c.drives.devices);
    test::captured_log log;
    storage.set_default_fep_id(u"AB");
    storage.flush();
    EXPECT_EQ(log.count("Unable to add default fepid entry to cenrep"), 1);
    EXPECT_EQ(storage.get_default_fep_id(), std::nullopt);
}

TEST(apply_system_language, fills_the_input_language_while_it_is_0) {
    struct row {
        std::uint32_t uid;
        service::central_repo_entry_type type;
        std::int32_t held;
        std::int32_t language;
        std::int32_t expected;
    };
    using type = service::central_repo_entry_type;
    // Language 10 is stored as 1, and 2 as itself. An entry that already holds 3 keeps it, and
    // neither another repository nor an entry that is not an integer is touched.
    const row rows[] = {
        {0x101F876D, type::integer, 0, 10, 1},
        {0x101F876D, type::integer, 0, 2, 2},
        {0x101F876D, type::integer, 3, 2, 3},
        {0x10272618, type::integer, 0, 2, 0},
        {0x101F876D, type::real, 0, 2, 0},
    };
    for (const row &r : rows) {
        service::central_repo repo;
        repo.uid = r.uid;
        service::central_repo_entry_variant value;
        value.etype = r.type;
        // Set for the real entry as well, so that the same field can show afterwards that it was
        // not changed.
        value.intd = r.held;
        repo.add_new_entry(5, value);
        service::apply_system_language(repo, r.language);
        EXPECT_EQ(repo.find_entry(5)->data.intd, r.expected) << std::hex << r.uid << " " << r.held;
    }
}

TEST(apply_system_language, runs_on_every_repository_the_bootstrap_hook_sees) {
    cone_machine c("coe-language");
    c.drives.put("z/rm-kit/private/10202be9/101f876d.txt", test::cenrep_text("0x5 int 0\n"));
    // The language is set before the load, because that is when the hook fills the entry.
    c.client.machine.kern->set_system_language(10);
    const service::repository_load_hook hook =
        service::make_repository_load_hook(*c.client.machine.kern, service::default_server_factories().repository);
    // A second server is made since the fixture's own has an empty hook. Loading through this one
    // turns language 10 into 1 in entry 5, with no direct call to apply_system_language().
    auto *server = c.client.machine.kern->create<service::central_repo_server>(nullptr, &c.drives.io, &c.drives.devices,
        hook);
    service::central_repo *repo = server->load_repo_with_lookup(&c.drives.io, &c.drives.devices, 0x101F876D);
    ASSERT_NE(repo, nullptr);
    EXPECT_EQ(repo->find_entry(5)->data.intd, 1);
}

} // namespace
