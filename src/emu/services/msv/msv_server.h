#pragma once

// The messaging server ("MsvServer", "!MsvServer" from epoc81a on): the guest's message store.
// Clients read entries and the children of folders, create, change and move entries through
// operations, open the files of entry stores, take store locks, ask for installed MTMs and
// listen for changes. The first connect prepares the messaging folder, the MTM registry, the
// entry index, the SMS operation factory and the SMS settings of the SMS services.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/log_limit.h"
#include "common/path.h"
#include "kernel/request_status.h"
#include "services/framework/typical_server.h"
#include "services/msv/change_event.h"
#include "services/msv/entry.h"
#include "services/msv/operations/operation.h"
#include "services/msv/registry.h"
#include "services/msv/server_interface.h"

namespace ulmaro {
class device_manager;
class fs_server;
class io_system;
} // namespace ulmaro

namespace ulmaro::epoc::msv {
class entry_indexer;
}

namespace ulmaro::service {

// "!MsvServer" from epoc81a (versions above 5) on, "MsvServer" before.
std::string get_msv_server_name_by_epocver(std::int32_t version);

// The folder under which the index and the stores live: "C:\private\1000484b\Mail2\" on EKA2
// and "C:\System\Mail\" on EKA1, then the device's firmware code (none without a device).
common::guest_path msv_message_folder(std::int32_t version, const std::string &firmware_code);

// The record a client reads children through: the parent, the number of children, the number
// returned and the same again.
struct msv_children_record {
    std::uint32_t parent_id;
    std::uint32_t count;
    std::uint32_t returned;
    std::uint32_t returned_again;
};
static_assert(sizeof(msv_children_record) == 16);

class msv_server;

// What one client session may make the server keep. A client holds a few operations and the
// data of the next one; past these the request is refused with the no-memory error (-4). Change
// events wait for a session that does not listen up to their limit; later ones are dropped, as
// the client learns from the change sequence when it listens again.
inline constexpr std::size_t msv_max_operations = 256;
inline constexpr std::size_t msv_max_operation_data = 256;
inline constexpr std::uint64_t msv_max_operation_data_bytes = 4u << 20;
inline constexpr std::size_t msv_max_queued_events = 1024;

class msv_client_session final : public typical_session {
public:
    msv_client_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);
    // Lets a pending listen request go uncompleted.
    ~msv_client_session() override;

    void fetch(ipc_context *ctx) override;

    // Hands the event to the pending listen request, or queues it.
    void queue_event(const epoc::msv::change_event &event);
    // The data sent for the operation id, taken out of the session.
    std::optional<std::vector<std::uint8_t>> take_operation_data(std::uint32_t operation_id);

    msv_server &owner() const;
    bool listening() const { return !listen_.empty(); }
    std::uint32_t change_counter() const { return change_counter_; }
    std::size_t queued_events() const { return queue_.size(); }
    const std::vector<std::shared_ptr<epoc::msv::operation>> &operations() const { return operations_; }

    // Requests, in opcode order (the table in msv_session.cpp).
    void get_entry(ipc_context *ctx);
    void get_children(ipc_context *ctx);
    void change_entry(ipc_context *ctx);
    void create_entry(ipc_context *ctx);
    void move_entries(ipc_context *ctx);
    void notify_change(ipc_context *ctx);
    void cancel_notify_change(ipc_context *ctx);
    void open_store_for_read(ipc_context *ctx);
    void lock_store(ipc_context *ctx);
    void release_store(ipc_context *ctx);
    void set_operation_data(ipc_context *ctx);
    void set_command_data(ipc_context *ctx);
    void cancel_operation(ipc_context *ctx);
    void get_operation_progress(ipc_context *ctx);
    void get_final_operation_progress(ipc_context *ctx);
    void get_mtm_for_operation(ipc_context *ctx);
    void transfer_command(ipc_context *ctx);
    void get_mtm_components(ipc_context *ctx);
    void reference_mtm_group(ipc_context *ctx);
    void release_mtm_group(ipc_context *ctx);
    void get_message_folder(ipc_context *ctx);
    void complete_none(ipc_context *ctx);
    void get_change_sequence(ipc_context *ctx);
    void get_mtm_file_path(ipc_context *ctx);
    void set_mtm_file_path(ipc_context *ctx);
    void set_option(ipc_context *ctx);
    void close_store_read(ipc_context *ctx);
    void get_message_drive(ipc_context *ctx);
    void get_drive_record(ipc_context *ctx);
    void open_store_file_read(ipc_context *ctx);
    void open_store_file_write(ipc_context *ctx);
    void commit_store_file(ipc_context *ctx);
    void store_file_exists(ipc_context *ctx);
    void get_system_progress(ipc_context *ctx);

private:
    // Writes the event and the counter into the listener's buffers and completes it with 0.
    void deliver(const epoc::msv::change_event &event);
    void start_local_operation(ipc_context *ctx, std::shared_ptr<epoc::msv::operation> (*make)(std::uint32_t,
        const std::vector<std::uint8_t> &, epoc::notify_info), bool pass_value);
    void store_operation_data(ipc_context *ctx, bool with_prefix);
    // False, completing the request with -4, when the session holds as many operations as it may.
    bool room_for_operation(ipc_context *ctx);
    // Completes with -4, logging the first refusal by a limit.
    void refuse_past_limit(ipc_context *ctx, const char *what);
    // The entry of arg 0 for the store-lock requests; completes the request when there is none.
    epoc::msv::entry *store_entry(ipc_context *ctx);
    void open_store_file(ipc_context *ctx, bool for_write);
    // The operation of arg 0; completes the request when there is none.
    std::shared_ptr<epoc::msv::operation> find_operation(ipc_context *ctx);
    void operation_progress(ipc_context *ctx, std::int32_t opcode);

    epoc::notify_info listen_;
    std::uint32_t change_buffer_ = 0;
    std::uint32_t sequence_buffer_ = 0;
    std::deque<epoc::msv::change_event> queue_;
    std::uint32_t change_counter_ = 0;
    // Children not yet returned by the last get-children request.
    std::vector<epoc::msv::entry> children_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> operation_data_;
    std::uint64_t operation_data_bytes_ = 0;
    // The first request a limit refuses is logged; a flood of them is not.
    common::log_limit limit_log_{1};
    // Finished operations stay until their final progress is read.
    std::vector<std::shared_ptr<epoc::msv::operation>> operations_;
};

// The session's handler of one opcode.
using msv_handler = void (msv_client_session::*)(ipc_context *ctx);

struct msv_opcode {
    std::int32_t opcode;
    msv_handler handler;
};

// The handler of an opcode; null for one the server does not serve.
msv_handler find_msv_handler(std::int32_t opcode);

class msv_server final : public typical_server, public epoc::msv::msv_server_interface {
public:
    // The devices name the firmware code of the messaging folder; may be null.
    msv_server(kernel_system *kern, system *sys, device_manager *devices = nullptr);
    ~msv_server() override;

    void connect(ipc_context &ctx) override;
    // The first-use preparation; runs once.
    void init();

    epoc::msv::entry_indexer *indexer() override { return indexer_.get(); }
    void absorb_entry(common::chunkyseri &seri, epoc::msv::entry &ent) override;
    void absorb_entry_and_word(common::chunkyseri &seri, epoc::msv::entry &ent, std::uint32_t &word);
    // Moves the entry in the index and its store file and files folder on disk.
    bool move_entry(std::uint32_t id, std::uint32_t new_parent) override;
    // Hands the event, in groups of at most 15 ids, to every session.
    void queue_event(const epoc::msv::change_event &event) override;

    epoc::msv::operation_factory *find_operation_factory(std::uint32_t mtm_uid);
    void add_operation_factory(std::unique_ptr<epoc::msv::operation_factory> factory);
    // The group files of the ROM drive's MTM folder.
    void install_mtm_groups();
    // The SMS settings file, and the settings stream in the store of every SMS service.
    void install_sms_settings();

    io_system *get_io_system();
    bool eka2() const;
    const common::guest_path &message_folder() const { return message_folder_; }
    // Null where the kernel has no file system.
    epoc::msv::mtm_registry *registry() { return registry_.get(); }
    fs_server *file_server() const { return file_server_; }
    bool initialised() const { return initialised_; }

private:
    device_manager *devices_;
    common::guest_path message_folder_;
    std::unique_ptr<epoc::msv::mtm_registry> registry_;
    std::unique_ptr<epoc::msv::entry_indexer> indexer_;
    std::vector<std::unique_ptr<epoc::msv::operation_factory>> factories_;
    fs_server *file_server_ = nullptr;
    bool initialised_ = false;
};

} // namespace ulmaro::service
