/*
 * Builds a fixed-size record in memory and publishes it as a whole whenever one of its values is
 * set. Construction fills in the defaults, overlays the values of the power properties that exist,
 * registers callbacks on them and then publishes. Later changes of those properties arrive through
 * the callbacks and take the same path as direct calls to the setters. The window server flag is
 * kept apart from the record and goes straight to the window server.
 */
#include "services/ui/cap/akncap_state_publisher.h"

#include <cstring>

#include "kernel/kernel.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/window/display_mode.h"
#include "services/window/window_server.h"

namespace ulmaro::service {

akncap_state_publisher::akncap_state_publisher(kernel_system &kern) {
    create_property(kern);
    flags = 0;
}

akncap_state_publisher::~akncap_state_publisher() {
    // The callbacks were registered with this object as their key, so the same pointer removes
    // them; a property not found at creation is null and skipped.
    for (property *power : {power_level_property, power_flag_property}) {
        if (power) {
            power->remove_data_change_callbacks(this);
        }
    }
}

std::int32_t akncap_state_publisher::word(std::size_t offset) const {
    std::int32_t value = 0;
    // The copy avoids reading an integer through a byte array, which need not be aligned for one.
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

void akncap_state_publisher::set_word(std::size_t offset, std::int32_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

// Changes only the memory copy; readers of the property see the defaults after the next publish.
void akncap_state_publisher::reset_record() {
    bytes.fill(0);
    set_word(offset_power_level, 7);
    set_word(offset_second_level, 7);
    set_word(offset_value20, 4);
}

void akncap_state_publisher::create_property(kernel_system &kern) {
    reset_record();
    published = kern.properties().create(static_cast<std::int32_t>(akncap_state_category),
        static_cast<std::int32_t>(akncap_state_key));
    published->define(property_bin, akncap_state_size);

    // Without this property the level keeps its default of 7, and one created later is not
    // followed, as the lookup happens only here.
    power_level_property = kern.properties().find(power_property_category, power_level_key);
    if (power_level_property) {
        set_word(offset_power_level, power_level_property->get_int());
        power_level_property->add_data_change_callback(this, [](void *self, property *changed) {
            static_cast<akncap_state_publisher *>(self)->set_power_level(changed->get_int());
        });
    }
    power_flag_property = kern.properties().find(power_property_category, power_flag_key);
    if (power_flag_property) {
        set_word(offset_power_flag, power_flag_property->get_int());
        power_flag_property->add_data_change_callback(this, [](void *self, property *changed) {
            static_cast<akncap_state_publisher *>(self)->set_power_flag(changed->get_int() != 0);
        });
    }
    publish();
}

void akncap_state_publisher::publish() {
    published->set(bytes.data(), akncap_state_size);
}

bool akncap_state_publisher::set_power_level(std::int32_t level) {
    // As an unsigned number -1 becomes 4294967295, so this one comparison refuses negative levels
    // as well as those above 7.
    if (static_cast<std::uint32_t>(level) > 7) {
        return false;
    }
    set_word(offset_power_level, level);
    publish();
    return true;
}

void akncap_state_publisher::set_power_flag(bool on) {
    set_word(offset_power_flag, on ? 1 : 0);
    publish();
}

bool akncap_state_publisher::set_second_level(std::int32_t level) {
    if (static_cast<std::uint32_t>(level) > 7) {
        return false;
    }
    set_word(offset_second_level, level);
    publish();
    return true;
}

void akncap_state_publisher::set_offset20_value(std::int32_t value) {
    set_word(offset_value20, value);
    publish();
}

// Call this before set_wserv_flag, which copies the flag only into a window server already found.
void akncap_state_publisher::attach_window_server(kernel_system &kern) {
    wserv = dynamic_cast<window_server *>(find_server_by_name(kern, epoc::get_window_server_name(kern.get_epoc_version())));
}

void akncap_state_publisher::set_wserv_flag(bool on) {
    if (on) {
        flags |= 1;
    } else {
        flags &= ~1u;
    }
    if (wserv) {
        wserv->ui_server_flag = on ? 1 : 0;
    }
}

} // namespace ulmaro::service
