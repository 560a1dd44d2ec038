// Resource files of every layout: any bytes give some resources or none, each
// within the room of its file, and no dictionary loops for ever.

#include "common/stream.h"
#include "loader/rsc.h"

#include <cstdlib>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    common::ro_buf_stream stream(data, size);
    loader::rsc_file file(stream);
    const std::uint32_t count = file.get_total_resources();
    for (std::uint32_t id = 0; id <= count + 1 && id < 64; id++) {
        if (file.read(id).size() > 0x20000) {
            std::abort();
        }
    }
    if (file.confirm_signature()) {
        file.read(file.get_uid(2) << 12 | 1);
    }
    return 0;
}
