#pragma once

// The configuration the memory system reads ("log-read" and "log-write"), filled by the
// emulated system from its configuration so that this area needs no configuration library.

namespace ulmaro::mem {

struct memory_options {
    bool log_read = false;    // log every plain guest read at trace level
    bool log_write = false;   // log every plain guest write at trace level
};

}  // namespace ulmaro::mem
