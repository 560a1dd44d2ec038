#pragma once

// A window server bitmap: a guest bitmap a client hands to the window server, so that its
// graphics contexts can draw it by this object's handle. It holds one reference to the font
// and bitmap server's bitmap when the guest's handle named one, else the guest address of the
// guest's own record, which drawing reads through guest memory each time.

#include <cstdint>

#include "services/window/client/window_client_obj.h"

namespace ulmaro::kernel {
class state_archive;
}

namespace ulmaro::epoc {

class ref_count_object;

class wsbitmap : public window_client_obj {
public:
    // Retains the server bitmap when there is one; otherwise the record is the guest's.
    wsbitmap(window_server_client *client, std::uint32_t record_address, ref_count_object *bitmap);
    // Releases the server bitmap it holds.
    ~wsbitmap() override;

    // True only after free (opcode 0), which destroys the object; other opcodes are logged
    // and refused with not-supported.
    bool execute_command(service::ipc_context &ctx, ws_cmd &cmd) override;
    // The record's address, then the server bitmap, as the pointer value it had.
    void do_state(kernel::state_archive &state) override;

    bool holds_fbs_bitmap() const { return fbsbitmap != nullptr; }
    // The newest replacement of the held server bitmap, which from then on is the one held
    // (the reference moves to it); null when the object holds none.
    ref_count_object *get_current_bitmap();

    // The guest address of the guest's record; 0 when the object holds a server bitmap.
    std::uint32_t record_address;
    ref_count_object *fbsbitmap;
};

}  // namespace ulmaro::epoc
