#pragma once

// The notifier server ("!Notifier", "Notifier" up to epoc70): yes/no questions and message
// queries handed to the frontend's yes/no hook, one-line messages that are only logged, and
// requests addressed by UID to the notifier plug-ins (key lock, note display, Bluetooth device
// selection).
//
// An answer reaches its request through a weak reference and the thread's unique id, under the
// kernel lock, so that an answer for a session, request or thread that has gone does nothing.
// The hook may answer inside its call, on the emulator thread, which already holds the kernel
// lock: such an answer is kept and delivered by the handler once the hook has returned.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "drivers/ui/ui_hooks.h"
#include "kernel/request_status.h"
#include "services/framework/typical_server.h"
#include "services/notifier/message_query.h"

namespace ulmaro::epoc::notifier {
class plugin_base;
}

namespace ulmaro::service {

inline constexpr std::uint32_t message_query_notifier_uid = 0x100059CB;

const char *get_notifier_server_name(std::int32_t version);

// Where an answer waits while the hook's call is still running.
struct answer_gate {
    std::mutex lock;
    bool in_call = false;
    std::optional<std::int32_t> kept;
};

class notifier_server : public typical_server {
public:
    notifier_server(kernel_system *kern, system *sys);
    ~notifier_server() override;

    void connect(ipc_context &ctx) override;

    epoc::notifier::plugin_base *find_plugin(std::uint32_t uid) const;
    // Makes the record the server's message query unless another one is still pending.
    bool claim_message_query(const std::shared_ptr<epoc::notify_info> &record);

private:
    std::vector<std::unique_ptr<epoc::notifier::plugin_base>> plugins;
    std::weak_ptr<epoc::notify_info> current_message_query;
};

class notifier_client_session : public typical_session {
public:
    notifier_client_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);
    // Cancels a pending message query (its dialog is closed); a pending question stays as it is.
    ~notifier_client_session() override;

    void fetch(ipc_context *ctx) override;

private:
    notifier_server &owner() const;
    void notify(ipc_context *ctx);
    void info_print(ipc_context *ctx);
    void start_or_update(ipc_context *ctx);
    void cancel(ipc_context *ctx);
    void start_message_query(ipc_context *ctx);
    void cancel_message_query();

    std::shared_ptr<epoc::notify_info> notify_request;
    std::shared_ptr<epoc::notify_info> message_query_request;
    std::uint64_t message_query_thread = 0;
    drivers::ui::dialog_closer message_query_closer;
    std::shared_ptr<answer_gate> message_query_gate;
};

} // namespace ulmaro::service
