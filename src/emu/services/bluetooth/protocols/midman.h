#pragma once

// What the Bluetooth protocols know of the middle man that carries Bluetooth between instances
// of this system over the host network: the local device name and the kind of middle man,
// with suspend and resume for the frontend's pauses.

#include <array>
#include <cstdint>
#include <string>

#include "services/socket/socket_records.h"

namespace ulmaro::epoc::bt {

// A Bluetooth device address: six bytes, compared exactly.
using device_address = std::array<std::uint8_t, 6>;

class midman {
public:
    midman()
        : device_name(u"ulmaro") {}
    virtual ~midman() = default;
    midman(const midman &) = delete;
    midman &operator=(const midman &) = delete;

    // A number naming the kind of middle man.
    virtual std::uint32_t type() const = 0;
    virtual void suspend() {}
    virtual void resume() {}

    // The local device name: the answer to the device-name query and the resolver's host name.
    std::u16string device_name;
};

// Who waits for the strangers of one call. Both run on the event-loop thread with the middle
// man's lock held: they must not call back into an operation of the middle man that takes it.
class inet_stranger_call_observer {
public:
    virtual void on_stranger_call(const epoc::socket::saddress &address, std::uint32_t friend_index) = 0;
    virtual void on_no_more_strangers() = 0;

protected:
    ~inet_stranger_call_observer() = default;
};

}  // namespace ulmaro::epoc::bt
