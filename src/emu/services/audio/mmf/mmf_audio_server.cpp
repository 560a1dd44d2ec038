/*
 * Gives a client a ready connection to the MMF dev server. The first connect probes the guest
 * proxy library to learn how function numbers are counted; a connect then makes a session, whose
 * constructor opens and connects a kernel session to the dev server. fetch hands that kernel
 * session out as a handle, and from then on the proxy session no longer owns it.
 */
#include "services/audio/mmf/mmf_audio_server.h"

#include "common/log.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "kernel/session.h"
#include "services/framework/held_request.h"

namespace ulmaro::service {

namespace {

// The client version word the proxy announces to the MMF dev server.
constexpr std::uint32_t proxy_client_version = 0x00030201;
constexpr std::int32_t proxy_async_slots = 4;

}  // namespace

mmf_audio_server::mmf_audio_server(kernel_system *kern, system *sys, server *mmf_dev)
    : typical_server(kern, sys, mmf_audio_server_name)
    , dev_server(mmf_dev) {}

mmf_audio_server::~mmf_audio_server() {
    // Sessions go while this object is still whole, because their destructors reach the kernel
    // through audio_server(), a cast to this class.
    clear_sessions();
}

void mmf_audio_server::connect(ipc_context &ctx) {
    if (!(flags & flag_probed)) {
        hle::lib_manager *libs = kern->get_lib_manager();
        kernel::codeseg *seg = libs ? libs->load(common::guest_path(mmf_audio_proxy_library)) : nullptr;
        // A library that does not load leaves the flag clear, and flag_probed keeps it from being
        // tried again.
        if (seg && seg->get_export_count() > 2) {
            flags |= flag_unshifted;
        }
        flags |= flag_probed;
    }
    // The connect completes and lets its message go first: making the session sends a connect of
    // its own on the client thread's synchronous message, which must be free by then.
    const std::uint64_t key = ctx.msg->session->unique_id();
    const std::optional<epoc::version> version = get_client_version(ctx);
    held_request(ctx).complete(0);
    if (version && !find_session(key)) {
        add_session(key, std::make_unique<mmf_audio_server_session>(this, key, *version));
    }
}

mmf_audio_server_session::mmf_audio_server_session(typical_server *svr, std::uint64_t session_id,
    epoc::version client_version)
    : typical_session(svr, session_id, client_version) {
    mmf_audio_server *owner = audio_server();
    service::server *target = owner->get_dev_server();
    if (!target) {
        LOG_ERROR(service_mmfaudio, "The MMF audio server has no MMF dev server to connect to");
        return;
    }
    kernel_system *kern = owner->get_kernel_system();
    std::int32_t error = 0;
    dev = make_session(*kern, target, proxy_async_slots, error);
    if (!dev) {
        LOG_ERROR(service_mmfaudio, "No session to the MMF dev server: {}", error);
        return;
    }
    kernel::ipc_arg args;
    args.args[0] = proxy_client_version;
    if (dev->send_receive_sync(connect_function, args, 0) != 0) {
        LOG_ERROR(service_mmfaudio, "The connect to the MMF dev server could not be sent");
        return;
    }
    target->process_accepted_msg();
}

mmf_audio_server_session::~mmf_audio_server_session() {
    // After a successful function 1 dev is null, so a session in the client's hands is not
    // destroyed here.
    if (dev) {
        audio_server()->get_kernel_system()->destroy(dev);
    }
}

mmf_audio_server *mmf_audio_server_session::audio_server() const {
    return static_cast<mmf_audio_server *>(server);
}

void mmf_audio_server_session::fetch(ipc_context *ctx) {
    std::int32_t function = ctx->msg->function;
    // Without the flag the client's numbers are one lower than the cases below: its 0 becomes 1
    // and asks for the handle.
    if (!(audio_server()->get_flags() & mmf_audio_server::flag_unshifted)) {
        function++;
        ctx->msg->function = function;
    }
    switch (function) {
    case 0:
        ctx->complete(0);
        break;
    case 1: {
        // Once handed out the session is the client's: a second request has nothing to give.
        if (!dev) {
            ctx->complete(-8);
            break;
        }
        kernel_system *kern = audio_server()->get_kernel_system();
        const std::uint32_t handle = kern->add_handle_for_thread(ctx->msg->sender, dev, kernel::owner_process);
        // On failure dev stays with this session, so the client can ask again.
        if (handle == kernel::invalid_handle) {
            ctx->complete(epoc::error_not_found);
            break;
        }
        dev = nullptr;
        ctx->complete(static_cast<std::int32_t>(handle));
        break;
    }
    default:
        LOG_ERROR(service_mmfaudio, "Unimplemented MMF audio server session opcode {}", function);
        ctx->complete(-5);
        break;
    }
}

}  // namespace ulmaro::service
