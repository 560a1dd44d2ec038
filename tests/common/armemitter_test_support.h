/*
 * Supplies what the emitter tests share for checking generated code in two ways, by its words and
 * by its effect when run. A test emits through the emitter of a code_buffer, then either compares
 * words() with expected encodings or passes the bytes to unicorn_machine and reads registers
 * afterwards. A captured_log has to exist before the emitting call, since it keeps messages only
 * while it lives.
 */
#pragma once

// Shared pieces of the emitter tests: a log capture, a code buffer and a small Unicorn
// machine that runs emitted ARM code; llvm-mc, the reference assembler, is support/llvm_mc.h.

#include "common/armemitter/arm_emitter.h"
#include "support/captured_log.h"
#include "support/llvm_mc.h"

#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace armemitter_test {

using namespace ulmaro::common::armgen;

// Keeps the messages of the test's life as "level|message".
struct captured_log : ulmaro::test::captured_log {
    captured_log() : ulmaro::test::captured_log(true) {}
};

// A zeroed code buffer and an emitter over it.
struct code_buffer {
    // Declared before emit because members are initialised in this order and the emitter takes
    // this pointer. Resizing the vector later could leave the emitter pointing at freed memory.
    std::vector<std::uint8_t> bytes;
    armx_emitter emit;
    // The emitter receives no size, so the buffer must be large enough for what the test writes.
    explicit code_buffer(std::size_t size = 4096) : bytes(size, 0), emit(bytes.data()) {}
    // Follows the write pointer, so moving that back with set_write_ptr makes the result smaller.
    std::size_t size_written() const { return static_cast<std::size_t>(emit.code_ptr() - bytes.data()); }
    std::uint32_t word(std::size_t index) const {
        std::uint32_t w;
        std::memcpy(&w, bytes.data() + index * 4, 4);
        return w;
    }
    std::vector<std::uint32_t> words() const {
        std::vector<std::uint32_t> result(size_written() / 4);
        for (std::size_t i = 0; i < result.size(); ++i)
            result[i] = word(i);
        return result;
    }
};

// Runs ARM code copied to a fixed guest address until it reaches `stop_offset`.
class unicorn_machine {
public:
    // Code covers 0x10000 to 0x50000 and data 0x80000 to 0x90000. The gap between them is
    // unmapped, so a stray access there stops the run with an error.
    static constexpr std::uint64_t code_base = 0x10000;
    static constexpr std::uint64_t code_size = 0x40000;
    static constexpr std::uint64_t data_base = 0x80000;
    static constexpr std::uint64_t data_size = 0x10000;

    unicorn_machine() {
        EXPECT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map(uc_, code_base, code_size, UC_PROT_ALL), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map(uc_, data_base, data_size, UC_PROT_ALL), UC_ERR_OK);
        // The stack pointer starts one past the data region, at 0x90000; a push lowers it first
        // and stores at 0x8FFFC.
        set_reg(13, static_cast<std::uint32_t>(data_base + data_size));
    }
    ~unicorn_machine() { uc_close(uc_); }
    // The object owns the engine handle, and a copy would close it a second time.
    unicorn_machine(const unicorn_machine &) = delete;
    unicorn_machine &operator=(const unicorn_machine &) = delete;

    // Copies the buffer's bytes and runs from its start to `stop_offset`; true when it got there.
    bool run(const std::uint8_t *code, std::size_t size, std::size_t stop_offset, std::size_t max_instructions = 100000) {
        if (uc_mem_write(uc_, code_base, code, size) != UC_ERR_OK)
            return false;
        // The 0 means no time limit. The instruction cap ends an endless loop without an error,
        // which is why the program counter is compared afterwards.
        const uc_err err = uc_emu_start(uc_, code_base, code_base + stop_offset, 0, max_instructions);
        if (err != UC_ERR_OK) {
            ADD_FAILURE() << "unicorn: " << uc_strerror(err);
            return false;
        }
        return pc() == code_base + stop_offset;
    }

    // The number must be 0 to 15, as it indexes the table unchecked.
    std::uint32_t reg(int n) {
        static constexpr int ids[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                        UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,
                                        UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                        UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14, UC_ARM_REG_R15};
        std::uint32_t value = 0;
        uc_reg_read(uc_, ids[n], &value);
        return value;
    }
    void set_reg(int n, std::uint32_t value) {
        static constexpr int ids[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                        UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,
                                        UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                        UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14, UC_ARM_REG_R15};
        uc_reg_write(uc_, ids[n], &value);
    }
    std::uint64_t pc() { return reg(15); }
    std::uint32_t cpsr() {
        std::uint32_t value = 0;
        uc_reg_read(uc_, UC_ARM_REG_CPSR, &value);
        return value;
    }

private:
    uc_engine *uc_ = nullptr;
};

inline std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // A final newline adds no empty line, and empty text gives an empty list.
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

} // namespace armemitter_test
