#pragma once

// A notifier plug-in answers the notifier requests a guest addresses to its UID. The notifier
// server owns one of each and hands a plug-in the client's request and response descriptors,
// resolved in the sending thread's process, with the request record; the plug-in completes the
// request itself, exactly once, now or later. A record is valid only during the call.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/request_status.h"
#include "utils/des.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::kernel {
class process;
}

namespace ulmaro::epoc::notifier {

class plugin_base {
public:
    explicit plugin_base(kernel_system *kern)
        : kern(kern) {}
    virtual ~plugin_base() = default;
    plugin_base(const plugin_base &) = delete;
    plugin_base &operator=(const plugin_base &) = delete;

    virtual std::uint32_t unique_id() const = 0;
    // The response is null when the client's does not resolve; the request never is. A
    // plug-in that answers later keeps the response's guest address and resolves it again
    // then: the client may have let its memory go meanwhile.
    virtual void handle(desc8 *request, des8 *response, std::uint32_t response_address,
        notify_info &complete_info) = 0;
    // A cancel addressed to the plug-in's UID; the server completes the cancel itself.
    virtual void cancel() = 0;

protected:
    // The process whose memory holds the client's descriptors; null when the thread has none.
    static kernel::process *requester_process(const notify_info &info);

    kernel_system *kern;
};

// The built-in plug-ins, ascending by UID.
std::vector<std::unique_ptr<plugin_base>> create_plugins(kernel_system *kern);

} // namespace ulmaro::epoc::notifier
