/*
 * Fills the light table and publishes it at construction, in the form that the kernel's version
 * calls for.
 */
#include "services/hwrm/light/light_data.h"

#include "common/epocver.h"
#include "kernel/kernel.h"
#include "kernel/property.h"
#include "services/hwrm/resource.h"

namespace ulmaro::epoc {

light_data::light_data(kernel_system &kern)
    : integer_form(kern.get_epoc_version() <= epoc93fp1) {
    for (std::size_t i = 0; i < targets.size(); i++) {
        // Each target is a single bit: index 0 gives 1 and index 30 gives 0x40000000.
        targets[i] = {1u << i, 2};
    }
    status_property = integer_form
        ? make_hwrm_property(kern, hwrm_light_category, hwrm_light_status_key, service::property_int, 0)
        : make_hwrm_property(kern, hwrm_light_category, hwrm_light_status_key, service::property_bin,
              sizeof(targets));
    publish();
}

bool light_data::publish() {
    if (integer_form) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 8; i++) {
            // The mask keeps a status above 15 out of its neighbour's nibble; eight statuses of 2
            // give 0x22222222.
            value |= (targets[i].status & 0xF) << (4 * i);
        }
        return status_property->set_int(static_cast<std::int32_t>(value));
    }
    return status_property->set(reinterpret_cast<const std::uint8_t *>(targets.data()), sizeof(targets));
}

} // namespace ulmaro::epoc
