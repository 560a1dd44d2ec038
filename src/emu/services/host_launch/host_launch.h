#pragma once

// Host launchers: guest applications that the host runs in their place. The application list
// presents a mapped application as the host-launch pseudo-executable; when the kernel runs that
// pseudo-process, the hook installed here picks the launcher by the launch command named in the
// executable name ("MappedExecutable", a separator, the command, ".mapper").

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/epocver.h"

namespace ulmaro {
class kernel_system;
class system;
namespace kernel {
class process;
}
namespace epoc::apa {
class command_line;
}
} // namespace ulmaro

namespace ulmaro::service {

class server;
class bootstrap_system;

// The application list server's host-launch mapping, as the bootstrap fills it; the server
// implements it (an existing entry for the UID stays).
class host_launch_mapping {
public:
    virtual ~host_launch_mapping() = default;
    virtual void add_host_launch_mapping(std::uint32_t uid, const std::u16string &command) = 0;
};

// "!AppListServer" from version 6 on, "AppListServer" below.
std::string get_app_list_server_name_by_epocver(std::int32_t version);

inline constexpr std::uint32_t browser_app_uid = 0x10008D39;

// Makes the server that answers for the browser application with the differentiator.
using browser_server_factory =
    std::function<std::unique_ptr<server>(ulmaro::system *sys, kernel_system *kern, std::uint32_t differentiator)>;

struct host_launch_env {
    ulmaro::system *sys;
    kernel_system *kern;
    browser_server_factory browser_server;
};

using host_launcher =
    std::function<bool(const host_launch_env &env, kernel::process &pr, const epoc::apa::command_line &cmd)>;

// Ordered by UTF-16 code units; one entry, "browser".
const std::map<std::u16string, host_launcher> &host_launchers();
// The launch command of the browser, the text the application list maps its UID to.
const std::u16string &browser_launch_command();

// The launch command named by an executable name.
std::u16string launch_command_of(const std::u16string &executable_name);

// Maps the browser's UID in the application list server and registers the hook on the kernel;
// without an application list server an error line and nothing else.
void init_symbian_app_launch_to_host_launch(bootstrap_system &sys, browser_server_factory browser_server = {});
// The hook: the launcher of the process's launch command; false when there is none.
bool launch_host_app(const host_launch_env &env, kernel::process &pr);
// The browser: a server for an embedded launch, then the document name as URL to the host.
bool create_browser_for_app_server(const host_launch_env &env, kernel::process &pr,
    const epoc::apa::command_line &cmd);

} // namespace ulmaro::service
