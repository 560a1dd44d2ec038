#pragma once

// The objects a socket-server session hands out handles for: sockets, host resolvers and net
// databases (the connection subsession plugs in beside them). Each unpacks the guest's
// request by the session's request layout, checks the arguments and calls one operation of
// the object it owns; the requests passed on are completed by that object.

#include <cstdint>
#include <memory>

#include "services/socket/request_layouts.h"
#include "services/socket/socket.h"

namespace ulmaro::service {
class ipc_context;
class socket_client_session;
}  // namespace ulmaro::service

namespace ulmaro::epoc::socket {

enum class socket_subsession_type : std::uint32_t {
    host_resolver = 0,
    connection = 1,
    socket = 2,
    net_database = 3,
};

class socket_subsession {
public:
    explicit socket_subsession(service::socket_client_session *session)
        : session(session) {}
    virtual ~socket_subsession() = default;
    socket_subsession(const socket_subsession &) = delete;
    socket_subsession &operator=(const socket_subsession &) = delete;

    // Serves one request; an unknown number is logged and completes -5.
    virtual void dispatch(service::ipc_context *ctx) = 0;
    virtual socket_subsession_type type() const = 0;

    // Leaves the session, which destroys this subsession, and completes 0.
    void close(service::ipc_context *ctx);
    request_layout layout() const;

    service::socket_client_session *session;
    // The slot index plus one; 0 until the session has stored the subsession.
    std::uint32_t id = 0;
};

class socket_socket final : public socket_subsession {
public:
    // A null socket makes a blank socket, which an accept fills later.
    socket_socket(service::socket_client_session *session, std::unique_ptr<socket> sock);

    void dispatch(service::ipc_context *ctx) override;
    socket_subsession_type type() const override { return socket_subsession_type::socket; }

    std::unique_ptr<socket> sock;

private:
    void send(service::ipc_context *ctx, bool with_length, bool with_address);
    void recv(service::ipc_context *ctx, bool with_length, bool one_or_more, bool with_address);
    void send_old(service::ipc_context *ctx, bool with_address);
    void recv_old(service::ipc_context *ctx, bool one_or_more, bool with_address);
    void read(service::ipc_context *ctx);
    void write(service::ipc_context *ctx);
    void connect(service::ipc_context *ctx);
    void bind(service::ipc_context *ctx);
    void accept(service::ipc_context *ctx);
    void listen(service::ipc_context *ctx);
    void shutdown(service::ipc_context *ctx);
    void get_option(service::ipc_context *ctx);
    void set_option(service::ipc_context *ctx);
    void ioctl(service::ipc_context *ctx);
    void local_name(service::ipc_context *ctx, bool remote);
    void cancel_all(service::ipc_context *ctx);
    void protocol_info(service::ipc_context *ctx);
};

class socket_host_resolver final : public socket_subsession {
public:
    socket_host_resolver(service::socket_client_session *session, std::unique_ptr<host_resolver> resolver);

    void dispatch(service::ipc_context *ctx) override;
    socket_subsession_type type() const override { return socket_subsession_type::host_resolver; }

    std::unique_ptr<host_resolver> resolver;

private:
    void get_by_name(service::ipc_context *ctx);
    void next(service::ipc_context *ctx);
    void get_by_address(service::ipc_context *ctx);
    void get_host_name(service::ipc_context *ctx);
    void set_host_name(service::ipc_context *ctx);
};

class socket_net_database final : public socket_subsession {
public:
    socket_net_database(service::socket_client_session *session, std::unique_ptr<net_database> database);

    void dispatch(service::ipc_context *ctx) override;
    socket_subsession_type type() const override { return socket_subsession_type::net_database; }

    std::unique_ptr<net_database> database;

private:
    void query(service::ipc_context *ctx);
};

}  // namespace ulmaro::epoc::socket
