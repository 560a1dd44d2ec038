/*
 * Serves the requests of one notifier client and turns a user's answer into the completion of the
 * request that asked. fetch picks the handler; notify and start_message_query check their
 * arguments, build a record and a deliver function, and run the dialog hook through call_hook. An
 * answer comes back through make_answer_callback, which either leaves it in the answer_gate or
 * takes the kernel lock and delivers it. The callbacks hold the record weakly, so once the session
 * drops it a late answer does nothing. The kernel lock is taken before the gate's lock, never
 * while the gate's is held.
 */
#include "kernel/error_codes.h"
#include "services/notifier/notifier_server.h"

#include <cstring>
#include <functional>

#include "common/cvt.h"
#include "common/log.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "loader/rsc.h"
#include "services/ui/plugins/plugin_base.h"
#include "utils/des.h"
#include "utils/lang_file.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro::service {

namespace {

constexpr std::uint32_t open_read_binary = 0x900;
constexpr std::uint32_t packed_question_size = 20;
constexpr std::uint32_t answer_size = 4;
constexpr std::int32_t drive_z_number = 25;

enum notifier_function : std::int32_t {
    function_notify = 0,
    function_info_print = 1,
    function_start = 2,
    function_cancel = 3,
    function_update = 4,
    function_start_and_get_response = 5,
    function_update_and_get_response = 9,
};

using deliver_function = std::function<void(std::int32_t answer)>;

// The thread that sent the record's request, when it still runs; under the kernel lock.
kernel::thread *live_requester(kernel_system *kern, const epoc::notify_info &record, std::uint64_t thread_id) {
    // The record's pointer is only compared, not followed, until the unique id has found a thread,
    // so a thread that is gone is not read through it.
    auto *thr = kern->get_by_uid<kernel::thread>(thread_id);
    if (!thr || thr != record.requester || thr->current_state() == kernel::thread_state::stopped) {
        return nullptr;
    }
    return thr;
}

// What the hook is handed: an answer during the hook's call waits in the gate; a later one
// takes the kernel lock itself.
drivers::ui::yes_no_callback make_answer_callback(kernel_system *kern, std::shared_ptr<answer_gate> gate,
    std::weak_ptr<epoc::notify_info> record, deliver_function deliver) {
    return [kern, gate = std::move(gate), record = std::move(record), deliver = std::move(deliver)](int answer) {
        // Nothing is left to deliver once the session has dropped the record; the check comes
        // before either lock is taken.
        if (record.expired()) {
            return;
        }
        {
            const std::lock_guard held(gate->lock);
            if (gate->in_call) {
                if (!gate->kept) {
                    gate->kept = answer;
                }
                return;
            }
        }
        // The gate's lock is released by now. cancel_message_query takes that lock while the
        // kernel lock is held, so waiting for the kernel lock with the gate still held could block
        // both threads for good.
        const std::lock_guard guard(kern->lock());
        deliver(answer);
    };
}

// Runs the hook call with the gate closed, then delivers an answer it gave; the caller holds the
// kernel lock.
template <typename Call>
drivers::ui::dialog_closer call_hook(answer_gate &gate, const deliver_function &deliver, Call &&call) {
    {
        const std::lock_guard held(gate.lock);
        gate.in_call = true;
        gate.kept.reset();
    }
    // Runs without the gate's lock: the hook may answer on this very thread, and locking a
    // std::mutex twice from one thread is undefined.
    drivers::ui::dialog_closer closer = call();
    std::optional<std::int32_t> kept;
    {
        const std::lock_guard held(gate.lock);
        // From here on an answer goes for the kernel lock instead, so one from another thread
        // waits until the caller lets go of it.
        gate.in_call = false;
        kept.swap(gate.kept);
    }
    if (kept) {
        deliver(*kept);
    }
    return closer;
}

// Writes a yes/no answer into the client's response descriptor.
void deliver_yes_no(kernel_system *kern, const std::weak_ptr<epoc::notify_info> &weak, std::uint64_t thread_id,
    std::uint32_t response, std::int32_t answer) {
    const std::shared_ptr<epoc::notify_info> record = weak.lock();
    if (!record || record->empty()) {
        return;
    }
    kernel::thread *thr = live_requester(kern, *record, thread_id);
    if (!thr) {
        return;
    }
    kernel::process *pr = thr->owning_process();
    // Resolved anew at answer time rather than kept from notify: the client may have run in
    // between and changed or freed the descriptor.
    epoc::des8 *d = pr ? epoc::resolve_client_des<char>(pr, response) : nullptr;
    char *data = d ? d->get_pointer(pr) : nullptr;
    if (!data || d->get_max_length(pr) < answer_size) {
        record->complete(epoc::error_bad_descriptor);
        return;
    }
    const std::uint32_t word = static_cast<std::uint32_t>(answer);
    // Lowest byte first, which gives the guest a little-endian word whatever the host, with no
    // alignment needed: 1 becomes 01 00 00 00.
    for (std::uint32_t i = 0; i < answer_size; i++) {
        data[i] = static_cast<char>(word >> (8 * i));
    }
    d->set_length(pr, answer_size);
    // Comes last, since the client may read the response as soon as the request is complete.
    record->complete(0);
}

// A text of the older packed question: the descriptor at the guest address.
std::optional<std::u16string> read_packed_text(kernel::process *pr, std::uint32_t address) {
    const epoc::desc16 *d = epoc::resolve_desc<char16_t>(pr, address);
    if (!d || d->get_descriptor_type() > epoc::des_type::ptr_to_buf) {
        return std::nullopt;
    }
    // An empty text needs no data, so its pointer is not asked for; a null pointer is an error
    // only for a text with characters.
    if (d->get_length() == 0) {
        return std::u16string();
    }
    const char16_t *data = d->get_pointer(pr);
    if (!data) {
        return std::nullopt;
    }
    return std::u16string(data, d->get_length());
}

std::shared_ptr<epoc::notify_info> record_of(ipc_context *ctx) {
    return std::make_shared<epoc::notify_info>(ctx->msg->request_status_addr, ctx->msg->sender);
}

} // namespace

notifier_client_session::notifier_client_session(typical_server *svr, std::uint64_t session_id,
    epoc::version client_version)
    : typical_session(svr, session_id, client_version) {}

notifier_client_session::~notifier_client_session() {
    cancel_message_query();
}

notifier_server &notifier_client_session::owner() const {
    return *static_cast<notifier_server *>(server);
}

void notifier_client_session::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case function_notify:
        notify(ctx);
        break;
    case function_info_print:
        info_print(ctx);
        break;
    case function_start:
    case function_update:
    case function_start_and_get_response:
        start_or_update(ctx);
        break;
    case function_cancel:
        cancel(ctx);
        break;
    case 6:
    case 7:
        ctx->complete(epoc::error_not_supported);
        break;
    case 8:
        ctx->complete(0);
        break;
    case function_update_and_get_response:
        LOG_TRACE(service_notifier, "Update and get response is not implemented yet.");
        ctx->complete(0);
        break;
    default:
        // Left pending the client would wait for ever.
        LOG_ERROR(service_notifier, "Unimplemented opcode for Notifier server 0x{:X}", ctx->msg->function);
        ctx->complete(epoc::error_not_supported);
        break;
    }
}

void notifier_client_session::notify(ipc_context *ctx) {
    // One question per session at a time: replacing a pending record would expire it and leave its
    // request without an answer.
    if (notify_request && !notify_request->empty()) {
        ctx->complete(epoc::error_in_use);
        return;
    }
    std::u16string texts[4];
    std::uint32_t response = 0;
    if (ctx->kern->get_epoc_version() == epoc6) {
        // The older form packs five 32-bit guest addresses, 5 * 4 = 20 bytes: four texts, then the
        // response descriptor. Another size is refused, since the memcpy below copies exactly that
        // many bytes.
        if (ctx->get_argument_data_size(0) != packed_question_size) {
            ctx->complete(epoc::error_argument);
            return;
        }
        const std::uint8_t *packed = ctx->get_descriptor_argument_ptr(0);
        kernel::process *pr = ctx->sender_process();
        if (!packed || !pr) {
            ctx->complete(epoc::error_bad_descriptor);
            return;
        }
        std::uint32_t addresses[5];
        std::memcpy(addresses, packed, sizeof(addresses));
        for (int i = 0; i < 4; i++) {
            std::optional<std::u16string> text = read_packed_text(pr, addresses[i]);
            if (!text) {
                ctx->complete(epoc::error_bad_descriptor);
                return;
            }
            texts[i] = std::move(*text);
        }
        response = addresses[4];
        const epoc::des8 *d = epoc::resolve_client_des<char>(pr, response);
        if (!d || d->get_max_length(pr) < answer_size || !d->get_pointer(pr)) {
            ctx->complete(epoc::error_bad_descriptor);
            return;
        }
    } else {
        const std::optional<std::u16string> joined = ctx->get_argument_value<std::u16string>(1);
        const std::optional<std::uint32_t> lines = ctx->get_argument_value<std::uint32_t>(2);
        const std::optional<std::uint32_t> buttons = ctx->get_argument_value<std::uint32_t>(3);
        if (!joined || !lines || !buttons) {
            ctx->complete(epoc::error_argument);
            return;
        }
        const std::size_t lengths[4] = {*lines >> 16, *lines & 0xFFFF, *buttons >> 16, *buttons & 0xFFFF};
        // The exact sum keeps the substr calls below in range; substr throws for a start past the
        // end.
        if (lengths[0] + lengths[1] + lengths[2] + lengths[3] != joined->size()) {
            ctx->complete(epoc::error_argument);
            return;
        }
        std::size_t at = 0;
        for (int i = 0; i < 4; i++) {
            texts[i] = joined->substr(at, lengths[i]);
            at += lengths[i];
        }
        // The answer is written when the user has answered: a response descriptor that could not
        // take it (too short, constant, or not there) is refused before the question is asked.
        std::uint32_t room = 0;
        if (!ctx->get_descriptor_argument_address(0, room) || room < answer_size) {
            ctx->complete(epoc::error_bad_descriptor);
            return;
        }
        response = ctx->msg->args.args[0];
    }
    // Stored before the hook is called, as the answer can arrive inside that call and deliver
    // reaches the record only through a weak pointer. The session's pointer is what keeps the
    // record alive while the dialog is open.
    notify_request = record_of(ctx);
    kernel_system *kern = ctx->kern;
    const std::weak_ptr<epoc::notify_info> weak = notify_request;
    const std::uint64_t thread_id = ctx->msg->sender->unique_id();
    const deliver_function deliver = [kern, weak, thread_id, response](std::int32_t answer) {
        deliver_yes_no(kern, weak, thread_id, response, answer);
    };
    auto gate = std::make_shared<answer_gate>();
    const std::u16string question = texts[0] + u'\n' + texts[1];
    // The returned closer is dropped, so the session cannot take this dialog down; a late answer
    // is sorted out by the checks in deliver_yes_no.
    call_hook(*gate, deliver, [&] {
        return drivers::ui::show_yes_no_dialog(question, texts[2], texts[3],
            make_answer_callback(kern, gate, weak, deliver));
    });
}

void notifier_client_session::info_print(ipc_context *ctx) {
    const std::optional<std::u16string> text = ctx->get_argument_value<std::u16string>(0);
    if (!text) {
        ctx->complete(epoc::error_argument);
        return;
    }
    LOG_INFO(service_notifier, "Trying to display: {}", common::utf16_to_utf8_replacing(*text));
    ctx->complete(0);
}

void notifier_client_session::start_or_update(ipc_context *ctx) {
    const std::optional<std::uint32_t> uid = ctx->get_argument_value<std::uint32_t>(0);
    if (!uid) {
        ctx->complete(epoc::error_argument);
        return;
    }
    if (*uid == message_query_notifier_uid) {
        if (ctx->msg->function == function_start_and_get_response) {
            start_message_query(ctx);
        } else {
            ctx->complete(ctx->msg->function == function_update ? epoc::error_not_supported : 0);
        }
        return;
    }
    epoc::notifier::plugin_base *plugin = owner().find_plugin(*uid);
    if (!plugin) {
        LOG_ERROR(service_notifier, "Can't find the plugin with UID 0x{:X}. This is fine (but take note).", *uid);
        ctx->complete(0);
        return;
    }
    kernel::process *pr = ctx->sender_process();
    epoc::desc8 *request = pr ? epoc::resolve_desc<char>(pr, ctx->msg->args.args[1]) : nullptr;
    if (!request) {
        ctx->complete(epoc::error_argument);
        return;
    }
    epoc::des8 *response = epoc::resolve_client_des<char>(pr, ctx->msg->args.args[2]);
    // From here the request is the plug-in's to complete, through this record; nothing after
    // handle does it.
    epoc::notify_info record(ctx->msg->request_status_addr, ctx->msg->sender);
    plugin->handle(request, response, ctx->msg->args.args[2], record);
}

void notifier_client_session::cancel(ipc_context *ctx) {
    // Cancelling succeeds whatever the UID is: missing, unknown or with nothing pending. For a
    // message query only this session's own query is touched.
    if (const std::optional<std::uint32_t> uid = ctx->get_argument_value<std::uint32_t>(0)) {
        if (*uid == message_query_notifier_uid) {
            cancel_message_query();
        } else if (epoc::notifier::plugin_base *plugin = owner().find_plugin(*uid)) {
            plugin->cancel();
        }
    }
    ctx->complete(0);
}

void notifier_client_session::start_message_query(ipc_context *ctx) {
    const std::shared_ptr<epoc::notify_info> record = record_of(ctx);
    // Claimed before the packet is parsed. A refusal further down needs no release: the server
    // holds the record weakly and the session stores it only after the last refusal, so returning
    // lets the claim lapse.
    if (!owner().claim_message_query(record)) {
        ctx->complete(epoc::error_in_use);
        return;
    }
    const std::uint8_t *packet = ctx->get_descriptor_argument_ptr(1);
    const std::optional<epoc::message_query_params> params = packet
        ? epoc::read_message_query_params(packet, static_cast<std::size_t>(ctx->get_argument_data_size(1)))
        : std::nullopt;
    if (!params) {
        ctx->complete(epoc::error_argument);
        return;
    }
    kernel_system *kern = ctx->kern;
    epoc::softkey_button buttons[2];
    // Stays false when there is no I/O system, no file, a wrong signature or a malformed resource;
    // all of these end in the same error_argument.
    bool read = false;
    if (io_system *io = kern->get_io_system()) {
        const common::guest_path avkon = utils::get_nearest_lang_file(*io, common::guest_path(u"Z:\\resource\\avkon.rsc"),
            kern->get_system_language(), drive_z_number);
        if (std::unique_ptr<file> found = avkon.empty() ? nullptr : io->open_path(avkon, open_read_binary)) {
            ro_file_stream stream(*found);
            loader::rsc_file resources(stream);
            if (resources.confirm_signature()) {
                const std::vector<std::uint8_t> data = resources.read(params->softkeys_resource_id);
                read = epoc::read_softkey_buttons(data.data(), data.size(), buttons[0], buttons[1]);
            }
        }
    }
    if (!read) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // Text and id have to move together. With an empty first text and a second button "OK" of id
    // 6, the swap shows "OK" first, and answer 0 completes the request with 6.
    if (buttons[0].text.empty()) {
        std::swap(buttons[0], buttons[1]);
    }
    if (buttons[0].text.empty()) {
        ctx->complete(epoc::error_not_supported);
        return;
    }
    // An earlier record of this session can be overwritten here: had it still been pending, the
    // claim above would have failed.
    message_query_request = record;
    message_query_thread = ctx->msg->sender->unique_id();
    const std::weak_ptr<epoc::notify_info> weak = record;
    const std::uint64_t thread_id = message_query_thread;
    const std::int32_t first_id = buttons[0].command_id;
    const std::int32_t second_id = buttons[1].command_id;
    const deliver_function deliver = [kern, weak, thread_id, first_id, second_id](std::int32_t answer) {
        const std::shared_ptr<epoc::notify_info> pending = weak.lock();
        if (!pending || pending->empty() || !live_requester(kern, *pending, thread_id)) {
            return;
        }
        // Answer 0 gives first_id, 1 gives second_id, and another value, such as -1, counts as
        // cancelled.
        pending->complete(answer == 0 ? first_id : answer == 1 ? second_id : epoc::error_cancel);
    };
    // Kept in the session as well as in the callback, because cancel_message_query has to close
    // the same gate again.
    message_query_gate = std::make_shared<answer_gate>();
    const std::u16string question = params->second_text + u'\n' + params->first_text;
    message_query_closer = call_hook(*message_query_gate, deliver, [&] {
        return drivers::ui::show_yes_no_dialog(question, buttons[0].text, buttons[1].text,
            make_answer_callback(kern, message_query_gate, weak, deliver));
    });
    // No closer means no dialog to wait for, so the request is ended now rather than left pending.
    if (!message_query_closer) {
        record->complete(epoc::error_not_ready);
    }
}

void notifier_client_session::cancel_message_query() {
    if (message_query_request && !message_query_request->empty()) {
        if (message_query_closer) {
            // A dialog that answers as it closes must not take the kernel lock held here: the
            // gate keeps that answer, and the query ends as cancelled all the same.
            {
                const std::lock_guard held(message_query_gate->lock);
                message_query_gate->in_call = true;
            }
            // Called with the gate's lock free, because the callback takes that lock to leave its
            // answer.
            message_query_closer();
            const std::lock_guard held(message_query_gate->lock);
            message_query_gate->in_call = false;
            message_query_gate->kept.reset();
        }
        kernel_system *kern = server->get_kernel();
        // A requester that has stopped or gone gets no completion; its request is just dropped.
        if (live_requester(kern, *message_query_request, message_query_thread)) {
            message_query_request->complete(epoc::error_cancel);
        }
    }
    // Expires the weak pointers in the callback and in the server, so a late answer is ignored and
    // another session can claim a query.
    message_query_request.reset();
    message_query_closer = nullptr;
    message_query_gate.reset();
}

} // namespace ulmaro::service
