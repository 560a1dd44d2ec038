#pragma once

// A protocol family as the socket server knows it: one object per protocol answers the
// descriptive questions and makes the working objects that serve guest subsessions. The
// server owns its protocols and its connection agents.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/socket/socket_records.h"

namespace ulmaro::epoc::socket {

class socket;
class host_resolver;
class net_database;

class protocol {
public:
    // `oldarch`: the emulated OS version is below 7.
    explicit protocol(bool oldarch)
        : oldarch(oldarch) {}
    virtual ~protocol() = default;
    protocol(const protocol &) = delete;
    protocol &operator=(const protocol &) = delete;

    virtual std::u16string name() const = 0;
    virtual std::vector<std::uint32_t> family_ids() const = 0;
    virtual std::vector<std::uint32_t> protocol_ids() const = 0;
    // The guest's packed version word.
    virtual std::uint32_t version() const = 0;
    virtual std::uint32_t byte_order() const = 0;
    // 0: no particular type.
    virtual std::uint32_t sock_type() const { return 0; }
    virtual std::int32_t message_size() const { return 1; }
    // None when the protocol offers no such object or cannot make one.
    virtual std::unique_ptr<host_resolver> make_host_resolver(std::uint32_t family, std::uint32_t protocol_number) = 0;
    virtual std::unique_ptr<socket> make_socket(std::uint32_t family, std::uint32_t protocol_number,
        socket_type type) = 0;
    // What an open answers when make_socket gave none: -5, unless the protocol knows better why
    // its last one was refused.
    virtual std::int32_t refusal_code() const;
    virtual std::unique_ptr<net_database> make_net_database(std::uint32_t family, std::uint32_t protocol_number) = 0;

    // The description the guest reads: the first family and protocol number stand for all.
    protocol_description describe() const;
    bool serves(std::uint32_t family, std::uint32_t protocol_number) const;

    bool oldarch;
};

// What a connection agent starts; the connection subsession's area derives the real ones.
class connection {
public:
    virtual ~connection() = default;
};

class connect_agent {
public:
    virtual std::u16string agent_name() const = 0;
    virtual std::unique_ptr<connection> start_connection() = 0;

protected:
    // Agents are deleted through their concrete type.
    ~connect_agent() = default;
};

}  // namespace ulmaro::epoc::socket
