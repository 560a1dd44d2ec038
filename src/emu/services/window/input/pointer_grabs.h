#pragma once

// Which window holds each pointer: pointer delivery grabs a pointer for the client window
// pressed with button 1 until the button comes up, and a canvas drops its grabs when torn
// down. Used under the kernel lock; it owns no window.

#include <cstdint>
#include <map>

#include "services/window/client/event.h"

namespace ulmaro::kernel {
class state_archive;
}

namespace ulmaro::epoc {

class window;

class pointer_grab_table {
public:
    void grab(std::uint8_t pointer_number, window *canvas) { grabs[pointer_number] = canvas; }
    // The grabbing window of the event's pointer, or null: a button-1 press drops the grab
    // (the press finds its window by position), a button-1 release ends it and answers the
    // window, anything else answers it and keeps it.
    window *take(const event &evt);
    void release_all_of(window *canvas);
    bool empty() const { return grabs.empty(); }
    // The table as one value (snapshot.cpp).
    void do_state(kernel::state_archive &archive);

private:
    std::map<std::uint8_t, window *> grabs;
};

}  // namespace ulmaro::epoc
