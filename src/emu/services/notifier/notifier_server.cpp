/*
 * Sets up the notifier service and owns what its sessions share: the plug-ins and the claim on the
 * one message query that may be pending. connect gives a client its session, and sessions call
 * back through find_plugin and claim_message_query. The server's members must therefore outlive
 * the sessions, which the destructor's order ensures.
 */
#include "services/notifier/notifier_server.h"

#include <algorithm>

#include "kernel/kernel.h"
#include "services/ui/plugins/plugin_base.h"

namespace ulmaro::service {

const char *get_notifier_server_name(std::int32_t version) {
    return version > epoc70 ? "!Notifier" : "Notifier";
}

notifier_server::notifier_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, get_notifier_server_name(kern->get_epoc_version()))
    , plugins(epoc::notifier::create_plugins(kern)) {}

notifier_server::~notifier_server() {
    // The sessions go first: a session's end may still reach a plug-in or the server.
    clear_sessions();
    current_message_query.reset();
    plugins.clear();
}

void notifier_server::connect(ipc_context &ctx) {
    if (const std::optional<epoc::version> version = get_client_version(ctx)) {
        const std::uint64_t key = ctx.msg->session->unique_id();
        if (!find_session(key)) {
            add_session(key, std::make_unique<notifier_client_session>(this, key, *version));
        }
    }
    ctx.complete(0);
}

epoc::notifier::plugin_base *notifier_server::find_plugin(std::uint32_t uid) const {
    // The binary search needs plugins in ascending unique_id order; nothing here sorts them, so
    // the order has to come from create_plugins.
    const auto found = std::lower_bound(plugins.begin(), plugins.end(), uid,
        [](const auto &plugin, std::uint32_t wanted) { return plugin->unique_id() < wanted; });
    return found != plugins.end() && (*found)->unique_id() == uid ? found->get() : nullptr;
}

bool notifier_server::claim_message_query(const std::shared_ptr<epoc::notify_info> &record) {
    // A query whose record has been dropped or is empty no longer counts, so a claim is never
    // released by hand.
    const std::shared_ptr<epoc::notify_info> current = current_message_query.lock();
    if (current && !current->empty()) {
        return false;
    }
    current_message_query = record;
    return true;
}

} // namespace ulmaro::service
