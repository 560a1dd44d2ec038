#pragma once

// The connection subsession: one guest connection handle. It starts a connection on an access
// point of the communications database, attaches to one another handle started, or opens a
// clone of a named one; it reports progress stages, answers the IAP's settings, lists the open
// connections and queues interface up/down notifications. Starting takes effect at once; guest
// traffic reaches the host network through the internet family whether or not one was started.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/framework/held_request.h"
#include "services/framework/ipc_context.h"
#include "services/socket/connection_registry.h"
#include "services/socket/socket_subsession.h"

namespace ulmaro::epoc::socket {

// Start preferences: kind 1 (communications database), the IAP record id at offset 4.
inline constexpr std::size_t start_prefs_min_size = 24;
inline constexpr std::uint16_t start_prefs_commdb_kind = 1;
inline constexpr std::size_t interface_queue_limit = 8;
inline constexpr std::uint32_t option_enable_clone_open = 0x20000005;
inline constexpr std::uint32_t option_disable_clone_open = 0x20000006;
inline constexpr std::uint32_t connection_option_level = 1;

class socket_connection_proxy final : public socket_subsession {
public:
    // Names itself in the server's registry.
    explicit socket_connection_proxy(service::socket_client_session *session);
    ~socket_connection_proxy() override;

    void dispatch(service::ipc_context *ctx) override;
    socket_subsession_type type() const override { return socket_subsession_type::connection; }

    // Binds to the open connection of a cloneable name; 0 or a guest error code.
    std::int32_t open_by_name(const std::u16string &name, const epoc::security_info &opener);

    const std::u16string &name() const { return reference->name; }
    std::shared_ptr<connection_state> bound_state() const { return state.lock(); }

private:
    connection_registry &registry() const;
    void bind_state(const std::shared_ptr<connection_state> &new_state, bool monitor);
    void on_progress(std::int32_t stage);
    // The bound connection while it exists and is open.
    std::shared_ptr<connection_state> open_state() const;

    void get_connection_name(service::ipc_context *ctx);
    void start(service::ipc_context *ctx, bool with_prefs);
    void stop(service::ipc_context *ctx);
    void get_progress(service::ipc_context *ctx);
    // Delivers or holds; also rerun on a held request when the progress moves.
    void progress_notification(service::ipc_context &ctx);
    void cancel_progress_notification(service::ipc_context *ctx);
    void get_last_progress_error(service::ipc_context *ctx);
    void set_start_prefs(service::ipc_context *ctx);
    void get_int_setting(service::ipc_context *ctx);
    void get_des_setting(service::ipc_context *ctx);
    void enumerate_connections(service::ipc_context *ctx);
    void get_connection_info(service::ipc_context *ctx);
    void control(service::ipc_context *ctx);
    void attach(service::ipc_context *ctx);
    void request_interface_notification(service::ipc_context *ctx);
    void cancel_interface_notification(service::ipc_context *ctx);
    void queue_interface_notification(const interface_notification &notification);
    void deliver_interface_notification();

    bool progress_reported = false;
    std::shared_ptr<connection_state> owned_state;
    std::weak_ptr<connection_state> state;
    std::shared_ptr<connection_reference> reference;
    std::vector<connection_info> connection_list;
    progress_record progress;
    std::optional<std::string> start_prefs;
    service::held_request progress_request;
    service::held_request interface_request;
    std::shared_ptr<interface_callback> interface_observer;
    std::deque<interface_notification> interface_queue;
};

}  // namespace ulmaro::epoc::socket
