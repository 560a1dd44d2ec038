#include "services/socket/socket_server.h"

#include "common/cvt.h"
#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/session.h"
#include "services/internet/protocols/inet_protocol.h"
#include "services/sms/protocols/datagram_protocol.h"
#include "services/sms/server_names.h"
#include "services/socket/agent/generic_connect_agent.h"
#include "services/socket/socket_connection_proxy.h"

namespace ulmaro::service {

namespace {

using epoc::socket::session_op;

// The OS version below which protocols work as on the first-generation kernels.
constexpr std::int32_t oldarch_below = 7;

std::string text(const std::u16string &value) {
    return common::utf16_to_utf8_replacing(value);
}

}  // namespace

socket_server::socket_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, epoc::get_socket_server_name_by_epocver(kern->get_epoc_version()))
    , request_layout(epoc::socket::layout_for(kern->get_epoc_version()))
    , registry(std::make_unique<epoc::socket::connection_registry>()) {
    add_agent(epoc::socket::make_agent<epoc::socket::generic_connect_agent>(this));
    const bool oldarch = kern->get_epoc_version() < oldarch_below;
    epoc::internet::add_internet_stack_protocols(this, oldarch);
    epoc::sms::add_sms_stack_protocols(this, oldarch);
    // Every construction names a connection, also one whose clone open then fails.
    make_connection = [](socket_client_session &session, ipc_context &ctx, const std::u16string *name,
                          std::int32_t &error) -> std::unique_ptr<epoc::socket::socket_subsession> {
        auto proxy = std::make_unique<epoc::socket::socket_connection_proxy>(&session);
        if (name) {
            const kernel::process *pr = ctx.sender_process();
            error = proxy->open_by_name(*name, pr ? pr->security_info() : epoc::security_info{});
        }
        return proxy;
    };
}

socket_server::~socket_server() {
    // The sessions' subsessions hold objects of the protocols: they go first.
    clear_sessions();
    registry.reset();
    agents.clear();
    protocol_list.clear();
}

void socket_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<socket_client_session>(this, key, *version));
    }
    ctx.complete(0);
}

bool socket_server::add_protocol(std::unique_ptr<epoc::socket::protocol> pr) {
    protocol_list.push_back(std::move(pr));
    return true;
}

bool socket_server::add_agent(epoc::socket::agent_ptr agent) {
    if (get_connect_agent(agent->agent_name())) {
        return false;
    }
    agents.push_back(std::move(agent));
    return true;
}

epoc::socket::protocol *socket_server::find_protocol(std::uint32_t family, std::uint32_t protocol_number) const {
    for (const auto &pr : protocol_list) {
        if (pr->serves(family, protocol_number)) {
            return pr.get();
        }
    }
    return nullptr;
}

epoc::socket::protocol *socket_server::find_protocol_by_name(const std::u16string &name) const {
    for (const auto &pr : protocol_list) {
        if (pr->name() == name) {
            return pr.get();
        }
    }
    return nullptr;
}

epoc::socket::connect_agent *socket_server::get_connect_agent(const std::u16string &name) const {
    for (const auto &agent : agents) {
        if (agent->agent_name() == name) {
            return agent.get();
        }
    }
    return nullptr;
}

socket_client_session::socket_client_session(typical_server *svr, std::uint64_t session_id,
    epoc::version client_version)
    : typical_session(svr, session_id, client_version)
    , request_layout(static_cast<socket_server *>(svr)->layout()) {}

socket_client_session::~socket_client_session() {
    // A subsession's destructor may reach back to the session: the table is emptied first.
    auto doomed = std::move(subsessions);
    subsessions.clear();
    free_handles.clear();
    doomed.clear();
}

socket_server &socket_client_session::owner() const {
    return *static_cast<socket_server *>(server);
}

std::uint32_t socket_client_session::next_handle() const {
    return free_handles.empty() ? static_cast<std::uint32_t>(subsessions.size() + 1) : *free_handles.begin();
}

std::uint32_t socket_client_session::add_subsession(std::unique_ptr<epoc::socket::socket_subsession> ss) {
    const std::uint32_t handle = next_handle();
    ss->id = handle;
    if (handle > subsessions.size()) {
        subsessions.push_back(std::move(ss));
    } else {
        free_handles.erase(handle);
        subsessions[handle - 1] = std::move(ss);
    }
    return handle;
}

epoc::socket::socket_subsession *socket_client_session::get_subsession(std::uint32_t handle) const {
    if (handle == 0 || handle > subsessions.size()) {
        return nullptr;
    }
    return subsessions[handle - 1].get();
}

void socket_client_session::remove_subsession(std::uint32_t handle) {
    if (handle == 0 || handle > subsessions.size() || !subsessions[handle - 1]) {
        return;
    }
    // Out of the slot first: its destructor may look at the table.
    std::unique_ptr<epoc::socket::socket_subsession> doomed = std::move(subsessions[handle - 1]);
    free_handles.insert(handle);
}

void socket_client_session::fetch(ipc_context *ctx) {
    switch (epoc::socket::session_indexes[request_layout].find(ctx->msg->function)) {
    case session_op::protocol_info_by_name:
        find_protocol(ctx);
        return;
    case session_op::start_protocol:
        start_protocol(ctx);
        return;
    case session_op::open_socket:
        open_socket_plain(ctx);
        return;
    case session_op::open_blank_socket:
        open_blank_socket(ctx);
        return;
    case session_op::open_host_resolver:
        open_host_resolver(ctx, false);
        return;
    case session_op::open_net_database:
        open_net_database(ctx);
        return;
    case session_op::service_name:
        get_service_name(ctx);
        return;
    case session_op::open_socket_packed:
    case session_op::open_socket_packed_alias:
        open_socket_packed(ctx);
        return;
    case session_op::open_host_resolver_on_connection:
        open_host_resolver(ctx, true);
        return;
    case session_op::open_connection:
        open_connection(ctx, false);
        return;
    case session_op::open_connection_by_name:
        open_connection(ctx, true);
        return;
    case session_op::long_des_setting:
        LOG_TRACE(service_esock, "CnGetLongDesSetting stubbed");
        ctx->complete(0);
        return;
    case session_op::not_found:
        ctx->complete(epoc::error_not_found);
        return;
    case session_op::none:
        break;
    }
    to_subsession(ctx);
}

void socket_client_session::to_subsession(ipc_context *ctx) {
    const std::optional<std::uint32_t> handle = ctx->get_argument_value<std::uint32_t>(3);
    if (epoc::socket::socket_subsession *ss = handle ? get_subsession(*handle) : nullptr) {
        ss->dispatch(ctx);
        return;
    }
    // No subsession answers it: the guest is told rather than left waiting.
    LOG_ERROR(service_esock, "Unimplemented opcode for Socket server 0x{:X}", ctx->msg->function);
    ctx->complete(epoc::error_not_supported);
}

bool socket_client_session::refuse_when_full(ipc_context *ctx) {
    if (!full()) {
        return false;
    }
    if (const common::log_turn turn = full_refusals.note()) {
        LOG_WARN(service_esock, "A session holds {} subsessions already; the open is refused{}", max_subsessions,
            turn.end());
    }
    ctx->complete(epoc::error_no_memory);
    return true;
}

void socket_client_session::finish_open(ipc_context *ctx, std::unique_ptr<epoc::socket::socket_subsession> ss) {
    if (refuse_when_full(ctx)) {
        return;
    }
    const std::uint32_t handle = next_handle();
    if (!ctx->write_data_to_descriptor_argument<std::uint32_t>(3, handle)) {
        // A subsession the guest cannot name could never be used or closed.
        LOG_ERROR(service_esock, "Can't write the new subsession handle {} back to the client", handle);
        ctx->complete(epoc::error_argument);
        return;
    }
    add_subsession(std::move(ss));
    ctx->complete(0);
}

void socket_client_session::find_protocol(ipc_context *ctx) {
    const std::optional<std::u16string> name = ctx->get_argument_value<std::u16string>(1);
    if (!name) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const epoc::socket::protocol *pr = owner().find_protocol_by_name(*name);
    if (!pr) {
        LOG_WARN(service_esock, "Can't find protocol named {}", text(*name));
        ctx->complete(epoc::error_not_found);
        return;
    }
    const epoc::socket::protocol_description info = pr->describe();
    if (!ctx->write_data_to_descriptor_argument(0, info)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    ctx->complete(0);
}

void socket_client_session::start_protocol(ipc_context *ctx) {
    const auto family = ctx->get_argument_value<std::uint32_t>(0);
    const auto type = ctx->get_argument_value<std::uint32_t>(1);
    const auto number = ctx->get_argument_value<std::uint32_t>(2);
    if (!family || !type || !number) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const epoc::socket::protocol *pr = owner().find_protocol(*family, *number);
    const bool fits = pr && (pr->sock_type() == 0 || pr->sock_type() == *type);
    ctx->complete(fits ? 0 : epoc::error_not_supported);
}

void socket_client_session::open_socket_plain(ipc_context *ctx) {
    const auto family = ctx->get_argument_value<std::uint32_t>(0);
    const auto type = ctx->get_argument_value<std::uint32_t>(1);
    const auto number = ctx->get_argument_value<std::uint32_t>(2);
    if (!family || !type || !number) {
        ctx->complete(epoc::error_argument);
        return;
    }
    open_socket(ctx, *family, *type, *number);
}

void socket_client_session::open_socket_packed(ipc_context *ctx) {
    const std::optional<epoc::socket::socket_open_info> info =
        ctx->get_argument_data_from_descriptor<epoc::socket::socket_open_info>(0);
    if (!info) {
        ctx->complete(epoc::error_argument);
        return;
    }
    open_socket(ctx, info->address_family, info->socket_type, info->protocol);
}

void socket_client_session::open_socket(ipc_context *ctx, std::uint32_t family, std::uint32_t type,
    std::uint32_t protocol_number) {
    epoc::socket::protocol *pr = owner().find_protocol(family, protocol_number);
    if (!pr) {
        LOG_ERROR(service_esock, "Unable to find protocol with address={}, protocol={}", family, protocol_number);
        ctx->complete(epoc::error_not_found);
        return;
    }
    // Before the protocol makes anything for it, such as a host socket.
    if (refuse_when_full(ctx)) {
        return;
    }
    std::unique_ptr<epoc::socket::socket> sock = pr->make_socket(family, protocol_number, type);
    if (!sock) {
        const std::int32_t code = pr->refusal_code();
        if (code == epoc::error_not_supported) {
            LOG_ERROR(service_esock, "The protocol {} does not support opening socket!", text(pr->name()));
        }
        ctx->complete(code);
        return;
    }
    finish_open(ctx, std::make_unique<epoc::socket::socket_socket>(this, std::move(sock)));
}

void socket_client_session::open_blank_socket(ipc_context *ctx) {
    finish_open(ctx, std::make_unique<epoc::socket::socket_socket>(this, nullptr));
}

void socket_client_session::open_host_resolver(ipc_context *ctx, bool on_connection) {
    const auto family = ctx->get_argument_value<std::uint32_t>(0);
    const auto number = ctx->get_argument_value<std::uint32_t>(1);
    const auto connection = ctx->get_argument_value<std::uint32_t>(2);
    if (!family || !number || (on_connection && !connection)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    epoc::socket::protocol *pr = owner().find_protocol(*family, *number);
    if (!pr) {
        LOG_ERROR(service_esock, "Unable to find host resolver with address={}, protocol={}", *family, *number);
        ctx->complete(epoc::error_not_found);
        return;
    }
    // The connection must be a handle within the table; an emptied slot is accepted.
    if (on_connection && (*connection == 0 || *connection > subsessions.size())) {
        ctx->complete(epoc::error_argument);
        return;
    }
    std::unique_ptr<epoc::socket::host_resolver> resolver = pr->make_host_resolver(*family, *number);
    if (!resolver) {
        LOG_ERROR(service_esock, "The protocol {} does not support resolving host!", text(pr->name()));
        ctx->complete(epoc::error_not_supported);
        return;
    }
    finish_open(ctx, std::make_unique<epoc::socket::socket_host_resolver>(this, std::move(resolver)));
}

void socket_client_session::open_net_database(ipc_context *ctx) {
    const auto family = ctx->get_argument_value<std::uint32_t>(0);
    const auto number = ctx->get_argument_value<std::uint32_t>(1);
    if (!family || !number) {
        ctx->complete(epoc::error_argument);
        return;
    }
    epoc::socket::protocol *pr = owner().find_protocol(*family, *number);
    if (!pr) {
        LOG_ERROR(service_esock, "Unable to find Net Database protocol with address={}, protocol={}", *family,
            *number);
        ctx->complete(epoc::error_not_found);
        return;
    }
    std::unique_ptr<epoc::socket::net_database> database = pr->make_net_database(*family, *number);
    if (!database) {
        LOG_ERROR(service_esock, "The protocol {} does not support net database!", text(pr->name()));
        ctx->complete(epoc::error_not_supported);
        return;
    }
    finish_open(ctx, std::make_unique<epoc::socket::socket_net_database>(this, std::move(database)));
}

void socket_client_session::open_connection(ipc_context *ctx, bool by_name) {
    std::optional<std::u16string> name;
    if (by_name) {
        name = ctx->get_argument_value<std::u16string>(0);
        if (!name) {
            ctx->complete(epoc::error_argument);
            return;
        }
    }
    if (!owner().make_connection) {
        LOG_ERROR(service_esock, "Connections can't be opened: no connection subsession is available");
        ctx->complete(epoc::error_not_supported);
        return;
    }
    std::int32_t error = 0;
    std::unique_ptr<epoc::socket::socket_subsession> proxy =
        owner().make_connection(*this, *ctx, name ? &*name : nullptr, error);
    if (error != 0 || !proxy) {
        ctx->complete(error != 0 ? error : epoc::error_not_supported);
        return;
    }
    finish_open(ctx, std::move(proxy));
}

void socket_client_session::get_service_name(ipc_context *ctx) {
    static constexpr char name[] = "DummyService";
    if (!ctx->write_data_to_descriptor_argument(0, name, sizeof(name) - 1)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    ctx->complete(0);
}

}  // namespace ulmaro::service
