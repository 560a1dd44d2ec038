#include "services/msv/operations/operation.h"

#include <cstring>

#include "common/chunkyseri.h"
#include "common/log.h"
#include "kernel/error_codes.h"
#include "services/msv/command_data.h"
#include "services/msv/entry_indexer.h"
#include "services/msv/server_interface.h"

namespace ulmaro::epoc::msv {

namespace {

} // namespace

operation::operation(std::uint32_t operation_id, const std::vector<std::uint8_t> &request_data, notify_info request)
    : operation_id_(operation_id)
    , request_data_(request_data)
    , request_(request) {}

void operation::cancel() {
    request_.complete(error_cancel);
}

std::int32_t operation::system_progress(system_progress_record &) {
    return error_not_supported;
}

local_progress operation::read_local_progress() {
    if (progress_.size() < sizeof(local_progress)) {
        progress_.resize(sizeof(local_progress), 0);
    }
    local_progress record;
    std::memcpy(&record, progress_.data(), sizeof(record));
    return record;
}

void operation::write_local_progress(const local_progress &record) {
    if (progress_.size() < sizeof(local_progress)) {
        progress_.resize(sizeof(local_progress), 0);
    }
    std::memcpy(progress_.data(), &record, sizeof(record));
}

void operation::finish() {
    state_ = operation_finished;
    request_.complete(0);
}

std::int32_t local_operation::system_progress(system_progress_record &record) {
    const local_progress progress = read_local_progress();
    record.error = progress.error;
    record.current_id = progress.current_id;
    return 0;
}

void create_operation::execute(msv_server_interface &server) {
    state_ = operation_running;
    entry ent;
    common::chunkyseri seri(request_data_.data(), request_data_.size(), common::chunkyseri_mode::reading);
    server.absorb_entry(seri, ent);
    entry_indexer *index = server.indexer();
    const entry *added = index ? index->add_entry(ent) : nullptr;
    local_progress progress = read_local_progress();
    if (added) {
        progress.completed++;
        progress.current_id = static_cast<std::int32_t>(added->id);
        server.queue_event(change_event{change_entries_created, added->parent_id, 0, {added->id}});
    } else {
        LOG_ERROR(service_msv, "Error adding entry!");
        progress.failed++;
        progress.remaining = 1;
        progress.error = error_general;
    }
    write_local_progress(progress);
    finish();
}

void change_operation::execute(msv_server_interface &server) {
    state_ = operation_running;
    entry ent;
    common::chunkyseri seri(request_data_.data(), request_data_.size(), common::chunkyseri_mode::reading);
    server.absorb_entry(seri, ent);
    entry_indexer *index = server.indexer();
    // A new parent below the entry itself would cut it and its subtree off the tree.
    const bool below_itself = index && index->within_subtree(ent.id, ent.parent_id) && [&] {
        const entry *current = index->get_entry(ent.id);
        return current && current->parent_id != ent.parent_id;
    }();
    const bool changed = index && !below_itself && index->change_entry(ent);
    local_progress progress = read_local_progress();
    progress.type = local_operation_change;
    progress.total = 1;
    if (changed) {
        progress.completed++;
        progress.current_id = static_cast<std::int32_t>(ent.id);
        server.queue_event(change_event{change_entries_changed, ent.parent_id, 0, {ent.id}});
    } else {
        LOG_ERROR(service_msv, "Error changing entry!");
        progress.failed++;
        progress.remaining = 1;
        progress.error = below_itself ? error_argument : error_general;
    }
    write_local_progress(progress);
    finish();
}

void move_operation::execute(msv_server_interface &server) {
    state_ = operation_running;
    std::vector<std::uint32_t> ids;
    std::uint32_t new_parent = 0;
    std::uint32_t unused = 0;
    common::chunkyseri seri(request_data_.data(), request_data_.size(), common::chunkyseri_mode::reading);
    absorb_command_data(seri, ids, new_parent, unused);

    local_progress progress = read_local_progress();
    progress.type = local_operation_move;
    progress.total = static_cast<std::int32_t>(ids.size());
    progress.completed = 0;
    progress.failed = 0;
    progress.remaining = static_cast<std::int32_t>(ids.size());
    progress.error = 0;

    // Entries that come from one old parent share a notification; each change of old parent
    // starts a new one.
    change_event pending{change_entries_moved, new_parent, 0, {}};
    entry_indexer *index = server.indexer();
    for (const std::uint32_t id : ids) {
        progress.current_id = static_cast<std::int32_t>(id);
        const entry *ent = index ? index->get_entry(id) : nullptr;
        const std::uint32_t old_parent = ent ? ent->parent_id : 0;
        if (ent && old_parent != new_parent && index->within_subtree(id, new_parent)) {
            // Refused before anything changes: below itself the entry would leave the tree.
            LOG_ERROR(service_msv, "Entry 0x{:X} cannot be moved below itself to 0x{:X}", id, new_parent);
            progress.failed++;
            progress.remaining--;
            progress.error = error_argument;
            continue;
        }
        if (ent && server.move_entry(id, new_parent)) {
            if (pending.arg2 != 0 && pending.arg2 != old_parent) {
                server.queue_event(pending);
                pending.ids.clear();
            }
            pending.arg2 = old_parent;
            pending.ids.push_back(id);
            progress.completed++;
            progress.remaining--;
            progress.error = 0;
        } else {
            LOG_ERROR(service_sms, "Fail to move entry to sent inbox");
            progress.failed++;
            progress.remaining--;
            progress.error = error_general;
        }
    }
    server.queue_event(pending);
    write_local_progress(progress);
    finish();
}

} // namespace ulmaro::epoc::msv
