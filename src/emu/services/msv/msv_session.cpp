// The messaging client session: its opcode table and handlers, the change queue and listen
// request, the store locks and store files, and the operations a client starts and reads.

#include <algorithm>
#include <cstring>
#include <span>

#include "common/chunkyseri.h"
#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "services/fs/fs_server.h"
#include "services/fs/fs_server_client.h"
#include "services/msv/command_data.h"
#include "services/msv/entry_indexer.h"
#include "services/msv/entry_paths.h"
#include "services/msv/msv_server.h"
#include "utils/des.h"
#include "vfs/io_system.h"

namespace ulmaro::service {

namespace {

// Answers a messaging client's requests: fetch looks the opcode up in a sorted table and calls the
// handler, which checks its arguments and either completes the request or leaves it to be
// completed later. Entries, store locks and MTM groups live with the server and are shared between
// sessions; the pending listen, queued events, operation data and operations belong to one
// session. An operation takes two steps: its data is sent under an id, then a create, change, move
// or transfer request with the same id takes that data out and starts it. Its progress is read by
// id until a final read or a cancel removes it. Changes reach the client through queue_event and
// deliver, at once when a listen is pending, otherwise when the next listen arrives.
constexpr std::uint32_t local_service_mtm_uid = 0x10000F71;
// File modes of the store files a client opens: shared reading, and shared writing.
constexpr std::uint32_t store_read_mode = 2;
constexpr std::uint32_t store_write_mode = 0x202;

// The session's requests by opcode, ascending.
constexpr msv_opcode msv_opcodes[] = {
    {0, &msv_client_session::get_entry},
    {1, &msv_client_session::get_children},
    {6, &msv_client_session::change_entry},
    {7, &msv_client_session::create_entry},
    {9, &msv_client_session::move_entries},
    {11, &msv_client_session::notify_change},
    {12, &msv_client_session::cancel_notify_change},
    {13, &msv_client_session::open_store_for_read},
    {14, &msv_client_session::lock_store},
    {15, &msv_client_session::release_store},
    {18, &msv_client_session::set_operation_data},
    {19, &msv_client_session::set_command_data},
    {20, &msv_client_session::cancel_operation},
    {21, &msv_client_session::get_operation_progress},
    {22, &msv_client_session::get_final_operation_progress},
    {23, &msv_client_session::get_mtm_for_operation},
    {24, &msv_client_session::transfer_command},
    {25, &msv_client_session::get_mtm_components},
    {28, &msv_client_session::reference_mtm_group},
    {29, &msv_client_session::release_mtm_group},
    {37, &msv_client_session::get_message_folder},
    {38, &msv_client_session::complete_none},
    {39, &msv_client_session::complete_none},
    {45, &msv_client_session::get_change_sequence},
    {46, &msv_client_session::get_mtm_file_path},
    {47, &msv_client_session::set_mtm_file_path},
    {49, &msv_client_session::set_option},
    {50, &msv_client_session::close_store_read},
    {51, &msv_client_session::get_message_drive},
    {52, &msv_client_session::get_drive_record},
    {57, &msv_client_session::open_store_file_read},
    {58, &msv_client_session::open_store_file_write},
    {59, &msv_client_session::commit_store_file},
    {61, &msv_client_session::store_file_exists},
    {71, &msv_client_session::get_system_progress},
};

// Strictly ascending: two rows with the same opcode fail as well, so a duplicate cannot hide
// behind the row found first. A table of one row or none passes, as the loop has no pair to
// compare.
constexpr bool ascending(std::span<const msv_opcode> table) {
    for (std::size_t i = 1; i < table.size(); i++) {
        if (table[i - 1].opcode >= table[i].opcode) {
            return false;
        }
    }
    return true;
}
// find_msv_handler searches the table by halves and would miss rows in a table out of order, so a
// new opcode put in the wrong place stops the build instead of going unserved.
static_assert(ascending(msv_opcodes));

std::optional<std::uint32_t> word_argument(ipc_context *ctx, int idx) {
    return ctx->get_argument_value<std::uint32_t>(idx);
}

// The MTM group argument 0 names; none, with the request completed, when it names none.
epoc::msv::mtm_group *group_argument(ipc_context *ctx, epoc::msv::mtm_registry *registry) {
    // A missing uid and a uid of 0 are both argument errors; a uid that names no group, or a
    // server without a registry, is a not-found error. The caller must not complete the request
    // again when it gets null.
    const std::optional<std::uint32_t> uid = word_argument(ctx, 0);
    if (!uid || *uid == 0) {
        ctx->complete(epoc::error_argument);
        return nullptr;
    }
    const auto group = registry ? registry->find_group(*uid) : std::nullopt;
    if (!group) {
        ctx->complete(epoc::error_not_found);
        return nullptr;
    }
    return group->first;
}

// The bytes of a descriptor argument; none when it is no descriptor or empty.
std::optional<std::vector<std::uint8_t>> bytes_argument(ipc_context *ctx, int idx) {
    const std::uint8_t *data = ctx->get_descriptor_argument_ptr(idx);
    // The size is asked for only once the argument has proved to be a descriptor. The bytes are
    // copied, so the result does not depend on the client's memory afterwards.
    const std::uint64_t size = data ? ctx->get_argument_data_size(idx) : 0;
    if (!data || size == 0) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(data, data + size);
}

// The modifiable guest descriptor at an address of the process to be written by the server, with
// the guest address of its data and the bytes it holds at most.
struct located_buffer {
    epoc::des8 *des = nullptr;
    std::uint32_t data = 0;
    std::uint32_t room = 0;
};

// Works from a bare guest address instead of a request argument, because a change is often written
// long after the listen request that named the buffer. No process, no descriptor at the address or
// no data address all give none.
std::optional<located_buffer> locate_buffer(kernel::process *pr, std::uint32_t address) {
    epoc::des8 *d = pr ? epoc::resolve_client_des<char>(pr, address) : nullptr;
    const std::optional<std::uint32_t> data = d ? d->data_address(address) : std::nullopt;
    if (!data) {
        return std::nullopt;
    }
    return located_buffer{d, *data, d->get_max_length(pr)};
}

// The change buffer: type, the two parameters, the count and the ids, 32-bit words. 0, or the
// error that kept them out of the buffer.
std::int32_t write_change_event(kernel::process *pr, std::uint32_t address, const epoc::msv::change_event &event) {
    const std::optional<located_buffer> buffer = locate_buffer(pr, address);
    if (!buffer) {
        LOG_ERROR(service_msv, "Can't get change buffer raw pointer!");
        return epoc::error_bad_descriptor;
    }
    // The four leading words are there even with no ids. An event with 3 ids makes 4 + 3 = 7
    // words, so the client's buffer must have room for 28 bytes.
    std::vector<std::uint32_t> words = {event.type, event.arg1, event.arg2,
        static_cast<std::uint32_t>(event.ids.size())};
    words.insert(words.end(), event.ids.begin(), event.ids.end());
    const std::uint32_t size = static_cast<std::uint32_t>(words.size() * 4);
    // Checked before the write, so a buffer that is too small keeps its old content and length:
    // with room for 24 bytes, the 28 bytes of a 3-id event are refused whole, not cut short.
    if (buffer->room < size) {
        LOG_ERROR(service_msv, "Insufficent change buffer size");
        return epoc::error_overflow;
    }
    if (!pr->get_memory().write(buffer->data, words.data(), size)) {
        LOG_ERROR(service_msv, "Can't get change buffer raw pointer!");
        return epoc::error_bad_descriptor;
    }
    // The length is set last, after the words are in guest memory, so a failed write does not
    // leave a descriptor that claims new content.
    buffer->des->set_length(pr, size);
    return 0;
}

// Puts the 32-bit counter into the second listen buffer in the same way as the event: locate,
// check the room, write, then set the length to 4. An error here reaches the listener through
// deliver.
std::int32_t write_sequence(kernel::process *pr, std::uint32_t address, std::uint32_t counter) {
    const std::optional<located_buffer> buffer = locate_buffer(pr, address);
    if (!buffer) {
        return epoc::error_bad_descriptor;
    }
    if (buffer->room < 4) {
        return epoc::error_overflow;
    }
    if (!pr->get_memory().write(buffer->data, &counter, 4)) {
        return epoc::error_bad_descriptor;
    }
    buffer->des->set_length(pr, 4);
    return 0;
}

// Bytes written into a client buffer through the serializer; its length follows.
template <typename Absorb>
std::uint64_t measure(Absorb absorb) {
    // A dry run without a buffer that only adds up the size. The caller runs the same absorb again
    // on a writing serializer, so both runs must see the same data for the measured size to hold.
    common::chunkyseri seri(nullptr, 0, common::chunkyseri_mode::measuring);
    absorb(seri);
    return seri.used_size();
}

} // namespace

msv_handler find_msv_handler(std::int32_t opcode) {
    // The search stops at the first row whose opcode is not below the wanted one, which need not
    // be a match: 8 stops at the row of 9 and 72 runs off the end. Both the end and the opcode are
    // therefore compared before the handler is used.
    const auto found = std::lower_bound(std::begin(msv_opcodes), std::end(msv_opcodes), opcode,
        [](const msv_opcode &row, std::int32_t wanted) { return row.opcode < wanted; });
    return found != std::end(msv_opcodes) && found->opcode == opcode ? found->handler : nullptr;
}

msv_client_session::msv_client_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version)
    : typical_session(svr, session_id, client_version) {}

msv_client_session::~msv_client_session() {
    listen_.drop_held();
}

msv_server &msv_client_session::owner() const {
    return *static_cast<msv_server *>(server);
}

void msv_client_session::fetch(ipc_context *ctx) {
    const msv_handler handler = find_msv_handler(ctx->msg->function);
    if (!handler) {
        // Answered, so that a client asking for something unknown does not wait for ever.
        LOG_ERROR(service_msv, "Unimplemented opcode for MsvServer 0x{:X}", ctx->msg->function);
        ctx->complete(epoc::error_not_supported);
        return;
    }
    (this->*handler)(ctx);
}

// Change events.

void msv_client_session::queue_event(const epoc::msv::change_event &event) {
    // Counted before it is decided whether the event is delivered, queued or dropped, so the
    // counter moves on for a dropped event too and the client can see that it missed something.
    change_counter_++;
    if (listen_.empty()) {
        if (queue_.size() >= msv_max_queued_events) {
            return;
        }
        queue_.push_back(event);
        // True only for the event that fills the last place. Later ones return above, so the
        // warning is not repeated unless the queue is drained and fills up again.
        if (queue_.size() == msv_max_queued_events) {
            LOG_WARN(service_msv, "A session that does not listen has {} change events waiting: later ones are dropped",
                msv_max_queued_events);
        }
        return;
    }
    deliver(event);
}

void msv_client_session::deliver(const epoc::msv::change_event &event) {
    kernel::thread *thr = listen_.requester;
    std::int32_t delivered = 0;
    // A requester that is gone or stopped has no buffers worth writing; the held request is then
    // completed with 0 and nothing is written.
    if (thr && thr->current_state() != kernel::thread_state::stopped) {
        kernel::process *pr = thr->owning_process();
        delivered = write_change_event(pr, change_buffer_, event);
        // The sequence is written only after the event went in. The first error of the two is the
        // one the listener gets.
        if (delivered == 0) {
            delivered = write_sequence(pr, sequence_buffer_, change_counter_);
        }
    }
    // A listener whose buffers did not take the change learns so.
    listen_.complete_held(delivered);
}

void msv_client_session::notify_change(ipc_context *ctx) {
    // One listen at a time for a session. The test comes before the buffer addresses are stored,
    // so a refused second request leaves the buffers of the pending one in force.
    if (!listen_.empty()) {
        LOG_ERROR(service_msv, "Request listen on an already-listening MSV session");
        ctx->complete(epoc::error_in_use);
        return;
    }
    // The addresses are kept as plain numbers, since the event may come after this request's
    // context is gone; deliver resolves them in the requester's process when it writes.
    change_buffer_ = ctx->msg->args.args[0];
    sequence_buffer_ = ctx->msg->args.args[1];
    listen_ = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    listen_.hold();
    if (queue_.empty()) {
        return;
    }
    // Changes that arrived while nobody listened are handed out one for each listen request,
    // oldest first. With three waiting, this request gets the first and the next two requests get
    // the others without waiting.
    const epoc::msv::change_event event = std::move(queue_.front());
    queue_.pop_front();
    change_counter_++;
    deliver(event);
}

void msv_client_session::cancel_notify_change(ipc_context *ctx) {
    // The pending listen is completed with the cancel error before the cancel request itself
    // completes. Cancelling with no listen pending is no error.
    if (!listen_.empty()) {
        listen_.complete_held(epoc::error_cancel);
    }
    ctx->complete(0);
}

void msv_client_session::get_change_sequence(ipc_context *ctx) {
    ctx->answer<std::uint32_t>(0, change_counter_);
    ctx->complete(0);
}

// Entries.

void msv_client_session::get_entry(ipc_context *ctx) {
    const std::optional<std::uint32_t> id = word_argument(ctx, 0);
    if (!id) {
        ctx->complete(epoc::error_argument);
        return;
    }
    epoc::msv::entry_indexer *index = owner().indexer();
    const epoc::msv::entry *found = index ? index->get_entry(*id) : nullptr;
    if (!found) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    std::uint32_t capacity = 0;
    std::uint8_t *buffer = ctx->get_writable_descriptor_argument(1, capacity);
    if (!buffer || capacity == 0) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // A copy, because the serializer takes its entry by non-const reference while the index hands
    // out a const one here.
    epoc::msv::entry ent = *found;
    std::uint32_t service_id = 0;
    // An entry without an owning service is still returned, with service 0. The value is set to 0
    // again because the failed call was given the variable to write to.
    if (!index->owning_service(*id, service_id)) {
        LOG_WARN(service_msv, "Unable to obtain owning service ID!");
        service_id = 0;
    }
    // The packed size is known before the first byte is written, so a buffer that is too small
    // gets the overflow error and no half entry.
    const std::uint64_t size =
        measure([&](common::chunkyseri &seri) { owner().absorb_entry_and_word(seri, ent, service_id); });
    if (size > capacity) {
        ctx->complete(epoc::error_overflow);
        return;
    }
    common::chunkyseri writer(buffer, capacity, common::chunkyseri_mode::writing);
    owner().absorb_entry_and_word(writer, ent, service_id);
    ctx->answer_length(1, static_cast<std::uint32_t>(writer.used_size()));
    // The service id is already packed behind the entry in argument 1; it is answered separately
    // only to a client that passed a descriptor as argument 2.
    if (ctx->get_descriptor_argument_ptr(2)) {
        ctx->answer<std::uint32_t>(2, service_id);
    }
    ctx->complete(0);
}

void msv_client_session::get_children(ipc_context *ctx) {
    std::optional<msv_children_record> record = ctx->get_argument_data_from_descriptor<msv_children_record>(0);
    if (!record) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // Starts afresh on each request, dropping what an earlier one left over. The children are kept
    // as copies, so they do not hang on the index's own entries.
    children_.clear();
    if (epoc::msv::entry_indexer *index = owner().indexer()) {
        for (const epoc::msv::entry *child : index->get_entries_by_parent(record->parent_id)) {
            children_.push_back(*child);
        }
    }
    std::uint32_t capacity = 0;
    std::uint8_t *buffer = ctx->get_writable_descriptor_argument(2, capacity);
    if (!buffer || capacity == 0) {
        ctx->complete(epoc::error_argument);
        return;
    }
    record->count = static_cast<std::uint32_t>(children_.size());
    record->returned = 0;
    record->returned_again = 0;
    // The last children first; each packed entry ends on a word boundary, so the next starts on one.
    std::uint32_t written = 0;
    // Packs whole entries until the next one does not fit. With three children of 100 bytes and a
    // capacity of 250, two are written, written is 200, and the third stays in children_: the
    // record says count 3, returned 2, and the request completes with the overflow error.
    while (!children_.empty() && written < capacity) {
        epoc::msv::entry &child = children_.back();
        const std::uint64_t size = measure([&](common::chunkyseri &seri) { owner().absorb_entry(seri, child); });
        // The sum is taken in 64 bits, as size is a 64-bit value, so a large entry cannot wrap it
        // round to a small number and pass the test.
        if (written + size > capacity) {
            break;
        }
        common::chunkyseri writer(buffer + written, capacity - written, common::chunkyseri_mode::writing);
        owner().absorb_entry(writer, child);
        written += static_cast<std::uint32_t>(size);
        children_.pop_back();
        record->returned++;
        record->returned_again = record->returned;
    }
    // The record and the length are answered on overflow too; the client needs them to see how
    // many of the children it got.
    ctx->answer(0, *record);
    ctx->answer_length(2, written);
    ctx->complete(children_.empty() ? 0 : epoc::error_overflow);
}

void msv_client_session::get_mtm_for_operation(ipc_context *ctx) {
    const std::optional<std::uint32_t> first = word_argument(ctx, 0);
    const std::optional<std::uint32_t> second = word_argument(ctx, 1);
    if (!first || !second) {
        ctx->complete(epoc::error_argument);
        return;
    }
    epoc::msv::entry_indexer *index = owner().indexer();
    const epoc::msv::entry *a = index ? index->get_entry(*first) : nullptr;
    if (!a) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    const auto service_of = [&](std::uint32_t id, std::uint32_t &service_id) {
        if (index->owning_service(id, service_id)) {
            return true;
        }
        LOG_ERROR(service_msv, "Operation MTM owning service for id 0x{:X} can't be retrieved", id);
        return false;
    };
    // The answer starts as the first entry's own MTM and service fields; the cases below replace
    // them where needed.
    std::uint32_t mtm = a->mtm_uid;
    std::uint32_t service_id = a->service_id;
    const std::uint32_t a_mtm = a->mtm_uid;
    const std::uint32_t a_service_entry = a->service_id;
    std::uint32_t a_service = 0;
    // The same id twice means an operation within one entry. The entry's own values stand unless
    // its owning service is the local one, in which case both the MTM and the service become the
    // local service's.
    if (*first == *second) {
        if (!service_of(*first, a_service)) {
            ctx->complete(epoc::error_not_found);
            return;
        }
        if (a_service == epoc::msv::local_service_id) {
            mtm = local_service_mtm_uid;
            service_id = epoc::msv::local_service_id;
        }
    } else {
        const epoc::msv::entry *b = index->get_entry(*second);
        if (!b) {
            ctx->complete(epoc::error_not_found);
            return;
        }
        const std::uint32_t b_mtm = b->mtm_uid;
        std::uint32_t b_service = 0;
        if (!service_of(*first, a_service) || !service_of(*second, b_service)) {
            ctx->complete(epoc::error_not_found);
            return;
        }
        // For two entries both owning services must be found, or the request fails. When both are
        // local, the local service's MTM is answered whatever MTM the entries carry themselves.
        if (a_service == epoc::msv::local_service_id && b_service == epoc::msv::local_service_id) {
            mtm = local_service_mtm_uid;
        } else if (a_mtm == b_mtm || a_mtm != local_service_mtm_uid) {
            mtm = a_mtm;
        } else {
            mtm = b_mtm;
        }
        // The service comes from the first entry's field in each of these three cases, also where
        // the MTM was taken from the second.
        service_id = a_service_entry;
    }
    ctx->answer<std::uint32_t>(2, mtm);
    ctx->answer<std::uint32_t>(3, service_id);
    ctx->complete(0);
}

// The message folder and drive.

void msv_client_session::get_message_folder(ipc_context *ctx) {
    ctx->answer_text(0, owner().message_folder().text());
    ctx->complete(0);
}

void msv_client_session::complete_none(ipc_context *ctx) {
    ctx->complete(0);
}

void msv_client_session::set_option(ipc_context *ctx) {
    // The value is only checked for being there; nothing is stored from it.
    ctx->complete(ctx->get_argument_value<std::int32_t>(0) ? 0 : epoc::error_argument);
}

void msv_client_session::get_message_drive(ipc_context *ctx) {
    const std::u16string &folder = owner().message_folder().text();
    // The drive is the first letter of the message folder, with c standing in for an empty folder.
    // The letter is put in lower case so that one subtraction gives the number: a folder on "C:"
    // gives 'c' - 'a' = 2, which is the completion code.
    const char16_t letter = folder.empty() ? u'c' : folder[0];
    const char16_t lower = letter >= u'A' && letter <= u'Z' ? static_cast<char16_t>(letter - u'A' + u'a') : letter;
    ctx->complete(static_cast<std::int32_t>(lower) - 'a');
}

void msv_client_session::get_drive_record(ipc_context *ctx) {
    std::uint32_t capacity = 0;
    if (!ctx->get_writable_descriptor_argument(1, capacity) || capacity == 0) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // A word 1, then eight zero bytes as an 8-bit descriptor string (count byte 8 x 4 + 2).
    std::uint8_t record[13] = {1, 0, 0, 0, 34};
    ctx->complete(ctx->write_data_to_descriptor_argument(1, record, sizeof(record)) ? 0 : epoc::error_overflow);
}

// Stores.

epoc::msv::entry *msv_client_session::store_entry(ipc_context *ctx) {
    // Shared start of the four store-lock requests. On null the request is already completed, so
    // the callers complete it only inside their if; doing it outside would answer twice.
    const std::optional<std::uint32_t> id = word_argument(ctx, 0);
    if (!id) {
        ctx->complete(epoc::error_argument);
        return nullptr;
    }
    epoc::msv::entry_indexer *index = owner().indexer();
    epoc::msv::entry *ent = index ? index->get_entry(*id) : nullptr;
    if (!ent) {
        LOG_ERROR(service_msv, "Entry with ID 0x{:X} does not exist", *id);
        ctx->complete(epoc::error_not_found);
    }
    return ent;
}

void msv_client_session::open_store_for_read(ipc_context *ctx) {
    if (epoc::msv::entry *ent = store_entry(ctx)) {
        // The lock flag and the reader count sit on the index's entry, not in the session, so a
        // lock taken through one session turns away readers of another.
        if (ent->flags & epoc::msv::entry_flags::store_locked) {
            ctx->complete(epoc::error_permission_denied);
            return;
        }
        ent->store_readers++;
        ctx->complete(0);
    }
}

void msv_client_session::lock_store(ipc_context *ctx) {
    if (epoc::msv::entry *ent = store_entry(ctx)) {
        if (ent->flags & epoc::msv::entry_flags::store_locked) {
            ctx->complete(epoc::error_locked);
            return;
        }
        ent->flags |= epoc::msv::entry_flags::store_locked;
        ctx->complete(0);
    }
}

void msv_client_session::release_store(ipc_context *ctx) {
    if (epoc::msv::entry *ent = store_entry(ctx)) {
        if (!(ent->flags & epoc::msv::entry_flags::store_locked)) {
            LOG_ERROR(service_msv, "Store ID 0x{:X} not locked to release", ent->id);
            ctx->complete(epoc::error_general);
            return;
        }
        ent->flags &= ~epoc::msv::entry_flags::store_locked;
        ctx->complete(0);
    }
}

void msv_client_session::close_store_read(ipc_context *ctx) {
    if (epoc::msv::entry *ent = store_entry(ctx)) {
        // The count must not go below 0: a close without a matching open_store_for_read is
        // answered with the general error and leaves the count as it is.
        if (ent->store_readers == 0) {
            LOG_ERROR(service_msv, "Read count is already zero and can't be decreased more! (id=0x{:X})", ent->id);
            ctx->complete(epoc::error_general);
            return;
        }
        ent->store_readers--;
        ctx->complete(0);
    }
}

void msv_client_session::open_store_file_read(ipc_context *ctx) {
    open_store_file(ctx, false);
}

void msv_client_session::open_store_file_write(ipc_context *ctx) {
    open_store_file(ctx, true);
}

void msv_client_session::open_store_file(ipc_context *ctx, bool for_write) {
    const std::optional<std::uint32_t> id = word_argument(ctx, 0);
    if (!id) {
        ctx->complete(epoc::error_argument);
        return;
    }
    epoc::msv::entry_indexer *index = owner().indexer();
    const epoc::msv::entry *ent = index ? index->get_entry(*id) : nullptr;
    if (!ent) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    // The store file is opened, and for writing made, only when its handle can be handed back.
    if (!ctx->can_answer(1, sizeof(std::uint32_t))) {
        return;
    }
    fs_server *fs = owner().file_server();
    kernel_system *kern = ctx->kern;
    // The client gets a file server session of its own for the file, made here on its behalf. From
    // this point until the handle is given out, a failure has to take the session down again.
    session *ss = fs ? kern->create<session>(fs, 0) : nullptr;
    if (!ss || ss->creation_error() != 0) {
        LOG_ERROR(service_msv, "Can't establish a new session for opening file");
        if (ss) {
            kern->destroy(ss);
        }
        ctx->complete(epoc::error_not_ready);
        return;
    }
    fs_server_client &client = fs->get_or_create_client(*ss);
    // Undoes the session on the failure paths: the file server lets go of it first, while the
    // pointer is still valid, and the kernel object is destroyed after that.
    const auto drop_session = [&] {
        fs->remove_session(ss);
        kern->destroy(ss);
    };
    const std::optional<common::guest_path> path = epoc::msv::get_entry_store_path(*index, ent);
    if (!path) {
        LOG_ERROR(service_msv, "Can't construct file store path for entry 0x{:X}", *id);
        ctx->complete(epoc::error_general);
        drop_session();
        return;
    }
    // Writing goes to a second file beside the store, its name with ".new" added. Readers keep
    // opening the old content until commit_store_file renames the new file over it.
    const common::guest_path target = for_write ? common::guest_path(path->text() + u".new") : *path;
    std::uint32_t handle = 0;
    if (const std::int32_t error = client.new_node(owner().get_io_system(), ctx->msg->sender, target,
            for_write ? store_write_mode : store_read_mode, for_write, false, handle, true)) {
        ctx->complete(error);
        drop_session();
        return;
    }
    // The handle is added for the sending thread but owned by its process, so it is not tied to
    // the one thread that asked.
    const std::uint32_t session_handle = kern->add_handle_for_thread(ctx->msg->sender, ss, kernel::owner_process);
    if (session_handle == kernel::invalid_handle) {
        ctx->complete(epoc::error_no_memory);
        drop_session();
        return;
    }
    // Two handles go back: the file's in argument 1 and the session's as the completion code. The
    // file handle means something only within that session, so the client needs both.
    ctx->answer<std::uint32_t>(1, handle);
    ctx->complete(static_cast<std::int32_t>(session_handle));
}

void msv_client_session::commit_store_file(ipc_context *ctx) {
    const std::optional<std::uint32_t> id = word_argument(ctx, 0);
    if (!id) {
        ctx->complete(epoc::error_argument);
        return;
    }
    epoc::msv::entry_indexer *index = owner().indexer();
    const epoc::msv::entry *ent = index ? index->get_entry(*id) : nullptr;
    if (!ent) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    const std::optional<common::guest_path> path = epoc::msv::get_entry_store_path(*index, ent);
    if (!path) {
        LOG_ERROR(service_msv, "Can't construct file store path for entry 0x{:X}", *id);
        ctx->complete(epoc::error_general);
        return;
    }
    // One rename replaces the store: whatever fails, the store file stays whole.
    io_system *io = owner().get_io_system();
    const common::guest_path written(path->text() + u".new");
    // A commit needs a file written since the last one: the rename takes the ".new" file away, so
    // a second commit in a row finds nothing and gets the not-found error.
    if (!io->path_exists(written) || !io->move_entry(written, *path)) {
        LOG_ERROR(service_msv, "Can't commit the new store of entry 0x{:X}", *id);
        ctx->complete(epoc::error_not_found);
        return;
    }
    ctx->complete(0);
}

void msv_client_session::store_file_exists(ipc_context *ctx) {
    const std::optional<std::uint32_t> id = word_argument(ctx, 0);
    epoc::msv::entry_indexer *index = owner().indexer();
    const epoc::msv::entry *ent = id && index ? index->get_entry(*id) : nullptr;
    const std::optional<common::guest_path> path =
        ent ? epoc::msv::get_entry_store_path(*index, ent) : std::nullopt;
    // The completion code is the answer, 1 or 0, not an error. A missing id, an unknown entry and
    // an entry without a store path all count as no file.
    ctx->complete(path && owner().get_io_system()->path_exists(*path) ? 1 : 0);
}

// The MTM registry.

void msv_client_session::get_mtm_components(ipc_context *ctx) {
    const std::optional<std::uint32_t> uid = word_argument(ctx, 0);
    std::uint32_t capacity = 0;
    std::uint8_t *buffer = ctx->get_writable_descriptor_argument(1, capacity);
    // Four bytes are the least that can be answered, as even a server without a registry writes
    // one zero word.
    if (!uid || !buffer || capacity < 4) {
        ctx->complete(epoc::error_argument);
        return;
    }
    common::chunkyseri writer(buffer, capacity, common::chunkyseri_mode::writing);
    if (epoc::msv::mtm_registry *registry = owner().registry()) {
        epoc::msv::write_mtm_components(writer, *registry, *uid, ctx->kern->get_epoc_version());
    } else {
        std::uint32_t none = 0;
        writer.absorb(none);
    }
    ctx->answer_length(1, static_cast<std::uint32_t>(writer.used_size()));
    ctx->complete(0);
}

void msv_client_session::reference_mtm_group(ipc_context *ctx) {
    epoc::msv::mtm_group *group = group_argument(ctx, owner().registry());
    if (!group) {
        return;
    }
    group->reference_count++;
    ctx->complete(0);
}

void msv_client_session::release_mtm_group(ipc_context *ctx) {
    epoc::msv::mtm_group *group = group_argument(ctx, owner().registry());
    if (!group) {
        return;
    }
    // Releases must pair with reference_mtm_group. One too many gets the underflow error and the
    // count stays at 0.
    if (group->reference_count == 0) {
        ctx->complete(epoc::error_underflow);
        return;
    }
    group->reference_count--;
    ctx->complete(0);
}

void msv_client_session::get_mtm_file_path(ipc_context *ctx) {
    const auto uid1 = word_argument(ctx, 0), uid2 = word_argument(ctx, 1), uid3 = word_argument(ctx, 2);
    if (!uid1 || !uid2 || !uid3) {
        ctx->complete(epoc::error_argument);
        return;
    }
    epoc::msv::mtm_registry *registry = owner().registry();
    const epoc::msv::mtm_component *component =
        registry ? registry->query_mtm_component(*uid1, *uid2, *uid3) : nullptr;
    if (!component) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    // Kept apart from the not-found error above: the component is registered here but has no file
    // path to give.
    if (component->file_path.empty()) {
        ctx->complete(epoc::error_not_supported);
        return;
    }
    ctx->answer_text(3, component->file_path.text());
    ctx->complete(0);
}

void msv_client_session::set_mtm_file_path(ipc_context *ctx) {
    const auto uid1 = word_argument(ctx, 0), uid2 = word_argument(ctx, 1), uid3 = word_argument(ctx, 2);
    const std::optional<common::guest_path> path = ctx->get_argument_value<common::guest_path>(3);
    if (!uid1 || !uid2 || !uid3 || !path) {
        ctx->complete(epoc::error_argument);
        return;
    }
    epoc::msv::mtm_registry *registry = owner().registry();
    epoc::msv::mtm_component *component = registry ? registry->query_mtm_component(*uid1, *uid2, *uid3) : nullptr;
    if (!component) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    // Changes the component in the server's registry, so the new path is what get_mtm_file_path
    // answers from then on, to other sessions as well.
    component->file_path = *path;
    ctx->complete(0);
}

// Operations.

std::optional<std::vector<std::uint8_t>> msv_client_session::take_operation_data(std::uint32_t operation_id) {
    const auto found = operation_data_.find(operation_id);
    if (found == operation_data_.end()) {
        return std::nullopt;
    }
    // The bytes are moved out before the erase, which ends the map's element, and the running
    // total is lowered by the size of the moved vector. Data is used once: a second take for the
    // same id finds none.
    std::vector<std::uint8_t> data = std::move(found->second);
    operation_data_bytes_ -= data.size();
    operation_data_.erase(found);
    return data;
}

void msv_client_session::store_operation_data(ipc_context *ctx, bool with_prefix) {
    const std::optional<std::uint32_t> id = word_argument(ctx, 0);
    if (!id) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const std::uint64_t size = ctx->get_descriptor_argument_ptr(1) ? ctx->get_argument_data_size(1) : 0;
    // Empty data is a request to forget what the id held, and succeeds even when it held nothing.
    if (size == 0) {
        LOG_WARN(service_msv, "Operation data buffer is empty, clearing it out");
        take_operation_data(*id);
        ctx->complete(0);
        return;
    }
    const auto held = operation_data_.find(*id);
    // What the id already holds is taken off the total first. With 4000000 bytes held, 100000 of
    // them under this id, new data of 250000 gives 4150000 and fits the limit of 4194304; 300000
    // gives 4200000 and is refused, the old data staying in place. The limit on the number of ids
    // applies only to an id not yet held.
    const std::uint64_t replaced = held == operation_data_.end() ? 0 : held->second.size();
    const std::uint64_t prefix_size =
        with_prefix && ctx->get_descriptor_argument_ptr(2) ? ctx->get_argument_data_size(2) : 0;
    // Measured before anything is copied: the data replaces what the id held.
    if ((held == operation_data_.end() && operation_data_.size() >= msv_max_operation_data) ||
        operation_data_bytes_ - replaced + size + prefix_size > msv_max_operation_data_bytes) {
        refuse_past_limit(ctx, "holds as much operation data as it may");
        return;
    }
    std::optional<std::vector<std::uint8_t>> data = bytes_argument(ctx, 1);
    if (with_prefix) {
        // Argument 2 goes in front of argument 1: 4 bytes there and 10 in argument 1 are stored as
        // 14 bytes, the 4 first. Without a prefix the data is stored as it came.
        if (std::optional<std::vector<std::uint8_t>> prefix = bytes_argument(ctx, 2)) {
            prefix->insert(prefix->end(), data->begin(), data->end());
            data = std::move(prefix);
        }
    }
    // When the new data is shorter the unsigned difference wraps, and the addition wraps it back:
    // 10 bytes replaced by 4 lower the total by 6.
    operation_data_bytes_ += data->size() - replaced;
    operation_data_[*id] = std::move(*data);
    ctx->complete(0);
}

void msv_client_session::set_operation_data(ipc_context *ctx) {
    store_operation_data(ctx, false);
}

void msv_client_session::set_command_data(ipc_context *ctx) {
    store_operation_data(ctx, true);
}

namespace {

// Gives the operation types one common function signature, so that start_local_operation can take
// the type to build as a plain function pointer.
template <typename T>
std::shared_ptr<epoc::msv::operation> make_operation(std::uint32_t id, const std::vector<std::uint8_t> &data,
    epoc::notify_info request) {
    return std::make_shared<T>(id, data, request);
}

} // namespace

void msv_client_session::start_local_operation(ipc_context *ctx,
    std::shared_ptr<epoc::msv::operation> (*make)(std::uint32_t, const std::vector<std::uint8_t> &, epoc::notify_info),
    bool pass_value) {
    const std::optional<std::uint32_t> id = word_argument(ctx, 0);
    if (!id) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // The value of arg 1 is read for the create and change requests; the local operations
    // take nothing from it.
    if (pass_value && !word_argument(ctx, 1)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // Asked before the data is taken out, so a session refused for too many operations still holds
    // its data and can repeat the request after reading a final progress.
    if (!room_for_operation(ctx)) {
        return;
    }
    const std::optional<std::vector<std::uint8_t>> data = take_operation_data(*id);
    if (!data) {
        LOG_ERROR(service_msv, "No buffer correspond with operation ID 0x{:X} to create entry", *id);
        ctx->complete(epoc::error_argument);
        return;
    }
    std::shared_ptr<epoc::msv::operation> op =
        make(*id, *data, epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender));
    // Listed before it runs, so the operation can be found by its id from the moment it starts.
    // The client's request goes with it: this function completes nothing itself once the operation
    // is made.
    operations_.push_back(op);
    op->execute(owner());
}

void msv_client_session::change_entry(ipc_context *ctx) {
    start_local_operation(ctx, &make_operation<epoc::msv::change_operation>, true);
}

void msv_client_session::create_entry(ipc_context *ctx) {
    start_local_operation(ctx, &make_operation<epoc::msv::create_operation>, true);
}

void msv_client_session::move_entries(ipc_context *ctx) {
    start_local_operation(ctx, &make_operation<epoc::msv::move_operation>, false);
}

bool msv_client_session::room_for_operation(ipc_context *ctx) {
    if (operations_.size() < msv_max_operations) {
        return true;
    }
    refuse_past_limit(ctx, "holds as many operations whose final progress was never read as it may");
    return false;
}

void msv_client_session::refuse_past_limit(ipc_context *ctx, const char *what) {
    // One log limit serves both the operation and the data refusals, so after either has been
    // logged the other stays quiet too. The client gets the error each time.
    if (const common::log_turn turn = limit_log_.note()) {
        LOG_WARN(service_msv, "A session {}: refused{}", what, turn.end());
    }
    ctx->complete(epoc::error_no_memory);
}

void msv_client_session::transfer_command(ipc_context *ctx) {
    const std::optional<std::uint32_t> id = word_argument(ctx, 0);
    if (!id) {
        ctx->complete(epoc::error_argument);
        return;
    }
    if (!room_for_operation(ctx)) {
        return;
    }
    const std::optional<std::vector<std::uint8_t>> data = take_operation_data(*id);
    if (!data) {
        LOG_ERROR(service_msv, "No buffer correspond with operation ID 0x{:X} to create entry", *id);
        ctx->complete(epoc::error_argument);
        return;
    }
    // A copy to parse, as the reading serializer wants a pointer to non-const bytes. The factory
    // below is given the untouched data.
    std::vector<std::uint8_t> bytes = *data;
    std::vector<std::uint32_t> ids;
    std::uint32_t command = 0;
    std::uint32_t parameter = 0;
    common::chunkyseri reader(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
    epoc::msv::absorb_command_data(reader, ids, command, parameter);
    // The reader does not stop the parse by itself but sets this flag, so the ids and the command
    // must not be used before it has been checked.
    if (reader.failed) {
        LOG_ERROR(service_msv, "Command data of operation 0x{:X} counts more entries than it holds", *id);
        ctx->complete(epoc::error_argument);
        return;
    }
    if (ids.empty()) {
        LOG_ERROR(service_msv, "Operating with empty list of entries!");
        ctx->complete(epoc::error_argument);
        return;
    }
    epoc::msv::entry_indexer *index = owner().indexer();
    const epoc::msv::entry *first = index ? index->get_entry(ids.front()) : nullptr;
    if (!first) {
        LOG_ERROR(service_msv, "First entry to validate command transfer does not exist!");
        ctx->complete(epoc::error_argument);
        return;
    }
    // The first entry alone decides which factory gets the command; the MTMs of the other ids are
    // not compared with it here.
    const std::uint32_t mtm = first->mtm_uid;
    epoc::msv::operation_factory *factory = owner().find_operation_factory(mtm);
    if (!factory) {
        LOG_ERROR(service_msv, "No factory available with MTM UID 0x{:X}", mtm);
        ctx->complete(epoc::error_not_supported);
        return;
    }
    std::shared_ptr<epoc::msv::operation> op = factory->create_operation(*id, *data, command,
        epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender));
    if (!op) {
        LOG_ERROR(service_msv, "Operation with id 0x{:X} not supported with factory MTM UID 0x{:X}", command, mtm);
        ctx->complete(epoc::error_not_supported);
        return;
    }
    operations_.push_back(op);
    op->execute(owner());
}

std::shared_ptr<epoc::msv::operation> msv_client_session::find_operation(ipc_context *ctx) {
    const std::optional<std::uint32_t> id = word_argument(ctx, 0);
    if (!id) {
        ctx->complete(epoc::error_argument);
        return nullptr;
    }
    // Searches from the oldest operation on, so if two carry the same id the one started first is
    // found.
    for (const auto &op : operations_) {
        if (op->id() == *id) {
            return op;
        }
    }
    LOG_ERROR(service_msv, "Progress buffer for operation 0x{:X} can't be found!", *id);
    ctx->complete(epoc::error_not_found);
    return nullptr;
}

void msv_client_session::cancel_operation(ipc_context *ctx) {
    const std::shared_ptr<epoc::msv::operation> op = find_operation(ctx);
    if (!op) {
        return;
    }
    op->cancel();
    // The state is read after the cancel, which may have changed it. In state 1 there is no
    // progress to hand over and the code is 0; otherwise the progress is written and its size in
    // bytes is the completion code.
    if (op->state() == 1) {
        ctx->complete(0);
    } else {
        const std::vector<std::uint8_t> &progress = op->progress();
        std::int32_t error = 0;
        const bool written = ctx->write_data_to_descriptor_argument(1, progress.data(),
            static_cast<std::uint32_t>(progress.size()), &error);
        ctx->complete(written ? static_cast<std::int32_t>(progress.size()) : error);
    }
    // A cancelled operation leaves the list whatever its state, which makes room under
    // msv_max_operations. The local shared pointer keeps it alive up to the end of the function.
    operations_.erase(std::find(operations_.begin(), operations_.end(), op));
}

void msv_client_session::get_operation_progress(ipc_context *ctx) {
    operation_progress(ctx, 21);
}

void msv_client_session::get_final_operation_progress(ipc_context *ctx) {
    operation_progress(ctx, 22);
}

void msv_client_session::get_system_progress(ipc_context *ctx) {
    operation_progress(ctx, 71);
}

// Serves three opcodes, told apart by the number the handlers pass in. States 1 and 4 are answered
// first and alike for the three, without writing any progress.
void msv_client_session::operation_progress(ipc_context *ctx, std::int32_t opcode) {
    const std::shared_ptr<epoc::msv::operation> op = find_operation(ctx);
    if (!op) {
        return;
    }
    const std::uint32_t state = op->state();
    if (state == 1) {
        ctx->complete(epoc::error_not_ready);
        return;
    }
    if (state == 4) {
        ctx->complete(0);
        return;
    }
    // The system progress is a fixed record, so unlike the other two requests it completes with
    // the status the operation reports, not with a byte count. The operation stays in the list.
    if (opcode == 71) {
        epoc::msv::system_progress_record record;
        const std::int32_t status = op->system_progress(record);
        ctx->answer(1, record);
        ctx->complete(status);
        return;
    }
    // Opcode 21 goes with a running operation and 22 with a finished one. Crossing them is an
    // argument error: a client polling with 21 after the end has to switch to 22, and 22 too early
    // does not remove an operation still at work.
    const bool final_progress = opcode == 22 && state == epoc::msv::operation_finished;
    if (!final_progress && !(opcode == 21 && state == epoc::msv::operation_running)) {
        LOG_ERROR(service_msv, "Accessing operation 0x{:X} progress with contradict state={}!", op->id(), state);
        ctx->complete(epoc::error_argument);
        return;
    }
    const std::vector<std::uint8_t> &progress = op->progress();
    std::int32_t error = 0;
    const bool written =
        ctx->write_data_to_descriptor_argument(1, progress.data(), static_cast<std::uint32_t>(progress.size()), &error);
    ctx->complete(written ? static_cast<std::int32_t>(progress.size()) : error);
    // Reading the final progress is what ends an operation's stay in the session. A client that
    // never does so fills the list and is refused new operations at 256.
    if (final_progress) {
        operations_.erase(std::find(operations_.begin(), operations_.end(), op));
    }
}

} // namespace ulmaro::service
