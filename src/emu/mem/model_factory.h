#pragma once

// Factories of the memory models: 1 multiple, 2 flexible; any other model gives null.

#include <cstdint>
#include <memory>

#include "mem/control_base.h"
#include "mem/mem_model_chunk.h"
#include "mem/mem_model_process.h"

namespace ulmaro::mem {

inline constexpr int memory_model_multiple = 1;
inline constexpr int memory_model_flexible = 2;

std::unique_ptr<control_base> make_memory_control(exclusive_monitor_port *monitor, page_table_allocator *page_tables,
                                                  const memory_options *conf, std::uint64_t page_bits,
                                                  bool eka1_layout, int model);
std::unique_ptr<mem_model_chunk> make_memory_chunk(control_base *control, std::uint32_t owner_id, int model);
std::unique_ptr<mem_model_process> make_memory_process(control_base *control, int model);

}  // namespace ulmaro::mem
