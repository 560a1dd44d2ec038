#pragma once

// The phone subsession: status, lines, identity, network and capability queries on a phone and
// seven change notifications that only their cancels complete. The three opcode layouts are
// one table; every answer is a fixed value, the phone's state, the configured IMEI or the
// current device's names.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "kernel/request_status.h"
#include "services/etel/etel_subsession.h"

namespace ulmaro::service {

// What the phone identity names beside the phone's own state.
struct etel_phone_identity_source {
    std::string manufacturer;
    std::string model;
    std::string imei;
};

// The revision every phone reports.
inline constexpr const char16_t *etel_phone_revision = u"1.0.0";

etel_phone_identity make_phone_identity(const etel_phone_identity_source &source);
// A buffer of 15 units with the IMEI (empty when it is longer), then two zero bytes.
etel_subscriber_identity make_subscriber_identity(const std::string &imei);

class etel_phone_subsession final : public etel_subsession {
public:
    static constexpr std::size_t notification_slot_count = 7;

    etel_phone_subsession(etel_session *session, std::shared_ptr<etel_phone> phone, etel_opcode_layout layout)
        : etel_subsession(session, layout)
        , phone(std::move(phone)) {}
    // The requests still held are let go without completion.
    ~etel_phone_subsession() override;

    void dispatch(ipc_context *ctx) override;
    etel_subsession_type type() const override { return etel_subsession_type::phone; }

    std::shared_ptr<etel_phone> phone;
    // Slots 1 to 7 at indices 0 to 6.
    std::array<epoc::notify_info, notification_slot_count> notifications;

private:
    etel_phone_identity_source identity_source() const;
    void get_line_info(ipc_context *ctx);
    void get_network_info(ipc_context *ctx);
    void get_network_info_v0(ipc_context *ctx);
    void get_network_info_v1(ipc_context *ctx);
    void twelve_byte_record(ipc_context *ctx);
    void two_fixed_values(ipc_context *ctx);
    void notify(ipc_context *ctx, std::size_t slot);
    void cancel(ipc_context *ctx, std::size_t slot);
};

} // namespace ulmaro::service
