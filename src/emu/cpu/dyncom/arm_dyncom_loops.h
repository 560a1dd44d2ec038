#pragma once

// Recognition of short Thumb copy, fill and counting loops, and the records
// that run whole iterations of them at once.

#include <cstdint>

#include "cpu/dyncom/arm_dyncom_trans.h"

namespace ulmaro::arm {

enum copy_value_kind : std::uint8_t { value_constant = 0, value_loaded = 1, value_register = 2 };

struct micro_op {
    std::uint8_t opcode;
    std::uint32_t operand;
};

struct copy_store {
    std::int32_t store_offset;
    std::uint8_t store_size;
    std::uint8_t value_kind;
    std::uint8_t value_register;
    std::uint8_t op_count;
    std::uint32_t constant;
    micro_op ops[8];
};

struct register_update {
    std::uint8_t reg;
    std::int32_t increment;
};

struct copy_fill_inst : inst_base {
    std::uint8_t has_source;
    std::uint8_t source_size;
    std::uint8_t source_signed;
    std::uint8_t source_base;
    std::int32_t source_offset;
    std::int32_t source_stride;
    std::uint8_t destination_base;
    std::int32_t destination_offset;
    std::int32_t destination_stride;
    std::uint8_t destination_span;
    std::uint8_t store_count;
    copy_store stores[4];
    std::uint8_t update_count;
    register_update updates[8];
    std::uint8_t counter_register;
    std::uint16_t instructions_per_iteration;
};

struct loop_micro_op {
    std::uint8_t operation;
    std::uint8_t destination_register;
    std::uint8_t first_operand;
    std::uint8_t second_operand;
};

struct loop_stream {
    std::int32_t stream_offset;
    std::uint8_t stream_base;
    std::uint8_t stream_is_store;
};

struct counted_loop_inst : inst_base {
    loop_micro_op micro_ops[40];
    loop_stream streams[8];
    std::uint8_t increments[15];
    std::uint8_t micro_op_count;
    std::uint8_t stream_count;
    std::uint8_t counter_register;
    std::uint8_t limit_register;
    std::uint8_t instructions_per_iteration;
};

// Appends a loop record for the Thumb block at the address when its code has
// one of the two shapes; true when a record was made.
bool recognize_copy_fill_loop(armstate &s, std::uint32_t start);
bool recognize_counted_loop(armstate &s, std::uint32_t start);

// Bulk execution, given the instructions executed so far in the run; both
// leave the registers and the flags as the iterations they performed would
// have, and return the number of guest instructions those iterations were.
std::uint32_t run_copy_fill_loop(armstate &s, const copy_fill_inst &r, std::uint32_t executed);
std::uint32_t run_counted_loop(armstate &s, const counted_loop_inst &r, std::uint32_t executed);

} // namespace ulmaro::arm
