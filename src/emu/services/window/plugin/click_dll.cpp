/*
 * Answers a guest's click DLL commands without loading a DLL. One state value is all that the
 * commands here work on: the query tests it, the reset clears it and the snapshot carries it.
 * Every command completes its request, whether or not its opcode is known.
 */
#include "services/window/plugin/click_dll.h"

#include "kernel/error_codes.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "common/cvt.h"
#include "common/log.h"
#include "kernel/kernel_obj.h"
#include "services/framework/ipc_context.h"
#include "services/window/client/window_server_client.h"

namespace ulmaro::epoc {

namespace {

// The last entry is a bound: opcodes 5 to 8 have no case of their own and complete 0, while 9 and
// above get error_not_supported.
enum click_dll_opcode : std::uint16_t {
    click_free = 0,
    click_state_query = 1,
    click_state_reset = 2,
    click_load = 3,
    click_command_reply = 4,
    click_last_accepted = 8,
};

// The DLL name of a load: a signed unit count, then the units, read only as far as the
// payload reaches.
std::u16string load_name(const ws_cmd &cmd) {
    const std::int32_t length = cmd.field<std::int32_t>(0).value_or(0);
    // Ten payload bytes leave room for (10 - 4) / 2 = 3 units, so a claimed length of 5 yields 3.
    // The test for more than 4 keeps the subtraction from wrapping.
    const std::size_t room = cmd.payload_size > 4 ? (cmd.payload_size - 4u) / sizeof(char16_t) : 0;
    // A missing or negative length counts as 0 and gives an empty name.
    const std::size_t units = std::min(static_cast<std::size_t>(std::max(length, 0)), room);
    std::u16string name(units, u'\0');
    if (units) {
        std::memcpy(name.data(), cmd.bytes(4, units * sizeof(char16_t)), units * sizeof(char16_t));
    }
    return name;
}

}  // namespace

bool click_dll::execute_command(service::ipc_context &ctx, ws_cmd &cmd) {
    switch (cmd.opcode) {
    case click_free:
        ctx.complete(0);
        // Comes after the completion and last of all, because the object is gone afterwards.
        client->delete_object(cmd.obj_handle);
        return true;
    case click_state_query:
        ctx.complete(state == 0 ? 1 : 0);
        return false;
    case click_state_reset:
        state = 0;
        ctx.complete(0);
        return false;
    case click_load:
        LOG_TRACE(service_window, "Stubbed EWsClickOpLoad (loading click DLL {})",
            common::utf16_to_utf8_replacing(load_name(cmd)));
        ctx.complete(0);
        return false;
    case click_command_reply:
        LOG_TRACE(service_window, "ClickOpCommandReply stubbed with KErrNone");
        ctx.complete(0);
        return false;
    default:
        if (cmd.opcode <= click_last_accepted) {
            ctx.complete(0);
            return false;
        }
        // Answered, so that a buffer holding only this command does not leave the guest waiting.
        LOG_ERROR(service_window, "Unimplemented ClickDll opcode: 0x{:x}", cmd.opcode);
        ctx.complete(error_not_supported);
        return false;
    }
}

void click_dll::do_state(kernel::state_archive &archive) {
    archive.raw(state);
}

}  // namespace ulmaro::epoc
