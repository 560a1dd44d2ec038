// Host launchers: the launch command read from the executable name, the hook the bootstrap
// installs through the application list's mapping, and the browser launcher.

#include <gtest/gtest.h>

#include "common/cvt.h"
#include "drivers/ui/ui_hooks.h"
#include "kernel/guomen_process.h"
#include "kernel/server.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/host_launch/host_launch.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"
#include "utils/command_line.h"

using namespace ulmaro;

namespace {

// Runs host launching against a test kernel: a command is cut from an executable name, a launcher
// is picked for it, and the browser launcher hands the document to the host's open-browser hook. A
// process made by launch_process carries its command line in a startup argument, which
// launch_host_app reads back. The bootstrap test reaches the same launcher through the kernel's
// launch callbacks, after the application list has noted the mapping. The hook table sits outside
// the kernel machine, so a browser_hook has to be alive while a launch is expected to open
// something.
class plain_server : public service::server {
public:
    plain_server(kernel_system *kern, const std::string &name) : server(kern, nullptr, nullptr, name, true, false, 2) {}
};

// Mappings are kept in arrival order with repeats, so comparing the whole vector also catches a
// mapping that the bootstrap adds twice.
class mapping_applist : public plain_server, public service::host_launch_mapping {
public:
    using plain_server::plain_server;
    void add_host_launch_mapping(std::uint32_t uid, const std::u16string &command) override {
        mappings.emplace_back(uid, command);
    }
    std::vector<std::pair<std::uint32_t, std::u16string>> mappings;
};

struct launch_system final : service::bootstrap_system {
    explicit launch_system(epocver version) : machine(version) {}
    ulmaro::system *owner() override { return nullptr; }
    kernel_system &kernel() override { return *machine.kern; }
    config::state &config() override { return machine.conf; }
    std::optional<std::int32_t> device_default_language(std::int32_t) override { return std::nullopt; }
    bool is_uiq3_device() override { return false; }
    bool path_exists(const common::guest_path &) override { return false; }
    bool queue_spawn_request(const common::guest_path &, bool) override { return false; }
    test::kernel_machine machine;
};

// The host's answers to open-browser requests, noted; restored to none afterwards.
struct browser_hook {
    explicit browser_hook(bool answer) {
        drivers::ui::hook_table hooks;
        // The lambda keeps a pointer to this object, so the object must stay where it is while
        // installed. The destructor body clears the table before urls is destroyed, so no later
        // launch can push into a dead vector.
        hooks.open_browser = [this, answer](const std::string &url) {
            urls.push_back(url);
            return answer;
        };
        drivers::ui::set_hooks(std::move(hooks));
    }
    ~browser_hook() { drivers::ui::set_hooks({}); }
    std::vector<std::string> urls;
};

kernel::process *launch_process(test::kernel_machine &machine, const std::u16string &executable,
    const std::u16string &document = u"", std::int32_t differentiator = 0) {
    auto *pr = machine.kern->create<kernel::guomen_process>(machine.memory.get(), u"");
    epoc::apa::command_line cmd;
    cmd.executable_path = common::guest_path(executable);
    cmd.document_name = document;
    cmd.carried[0] = differentiator;
    const std::string record = cmd.to_string();
    // Slot 1 is what separates this process from the bare one in the failure test, whose run ends
    // with the missing argument message.
    pr->store_startup_arg(1, reinterpret_cast<const std::uint8_t *>(record.data()),
        static_cast<std::uint32_t>(record.size()), false);
    return pr;
}

} // namespace

TEST(host_launch, the_launch_command_of_an_executable_name) {
    struct row {
        std::u16string name;
        std::u16string command;
    };
    // The prefix is dropped only at the very start and case is kept: a leading x leaves the whole
    // name as the command, and Browser does not become browser. A missing suffix is no error, and
    // a name with nothing after the prefix gives an empty command.
    const row rows[] = {
        {u"MappedExecutable_browser.mapper", u"browser"},
        {u"browser", u"browser"},
        {u"xMappedExecutable_browser.mapper", u"xMappedExecutable_browser.mapper"},
        {u"MappedExecutable_Browser.mapper", u"Browser"},
        {u"MappedExecutable_abc", u"abc"},
        {u"MappedExecutable_.mapper", u""},
        {u"MappedExecutable", u""},
    };
    for (const row &r : rows) {
        EXPECT_EQ(service::launch_command_of(r.name), r.command) << common::utf16_to_utf8(r.name);
    }
}

TEST(host_launch, a_launch_command_without_a_launcher_fails_the_run) {
    test::captured_log log;
    browser_hook hook(true);
    test::kernel_machine machine(epoc94);
    const service::host_launch_env env{nullptr, machine.kern.get(), {}};
    // Neither name yields exactly browser: the first is kept whole and the second gives Browser,
    // so the match with a launcher is case sensitive.
    for (const std::u16string name : {u"xMappedExecutable_browser.mapper", u"MappedExecutable_Browser.mapper"}) {
        EXPECT_FALSE(service::launch_host_app(env, *launch_process(machine, name, u"http://a")));
        EXPECT_EQ(log.count("No host launcher correspond for launch command: " + common::utf16_to_utf8(
                                service::launch_command_of(name))),
            1);
    }
    auto *bare = machine.kern->create<kernel::guomen_process>(machine.memory.get(), u"");
    EXPECT_FALSE(service::launch_host_app(env, *bare));
    EXPECT_EQ(log.count("environment variable argument not available!"), 1);
    EXPECT_TRUE(hook.urls.empty());
}

TEST(host_launch, the_browser_opens_the_document_and_serves_an_embedded_launch) {
    test::captured_log log;
    test::kernel_machine machine(epoc94);
    std::vector<std::uint32_t> differentiators;
    const service::host_launch_env env{nullptr, machine.kern.get(),
        [&](ulmaro::system *, kernel_system *kern, std::uint32_t differentiator) {
            differentiators.push_back(differentiator);
            return std::make_unique<plain_server>(kern, "browser server");
        }};
    const std::size_t servers_before = machine.kern->objects_of(kernel::object_type::server).size();
    {
        // Without a document the run succeeds and does nothing visible: no address is opened, no
        // server is made and the log does not change.
        browser_hook hook(true);
        kernel::process *pr = launch_process(machine, u"MappedExecutable_browser.mapper");
        const std::string before = log.text();
        EXPECT_TRUE(service::launch_host_app(env, *pr));
        EXPECT_TRUE(hook.urls.empty());
        EXPECT_TRUE(differentiators.empty());
        EXPECT_EQ(log.text(), before);
    }
    // The result follows the host's answer, but the server is made either way with differentiator
    // 5. A refused address still leaves a server behind, which is why two are counted at the end.
    for (const bool answer : {true, false}) {
        browser_hook hook(answer);
        kernel::process *pr = launch_process(machine, u"browser", u"http://example.org/\u00e9", 5);
        EXPECT_EQ(service::launch_host_app(env, *pr), answer);
        EXPECT_EQ(hook.urls, std::vector<std::string>{"http://example.org/\xc3\xa9"});
        auto *server = machine.kern->get_by_name<service::server>("browser server");
        ASSERT_NE(server, nullptr);
        // On the second pass two servers share the name, so the handle is checked against the
        // newest server object instead of the one the name lookup returned.
        EXPECT_TRUE(pr->get_handles().has_object(machine.kern->objects_of(kernel::object_type::server).back().get()));
    }
    EXPECT_EQ(differentiators, (std::vector<std::uint32_t>{5, 5}));
    EXPECT_EQ(machine.kern->objects_of(kernel::object_type::server).size(), servers_before + 2);
}

TEST(host_launch, the_bootstrap_maps_the_browser_and_installs_the_hook) {
    test::captured_log log;
    {
        launch_system sys(epoc94);
        service::init_symbian_app_launch_to_host_launch(sys);
        // With no application list the bootstrap logs and installs no callback, so the launch that
        // follows is declined.
        EXPECT_EQ(log.count("No application list server, so no application is launched on the host"), 1);
        EXPECT_FALSE(sys.kernel().run_guomen_launch_callbacks(launch_process(sys.machine, u"browser")));
    }
    for (const epocver version : {epoc6, epoc81a, epoc94}) {
        launch_system sys(version);
        // The name the bootstrap looks for changes at version 6.
        auto *applist = sys.kernel().create<mapping_applist>(version >= epoc81a ? "!AppListServer" : "AppListServer");
        browser_hook hook(true);
        service::init_symbian_app_launch_to_host_launch(sys);
        EXPECT_EQ(applist->mappings,
            (std::vector<std::pair<std::uint32_t, std::u16string>>{{0x10008D39, service::browser_launch_command()}}));
        // The launch goes through the kernel's callbacks, not through launch_host_app directly, so
        // an opened x proves that the bootstrap connected the two.
        EXPECT_TRUE(sys.kernel().run_guomen_launch_callbacks(launch_process(sys.machine, u"browser", u"x")));
        EXPECT_EQ(hook.urls, std::vector<std::string>{"x"});
    }
}
