#pragma once

// The one place that builds interpreter cores, for make_cpu_core and for the
// recompiler's interpreter fallback.

#include <memory>

#include "cpu/arm_interface.h"
#include "cpu/exclusive_monitor.h"

namespace ulmaro::arm {

std::unique_ptr<core> make_dyncom_core(exclusive_monitor *monitor, int page_bits);
std::unique_ptr<core> make_soravel_core(exclusive_monitor *monitor);

}  // namespace ulmaro::arm
