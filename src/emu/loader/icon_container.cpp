#include "loader/icon_container.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <zlib.h>

#include "common/stream.h"
#include "loader/nvg.h"
#include "loader/svgb.h"

namespace ulmaro::loader {

namespace {

std::uint32_t le32(const std::uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

bool write_all(common::wo_stream &out, const void *data, std::size_t size) {
    return out.write(data, size) == size;
}

// Where the deflate data of a gzip member starts, when the payload is one
// with room for its 8-byte trailer after the header.
std::optional<std::size_t> gzip_data_start(const std::uint8_t *payload, std::size_t n) {
    if (n < 18 || payload[0] != 0x1F || payload[1] != 0x8B || payload[2] != 0x08) {
        return std::nullopt;
    }
    const std::uint8_t flags = payload[3];
    std::size_t p = 10;
    if (flags & 0x04) {
        p = 12 + (payload[10] | (payload[11] << 8));
    }
    for (const std::uint8_t zero_terminated : {0x08, 0x10}) {
        if (flags & zero_terminated) {
            while (p < n && payload[p] != 0) {
                p++;
            }
            p++;
        }
    }
    if (flags & 0x02) {
        p += 2;
    }
    if (n <= p + 8) {
        return std::nullopt;
    }
    return p;
}

// Inflates the raw deflate data between the gzip header and trailer (the
// trailer is not checked). The output buffer starts at the size the trailer
// claims, but never larger than the input could inflate to, and doubles up to
// max_inflated_size: a bomb stops there with a failure.
std::optional<std::vector<std::uint8_t>> inflate_gzip(const std::uint8_t *payload, std::size_t n, std::size_t start) {
    constexpr std::uint64_t deflate_max_ratio = 1032;
    const std::size_t input = n - 8 - start;
    const std::uint32_t claimed = le32(payload + n - 4);
    std::uint64_t capacity = claimed != 0 ? claimed : 4 * std::uint64_t{n - start};
    capacity = std::clamp<std::uint64_t>(capacity, 0x400, icon_container::max_inflated_size);
    capacity = std::min<std::uint64_t>(capacity, std::max<std::uint64_t>(0x400, input * deflate_max_ratio));

    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) {
        return std::nullopt;
    }
    stream.next_in = const_cast<Bytef *>(payload + start);
    stream.avail_in = static_cast<uInt>(input);
    std::vector<std::uint8_t> output(capacity);
    int result;
    for (;;) {
        stream.next_out = output.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(capacity - stream.total_out);
        result = inflate(&stream, Z_SYNC_FLUSH);
        if ((result != Z_OK && result != Z_BUF_ERROR) || stream.total_out != capacity) {
            break;
        }
        if (capacity > icon_container::max_inflated_size - 1) {
            result = Z_BUF_ERROR;
            break;
        }
        capacity = std::min<std::uint64_t>(2 * capacity, icon_container::max_inflated_size);
        output.resize(capacity);
    }
    const std::size_t produced = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END) {
        return std::nullopt;
    }
    output.resize(produced);
    return output;
}

} // namespace

bool icon_container::do_read_headers() {
    std::int32_t version = 0;
    stream_->seek(4, common::seek_where::beg);
    if (!common::read_value(*stream_, version)) {
        return false;
    }
    stream_->seek(0, common::seek_where::beg);
    std::size_t header_size;
    switch (version) {
    case 2:
        header_size = 16;
        break;
    case 3:
        header_size = 20;
        break;
    default:
        return false;
    }
    header_ = {};
    if (!common::read_exact(*stream_, &header_, header_size)) {
        return false;
    }
    // A table larger than the whole file cannot be real; refusing it keeps a
    // corrupt count from sizing a huge table.
    if (header_.entry_count < 0 ||
        static_cast<std::uint64_t>(header_.entry_count) > stream_->size() / sizeof(entry)) {
        return false;
    }
    entries_.assign(static_cast<std::size_t>(header_.entry_count), entry{});
    // Records past the end of the file stay zero.
    if (header_.table_offset >= 0) {
        stream_->seek(header_.table_offset, common::seek_where::beg);
        stream_->read(entries_.data(), entries_.size() * sizeof(entry));
    }
    return true;
}

bool icon_container::read_entry(std::size_t index, std::uint8_t *buffer, std::int32_t &size) {
    if (index >= entries_.size()) {
        return false;
    }
    const entry &e = entries_[index];
    if (!buffer) {
        size = e.length;
        return true;
    }
    const std::int32_t wanted = std::min(e.length, size);
    if (e.offset < 0 || wanted <= 0) {
        size = 0;
        return true;
    }
    stream_->seek(e.offset, common::seek_where::beg);
    size = static_cast<std::int32_t>(stream_->read(buffer, static_cast<std::uint64_t>(wanted)));
    return true;
}

bool icon_container::read_icon_as_svg(const std::uint8_t *data, std::size_t size, common::wo_stream &out,
    const nvg_convert_hint *hint) {
    if (!data || size <= icon_header_size) {
        return false;
    }
    const std::int32_t payload_type = static_cast<std::int32_t>(le32(data + 16));
    const std::uint8_t *payload = data + icon_header_size;
    const std::size_t n = size - icon_header_size;
    if (payload_type == payload_nvg) {
        common::ro_buf_stream in(payload, n);
        nvg_error_list errors;
        return nvg_to_svg(in, out, errors, hint);
    }
    if (payload_type != payload_svg) {
        return false;
    }
    if (const auto start = gzip_data_start(payload, n)) {
        if (const auto text = inflate_gzip(payload, n, *start)) {
            return write_all(out, text->data(), text->size());
        }
    }
    common::ro_buf_stream in(payload, n);
    svgb_error_list errors;
    if (svgb_to_svg(in, out, errors)) {
        return true;
    }
    if (!errors.empty() && errors.front().code == svgb_convert_error_code::signature_unknown) {
        // Not binary SVG: the payload is SVG text as it stands.
        return write_all(out, payload, n);
    }
    return false;
}

} // namespace ulmaro::loader
