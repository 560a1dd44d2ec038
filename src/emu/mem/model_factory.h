#pragma once

// Factories of the memory models: 1 multiple, 2 flexible; any other model gives null.

#include <cstdint>
#include <memory>

#include "common/epocver.h"
#include "mem/control_base.h"
#include "mem/mem_model_chunk.h"
#include "mem/mem_model_process.h"

namespace ulmaro::mem {

inline constexpr int memory_model_multiple = 1;
inline constexpr int memory_model_flexible = 2;

// The memory model of an OS version: flexible from epoc95 on, multiple before.
inline int memory_model_of(epocver version) {
    return version >= epoc95 ? memory_model_flexible : memory_model_multiple;
}
// The first kernel generation, epoc81a and before, uses the EKA1 address layout.
inline bool uses_eka1_layout(epocver version) {
    return version <= epoc81a;
}

std::unique_ptr<control_base> make_memory_control(exclusive_monitor_port *monitor, page_table_allocator *page_tables,
                                                  const memory_options *conf, std::uint64_t page_bits,
                                                  bool eka1_layout, int model);
std::unique_ptr<mem_model_chunk> make_memory_chunk(control_base *control, std::uint32_t owner_id, int model);
std::unique_ptr<mem_model_process> make_memory_process(control_base *control, int model);

}  // namespace ulmaro::mem
