/*
 * Turns guest bytes into text through one Capstone handle and one reused instruction buffer, both
 * set up by the constructor. If either is missing, disassemble returns an empty string.
 */
#include "disasm/disasm.h"

#include "common/log.h"

namespace ulmaro {

disasm::disasm() {
    const cs_err err = cs_open(CS_ARCH_ARM, CS_MODE_THUMB, &handle);
    if (err != CS_ERR_OK) {
        LOG_ERROR(disasm, "Capstone open errored! Error code: {}", static_cast<int>(err));
        return;
    }
    ready = true;
    insn.reset(cs_malloc(handle));
    cs_option(handle, CS_OPT_SKIPDATA, CS_OPT_ON);
    if (!insn) {
        LOG_ERROR(disasm, "Capstone INSN allocation failed!");
    }
}

disasm::~disasm() {
    // Freed by hand because the member's own destructor would run only after the handle is closed.
    insn.reset();
    if (ready) {
        cs_close(&handle);
    }
}

std::string disasm::disassemble(const std::uint8_t *code, std::size_t size, std::uint32_t address, bool thumb) {
    if (!ready || !insn) {
        return {};
    }
    // The handle serves both instruction sets, so the mode is set on each call.
    const cs_err err = cs_option(handle, CS_OPT_MODE, thumb ? CS_MODE_THUMB : CS_MODE_ARM);
    if (err != CS_ERR_OK) {
        LOG_ERROR(disasm, "Unable to set disassemble option! Error: {}", static_cast<int>(err));
        return {};
    }
    std::uint64_t pc = address;
    // Advances code, size and pc, which are local copies.
    const bool decoded = cs_disasm_iter(handle, &code, &size, &pc, insn.get());
    std::string text;
    if (decoded) {
        text = std::string(insn->mnemonic) + " " + insn->op_str;
    } else {
        text = " (" + std::string(cs_strerror(cs_errno(handle))) + ")";
    }
    return text;
}

}  // namespace ulmaro
