#pragma once

// What the frontend asks of the application list server when it starts content: the server
// implements it.

#include <cstdint>

namespace ulmaro {
class io_system;
namespace epoc::apa {
class command_line;
}
} // namespace ulmaro

namespace ulmaro::service {

class app_registry_port {
public:
    virtual ~app_registry_port() = default;

    // Whether an application with the UID is registered; waits for the registrations to load.
    virtual bool has_registration(std::uint32_t uid) = 0;
    // Scans every drive for registrations again; whether the registrations changed.
    virtual bool rescan_registries(io_system *io) = 0;
    // Creates the registered application's process with the command line and starts it.
    virtual bool launch_app(std::uint32_t uid, epoc::apa::command_line &cmd) = 0;
};

} // namespace ulmaro::service
