#pragma once

// Sending SMS messages: nothing leaves the emulated phone. The operation moves each selected
// message into the sent folder, marks its stored header as sent, fills in its destination from
// the first recipient when it has none and announces the moves.

#include <cstdint>
#include <memory>
#include <vector>

#include "services/msv/operations/operation.h"

namespace ulmaro::epoc::msv {
class entry_indexer;
}

namespace ulmaro::epoc::sms {

inline constexpr std::uint32_t sms_mtm_uid = 0x1000102C;
inline constexpr std::uint32_t schedule_copy_command = 10002;
inline constexpr std::uint32_t sent_folder_id = 0x1005;

// The progress the client reads: 17 words.
struct schedule_copy_progress {
    std::int32_t error = 0;
    std::uint32_t kind = 5;
    std::uint32_t state = 3;
    std::uint32_t zero1[2] = {};
    std::uint32_t handled = 0;
    std::uint32_t selected = 0;
    std::uint32_t zero2[10] = {};
};
static_assert(sizeof(schedule_copy_progress) == 68);

enum schedule_copy_state : std::uint32_t {
    schedule_copy_running = 3,
    schedule_copy_done = 4,
    schedule_copy_failed = 5,
};

class schedule_copy_operation final : public msv::operation {
public:
    using msv::operation::operation;

    void execute(msv::msv_server_interface &server) override;
    std::int32_t system_progress(msv::system_progress_record &record) override;

private:
    void mark_sent(msv::entry_indexer &index, std::uint32_t id);

    msv::system_progress_record system_progress_;
};

class sms_operation_factory final : public msv::operation_factory {
public:
    sms_operation_factory()
        : msv::operation_factory(sms_mtm_uid) {}

    std::shared_ptr<msv::operation> create_operation(std::uint32_t operation_id,
        const std::vector<std::uint8_t> &request_data, std::uint32_t command, notify_info request) override;
};

} // namespace ulmaro::epoc::sms
