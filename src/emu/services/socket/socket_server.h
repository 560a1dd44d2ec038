#pragma once

// The socket server ("!SocketServer", "SocketServer" before OS version 8) that the guest's
// socket client library talks to. It keeps the protocol families, the connection agents and
// the connection registry. Each client gets a session, which describes protocols, opens
// sockets, host resolvers, net databases and connections as subsessions, and hands every
// other request to the subsession that argument 3 names.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/log_limit.h"
#include "services/framework/typical_server.h"
#include "services/socket/connection_registry.h"
#include "services/socket/protocol.h"
#include "services/socket/request_layouts.h"
#include "services/socket/socket_subsession.h"

namespace ulmaro::epoc::socket {

// An owned agent, deleted through its own type.
using agent_ptr = std::unique_ptr<connect_agent, void (*)(connect_agent *)>;

template <typename T, typename... Args>
agent_ptr make_agent(Args &&...args) {
    return agent_ptr(new T(std::forward<Args>(args)...), [](connect_agent *agent) { delete static_cast<T *>(agent); });
}

}  // namespace ulmaro::epoc::socket

namespace ulmaro::service {

class socket_server;

class socket_client_session final : public typical_session {
public:
    socket_client_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);
    ~socket_client_session() override;

    void fetch(ipc_context *ctx) override;

    // Subsessions one session may hold at once; an open past it completes -4.
    static constexpr std::size_t max_subsessions = 1024;

    // The handle the next added subsession gets: the lowest free one.
    std::uint32_t next_handle() const;
    // Whether every slot is taken and the table may not grow.
    bool full() const { return free_handles.empty() && subsessions.size() >= max_subsessions; }
    // Stores the subsession in the first free slot (or a new one) and tells it its handle.
    std::uint32_t add_subsession(std::unique_ptr<epoc::socket::socket_subsession> ss);
    // Null for handle 0, a handle past the table or an empty slot.
    epoc::socket::socket_subsession *get_subsession(std::uint32_t handle) const;
    // Destroys the subsession of the handle and leaves its slot empty; other handles are ignored.
    void remove_subsession(std::uint32_t handle);
    std::size_t slot_count() const { return subsessions.size(); }

    socket_server &owner() const;
    epoc::socket::request_layout layout() const { return request_layout; }

private:
    void find_protocol(ipc_context *ctx);
    void start_protocol(ipc_context *ctx);
    void open_socket(ipc_context *ctx, std::uint32_t family, std::uint32_t type, std::uint32_t protocol_number);
    void open_socket_plain(ipc_context *ctx);
    void open_socket_packed(ipc_context *ctx);
    void open_blank_socket(ipc_context *ctx);
    void open_host_resolver(ipc_context *ctx, bool on_connection);
    void open_net_database(ipc_context *ctx);
    void open_connection(ipc_context *ctx, bool by_name);
    void get_service_name(ipc_context *ctx);
    // Completes -4 and answers true when the table is full.
    bool refuse_when_full(ipc_context *ctx);
    common::log_limit full_refusals;
    // The last step of every open: the handle into argument 3 and the subsession kept, or, when
    // the handle cannot be written, the subsession dropped and -6.
    void finish_open(ipc_context *ctx, std::unique_ptr<epoc::socket::socket_subsession> ss);
    void to_subsession(ipc_context *ctx);

    epoc::socket::request_layout request_layout;
    std::vector<std::unique_ptr<epoc::socket::socket_subsession>> subsessions;
    // The handles of the emptied slots, lowest first.
    std::set<std::uint32_t> free_handles;
};

class socket_server final : public typical_server {
public:
    // Names itself by the kernel's OS version and registers the SMS family (and the families
    // whose areas exist).
    socket_server(kernel_system *kern, system *sys);
    ~socket_server() override;

    void connect(ipc_context &ctx) override;

    // Always takes the protocol; a later one serving the same numbers is found after it.
    bool add_protocol(std::unique_ptr<epoc::socket::protocol> pr);
    // False, taking nothing, when an agent of that name is listed.
    bool add_agent(epoc::socket::agent_ptr agent);
    epoc::socket::protocol *find_protocol(std::uint32_t family, std::uint32_t protocol_number) const;
    // Exactly equal, case and all.
    epoc::socket::protocol *find_protocol_by_name(const std::u16string &name) const;
    epoc::socket::connect_agent *get_connect_agent(const std::u16string &name) const;

    epoc::socket::request_layout layout() const { return request_layout; }
    epoc::socket::connection_registry &connections() { return *registry; }
    const std::vector<std::unique_ptr<epoc::socket::protocol>> &protocols() const { return protocol_list; }

    // Where the connection subsession plugs in: makes one for the session, or none. By name,
    // the text is the name of an existing connection to attach to and `error` receives a
    // non-zero result of that attachment. Without a maker, connections cannot be opened (-5).
    using connection_maker = std::function<std::unique_ptr<epoc::socket::socket_subsession>(
        socket_client_session &session, ipc_context &ctx, const std::u16string *name, std::int32_t &error)>;
    connection_maker make_connection;

private:
    epoc::socket::request_layout request_layout;
    std::unique_ptr<epoc::socket::connection_registry> registry;
    std::vector<epoc::socket::agent_ptr> agents;
    std::vector<std::unique_ptr<epoc::socket::protocol>> protocol_list;
};

}  // namespace ulmaro::service
