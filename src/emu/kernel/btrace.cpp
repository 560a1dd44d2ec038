/*
 * Formats guest trace records as text and writes them to a file that the first record opens,
 * flushing after each so that none waits in a buffer.
 */
#include "kernel/btrace.h"

#include <fmt/format.h>

#include "vfs/io_system.h"

namespace ulmaro::kernel {

const common::guest_path &btrace_output_path() {
    static const common::guest_path path(u"c:\\btrace.txt");
    return path;
}

btrace::btrace(kernel_system *, io_system *io) : io(io) {}

btrace::~btrace() = default;

bool btrace::start_trace_session(const common::guest_path &path) {
    if (output || !io) {
        return false;
    }
    output = io->open_path(path, write_mode);
    return output != nullptr;
}

bool btrace::trace_out(std::uint32_t header, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) {
    if (!output && !start_trace_session(btrace_output_path())) {
        return false;
    }
    // The header packs four byte-wide fields, lowest first: 0x03020804 prints as data size 4,
    // flags 8, category 2 and subcategory 3.
    const std::string record = fmt::format(
        "Trace out (data size = {}, flags = {}, category = {}, subcategory = {}):\n\ta1 = 0x{:X}\n\ta2 = 0x{:X}\n"
        "\ta3 = 0x{:X}\n\n",
        header & 0xFF, (header >> 8) & 0xFF, (header >> 16) & 0xFF, header >> 24, a1, a2, a3);
    output->write(record.data(), static_cast<std::uint32_t>(record.size()), 1);
    output->flush();
    return true;
}

void btrace::close_file() {
    if (output) {
        output->close();
    }
}

// Dropping the file lets a later record open the output again, which truncates it.
void btrace::close() {
    close_file();
    output.reset();
}

}  // namespace ulmaro::kernel
