#include "services/framework/typical_server.h"

#include <algorithm>

#include "common/fuzz_oracle.h"
#include "common/log.h"
#include "config/state.h"
#include "kernel/call_counter.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"

namespace ulmaro::service {

namespace {

bool logs_ipc(kernel_system *kern) {
    const config::state *conf = kern->get_config();
    return conf && conf->log_ipc;
}

// Ends a request whose handling threw: with KErrGeneral, unless the handler had completed it
// already or kept it to complete later.
void end_failed_request(server &svr, ipc_context &ctx, const char *what) {
    // Nothing a client sends may make a handler throw: the request fails for a host fault.
    common::fuzz_oracle::expect(false, "an exception left a server's request handler");
    const std::uint32_t function = ctx.msg ? static_cast<std::uint32_t>(ctx.msg->function) : 0;
    if (const common::log_turn turn = svr.failed_requests().note(function)) {
        LOG_ERROR(service_track, "Request 0x{:X} to {} failed on the host ({}); it ends with {}{}", function,
            svr.name(), what, epoc::error_general, turn.end());
    }
    if (ctx.auto_free && !ctx.signaled) {
        ctx.complete(epoc::error_general);
    }
}

// The boundary of every message a host server handles: an exception that escapes the handler
// ends that request, never the emulation.
template <typename F>
void serve(server &svr, ipc_context &ctx, F &&handle) {
    try {
        handle();
    } catch (const std::exception &e) {
        end_failed_request(svr, ctx, e.what());
    } catch (...) {
        end_failed_request(svr, ctx, "an unknown error");
    }
}

}  // namespace

void framework_dispatch::process_accepted_msg(server &svr) {
    kernel::ipc_msg *msg = svr.pop_delivered_message();
    if (!msg) {
        return;
    }
    kernel_system *kern = svr.get_kernel();
    if (const ipc_func *func = svr.find_ipc_func(msg->function)) {
        // The table only grows and its entries never move, so the handler stays valid while it runs.
        ipc_context ctx(svr.get_system(), kern, msg);
        if (logs_ipc(kern)) {
            LOG_INFO(service_track, "Calling IPC: {}, id: {}", func->name, msg->function);
        }
        serve(svr, ctx, [&] { func->handler(ctx); });
        return;
    }
    ipc_context ctx(svr.get_system(), kern, msg);
    if (svr.forwards_unhandled()) {
        serve(svr, ctx, [&] { svr.on_unhandled_opcode(ctx); });
        return;
    }
    LOG_ERROR(service_track, "Unimplemented IPC call: 0x{:x} for server: {}", msg->function, svr.name());
    ctx.complete(epoc::error_not_supported);
}

void framework_dispatch::complete(ipc_context &ctx, std::int32_t code) {
    ctx.complete(code);
}

framework_dispatch &get_framework_dispatch() {
    static framework_dispatch dispatch;
    return dispatch;
}

void install_framework(kernel_system &kern) {
    kern.set_ipc_dispatch(&get_framework_dispatch());
}

void typical_session::do_state(kernel::state_archive &archive) {
    std::uint32_t counter = obj_table.instance_counter();
    archive.raw(counter);
    std::vector<epoc::object_table::entry> entries = obj_table.get_entries();
    archive.value(entries);
    if (archive.loading) {
        obj_table.exchange_instance_counter(counter);
        obj_table.replace_entries(std::move(entries));
    }
    archive.raw(client_version);
}

typical_server::typical_server(kernel_system *kern, system *sys, const std::string &name)
    : server(kern, sys, nullptr, name, true, false, share_global) {}

typical_server::~typical_server() {
    clear_sessions();
}

void typical_server::clear_sessions() {
    auto doomed = std::move(sessions);
    sessions.clear();
    doomed.clear();
}

int typical_server::destroy() {
    clear_sessions();
    return server::destroy();
}

void typical_server::do_state(kernel::state_archive &archive) {
    server::do_state(archive);
    obj_container.do_state(archive);
    // The sessions alone: a server's own override adds values of its own after them.
    std::vector<std::uint64_t> keys;
    typical_server::collect_snapshot_values(keys);
    for (const std::uint64_t key : keys) {
        sessions.at(key)->do_state(archive);
    }
}

void typical_server::collect_snapshot_values(std::vector<std::uint64_t> &values) {
    const std::size_t first = values.size();
    for (const auto &[key, ss] : sessions) {
        values.push_back(key);
    }
    std::sort(values.begin() + static_cast<std::ptrdiff_t>(first), values.end());
}

void typical_server::disconnect(ipc_context &ctx) {
    remove_session(ctx.msg->session);
    ctx.complete(0);
}

std::optional<epoc::version> typical_server::get_client_version(ipc_context &ctx) {
    return service::get_client_version(ctx.kern, ctx);
}

void typical_server::remove_session(session *ss) {
    if (ss) {
        erase_session(ss->unique_id());
    }
}

void typical_server::erase_session(std::uint64_t key) {
    const auto found = sessions.find(key);
    if (found == sessions.end()) {
        return;
    }
    // Out of the map first: the session's destructor may reach back into the server.
    std::unique_ptr<typical_session> doomed = std::move(found->second);
    sessions.erase(found);
}

typical_session *typical_server::add_session(std::uint64_t key, std::unique_ptr<typical_session> ss) {
    return sessions.try_emplace(key, std::move(ss)).first->second.get();
}

typical_session *typical_server::find_session(std::uint64_t key) const {
    const auto found = sessions.find(key);
    return found == sessions.end() ? nullptr : found->second.get();
}

void typical_server::process_accepted_msg() {
    kernel::ipc_msg *msg = pop_delivered_message();
    if (!msg) {
        return;
    }
    ipc_context ctx(get_system(), kern, msg);
    if (const ipc_func *func = find_ipc_func(msg->function)) {
        serve(*this, ctx, [&] { func->handler(ctx); });
        return;
    }
    const std::uint64_t key = msg->session ? msg->session->unique_id() : 0;
    if (typical_session *ss = find_session(key)) {
        if (logs_ipc(kern)) {
            LOG_INFO(service_track, "Calling service: {}, id: {}", name(), msg->function);
        }
        serve(*this, ctx, [&] { ss->fetch(&ctx); });
        return;
    }
    // A client whose connect made no session here (an unreadable version, say) is answered
    // for every request, never left waiting for a session that does not come.
    LOG_TRACE(service_track, "Can't find responsible server-side session to client session with ID {}", key);
    ctx.complete(epoc::error_not_supported);
}

}  // namespace ulmaro::service
