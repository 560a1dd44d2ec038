/*
 * Turns the request number of each guest message into the server's own numbering and calls the
 * matching handler through a table built at compile time. A message passes through fetch, which
 * normalises the number for the emulated OS version, stores it back in the message and uses its
 * low 8 bits as the table index; numbers without a row reach unknown_request. The session also
 * carries state between messages: its current path, the waiting notifications and one parked
 * request. What is still held when the session goes is dropped in the destructor, and do_state
 * archives the same state.
 */
#include "services/fs/fs_server_client.h"

#include <array>
#include <utility>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "services/fs/fs_server.h"
#include "services/fs/paths.h"

namespace ulmaro {

namespace {

constexpr std::int32_t request_bits = 0xFFFF;
constexpr std::int32_t dispatch_bits = 0xFF;

// epoc81a numbered its requests from 83 on in an order of its own; 149 is no request.
constexpr std::int32_t epoc81a_first_listed = 83;
// No row of dispatch_rows has this number, so a request mapped to it ends in unknown_request and
// is answered with error_not_supported.
constexpr std::int32_t unsupported_request = 149;
// Indexed by the request number less 83: 83 is at index 0 and becomes 98, 90 is at index 7 and
// becomes 56.
constexpr std::array<std::int16_t, 22> epoc81a_numbers = {
    98, 88, 89, 90, 91, 92, 93, 56, 149, 85, 86, 87, 100, 101, 102, 99,  // 83 to 98
    149, 149, 149, 149, 149, 149,                                        // 99 to 104
};

// The EKA2 versions that inserted requests: numbers above `above` move up by `shift`.
struct eka2_shift {
    epocver version;
    std::int32_t above;
    std::int32_t shift;
};
constexpr std::array<eka2_shift, 3> eka2_shifts = {{
    {epoc91, 122, 7},
    {epoc93fp1, 122, 7},
    {epoc93fp2, 128, 1},
}};

// Works on the request bits alone, without flags. The branches depend on their order: each range
// test below assumes that the earlier ones have returned, so the epoc81a lookup sees no number
// under 83.
constexpr std::int32_t normalise_request(epocver version, std::int32_t n) {
    if (version > epoc81a) {
        for (const eka2_shift &s : eka2_shifts) {
            // The version must match exactly, so an EKA2 version without a row keeps its numbers.
            // On epoc93fp2, 128 stays 128 and 129 becomes 130.
            if (s.version == version && n > s.above) {
                return n + s.shift;
            }
        }
        return n;
    }
    if (n <= 26) {
        return n;
    }
    if (n <= 82) {
        // Two steps: 27 becomes 30 and 66 becomes 69, but from 67 on the sum passes 69 and loses
        // one again, so 67 goes 70, 69 and 82 goes 85, 84.
        const std::int32_t moved = n + 3;
        return moved > 69 ? moved - 1 : moved;
    }
    if (version == epoc81a) {
        const std::int32_t index = n - epoc81a_first_listed;
        // The table ends at 104: 105 gives index 22, which is past the end and becomes
        // unsupported_request.
        return index < static_cast<std::int32_t>(epoc81a_numbers.size()) ? epoc81a_numbers[index]
                                                                        : unsupported_request;
    }
    // EKA1 versions before epoc81a: 83 becomes 85, the number of session_to_private.
    return n + 2;
}

// These pin the edges of the ranges at compile time, so a changed shift or table entry that moves
// one of them stops the build.
static_assert(normalise_request(epoc93fp2, 129) == 130);
static_assert(normalise_request(epoc91, 123) == 130);
static_assert(normalise_request(epoc6, 66) == 69 && normalise_request(epoc6, 67) == 69);
static_assert(normalise_request(epoc81a, 90) == 56);

struct dispatch_row {
    std::int32_t number;
    fs_server_client::handler run;
};

// The requests this server answers, by their normalised numbers.
constexpr dispatch_row dispatch_rows[] = {
    {3, &fs_server_client::notify_change},
    {4, &fs_server_client::notify_change_cancel},
    {5, &fs_server_client::drive_list},
    {6, &fs_server_client::drive_info},
    {7, &fs_server_client::volume_info},
    {12, &fs_server_client::default_path},
    {13, &fs_server_client::set_default_path},
    {14, &fs_server_client::session_path},
    {15, &fs_server_client::set_session_path},
    {16, &fs_server_client::mkdir},
    {17, &fs_server_client::rmdir},
    {18, &fs_server_client::parse},
    {19, &fs_server_client::delete_entry},
    {20, &fs_server_client::rename},
    {21, &fs_server_client::replace},
    {22, &fs_server_client::entry},
    {23, &fs_server_client::set_entry},
    {26, &fs_server_client::close_node},
    {27, &fs_server_client::close_directory},
    {28, &fs_server_client::close_file},
    {30, &fs_server_client::file_open},
    {31, &fs_server_client::file_create},
    {32, &fs_server_client::file_replace},
    {33, &fs_server_client::file_temp},
    {34, &fs_server_client::file_read},
    {35, &fs_server_client::file_write},
    {36, &fs_server_client::file_lock},
    {37, &fs_server_client::file_unlock},
    {38, &fs_server_client::file_seek},
    {39, &fs_server_client::file_flush},
    {40, &fs_server_client::file_size},
    {41, &fs_server_client::file_set_size},
    {42, &fs_server_client::file_att},
    {43, &fs_server_client::file_set_att},
    {44, &fs_server_client::file_modified},
    {45, &fs_server_client::file_set_modified},
    {48, &fs_server_client::file_rename},
    {49, &fs_server_client::open_directory},
    {50, &fs_server_client::read_directory},
    {51, &fs_server_client::read_directory_packed},
    {63, &fs_server_client::is_file_open},
    {66, &fs_server_client::set_session_flag},
    {67, &fs_server_client::file_rom_address},
    {68, &fs_server_client::is_valid_name},
    {70, &fs_server_client::read_file_section},
    {71, &fs_server_client::notify_change_ex},
    {72, &fs_server_client::notify_change_cancel_ex},
    {74, &fs_server_client::file_system_name},
    {80, &fs_server_client::park_request},
    {81, &fs_server_client::cancel_parked_request},
    {82, &fs_server_client::file_drive},
    {85, &fs_server_client::session_to_private},
    {86, &fs_server_client::private_path},
    {87, &fs_server_client::create_private_path},
    {96, &fs_server_client::file_duplicate},
    {97, &fs_server_client::file_adopt},
    {103, &fs_server_client::file_name},
    {105, &fs_server_client::file_full_name},
    {116, &fs_server_client::notify_dismount},
    {117, &fs_server_client::notify_dismount_cancel},
    {127, &fs_server_client::query_volume_info_ext},
    {130, &fs_server_client::answer_none},
    {135, &fs_server_client::answer_none},
    {136, &fs_server_client::answer_none},
    {137, &fs_server_client::answer_none},
    {138, &fs_server_client::answer_none},
    {139, &fs_server_client::answer_none},
    {141, &fs_server_client::answer_none},
    {146, &fs_server_client::file_mapping},
    {147, &fs_server_client::file_mapping},
    {148, &fs_server_client::file_mapping_request},
};

// Each slot first gets unknown_request, so fetch can call through the table without a null check.
// Rows are written afterwards and replace it. A row numbered 256 or more would index past the
// array, which the compiler rejects because the table is a constant.
constexpr std::array<fs_server_client::handler, 256> make_dispatch_table() {
    std::array<fs_server_client::handler, 256> table{};
    for (fs_server_client::handler &entry : table) {
        entry = &fs_server_client::unknown_request;
    }
    for (const dispatch_row &row : dispatch_rows) {
        table[row.number] = row.run;
    }
    return table;
}

constexpr std::array<fs_server_client::handler, 256> dispatch_table = make_dispatch_table();

}  // namespace

std::int32_t normalise_fs_request(epocver version, std::int32_t number) {
    // A negative number comes back unchanged. fetch still takes its low 8 bits, so -1 selects slot
    // 255, which has no row.
    if (number < 0) {
        return number;
    }
    // The flags are put back around the new number. On epoc6, 0x1001F holds request 31, which
    // becomes 34, so the result is 0x10022 and dispatches to file_read.
    return (number & ~request_bits) | normalise_request(version, number & request_bits);
}

fs_server_client::fs_server_client(service::typical_server *svr, std::uint64_t session_id,
    epoc::version client_version, kernel::thread *connecting)
    : typical_session(svr, session_id, client_version) {
    fs_server *fs = get_server();
    kernel::process *pr = connecting ? connecting->owning_process() : nullptr;
    // Both conditions are needed: EKA1 sessions start at the default path even with a process, and
    // host-made sessions have no process to take a private folder from.
    if (version() > epoc81a && pr) {
        current_path = epoc::get_private_path_on_drive(pr, fs->system_drive());
    } else {
        current_path = fs->default_path;
    }
}

fs_server_client::~fs_server_client() {
    for (notify_entry &entry : notify_entries) {
        entry.info.drop_held();
    }
    dismount_notify.drop_held();
    parked_request.drop_held();
}

fs_server *fs_server_client::get_server() const {
    // The cast is unchecked, so a session of this class must only be made with an fs_server as its
    // server.
    return static_cast<fs_server *>(server);
}

epocver fs_server_client::version() const {
    // This is the version of the emulated OS, not the client version given to the constructor.
    return server->get_kernel()->get_epoc_version();
}

void fs_server_client::fetch(service::ipc_context *ctx) {
    // Handlers read the flag bits and the normalised number from the message, so it is stored
    // back. This must happen once per message, as a second pass would shift it again: on epoc6, 27
    // becomes 30, then 33.
    ctx->msg->function = normalise_fs_request(version(), ctx->msg->function);
    (this->*dispatch_table[static_cast<std::uint32_t>(ctx->msg->function) & dispatch_bits])(ctx);
}

void fs_server_client::unknown_request(service::ipc_context *ctx) {
    // The number logged is the normalised one, which can differ from what the guest sent.
    LOG_ERROR(service_efsrv, "Unknown FSServer client opcode {}!", ctx->msg->function);
    ctx->complete(epoc::error_not_supported);
}

void fs_server_client::park_request(service::ipc_context *ctx) {
    // Only one request can be parked. The earlier one is completed with error_cancel before its
    // record is overwritten, since its status address would be lost and its sender would wait on.
    // The new request is left uncompleted here.
    parked_request.complete_held(epoc::error_cancel);
    parked_request = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    parked_request.hold();
}

void fs_server_client::cancel_parked_request(service::ipc_context *ctx) {
    // Two requests finish here: the parked one with error_cancel, then the cancelling one with
    // error_none.
    parked_request.complete_held(epoc::error_cancel);
    ctx->complete(epoc::error_none);
}

void fs_server_client::answer_none(service::ipc_context *ctx) {
    ctx->complete(epoc::error_none);
}

void fs_server_client::do_state(kernel::state_archive &archive) {
    // Saving and loading share this sequence, so a field added or moved here changes the snapshot
    // layout for both. The refusal counter used for logging is left out.
    typical_session::do_state(archive);
    archive.value(current_path);
    archive.value(notify_entries);
    archive.raw(dismount_notify);
    archive.raw(parked_request);
    archive.raw(session_flag);
}

}  // namespace ulmaro
