// What a client subsession does with its repository: values, transactions, the change
// broadcast, finds and notifications.

#include <algorithm>
#include <optional>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/ipc.h"
#include "services/centralrepo/central_repo_server.h"

namespace ulmaro::service {

namespace {

// Compares every bit, so it selects exactly one key. Single-key notifications are stored under
// this mask and share all handling with group ones.
constexpr std::uint32_t one_key_mask = 0xFFFFFFFF;

// The numbers are those the client sends and must agree with the table the server registers. 4 and
// 26 have no row there.
enum function : std::int32_t {
    fn_create_int = 1,
    fn_create_real = 2,
    fn_create_string = 3,
    fn_get_int = 5,
    fn_set_int = 6,
    fn_get_real = 7,
    fn_set_real = 8,
    fn_get_string = 9,
    fn_set_string = 10,
    fn_find = 11,
    fn_find_eq_int = 12,
    fn_find_eq_real = 13,
    fn_find_eq_string = 14,
    fn_find_neq_int = 15,
    fn_find_neq_real = 16,
    fn_find_neq_string = 17,
    fn_get_find_result = 18,
    fn_notify_check = 19,
    fn_notify = 20,
    fn_notify_cancel = 21,
    fn_notify_cancel_all = 22,
    fn_group_notify = 23,
    fn_group_notify_cancel = 24,
    fn_reset = 25,
    fn_transaction_start = 27,
    fn_transaction_commit = 28,
    fn_transaction_cancel = 29,
};

// A partial key and a mask, as finds and group cancels pass them.
struct key_package {
    // Copied byte for byte from the client's descriptor, so the order and width of the two fields
    // are part of the protocol.
    std::uint32_t key;
    std::uint32_t mask;
};
// Padding would make exact_package refuse descriptors of the right length.
static_assert(sizeof(key_package) == 8);

// The value type of a create, get or set, and of the filter of a find; none for a plain find.
central_repo_entry_type type_of_function(std::int32_t fn) {
    switch (fn) {
    case fn_create_int:
    case fn_get_int:
    case fn_set_int:
    case fn_find_eq_int:
    case fn_find_neq_int:
        return central_repo_entry_type::integer;
    case fn_create_real:
    case fn_get_real:
    case fn_set_real:
    case fn_find_eq_real:
    case fn_find_neq_real:
        return central_repo_entry_type::real;
    case fn_create_string:
    case fn_get_string:
    case fn_set_string:
    case fn_find_eq_string:
    case fn_find_neq_string:
        return central_repo_entry_type::string;
    default:
        return central_repo_entry_type::none;
    }
}

// XOR leaves the bits in which the keys differ and the mask drops those that do not count. Key
// 0x1234 against partial 0x1200 under mask 0xFF00 differs only in 0x34, which the mask removes, so
// it matches. A mask of 0 matches every key.
bool key_matches(std::uint32_t key, std::uint32_t partial, std::uint32_t mask) {
    return ((key ^ partial) & mask) == 0;
}

// A packed record that must have exactly its size; a length that differs is logged by the
// framework and refused here.
template <typename T>
std::optional<T> exact_package(ipc_context *ctx, int idx) {
    std::optional<T> value = ctx->get_argument_data_from_descriptor<T>(idx);
    if (!value || ctx->get_argument_data_size(idx) != sizeof(T)) {
        return std::nullopt;
    }
    return value;
}

// The value of argument idx as the type wants it.
std::optional<central_repo_entry_variant> value_argument(ipc_context *ctx, int idx, central_repo_entry_type type) {
    central_repo_entry_variant value;
    value.etype = type;
    switch (type) {
    case central_repo_entry_type::integer:
        // A missing integer is read as 0, while a missing or wrongly sized real and a missing
        // string make the caller refuse the request.
        value.intd = ctx->get_argument_value<std::int32_t>(idx).value_or(0);
        return value;
    case central_repo_entry_type::real: {
        const std::optional<double> real = exact_package<double>(ctx, idx);
        if (!real) {
            return std::nullopt;
        }
        value.reald = *real;
        return value;
    }
    case central_repo_entry_type::string: {
        std::optional<std::string> bytes = ctx->get_argument_value<std::string>(idx);
        if (!bytes) {
            return std::nullopt;
        }
        value.strd = std::move(*bytes);
        return value;
    }
    case central_repo_entry_type::none:
        break;
    }
    return std::nullopt;
}

void write_words(ipc_context *ctx, int idx, std::uint32_t word) {
    ctx->answer<std::uint32_t>(idx, word);
}

} // namespace

// session_requests refers to a counter in the session. The session declares it before its map of
// subsessions, so it is still alive when their destructors lower it.
central_repo_client_subsession::central_repo_client_subsession(central_repo_server *server, central_repo *repo,
    std::size_t &session_requests)
    : server(server)
    , attach_repo(repo)
    , session_requests(session_requests) {}

central_repo_client_subsession::~central_repo_client_subsession() {
    for (cenrep_notify_request &request : notify_requests) {
        request.sts.drop_held();
    }
    // What is still pending here was counted when it was added; without this the session's limit
    // would fill up with requests of closed subsessions.
    session_requests -= notify_requests.size();
    // Needs the repository alive. After an ordinary close the pointer has already been removed,
    // and the erase does nothing.
    std::vector<central_repo_client_subsession *> &attached = attach_repo->attached;
    attached.erase(std::remove(attached.begin(), attached.end(), this), attached.end());
}

void central_repo_client_subsession::handle_message(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case fn_create_int:
    case fn_create_real:
    case fn_create_string:
        create_value(ctx);
        break;
    case fn_get_int:
    case fn_get_real:
    case fn_get_string:
        get_value(ctx);
        break;
    case fn_set_int:
    case fn_set_real:
    case fn_set_string:
        set_value(ctx);
        break;
    case fn_find:
    case fn_find_eq_int:
    case fn_find_eq_real:
    case fn_find_eq_string:
    case fn_find_neq_int:
    case fn_find_neq_real:
    case fn_find_neq_string:
        find(ctx);
        break;
    case fn_get_find_result:
        get_find_result(ctx);
        break;
    case fn_notify_check:
        notify_request_check(ctx);
        break;
    // The one pair that may leave the request open: a notification that was registered is
    // completed later, by a change or a cancel.
    case fn_notify:
    case fn_group_notify:
        notify(ctx);
        break;
    case fn_notify_cancel:
    case fn_group_notify_cancel:
        cancel_notify(ctx);
        break;
    case fn_notify_cancel_all:
        // Completes the waiting notifications first, then the cancel request itself.
        cancel_all_notify_requests();
        ctx->complete(0);
        break;
    case fn_reset:
        reset(ctx);
        break;
    case fn_transaction_start:
        start_transaction(ctx);
        break;
    case fn_transaction_commit:
        commit_transaction(ctx);
        break;
    case fn_transaction_cancel:
        cancel_transaction(ctx);
        break;
    default:
        // Only registered functions reach a subsession.
        ctx->complete(epoc::error_not_supported);
        break;
    }
}

bool central_repo_client_subsession::write_changes(io_system *io, device_manager *devices) {
    return attach_repo->write_changes(io, devices);
}

// Values and transactions.

central_repo_entry *central_repo_client_subsession::get_entry(std::uint32_t key) {
    // Pending changes come first, so a transaction reads back its own writes. Outside a
    // transaction the map is empty, and the pointer leads into the repository itself.
    const auto pending = transaction_changes.find(key);
    if (pending != transaction_changes.end()) {
        return &pending->second;
    }
    return attach_repo->find_entry(key);
}

// Decides whether this subsession may write now. Another's mode 3 blocks every writer, and
// another's mode 1 blocks all but writers in mode 2. With A and B both in mode 1, A's write is
// refused while B's transaction lives; once B has ended, A's first write passes and raises A to
// mode 3.
std::int32_t central_repo_client_subsession::check_transaction_for_write() {
    if (transaction_error != 0) {
        return epoc::error_abort;
    }
    for (const central_repo_client_subsession *other : attach_repo->attached) {
        // A transaction that has failed can no longer commit any changes, so it does not hold up
        // others.
        if (other == this || other->transaction_error != 0) {
            continue;
        }
        if (other->transaction_mode == 3 || (other->transaction_mode == 1 && transaction_mode != 2)) {
            return epoc::error_locked;
        }
    }
    // Raised only after the loop found no conflict. From here on other writers and new
    // transactions in modes 1 and 3 are refused.
    if (transaction_mode == 1) {
        transaction_mode = 3;
    }
    return 0;
}

// Serves create and set. Set also makes a key that does not exist, while create refuses one that
// does. Outside a transaction the repository changes at once and waiters are told; inside one the
// change only goes to transaction_changes. A set to the value already held succeeds without
// storing or announcing anything.
void central_repo_client_subsession::write_value(ipc_context *ctx, bool create) {
    const std::uint32_t key = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    std::int32_t status = check_transaction_for_write();
    if (status == 0) {
        const central_repo_entry_type type = type_of_function(ctx->msg->function);
        const std::optional<central_repo_entry_variant> value = value_argument(ctx, 1, type);
        central_repo_entry *entry = get_entry(key);
        // Checked before the value, so creating an existing key with a bad value still answers
        // that it exists.
        if (create && entry) {
            status = epoc::error_already_exists;
        } else if (!value) {
            status = epoc::error_argument;
        } else if (entry) {
            if (entry->data.etype != type) {
                status = epoc::error_argument;
            } else if (!entry->data.same_value(*value) && transaction_mode == 0) {
                entry->data = *value;
                notify_key_changed(key, false);
            } else if (!entry->data.same_value(*value)) {
                // The copy carries metadata and the not_persisted flag along, and it is made first
                // because entry may already point into transaction_changes. With 5 stored, setting
                // 6 and then 5 again leaves a pending 5, which the commit finds unchanged and
                // skips.
                central_repo_entry pending = *entry;
                pending.data = *value;
                transaction_changes[key] = std::move(pending);
            }
        } else if (transaction_mode == 0) {
            attach_repo->add_new_entry(key, *value);
            notify_key_changed(key, false);
        } else {
            // The default metadata is looked up now and kept with the pending entry, and the
            // commit adds the key with it.
            transaction_changes[key] =
                central_repo_entry{key, *value, attach_repo->get_default_meta_for_new_key(key), false};
        }
    }
    // Only the first failure is kept. Later writes are answered with the abort error and do not
    // replace it, so the commit reports the error and key that broke the transaction.
    if (transaction_mode != 0 && transaction_error == 0 && status != 0) {
        transaction_error = status;
        transaction_error_key = key;
    }
    ctx->complete(status);
}

void central_repo_client_subsession::get_value(ipc_context *ctx) {
    if (transaction_error != 0) {
        ctx->complete(epoc::error_abort);
        return;
    }
    // A missing key is refused here, while the write functions read it as 0.
    const std::optional<std::uint32_t> key = ctx->get_argument_value<std::uint32_t>(0);
    if (!key) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const central_repo_entry *entry = get_entry(*key);
    if (!entry) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    if (entry->data.etype != type_of_function(ctx->msg->function)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // An answer that is not written completes the request with its error.
    switch (entry->data.etype) {
    case central_repo_entry_type::integer:
        ctx->answer<std::int32_t>(1, entry->data.intd);
        ctx->complete(0);
        return;
    case central_repo_entry_type::real:
        ctx->answer<double>(1, entry->data.reald);
        ctx->complete(0);
        return;
    default:
        break;
    }
    // Only strings get this far: integers and reals have returned, and the type check above stops
    // an entry without a type, since each get function has one.
    const std::string &bytes = entry->data.strd;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // The length argument is optional and receives the full length even when the buffer is too
    // small. A 12-byte string read into 8 bytes reports 12 and completes with the overflow error.
    if (ctx->get_descriptor_argument_ptr(2)) {
        ctx->get_argument_data_from_descriptor<std::uint32_t>(2);
        write_words(ctx, 2, length);
    }
    const std::uint64_t room = ctx->get_argument_max_data_size(1);
    ctx->answer(1, bytes.data(), length, true);
    ctx->complete(room < length ? epoc::error_overflow : 0);
}

// The return codes are private to this call and reset: -1 stands for an open transaction here, not
// for a missing key, and reset translates both codes before it answers.
std::int32_t central_repo_client_subsession::reset_key(central_repo *initial, std::uint32_t key) {
    if (transaction_mode != 0) {
        return epoc::error_not_found;
    }
    central_repo_entry *entry = attach_repo->find_entry(key);
    const central_repo_entry *source = initial ? initial->find_entry(key) : nullptr;
    // Both sides must have the key, so a key that a client created and the initial copy lacks is
    // left as it is.
    if (!entry || !source) {
        return epoc::error_general;
    }
    entry->data = source->data;
    entry->metadata = source->metadata;
    return 0;
}

void central_repo_client_subsession::reset(ipc_context *ctx) {
    const std::uint32_t key = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    central_repo *initial = server->get_initial_repo(server->get_io(), server->get_devices(), attach_repo->uid);
    const std::int32_t result = reset_key(initial, key);
    if (result == epoc::error_not_found) {
        ctx->complete(epoc::error_not_supported);
        return;
    }
    if (result != 0) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    // Unlike a set, which is saved when the repository is closed, a reset is written at once. The
    // broadcast follows even if the key already had its initial value.
    write_changes(server->get_io(), server->get_devices());
    notify_key_changed(key, false);
    ctx->complete(0);
}

void central_repo_client_subsession::start_transaction(ipc_context *ctx) {
    // A missing mode becomes 0, which the range check below refuses.
    const std::uint32_t mode = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    if (transaction_mode != 0 || mode < 1 || mode > 3) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // Mode 2 starts whatever the others are doing; its conflicts show up later, when it writes or
    // when another subsession changes a key.
    if (mode != 2) {
        for (const central_repo_client_subsession *other : attach_repo->attached) {
            if (other->transaction_error != 0) {
                continue;
            }
            // Mode 3 needs the repository free of live transactions in modes 1 and 3, mode 1 only
            // of those in mode 3. While A is in mode 1, B may start in 1 or 2, but 3 is locked
            // out. This subsession is in the list too, yet does not block itself, as its own mode
            // is still 0.
            if (other->transaction_mode == 3 || (mode == 3 && other->transaction_mode == 1)) {
                ctx->complete(epoc::error_locked);
                return;
            }
        }
    }
    transaction_mode = static_cast<std::uint8_t>(mode);
    ctx->complete(0);
}

// Every way a transaction ends passes through here, so that no pending change or old error reaches
// the next one. The key 0xFFFFFFFF stands for no failing key.
void central_repo_client_subsession::clear_transaction() {
    transaction_mode = 0;
    transaction_changes.clear();
    transaction_error = 0;
    transaction_error_key = 0xFFFFFFFF;
}

// Succeeds without an open transaction as well.
void central_repo_client_subsession::cancel_transaction(ipc_context *ctx) {
    clear_transaction();
    ctx->complete(0);
}

void central_repo_client_subsession::commit_transaction(ipc_context *ctx) {
    if (transaction_mode == 0) {
        ctx->complete(epoc::error_not_ready);
        return;
    }
    // Argument 0 takes one word back, either the number of changed keys or the failing key. If it
    // cannot be written, the transaction is dropped and nothing is applied.
    if (!ctx->is_modifiable_des8(0) || ctx->get_argument_max_data_size(0) < 4) {
        clear_transaction();
        ctx->complete(epoc::error_bad_descriptor);
        return;
    }
    // Copied before clear_transaction resets it. It stays 0xFFFFFFFF when another subsession's
    // change broke the transaction, because key_changed_here sets only the error.
    const std::uint32_t error_key = transaction_error_key;
    if (transaction_error != 0) {
        const std::int32_t error = transaction_error;
        clear_transaction();
        write_words(ctx, 0, error_key);
        ctx->complete(error);
        return;
    }

    // A full copy of the entries, put back if the file cannot be written, so that a commit takes
    // effect completely or not at all.
    std::vector<central_repo_entry> saved = attach_repo->entries();
    std::vector<std::uint32_t> changed;
    for (const auto &[key, pending] : transaction_changes) {
        central_repo_entry *existing = attach_repo->find_entry(key);
        // A key whose pending value equals the stored one is neither counted nor announced: of
        // three pending keys with one unchanged, the client is told 2.
        if (existing && existing->data.same_value(pending.data)) {
            continue;
        }
        if (existing) {
            existing->data = pending.data;
            existing->metadata = pending.metadata;
            existing->not_persisted = pending.not_persisted;
        } else {
            attach_repo->add_new_entry_with_meta(key, pending.data, pending.metadata);
            attach_repo->find_entry(key)->not_persisted = pending.not_persisted;
        }
        changed.push_back(key);
    }
    // Without a real change the file is not touched, and the commit succeeds with a count of 0.
    if (!changed.empty() && !attach_repo->write_changes(server->get_io(), server->get_devices())) {
        attach_repo->replace_entries(std::move(saved));
        clear_transaction();
        write_words(ctx, 0, error_key);
        ctx->complete(epoc::error_write_fault);
        return;
    }
    // Waiters are told only after the write has succeeded and the transaction has ended, so a
    // commit that was rolled back announces nothing.
    clear_transaction();
    for (const std::uint32_t key : changed) {
        notify_key_changed(key, true);
    }
    write_words(ctx, 0, static_cast<std::uint32_t>(changed.size()));
    ctx->complete(0);
}

// Call it after the new value is stored. The changer is in the attached list too, so its own
// notifications are completed as well.
void central_repo_client_subsession::notify_key_changed(std::uint32_t key, bool from_commit) {
    // A copy: completing a request runs no guest code, but the list must not move under the walk.
    const std::vector<central_repo_client_subsession *> attached = attach_repo->attached;
    for (central_repo_client_subsession *sub : attached) {
        sub->key_changed_here(this, key, from_commit);
    }
}

void central_repo_client_subsession::key_changed_here(central_repo_client_subsession *changer, std::uint32_t key,
    bool from_commit) {
    // Another's change breaks a live transaction whichever key it touches. Mode 2 breaks on any
    // change, modes 1 and 3 only on a commit: a plain set is refused while they are open, but a
    // mode 2 transaction may write beside mode 1 and then commit. The changer is left out.
    if (this != changer && transaction_mode != 0 && transaction_error == 0 && (transaction_mode == 2 || from_commit)) {
        transaction_error = epoc::error_locked;
    }
    complete_requests([key](const cenrep_notify_request &request) -> std::optional<std::int32_t> {
        if (key_matches(key, request.key, request.mask)) {
            // The changed key is the completion code, which tells a group request which of its
            // keys it was: one for 0x1200 under mask 0xFF00 ends with 0x1234.
            return static_cast<std::int32_t>(key);
        }
        return std::nullopt;
    });
}

// The remaining list is built only once a request is taken, so a change that nobody waits for
// copies nothing. Of requests a, b, c and d with b and d taken, b starts the list with a, c is
// appended and d is left out; the session's count falls by 2. A completed request is gone, and the
// client must ask again for the next change.
template <typename Take>
void central_repo_client_subsession::complete_requests(Take take) {
    std::vector<cenrep_notify_request> kept;
    bool took = false;
    for (cenrep_notify_request &request : notify_requests) {
        if (const std::optional<std::int32_t> code = take(request)) {
            if (!took) {
                // The pointer difference is the index of the first taken request; everything
                // before it stays, in its old order.
                kept.assign(notify_requests.begin(), notify_requests.begin() + (&request - notify_requests.data()));
                took = true;
            }
            pending_pairs.erase(pair_of(request.mask, request.key));
            request.sts.complete_held(*code);
        } else if (took) {
            kept.push_back(request);
        }
    }
    if (took) {
        // Uses the size of the old list, so it must come before the list is replaced.
        session_requests -= notify_requests.size() - kept.size();
        notify_requests = std::move(kept);
    }
}

// Finds and notifications.

void central_repo_client_subsession::find(ipc_context *ctx) {
    // Leftover keys of an earlier find are dropped even if this one fails, so get_find_result
    // cannot mix two finds.
    find_result.clear();
    if (transaction_error != 0) {
        ctx->complete(epoc::error_abort);
        return;
    }
    const std::int32_t fn = ctx->msg->function;
    key_package selection{};
    int value_arg = 1;
    int reply_arg = 2;
    // Arguments come in two layouts. With a descriptor first, it holds key and mask, followed by
    // the value and the reply; otherwise key and mask take arguments 0 and 1, which moves the
    // value to 2 and the reply to 3.
    if (ctx->msg->args.is_descriptor(0)) {
        const std::optional<key_package> package = exact_package<key_package>(ctx, 0);
        if (!package) {
            ctx->complete(epoc::error_argument);
            return;
        }
        selection = *package;
    } else {
        selection.key = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
        selection.mask = ctx->get_argument_value<std::uint32_t>(1).value_or(0);
        value_arg = 2;
        reply_arg = 3;
    }
    // Counted in 32-bit words, the leading count included, so at least 4 bytes are needed.
    const std::uint64_t capacity = ctx->get_argument_max_data_size(reply_arg) / 4;
    if (capacity == 0 || !ctx->is_modifiable_des8(reply_arg)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const central_repo_entry_type filter = type_of_function(fn);
    std::optional<central_repo_entry_variant> compared;
    if (filter != central_repo_entry_type::none) {
        compared = value_argument(ctx, value_arg, filter);
        if (!compared) {
            ctx->complete(epoc::error_argument);
            return;
        }
    }
    const bool want_equal = fn == fn_find_eq_int || fn == fn_find_eq_real || fn == fn_find_eq_string;
    const auto matches = [&](const central_repo_entry &entry) {
        if (!key_matches(entry.key, selection.key, selection.mask)) {
            return false;
        }
        if (!compared) {
            return true;
        }
        // The type must agree in both directions: a not-equal find for an integer skips strings
        // and reals instead of reporting them as different.
        return entry.data.etype == filter && entry.data.same_value(*compared) == want_equal;
    };

    std::vector<std::uint32_t> reply = {0};
    const auto collect = [&](const central_repo_entry &entry) {
        if (!matches(entry)) {
            return;
        }
        reply[0]++;
        // The first word counts all matches, even those that do not fit. With 20 bytes the reply
        // holds the count and 4 keys; of 7 matches it says 7, and the last 3 keys wait in
        // find_result.
        if (reply.size() < capacity) {
            reply.push_back(entry.key);
        } else {
            find_result.push_back(entry.key);
        }
    };
    for (const central_repo_entry &entry : attach_repo->entries()) {
        // A key with a pending change is judged by its pending value in the second loop, so it is
        // not reported twice or by its old value. Pending keys therefore follow the others.
        if (!transaction_changes.contains(entry.key)) {
            collect(entry);
        }
    }
    for (const auto &[key, pending] : transaction_changes) {
        collect(pending);
    }
    if (!ctx->write_data_to_descriptor_argument(reply_arg, reply.data(), static_cast<std::uint32_t>(reply.size() * 4))) {
        ctx->complete(epoc::error_bad_descriptor);
        return;
    }
    // Without a match the reply still holds a count of 0, although the request ends with the
    // not-found error.
    ctx->complete(reply[0] == 0 ? epoc::error_not_found : 0);
}

void central_repo_client_subsession::get_find_result(ipc_context *ctx) {
    // Hands out as many leftover keys as fit: 8 bytes take 2 of 3. The list is kept, so another
    // call starts from its first key again.
    const std::uint64_t count = std::min<std::uint64_t>(ctx->get_argument_max_data_size(0) / 4, find_result.size());
    if (!ctx->write_data_to_descriptor_argument(0, find_result.data(), static_cast<std::uint32_t>(count * 4))) {
        ctx->complete(epoc::error_bad_descriptor);
        return;
    }
    ctx->complete(0);
}

std::int32_t central_repo_client_subsession::add_notify_request(epoc::notify_info &info, std::uint32_t mask,
    std::uint32_t key) {
    // The same key under a different mask is another request; only an identical pair is a
    // duplicate.
    if (pending_pairs.contains(pair_of(mask, key))) {
        return -1;
    }
    if (info.sts == 0) {
        return 0;
    }
    // The count covers all subsessions of the session, so this one may be refused while its own
    // list is short.
    if (session_requests >= central_repo_max_notify_requests) {
        if (const common::log_turn turn = limit_log.note()) {
            LOG_WARN(service_cenrep, "A session has {} change notifications pending already: no more{}",
                central_repo_max_notify_requests, turn.end());
        }
        return epoc::error_no_memory;
    }
    // Taken before the copy goes into the list, so that the stored request carries the hold until
    // it is completed or dropped.
    info.hold();
    // The list, the pair set and the session's count must change together; complete_requests
    // undoes all three.
    notify_requests.push_back(cenrep_notify_request{info, mask, key});
    pending_pairs.insert(pair_of(mask, key));
    session_requests++;
    return 0;
}

void central_repo_client_subsession::notify_request_check(ipc_context *ctx) {
    const std::uint32_t key = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    // Looks only for a single-key request. A pending group request that covers the key does not
    // count.
    ctx->complete(pending_pairs.contains(pair_of(one_key_mask, key)) ? epoc::error_already_exists : 0);
}

void central_repo_client_subsession::notify(ipc_context *ctx) {
    const std::uint32_t key = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    const std::uint32_t mask =
        ctx->msg->function == fn_group_notify ? ctx->get_argument_value<std::uint32_t>(1).value_or(0) : one_key_mask;
    epoc::notify_info info(ctx->msg->request_status_addr, ctx->msg->sender);
    const std::int32_t added = add_notify_request(info, mask, key);
    // Success leaves the request uncompleted, as it now waits for a change. The internal -1
    // becomes the already-exists error, while the no-memory code goes out as it is.
    if (added != 0) {
        ctx->complete(added == -1 ? epoc::error_already_exists : added);
    }
}

void central_repo_client_subsession::cancel_notify_request(std::uint32_t key, std::uint32_t mask) {
    // The set answers at once for a pair that is not pending and spares the walk through the list.
    if (!pending_pairs.contains(pair_of(mask, key))) {
        return;
    }
    complete_requests([key, mask](const cenrep_notify_request &request) -> std::optional<std::int32_t> {
        // Key and mask must both be identical, so cancelling one key leaves a group request that
        // covers it waiting.
        if (request.key == key && request.mask == mask) {
            return epoc::error_cancel;
        }
        return std::nullopt;
    });
}

void central_repo_client_subsession::cancel_all_notify_requests() {
    complete_requests([](const cenrep_notify_request &) -> std::optional<std::int32_t> { return epoc::error_cancel; });
}

void central_repo_client_subsession::cancel_notify(ipc_context *ctx) {
    if (ctx->msg->function == fn_notify_cancel) {
        cancel_notify_request(ctx->get_argument_value<std::uint32_t>(0).value_or(0), one_key_mask);
    } else {
        // A package of another length is not refused here by its size, as find does with
        // exact_package.
        const std::optional<key_package> package = ctx->get_argument_data_from_descriptor<key_package>(0);
        if (!package) {
            ctx->complete(epoc::error_argument);
            return;
        }
        cancel_notify_request(package->key, package->mask);
    }
    // Succeeds even if nothing was pending; the cancelled notification itself has already been
    // completed with the cancel error.
    ctx->complete(0);
}

} // namespace ulmaro::service
