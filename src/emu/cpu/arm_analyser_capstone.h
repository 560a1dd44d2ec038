#pragma once

// The instruction analyser over Capstone, with one ARM and one Thumb handle.

#include <capstone/capstone.h>

#include "cpu/arm_analyser.h"

namespace ulmaro::arm {

// Each record keeps its own copy of what it reports, so a caller may hold
// several records at once.
class arm_instruction_capstone final : public arm_instruction_base {
public:
    std::string mnemonic() const override { return mnemonic_text; }
    std::vector<int> registers_read() const override { return read_registers; }
    std::vector<int> registers_written() const override { return written_registers; }

    std::string mnemonic_text;
    std::vector<int> read_registers;
    std::vector<int> written_registers;
};

class arm_analyser_capstone final : public arm_analyser {
public:
    explicit arm_analyser_capstone(code_reader reader);
    ~arm_analyser_capstone() override;
    arm_analyser_capstone(const arm_analyser_capstone &) = delete;
    arm_analyser_capstone &operator=(const arm_analyser_capstone &) = delete;

    std::shared_ptr<arm_instruction_base> next_instruction(std::uint32_t address) override;

private:
    csh arm_handle = 0;
    csh thumb_handle = 0;
    bool arm_ready = false;
    bool thumb_ready = false;
};

// Register number of a Capstone ARM register in analysed records.
int capstone_register_number(int reg);

}  // namespace ulmaro::arm
