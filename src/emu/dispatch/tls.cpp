/*
 * Gives guest processes TLS sessions under numeric ids, each one an engine held in the
 * dispatcher's session table. Opening resolves the host and address descriptors, applies the hosts
 * table and starts an engine; after that a single exchange call selects the operation, from
 * handshake to close. Input and output descriptors are resolved to byte ranges before the engine
 * touches them. A session answers only to the process that opened it, and its engine is released
 * through `destroy_context` on close, on process cleanup or with the table.
 */
#include "dispatch/tls.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "common/ip_address.h"
#include "common/log.h"
#include "config/host_address.h"
#include "config/state.h"
#include "dispatch/dispatcher.h"
#include "dispatch/guest_call.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "mem/guest_memory.h"
#include "mem/page_table.h"
#include "system/system.h"

namespace ulmaro::dispatch {

tls_session_table::~tls_session_table() {
    for (auto &[id, record] : sessions) {
        tls::tls_client::destroy_context(record.engine);
    }
}

int tls_session_table::open(std::uint64_t owner, const std::string &host, const std::string &address) {
    // Ids travel back to the guest as an int, so one with the top bit set would read as negative.
    // Once `next_id` reaches 0x80000000 each further open is refused, even if sessions have been
    // closed; ids are not reused.
    if (sessions.size() >= max_sessions || static_cast<std::int32_t>(next_id) < 0) {
        return tls_error_no_memory;
    }
    const auto owned = std::count_if(
        sessions.begin(), sessions.end(), [owner](const auto &entry) { return entry.second.owner == owner; });
    if (static_cast<std::size_t>(owned) >= max_sessions_per_process) {
        return tls_error_no_memory;
    }
    std::unique_ptr<tls::tls_client> engine = tls::tls_client::allocate_context(trust);
    // A failed engine is destroyed here and uses up no id. Its error text is logged first, while
    // the engine still exists.
    if (!engine->initialise(host, address)) {
        LOG_ERROR(hle_dispatcher, "Cannot initialize TLS for {}: {}", host, engine->last_error_string());
        tls::tls_client::destroy_context(engine);
        return tls_error_not_ready;
    }
    const std::uint32_t id = next_id++;
    sessions.emplace(id, session{owner, std::move(engine)});
    return static_cast<int>(id);
}

// An unknown id and another process's id give the same null. The table keeps ownership of the
// engine, so the pointer must not be used after the session is closed.
tls::tls_client *tls_session_table::find(std::uint64_t owner, std::uint32_t id) const {
    const auto found = sessions.find(id);
    if (found == sessions.end() || found->second.owner != owner) {
        return nullptr;
    }
    return found->second.engine.get();
}

bool tls_session_table::close(std::uint64_t owner, std::uint32_t id) {
    const auto found = sessions.find(id);
    if (found == sessions.end() || found->second.owner != owner) {
        return false;
    }
    tls::tls_client::destroy_context(found->second.engine);
    sessions.erase(found);
    return true;
}

void tls_session_table::close_all_of_process(std::uint64_t owner) {
    for (auto it = sessions.begin(); it != sessions.end();) {
        if (it->second.owner == owner) {
            tls::tls_client::destroy_context(it->second.engine);
            // Erasing invalidates the iterator, so the loop goes on from the one `erase` returns
            // and advances by itself only when it keeps an entry.
            it = sessions.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

// The record at a non-zero descriptor address and its data, whole, for reading; its data's
// extent is its length.
struct input_descriptor {
    epoc::desc<char> *record = nullptr;
    guest_bytes bytes;
};

// A non-zero address that does not hold a readable descriptor whose `limit` bytes of data (at
// most) resolve: false.
bool resolve_input(kernel::process *pr, std::uint32_t address, std::uint32_t limit, input_descriptor &out) {
    out.record = epoc::resolve_desc<char>(pr, address);
    if (!out.record) {
        return false;
    }
    const std::uint32_t length = out.record->get_length();
    const std::optional<std::uint32_t> data = out.record->data_address(address);
    // The length is checked against the limit before the data is resolved; a length equal to the
    // limit passes. On false `out.record` may already be set, so callers must go by the result.
    return length <= limit && data && guest_call(pr).bytes(*data, length, false, out.bytes);
}

// A writable guest descriptor. Its byte range spans the maximum length, not the current one, and a
// null record means that the guest passed no output.
struct output_descriptor {
    epoc::des<char> *record = nullptr;
    guest_bytes bytes;

    // Puts bytes into the data and sets the length to their count. Nothing to copy may come as a
    // null pointer (an empty certificate), which memcpy must not get.
    void assign(kernel::process *pr, const std::uint8_t *source, std::uint32_t count) {
        // The count is not checked against the range here; callers must compare it with the
        // capacity first.
        if (count != 0) {
            std::memcpy(bytes.data(), source, count);
            bytes.commit(count);
        }
        record->set_length(pr, count);
    }
};

bool resolve_output(kernel::process *pr, std::uint32_t address, output_descriptor &out) {
    out.record = epoc::resolve_des<char>(pr, address);
    if (!out.record) {
        return false;
    }
    const std::uint32_t capacity = out.record->get_max_length(pr);
    const std::optional<std::uint32_t> data = out.record->data_address(address);
    // A capacity above the transfer limit is refused, not cut down, even if the result would have
    // been short.
    return capacity <= tls_max_transfer && data && guest_call(pr).bytes(*data, capacity, true, out.bytes);
}

// Borrowed pointers to the calling process and the session table; both are set whenever
// `caller_of` gives a value.
struct caller {
    kernel::process *pr = nullptr;
    tls_session_table *table = nullptr;
};

std::optional<caller> caller_of(system *sys) {
    dispatcher *disp = dispatcher_of(sys);
    kernel_system *kern = sys ? sys->get_kernel_system() : nullptr;
    kernel::process *pr = kern ? kern->current_process() : nullptr;
    if (!disp || !pr || !pr->has_address_space()) {
        return std::nullopt;
    }
    return caller{pr, &disp->get_tls_sessions()};
}

std::string text_of(input_descriptor &desc) {
    return std::string(reinterpret_cast<const char *>(desc.bytes.data()), desc.bytes.size());
}

// The hosts table may send a name elsewhere: to a numeric address, which becomes the peer, or to
// another name, which the certificate must then match.
void apply_hosts_table(system *sys, std::string &host, std::string &address) {
    kernel_system *kern = sys->get_kernel_system();
    config::state *conf = kern ? kern->get_config() : nullptr;
    if (!conf) {
        return;
    }
    // Looked up once: a replacement name is not looked up again, and the address then stays the
    // one the guest gave. An entry that is neither a numeric address nor a valid name changes
    // nothing.
    const std::optional<config::host_address> entry = conf->find_host(host);
    if (!entry) {
        return;
    }
    if (common::is_ip_address(entry->host)) {
        address = entry->host;
    } else if (config::is_valid_hostname(entry->host)) {
        host = entry->host;
    }
}

}  // namespace

int tls_open(system *sys, std::uint32_t, ptr<epoc::desc<char>> host, ptr<epoc::desc<char>> address) {
    const std::optional<caller> who = caller_of(sys);
    if (!who) {
        return tls_error_argument;
    }
    input_descriptor host_desc;
    input_descriptor address_desc;
    // The null tests come before the resolves, which expect a non-zero address. Empty text is
    // refused for both arguments.
    if (!host || !resolve_input(who->pr, host.address, tls_max_host_name, host_desc) || host_desc.bytes.size() == 0
        || !address || !resolve_input(who->pr, address.address, tls_max_address, address_desc)
        || address_desc.bytes.size() == 0) {
        return tls_error_argument;
    }
    std::string host_name = text_of(host_desc);
    std::string peer = text_of(address_desc);
    apply_hosts_table(sys, host_name, peer);
    return who->table->open(who->pr->unique_id(), host_name, peer);
}

int tls_close(system *sys, std::uint32_t, std::uint32_t id) {
    const std::optional<caller> who = caller_of(sys);
    if (!who || !who->table->close(who->pr->unique_id(), id)) {
        return tls_error_bad_handle;
    }
    return 0;
}

int tls_exchange(system *sys, std::uint32_t, std::uint32_t id, std::uint32_t op, ptr<epoc::desc<char>> input,
    ptr<epoc::des<char>> output) {
    const std::optional<caller> who = caller_of(sys);
    if (!who) {
        return tls_error_bad_handle;
    }
    // The session is looked up before the descriptors, so a bad id is reported as such even when
    // the descriptors are bad too.
    tls::tls_client *engine = who->table->find(who->pr->unique_id(), id);
    if (!engine) {
        return tls_error_bad_handle;
    }
    kernel::process *pr = who->pr;
    input_descriptor in;
    output_descriptor out;
    // A null descriptor is accepted here, and each operation decides what its absence means. One
    // that is given must resolve even if the operation does not use it.
    if (input && !resolve_input(pr, input.address, tls_max_transfer, in)) {
        return tls_error_argument;
    }
    if (output && !resolve_output(pr, output.address, out)) {
        return tls_error_argument;
    }
    const bool has_output = out.record != nullptr;

    // The operation number comes straight from the guest; a value without a case falls out of the
    // switch to the "not supported" result.
    switch (static_cast<tls_op>(op)) {
    case tls_op::handshake: {
        const int result = engine->handshake();
        if (result == tls::tls_verify_failed || result == tls::tls_failure) {
            LOG_ERROR(hle_dispatcher, "TLS handshake failed: {}", engine->last_error_string());
        }
        return result;
    }
    case tls_op::feed_input:
        return engine->feed_input(in.bytes.data(), in.bytes.size()) ? 0 : tls_error_overflow;
    case tls_op::take_output: {
        if (!has_output) {
            // Without an output this is a size query that takes nothing; the cap keeps a huge size
            // from turning negative as an int.
            return static_cast<int>(std::min<std::size_t>(engine->pending_output_size(), 0x7FFFFFFF));
        }
        const auto count = static_cast<std::uint32_t>(engine->take_output(out.bytes.data(), out.bytes.size()));
        out.bytes.commit(count);
        out.record->set_length(pr, count);
        return static_cast<int>(count);
    }
    case tls_op::read: {
        if (!has_output) {
            return tls_error_argument;
        }
        const int result = engine->read(out.bytes.data(), out.bytes.size());
        // The guest gets the engine's result unchanged, but the length only counts real bytes: a
        // result of 5 sets length 5, while -1 sets 0, where a plain cast would give 4294967295.
        const std::uint32_t count = result > 0 ? static_cast<std::uint32_t>(result) : 0;
        out.bytes.commit(count);
        out.record->set_length(pr, count);
        return result;
    }
    case tls_op::write:
        return engine->write(in.bytes.data(), in.bytes.size());
    case tls_op::version: {
        const std::string name = engine->version_name();
        // The name is given whole or not at all: 7 characters need a capacity of at least 7. A
        // missing output counts as too small.
        if (!has_output || name.size() > out.bytes.size()) {
            return tls_error_overflow;
        }
        const auto count = static_cast<std::uint32_t>(name.size());
        out.assign(pr, reinterpret_cast<const std::uint8_t *>(name.data()), count);
        return static_cast<int>(count);
    }
    case tls_op::cipher_suite: {
        if (!has_output || out.bytes.size() < 2) {
            return tls_error_overflow;
        }
        // Keeps the low 16 bits and stores the high byte first: 0x0300C02F becomes 0xC02F, written
        // as 0xC0, 0x2F.
        const auto suite = static_cast<std::uint16_t>(engine->cipher_suite());
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(suite >> 8), static_cast<std::uint8_t>(suite)};
        out.assign(pr, bytes, 2);
        return 2;
    }
    case tls_op::peer_certificate: {
        const std::vector<std::uint8_t> der = engine->peer_certificate();
        // Lets the guest ask for the size, provide a large enough descriptor and call again. With
        // no certificate bytes, the second call sets the length to 0 and returns 0.
        if (!has_output) {
            return static_cast<int>(der.size());
        }
        if (der.size() > out.bytes.size()) {
            return tls_error_overflow;
        }
        const auto count = static_cast<std::uint32_t>(der.size());
        out.assign(pr, der.data(), count);
        return static_cast<int>(count);
    }
    case tls_op::close_notify:
        return engine->close_notify();
    case tls_op::transport_eof:
        engine->set_transport_eof();
        return 0;
    }
    return tls_error_not_supported;
}

}  // namespace ulmaro::dispatch
