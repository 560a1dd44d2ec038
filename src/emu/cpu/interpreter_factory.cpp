/*
 * Builds a dyncom core and hands it back as a `core`, widening the page-bit count.
 */
#include "cpu/interpreter_factory.h"

#include "cpu/dyncom/dyncom_core.h"

namespace ulmaro::arm {

std::unique_ptr<core> make_dyncom_core(exclusive_monitor *monitor, int page_bits) {
    return std::make_unique<dyncom_core>(monitor, static_cast<std::uint64_t>(page_bits));
}

}  // namespace ulmaro::arm
