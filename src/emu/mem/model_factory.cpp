/*
 * Turns a model number into the concrete control, chunk or process of that memory model, returned
 * through its base class and owned by the caller. The chunk and process factories take the control
 * as a base pointer, so the compiler does not catch a model number that differs from the one the
 * control was made with.
 */
#include "mem/model_factory.h"

#include "mem/model/flexible/control_flexible.h"
#include "mem/model/flexible/flexible_mem_model_chunk.h"
#include "mem/model/flexible/flexible_mem_model_process.h"
#include "mem/model/multiple/control_multiple.h"
#include "mem/model/multiple/multiple_mem_model_chunk.h"
#include "mem/model/multiple/multiple_mem_model_process.h"

namespace ulmaro::mem {

std::unique_ptr<control_base> make_memory_control(exclusive_monitor_port *monitor, page_table_allocator *page_tables,
                                                  const memory_options *conf, std::uint64_t page_bits,
                                                  bool eka1_layout, int model) {
    switch (model) {
    case memory_model_multiple:
        return std::make_unique<control_multiple>(monitor, page_tables, conf, page_bits, eka1_layout);
    case memory_model_flexible:
        return std::make_unique<flexible::control_flexible>(monitor, page_tables, conf, page_bits, eka1_layout);
    // A model taken from memory_model_of() never lands here; a number from elsewhere, such as 0,
    // does, and its caller must test for null before use.
    default:
        return nullptr;
    }
}

std::unique_ptr<mem_model_chunk> make_memory_chunk(control_base *control, std::uint32_t owner_id, int model) {
    switch (model) {
    case memory_model_multiple:
        return std::make_unique<multiple_mem_model_chunk>(control, owner_id);
    case memory_model_flexible:
        return std::make_unique<flexible::flexible_mem_model_chunk>(control, owner_id);
    default:
        return nullptr;
    }
}

std::unique_ptr<mem_model_process> make_memory_process(control_base *control, int model) {
    switch (model) {
    case memory_model_multiple:
        return std::make_unique<multiple_mem_model_process>(control);
    case memory_model_flexible:
        return std::make_unique<flexible::flexible_mem_model_process>(control);
    default:
        return nullptr;
    }
}

}  // namespace ulmaro::mem
