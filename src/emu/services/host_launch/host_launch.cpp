/*
 * Opens an application on the host when the guest launches one that the application list has
 * mapped to a host command. Setup registers the browser's command with the application list server
 * and a launch callback with the kernel. When a process starts, the callback reads its command
 * line, reduces the executable's name to the command and looks up the launcher, whose result goes
 * back to the kernel.
 */
#include "services/host_launch/host_launch.h"

#include <vector>

#include "common/chunkyseri.h"
#include "common/cvt.h"
#include "common/log.h"
#include "drivers/ui/ui_hooks.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/server.h"
#include "services/bootstrap/server_bootstrap.h"
#include "utils/command_line.h"

namespace ulmaro::service {

namespace {

constexpr std::u16string_view mapped_marker = u"MappedExecutable";
// The marker and the separator the application list puts after it.
constexpr std::size_t mapped_prefix_length = mapped_marker.size() + 1;
constexpr std::size_t mapped_suffix_length = 7; // ".mapper"

} // namespace

std::string get_app_list_server_name_by_epocver(std::int32_t version) {
    return version >= epoc81a ? "!AppListServer" : "AppListServer";
}

const std::u16string &browser_launch_command() {
    static const std::u16string command = u"browser";
    return command;
}

// Keyed by the bare command that launch_command_of returns. A new host application needs an entry
// here and a mapping under the same command at setup.
const std::map<std::u16string, host_launcher> &host_launchers() {
    static const std::map<std::u16string, host_launcher> table = {
        {browser_launch_command(), create_browser_for_app_server},
    };
    return table;
}

// "MappedExecutable" has 16 characters, so the prefix takes 17 with its separator.
// "MappedExecutable_browser.mapper" has 31: cutting 17 in front and 7 behind leaves "browser". The
// separator and the suffix are cut by length and not compared. A name without the marker at its
// start is returned whole.
std::u16string launch_command_of(const std::u16string &executable_name) {
    if (executable_name.find(mapped_marker) != 0) {
        return executable_name;
    }
    // A bare marker names no command.
    if (executable_name.size() <= mapped_prefix_length) {
        return {};
    }
    if (executable_name.size() < mapped_prefix_length + mapped_suffix_length) {
        return executable_name.substr(mapped_prefix_length);
    }
    return executable_name.substr(mapped_prefix_length,
        executable_name.size() - mapped_prefix_length - mapped_suffix_length);
}

void init_symbian_app_launch_to_host_launch(bootstrap_system &sys, browser_server_factory browser_server) {
    kernel_system &kern = sys.kernel();
    server *applist = find_server_by_name(kern, get_app_list_server_name_by_epocver(kern.get_epoc_version()));
    // The cast gives null both for a missing server and for one that takes no mappings, so one
    // test covers the two. The application list server has to exist before this runs.
    auto *mapping = dynamic_cast<host_launch_mapping *>(applist);
    if (!mapping) {
        // A device whose firmware has no application list server launches nothing on the host.
        LOG_INFO(service_track, "No application list server, so no application is launched on the host");
        return;
    }
    mapping->add_host_launch_mapping(browser_app_uid, browser_launch_command());
    // The environment moves into the callback, which keeps the browser server factory alive for
    // later launches.
    host_launch_env env{sys.owner(), &kern, std::move(browser_server)};
    kern.register_guomen_launch_callback(
        [env = std::move(env)](kernel::process *pr) { return pr && launch_host_app(env, *pr); });
}

bool launch_host_app(const host_launch_env &env, kernel::process &pr) {
    const std::optional<kernel::pass_arg> arg = pr.startup_arg(1);
    // The command line travels in startup argument 1; without it there is no command to look up
    // and the launch is refused.
    if (!arg || !arg->used) {
        LOG_ERROR(service_applist,
            "Unable to perform launching host app instead of Symbian app: environment variable argument not available!");
        return false;
    }
    std::vector<std::uint8_t> bytes = arg->data;
    epoc::apa::command_line cmd;
    common::chunkyseri seri(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
    cmd.absorb(seri);

    const std::u16string command = launch_command_of(cmd.executable_path.text());
    const auto &table = host_launchers();
    const auto found = table.find(command);
    if (found == table.end()) {
        LOG_ERROR(service_applist, "No host launcher correspond for launch command: {}",
            common::utf16_to_utf8_replacing(command));
        return false;
    }
    return found->second(env, pr, cmd);
}

bool create_browser_for_app_server(const host_launch_env &env, kernel::process &pr,
    const epoc::apa::command_line &cmd) {
    // The first carried value tells the browser server which launch it belongs to; with 0, or
    // without a factory, no server is made.
    const auto differentiator = static_cast<std::uint32_t>(cmd.carried[0]);
    if (differentiator != 0 && env.browser_server) {
        if (std::unique_ptr<server> browser = env.browser_server(env.sys, env.kern, differentiator)) {
            // The kernel takes ownership, and the process gets a handle to the server before the
            // browser is opened.
            kernel::kernel_obj *added = env.kern->add_object(std::move(browser));
            env.kern->add_handle_for_thread(pr.primary_thread(), added, kernel::owner_process);
        }
    }
    // With no document there is nothing to open, and the launch still counts as handled.
    if (cmd.document_name.empty()) {
        return true;
    }
    return drivers::ui::open_browser(common::utf16_to_utf8_replacing(cmd.document_name));
}

} // namespace ulmaro::service
