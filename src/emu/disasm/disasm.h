#pragma once

// One line of assembly text for guest ARM or Thumb bytes, for diagnostics.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <capstone/capstone.h>

namespace ulmaro {

class disasm {
public:
    disasm();
    ~disasm();
    disasm(const disasm &) = delete;
    disasm &operator=(const disasm &) = delete;

    // The first instruction in the bytes: mnemonic, a blank, operands; bytes
    // that form no instruction come out as a data directive.
    std::string disassemble(const std::uint8_t *code, std::size_t size, std::uint32_t address, bool thumb);

private:
    struct insn_deleter {
        void operator()(cs_insn *insn) const { cs_free(insn, 1); }
    };

    csh handle = 0;
    bool ready = false;
    std::unique_ptr<cs_insn, insn_deleter> insn;
};

}  // namespace ulmaro
