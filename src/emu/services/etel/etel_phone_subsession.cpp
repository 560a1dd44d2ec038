#include "services/etel/etel_phone_subsession.h"

#include <algorithm>
#include <cstring>

#include "common/cvt.h"
#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/ipc.h"
#include "services/etel/etel_server.h"
#include "services/framework/ipc_context.h"

namespace ulmaro::service {

namespace {

enum class phone_op : std::uint8_t {
    initialise,
    get_status,
    enumerate_lines,
    get_line_info,
    get_identity,
    get_identity_v2,
    get_subscriber_id,
    get_identity_caps,
    get_network_v0,
    get_network_v1,
    get_current_network,
    cancel_current_network,
    get_home_network,
    get_network_mode,
    get_registration_status,
    cancel_registration_status,
    get_network_caps,
    get_indicator,
    get_indicator_caps,
    twelve_byte_record,
    two_fixed_values,
    not_found,
    notify,
    cancel_notify,
};

constexpr std::uint8_t layout0 = 1;
constexpr std::uint8_t layout1 = 2;
constexpr std::uint8_t layout2 = 4;

struct phone_row {
    std::int32_t number;
    std::uint8_t layouts;
    phone_op op;
    // Notification slot, 1 to 7, of a notification or its cancel.
    std::uint8_t slot = 0;
};

constexpr phone_row phone_rows[] = {
    {15, layout1, phone_op::initialise},
    {75, layout2, phone_op::initialise},
    {23, layout0 | layout1, phone_op::get_status},
    {50, layout2, phone_op::get_status},
    {24, layout0 | layout1, phone_op::enumerate_lines},
    {46, layout2, phone_op::enumerate_lines},
    {25, layout0 | layout1, phone_op::get_line_info},
    {49, layout2, phone_op::get_line_info},
    {1000, layout0 | layout1, phone_op::get_identity},
    {3016, layout1, phone_op::get_identity_v2},
    {22012, layout2, phone_op::get_identity_v2},
    {2167, layout0 | layout1, phone_op::get_subscriber_id},
    {3017, layout1, phone_op::get_subscriber_id},
    {22017, layout2, phone_op::get_subscriber_id},
    {3015, layout1, phone_op::get_identity_caps},
    {20043, layout2, phone_op::get_identity_caps},
    {1027, layout0, phone_op::get_network_v0},
    {3030, layout1, phone_op::get_network_v1},
    {24011, layout2, phone_op::get_current_network},
    {26000, layout2, phone_op::get_current_network},
    {26500, layout2, phone_op::cancel_current_network},
    {22004, layout2, phone_op::get_home_network},
    {20037, layout2, phone_op::get_network_mode},
    {20054, layout2, phone_op::get_registration_status},
    {20554, layout2, phone_op::cancel_registration_status},
    {20052, layout2, phone_op::get_network_caps},
    {20046, layout2, phone_op::get_indicator},
    {20047, layout2, phone_op::get_indicator_caps},
    {20030, layout2, phone_op::twelve_byte_record},
    {20060, layout2, phone_op::two_fixed_values},
    {22008, layout2, phone_op::not_found},
    {20092, layout2, phone_op::notify, 1},
    {20097, layout2, phone_op::notify, 2},
    {26001, layout2, phone_op::notify, 3},
    {20086, layout2, phone_op::notify, 4},
    {22022, layout2, phone_op::notify, 5},
    {20084, layout2, phone_op::notify, 6},
    {20067, layout2, phone_op::notify, 7},
    // Every cancel is its request's number plus 500.
    {20592, layout2, phone_op::cancel_notify, 1},
    {20597, layout2, phone_op::cancel_notify, 2},
    {26501, layout2, phone_op::cancel_notify, 3},
    {20586, layout2, phone_op::cancel_notify, 4},
    {22522, layout2, phone_op::cancel_notify, 5},
    {20584, layout2, phone_op::cancel_notify, 6},
    {20567, layout2, phone_op::cancel_notify, 7},
};

const phone_row *find_row(std::int32_t number, etel_opcode_layout layout) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << static_cast<std::uint8_t>(layout));
    for (const phone_row &row : phone_rows) {
        if (row.number == number && (row.layouts & bit)) {
            return &row;
        }
    }
    return nullptr;
}

// The client's bytes of argument 0 over a preset record: min(length, size) bytes from the
// start of its data. False when argument 0 is no descriptor.
template <typename T>
bool read_client_record(ipc_context *ctx, int idx, T &record, std::uint32_t size = sizeof(T)) {
    const std::uint8_t *data = ctx->get_descriptor_argument_ptr(idx);
    if (!data) {
        return false;
    }
    const std::uint64_t length = ctx->get_argument_data_size(idx);
    if (length != size) {
        LOG_WARN(service_track,
            "Getting packed struct with mismatch size ({} vs {}), size to get will be automatically clamped", length,
            size);
    }
    std::memcpy(&record, data, static_cast<std::size_t>(std::min<std::uint64_t>(length, size)));
    return true;
}

std::u16string utf16_of(const std::string &text) {
    return common::utf8_to_utf16_replacing(text);
}

} // namespace

etel_phone_identity make_phone_identity(const etel_phone_identity_source &source) {
    etel_phone_identity identity;
    identity.manufacturer.assign(utf16_of(source.manufacturer));
    identity.model.assign(utf16_of(source.model));
    identity.revision.assign(etel_phone_revision);
    identity.serial_number.assign(utf16_of(source.imei));
    return identity;
}

etel_subscriber_identity make_subscriber_identity(const std::string &imei) {
    etel_subscriber_identity identity;
    const std::u16string text = utf16_of(imei);
    if (text.size() <= std::size(identity.data)) {
        std::copy(text.begin(), text.end(), identity.data);
        identity.header |= static_cast<std::uint32_t>(text.size());
    }
    return identity;
}

etel_phone_subsession::~etel_phone_subsession() {
    for (epoc::notify_info &slot : notifications) {
        slot.drop_held();
    }
}

etel_phone_identity_source etel_phone_subsession::identity_source() const {
    return session->owner().identity_source();
}

void etel_phone_subsession::dispatch(ipc_context *ctx) {
    const phone_row *row = find_row(ctx->msg->function, layout);
    if (!row) {
        dispatch_default(ctx);
        return;
    }
    switch (row->op) {
    case phone_op::initialise:
        phone->initialise();
        ctx->complete(0);
        break;
    case phone_op::get_status:
        ctx->answer(0, phone->status, sizeof(phone->status));
        ctx->complete(0);
        break;
    case phone_op::enumerate_lines:
        ctx->answer<std::uint32_t>(0, static_cast<std::uint32_t>(phone->lines.size()));
        ctx->complete(0);
        break;
    case phone_op::get_line_info:
        get_line_info(ctx);
        break;
    case phone_op::get_identity:
        ctx->answer(0, make_phone_identity(identity_source()));
        ctx->complete(0);
        break;
    case phone_op::get_identity_v2: {
        etel_phone_identity_v2 identity;
        identity.identity = make_phone_identity(identity_source());
        ctx->answer(0, identity);
        ctx->complete(0);
        break;
    }
    case phone_op::get_subscriber_id:
        ctx->answer(0, make_subscriber_identity(identity_source().imei));
        ctx->complete(0);
        break;
    case phone_op::get_identity_caps:
        LOG_TRACE(service_etel, "Get identity caps hardcoded");
        ctx->answer<std::uint32_t>(0, 31);
        ctx->complete(0);
        break;
    case phone_op::get_network_v0:
        LOG_TRACE(service_etel, "Get current network hardcoded");
        get_network_info_v0(ctx);
        break;
    case phone_op::get_network_v1:
        get_network_info_v1(ctx);
        break;
    case phone_op::get_current_network:
        LOG_TRACE(service_etel, "Get current network hardcoded");
        get_network_info(ctx);
        break;
    case phone_op::cancel_current_network:
        LOG_TRACE(service_etel, "Get current network cancel stubbed");
        ctx->complete(0);
        break;
    case phone_op::get_home_network:
        LOG_TRACE(service_etel, "Get home network hardcoded");
        get_network_info(ctx);
        break;
    case phone_op::get_network_mode:
        LOG_TRACE(service_etel, "Get current network mode hardcoded");
        ctx->answer<std::uint32_t>(0, phone->network_mode);
        ctx->complete(0);
        break;
    case phone_op::get_registration_status:
        LOG_TRACE(service_etel, "Get network registration status hardcoded");
        ctx->answer<std::uint32_t>(0, 1);
        ctx->complete(0);
        break;
    case phone_op::cancel_registration_status:
        LOG_TRACE(service_etel, "Get network registration status cancel stubbed");
        ctx->complete(0);
        break;
    case phone_op::get_network_caps:
        LOG_TRACE(service_etel, "Get network caps hardcoded");
        ctx->answer<std::uint32_t>(0, 84);
        ctx->complete(0);
        break;
    case phone_op::get_indicator:
        LOG_TRACE(service_etel, "Get indicator hardcoded");
        ctx->answer<std::uint32_t>(0, 2);
        ctx->complete(0);
        break;
    case phone_op::get_indicator_caps:
        LOG_TRACE(service_etel, "Get indicator caps hardcoded");
        ctx->answer<std::uint32_t>(0, 1);
        ctx->answer<std::uint32_t>(1, 7);
        ctx->complete(0);
        break;
    case phone_op::twelve_byte_record:
        twelve_byte_record(ctx);
        break;
    case phone_op::two_fixed_values:
        two_fixed_values(ctx);
        break;
    case phone_op::not_found:
        ctx->complete(epoc::error_not_found);
        break;
    case phone_op::notify:
        notify(ctx, row->slot);
        break;
    case phone_op::cancel_notify:
        cancel(ctx, row->slot);
        break;
    }
}

void etel_phone_subsession::get_line_info(ipc_context *ctx) {
    etel_line_entry entry;
    if (!read_client_record(ctx, 0, entry)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    if (entry.index < 0 || static_cast<std::size_t>(entry.index) >= phone->lines.size()) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    const etel_line &line = *phone->lines[static_cast<std::size_t>(entry.index)];
    entry.status = line.status;
    entry.caps = line.caps;
    entry.name.assign(utf16_of(line.name));
    ctx->answer(0, entry);
    ctx->complete(0);
}

void etel_phone_subsession::get_network_info(ipc_context *ctx) {
    etel_network_info info;
    if (!read_client_record(ctx, 0, info)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    info.mode = phone->network_mode;
    info.status = phone->network_status;
    info.band = phone->network_band;
    ctx->answer(0, &info, sizeof(info), true);
    ctx->complete(0);
}

void etel_phone_subsession::get_network_info_v0(ipc_context *ctx) {
    etel_network_info_v0 info;
    if (!read_client_record(ctx, 0, info)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    info.status = phone->network_status;
    ctx->answer(0, &info, sizeof(info), true);
    ctx->complete(0);
}

void etel_phone_subsession::get_network_info_v1(ipc_context *ctx) {
    if (!ctx->get_descriptor_argument_ptr(0) || !ctx->get_descriptor_argument_ptr(2) ||
        ctx->get_argument_data_size(0) != etel_network_info_v1_size ||
        ctx->get_argument_data_size(2) != sizeof(etel_location_area)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    etel_network_info info;
    etel_location_area area;
    read_client_record(ctx, 0, info, etel_network_info_v1_size);
    read_client_record(ctx, 2, area);
    std::memset(area.zero, 0, sizeof(area.zero));
    info.mode = phone->network_mode;
    info.status = phone->network_status;
    info.band = phone->network_band;
    const bool written = ctx->write_data_to_descriptor_argument(0, &info, etel_network_info_v1_size) &&
        ctx->write_data_to_descriptor_argument(2, area);
    ctx->complete(written ? 0 : epoc::error_bad_descriptor);
}

void etel_phone_subsession::twelve_byte_record(ipc_context *ctx) {
    etel_twelve_byte_record record;
    if (!read_client_record(ctx, 0, record)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    record.first = 1;
    record.second = 10;
    ctx->answer(0, &record, sizeof(record), true);
    ctx->complete(0);
}

void etel_phone_subsession::two_fixed_values(ipc_context *ctx) {
    // Into the descriptors' data, cut to their maximum lengths; their lengths stay.
    const std::uint32_t first = 50;
    const std::uint32_t second = 7;
    ctx->answer_in_place(0, &first, sizeof(first), true);
    ctx->answer_in_place(2, &second, sizeof(second), true);
    ctx->complete(0);
}

void etel_phone_subsession::notify(ipc_context *ctx, std::size_t slot) {
    epoc::notify_info &held = notifications[slot - 1];
    if (slot == 4) {
        if (!held.empty()) {
            ctx->complete(epoc::error_in_use);
            return;
        }
        if (!ctx->get_descriptor_argument_ptr(0) || ctx->get_argument_max_data_size(0) < 4) {
            ctx->complete(epoc::error_bad_descriptor);
            return;
        }
    }
    etel_hold_request(held, ctx);
}

void etel_phone_subsession::cancel(ipc_context *ctx, std::size_t slot) {
    epoc::notify_info &held = notifications[slot - 1];
    if (!held.empty()) {
        held.complete_held(epoc::error_cancel);
    }
    ctx->complete(0);
}

} // namespace ulmaro::service
