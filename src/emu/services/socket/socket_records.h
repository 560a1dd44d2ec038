#pragma once

// The guest records that cross the socket server: the socket address, the name entry of host
// resolvers, the protocol description and the packed argument records of the request layouts.
// They are guest ABI, little endian, and every protocol family reads and writes them in this
// one form. Guest memory named by a request travels as a guest range (process, address,
// length) and is reached through the process's checked range accessor when it is read or
// written, so nothing keeps a host pointer into guest memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mem/guest_memory.h"

namespace ulmaro::kernel {
class process;
}

namespace ulmaro::epoc::socket {

inline constexpr std::uint32_t family_inet = 0x800;
inline constexpr std::uint32_t family_inet6 = 0x806;
inline constexpr std::uint32_t family_bluetooth = 0x101;
inline constexpr std::uint32_t family_sms = 16;
inline constexpr std::uint32_t family_unset = 0xFFFFFFFF;

// The guest's socket-type number, handed from the open request to make_socket unchanged.
using socket_type = std::uint32_t;
inline constexpr socket_type socket_type_stream = 1;
inline constexpr socket_type socket_type_datagram = 2;

// The 32 data bytes of a guest socket-address buffer. The port is a plain number, not in
// network order. IPv4 keeps its address as one number (first octet most significant) at
// offset 8; IPv6 keeps 16 address bytes at 8, the flow label at 24 and the scope id at 28.
struct saddress {
    std::uint32_t family = family_unset;
    std::uint32_t port = 0;
    std::uint8_t user_data[24] = {};
};
static_assert(sizeof(saddress) == 32);
static_assert(offsetof(saddress, port) == 4);
static_assert(offsetof(saddress, user_data) == 8);

inline constexpr std::uint32_t saddress_ipv4_length = 12;
inline constexpr std::uint32_t saddress_ipv6_length = 32;

// A resolver's answer: the host name (a 16-bit buffer of 256 units) and the address.
struct name_entry {
    std::uint32_t name_length_word = 0;   // length in bits 0-23, descriptor type in bits 28-31
    std::uint32_t name_capacity = 256;
    char16_t name[256] = {};
    std::uint32_t address_length_word = 0;
    std::uint32_t address_capacity = 32;
    saddress address;
    std::uint32_t flags = 0;
};
static_assert(sizeof(name_entry) == 564);
static_assert(offsetof(name_entry, name) == 8);
static_assert(offsetof(name_entry, address_length_word) == 520);
static_assert(offsetof(name_entry, address) == 528);
static_assert(offsetof(name_entry, flags) == 560);

inline constexpr std::uint32_t name_entry_name_capacity = 256;

// What the guest learns of a protocol. The name buffer starts as an empty buffer of type 3
// with room for 32 units; a longer name leaves it empty.
struct protocol_description {
    std::uint32_t name_length_word = 3u << 28;
    std::uint32_t name_capacity = 32;
    char16_t name[32] = {};
    std::uint32_t address_family = 0;
    std::uint32_t sock_type = 0;
    std::uint32_t protocol = 0;
    std::uint32_t version = 0;
    std::uint32_t byte_order = 0;
    std::uint32_t service_info = 0;
    std::uint32_t naming_services = 0;
    std::uint32_t security = 0;
    std::int32_t message_size = 0;

    // Copies the name in when it fits the 32 units.
    void set_name(const std::u16string &text);
};
static_assert(sizeof(protocol_description) == 108);
static_assert(offsetof(protocol_description, name) == 8);
static_assert(offsetof(protocol_description, address_family) == 72);
static_assert(offsetof(protocol_description, version) == 84);
static_assert(offsetof(protocol_description, message_size) == 104);

// The packed open-socket request; the last 8 bytes are not read.
struct socket_open_info {
    std::uint32_t address_family = 0;
    std::uint32_t socket_type = 0;
    std::uint32_t protocol = 0;
    std::uint8_t unused[8] = {};
};
static_assert(sizeof(socket_open_info) == 20);

// The option record of the first request layout.
struct option_args {
    std::uint32_t option_id = 0;
    std::uint32_t option_descriptor = 0;   // guest address of the option buffer's descriptor
    std::uint32_t option_size = 0;
};
static_assert(sizeof(option_args) == 12);

// The transfer record of the first request layout.
struct transfer_args {
    std::uint32_t length_descriptor = 0;    // guest address; its data receives the byte count
    std::uint32_t flags = 0;
    std::uint32_t address_descriptor = 0;   // guest address of the address buffer's descriptor
};
static_assert(sizeof(transfer_args) == 12);

// Guest memory a request names: `size` bytes at `address` in the process. Reads and writes
// go through the process's checked range accessor at the moment they happen and fail as a
// whole when any byte cannot be reached. An empty range (no process) reaches nothing.
struct guest_range {
    kernel::process *process = nullptr;
    std::uint32_t address = 0;
    std::uint32_t size = 0;

    bool empty() const { return process == nullptr; }
    // Within the range only; false with nothing moved otherwise. A write is an answer to the
    // guest: its result decides how the request completes.
    bool read(std::uint32_t offset, void *dest, std::uint32_t count) const;
    [[nodiscard]] bool write(std::uint32_t offset, const void *src, std::uint32_t count) const;
    // Whether every byte of the range can be read now, with nothing moved.
    bool readable() const;
    // The host pieces of `count` bytes of the range from `offset`, for a host call to read in
    // place; good while the kernel lock is held. False, with nothing stored, when they do not
    // all read.
    bool host_pieces(std::uint32_t offset, std::uint32_t count, std::vector<mem::host_span> &pieces) const;

    template <typename T>
    std::optional<T> read_value(std::uint32_t offset = 0) const {
        T value{};
        if (!read(offset, &value, sizeof(T))) {
            return std::nullopt;
        }
        return value;
    }
    template <typename T>
    [[nodiscard]] bool write_value(const T &value, std::uint32_t offset = 0) const {
        return write(offset, &value, sizeof(T));
    }

    // Writes an answer and gives the status its request completes with: 0 when written,
    // KErrOverflow (-9) when the range is shorter than the answer, KErrBadDescriptor (-38) when
    // the guest named no range that resolves.
    [[nodiscard]] std::int32_t answer(std::uint32_t offset, const void *src, std::uint32_t count) const;
    template <typename T>
    [[nodiscard]] std::int32_t answer_value(const T &value, std::uint32_t offset = 0) const {
        return answer(offset, &value, sizeof(T));
    }
};

// A guest descriptor named by its guest address in the process: its length is set when a
// request finishes, resolved again at that moment.
struct guest_descriptor {
    kernel::process *process = nullptr;
    std::uint32_t address = 0;

    // Sets the length (bits 0-23) of the modifiable descriptor; false when it does not resolve.
    bool set_length(std::uint32_t length) const;
};

}  // namespace ulmaro::epoc::socket
