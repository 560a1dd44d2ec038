#pragma once

// Records of a guest command buffer. The buffer is a run of records without gaps: a header
// word (bits 0-14 opcode, bit 15 set when an object handle follows, bits 16-31 payload
// length), the handle when bit 15 says so, then the payload. Handlers read their payload only
// through the bounded accessors here, so that a record shorter than the fields a handler reads
// gives no value rather than bytes of the next record.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ulmaro::service {
class ipc_context;
}

namespace ulmaro::epoc {

struct ws_cmd_header {
    std::uint16_t op;
    std::uint16_t cmd_len;
};
static_assert(sizeof(ws_cmd_header) == 4);

inline constexpr std::uint16_t ws_cmd_opcode_mask = 0x7FFF;
inline constexpr std::uint16_t ws_cmd_has_handle = 0x8000;

// A handler's answer to a payload shorter than the fields it needs.
inline constexpr std::int32_t ws_error_bad_argument = -6;

struct ws_cmd {
    std::uint16_t opcode = 0;
    std::uint16_t payload_size = 0;
    std::uint32_t obj_handle = 0;
    const std::uint8_t *data_ptr = nullptr;

    // The field at the offset of the payload; none when it reaches past the payload's end.
    template <typename T>
    std::optional<T> field(std::size_t offset) const {
        static_assert(std::is_trivially_copyable_v<T>);
        if (offset > payload_size || sizeof(T) > payload_size - offset) {
            return std::nullopt;
        }
        T value;
        std::memcpy(&value, data_ptr + offset, sizeof(T));
        return value;
    }
    // A field the handler cannot do without: when the payload is too short, the request is
    // completed with ws_error_bad_argument (logged) and the answer is none.
    template <typename T>
    std::optional<T> required(service::ipc_context &ctx, std::size_t offset) const {
        std::optional<T> value = field<T>(offset);
        if (!value) {
            refuse_short_payload(ctx, offset + sizeof(T));
        }
        return value;
    }
    void refuse_short_payload(service::ipc_context &ctx, std::size_t needed) const;

    // `length` bytes of the payload from the offset; null when they reach past its end.
    const std::uint8_t *bytes(std::size_t offset, std::size_t length) const {
        if (offset > payload_size || length > payload_size - offset) {
            return nullptr;
        }
        return data_ptr + offset;
    }
};

// Splits the buffer into records; false when a record was not taken. A record whose header,
// handle or payload reaches past the end is not taken and ends the walk; a record without a
// handle takes the previous record's, and one with no previous record to take it from is
// skipped.
bool parse_ws_cmds(std::string_view buffer, std::vector<ws_cmd> &out);

}  // namespace ulmaro::epoc
