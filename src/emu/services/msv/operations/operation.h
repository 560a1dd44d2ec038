#pragma once

// Operations a messaging client starts with an id of its own and reads the progress of later.
// The session makes one and calls execute at once; execute does all the work, then completes
// the client's request. The local kinds create, change and move entries.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/request_status.h"

namespace ulmaro::epoc::msv {

class msv_server_interface;

enum operation_state : std::uint32_t {
    operation_created = 0,
    operation_running = 2,
    operation_finished = 3,
};

// The progress a local operation reports, copied to the guest as it stands.
struct local_progress {
    std::int32_t type = 0;
    std::int32_t total = 0;
    std::int32_t completed = 0;
    std::int32_t failed = 0;
    std::int32_t remaining = 0;
    std::int32_t error = 0;
    std::int32_t current_id = 0;
};
static_assert(sizeof(local_progress) == 28);
static_assert(offsetof(local_progress, remaining) == 16 && offsetof(local_progress, current_id) == 24);

// The system progress: the caller sets the first word.
struct system_progress_record {
    std::int32_t type = 1;
    std::int32_t error = 0;
    std::int32_t current_id = 0;
};
static_assert(sizeof(system_progress_record) == 12);

inline constexpr std::int32_t local_operation_move = 1;
inline constexpr std::int32_t local_operation_change = 5;

class operation {
public:
    operation(std::uint32_t operation_id, const std::vector<std::uint8_t> &request_data, notify_info request);
    virtual ~operation() = default;

    virtual void execute(msv_server_interface &server) = 0;
    // Completes the request with the cancelled code; a completed request stays as it is.
    virtual void cancel();
    // Not supported unless a kind fills it.
    virtual std::int32_t system_progress(system_progress_record &record);

    std::uint32_t id() const { return operation_id_; }
    std::uint32_t state() const { return state_; }
    const std::vector<std::uint8_t> &progress() const { return progress_; }
    const notify_info &request() const { return request_; }

protected:
    // The progress record, the buffer first brought to its 28 bytes.
    local_progress read_local_progress();
    void write_local_progress(const local_progress &record);
    void finish();

    std::uint32_t operation_id_;
    std::vector<std::uint8_t> progress_;
    std::uint32_t state_ = operation_created;
    std::vector<std::uint8_t> request_data_;
    notify_info request_;
};

// The system progress of the local kinds: the error and current id of the local progress.
class local_operation : public operation {
public:
    using operation::operation;
    std::int32_t system_progress(system_progress_record &record) override;
};

class create_operation final : public local_operation {
public:
    using local_operation::local_operation;
    void execute(msv_server_interface &server) override;
};

class change_operation final : public local_operation {
public:
    using local_operation::local_operation;
    void execute(msv_server_interface &server) override;
};

class move_operation final : public local_operation {
public:
    using local_operation::local_operation;
    void execute(msv_server_interface &server) override;
};

// Makes the operations of one message type module's commands.
class operation_factory {
public:
    explicit operation_factory(std::uint32_t mtm_uid)
        : mtm_uid_(mtm_uid) {}
    virtual ~operation_factory() = default;

    // None when the factory does not serve the command.
    virtual std::shared_ptr<operation> create_operation(std::uint32_t operation_id,
        const std::vector<std::uint8_t> &request_data, std::uint32_t command, notify_info request) = 0;

    std::uint32_t mtm_uid() const { return mtm_uid_; }

private:
    std::uint32_t mtm_uid_;
};

} // namespace ulmaro::epoc::msv
