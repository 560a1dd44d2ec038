/*
 * Ties a client's bitmap object at construction to one of two sources, a counted server bitmap or
 * a guest record address, not both. The reference taken in the constructor is moved by
 * get_current_bitmap to a newer bitmap when the server names one, and the destructor gives back
 * whichever is held by then.
 */
#include "services/window/bitmap/wsbitmap.h"

#include "kernel/error_codes.h"

#include "common/log.h"
#include "kernel/kernel_obj.h"
#include "services/framework/ipc_context.h"
#include "services/window/client/window_server_client.h"
#include "services/window/fbs_link.h"
#include "services/window/window_server.h"
#include "utils/ref_count_object.h"

namespace ulmaro::epoc {

wsbitmap::wsbitmap(window_server_client *client, std::uint32_t record_address, ref_count_object *bitmap)
    : window_client_obj(client, nullptr)
    , record_address(bitmap ? 0 : record_address)
    , fbsbitmap(bitmap) {
    if (fbsbitmap) {
        fbsbitmap->retain();
    }
}

wsbitmap::~wsbitmap() {
    if (fbsbitmap) {
        fbsbitmap->release();
    }
}

bool wsbitmap::execute_command(service::ipc_context &ctx, ws_cmd &cmd) {
    if (cmd.opcode == 0) {
        ctx.complete(0);
        // The reply goes first because this call destroys the object; nothing after it may use a
        // member.
        client->delete_object(cmd.obj_handle);
        return true;
    }
    // Answered, so that a buffer holding only this command does not leave the guest waiting.
    LOG_ERROR(service_window, "Unimplemented wsbitmap opcode {}", cmd.opcode);
    ctx.complete(error_not_supported);
    return false;
}

ref_count_object *wsbitmap::get_current_bitmap() {
    if (!fbsbitmap) {
        return nullptr;
    }
    fbs_object_lookup *fbs = client ? client->get_server()->get_fbs_server() : nullptr;
    ref_count_object *newest = fbs ? fbs->final_clean(fbsbitmap) : fbsbitmap;
    // A null answer, or the same bitmap, leaves the held reference as it is.
    if (newest && newest != fbsbitmap) {
        // Retained first, so the replacement never goes while the old one is let go.
        newest->retain();
        fbsbitmap->release();
        fbsbitmap = newest;
    }
    return fbsbitmap;
}

void wsbitmap::do_state(kernel::state_archive &archive) {
    archive.raw(record_address);
    archive.raw(fbsbitmap);
}

}  // namespace ulmaro::epoc
