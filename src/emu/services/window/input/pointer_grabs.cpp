/*
 * Resolves a pointer event to the window holding that pointer, with a button-1 press or release
 * ending the grab.
 */
#include "services/window/input/pointer_grabs.h"

namespace ulmaro::epoc {

window *pointer_grab_table::take(const event &evt) {
    const auto found = grabs.find(evt.pointer_evt.pointer_number);
    if (found == grabs.end()) {
        return nullptr;
    }
    // Read before the switch, because the release case erases the entry it comes from.
    window *holder = found->second;
    switch (evt.pointer_evt.evtype) {
    case pointer_button1_down:
        grabs.erase(found);
        return nullptr;
    case pointer_button1_up:
        grabs.erase(found);
        return holder;
    default:
        return holder;
    }
}

void pointer_grab_table::release_all_of(window *canvas) {
    std::erase_if(grabs, [canvas](const auto &entry) { return entry.second == canvas; });
}

}  // namespace ulmaro::epoc
