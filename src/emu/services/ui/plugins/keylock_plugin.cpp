/*
 * Answers keylock requests from a single lock flag that lock and unlock change and a query
 * reports. The request is read and the reply written as two parallel streams of 32-bit values, so
 * the order of the absorb calls is the message layout: a signature on EKA2 only, then the reason,
 * then the value.
 */
#include "services/ui/plugins/keylock_plugin.h"

#include "common/chunkyseri.h"
#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"

namespace ulmaro::epoc::notifier {

namespace {

constexpr std::uint32_t keylock_signature = 0x116BBA;

// Other reasons, 2 and 3 among them, take the default branch in handle.
enum keylock_reason : std::uint32_t {
    keylock_lock = 0,
    keylock_unlock = 1,
    keylock_query = 4,
};

} // namespace

void keylock_plugin::handle(desc8 *request, des8 *response, std::uint32_t response_address,
    notify_info &complete_info) {
    kernel::process *pr = requester_process(complete_info);
    if (!response || !pr) {
        // The answer goes into the response: a constant descriptor cannot take it.
        const bool constant = pr && resolve_desc<char>(pr, response_address);
        complete_info.complete(constant ? error_bad_descriptor : error_argument);
        return;
    }
    const char *in = request->get_pointer(pr);
    const std::uint32_t in_length = request->get_length();
    char *out = response->get_pointer(pr);
    const std::uint32_t out_max = response->get_max_length(pr);
    if (!in || in_length == 0 || !out || out_max == 0) {
        complete_info.complete(error_argument);
        return;
    }
    common::chunkyseri reader(reinterpret_cast<const std::uint8_t *>(in), in_length);
    common::chunkyseri writer(reinterpret_cast<std::uint8_t *>(out), out_max, common::chunkyseri_mode::writing);
    if (kern->is_eka2()) {
        std::uint32_t signature = 0;
        reader.absorb(signature);
        // Checked before anything is written or the lock changes, so a request with the wrong
        // signature has no effect.
        if (signature != keylock_signature) {
            complete_info.complete(error_argument);
            return;
        }
        writer.absorb(signature);
    }
    std::uint32_t reason = 0;
    std::uint32_t value = 0;
    reader.absorb(reason);
    writer.absorb(reason);
    // Lock, unlock and query replace this value; for an unknown reason it goes back to the
    // requester unchanged, and the request still completes with 0.
    reader.absorb(value);
    switch (reason) {
    case keylock_lock:
        locked = true;
        value = 1;
        break;
    case keylock_unlock:
        locked = false;
        value = 0;
        break;
    case keylock_query:
        value = locked ? 1 : 0;
        break;
    default:
        LOG_WARN(service_ui, "Unimplemented keylock notifier reason handling: {}", reason);
        break;
    }
    writer.absorb(value);
    complete_info.complete(0);
}

} // namespace ulmaro::epoc::notifier
