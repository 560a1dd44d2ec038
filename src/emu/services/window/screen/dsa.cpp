#include "services/window/screen/dsa.h"

#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/msg_queue.h"
#include "kernel/process.h"
#include "kernel/svc/thread_calls.h"
#include "kernel/thread.h"
#include "services/framework/chunk_allocator.h"
#include "services/framework/ipc_context.h"
#include "services/window/client/guest_region.h"
#include "services/window/client/window_server_client.h"
#include "services/window/screen/screen.h"
#include "services/window/window_server.h"

namespace ulmaro::epoc {

namespace {

constexpr std::uint32_t queue_message_size = 4;
constexpr std::uint32_t queue_slots = 10;

constexpr std::uint32_t sync_thread_stack_size = 4096;
constexpr std::uint32_t sync_thread_max_heap = 4096;
constexpr std::uint32_t sync_block_size = 8;

// Clients up to this build, on systems up to 9.3, get a sync thread.
constexpr std::uint32_t last_sync_thread_build = 151;
// From this build on (on 8.1a and later) a client speaks the newer numbering.
constexpr std::uint32_t first_newer_numbering_build = 140;

// What a get-region reply says when the guest need not wait on the sync thread.
constexpr std::int32_t region_reply_no_sync = 0x7FFFFFFF;

constexpr std::uint32_t guest_rect_size = sizeof(guest_rect);

// Raw opcodes of the older numbering, by the command they name.
constexpr std::array<dsa_opcode, 6> older_opcodes = {
    dsa_opcode::free,
    dsa_opcode::sync_thread_info,
    dsa_opcode::request_access,
    dsa_opcode::unknown,
    dsa_opcode::get_region,
    dsa_opcode::cancel,
};

}  // namespace

dsa_opcode dsa_opcode_of(std::uint16_t raw, bool older_numbering) {
    if (older_numbering) {
        return raw < older_opcodes.size() ? older_opcodes[raw] : dsa_opcode::unknown;
    }
    switch (raw) {
    case 0:
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        return static_cast<dsa_opcode>(raw);
    default:
        return dsa_opcode::unknown;
    }
}

dsa::dsa(window_server_client *client)
    : window_client_obj(client, nullptr) {
    kernel_system *kern = client->get_server()->get_kernel();
    // The server holds one open on each object for as long as the access lives; the guest's
    // handles hold their own.
    abort_queue = kern->create<kernel::msg_queue>("DsaAbortQueue", queue_message_size, queue_slots);
    abort_queue->add_ref();
    complete_queue = kern->create<kernel::msg_queue>("DsaCompleteQueue", queue_message_size, queue_slots);
    complete_queue->add_ref();
    if (client_build() <= last_sync_thread_build && kern->get_epoc_version() <= epoc93fp1) {
        create_sync_thread();
    }
}

dsa::~dsa() {
    cancel(true);
    kernel_system *kern = client->get_server()->get_kernel();
    if (sync_thread) {
        if (!kern->is_shutting_down()) {
            sync_thread->kill(kernel::entity_exit_type::kill, u"Kill", 0);
        }
        if (chunk_allocator *allocator = client->get_server()->get_global_allocator()) {
            allocator->free(allocator->to_host_pointer(sync_status_address, nullptr));
        }
        sync_status_address = 0;
        sync_thread->release_ref();
        sync_thread = nullptr;
    }
    abort_queue->release_ref();
    complete_queue->release_ref();
}

void dsa::create_sync_thread() {
    window_server *server = client->get_server();
    kernel_system *kern = server->get_kernel();
    kernel::thread *client_thread = client->get_client_thread();
    kernel::process *pr = client_thread ? client_thread->owning_process() : nullptr;
    if (!pr) {
        LOG_ERROR(service_window, "The client of direct screen access {} has no process; no sync thread", id);
        return;
    }
    chunk_allocator *allocator = server->get_global_allocator();
    auto *block = allocator ? static_cast<std::uint8_t *>(allocator->allocate(sync_block_size)) : nullptr;
    if (!block) {
        LOG_ERROR(service_window, "No memory for the sync status of direct screen access {}; no sync thread", id);
        return;
    }
    const request_status status{status_pending, kern->get_epoc_version() > epoc81a ? request_flag_pending : 0};
    std::memcpy(block, &status, sizeof(status));
    const std::uint32_t address = allocator->to_guest_address(block, nullptr);
    kernel::thread *made = make_user_thread(kern, pr, fmt::format("DSA sync thread {}", id),
        server->get_user_call_stub_address(), sync_thread_stack_size, 0, sync_thread_max_heap, address, 0);
    if (!made) {
        LOG_ERROR(service_window, "The sync thread of direct screen access {} could not be made", id);
        allocator->free(block);
        return;
    }
    made->add_ref();
    sync_thread = made;
    sync_status_address = address;
    sync_thread->resume();
}

std::uint32_t dsa::client_build() const {
    return client->get_version() >> 16;
}

bool dsa::older_numbering() const {
    return client_build() < first_newer_numbering_build ||
        client->get_server()->get_kernel()->get_epoc_version() <= epoc80;
}

void dsa::suspend_sync_thread() {
    if (sync_thread && sync_thread->current_state() != kernel::thread_state::stopped) {
        sync_thread->suspend();
    }
}

void dsa::resume_sync_thread() {
    if (sync_thread && sync_thread->current_state() != kernel::thread_state::stopped) {
        sync_thread->resume();
    }
}

bool dsa::execute_command(service::ipc_context &ctx, ws_cmd &cmd) {
    const bool older = older_numbering();
    switch (dsa_opcode_of(cmd.opcode, older)) {
    case dsa_opcode::free:
        ctx.complete(0);
        client->delete_object(cmd.obj_handle);
        return true;
    case dsa_opcode::request_access:
        request_access(ctx, cmd);
        return false;
    case dsa_opcode::get_region:
        get_region(ctx, cmd);
        return false;
    case dsa_opcode::cancel:
        cancel(older);
        ctx.complete(0);
        return false;
    case dsa_opcode::abort_queue_handle:
        send_queue_handle(ctx, abort_queue);
        return false;
    case dsa_opcode::complete_queue_handle:
        send_queue_handle(ctx, complete_queue);
        return false;
    case dsa_opcode::sync_thread_info:
        get_sync_thread(ctx);
        return false;
    case dsa_opcode::unknown:
        break;
    }
    // Answered, so that the guest waiting on the command buffer is not left hanging.
    LOG_WARN(service_window, "Unimplemented DSA opcode {}", cmd.opcode);
    ctx.complete(error_not_supported);
    return false;
}

void dsa::do_state(kernel::state_archive &archive) {
    archive.raw(scr);
    archive.raw(husband);
    archive.raw(abort_queue);
    archive.raw(complete_queue);
    archive.raw(sync_thread);
    archive.raw(sync_status_address);
    archive.raw(pending);
    archive.value(region);
    archive.raw(state);
}

void dsa::request_access(service::ipc_context &ctx, ws_cmd &cmd) {
    if (state == dsa_state::requested || state == dsa_state::active) {
        LOG_ERROR(service_window, "Requesting access on a DSA in progress");
        ctx.complete(ws_error_bad_argument);
        return;
    }
    if (state == dsa_state::aborted) {
        state = dsa_state::idle;
        resume_sync_thread();
    }
    std::uint32_t window_handle = 0;
    if (sync_thread && cmd.payload_size == 8) {
        const std::uint32_t status_address = *cmd.field<std::uint32_t>(0);
        window_handle = *cmd.field<std::uint32_t>(4);
        if (older_numbering()) {
            pending.drop_held();
            pending = notify_info(status_address, ctx.msg->sender);
            pending.hold();
        }
    } else {
        const std::optional<std::uint32_t> handle = cmd.required<std::uint32_t>(ctx, 0);
        if (!handle) {
            return;
        }
        window_handle = *handle;
    }
    auto *canvas = dynamic_cast<canvas_base *>(client->get_object(window_handle));
    if (!canvas) {
        LOG_ERROR(service_window, "Invalid window handle given 0x{:X}", window_handle);
        // A refused request was never made: its status must not be completed later.
        pending.drop_held();
        ctx.complete(ws_error_bad_argument);
        return;
    }
    husband = canvas;
    state = dsa_state::requested;
    if (canvas->is_dsa_active()) {
        LOG_WARN(service_window, "Husband window is currently active in a DSA, adding reference");
    }
    canvas->add_dsa_active(this);
    if (canvas->scr) {
        canvas->scr->begin_direct_screen_access();
    }
    region = canvas->visible_region;
    ctx.complete(static_cast<std::int32_t>(region.rects.size()));
}

void dsa::get_region(service::ipc_context &ctx, ws_cmd &cmd) {
    if (state == dsa_state::requested) {
        const std::optional<std::int32_t> count = cmd.required<std::int32_t>(ctx, 0);
        if (!count) {
            return;
        }
        const auto have = static_cast<std::int32_t>(region.rects.size());
        if (*count != have) {
            ctx.complete(have);
            return;
        }
        const std::uint64_t expected = std::uint64_t{region.rects.size()} * guest_rect_size;
        const std::uint64_t length = ctx.get_argument_data_size(1);
        if (length != expected) {
            LOG_ERROR(service_window, "The length of region rects buffer is contradicting! (expected {}, got {})",
                expected, length);
            ctx.complete(ws_error_bad_argument);
            return;
        }
        if (!ctx.get_descriptor_argument_ptr(1)) {
            ctx.complete(ws_error_bad_argument);
            return;
        }
        std::vector<guest_rect> rects;
        rects.reserve(region.rects.size());
        for (const rect &r : region.rects) {
            rects.push_back(guest_rect::of(r));
        }
        // A descriptor that takes no writes leaves the access waiting, as a bad one does.
        if (!ctx.write_data_to_descriptor_argument(1, rects.data(), static_cast<std::uint32_t>(expected))) {
            LOG_ERROR(service_window, "The region rects could not be written to the client");
            ctx.complete(ws_error_bad_argument);
            return;
        }
    }
    state = dsa_state::active;
    const bool waits_on_sync = sync_thread &&
        (client_build() < first_newer_numbering_build ||
            client->get_server()->get_kernel()->get_epoc_version() == epoc70);
    ctx.complete(waits_on_sync ? 0 : region_reply_no_sync);
}

void dsa::send_queue_handle(service::ipc_context &ctx, kernel::msg_queue *queue) {
    const std::uint32_t handle = ctx.kern->add_handle_for_thread(ctx.msg->sender, queue, kernel::owner_process);
    ctx.complete(handle == kernel::invalid_handle ? error_not_found : static_cast<std::int32_t>(handle));
}

void dsa::get_sync_thread(service::ipc_context &ctx) {
    if (!sync_thread) {
        // No thread to name: a newer client that asks all the same learns there is none.
        ctx.complete(error_not_found);
        return;
    }
    const dsa_sync_thread_info info{static_cast<std::uint32_t>(sync_thread->unique_id()), sync_status_address};
    ctx.answer(1, info);
    ctx.complete(0);
}

void dsa::cancel(bool complete_pending) {
    state = dsa_state::aborted;
    if (husband) {
        if (husband->scr) {
            husband->scr->end_direct_screen_access();
        }
        husband->remove_dsa_active(this);
        husband = nullptr;
    }
    suspend_sync_thread();
    if (complete_pending) {
        pending.complete_held(error_cancel);
    } else {
        pending.drop_held();
    }
}

void dsa::on_window_destroyed(canvas_base *canvas) {
    if (canvas == husband) {
        cancel(true);
    }
}

void dsa::update_region(const common::region &new_region) {
    const bool changed = !new_region.equals(region);
    region = new_region;
    if (state == dsa_state::active && changed) {
        abort(dsa_abort_region_changed);
    }
}

void dsa::abort(std::int32_t reason) {
    if (state == dsa_state::aborted) {
        return;
    }
    if (!abort_queue->send(&reason, sizeof(reason))) {
        LOG_ERROR(service_window, "Unable to send abort message code {} to client", reason);
    }
    cancel(true);
}

}  // namespace ulmaro::epoc
