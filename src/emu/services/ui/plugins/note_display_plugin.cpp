/*
 * Answers a note request by logging its type and text and completing it at once, with an error for
 * an unusable request and with 0 otherwise.
 */
#include "services/ui/plugins/note_display_plugin.h"

#include <algorithm>
#include <string>

#include "common/chunkyseri.h"
#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"

namespace ulmaro::epoc::notifier {

namespace {

// The note type and one unused byte come before the message.
constexpr std::uint32_t message_offset = 3;

} // namespace

void note_display_plugin::handle(desc8 *request, des8 *, std::uint32_t, notify_info &complete_info) {
    kernel::process *pr = requester_process(complete_info);
    const char *data = pr ? request->get_pointer(pr) : nullptr;
    const std::uint32_t length = request->get_length();
    if (!data || length == 0) {
        complete_info.complete(error_argument);
        return;
    }
    if (kern->is_eka2()) {
        LOG_INFO(service_ui, "Note display currently unsupported for EKA2.");
        complete_info.complete(0);
        return;
    }
    common::chunkyseri reader(reinterpret_cast<const std::uint8_t *>(data), length);
    std::uint16_t type = 0;
    reader.absorb(type);
    // The clamp keeps a request of 1 or 2 bytes inside its own data: the message then starts at
    // the end and is empty.
    const char *text_begin = data + std::min(length, message_offset);
    // The text stops at the first zero byte or at the end of the request, so it needs no
    // terminator.
    const char *text_end = std::find(text_begin, static_cast<const char *>(data) + length, '\0');
    LOG_TRACE(service_ui, "Trying to display dialog type: {} with message: {}", type,
        std::string(text_begin, text_end));
    complete_info.complete(0);
}

} // namespace ulmaro::epoc::notifier
