// Change notifications. No file operation completes one: each is kept until the guest cancels
// it (-3), so a program that waits for a change waits until it cancels the request, while its
// other requests are served as usual. On EKA1 the client names the status to complete later
// and the request itself is answered at once.

#include <algorithm>

#include "common/cvt.h"
#include "common/log.h"
#include "common/wildcard.h"
#include "kernel/error_codes.h"
#include "services/fs/fs_server_client.h"

namespace ulmaro {

namespace {

constexpr const char *any_change = ".*";

}  // namespace

void fs_server_client::add_notification(service::ipc_context *ctx, std::string pattern, int eka1_status_slot) {
    notify_entry entry{std::move(pattern), ctx->get_argument_value<std::int32_t>(0).value_or(0),
        epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender)};
    const bool eka1 = version() <= epoc81a;
    if (eka1) {
        entry.info.sts = ctx->get_argument_value<std::uint32_t>(eka1_status_slot).value_or(0);
        ctx->complete(epoc::error_none);
        // One status waits for one notification: a request naming a status that already waits
        // takes the place of the earlier one, so a program that asks again and again without
        // cancelling keeps one entry, not one per request.
        const auto same = std::find_if(notify_entries.begin(), notify_entries.end(),
            [&entry](const notify_entry &held) { return held.info.sts == entry.info.sts; });
        if (same != notify_entries.end()) {
            same->info.drop_held();
            notify_entries.erase(same);
        }
    }
    std::size_t pattern_bytes = entry.match_pattern.size();
    for (const notify_entry &held : notify_entries) {
        pattern_bytes += held.match_pattern.size();
    }
    if (notify_entries.size() >= notify_entries_max || pattern_bytes > notify_pattern_bytes_max) {
        if (const common::log_turn turn = notify_refusals.note()) {
            LOG_WARN(service_efsrv, "Change notification refused: the session keeps {} already{}",
                notify_entries.size(), turn.end());
        }
        if (eka1) {
            entry.info.complete(epoc::error_no_memory);
        } else {
            ctx->complete(epoc::error_no_memory);
        }
        return;
    }
    entry.info.hold();
    notify_entries.push_back(std::move(entry));
}

void fs_server_client::notify_change(service::ipc_context *ctx) {
    add_notification(ctx, any_change, 1);
}

void fs_server_client::notify_change_ex(service::ipc_context *ctx) {
    const std::optional<std::u16string> wildcard = ctx->get_argument_value<std::u16string>(1);
    if (!wildcard) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const std::string text = common::utf16_to_utf8_replacing(*wildcard);
    add_notification(ctx, common::wildcard_to_regex_string(text, true), 2);
    LOG_TRACE(service_efsrv, "Notify requested with wildcard: {}", text);
}

void fs_server_client::notify_change_cancel(service::ipc_context *ctx) {
    for (notify_entry &entry : notify_entries) {
        entry.info.complete_held(epoc::error_cancel);
    }
    notify_entries.clear();
    ctx->complete(epoc::error_none);
}

void fs_server_client::notify_change_cancel_ex(service::ipc_context *ctx) {
    const std::uint32_t status = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    const auto found = std::find_if(notify_entries.begin(), notify_entries.end(),
        [status](const notify_entry &entry) { return entry.info.sts == status; });
    if (found != notify_entries.end()) {
        found->info.complete_held(epoc::error_cancel);
        notify_entries.erase(found);
    }
    ctx->complete(epoc::error_none);
}

}  // namespace ulmaro
