/*
 * Splits a guest command buffer into ws_cmd entries and completes requests whose payload is too
 * short. parse_ws_cmds checks every length against the bytes left before it advances, and carries
 * the last object handle from record to record. The entries point into the buffer, so the buffer
 * must outlive them.
 */
#include "services/window/client/ws_cmd.h"

#include "common/log.h"
#include "services/framework/ipc_context.h"

namespace ulmaro::epoc {

void ws_cmd::refuse_short_payload(service::ipc_context &ctx, std::size_t needed) const {
    LOG_WARN(service_window, "Opcode {} needs {} bytes of payload, has {}", opcode, needed, payload_size);
    ctx.complete(ws_error_bad_argument);
}

// Appends to out without clearing it; after a false result the records taken so far are still
// there.
bool parse_ws_cmds(std::string_view buffer, std::vector<ws_cmd> &out) {
    const auto *data = reinterpret_cast<const std::uint8_t *>(buffer.data());
    const std::size_t size = buffer.size();
    std::size_t at = 0;
    // An optional rather than 0, so that a handle whose value is 0 still counts as named.
    std::optional<std::uint32_t> last_handle;
    bool whole = true;
    while (at < size) {
        if (size - at < sizeof(ws_cmd_header)) {
            LOG_WARN(service_window, "Command buffer ends inside a record header at offset {}", at);
            return false;
        }
        ws_cmd_header header;
        // Copied, because a payload of odd length leaves the next header unaligned.
        std::memcpy(&header, data + at, sizeof(header));
        at += sizeof(header);
        ws_cmd cmd;
        cmd.opcode = header.op & ws_cmd_opcode_mask;
        cmd.payload_size = header.cmd_len;
        if (header.op & ws_cmd_has_handle) {
            if (size - at < sizeof(std::uint32_t)) {
                LOG_WARN(service_window, "Command buffer ends inside the handle of opcode {}", cmd.opcode);
                return false;
            }
            std::uint32_t handle;
            std::memcpy(&handle, data + at, sizeof(handle));
            at += sizeof(handle);
            last_handle = handle;
        }
        if (size - at < cmd.payload_size) {
            LOG_WARN(service_window, "Payload of opcode {} ({} bytes) reaches past the command buffer's end",
                cmd.opcode, cmd.payload_size);
            return false;
        }
        cmd.data_ptr = data + at;
        // Advances before the handle check, so that a skipped record's payload is not read as the
        // next header.
        at += cmd.payload_size;
        if (!last_handle) {
            LOG_WARN(service_window, "Command with opcode {} names no object and follows none; skipped", cmd.opcode);
            whole = false;
            continue;
        }
        cmd.obj_handle = *last_handle;
        out.push_back(cmd);
    }
    return whole;
}

}  // namespace ulmaro::epoc
