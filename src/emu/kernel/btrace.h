#pragma once

// The sink of the guest's BTrace output: while the configuration's "enable-btrace" is on, the
// executive call hands each trace record here and it is appended as text to c:\btrace.txt.

#include <cstdint>
#include <memory>

#include "common/path.h"

namespace ulmaro {
class file;
class io_system;
class kernel_system;
}  // namespace ulmaro

namespace ulmaro::kernel {

class btrace {
public:
    btrace(kernel_system *kern, io_system *io);
    ~btrace();
    btrace(const btrace &) = delete;
    btrace &operator=(const btrace &) = delete;

    // Opens (creating or truncating) the output; false when one is open already or it cannot
    // be opened.
    bool start_trace_session(const common::guest_path &path);
    // Writes and flushes one record; the output is opened first when needed (and tried again
    // on every call while it cannot be).
    bool trace_out(std::uint32_t header, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3);
    void close_file();
    void close();

    bool has_output() const { return output != nullptr; }

private:
    io_system *io;
    std::unique_ptr<file> output;
};

// Where the records go.
const common::guest_path &btrace_output_path();

}  // namespace ulmaro::kernel
