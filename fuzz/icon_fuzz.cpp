// Icon containers: the input read as a container file, each entry converted as
// the icon server does, and the input itself converted as one entry (which
// reaches the gzip, binary SVG and NVG paths directly).

#include "common/stream.h"
#include "loader/icon_container.h"
#include "loader/nvg.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const loader::nvg_convert_hint hint{32, 32, 0};
    {
        common::wo_growable_buf_stream out;
        loader::icon_container::read_icon_as_svg(data, size, out, &hint);
    }

    common::ro_buf_stream file(data, size);
    loader::icon_container icons(&file);
    if (!icons.do_read_headers()) {
        return 0;
    }
    const std::size_t count = std::min<std::size_t>(icons.entries().size(), 16);
    for (std::size_t i = 0; i < count; i++) {
        std::int32_t length = 0;
        if (!icons.read_entry(i, nullptr, length) || length < 1) {
            continue;
        }
        // The table's length is the file's claim: the buffer is kept to what
        // the file could hold.
        std::int32_t wanted = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(length), size));
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(wanted));
        if (!icons.read_entry(i, buffer.data(), wanted) || wanted < 0 || static_cast<std::size_t>(wanted) > buffer.size()) {
            std::abort();
        }
        common::wo_growable_buf_stream out;
        loader::icon_container::read_icon_as_svg(buffer.data(), static_cast<std::size_t>(wanted), out, &hint);
    }
    return 0;
}
