#include "services/internet/protocols/inet_host_resolver.h"

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include <uv.h>

#include "common/cvt.h"
#include "common/ip_address.h"
#include "common/log.h"
#include "config/state.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "services/internet/protocols/inet_protocol.h"

namespace ulmaro::epoc::internet {

using epoc::socket::name_entry;
using epoc::socket::saddress;

struct inet_host_resolver::link {
    // Guards `owner` and `kernel`, which the destructor clears. An answer takes it and then only
    // tries the kernel lock, so that a destructor holding the kernel lock never waits for it
    // long; while the gate is held with a resolver in it, that resolver's kernel lives.
    std::mutex gate;
    inet_host_resolver *owner = nullptr;
    kernel_system *kernel = nullptr;
    // The look-up libuv runs, for a cancel to reach. Loop thread only.
    uv_getaddrinfo_t *running = nullptr;
};

namespace {

// One look-up: kept alive by itself while libuv holds its request.
struct host_lookup {
    uv_getaddrinfo_t request{};
    std::shared_ptr<inet_host_resolver::link> link;
    std::uint64_t serial = 0;
    std::string host;
    addrinfo hints{};
    std::shared_ptr<host_lookup> self;
};

// Whether the answer may be written: the requester still runs, in the process whose memory
// holds the entry.
bool entry_reachable(const epoc::notify_info &request, const epoc::socket::guest_range &entry) {
    if (!request.requester || request.requester->current_state() == kernel::thread_state::stopped) {
        return false;
    }
    kernel::process *pr = request.requester->owning_process();
    return pr && pr == entry.process && pr->has_address_space();
}

}  // namespace

// Hands the host's answer to the resolver under the kernel lock (loop thread), or drops it
// when the resolver has gone.
struct lookup_delivery {
    static void deliver(const std::shared_ptr<inet_host_resolver::link> &shared, std::uint64_t serial, int status,
        addrinfo *found) {
        for (;;) {
            std::unique_lock gate(shared->gate);
            if (!shared->owner || !shared->kernel) {
                break;
            }
            const std::unique_lock kernel_guard(shared->kernel->lock(), std::try_to_lock);
            if (kernel_guard.owns_lock()) {
                shared->owner->finish_lookup(serial, status, found);
                return;
            }
            gate.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (found) {
            uv_freeaddrinfo(found);
        }
    }

    static void on_resolved(uv_getaddrinfo_t *request, int status, addrinfo *found) {
        const std::shared_ptr<host_lookup> held = std::move(static_cast<host_lookup *>(request->data)->self);
        if (held->link->running == request) {
            held->link->running = nullptr;
        }
        deliver(held->link, held->serial, status, found);
    }

    static void start(const std::shared_ptr<host_lookup> &lookup, uv_loop_t *loop) {
        lookup->request.data = lookup.get();
        lookup->self = lookup;
        lookup->link->running = &lookup->request;
        const int started =
            uv_getaddrinfo(loop, &lookup->request, on_resolved, lookup->host.c_str(), nullptr, &lookup->hints);
        if (started < 0) {
            lookup->link->running = nullptr;
            lookup->self.reset();
            deliver(lookup->link, lookup->serial, started, nullptr);
        }
    }

    // Asks libuv to drop the running look-up; one already on a worker ends anyway, and its
    // answer is dropped by its serial.
    static void stop(inet_host_resolver &resolver) {
        resolver.protocol->looper->post([shared = resolver.shared] {
            if (shared->running) {
                uv_cancel(reinterpret_cast<uv_req_t *>(shared->running));
            }
        });
    }
};

inet_host_resolver::inet_host_resolver(inet_bridged_protocol *protocol, std::uint32_t family,
    std::uint32_t protocol_id)
    : protocol(protocol)
    , family(family)
    , protocol_id(protocol_id)
    , shared(std::make_shared<link>()) {
    shared->owner = this;
    shared->kernel = protocol->kernel;
}

inet_host_resolver::~inet_host_resolver() {
    {
        const std::lock_guard gate(shared->gate);
        shared->owner = nullptr;
        shared->kernel = nullptr;
    }
    if (!pending.empty()) {
        complete(error_cancel);
        lookup_delivery::stop(*this);
    }
    release_results();
}

void inet_host_resolver::release_results() {
    if (results) {
        uv_freeaddrinfo(results);
    }
    results = nullptr;
    next_result = nullptr;
}

void inet_host_resolver::complete(std::int32_t code) {
    if (pending.empty()) {
        return;
    }
    if (protocol->kernel && protocol->kernel->is_shutting_down()) {
        pending.drop_held();
        return;
    }
    pending.complete_held(code);
}

std::u16string inet_host_resolver::get_host_name() {
    char name[256] = {};
    if (gethostname(name, 255) != 0 || name[0] == '\0') {
        return u"localhost";
    }
    return common::utf8_to_utf16(name);
}

void inet_host_resolver::get_by_address(const saddress &, const epoc::socket::guest_range &,
    epoc::notify_info request) {
    LOG_WARN(service_internet, "Get host by address stubbed to not found");
    request.complete(error_not_supported);
}

bool inet_host_resolver::write_result(const addrinfo *result, const epoc::socket::guest_range &entry) {
    const std::optional<std::uint32_t> word = entry.read_value<std::uint32_t>(offsetof(name_entry, address_length_word));
    if (!word) {
        return false;
    }
    std::uint32_t length = *word;
    saddress address;
    host_sockaddr_to_guest(result->ai_addr, address, &length, true);
    if (has_mapped_port) {
        address = protocol->port_mapper->get_guest_address(result->ai_addr, mapped_port);
    }
    return entry.write_value(length, offsetof(name_entry, address_length_word))
        && entry.write_value(address, offsetof(name_entry, address))
        && entry.write_value(std::uint32_t{0}, offsetof(name_entry, flags));
}

void inet_host_resolver::get_by_name(const epoc::socket::guest_range &entry, epoc::notify_info request) {
    if (!pending.empty()) {
        request.complete(error_server_busy);
        return;
    }
    const std::optional<std::uint32_t> word = entry.read_value<std::uint32_t>(offsetof(name_entry, name_length_word));
    const std::uint32_t units = word ? (*word & 0xFFFFFF) : 0;
    if (!word || units > epoc::socket::name_entry_name_capacity) {
        request.complete(error_argument);
        return;
    }
    std::u16string name(units, u'\0');
    if (!entry.read(offsetof(name_entry, name), name.data(), units * 2)) {
        request.complete(error_argument);
        return;
    }
    // A name that is not well-formed text names no host.
    if (!common::is_well_formed_utf16(name)) {
        LOG_WARN(service_internet, "Get address by name: the name is no host name");
        request.complete(error_not_found);
        return;
    }
    std::string host = common::utf16_to_utf8(name);
    has_mapped_port = false;
    config::state *conf = protocol->kernel ? protocol->kernel->get_config() : nullptr;
    if (conf) {
        if (const std::optional<config::host_address> target = conf->find_host(host)) {
            host = target->host;
            mapped_port = target->port;
            has_mapped_port = target->has_port;
        }
    }
    release_results();
    protocol->initialize_looper();
    if (!shared->kernel || !protocol->looper->running()) {
        LOG_ERROR(service_internet, "No network event loop runs to look the host name up");
        request.complete(error_general);
        return;
    }
    auto lookup = std::make_shared<host_lookup>();
    lookup->hints.ai_family = family == epoc::socket::family_inet6 ? AF_INET6 : AF_INET;
    if (protocol_id == protocol_udp) {
        lookup->hints.ai_socktype = SOCK_DGRAM;
        lookup->hints.ai_protocol = IPPROTO_UDP;
    } else {
        lookup->hints.ai_socktype = SOCK_STREAM;
        lookup->hints.ai_protocol = IPPROTO_TCP;
    }
    if (common::is_ip_address(host)) {
        lookup->hints.ai_flags |= AI_NUMERICHOST;
    }
    lookup->host = std::move(host);
    lookup->link = shared;
    lookup->serial = ++lookup_serial;
    request.hold();
    pending = request;
    pending_entry = entry;
    protocol->looper->post([lookup, loop = protocol->looper->get_loop()] { lookup_delivery::start(lookup, loop); });
}

void inet_host_resolver::finish_lookup(std::uint64_t serial, int status, addrinfo *found) {
    // An answer to a cancelled request, or one that came after the next request began, is not
    // this request's.
    if (serial != lookup_serial || pending.empty()) {
        if (found) {
            uv_freeaddrinfo(found);
        }
        return;
    }
    if (status != 0) {
        LOG_ERROR(service_internet, "Get address by name failed with code {}", status);
        if (found) {
            uv_freeaddrinfo(found);
        }
        complete(error_general);
        return;
    }
    if (!found || !found->ai_addr) {
        LOG_ERROR(service_internet, "Address retrieve is not fullfilled!");
        if (found) {
            uv_freeaddrinfo(found);
        }
        complete(error_not_found);
        return;
    }
    if (!entry_reachable(pending, pending_entry) || !write_result(found, pending_entry)) {
        uv_freeaddrinfo(found);
        complete(error_argument);
        return;
    }
    results = found;
    next_result = found->ai_next;
    complete(0);
}

void inet_host_resolver::next(const epoc::socket::guest_range &entry, epoc::notify_info request) {
    if (!pending.empty()) {
        request.complete(error_server_busy);
        return;
    }
    if (!next_result) {
        request.complete(error_eof);
        return;
    }
    const addrinfo *current = next_result;
    if (!write_result(current, entry)) {
        request.complete(error_argument);
        return;
    }
    next_result = current->ai_next;
    request.complete(0);
}

void inet_host_resolver::cancel() {
    if (pending.empty()) {
        return;
    }
    // The answer on its way is dropped by its serial.
    lookup_serial++;
    complete(error_cancel);
    lookup_delivery::stop(*this);
}

}  // namespace ulmaro::epoc::internet
