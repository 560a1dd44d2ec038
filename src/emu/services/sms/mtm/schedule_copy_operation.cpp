/*
 * Carries out the schedule-copy command by moving messages to the sent folder and marking them as
 * sent, without transmitting anything. The factory makes the operation, and execute then reads the
 * entry ids from the request, moves the entries one after another and rewrites the stored header
 * of each moved one. Observers learn of the moves through queued events, grouped by the folder the
 * entries came from. The outcome is kept in the progress buffer and in the system progress record.
 */
#include "services/sms/mtm/schedule_copy_operation.h"

#include <cstring>

#include "common/chunkyseri.h"
#include "common/log.h"
#include "common/stream.h"
#include "kernel/error_codes.h"
#include "services/msv/command_data.h"
#include "services/msv/entry_indexer.h"
#include "services/msv/entry_paths.h"
#include "services/msv/server_interface.h"
#include "services/msv/store.h"
#include "services/sms/mtm/sms_header.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro::epoc::sms {

namespace {

} // namespace

std::shared_ptr<msv::operation> sms_operation_factory::create_operation(std::uint32_t operation_id,
    const std::vector<std::uint8_t> &request_data, std::uint32_t command, notify_info request) {
    // Other commands get a null pointer instead of an operation.
    if (command != schedule_copy_command) {
        return nullptr;
    }
    return std::make_shared<schedule_copy_operation>(operation_id, request_data, request);
}

std::int32_t schedule_copy_operation::system_progress(msv::system_progress_record &record) {
    record = system_progress_;
    return 0;
}

void schedule_copy_operation::execute(msv::msv_server_interface &server) {
    state_ = msv::operation_running;
    std::vector<std::uint32_t> ids;
    std::uint32_t command = 0, parameter = 0;
    common::chunkyseri seri(request_data_.data(), request_data_.size(), common::chunkyseri_mode::reading);
    msv::absorb_command_data(seri, ids, command, parameter);
    LOG_INFO(service_sms, "Message schedule copy send stubbed to success");

    schedule_copy_progress progress;
    progress.selected = static_cast<std::uint32_t>(ids.size());
    msv::change_event moved{msv::change_entries_moved, sent_folder_id, 0, {}};
    msv::entry_indexer *index = server.indexer();
    for (const std::uint32_t id : ids) {
        // Without an indexer no id is found. An unknown id is skipped and not counted, so with
        // three ids and one unknown, handled is 2, selected is 3 and the state is not set to done.
        const msv::entry *ent = index ? index->get_entry(id) : nullptr;
        if (!ent) {
            LOG_ERROR(service_sms, "Entry id 0x{:X} does not exist to be sent", id);
            continue;
        }
        // Read before the move, after which the entry belongs to the sent folder.
        const std::uint32_t old_parent = ent->parent_id;
        if (!server.move_entry(id, sent_folder_id)) {
            LOG_ERROR(service_sms, "Fail to move entry to sent inbox");
            progress.error = error_permission_denied;
            progress.state = schedule_copy_failed;
            system_progress_.error = error_permission_denied;
            system_progress_.current_id = static_cast<std::int32_t>(id);
            break;
        }
        system_progress_.error = 0;
        system_progress_.current_id = static_cast<std::int32_t>(id);
        mark_sent(*index, id);
        // An event names one former folder in arg2, where 0 means that no group has begun. Entries
        // from folders A, A and B give an event with two ids here and one with the last id after
        // the loop.
        if (moved.arg2 != 0 && moved.arg2 != old_parent) {
            server.queue_event(moved);
            moved.ids.clear();
        }
        moved.arg2 = old_parent;
        moved.ids.push_back(id);
        progress.handled++;
    }
    // Also reached after a failed move, so that entries moved before it are still announced.
    server.queue_event(moved);
    if (progress.handled == progress.selected) {
        progress.state = schedule_copy_done;
    }
    // The buffer only grows; a larger one keeps its size and has its front overwritten.
    if (progress_.size() < sizeof(progress)) {
        progress_.resize(sizeof(progress), 0);
    }
    std::memcpy(progress_.data(), &progress, sizeof(progress));
    finish();
}

// Failures in here are logged and go no further: the entry stays moved and still counts as
// handled.
void schedule_copy_operation::mark_sent(msv::entry_indexer &index, std::uint32_t id) {
    const auto path = msv::get_entry_store_path(index, index.get_entry(id));
    io_system &io = index.io();
    if (!path || !io.path_exists(*path)) {
        return;
    }
    msv::store stored;
    {
        // The file is opened in a scope of its own and closed there, before the same path is
        // replaced below.
        std::unique_ptr<file> source = io.open_path(*path, read_mode | bin_mode);
        if (!source) {
            return;
        }
        ro_file_stream stream(*source);
        const bool read = msv::read_store(stored, stream);
        source->close();
        if (!read || !stored.has_stream(sms_header_stream_uid)) {
            LOG_ERROR(service_sms, "Unable to read store of id 0x{:X} for sent change", id);
            return;
        }
    }
    // A reference into the loaded store, so changing these bytes changes what write_store puts
    // out, together with the other streams.
    std::vector<std::uint8_t> &bytes = stored.stream(sms_header_stream_uid);
    sms_header header;
    common::chunkyseri reader(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
    if (!header.serialize(reader)) {
        LOG_ERROR(service_sms, "Unable to load SMS header of id 0x{:X}!", id);
        return;
    }
    header.message.status = sms_status_sent;
    // A header without a PDU also gives null here and is logged as type 0. The file has not been
    // touched yet, so returning leaves it as it was.
    auto *submit = dynamic_cast<sms_submit *>(header.message.pdu.get());
    if (!submit) {
        LOG_ERROR(service_sms, "Unsupported PDU type {} for id 0x{:X}!",
            header.message.pdu ? header.message.pdu->type : 0, id);
        return;
    }
    if (submit->destination.empty()) {
        if (header.recipients.empty()) {
            LOG_ERROR(service_sms, "No recipient to sent to for id 0x{:X}!", id);
            return;
        }
        submit->destination = header.recipients.front().address;
    }
    // Measured anew because a filled-in destination can make the header longer than the bytes it
    // was read from.
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    header.serialize(measure);
    bytes.assign(static_cast<std::size_t>(measure.used_size()), 0);
    common::chunkyseri writer(bytes.data(), bytes.size(), common::chunkyseri_mode::writing);
    header.serialize(writer);

    // Written beside the store and renamed over it, so that a failed write leaves the store whole.
    const bool written = replace_guest_file(io, *path, [&](file &out) {
        wo_file_stream stream(out);
        return msv::write_store(stored, stream);
    });
    if (!written) {
        LOG_ERROR(service_sms, "Fail to externalize store 0x{:X}", id);
    }
}

} // namespace ulmaro::epoc::sms
