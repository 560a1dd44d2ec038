#pragma once

// Host names to guest addresses through the host's own resolver, after the configuration's
// host table had its say: a name the table sends to a host and port resolves to a substitute
// address that connect and send turn back into that host and port.
//
// A look-up may wait for a name server for many seconds, so it never runs on the emulator
// thread: the guest's request is held and the host asks on a worker of the family's event loop
// (libuv's getaddrinfo); the answer completes the request under the kernel lock. Look-ups take
// only some of the workers, in all and per process; past that a look-up waits its turn. A
// cancel completes the request with -3 and the late answer is dropped (the same name asked
// again meanwhile takes it instead); so is an answer that finds the resolver gone. One request
// at a time: a second one while a look-up runs is busy (-16).

#include <cstdint>
#include <memory>

#include <netdb.h>

#include "services/socket/socket.h"

namespace ulmaro::epoc::internet {

class inet_bridged_protocol;

class inet_host_resolver final : public epoc::socket::host_resolver {
public:
    inet_host_resolver(inet_bridged_protocol *protocol, std::uint32_t family, std::uint32_t protocol_id);
    // A look-up still running ends for the guest with -3; its answer, when it comes, finds
    // nobody.
    ~inet_host_resolver() override;

    std::u16string get_host_name() override;
    bool set_host_name(const std::u16string &) override { return true; }
    void get_by_address(const epoc::socket::saddress &address, const epoc::socket::guest_range &entry,
        epoc::notify_info request) override;
    void get_by_name(const epoc::socket::guest_range &entry, epoc::notify_info request) override;
    void next(const epoc::socket::guest_range &entry, epoc::notify_info request) override;
    void cancel() override;

    // What a look-up in flight shares with the resolver, and the look-up (defined with it).
    struct link;
    struct host_lookup;

private:
    friend struct lookup_delivery;

    void release_results();
    // False when the entry cannot be written.
    bool write_result(const addrinfo *result, const epoc::socket::guest_range &entry);
    // The host's answer to the look-up (loop thread, kernel lock held); takes the results.
    void finish_lookup(host_lookup &lookup, int status, addrinfo *found);
    void complete(std::int32_t code);

    inet_bridged_protocol *protocol;
    std::uint32_t family;
    std::uint32_t protocol_id;
    addrinfo *results = nullptr;
    addrinfo *next_result = nullptr;
    std::uint16_t mapped_port = 0;
    bool has_mapped_port = false;

    // The request a look-up answers and its entry; `lookup_serial` tells its answer from a
    // cancelled one's. Kernel lock.
    epoc::notify_info pending;
    epoc::socket::guest_range pending_entry;
    std::uint64_t lookup_serial = 0;
    std::shared_ptr<link> shared;
    // The last look-up started or queued, until a cancel takes it out of the queue.
    std::shared_ptr<host_lookup> current;
};

}  // namespace ulmaro::epoc::internet
