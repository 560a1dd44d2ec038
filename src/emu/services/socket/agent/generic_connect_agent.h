#pragma once

// The one connection agent the socket server lists. It starts nothing: there is no dial-up to
// run, and connections are served by the connection subsession instead.

#include <memory>
#include <string>

#include "services/socket/protocol.h"

namespace ulmaro::service {
class socket_server;
}

namespace ulmaro::epoc::socket {

class generic_connect_agent final : public connect_agent {
public:
    explicit generic_connect_agent(service::socket_server *server)
        : server(server) {}

    std::u16string agent_name() const override { return u"GenConn"; }
    // Logs and gives none.
    std::unique_ptr<connection> start_connection() override;

    service::socket_server *server;
};

}  // namespace ulmaro::epoc::socket
