/*
 * Keeps one record per window group and turns it into a screen mode switch. Records come in
 * through set_params, which applies them at once to the groups in focus; attach registers a focus
 * callback that applies them again whenever a screen's focus target changes. A second callback per
 * screen follows mode changes and publishes the matching hardware state number. The callbacks hold
 * a raw pointer to the store, so detach has to run before the store goes.
 */
#include "services/ui/cap/akncap_app_params_store.h"

#include "kernel/kernel.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/window/display_mode.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/window_group.h"
#include "services/window/window_server.h"

namespace ulmaro::service {

akncap_app_params_store::~akncap_app_params_store() {
    detach();
}

// Removal goes through the stored screen pointers, so the screens must still exist at this point.
// Clearing both lists makes a second call, such as the destructor's after an explicit detach, do
// nothing.
void akncap_app_params_store::detach() {
    for (const auto &[scr, id] : focus_callbacks) {
        scr->remove_focus_change_callback(id);
    }
    for (const auto &[scr, id] : mode_callbacks) {
        scr->remove_screen_mode_change_callback(id);
    }
    focus_callbacks.clear();
    mode_callbacks.clear();
}

// The pointer leads into a vector, so a later call that adds a record can invalidate it; use it
// before adding again. Records are only appended, which keeps the positions in params_index valid.
akncap_app_params *akncap_app_params_store::find(std::int32_t window_group_id, bool add) {
    const auto found = params_index.find(window_group_id);
    if (found != params_index.end()) {
        return &params[found->second];
    }
    if (!add || params.size() >= max_records) {
        return nullptr;
    }
    // The size before the append is the new record's position: 0 for the first one.
    params_index.emplace(window_group_id, params.size());
    params.push_back({});
    params.back().window_group_id = window_group_id;
    return &params.back();
}

// The low bits of app_flags are moved to the record's own layout: bits 0, 1, 2 and 3 become 0x01,
// 0x08, 0x10 and 0x20, and bit_set (0x04) is added. For example, app_flags 13 (bits 0, 2 and 3)
// gives flags 0x35. Each bit is written on or off, so nothing of an earlier registration remains.
bool akncap_app_params_store::set_params(std::int32_t window_group_id, std::uint32_t app_flags,
    std::int32_t status_pane_layout, std::int32_t status_pane_flags, std::int32_t screen_mode) {
    using bits = akncap_app_params;
    akncap_app_params *record = find(window_group_id, true);
    if (!record) {
        return false;
    }
    const std::uint8_t low = static_cast<std::uint8_t>(app_flags);
    record->set(bits::bit_app_flag0, low & 1);
    record->set(bits::bit_app_flag1, low & 2);
    record->status_pane_layout = status_pane_layout;
    record->status_pane_flags = status_pane_flags;
    record->set(bits::bit_set, true);
    record->set(bits::bit_orientation_requested, low & 4);
    record->set(bits::bit_landscape, low & 8);
    record->screen_mode = screen_mode;
    if (!wserv) {
        return true;
    }
    // Each focus group is looked up by its own id, so a group without a record is passed over and
    // a screen already in the requested mode is not switched again.
    for (epoc::screen *scr = wserv->get_screens(); scr; scr = scr->next.get()) {
        apply_to_window_group(scr->focus);
    }
    return true;
}

void akncap_app_params_store::apply_to_window_group(epoc::window_group *group) {
    if (!group || !group->scr) {
        return;
    }
    const akncap_app_params *record = find(static_cast<std::int32_t>(group->id), false);
    if (!record) {
        return;
    }
    epoc::screen &scr = *group->scr;
    std::int32_t index = -1;
    if (record->screen_mode >= 0) {
        // The record holds a mode number, while the screen switches by index. With modes numbered
        // 1 and 2 at indexes 0 and 1, a screen_mode of 2 becomes index 1; a number no mode carries
        // is itself tried as the index.
        index = record->screen_mode;
        for (std::int32_t i = 0; i < scr.mode_count(); i++) {
            if (scr.mode_info(i)->mode_number == record->screen_mode) {
                index = i;
                break;
            }
        }
    } else {
        // With neither a mode nor an orientation requested, the screen keeps its current mode.
        if (!record->has(akncap_app_params::bit_orientation_requested)) {
            return;
        }
        const bool landscape = record->has(akncap_app_params::bit_landscape);
        for (std::int32_t i = 0; i < scr.mode_count(); i++) {
            const epoc::screen_mode *mode = scr.mode_info(i);
            // The first mode of the wanted shape wins: 640x360 counts as landscape, 360x640 as
            // portrait, and a square mode matches neither. If none fits, the index stays -1 and
            // nothing is switched.
            if (landscape ? mode->size.y < mode->size.x : mode->size.y > mode->size.x) {
                index = i;
                break;
            }
        }
        if (index < 0) {
            return;
        }
    }
    // A number that names no mode, or the current one, switches nothing.
    if (!scr.mode_info(index) || index == scr.current_mode_index) {
        return;
    }
    scr.set_screen_mode(index);
}

void akncap_app_params_store::update_hardware_state_property(epoc::screen *scr) {
    if (!scr || scr->number != 0 || !hardware_state_property) {
        return;
    }
    const std::int32_t current = scr->current_mode().mode_number;
    // States are matched by mode number, not by index, and the first match counts. When no state
    // matches, the property keeps its last value; when the number is unchanged, it is not written
    // again.
    for (const epoc::hardware_state &state : scr->scr_config.hardware_states) {
        if (state.screen_mode == current) {
            if (state.state_number != hardware_state_property->get_int()) {
                hardware_state_property->set_int(state.state_number);
            }
            return;
        }
    }
}

property *akncap_app_params_store::define_ui_property(kernel_system &kern, std::uint32_t key) {
    const auto category = static_cast<std::int32_t>(ui_property_category);
    property *prop = kern.properties().find(category, static_cast<std::int32_t>(key));
    if (!prop) {
        prop = kern.properties().create(category, static_cast<std::int32_t>(key));
    }
    prop->define(property_int, 0);
    return prop;
}

// Each call appends to the callback lists, so detach must come before another attach, or every
// screen would call the store twice.
bool akncap_app_params_store::attach(kernel_system &kern) {
    key9_property = define_ui_property(kern, ui_key9);
    hardware_state_property = define_ui_property(kern, ui_hardware_state_key);
    if (!key9_property || !hardware_state_property) {
        return false;
    }
    key9_property->set_int(0);
    hardware_state_property->set_int(0);
    wserv = dynamic_cast<window_server *>(find_server_by_name(kern, epoc::get_window_server_name(kern.get_epoc_version())));
    // A missing window server is no failure: the properties are already defined and set to 0, and
    // set_params then only records.
    if (!wserv) {
        return true;
    }
    for (epoc::screen *scr = wserv->get_screens(); scr; scr = scr->next.get()) {
        focus_callbacks.emplace_back(scr,
            scr->add_focus_change_callback(this, [](void *self, epoc::window_group *group, epoc::focus_change_property what) {
                if (what == epoc::focus_change_property::focus_change_target) {
                    static_cast<akncap_app_params_store *>(self)->apply_to_window_group(group);
                }
            }));
        mode_callbacks.emplace_back(scr,
            scr->add_screen_mode_change_callback(this, [](void *self, epoc::screen *changed, std::int32_t) {
                static_cast<akncap_app_params_store *>(self)->update_hardware_state_property(changed);
            }));
        // The callback reports only later changes, so the state of the current mode is published
        // here once.
        update_hardware_state_property(scr);
    }
    return true;
}

} // namespace ulmaro::service
