#pragma once

// Structured decoding of one guest ARM or Thumb instruction, for the kernel's
// emulation of unpredictable instructions and for diagnostics.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ulmaro::arm {

// Register numbers in analysed records: R0-R12 are 0-12, SP 13, LR 14, PC 15,
// every other register 16.
inline constexpr int other_register = 16;

struct arm_operand_memory {
    std::int32_t base = other_register;
    std::int32_t index = other_register;
    std::int32_t scale = 0;
    std::int32_t displacement = 0;
    std::int32_t left_shift = 0;
};

struct arm_operand {
    static constexpr std::uint32_t type_register = 1;
    static constexpr std::uint32_t type_immediate = 2;
    static constexpr std::uint32_t type_memory = 3;

    std::uint32_t type = 0;
    std::int32_t reg = 0;        // type_register
    std::int32_t immediate = 0;  // type_immediate
    arm_operand_memory memory;   // type_memory
    std::uint32_t shift_type = 0;
    std::uint32_t shift_value = 0;
};

inline constexpr std::uint32_t group_jump = 0x100;
inline constexpr std::uint32_t group_interrupt = 0x200;
inline constexpr std::uint32_t group_branch_relative = 0x400;

class arm_instruction_base {
public:
    virtual ~arm_instruction_base() = default;

    virtual std::string mnemonic() const = 0;
    virtual std::vector<int> registers_read() const = 0;
    virtual std::vector<int> registers_written() const = 0;

    std::uint32_t id = 0;
    std::vector<arm_operand> operands;
    std::uint32_t group_flags = 0;
    std::uint8_t size = 0;
    std::uint32_t cond = 0;
};

// Returns the little-endian 32-bit word at a guest address (0 when unmapped).
using code_reader = std::function<std::uint32_t(std::uint32_t)>;

class arm_analyser {
public:
    explicit arm_analyser(code_reader reader) : reader(std::move(reader)) {}
    virtual ~arm_analyser() = default;

    // Bit 0 of the address selects Thumb; null when nothing was decoded.
    virtual std::shared_ptr<arm_instruction_base> next_instruction(std::uint32_t /*address*/) { return nullptr; }

protected:
    code_reader reader;
};

inline constexpr int analyser_kind_capstone = 0;

std::unique_ptr<arm_analyser> make_arm_analyser(int kind, code_reader reader);

}  // namespace ulmaro::arm
