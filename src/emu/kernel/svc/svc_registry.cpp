/*
 * Collects the executive-call handlers under their names, so that they can be looked up by name
 * rather than by number. svc_handlers builds the one shared registry on first use by passing it
 * through the register function of each group of calls. After that it is handed out as const, so
 * handlers can be added only during that build.
 */
#include "kernel/svc/svc_registry.h"

#include "common/log.h"
#include "kernel/svc/dispatch_calls.h"
#include "kernel/svc/handle_calls.h"
#include "kernel/svc/request_calls.h"
// Libraries, TLS, code and system information.
#include "kernel/svc/imb_calls.h"
#include "kernel/svc/library_calls.h"
#include "kernel/svc/system_calls.h"
#include "kernel/svc/text_calls.h"
#include "kernel/svc/tls_calls.h"
// Handles, threads, processes, chunks, synchronisation, time and user data.
#include "kernel/svc/chunk_calls.h"
#include "kernel/svc/executor_calls.h"
#include "kernel/svc/object_calls.h"
#include "kernel/svc/process_calls.h"
#include "kernel/svc/sync_calls.h"
#include "kernel/svc/thread_calls.h"
#include "kernel/svc/time_calls.h"
#include "kernel/svc/user_data_calls.h"
// IPC, properties, message queues, synchronisation and logical devices.
#include "kernel/svc/ipc_calls.h"
#include "kernel/svc/ipc_copy_calls.h"
#include "kernel/svc/ldd_calls.h"
#include "kernel/svc/message_calls.h"
#include "kernel/svc/msg_queue_calls.h"
#include "kernel/svc/property_calls.h"
#include "kernel/svc/sync_signal_calls.h"

namespace ulmaro::hle {

// Names must be unique across all groups: emplace leaves an existing entry alone, so a repeated
// name is logged and its new handler dropped.
void svc_registry::add(std::string_view name, bridged_call<kernel_system> handler) {
    if (!handlers.emplace(name, std::move(handler)).second) {
        LOG_ERROR(kernel, "Executive-call handler {} registered twice, the first one stays", name);
    }
}

// Answers null for an unknown name. The pointer leads into the registry's own storage, so it must
// not outlive the registry.
const bridged_call<kernel_system> *svc_registry::find(std::string_view name) const {
    const auto found = handlers.find(name);
    return found == handlers.end() ? nullptr : &found->second;
}

const svc_registry &svc_handlers() {
    // A function-local static is initialised once, even if several threads arrive together, and
    // the lambda lets it be filled before it becomes const.
    static const svc_registry registry = [] {
        svc_registry r;
        // The order of these calls matters only if two groups use the same name, when the earlier
        // one stays. A new group of calls needs its own line here.
        epoc::register_dispatch_calls(r);
        epoc::register_handle_calls(r);
        epoc::register_request_calls(r);
        // Libraries, TLS, code and system information.
        epoc::register_library_calls(r);
        epoc::register_tls_calls(r);
        epoc::register_imb_calls(r);
        epoc::register_system_calls(r);
        epoc::register_text_calls(r);
        // Handles, threads, processes, chunks, synchronisation, time and user data.
        epoc::register_object_calls(r);
        epoc::register_thread_calls(r);
        epoc::register_process_calls(r);
        epoc::register_chunk_calls(r);
        epoc::register_executor_calls(r);
        epoc::register_sync_calls(r);
        epoc::register_time_calls(r);
        epoc::register_user_data_calls(r);
        // IPC, properties, message queues, synchronisation and logical devices.
        epoc::register_ipc_calls(r);
        epoc::register_ipc_copy_calls(r);
        epoc::register_ldd_calls(r);
        epoc::register_message_calls(r);
        epoc::register_msg_queue_calls(r);
        epoc::register_property_calls(r);
        epoc::register_sync_signal_calls(r);
        return r;
    }();
    // The registry lives until the program ends, so pointers that find returns from it stay usable
    // while the program runs.
    return registry;
}

}  // namespace ulmaro::hle
