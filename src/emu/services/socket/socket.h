#pragma once

// The working objects behind guest subsessions: a socket, a host resolver and a net database.
// Each operation that finishes later takes the request as a notify_info and completes it
// exactly once, possibly from another host thread under the kernel lock. Every buffer, count
// cell and address is a guest range resolved when it is read or written.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kernel/request_status.h"
#include "services/socket/socket_records.h"

namespace ulmaro::epoc::socket {

// get_option's encoding of an error e: 0xFFFFFF00 minus e, so 0xFFFFFF06 carries -6.
inline constexpr std::uint64_t option_error_base = 0xFFFFFF00u;
constexpr std::uint64_t encode_option_error(std::int32_t code) {
    return static_cast<std::uint32_t>(static_cast<std::uint32_t>(option_error_base) - static_cast<std::uint32_t>(code));
}
constexpr bool is_option_error(std::uint64_t result) {
    return result > option_error_base && result <= 0xFFFFFFFFu;
}
constexpr std::int32_t decode_option_error(std::uint64_t result) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(option_error_base) - static_cast<std::uint32_t>(result));
}

// The flag a receive-one-or-more sets in the receive flags.
inline constexpr std::uint32_t receive_one_or_more = 0x20000000;

class socket {
public:
    socket() = default;
    virtual ~socket() = default;
    socket(const socket &) = delete;
    socket &operator=(const socket &) = delete;

    virtual bool get_info(protocol_description &info);
    // The bytes written into the buffer, or an encoded error (encode_option_error).
    virtual std::uint64_t get_option(std::uint32_t option_id, std::uint32_t option_family, const guest_range &buffer,
        std::uint32_t size);
    // An empty buffer range when the guest passed none.
    virtual bool set_option(std::uint32_t option_id, std::uint32_t option_family, const guest_range &buffer,
        std::uint32_t size);
    virtual void ioctl(std::uint32_t command, epoc::notify_info request, const guest_range &buffer,
        std::uint32_t length, std::uint32_t capacity, std::uint32_t level);
    virtual void bind(const saddress &address, epoc::notify_info request);
    virtual void bind_with_callback(const saddress &address, std::function<void(std::int32_t)> callback);
    virtual void connect(const saddress &address, epoc::notify_info request);
    virtual std::int32_t local_name(saddress &address, std::uint32_t &length);
    virtual std::int32_t remote_name(saddress &address, std::uint32_t &length);
    // `data` holds the bytes to send (its size is the size); the sent-count cell, when given,
    // is 4 bytes.
    virtual void send(const guest_range &data, std::optional<guest_range> sent_count,
        std::optional<saddress> destination, std::uint32_t flags, epoc::notify_info request);
    // `buffer` spans the capacity. The callback runs once with the bytes placed (0 or a
    // negative code on failure), after the received-count cell is written and before the
    // request completes. The source-address range, when given, is 32 bytes.
    virtual void receive(const guest_range &buffer, std::optional<guest_range> received_count,
        std::optional<guest_range> source, std::uint32_t flags, epoc::notify_info request,
        std::function<void(std::int64_t)> done);
    virtual std::int32_t listen(std::uint32_t backlog);
    // The slot is the blank subsession's and is good only during the call: a protocol that
    // completes later puts its new (not yet connected) socket there at once and keeps no
    // reference to the slot. When the guest closes the blank subsession first, that socket's
    // destruction must end the pending accept.
    virtual void accept(std::unique_ptr<socket> &slot, epoc::notify_info request);
    virtual void shutdown(epoc::notify_info request, std::uint32_t type);
    virtual void cancel_receive();
    virtual void cancel_send();
    virtual void cancel_connect();
    virtual void cancel_accept();
    virtual void cancel_ioctl() {}
};

class host_resolver {
public:
    host_resolver() = default;
    virtual ~host_resolver() = default;
    host_resolver(const host_resolver &) = delete;
    host_resolver &operator=(const host_resolver &) = delete;

    virtual std::u16string get_host_name() = 0;
    virtual bool set_host_name(const std::u16string &name) = 0;
    // `entry` is the guest's 564-byte name entry.
    virtual void get_by_address(const saddress &address, const guest_range &entry, epoc::notify_info request) = 0;
    virtual void get_by_name(const guest_range &entry, epoc::notify_info request) = 0;
    // The base has no further results: -25.
    virtual void next(const guest_range &entry, epoc::notify_info request);
    virtual void cancel() {}
};

class net_database {
public:
    net_database() = default;
    virtual ~net_database() = default;
    net_database(const net_database &) = delete;
    net_database &operator=(const net_database &) = delete;

    // The result buffer is the guest descriptor the answer goes into.
    virtual void query(const guest_range &query, std::uint32_t size, const guest_descriptor &result,
        epoc::notify_info request) = 0;
    virtual void add(const guest_range &record, std::uint32_t size, epoc::notify_info request) = 0;
    virtual void remove(const guest_range &record, std::uint32_t size, epoc::notify_info request) = 0;
    virtual void cancel() = 0;
};

}  // namespace ulmaro::epoc::socket
