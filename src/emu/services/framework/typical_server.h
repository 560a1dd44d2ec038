#pragma once

// How host servers run their messages. The server-level dispatch looks a
// message's function up in the server's table; a typical server keeps one
// session object per client connection and hands every request without a
// server-level handler to the client's session.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/server.h"
#include "kernel/session.h"
#include "services/framework/ipc_context.h"
#include "services/framework/object_container.h"
#include "utils/object_table.h"

namespace ulmaro::service {

// The service framework as the kernel reaches it: the server-level dispatch
// of host servers and the completion of a context.
class framework_dispatch final : public ipc_dispatch {
public:
    void process_accepted_msg(server &svr) override;
    void complete(ipc_context &ctx, std::int32_t code) override;
};

// The one dispatcher; stateless, so every kernel may share it.
framework_dispatch &get_framework_dispatch();
// Makes the kernel's host servers run their messages through the framework.
void install_framework(kernel_system &kern);

class typical_server;

class typical_session {
public:
    typical_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version)
        : server(svr)
        , session_id(session_id)
        , client_version(client_version) {}
    virtual ~typical_session() = default;
    typical_session(const typical_session &) = delete;
    typical_session &operator=(const typical_session &) = delete;

    // The session's own dispatch, a switch on the function number.
    virtual void fetch(ipc_context *ctx) = 0;
    virtual void do_state(kernel::state_archive &archive);

    typical_server *server;
    std::uint64_t session_id;
    epoc::object_table obj_table;
    epoc::version client_version;
};

class typical_server : public server {
public:
    typical_server(kernel_system *kern, system *sys, const std::string &name);
    ~typical_server() override;

    int destroy() override;
    void do_state(kernel::state_archive &archive) override;
    // The key of every session, ascending.
    void collect_snapshot_values(std::vector<std::uint64_t> &values) override;
    void disconnect(ipc_context &ctx) override;
    void process_accepted_msg() override;

    // The session of the context's kernel session, made on its first
    // connect; a second connect keeps the first. A version that cannot be
    // read is taken as 0, so the client is served all the same.
    template <typename T, typename... Args>
    void create_session(ipc_context *ctx, Args &&...args) {
        const std::uint64_t key = ctx->msg->session->unique_id();
        if (!sessions.contains(key)) {
            const epoc::version version = get_client_version(*ctx).value_or(epoc::version{});
            add_session(key, std::make_unique<T>(this, key, version, std::forward<Args>(args)...));
        }
        ctx->complete(0);
    }
    // Keeps the session under the key unless one is kept there already; the session kept.
    typical_session *add_session(std::uint64_t key, std::unique_ptr<typical_session> ss);

    std::optional<epoc::version> get_client_version(ipc_context &ctx);
    void remove_session(session *ss);
    // Destroys the session kept under the key, when there is one.
    void erase_session(std::uint64_t key);
    typical_session *find_session(std::uint64_t key) const;
    std::size_t session_count() const { return sessions.size(); }
    // Calls the function with every session, in no set order; it must not add or remove any.
    template <typename F>
    void for_each_session(F &&visit) const {
        for (const auto &[key, ss] : sessions) {
            visit(*ss);
        }
    }

    normal_object_container obj_container;

protected:
    // Destroys every session; those whose destructors reach back find the map already empty.
    void clear_sessions();

private:
    struct id_hash {
        std::size_t operator()(std::uint64_t id) const { return static_cast<std::size_t>(id); }
    };

    std::unordered_map<std::uint64_t, std::unique_ptr<typical_session>, id_hash> sessions;
};

}  // namespace ulmaro::service
