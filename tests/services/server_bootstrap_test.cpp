// The server bootstrap with recording factories: which servers each OS version gets and in
// which order, the locale data and properties, the repository-load hook, the EKA1 POSIX
// servers and the post-boot steps.

#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "kernel/codeseg.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "kernel/server.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/centralrepo/central_repo.h"
#include "services/window/display_mode.h"
#include "services/window/window_server.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

using namespace ulmaro;

namespace {

// The steps of the creation order, by their server.
const char *const kind_names[] = {"fs", "loader", "shutdown", "memory_manager", "linnea", "camera", "fbs", "window",
    "central_repo", "featmgr", "sa", "applist", "oom_ui_app", "hwrm", "haptics", "view", "remcon", "etel",
    "notifier", "msv", "sensor", "lbs", "connmonitor", "nifman", "sisregistry", "alarm", "socket", "comm", "bt",
    "btman", "accessory", "keysound", "eikappui", "akn_icon", "akn_skin", "system_agent", "timezone",
    "goom_monitor", "alf_streamer", "dm_domain", "mmf_dev", "mmf_audio", "redir", "backup_old"};
// recording_factories pairs name i with kind i, so there must be one name per kind. This catches a
// changed count but not a changed order, which would give servers the wrong names.
static_assert(std::size(kind_names) == service::server_kind_count);

// A server with nothing behind it but a name, which is enough to check what is created and in
// which order.
class named_server : public service::server {
public:
    named_server(kernel_system *kern, const std::string &name) : server(kern, nullptr, nullptr, name, true, false, 2) {}
};

// Answers the bootstrap's questions from plain members that a test sets beforehand, and keeps the
// spawn requests as text instead of starting anything.
struct fake_system final : service::bootstrap_system {
    explicit fake_system(epocver version) : machine(version) {}

    ulmaro::system *owner() override { return nullptr; }
    kernel_system &kernel() override { return *machine.kern; }
    config::state &config() override { return machine.conf; }
    std::optional<std::int32_t> device_default_language(std::int32_t index) override {
        // An index outside the list, negative ones included, gives no language at all, and the
        // caller has to choose one. With the list {5, 9}, index 1 gives 9 and index 7 gives
        // nothing.
        if (index < 0 || static_cast<std::size_t>(index) >= device_languages.size()) {
            return std::nullopt;
        }
        return device_languages[static_cast<std::size_t>(index)];
    }
    bool is_uiq3_device() override { return uiq3; }
    // Compares the path's text exactly, so the entries in existing must be spelled as the
    // bootstrap asks for them.
    bool path_exists(const common::guest_path &path) override { return existing.count(path.string()) != 0; }
    bool queue_spawn_request(const common::guest_path &path, bool wait) override {
        // Keeps the wait choice next to the path, so one comparison checks the order, the path and
        // the waiting.
        spawns.push_back(path.string() + (wait ? " wait" : " nowait"));
        return true;
    }

    std::vector<std::string> server_names() {
        std::vector<std::string> names;
        for (const auto &object : machine.kern->objects_of(kernel::object_type::server)) {
            names.push_back(object->name());
        }
        return names;
    }

    test::kernel_machine machine;
    std::vector<std::int32_t> device_languages;
    bool uiq3 = false;
    std::set<std::string> existing;
    std::vector<std::string> spawns;
};

// Every server made by a factory that notes its name.
service::server_factories recording_factories(std::vector<std::string> &made) {
    service::server_factories factories;
    for (std::size_t i = 0; i < service::server_kind_count; i++) {
        // The name is copied into each factory, while the list is held by reference. The list must
        // therefore outlive the factories.
        factories.servers[i] = [&made, name = std::string(kind_names[i])](const service::server_args &args) {
            made.push_back(name);
            return std::make_unique<named_server>(args.kern, name);
        };
    }
    // Only the server table is filled; the POSIX and post-boot steps are left as they were
    // constructed.
    return factories;
}

// Boots a new machine of the given version and returns the server names in creation order. Each
// call also checks the kernel's own list, so a server that was made but not added fails here.
std::vector<std::string> boot(epocver version, bool srv_sa = true) {
    test::captured_log log;
    fake_system sys(version);
    // Set before the bootstrap runs, since it decides during start-up whether the SA server is
    // made.
    sys.machine.conf.enable_srv_sa = srv_sa;
    std::vector<std::string> made;
    service::init_services(sys, recording_factories(made));
    // The kernel's list holds them in the order they were made.
    EXPECT_EQ(sys.server_names(), made);
    return made;
}

// Index of the name in creation order, or -1 when the server was not made.
std::ptrdiff_t position(const std::vector<std::string> &names, const std::string &name) {
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : found - names.begin();
}

bool has(const std::vector<std::string> &names, const std::string &name) {
    return position(names, name) >= 0;
}

} // namespace

TEST(server_bootstrap, an_epoc94_device_gets_its_servers_in_order) {
    // 37 of the 44 kinds. On this version memory_manager, linnea, camera, akn_icon, timezone,
    // redir and backup_old are left out.
    const std::vector<std::string> expected = {"fs", "loader", "shutdown", "fbs", "window", "central_repo", "featmgr",
        "sa", "applist", "oom_ui_app", "hwrm", "haptics", "view", "remcon", "etel", "notifier", "msv", "sensor",
        "lbs", "connmonitor", "nifman", "sisregistry", "alarm", "socket", "comm", "bt", "btman", "accessory",
        "keysound", "eikappui", "akn_skin", "system_agent", "goom_monitor", "alf_streamer", "dm_domain", "mmf_dev",
        "mmf_audio"};
    EXPECT_EQ(boot(epoc94), expected);
}

TEST(server_bootstrap, the_servers_that_depend_on_the_os_version) {
    const std::vector<std::string> v70 = boot(epoc70);
    // Exact offsets rather than a mere order: the two extra servers come straight after shutdown,
    // with nothing between them.
    EXPECT_EQ(position(v70, "memory_manager"), position(v70, "shutdown") + 1);
    EXPECT_EQ(position(v70, "linnea"), position(v70, "shutdown") + 2);
    EXPECT_LT(position(v70, "camera"), position(v70, "fbs"));

    const std::vector<std::string> v81a = boot(epoc81a);
    EXPECT_TRUE(has(v81a, "camera"));
    EXPECT_FALSE(has(v81a, "memory_manager"));
    EXPECT_FALSE(has(v81a, "linnea"));
    EXPECT_FALSE(has(v81a, "haptics"));
    EXPECT_FALSE(has(v81a, "mmf_dev"));
    ASSERT_GE(v81a.size(), 2u);
    // These two close the list on this version, where the later versions tested below end with the
    // MMF pair.
    EXPECT_EQ(v81a[v81a.size() - 2], "redir");
    EXPECT_EQ(v81a.back(), "backup_old");

    const std::vector<std::string> v93 = boot(epoc93fp1);
    // The icon server comes directly before the skin server here. The next two checks show that it
    // is missing both on a later and on an earlier version.
    EXPECT_EQ(position(v93, "akn_icon"), position(v93, "akn_skin") - 1);
    EXPECT_FALSE(has(boot(epoc93fp2), "akn_icon"));
    EXPECT_FALSE(has(v70, "akn_icon"));

    EXPECT_FALSE(has(boot(epoc94), "timezone"));
    for (const epocver version : {epoc95, epoc100}) {
        const std::vector<std::string> names = boot(version);
        // The server appears after epoc94 and takes the place right behind system_agent, which
        // moves the servers after it by one.
        EXPECT_EQ(position(names, "timezone"), position(names, "system_agent") + 1) << version;
    }

    for (const epocver version : {epoc81b, epoc91, epoc93fp1, epoc94, epoc95, epoc100}) {
        const std::vector<std::string> names = boot(version);
        EXPECT_LT(position(names, "haptics"), position(names, "view")) << version;
        EXPECT_LT(position(names, "lbs"), position(names, "connmonitor")) << version;
        // Counts back from the end, so the servers that vary earlier in the list do not matter.
        // The list must have at least five names for this.
        const std::vector<std::string> tail(names.end() - 5, names.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"goom_monitor", "alf_streamer", "dm_domain", "mmf_dev", "mmf_audio"}))
            << version;
        EXPECT_FALSE(has(names, "redir")) << version;
        EXPECT_FALSE(has(names, "backup_old")) << version;
        EXPECT_FALSE(has(names, "camera")) << version;
    }
}

TEST(server_bootstrap, without_the_sa_server_applist_follows_featmgr) {
    const std::vector<std::string> names = boot(epoc94, false);
    EXPECT_FALSE(has(names, "sa"));
    // With the SA server the order is featmgr at 6, sa at 7, applist at 8. Without it applist
    // moves up to 7, and no gap is left.
    EXPECT_EQ(position(names, "applist"), position(names, "featmgr") + 1);
}

// Both MMF servers are made before either joins the kernel's list; the audio server gets the
// DevSound server, and the list then holds them in that order.
TEST(server_bootstrap, the_mmf_servers_are_made_together_and_appended_in_order) {
    test::captured_log log;
    fake_system sys(epoc94);
    std::vector<std::string> made;
    service::server_factories factories = recording_factories(made);
    service::server *dev = nullptr;
    // Replaces the recording factory for this kind, so the server does not show up in made.
    factories[service::server_kind::mmf_dev] = [&](const service::server_args &args) {
        auto server = std::make_unique<named_server>(args.kern, "mmf_dev");
        // Only remembered for comparison; ownership goes to the bootstrap with the return value.
        dev = server.get();
        return server;
    };
    // The checks in the next factory run only if it is called, so a bootstrap that skipped it
    // would otherwise pass unnoticed.
    bool checked = false;
    factories[service::server_kind::mmf_audio] = [&](const service::server_args &args) {
        EXPECT_EQ(args.mmf_dev, dev);
        // The first server already exists as an object but cannot be found by name yet. The second
        // factory therefore depends on the pointer in its arguments.
        EXPECT_EQ(service::find_server_by_name(*args.kern, "mmf_dev"), nullptr);
        checked = true;
        return std::make_unique<named_server>(args.kern, "mmf_audio");
    };
    service::init_services(sys, factories);
    EXPECT_TRUE(checked);
    const std::vector<std::string> names = sys.server_names();
    EXPECT_EQ(position(names, "mmf_audio"), position(names, "mmf_dev") + 1);
    // Only the two MMF servers are appended without passing through the recording list.
    EXPECT_EQ(names.size(), made.size() + 2);
}

namespace {

// Builds the expected bytes of a record from byte offsets and 32-bit values, with everything else
// zero. Each offset needs four bytes before the end of the given size.
std::vector<std::uint8_t> words_at(std::initializer_list<std::pair<std::size_t, std::uint32_t>> fields, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0);
    for (const auto &[offset, value] : fields) {
        std::memcpy(bytes.data() + offset, &value, 4);
    }
    return bytes;
}

std::u16string guest_text(test::kernel_machine &machine, std::uint32_t address) {
    std::u16string text;
    char16_t unit = 0;
    // Ends at the zero unit or at the first address that cannot be read, so a bad pointer gives
    // short or empty text instead of running on.
    while (machine.memory->memory(-1).read_value(address, unit) && unit != 0) {
        text.push_back(unit);
        address += 2;
    }
    return text;
}

std::vector<std::u16string> guest_table(test::kernel_machine &machine, std::uint32_t table, std::size_t count) {
    std::vector<std::u16string> texts;
    for (std::size_t i = 0; i < count; i++) {
        std::uint32_t address = 0;
        // The table is an array of 32-bit guest addresses, so entry i lies at table + 4 * i. A
        // failed read leaves the address at 0 and fails the test, but the loop goes on.
        EXPECT_TRUE(machine.memory->memory(-1).read_value(table + 4 * static_cast<std::uint32_t>(i), address));
        texts.push_back(guest_text(machine, address));
    }
    return texts;
}

} // namespace

TEST(server_bootstrap, the_locale_properties_and_records) {
    fake_system sys(epoc94);
    // The device's default language is 2 and the configured one is 3, so the record tells which of
    // the two was used.
    sys.device_languages = {2};
    sys.machine.conf.device = 0;
    sys.machine.conf.language = 3;
    service::fill_locale_names(sys, sys.machine.conf);

    std::vector<service::property *> props;
    for (const auto &object : sys.machine.kern->objects_of(kernel::object_type::prop)) {
        props.push_back(static_cast<service::property *>(object.get()));
    }
    // Eight integer properties followed by three binary ones. The rest of the test picks them by
    // position, so the order in which they are created matters here.
    ASSERT_EQ(props.size(), 11u);
    struct int_row {
        std::uint32_t category;
        std::uint32_t key;
        std::int32_t value;
    };
    const int_row ints[] = {{0x101F75B6, 0x1020E34E, 0xFFFF}, {0x101F75B6, 0x100052C5, 1},
        {0x101F75B6, 0x102047B7, 0}, {0x101F75B6, 0x10272C8E, 0}, {0x101F75B6, 0x10202792, 1}, {0x1020E406, 0x250, 0},
        {0x10205065, 1, 0x10000}, {0x10205065, 2, 0x40000}};
    for (std::size_t i = 0; i < std::size(ints); i++) {
        EXPECT_EQ(static_cast<std::uint32_t>(props[i]->category()), ints[i].category) << i;
        EXPECT_EQ(static_cast<std::uint32_t>(props[i]->key()), ints[i].key) << i;
        EXPECT_EQ(props[i]->get_type(), service::property_int) << i;
        EXPECT_EQ(props[i]->get_int(), ints[i].value) << i;
    }
    const std::uint32_t binary_keys[] = {0x10208903, 0x10208904, 0x10208905};
    for (std::size_t i = 0; i < 3; i++) {
        EXPECT_EQ(static_cast<std::uint32_t>(props[8 + i]->category()), 0x101F75B6u);
        EXPECT_EQ(static_cast<std::uint32_t>(props[8 + i]->key()), binary_keys[i]);
        EXPECT_EQ(props[8 + i]->get_type(), service::property_bin);
    }

    const std::vector<std::uint8_t> language = props[8]->get_bin();
    // Eight words: the language, six guest addresses of text tables, and a closing zero.
    ASSERT_EQ(language.size(), 32u);
    std::uint32_t words[8];
    std::memcpy(words, language.data(), 32);
    EXPECT_EQ(words[0], 3u);
    EXPECT_EQ(words[7], 0u);
    // One suffix for each day of the month. Days 11 to 13 take "th", while 21, 22, 23 and 31
    // follow their last digit.
    const std::vector<std::u16string> suffixes = {u"st", u"nd", u"rd", u"th", u"th", u"th", u"th", u"th", u"th",
        u"th", u"th", u"th", u"th", u"th", u"th", u"th", u"th", u"th", u"th", u"th", u"st", u"nd", u"rd", u"th", u"th",
        u"th", u"th", u"th", u"th", u"th", u"st"};
    EXPECT_EQ(guest_table(sys.machine, words[1], 31), suffixes);
    // The week starts with Monday in this table and in the short one below.
    EXPECT_EQ(guest_table(sys.machine, words[2], 7),
        (std::vector<std::u16string>{u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday", u"Sunday"}));
    EXPECT_EQ(guest_table(sys.machine, words[3], 7),
        (std::vector<std::u16string>{u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"}));
    EXPECT_EQ(guest_table(sys.machine, words[4], 12),
        (std::vector<std::u16string>{u"January", u"February", u"March", u"April", u"May", u"June", u"July", u"August",
            u"September", u"October", u"November", u"December"}));
    EXPECT_EQ(guest_table(sys.machine, words[5], 12),
        (std::vector<std::u16string>{
            u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"}));
    EXPECT_EQ(guest_table(sys.machine, words[6], 2), (std::vector<std::u16string>{u"am", u"pm"}));
    // The lists go into the global data in their own order, each followed by its table: day
    // names, abbreviations, months, abbreviations, suffixes, am/pm.
    EXPECT_LT(words[2], words[3]);
    // Compares table addresses. The suffix table is word 1 of the record but is placed fifth, so
    // the order in the record and the order in memory differ.
    EXPECT_LT(words[3], words[4]);
    EXPECT_LT(words[4], words[5]);
    EXPECT_LT(words[5], words[1]);
    EXPECT_LT(words[1], words[6]);

    // The whole 208 bytes are compared, so a field that is not listed must be zero. The negative
    // value is stored as its 32-bit two's complement pattern.
    EXPECT_EQ(props[9]->get_bin(), words_at({{4, static_cast<std::uint32_t>(-14400)}, {12, 1}, {36, 0x2C}, {40, 0x2E},
                                                {48, 0x2F}, {52, 0x2F}, {64, 0x3A}, {68, 0x3A}, {100, 1}},
                                       208));
    EXPECT_EQ(props[10]->get_bin(), words_at({{0, 0x24}}, 24));
}

TEST(server_bootstrap, the_locale_language_follows_the_configured_device) {
    // A valid device index with a configured language uses that language, and a configured -1
    // takes the device's default, so device 1 gives 9. An index outside the two devices gives 1,
    // even when a language is configured, as the rows with 2 and -1 show.
    struct row {
        std::int32_t device;
        std::int32_t language;
        std::uint32_t expected;
    };
    // Two installed devices whose default languages are 5 and 9.
    const row rows[] = {
        {1, 3, 3},
        {1, -1, 9},
        {2, 3, 1},
        {-1, 3, 1},
        {7, -1, 1},
    };
    for (const row &r : rows) {
        // A new system for each row, so the lookup below cannot find the property of an earlier
        // row.
        fake_system sys(epoc94);
        sys.device_languages = {5, 9};
        sys.machine.conf.device = r.device;
        sys.machine.conf.language = r.language;
        service::fill_locale_names(sys, sys.machine.conf);
        const service::property *record = sys.machine.kern->properties().find(0x101F75B6, 0x10208903);
        ASSERT_NE(record, nullptr);
        std::uint32_t language = 0;
        // The language is the first word of the record, so four bytes are enough.
        std::memcpy(&language, record->get_bin().data(), 4);
        EXPECT_EQ(language, r.expected) << r.device << " " << r.language;
    }
}

// The hook writes the communications defaults first, then the language the kernel holds when a
// repository is loaded, not when the hook was made.
TEST(server_bootstrap, the_repository_hook_runs_both_steps_in_order) {
    test::kernel_machine machine(epoc95);
    std::vector<std::string> steps;
    service::repository_steps given;
    given.write_commsdat_defaults = [&](service::central_repo &, epocver version) {
        // The version is turned into text as its number, so epoc95 appears as 13 in the expected
        // steps.
        steps.push_back("commsdat " + std::to_string(version));
    };
    given.apply_system_language = [&](service::central_repo &, std::int32_t language) {
        steps.push_back("language " + std::to_string(language));
    };
    const service::repository_load_hook hook = service::make_repository_load_hook(*machine.kern, given);
    // Changed after the hook was made, so an expected 10 tells a late read from an early one.
    machine.kern->set_system_language(10);
    service::central_repo repo;
    hook(repo);
    EXPECT_EQ(steps, (std::vector<std::string>{"commsdat 13", "language 10"}));
}

namespace {

// The smallest code segment these tests need: one word of code. Each one gets the same name, and
// the full path is what tells the images apart.
kernel::codeseg *make_codeseg(kernel_system &kern, const std::u16string &path) {
    // Static because the create info takes a pointer to the word, which must stay valid after this
    // function returns.
    static const std::uint32_t code = 0xE12FFF1E;
    kernel::codeseg_create_info info;
    info.full_path = common::guest_path(path);
    info.uids[0] = 0x10000079;
    info.code_size = 4;
    info.text_size = 4;
    info.code_pointer = reinterpret_cast<const std::uint8_t *>(&code);
    return kern.create<kernel::codeseg>("seg", std::move(info));
}

} // namespace

// EKA1: one POSIX server per process, made when its own image is attached; an ".app" loaded
// into it later moves that server's working directory, a ".dll" changes nothing, and once the
// process ended its entry is gone.
TEST(server_bootstrap, eka1_processes_get_one_posix_server_each) {
    test::captured_log log;
    fake_system sys(epoc6);
    kernel_system &kern = sys.kernel();
    std::vector<std::string> created;
    std::vector<std::string> directories;
    service::server_factories factories;
    factories.posix.create = [&](ulmaro::system *, kernel::process *pr, const common::guest_path &path) {
        // Notes both the process and the image path, so the test sees which image caused the
        // server to be made.
        created.push_back(pr->process_name() + " " + path.string());
        return std::make_unique<named_server>(&kern, "posix");
    };
    factories.posix.set_working_directory = [&](service::server &, const common::guest_path &path) {
        directories.push_back(path.string());
    };
    service::init_services(sys, factories);

    kernel::process *pr = sys.machine.make_process("game");
    // Making the process creates no server by itself; attaching its own image does, and the
    // factory receives that image's path.
    pr->attach_image(make_codeseg(kern, u"C:\\System\\Programs\\game.exe"), 0x2000, 0x1000, 0x10000, 0);
    ASSERT_EQ(created, (std::vector<std::string>{"game C:\\System\\Programs\\game.exe"}));
    EXPECT_NE(service::find_server_by_name(kern, "posix"), nullptr);

    // The extension is in capitals here and lower case further down. The factory step receives the
    // full path of the file, not just its folder.
    make_codeseg(kern, u"C:\\System\\Apps\\Game\\GAME.APP")->attach(pr, false);
    make_codeseg(kern, u"C:\\System\\Libs\\helper.dll")->attach(pr, false);
    EXPECT_EQ(created.size(), 1u);
    EXPECT_EQ(directories, (std::vector<std::string>{"C:\\System\\Apps\\Game\\GAME.APP"}));

    // Runs the end-of-process callbacks directly, while the process object itself stays usable.
    // Loading another app into it afterwards neither moves a directory nor makes a second server.
    kern.run_process_kill_callbacks(pr);
    make_codeseg(kern, u"C:\\System\\Apps\\Other\\Other.app")->attach(pr, false);
    EXPECT_EQ(directories.size(), 1u);
    EXPECT_EQ(created.size(), 1u);
}

TEST(server_bootstrap, eka2_processes_get_no_posix_server) {
    test::captured_log log;
    fake_system sys(epoc94);
    int created = 0;
    service::server_factories factories;
    factories.posix.create = [&](ulmaro::system *, kernel::process *, const common::guest_path &) {
        created++;
        // An empty pointer is enough, because the expected number of calls is zero.
        return std::unique_ptr<service::server>();
    };
    service::init_services(sys, factories);
    kernel::process *pr = sys.machine.make_process("game");
    pr->attach_image(make_codeseg(sys.kernel(), u"C:\\sys\\bin\\game.exe"), 0x2000, 0x1000, 0x10000, 0);
    EXPECT_EQ(created, 0);
}

TEST(server_bootstrap, post_boot_palettes_messaging_and_uiq3_servers) {
    test::captured_log log;
    fake_system sys(epoc91);
    std::vector<std::string> steps;
    service::server_factories factories;
    // Notes the server's name along with the step, which shows that the right server was found.
    factories.post_boot.load_guest_palettes = [&](service::server &fbs) { steps.push_back("palettes " + fbs.name()); };
    factories.post_boot.create_default_sms_settings = [&](service::bootstrap_system &) { steps.push_back("sms"); };
    factories.post_boot.etel_init_environment = [&](service::bootstrap_system &) { steps.push_back("etel"); };

    // No font and bitmap server: the palettes are skipped.
    service::init_services_post_boot(sys, factories);
    EXPECT_EQ(steps, (std::vector<std::string>{"sms", "etel"}));
    // The system is not a UIQ3 device yet and none of the paths exist, so nothing is requested.
    EXPECT_TRUE(sys.spawns.empty());

    // The name under which the post-boot step finds the font and bitmap server on this version.
    sys.kernel().create<named_server>("!Fontbitmapserver");
    sys.uiq3 = true;
    // A set, sorted by name. The requests below come in another order, with thmsrv before
    // memorymanagerserver, so that order is the bootstrap's own.
    sys.existing = {"z:\\sys\\bin\\thmsrv.exe", "z:\\sys\\bin\\memorymanagerserver.exe", "z:\\sys\\bin\\tisrvs.exe"};
    // Only the steps need clearing, as the first run left the spawn list empty.
    steps.clear();
    service::init_services_post_boot(sys, factories);
    EXPECT_EQ(steps, (std::vector<std::string>{"palettes !Fontbitmapserver", "sms", "etel"}));
    EXPECT_EQ(sys.spawns, (std::vector<std::string>{"z:\\sys\\bin\\thmsrv.exe wait",
                              "z:\\sys\\bin\\memorymanagerserver.exe wait", "z:\\sys\\bin\\tisrvs.exe wait"}));
}

// The window server's own factory: made by name for the version, with the device the system
// describes.
TEST(server_bootstrap, the_default_factories_make_the_window_server) {
    // Passes most questions on to a fake_system, which is final and cannot be derived from. Only
    // the device kind and the window device are answered here, and the system has no owner.
    struct uiq3_system final : service::bootstrap_system {
        explicit uiq3_system(fake_system &base) : base(base) {}
        ulmaro::system *owner() override { return nullptr; }
        kernel_system &kernel() override { return base.kernel(); }
        config::state &config() override { return base.config(); }
        std::optional<std::int32_t> device_default_language(std::int32_t index) override {
            return base.device_default_language(index);
        }
        bool is_uiq3_device() override { return true; }
        bool path_exists(const common::guest_path &path) override { return base.path_exists(path); }
        bool queue_spawn_request(const common::guest_path &path, bool wait) override {
            return base.queue_spawn_request(path, wait);
        }
        // Returns a function instead of the values, so whoever receives it decides when the device
        // is described.
        window_device_source window_device() override {
            return [] { return window_device_info{true, false, 0x20002E69}; };
        }
        fake_system &base;
    };
    // Declared before the wrapper, which holds a reference to it and so must be destroyed first.
    fake_system base(epoc91);
    uiq3_system sys(base);
    service::init_services(sys, service::default_server_factories());
    // The cast gives null both when no server has that name and when it is of another class. The
    // assertion below stops the test before the pointer is used.
    auto *found = dynamic_cast<window_server *>(
        service::find_server_by_name(*base.machine.kern, epoc::get_window_server_name(epoc91)));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->get_screens()->min_framebuffer_width, 256u);
}
