#pragma once

// The base of the telephony server's subsessions, which carries the opcode layout and the
// default answer to function numbers a subsession does not know, and the line subsession: it
// reports its line's status and keeps two change notifications until they are cancelled.

#include <cstdint>
#include <memory>

#include "kernel/request_status.h"
#include "services/etel/etel_module_manager.h"

namespace ulmaro::service {

class etel_session;
class ipc_context;

// 0: epocu6 and epoc6; 1: epoc70 to epoc81a; 2: epoc81b and later.
enum class etel_opcode_layout : std::uint8_t {
    eka1_old = 0,
    eka1 = 1,
    eka2 = 2,
};

enum class etel_subsession_type : std::uint8_t {
    phone = 0,
    line = 1,
};

class etel_subsession {
public:
    etel_subsession(etel_session *session, etel_opcode_layout layout)
        : session(session)
        , layout(layout) {}
    virtual ~etel_subsession() = default;
    etel_subsession(const etel_subsession &) = delete;
    etel_subsession &operator=(const etel_subsession &) = delete;

    virtual void dispatch(ipc_context *ctx) = 0;
    virtual etel_subsession_type type() const = 0;

    // 0 when argument 1 holds 5; otherwise logged and -5.
    void dispatch_default(ipc_context *ctx);

    etel_session *session;
    etel_opcode_layout layout;
};

class etel_line_subsession final : public etel_subsession {
public:
    etel_line_subsession(etel_session *session, std::shared_ptr<etel_line> line, etel_opcode_layout layout)
        : etel_subsession(session, layout)
        , line(std::move(line)) {}
    // The requests still held are let go without completion.
    ~etel_line_subsession() override;

    void dispatch(ipc_context *ctx) override;
    etel_subsession_type type() const override { return etel_subsession_type::line; }

    std::shared_ptr<etel_line> line;
    epoc::notify_info notification_a;
    epoc::notify_info notification_b;
};

// Holds the request in the slot (a held one is let go uncompleted) or completes a cancel: the
// helpers both subsession kinds use.
void etel_hold_request(epoc::notify_info &slot, ipc_context *ctx);
void etel_cancel_request(epoc::notify_info &slot);

} // namespace ulmaro::service
